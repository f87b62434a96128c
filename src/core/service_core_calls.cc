// The core's call operations: calls go to the call machine, call requests to the request
// manager.
#include <mutex>

#include "core/service_core.h"
#include "foundation/redact.h"
#include "foundation/user_data.h"
#include "transport/service_manage.h"
#include "transport/service_manage_trace.h"

namespace {

// The id of the latest outgoing call, handed to the host until the next one.
std::mutex g_callIdLock;
// Holds at most 63 characters and the terminator. There is one buffer for the whole process, so
// every ServiceCore object writes its latest id here.
char g_lastCallId[64];

}  // namespace

// The id is generated and published through callId before the call machine starts the call, so the
// host's pointer is already set when makeCall runs. A null callId skips only the hand-over.
int ServiceCore::tolvane_makeCall(const char** callId, int callType, const char* called, int internalCall) {
  const std::string id = m_pCallStateMachine->GenerateCallID();
  {
    std::lock_guard<std::mutex> g(g_callIdLock);
    // Leaves room for the terminator: a 63-character id is kept whole, a 64-character one loses
    // its last character.
    const size_t n = id.size() < sizeof g_lastCallId ? id.size() : sizeof g_lastCallId - 1;
    id.copy(g_lastCallId, n);
    g_lastCallId[n] = '\0';
    if (callId) *callId = g_lastCallId;
  }
  // The id is cut to the same 63 characters as the host's copy; otherwise a long id given back in
  // a later operation would not match the call machine's.
  m_pCallStateMachine->makeCall(id.substr(0, sizeof g_lastCallId - 1), callType, called ? called : "", internalCall);
  return 0;
}

// A null id becomes an empty string, and the result is 0 whatever the call machine does with it.
int ServiceCore::tolvane_acceptCall(const char* callId, int) {
  m_pCallStateMachine->acceptCall(callId ? callId : "");
  return 0;
}

int ServiceCore::tolvane_alertingCall(const char* callId) {
  m_pCallStateMachine->alertingCall(callId ? callId : "");
  return 0;
}

int ServiceCore::tolvane_releaseCall(const char* callId, int reason, int internalCall) {
  m_pCallStateMachine->releaseCall(callId ? callId : "", reason, internalCall);
  return 0;
}

int ServiceCore::tolvane_makeCallBack(uint32_t* serial, const char* caller, const char* called,
                                      const char* callerDisplay, const char* calledDisplay, const char* userdata,
                                      int maxCallTime) {
  return m_pServiceManage->AsynMakeCallBack(serial, caller, called, callerDisplay, calledDisplay, userdata,
                                            maxCallTime);
}

// The invitation carries the server's id for the call, read from the call's user data under
// servercallid, not the local callId. Without that entry nothing is sent and kBadArgument is
// returned.
int ServiceCore::tolvane_inviteJoinThreePartConf(uint32_t* serial, const char* callId, const char* member,
                                                 const char* disName) {
  std::string userData;
  m_pCallStateMachine->CallUserData(callId ? callId : "", 3, &userData);
  std::string sid;
  if (!qx::UserDataValue(userData, "servercallid", &sid)) {
    // User data can hold credentials, so only the redacted text is logged.
    SM_LOG(SM_ERR, "ret=%d,servercallid not find,userData=%s", qx::err::kBadArgument,
           qx::RedactSecrets(userData).c_str());
    return qx::err::kBadArgument;
  }
  // The pointer from sid is valid only until this function returns.
  return m_pServiceManage->AsynInviteJoinThreePartConf(serial, sid.c_str(), member, disName);
}

int ServiceCore::tolvane_sendCmdToRest(uint32_t* serial, int cmdId, const char* cmdData, const char* userData) {
  return m_pServiceManage->AsynSendCmdToRest(serial, cmdId, cmdData, userData);
}

int ServiceCore::tolvane_reportMediaStatistics(uint32_t* serial, const uint8_t* data, int length) {
  return m_pServiceManage->AsynReportMediaStatistics(serial, data, length);
}

// Here callId is passed on unchanged, null included, and the device control's result is returned.
int ServiceCore::tolvane_setRemoteShow(const char* callId, int camera, int share) {
  return m_pCallStateMachine->DeviceControl().setRemoteShow(callId, camera, share);
}

int ServiceCore::tolvane_setKolmTrace(int, const char*, int) { return qx::err::kNotSupported; }

int ServiceCore::tolvane_unsupportedMeetingRequest(uint32_t* serial, const char* meetingId, int value) {
  return m_pServiceManage->AsynUnsupportedMeetingRequest(serial, meetingId, value);
}

void ServiceCore::tolvane_sipMessageCmdData(int var, const char* json) {
  m_pCallStateMachine->SipMessageCmdData(var, json);
}

void ServiceCore::tolvane_sipMessageCmdDataProcess(int var, const char* json) {
  m_pCallStateMachine->SipMessageCmdDataProcess(var, json);
}
