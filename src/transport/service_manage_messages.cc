// Instant messages: sends (compressed above 200 bytes, scrambled while encryption is on),
// customer-service messages, sync by version, confirmations, delete and withdraw, receipts,
// the red-packet token; and the pushes of messages, versions and customer-service events.
#include "schema/account_messages.h"
#include "schema/customer_service.h"
#include "schema/instant_message.h"
#include "login/MsgLite.pb.h"
#include "transport/service_manage.h"
#include "transport/service_manage_envelope.h"
#include "transport/service_manage_trace.h"
#include "schema/envelope_types.h"

namespace {

// Turns message requests into envelopes for the send queue and hands the server's replies and
// pushes to the owner's callback slots. Most requests have a schema helper build an OutgoingBody,
// return its error if it refuses, and otherwise pass the body to QueueBody, which settles the
// serial and encodes the frame; the receipt and red-packet requests go through SendBody and
// SendProtoMessage instead. Incoming envelopes enter through the two dispatchers at the end, one
// for replies and one for pushes, which choose a handler by envelope type. A request's return
// value therefore tells only about building and queueing; the server's answer comes later through
// a slot.
std::string Str(const char* s) { return s ? s : ""; }
// Treats null and "" alike; code that must tell them apart tests the pointer itself, as has_text
// does in AsyncSendMessage.
bool Empty(const char* s) { return s == nullptr || *s == '\0'; }

}  // namespace

// A nonzero *clientNo is the caller's own serial and is kept; a null pointer or a 0 draws the next
// number. With *clientNo = 7 the envelope goes out as 7 and no number is drawn; with 0 and a next
// number of 42, *clientNo, *serialOut and the queued item all get 42.
int QXserviceManage::QueueBody(uint32_t* clientNo, const qx::OutgoingBody& body, bool front, uint32_t* serialOut,
                               bool internal) {
  const uint32_t serial = (clientNo && *clientNo != 0) ? *clientNo : GetNextClientNo();
  // Both outputs are written before encoding and queueing, so the caller knows the serial even
  // when one of those steps fails.
  if (clientNo) *clientNo = serial;
  if (serialOut) *serialOut = serial;
  std::string frame;
  // The serial goes into the frame here and into item.clientNo below; the two must stay the same
  // number, or the queue would track the request under a different serial from the one sent.
  if (qx::EncodeEnvelope(body, serial, &frame) != 0) return qx::err::kCodingFailed;
  ProtoMessageItem item;
  item.setData(frame.data(), static_cast<int32_t>(frame.size()));
  item.clientNo = static_cast<int32_t>(serial);
  item.type = static_cast<int32_t>(body.type);
  item.internal = internal;
  // Confirmations go to PutConfirmation, which is not told of `front`, so that argument has no
  // effect for this type.
  if (body.type == qx::envelope::kConfirmVersion) return PutConfirmation(item);
  return PutOrSendReqMessage(item, front);
}

// Only the receiver is checked here; other refusals come from BuildSendMessage. A result of 0
// means the message was accepted for sending, and the server's verdict arrives in
// onAsyncSendMessage.
int QXserviceManage::AsyncSendMessage(uint32_t* clientNo, int msgType, const char* msgContent,
                                      const char* msgReceiver, const char* msgDomain, bool isAnonymity,
                                      const char* extOpts) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%d,msgType=%d,msgContent=%s,msgReceiver=%s,msgDomain=%s,isAnonymity=%d,extOpts=%s",
         SmSerial(clientNo), msgType, SmText(msgContent), SmText(msgReceiver), SmText(msgDomain), isAnonymity ? 1 : 0,
         SmText(extOpts));
  if (Empty(msgReceiver)) return qx::err::kMissingArgument;
  qx::SendMessageArgs args;
  // Keeps "no text" apart from "empty text": null gives has_text false and "" gives true, while
  // args.text is empty in both cases.
  args.has_text = msgContent != nullptr;
  args.text = Str(msgContent);
  // Needs no Str(), since the check above has already returned on null.
  args.receiver = msgReceiver;
  args.msg_type = static_cast<uint32_t>(msgType);
  args.domain = Str(msgDomain);
  args.options = Str(extOpts);
  args.anonymous = isAnonymity;
  qx::OutgoingBody body;
  // Compression level and encryption are asked of the owner for each message, so a changed setting
  // applies from the next send on. No serial has been drawn yet: a refused message leaves
  // *clientNo as it was.
  int rc = qx::BuildSendMessage(args, owner_->textCompressLevel(), owner_->messageEncryption(), &body);
  if (rc != 0) return rc;
  uint32_t serial = 0;
  rc = QueueBody(clientNo, body, true, &serial);
  // msglen is the size of the built body, which can differ from the length of the caller's text
  // once that is compressed or scrambled.
  SM_LOG(rc == 0 ? SM_INFO : SM_ERR, "AsyncSendMessage,errcode=%d,protoclientno=%u,msglen=%d \n", rc, serial,
         static_cast<int>(body.data.size()));
  return rc;
}

// Null strings become empty ones and no argument is refused here, so the builder alone decides
// what is valid for `event`. Unlike AsyncSendMessage, the request does not ask for the front of
// the queue.
int QXserviceManage::AsynSendDzrMessage(uint32_t* clientNo, int event, const char* osUnityAccount,
                                        const char* msgContent, const char* msgUserdata, const char* msgJsonData,
                                        const char* parameterJsonData, const char* voqCustomData) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%d,event=%d,osUnityAccount=%s", SmSerial(clientNo), event, SmText(osUnityAccount));
  qx::CustomerServiceArgs args;
  args.event = event;
  args.account = Str(osUnityAccount);
  args.msg_content = Str(msgContent);
  args.msg_userdata = Str(msgUserdata);
  args.msg_json_data = Str(msgJsonData);
  args.parameter_json = Str(parameterJsonData);
  args.voq_custom_data = Str(voqCustomData);
  qx::OutgoingBody body;
  int rc = qx::BuildCustomerServiceRequest(m_customerService, args, owner_->messageEncryption(), &body);
  if (rc != 0) return rc;
  uint32_t serial = 0;
  rc = QueueBody(clientNo, body, false, &serial);
  SM_LOG(rc == 0 ? SM_INFO : SM_ERR, "AsynSendDzrMessage,errcode=%d,protoclientno=%u \n", rc, serial);
  return rc;
}

int QXserviceManage::AsynSyncMessage(uint32_t* clientNo, const char* version) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%d,version=%s", SmSerial(clientNo), SmText(version));
  qx::OutgoingBody body;
  int rc = qx::BuildSyncRequest(Str(version), &body);
  // No separate serial output is needed, as nothing is traced after queueing; the caller still
  // gets the number through clientNo.
  return rc != 0 ? rc : QueueBody(clientNo, body, false, nullptr);
}

int QXserviceManage::AsynConfirmPushMessageVer(uint32_t* clientNo, uint64_t version) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%d,version=%llu", SmSerial(clientNo), static_cast<unsigned long long>(version));
  qx::OutgoingBody body;
  int rc = qx::BuildConfirmVersion(version, &body);
  if (rc != 0) return rc;
  uint32_t serial = 0;
  rc = QueueBody(clientNo, body, true, &serial);
  SM_LOG(SM_INFO, "protoclientno=%u,version=%llu \n", serial, static_cast<unsigned long long>(version));
  return rc;
}

int QXserviceManage::AsynOperateMessage(uint32_t* clientNo, const char* version, const char* msgId, int type) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%d,version=%s,msgId=%s,type=%d", SmSerial(clientNo), SmText(version), SmText(msgId),
         type);
  qx::OutgoingBody body;
  // `type` is passed on unchecked; if the builder refuses it or the ids, its code is returned
  // before a serial is drawn.
  int rc = qx::BuildMessageOperation(Str(version), Str(msgId), type, &body);
  return rc != 0 ? rc : QueueBody(clientNo, body, false, nullptr);
}

int QXserviceManage::AsynQueryMsgReceipt(uint32_t* clientNo, const char* messageId, const char* version) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%d,messageId=%s,version=%s", SmSerial(clientNo), SmText(messageId), SmText(version));
  std::string body;
  // Both pointers go in as they came, without Str(), so the builder can still see a null. Its
  // result is handed to SendBody along with the body instead of being tested here.
  int rc = qx::schema::BuildQueryMsgReceipt(messageId, version, &body);
  return SendBody(clientNo, qx::envelope::kReceipt, rc, body);
}

int QXserviceManage::AsynGetRedpacketToken(uint32_t* clientNo) {
  // The request has no body; the envelope type alone says what is wanted.
  return SendProtoMessage(clientNo, qx::envelope::kRedpacket, nullptr, 0);
}

// ---- replies and pushes ----

int QXserviceManage::onAsyncSendMessage(const MsgLiteInner& env) {
  return ReportCodeReply(env, owner_->callbacks().sendmessage_state_cb);
}

int QXserviceManage::onAsynOperateMessage(const MsgLiteInner& env) {
  return ReportCodeReply(env, owner_->callbacks().operatemessage_state_cb);
}

int QXserviceManage::onAsynSyncMessage(const MsgLiteInner& env) {
  qx::SyncOutcome r = qx::ReadSyncReply(env);
  // A failed inflate does not stop the reply: the list is still handed over, with kInflateFailed
  // as its result.
  if (r.result == qx::err::kInflateFailed) SM_LOG(SM_ERR, "sync reply: a message text failed to inflate, listed empty\n");
  SM_LOG(r.result == qx::kServerOk ? SM_INFO : SM_ERR, "tcpMsgIdOut=%u,errcode=%d,jsonstr=%s msgCount=%u\n",
         r.client_no, r.result, r.has_json ? r.json.c_str() : "", static_cast<unsigned>(r.count));
  const auto& cb = owner_->callbacks();
  // The slot gets null when the reply held no JSON. Otherwise the text belongs to the local `r`,
  // so a receiver that needs it after the call must copy it.
  if (owner_->callbackCore() && cb.sync_message_result)
    cb.sync_message_result(owner_->callbackCore(), r.client_no, r.result, r.has_json ? r.json.c_str() : nullptr,
                           static_cast<uint32_t>(r.count));
  return r.result;
}

int QXserviceManage::onPushMessage(const MsgLiteInner& env) {
  // The JSON text is made only for a trace line or for a receiver that wants the text. One
  // outcome per thread, decoded into again and again: a burst of pushes then allocates no
  // strings (a taker swaps its own spent push in, storage and all).
  thread_local qx::MessagePushOutcome r;
  // On entry `r` still holds this thread's previous push, so the reader has to reset each field
  // tested below; a leftover has_candidate, for instance, would hand an old candidate over again.
  qx::ReadMessagePush(env, TraceWanted(SM_INFO), &r);
  // A dropped push reaches no slot, and the envelope's own code is returned in place of r.result.
  if (r.delivery == qx::MessagePushOutcome::kDropped) return static_cast<int>(EnvelopeErrorCode(env));
  SM_LOG(SM_INFO, "onPushMessage,errcode=%d,jsonstr=%s \n", r.result, r.json.c_str());
  if (r.result == qx::err::kInflateFailed)
    SM_LOG(SM_ERR, "pushed message %llu: its text failed to inflate, delivered empty\n",
           static_cast<unsigned long long>(r.version));
  ServiceCore* core = owner_->callbackCore();
  const auto& cb = owner_->callbacks();
  // The candidate is handled apart from the message and before it, because takePushedMessage below
  // may swap the contents of `r` away.
  if (r.has_candidate) {
    // Only the peer of the current call may hand it candidates.
    if (owner_->acceptsCandidateFrom(r.candidate_sender)) {
      if (core && cb.call_PushRemoteCandidate) cb.call_PushRemoteCandidate(core, r.candidate.c_str());
    } else {
      SM_LOG(SM_WARNING, "candidate from %s dropped: not the peer of the current call\n", r.candidate_sender.c_str());
    }
  }
  if (r.delivery == qx::MessagePushOutcome::kWithVersion) {
    // The order of the tests matters: the owner is offered the decoded push first, and only if it
    // declines does PushJson make the text for the slot. Without a core pointer neither happens.
    if (core && !owner_->takePushedMessage(&r) && cb.receive_push_message)
      cb.receive_push_message(core, r.version, qx::PushJson(&r).c_str());
  } else if (r.delivery == qx::MessagePushOutcome::kWithoutVersion) {
    // takePushedMessage is not asked here, since it takes only messages with a version.
    if (core && cb.receive_push_nover_message) cb.receive_push_nover_message(core, qx::PushJson(&r).c_str());
  }
  return r.result;
}

int QXserviceManage::onPushMessageVer(const MsgLiteInner& env) {
  uint64_t version = 0;
  // A push without a readable version ends quietly with 0, so the receiver is never handed the
  // initial 0 as if it were a version.
  if (!qx::ReadVersionPush(env, &version)) return 0;
  SM_LOG(SM_INFO, "onPushMessageVer,errcode=%u,vesion=%llu \n", EnvelopeErrorCode(env),
         static_cast<unsigned long long>(version));
  const auto& cb = owner_->callbacks();
  if (owner_->callbackCore() && cb.receive_push_msgversion) cb.receive_push_msgversion(owner_->callbackCore(), version);
  return 0;
}

int QXserviceManage::onAsynSendDzrMessage(const MsgLiteInner& env) {
  qx::CustomerServiceReply r = qx::ReadCustomerServiceReply(env);
  SM_LOG(r.result == qx::kServerOk ? SM_INFO : SM_ERR,
         "onAsynSendDzrMessage,errcode=%d,protoclientno=%u jsonString=%s\n", r.result, r.client_no,
         r.has_json ? r.json.c_str() : "");
  const auto& cb = owner_->callbacks();
  // As with the sync reply, null tells the receiver that there was no JSON, and the text lives
  // only as long as this call.
  if (owner_->callbackCore() && cb.sendDZRmessage_state_cb)
    cb.sendDZRmessage_state_cb(owner_->callbackCore(), r.client_no, r.result, r.has_json ? r.json.c_str() : nullptr);
  return r.result;
}

int QXserviceManage::onPushDzrMessage(const MsgLiteInner& env) {
  qx::CustomerServicePush r = qx::ReadCustomerServicePush(env);
  ServiceCore* core = owner_->callbackCore();
  const auto& cb = owner_->callbacks();
  // The two kinds go to different slots with different numbers: a message brings its version, a
  // command its event. Any other kind reaches no slot, yet the envelope's code is still returned.
  if (r.kind == qx::CustomerServicePush::kMessage) {
    SM_LOG(SM_INFO, "jsonString=%s", r.json.c_str());
    if (core && cb.receive_push_dzrmessage) cb.receive_push_dzrmessage(core, r.version, r.json.c_str());
  } else if (r.kind == qx::CustomerServicePush::kCommand) {
    SM_LOG(SM_INFO, "jsonString=%s", r.json.c_str());
    if (core && cb.receive_push_dzrCMDmessage) cb.receive_push_dzrCMDmessage(core, r.event, r.json.c_str());
  }
  return static_cast<int>(EnvelopeErrorCode(env));
}

int QXserviceManage::onAsynQueryMsgReceipt(const MsgLiteInner& env) {
  return ReportJsonReply(env, qx::schema::ReadMsgReceiptReply(EnvelopeErrorCode(env), EnvelopeData(env)),
                         owner_->callbacks().queryMsgReceipt_state_cb);
}

int QXserviceManage::onAsynGetRedpacketToken(const MsgLiteInner& env) {
  qx::schema::UpwardReply r = qx::schema::ReadRedpacketTokenReply(EnvelopeErrorCode(env), EnvelopeData(env));
  // The token is a secret: the trace shows the serial and the result only.
  SM_LOG(r.result == qx::kServerOk ? SM_INFO : SM_ERR, "tcpMsgIdOut=%u,reason=%d", EnvelopeClientNo(env),
         r.result);
  const auto& cb = owner_->callbacks();
  if (owner_->callbackCore() && cb.getRedpacketToken_state_cb)
    cb.getRedpacketToken_state_cb(owner_->callbackCore(), EnvelopeClientNo(env), r.result, r.JsonOrNull());
  return r.result;
}

// True means that the type belongs to this table, not that the handler succeeded: handler results
// are dropped here, and errors reach the receiver through the slots. False leaves the envelope to
// the caller.
bool QXserviceManage::DispatchMessageReply(const MsgLiteInner& env) {
  switch (EnvelopeType(env)) {
    case qx::envelope::kMultiDevice: onAsynMultiDeviceOnline(env); return true;
    case qx::envelope::kPresence: onAsynPublishPresence(env); return true;
    case qx::envelope::kSetPersonInfo: onAsynSetPersonInfo(env); return true;
    case qx::envelope::kGetPersonInfo: onAsynGetPersonInfo(env); return true;
    case qx::envelope::kSync: onAsynSyncMessage(env); return true;
    case qx::envelope::kSend: onAsyncSendMessage(env); return true;
    case qx::envelope::kPresenceQJ: onAsynPublishPresence_QJ(env); return true;
    case qx::envelope::kUserState: onAsynGetUserState(env); return true;
    case qx::envelope::kOperate: onAsynOperateMessage(env); return true;
    case qx::envelope::kSetTopContact: onAsynSetTopContact(env); return true;
    case qx::envelope::kGetTopContact: onAsynGetTopContact(env); return true;
    case qx::envelope::kReceipt: onAsynQueryMsgReceipt(env); return true;
    case qx::envelope::kRedpacket: onAsynGetRedpacketToken(env); return true;
    case qx::envelope::kCustomerService: onAsynSendDzrMessage(env); return true;
    default: return false;
  }
}

// kMultiDevice, kPresenceQJ and kCustomerService are also in the reply table, with other handlers,
// so the caller must know whether an envelope is a push or a reply before it picks a dispatcher.
bool QXserviceManage::DispatchMessagePush(const MsgLiteInner& env) {
  switch (EnvelopeType(env)) {
    case qx::envelope::kMultiDevice: onPushMultiDeviceState(env); return true;
    case qx::envelope::kPresencePush: onPushPublishPresence(env); return true;
    case qx::envelope::kVersionPush: onPushMessageVer(env); return true;
    case qx::envelope::kMessagePush: onPushMessage(env); return true;
    case qx::envelope::kPresenceQJ: onPushPublishPresence_QJ(env); return true;
    case qx::envelope::kCustomerService: onPushDzrMessage(env); return true;
    case qx::envelope::kChatroomNotice:
    case qx::envelope::kChatroomNotice160: onPushChatroomNotification(env); return true;
    default: return false;
  }
}
