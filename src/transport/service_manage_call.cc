// The requests that serve calls: call-back, three-party conference, REST command, media
// statistics and peer-to-peer texts; the server's answers to call signals, which go back to
// the call machine as connector messages; and the server's command notices (push 129).
#include "schema/call_requests.h"
#include "transport/service_manage.h"
#include "transport/service_manage_envelope.h"
#include "transport/service_manage_trace.h"

namespace {

// Call requests are built into a body and queued, while media reports and peer texts go out
// without a builder of their own. Replies enter through DispatchCallReply, which picks by envelope
// type: answers to call signals go to the call machine through owner_, the others to a host slot
// or just the log. Server commands enter through DispatchCallPush and are shared out between the
// call machine and the host. Both dispatchers return whether the type was theirs, which decides
// whether the general routing goes on looking.
constexpr int kConnectorResp200 = 200;
constexpr int kConnectorReject = 203;

// Used for log lines, where a null pointer given to %s would be undefined behaviour.
const char* Text(const char* s) { return s ? s : "NULL"; }
bool Empty(const char* s) { return s == nullptr || *s == '\0'; }

// "who" names one account or several joined by commas, each perhaps behind its VoIP prefix
// ("prefix$account"). Only an exact name is ours: a search for our name inside the text would
// take "alice" for a notice about "malice" or "alice2".
bool WhoNames(const std::string& who, const std::string& user) {
  // Without this an empty user name would match an empty entry, such as an empty who or the gap in
  // "bob,,eve".
  if (user.empty()) return false;
  size_t begin = 0;
  // The bound includes size() so that the empty piece after a trailing comma is a valid substr;
  // past the last piece begin is size() + 1 and the loop ends. For "pre$bob,alice" and user
  // "alice", the first piece ends at 7 and shrinks to "bob", then begin is 8 and the piece "alice"
  // matches.
  while (begin <= who.size()) {
    size_t end = who.find(',', begin);
    if (end == std::string::npos) end = who.size();
    std::string name = who.substr(begin, end - begin);
    // Only the text up to the first '$' is dropped. Spaces and letter case are left alone, so they
    // count in the comparison.
    const size_t dollar = name.find('$');
    if (dollar != std::string::npos) name.erase(0, dollar + 1);
    if (name == user) return true;
    begin = end + 1;
  }
  return false;
}

}  // namespace

int QXserviceManage::AsynMakeCallBack(uint32_t* clientNo, const char* caller, const char* called,
                                      const char* callerDisplay, const char* calledDisplay, const char* userdata,
                                      int maxCallTime) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%d,caller=%s,called=%s,callerDisplay=%s,calledDisplay=%s,userdata=%s,maxCallTime=%d",
         SmSerial(clientNo), Text(caller), Text(called), Text(callerDisplay), Text(calledDisplay), Text(userdata),
         maxCallTime);
  qx::OutgoingBody body;
  const int rc = qx::BuildCallBack(caller, called, callerDisplay, calledDisplay, &body);
  // A builder error goes straight back to the host and nothing is queued, so no reply will follow
  // for this call.
  if (rc != 0) return rc;
  return QueueBody(clientNo, body, false, nullptr);
}

int QXserviceManage::AsynInviteJoinThreePartConf(uint32_t* clientNo, const char* callSid, const char* member,
                                                 const char* disName) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%d,callSid=%s,member=%s,disName=%s", SmSerial(clientNo), Text(callSid), Text(member),
         Text(disName));
  qx::OutgoingBody body;
  const int rc = qx::BuildThreePartConf(callSid, member, disName, &body);
  if (rc != 0) return rc;
  return QueueBody(clientNo, body, false, nullptr);
}

int QXserviceManage::AsynSendCmdToRest(uint32_t* clientNo, int cmdId, const char* cmdData, const char* userData) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%d,cmdid=%d,cmdData=%s,userData=%s", SmSerial(clientNo), cmdId, Text(cmdData),
         Text(userData));
  qx::OutgoingBody body;
  const int rc = qx::BuildRestCommand(cmdId, cmdData, &body);
  if (rc != 0) return rc;
  return QueueBody(clientNo, body, false, nullptr);
}

int QXserviceManage::AsynReportMediaStatistics(uint32_t* clientNo, const uint8_t* data, int length) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%d,data=%p,datalen=%d", SmSerial(clientNo), static_cast<const void*>(data), length);
  if (data == nullptr) return qx::err::kMissingArgument;
  // The SDK's own report, and the last one of a call goes out at its end: at the front, so a
  // logout that follows at once does not overtake it.
  return QueueFrame(clientNo, qx::envelope::kMediaStatistics, data, length, /*front=*/true, /*internal=*/true);
}

// Travels as an ordinary message through AsyncSendMessage. Null and empty strings are refused
// alike, before anything is sent.
int QXserviceManage::AsyncSendP2PMessage(uint32_t* clientNo, const char* text, const char* receiver) {
  if (Empty(text) || Empty(receiver)) return qx::err::kMissingArgument;
  return AsyncSendMessage(clientNo, 13, "", receiver, text, false, "P2P");
}

// The call is identified by the id kept in the request item, not by anything in the reply
// envelope. Code 200 becomes the connector's 200 message; another code, say 404, becomes message
// 203 with 404 as its extra value. An item without a call id is posted under an empty string.
int QXserviceManage::onAsynManageCall(const MsgLiteInner& env, const ProtoMessageItem& item) {
  const uint32_t serial = EnvelopeClientNo(env);
  const int code = static_cast<int>(EnvelopeErrorCode(env));
  SM_LOG(SM_INFO, "clientno=%u,reason=%d,callid=%s,", serial, code, Text(item.callId()));
  if (code == 200)
    owner_->callPostMsgById(item.callId() ? item.callId() : "", kConnectorResp200);
  else
    owner_->callPostMsgById(item.callId() ? item.callId() : "", kConnectorReject, code);
  return 0;
}

int QXserviceManage::onSipMessageCmdData(const MsgLiteInner& env) {
  qx::ServerCommand cmd;
  const int rc = qx::ReadServerCommand(env, &cmd);
  // Code 200 means success elsewhere in this class, so a reader failure of that value is returned
  // as kCodingFailed; other failures pass through.
  if (rc != 0) return rc == 200 ? qx::err::kCodingFailed : rc;
  SM_LOG(SM_INFO, "onSipMessageCmdData,var=%u,errcode=%d,jsonstr=%s \n", cmd.var,
         static_cast<int>(EnvelopeErrorCode(env)), cmd.log_json.c_str());
  const auto& cb = owner_->callbacks();
  // Three-party notices end here whether or not the slot is set, so they never reach the call
  // machine or the meeting slot.
  if (cmd.call_type == 1) {
    if (cb.received_ThreePartConf_message_cb)
      cb.received_ThreePartConf_message_cb(owner_->callbackCore(), cmd.var, cmd.json.c_str());
    return 0;
  }
  const std::string user = m_session.UserName();
  // The call machine hears of a 601 only when it names the logged-in user, and before the host
  // does. The meeting slot below gets the notice either way: with user "alice", a 601 about
  // "malice" goes to the host alone.
  if (cmd.var == 601 && WhoNames(cmd.who, user))
    owner_->callSipMessageCmd(static_cast<int>(cmd.var), cmd.json.c_str());
  if (cb.receiveMultimediaMeeting_message_cb)
    cb.receiveMultimediaMeeting_message_cb(owner_->callbackCore(), cmd.var, cmd.json.c_str());
  return 0;
}

// A known type returns true even when its slot is unset; otherwise DispatchReply would try the
// group and meeting handlers and end in OnUnhandled. The item matters only to call signals, which
// need its call id.
bool QXserviceManage::DispatchCallReply(const MsgLiteInner& env, const ProtoMessageItem& item) {
  const auto& cb = owner_->callbacks();
  const uint32_t serial = EnvelopeClientNo(env);
  const int code = static_cast<int>(EnvelopeErrorCode(env));
  switch (EnvelopeType(env)) {
    case qx::envelope::kCall:
      onAsynManageCall(env, item);
      return true;
    case qx::envelope::kCallBack:
      if (cb.makecallback_state_cb) cb.makecallback_state_cb(owner_->callbackCore(), serial, code);
      return true;
    case qx::envelope::kThreePartConf:
      if (cb.inviteJoin_ThreePartConf_cb) cb.inviteJoin_ThreePartConf_cb(owner_->callbackCore(), serial, code);
      return true;
    case qx::envelope::kRestCommand:
      if (cb.sendcmdtorest_state_cb) cb.sendcmdtorest_state_cb(owner_->callbackCore(), serial, code);
      return true;
    // The report was queued as internal, so its answer is logged and not passed to a host slot.
    case qx::envelope::kMediaStatistics:
      SM_LOG(SM_INFO, "tcpMsgIdOut=%u,reason=%d", serial, code);
      return true;
    default:
      return false;
  }
}

// True means the type was recognised, not that the notice could be read: the result of
// onSipMessageCmdData is dropped, so an unreadable command does not go on to OnUnhandled.
bool QXserviceManage::DispatchCallPush(const MsgLiteInner& env) {
  if (EnvelopeType(env) != qx::envelope::kServerCommand) return false;
  onSipMessageCmdData(env);
  return true;
}
