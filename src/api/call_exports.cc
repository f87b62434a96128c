// The exports of a call's life: place, answer, hold, release, DTMF, media switch, the call's
// user data and the ring sounds. The call machine answers the operations through call events;
// the exports keep the client's call-in-progress flag and the register's record of the call.
#include <cstring>
#include <string>

#include "core/voq_client_calls.h"
#include "core/voq_client_internal.h"
#include "events/client_voq.h"
#include "events/register/sn_mgr.h"
#include "foundation/text.h"
#include "foundation/error_codes.h"
#include "foundation/qxlog.h"
#include "qxsdk/qxsdk.h"

using namespace qxsdk;

namespace {

CClientVOQ& Client() { return CClientVOQ::GetInstance(); }

const char* Shown(const char* s) { return s ? s : "null"; }

int CheckedCallId(const char* callId) {
  return callId == nullptr ? qx::err::kNullArgument : qx::kOk;
}

// The core, held across an export that takes the in-call flag: the stop waits for its
// holders before it releases every call, so that each call it releases is one the client
// layer knows (and a call placed once the stop began is refused before it takes the flag).
std::shared_ptr<ServiceCore> RunningCore() { return CurrentCore(); }

// A call starts and ends with the microphone open.
void UnmuteForCall(const char* name) {
  const bool muted = getMuteStatus();
  QX_SDKLOG("      %s, isMute:%d", name, muted ? 1 : 0);
  if (muted) setMute(false);
}

}  // namespace

extern "C" {

QXSDK_API int MakeCallBack(int* out, const char* caller, const char* called,
                           const char* callerDisplay, const char* calledDisplay) {
  CSnMgr& mgr = CSnMgr::GetInstance();
  int serial = mgr.AddCallBackRequest(caller, called, callerDisplay, calledDisplay);
  if (out != nullptr) *out = serial;
  uint32_t s = static_cast<uint32_t>(serial);
  int ret = makeCallBack(&s, caller ? caller : "", called ? called : "",
                         callerDisplay ? callerDisplay : "", calledDisplay ? calledDisplay : "",
                         nullptr, 0);
  QX_SDKLOG("      %s nRet:%d,clientno:%d,caller:%s,called:%s", "MakeCallBack", ret, serial,
            Shown(caller), Shown(called));
  // Nothing will answer a request that did not go out.
  if (!qx::Succeeded(ret)) mgr.RemoveRequest(serial);
  return ret;
}

QXSDK_API int MakeCall(const char** callid, int callType, const char* called) {
  if (callid == nullptr || called == nullptr || *called == '\0') return qx::err::kNullArgument;
  CClientVOQ& client = Client();
  // Test and set at once: two host threads placing calls together get one call.
  if (client.ExchangeInCall(true)) return qx::err::kCallInProgress;
  const std::shared_ptr<ServiceCore> running = RunningCore();
  if (!running) {
    client.SetInCall(false);
    return qx::err::kNoCore;
  }
  UnmuteForCall("MakeCall");
  const std::string userData =
      "tel=" + client.GetSelfPhone() + ";" + "nickname=" + client.GetSelfName() + ";";
  setUserData(2, userData.c_str());
  *callid = nullptr;
  int ret = makeCall(callid, callType, called);
  QX_SDKLOG("      %s nRet:%d,callType:%d,called:%s ", "MakeCall", ret, callType, called);
  if (ret != qx::kOk || *callid == nullptr || **callid == '\0') {
    client.SetInCall(false);
    return ret != qx::kOk ? ret : qx::err::kCallBadArgument;
  }
  CSnMgr::GetInstance().SetMediaCallInfo(*callid, callType, called, client.GetUserName().c_str());
  return ret;
}

QXSDK_API int AcceptCall(const char* callid) {
  QX_SDKLOG("      %s  callId:%s ", "AcceptCall", Shown(callid));
  if (int ret = CheckedCallId(callid)) return ret;
  CClientVOQ& client = Client();
  // A three-party conference's member picture ends with the answered call.
  if (client.AnsweredCallId() == callid) {
    const std::string room = client.TakeThreeConfForRelease();
    if (!room.empty()) releaseVideoConference(ShortenId(room).c_str());
  }
  client.StopPlay();
  // Only a call that was reported may take the in-call flag: nothing would ever clear it for
  // an id the machine does not hold.
  if (!CSnMgr::GetInstance().FindMediaCallInfo(callid, false)) return qx::err::kCallBadArgument;
  if (client.ExchangeInCall(true)) return qx::err::kCallInProgress;
  const std::shared_ptr<ServiceCore> running = RunningCore();
  if (!running) {
    client.SetInCall(false);
    return qx::err::kNoCore;
  }
  int ret = acceptCall(callid, 0);
  if (ret != qx::kOk) client.SetInCall(false);
  return ret;
}

QXSDK_API int ReleaseCall(const char* callid, int reason) {
  QX_SDKLOG("      %s  callId:%s  reason:%d ", "ReleaseCall", Shown(callid), reason);
  if (int ret = CheckedCallId(callid)) return ret;
  CClientVOQ& client = Client();
  // A three-party conference's member picture ends with the answered call.
  if (client.AnsweredCallId() == callid) {
    const std::string room = client.TakeThreeConfForRelease();
    if (!room.empty()) releaseVideoConference(ShortenId(room).c_str());
  }
  client.StopPlay();
  UnmuteForCall("ReleaseCall");
  // The call's screen and video recordings end with it, so that their files are complete.
  StopRecordScreen(callid);
  StopRecordLocalVideo(callid);
  StopRecordRemoteVideo(callid);
  // The record stays until the release event, which reports the call once and removes it.
  return releaseCall(callid, reason);
}

QXSDK_API int PauseCall(const char* callid) {
  if (int ret = CheckedCallId(callid)) return ret;
  int ret = pauseCall(callid);
  QX_SDKLOG("      %s, callid:%s, nRet:%d", "PauseCall", callid, ret);
  return ret;
}

QXSDK_API int ResumeCall(const char* callid) {
  if (int ret = CheckedCallId(callid)) return ret;
  int ret = resumeCall(callid);
  QX_SDKLOG("      %s, callid:%s, nRet:%d", "ResumeCall", callid, ret);
  return ret;
}

QXSDK_API int SendDTMF(const char* callid, char dtmf) {
  QX_SDKLOG("      %s  ", "SendDTMF");
  if (int ret = CheckedCallId(callid)) return ret;
  return sendDTMF(callid, dtmf);
}

QXSDK_API const char* GetCurrentCall(void) {
  QX_SDKLOG("      %s  ", "GetCurrentCall");
  return getCurrentCall();
}

QXSDK_API int GetCallType(const char* callid) {
  QX_SDKLOG("      %s  ", "GetCallType");
  if (int ret = CheckedCallId(callid)) return ret;
  return getCallType(callid);
}

QXSDK_API int RequestSwitchCallMediaType(const char* callid, int video) {
  QX_SDKLOG("      %s  ", "RequestSwitchCallMediaType");
  if (int ret = CheckedCallId(callid)) return ret;
  return requestSwitchCallMediaType(callid, video);
}

QXSDK_API int ResponseSwitchCallMediaType(const char* callid, int video) {
  QX_SDKLOG("      %s  ", "ResponseSwitchCallMediaType");
  if (int ret = CheckedCallId(callid)) return ret;
  return responseSwitchCallMediaType(callid, video);
}

QXSDK_API int SetSrtpEnabled(int transportType, int cryptoType) {
  int ret = setSrtpEnabled(transportType, cryptoType);
  QX_SDKLOG("      %s, TransportType:%d, cryptoType:%d", "SetSrtpEnabled", transportType, cryptoType);
  return ret;
}

QXSDK_API int GetCallData(const char* key, char* valueData) {
  if (key == nullptr || valueData == nullptr) {
    QX_SDKLOG("      %s nRet:%d", "GetCallData", qx::err::kNullArgument);
    return qx::err::kNullArgument;
  }
  // The user data may carry a conference password: only the key is logged.
  int ret = CallDataValue(Client().CurrentCallData(), key, valueData);
  QX_SDKLOG("      %s nRet:%d, key:%s", "GetCallData", ret, key);
  return ret;
}

QXSDK_API int SetRing(const char* fileName) {
  if (fileName == nullptr) return qx::err::kNullArgument;
  Client().SetRingFile(fileName);
  QX_SDKLOG("      %s  m_sRingFileName:%s", "SetRing", fileName);
  return qx::kOk;
}

QXSDK_API int SetRingback(const char* fileName) {
  if (fileName == nullptr) return qx::err::kNullArgument;
  Client().SetRingbackFile(fileName);
  QX_SDKLOG("      %s  m_sRingbackFileName:%s", "SetRingback", fileName);
  return qx::kOk;
}

}  // extern "C"
