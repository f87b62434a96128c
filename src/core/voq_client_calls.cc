/*
 * Turns the flat call functions into operations on the running core. Each wraps its arguments in
 * one lambda and gives it to WithCore, whose result goes straight back to the caller. Placing,
 * accepting, alerting and releasing a call go to the core's own methods, as do the call-back,
 * three-part and command requests; pausing, resuming, media switching and DTMF go directly to its
 * call machine. The first four also trace their arguments before the core is looked up, so an
 * attempt without a core can still leave a line.
 */
#include "core/voq_client_calls.h"

#include "core/voq_client.h"
#include "core/voq_client_internal.h"
#include "transport/service_manage_trace.h"

namespace {

// Building a std::string from a null pointer is undefined, so null becomes an empty id. Only the
// functions that go to the call machine use this; the core's own methods receive the raw pointer,
// null included.
std::string Id(const char* callId) { return callId ? callId : ""; }

}  // namespace

extern "C" {

int makeCall(const char** callId, int callType, const char* called) {
  // The null test guards only the %s of the trace; a null number is still handed to the core.
  if (called) SM_LOG(SM_INFO, "makeCall,callType=%d,called=%s \n", callType, called);
  return WithCore([&](ServiceCore& c) { return c.tolvane_makeCall(callId, callType, called, 0); });
}

int acceptCall(const char* callId, int type) {
  if (callId) SM_LOG(SM_INFO, "acceptCall,Type=%d,callid=%s \n", type, callId);
  return WithCore([&](ServiceCore& c) { return c.tolvane_acceptCall(callId, type); });
}

int alertingCall(const char* callId) {
  if (callId) SM_LOG(SM_INFO, "alertingCall,callid=%s \n", callId);
  return WithCore([&](ServiceCore& c) { return c.tolvane_alertingCall(callId); });
}

int releaseCall(const char* callId, int reason) {
  if (callId) SM_LOG(SM_INFO, "releaseCall,callid=%s,reason=%d \n", callId, reason);
  // The last argument is fixed at 0, so callers of this interface choose the reason only.
  return WithCore([&](ServiceCore& c) { return c.tolvane_releaseCall(callId, reason, 0); });
}

int pauseCall(const char* callId) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->pauseCall(Id(callId)); });
}

int resumeCall(const char* callId) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->resumeCall(Id(callId)); });
}

int requestSwitchCallMediaType(const char* callId, int mediaType) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->requestSwitchCallMedia(Id(callId), mediaType); });
}

int responseSwitchCallMediaType(const char* callId, int mediaType) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->responseSwitchCallMedia(Id(callId), mediaType); });
}

int sendDTMF(const char* callId, char digit) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->sendDTMF(Id(callId), digit); });
}

int makeCallBack(uint32_t* serial, const char* caller, const char* called, const char* callerDisplay,
                 const char* calledDisplay, const char* userdata, int maxCallTime) {
  return WithCore([&](ServiceCore& c) {
    return c.tolvane_makeCallBack(serial, caller, called, callerDisplay, calledDisplay, userdata, maxCallTime);
  });
}

int inviteJoinThreePartConf(uint32_t* serial, const char* callId, const char* member, const char* disName) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_inviteJoinThreePartConf(serial, callId, member, disName); });
}

int sendCmdToRest(uint32_t* serial, int cmdId, const char* cmdData, const char* userData) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_sendCmdToRest(serial, cmdId, cmdData, userData); });
}
}
