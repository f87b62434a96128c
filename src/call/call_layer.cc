/*
 * Translates call signals between the call machine's CallMsg and the protobuf frames on the wire.
 * Outgoing, SendDataProcess picks an event code, fills the event message, adds the session
 * description where the signal allows one, and BuildEnvelope wraps the encoded bytes into
 * m_Packet. Incoming, ReceiveDataProcess opens the envelope and ReceiveSignal copies the event's
 * fields into m_CallMsg. A result of 0 means no error, not that something was produced: the
 * receiver has the mapped flag to tell the two apart. The router text is kept in the object
 * between sends.
 */
#include "call/call_layer.h"

#include <google/protobuf/arena.h>

#include <cstdlib>

#include "call/CallEventData.pb.h"
#include "call/call_codes.h"
#include "call/sdp_protobuf.h"
#include "foundation/redact.h"
#include "foundation/trace.h"
#include "login/MsgLite.pb.h"
#include "schema/coder.h"

namespace qx::call {

namespace {

using google::protobuf::Arena;

// A signal's description is dozens of small messages and strings: they are made in one arena
// that starts on the stack, so building or reading a signal costs no allocation per field.
constexpr size_t kArenaBlock = 8192;

// Texts in logs never carry key material: SDP goes through the redacting writer.
std::string SdpForLog(const SdpSession& s) { return s.toRedactedString(); }

// An empty string leaves the field unset instead of sending it empty, so the receiver's has_ tests
// see it as absent.
void SetIf(const std::string& v, void (CallEventDataInner::*set)(const std::string&), CallEventDataInner* e) {
  if (!v.empty()) (e->*set)(v);
}

// Info, ping and floor signals pass false, since they carry no display number; ReceiveSignal
// likewise skips it for its info, ping and floor status events.
void Parties(const CallMsg& m, CallEventDataInner* e, bool disNumber = true) {
  SetIf(m.m_Caller, &CallEventDataInner::set_caller, e);
  SetIf(m.m_Called, &CallEventDataInner::set_called, e);
  if (disNumber) SetIf(m.m_disnumber, &CallEventDataInner::set_disnumber, e);
}

// Returns 0 for a message that has no wire event. withSdp only says that the signal may carry a
// description; one is sent only if the message also holds it.
uint32_t EventOf(uint32_t msgId, bool* withSdp) {
  *withSdp = false;
  switch (msgId) {
    case CallMsg_User_Invite: *withSdp = true; return kCallEventInvite;
    case CallMsg_User_100Try: return kCallEventTrying;
    case CallMsg_User_180Ring: *withSdp = true; return kCallEventAlerting;
    case CallMsg_User_200OK: *withSdp = true; return kCallEventOk;
    case CallMsg_User_ACK: *withSdp = true; return kCallEventAck;
    case CallMsg_User_BYE: *withSdp = true; return kCallEventRelease;
    case CallMsg_User_Cancel: return kCallEventCancel;
    case CallMsg_User_Refuse: return kCallEventReject;
    case CallMsg_User_Info: return kCallEventInfo;
    case CallMsg_User_Ping: return kCallEventPingAck;
    case CallMsg_User_reconnectOK: return kCallEventNewSwitch;
    case CallMsg_User_FloorRequest: return kCallEventFloorRequest;
    case CallMsg_User_FloorRelease: return kCallEventFloorRelease;
    default: return 0;
  }
}

// The leading decimal number of a refusal's cause, with an optional sign; 0 when none.
int32_t LeadingNumber(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  // One sign is consumed at most, so "--5" has no digits after it and gives 0.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t v = 0;
  bool any = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    any = true;
    // Digits stop counting once the value reaches ten billion, which keeps it far from int64
    // overflow while already being beyond int32. "99999999999" thus ends as 2147483647, and "486
    // Busy" gives 486.
    if (v < 10000000000LL) v = v * 10 + (text[i] - '0');
  }
  if (!any) return 0;
  if (negative) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

// Fills the event by message type, encodes it and wraps it. On an error return the envelope has
// not been written to m_Packet.
int QXProtolBufCallLayer::SendDataProcess(uint32_t clientNo, const CallMsg& msg) {
  m_ClientNo = clientNo;
  QX_TRACE_INFO("msgid=%u,type=%u,Callid=%s,Caller=%s,Called=%s ", msg.id, static_cast<unsigned>(msg.m_CallType),
                msg.m_callId.c_str(), msg.m_Caller.c_str(), msg.m_Called.c_str());
  bool withSdp = false;
  const uint32_t event = EventOf(msg.id, &withSdp);
  // A message without a wire event also returns 0, with m_Packet left as it was, so the result
  // alone doesn't prove that there is a packet to send.
  if (event == 0) return 0;

  // The block is declared before the arena so that it is destroyed after it. The event message
  // lives in the arena, so no pointer to it may outlast this call.
  alignas(8) char block[kArenaBlock];
  Arena arena(block, sizeof block);
  CallEventDataInner& e = *Arena::CreateMessage<CallEventDataInner>(&arena);
  e.set_callevent(event);
  e.set_callid(msg.m_callId);
  switch (msg.id) {
    case CallMsg_User_Invite:
      e.set_requestcalltype(static_cast<uint32_t>(msg.m_CallType));
      Parties(msg, &e);
      SetIf(msg.m_UserDataForInvite, &CallEventDataInner::set_userdata, &e);
      // Zero is not sent: a receiver sees no field and keeps its own value.
      if (msg.m_isBfcp != 0) e.set_isbfcp(static_cast<uint32_t>(msg.m_isBfcp));
      QX_TRACE_INFO("<%s>msgid=%d,callevent=%u,m_CallType=%d,m_Caller=%s,m_Called=%s,m_disnumber=%s,"
                    "m_UserDataForInvite=%s,m_isBfcp=%d\r\n", msg.m_callId.c_str(), static_cast<int>(msg.id), event,
                    msg.m_CallType, msg.m_Caller.c_str(), msg.m_Called.c_str(), msg.m_disnumber.c_str(),
                    qx::RedactSecrets(msg.m_UserDataForInvite).c_str(), msg.m_isBfcp);
      break;
    case CallMsg_User_200OK:
      Parties(msg, &e);
      SetIf(msg.m_UserDataForInvite, &CallEventDataInner::set_userdata, &e);
      if (msg.m_isBfcp != 0) e.set_isbfcp(static_cast<uint32_t>(msg.m_isBfcp));
      QX_TRACE_INFO("<%s>msgid=%d,callevent=%u,m_isBfcp=%d,m_UserDataForInvite=%s", msg.m_callId.c_str(),
                    static_cast<int>(msg.id), event, msg.m_isBfcp, qx::RedactSecrets(msg.m_UserDataForInvite).c_str());
      break;
    case CallMsg_User_Refuse:
      // The status travels as decimal text in the cause field, 486 as "486"; ReceiveSignal turns
      // it back into a number with LeadingNumber.
      e.set_cause(std::to_string(msg.status));
      Parties(msg, &e);
      break;
    case CallMsg_User_Info:
      Parties(msg, &e, false);
      // Cause and custom data are set even when empty, unlike the fields that go through SetIf, so
      // the receiver finds them present.
      e.set_cause(msg.m_Cause);
      e.set_customdata(msg.m_VoqCustomData);
      QX_TRACE_INFO("<%s>msgid=%d,callevent=%u,m_Cause=%s,m_VoqCustomData=%s", msg.m_callId.c_str(),
                    static_cast<int>(msg.id), event, msg.m_Cause.c_str(), msg.m_VoqCustomData.c_str());
      break;
    case CallMsg_User_Ping:
      Parties(msg, &e, false);
      e.set_cause(msg.m_Cause);
      break;
    // This signal carries just its event code and call id; the parties are left out.
    case CallMsg_User_reconnectOK:
      break;
    case CallMsg_User_FloorRequest:
    case CallMsg_User_FloorRelease:
      Parties(msg, &e, false);
      break;
    default:
      Parties(msg, &e);
      break;
  }
  if (msg.id != CallMsg_User_Invite && msg.id != CallMsg_User_200OK && msg.id != CallMsg_User_Info)
    QX_TRACE_INFO("<%s>msgid=%d,callevent=%u", msg.m_callId.c_str(), static_cast<int>(msg.id), event);

  // A missing description is no error: the signal goes out without one. A description that fails
  // to convert stops the signal before anything is encoded.
  if (withSdp && msg.m_pData) {
    QX_TRACE_INFO("<%s>sdp: %s\r\n", msg.m_callId.c_str(), SdpForLog(*msg.m_pData).c_str());
    if (SdpToProtobuf(msg.m_pData.get(), e.mutable_sdp()) != 0) return ERR_CALL_SIGNAL_SDP;
  }

  TProtobufCoder coder;
  if (coder.EncodeMessage(e) != 0) return ERR_CALL_SIGNAL_CODING;
  // A message's own router replaces the stored one; an empty router keeps the one from an earlier
  // send, which BuildEnvelope then puts into the envelope.
  if (!msg.m_protoRouter.empty()) m_Router = msg.m_protoRouter;
  return BuildEnvelope(m_ClientNo, kCallEnvelopeType, coder.Encoded(), msg.m_callId);
}

// Puts encoded bytes into an envelope and encodes that with a second coder, because the bytes
// passed in are a view of the caller's coder. Client number and type are also set on the packet
// itself, next to the frame that contains them.
int QXProtolBufCallLayer::BuildEnvelope(uint32_t clientNo, uint32_t type, std::string_view bytes,
                                        const std::string& callId) {
  MsgLiteInner env;
  env.set_type(type);
  env.set_data(bytes.data(), bytes.size());
  env.set_clientno(clientNo);
  if (!m_Router.empty()) env.set_protorouter(m_Router);
  TProtobufCoder coder;
  if (coder.EncodeMessage(env) != 0) return ERR_CALL_ENVELOPE_ENCODE;
  const std::string_view frame = coder.Encoded();
  m_Packet.setData(frame.data(), static_cast<int32_t>(frame.size()));
  m_Packet.setCallId(callId.c_str(), static_cast<int32_t>(callId.size()));
  m_Packet.clientNo = static_cast<int32_t>(clientNo);
  m_Packet.type = static_cast<int32_t>(type);
  return 0;
}

// Decodes the envelope, then the event inside it. The mapped flag starts false and turns true only
// in ReceiveSignal, so a frame that was readable but held no call signal returns 0 with the flag
// false.
int QXProtolBufCallLayer::ReceiveDataProcess(const uint8_t* data, int length, bool* mapped) {
  if (mapped) *mapped = false;
  alignas(8) char block[kArenaBlock];
  Arena arena(block, sizeof block);
  MsgLiteInner& env = *Arena::CreateMessage<MsgLiteInner>(&arena);
  if (TProtobufCoder::DecodeMessage(&env, data, length) != 0) return ERR_CALL_SIGNAL_CODING;
  // An envelope without a type is ignored without an error.
  if (!env.has_type()) return 0;
  QX_TRACE_INFO("prototype=%u ", env.type());
  CallEventDataInner& e = *Arena::CreateMessage<CallEventDataInner>(&arena);
  // An envelope with a client number is only logged and its data checked for being decodable. It
  // never reaches ReceiveSignal, even with the call envelope type.
  if (env.has_clientno()) {
    QX_TRACE_INFO("prototype=%u,protoerrorcode=%u,protoclientno=%u ", env.type(),
                  env.has_errorcode() ? env.errorcode() : 0xFFFFFFFFu, env.clientno());
    return TProtobufCoder::DecodeMessage(&e, env.data()) != 0 ? ERR_CALL_SIGNAL_CODING : 0;
  }
  if (TProtobufCoder::DecodeMessage(&e, env.data()) != 0) return ERR_CALL_SIGNAL_CODING;
  QX_TRACE_INFO("protobuf: callid=%s,callevent=%u,calltype=%d,isvoipcall=%d,Caller=%s,Called=%s,disnumber=%s,"
                "UserData=%s\r\n", e.callid().c_str(), e.callevent(), e.has_calltype() ? static_cast<int>(e.calltype()) : -1,
                e.has_requestcalltype() ? static_cast<int>(e.requestcalltype()) : -1, e.caller().c_str(),
                e.called().c_str(), e.disnumber().c_str(), qx::RedactSecrets(e.userdata()).c_str());
  // The type is tested after decoding, so an envelope of another type whose data is not a readable
  // event returns a coding error rather than 0.
  if (env.type() != kCallEnvelopeType) return 0;
  return ReceiveSignal(env, e, mapped);
}

// The switch picks the message id and a set of flags, and the lines after it copy the flagged
// fields. Call type, parties and display number are on unless a case turns them off; the others
// are off unless turned on. Absent optional fields leave the member's earlier value, so the caller
// uses a fresh object for each frame.
int QXProtolBufCallLayer::ReceiveSignal(const MsgLiteInner& env, const CallEventDataInner& e, bool* mapped) {
  CallMsg& m = m_CallMsg;
  bool routed = false, withSdp = false, userData = false, bfcp = false, cause = false, custom = false;
  bool callType = true, parties = true, disNumber = true;
  switch (e.callevent()) {
    case kCallEventInvite: m.id = CallMsg_ProtoBuf_Invite; routed = withSdp = userData = bfcp = true; break;
    case kCallEventAlerting: m.id = CallMsg_ProtoBuf_180Ring; routed = withSdp = true; break;
    case kCallEventProgress: m.id = CallMsg_ProtoBuf_183Processing; routed = withSdp = true; break;
    case kCallEventTrying: m.id = CallMsg_ProtoBuf_100Try; routed = true; break;
    case kCallEventOk: m.id = CallMsg_ProtoBuf_200OK; withSdp = userData = bfcp = true; break;
    case kCallEventAck: m.id = CallMsg_ProtoBuf_ACK; withSdp = true; break;
    case kCallEventRelease: m.id = CallMsg_ProtoBuf_BYE; break;
    case kCallEventCancel: m.id = CallMsg_ProtoBuf_Cancel; break;
    case kCallEventReject: m.id = CallMsg_ProtoBuf_Refuse; break;
    case kCallEventInfo: m.id = CallMsg_ProtoBuf_Info; callType = disNumber = false; cause = custom = true; break;
    case kCallEventPing: m.id = CallMsg_ProtoBuf_Ping; callType = disNumber = false; break;
    case kCallEventFloorStatus: m.id = CallMsg_ProtoBuf_FloorStatusNotify; disNumber = false; cause = true; break;
    default: return 0;  // not a signal of ours: nothing is converted
  }
  // Set before the description is converted, so that a signal with a bad description still counts
  // as mapped and TcpProtolBufEventReport queues it.
  if (mapped) *mapped = true;
  if (routed && env.has_protorouter()) m.m_protoRouter = env.protorouter();
  if (callType) {
    // An invite without a call type gets kNoCallType, while other signals get -1, so the two cases
    // stay distinguishable if the constants differ.
    const int32_t absent = e.callevent() == kCallEventInvite ? kNoCallType : -1;
    m.m_CallType = e.has_calltype() ? static_cast<int32_t>(e.calltype()) : absent;
  }
  m.m_callId = e.callid();
  // A rejection without a cause, or with one that doesn't start with a number, gives status 0.
  if (e.callevent() == kCallEventReject) m.status = e.has_cause() ? LeadingNumber(e.cause()) : 0;
  if (parties) {
    if (e.has_caller()) m.m_Caller = e.caller();
    if (e.has_called()) m.m_Called = e.called();
  }
  if (disNumber && e.has_disnumber()) m.m_disnumber = e.disnumber();
  if (userData && e.has_userdata()) m.m_UserDataForInvite = e.userdata();
  if (bfcp && e.has_isbfcp()) m.m_isBfcp = static_cast<int32_t>(e.isbfcp());
  if (cause && e.has_cause()) m.m_Cause = e.cause();
  if (custom && e.has_customdata()) m.m_VoqCustomData = e.customdata();
  QX_TRACE_INFO("<%s>msgid=%d,callevent=%u", m.m_callId.c_str(), static_cast<int>(m.id), e.callevent());

  if (withSdp && e.has_sdp()) {
    // The description is created inside m_CallMsg before conversion, so after a failure the
    // message still holds whatever was converted. It is logged before the result is tested, which
    // makes a failed one visible too.
    SdpSession* sdp = m.NewSdp();
    const int rc = ProtobufToSdp(e.sdp(), sdp);
    QX_TRACE_INFO("<%s>sdp: %s\r\n", m.m_callId.c_str(), SdpForLog(*sdp).c_str());
    if (rc != 0) return ERR_CALL_SIGNAL_SDP;
  }
  return 0;
}

}  // namespace qx::call
