// Account-level requests: profile, user state, presence, top contacts, multi-device state,
// and the pushes that belong to them.
#include <atomic>

#include "schema/account_messages.h"
#include "login/MsgLite.pb.h"
#include "transport/service_manage.h"
#include "transport/service_manage_clock.h"
#include "transport/service_manage_envelope.h"
#include "transport/service_manage_trace.h"
#include "schema/envelope_types.h"

namespace {

// Requests go out in two steps: a schema builder encodes the arguments into a string, then
// SendBody passes the bytes on under an envelope type, or returns the builder's error instead.
// Requests without arguments skip the builder. Answers come back to the onAsyn handlers, which
// take a result from the envelope, through a schema reader or from its error code alone, and hand
// it to the host's slot with the request's serial. Reported pushes go the same way but carry no
// serial. The handlers share owner_, which holds the slots, and user-state queries are spaced out
// through m_lastUserStateTime.
constexpr int64_t kUserStateIntervalSeconds = 3;

}  // namespace

// Callers pass the builder's return code as built, so a failed encoding is reported here and body
// is never looked at. With built 0 the whole string goes out, its length taken from size(), so
// zero bytes inside the encoded body do not cut it short.
int QXserviceManage::SendBody(uint32_t* clientNo, int type, int built, const std::string& body) {
  if (built != 0) return built;
  return SendProtoMessage(clientNo, type, reinterpret_cast<const uint8_t*>(body.data()), static_cast<int>(body.size()));
}

// The texts reach the builder exactly as the host gave them, null included; SmText only shapes
// what is logged. Whether a missing field is acceptable is therefore the builder's decision,
// returned through SendBody.
int QXserviceManage::AsynSetPersonInfo(uint32_t* clientNo, const char* nickName, int sex, const char* birth,
                                       const char* sign) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%d,nickName=%s,birth=%s,sign=%s,sex=%d", SmSerial(clientNo), SmText(nickName),
         SmText(birth), SmText(sign), sex);
  std::string body;
  int rc = qx::schema::BuildSetPersonInfo(nickName, sex, birth, sign, &body);
  return SendBody(clientNo, qx::envelope::kSetPersonInfo, rc, body);
}

int QXserviceManage::AsynGetPersonInfo(uint32_t* clientNo, const char* userName) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%d,username=%s", SmSerial(clientNo), SmText(userName));
  std::string body;
  int rc = qx::schema::BuildGetPersonInfo(userName, &body);
  return SendBody(clientNo, qx::envelope::kGetPersonInfo, rc, body);
}

int QXserviceManage::AsynGetUserState(uint32_t* clientNo, const char* const* members, int memberCount) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%d,membercount=%d", SmSerial(clientNo), memberCount);
  // The whole list is checked before the interval is touched, so a call refused for a null list, a
  // count below 1 or a null member does not use up the caller's turn.
  if (members == nullptr || memberCount < 1) return qx::err::kMissingArgument;
  for (int i = 0; i < memberCount; ++i) {
    SM_LOG(SM_INFO, "members[%d]=%s", i, SmText(members[i]));
    if (members[i] == nullptr) return qx::err::kMissingArgument;
  }
  // One query per interval on the monotonic clock; the exchange makes two racing callers
  // pass one at a time. A query that then fails to encode still starts the interval.
  const int64_t now = ServiceNowSeconds();
  int64_t last = m_lastUserStateTime.load();
  do {
    // With last at 100, a query at 102 is refused (2 < 3) and one at 103 passes. Both times are
    // whole seconds, so the real gap can be little more than two seconds: 10.9 counts as 10 and
    // 13.0 as 13.
    if (now - last < kUserStateIntervalSeconds) return qx::err::kUserStateTooSoon;
  } while (!m_lastUserStateTime.compare_exchange_weak(last, now));
  std::string body;
  int rc = qx::schema::BuildGetUserState(members, memberCount, &body);
  return SendBody(clientNo, qx::envelope::kUserState, rc, body);
}

// Shared by both presence requests, which differ only in the envelope type they pass.
int QXserviceManage::PublishPresence(uint32_t* clientNo, int type, int subtype, int network, const char* userdata,
                                     int envelopeType) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%d,type=%d,subtype=%d,network=%d,userdata=%s", SmSerial(clientNo), type, subtype,
         network, SmText(userdata));
  std::string body;
  // The casts keep the bit pattern, so a negative argument is not refused here: -1 reaches the
  // builder as 4294967295.
  int rc = qx::schema::BuildPublishPresence(static_cast<uint32_t>(type), static_cast<uint32_t>(subtype),
                                            static_cast<uint32_t>(network), userdata, &body);
  return SendBody(clientNo, envelopeType, rc, body);
}

int QXserviceManage::AsynPublishPresence(uint32_t* clientNo, int type, int subtype, int network, const char* userdata) {
  return PublishPresence(clientNo, type, subtype, network, userdata, qx::envelope::kPresence);
}

int QXserviceManage::AsynPublishPresence_QJ(uint32_t* clientNo, int type, int subtype, int network,
                                            const char* userdata) {
  return PublishPresence(clientNo, type, subtype, network, userdata, qx::envelope::kPresenceQJ);
}

int QXserviceManage::AsynSetTopContact(uint32_t* clientNo, const char* contact, bool isTop) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%d,contact=%s,isTop=%d", SmSerial(clientNo), SmText(contact), isTop ? 1 : 0);
  std::string body;
  int rc = qx::schema::BuildSetTopContact(contact, isTop, &body);
  return SendBody(clientNo, qx::envelope::kSetTopContact, rc, body);
}

// The envelope type alone says what is wanted, so there is no body and no builder that could fail.
int QXserviceManage::AsynGetTopContact(uint32_t* clientNo) {
  return SendProtoMessage(clientNo, qx::envelope::kGetTopContact, nullptr, 0);
}

int QXserviceManage::AsynMultiDeviceOnline(uint32_t* clientNo) {
  return SendProtoMessage(clientNo, qx::envelope::kMultiDevice, nullptr, 0);
}

// Replies and pushes. A slot is called only when the core and the slot exist; the JSON text
// (or null) lives until the slot returns.

int QXserviceManage::onAsynSetPersonInfo(const MsgLiteInner& env) {
  qx::schema::UpwardReply r = qx::schema::ReadSetPersonInfoReply(EnvelopeErrorCode(env), EnvelopeData(env));
  const auto& cb = owner_->callbacks();
  if (owner_->callbackCore() && cb.setPersonInfo_state_cb)
    cb.setPersonInfo_state_cb(owner_->callbackCore(), EnvelopeClientNo(env), r.result, r.version);
  return r.result;
}

// Common end of the replies that carry JSON. The callers pass r as a temporary that lives until
// this call returns, so a host that wants the text later must copy it inside the slot. A reply
// without JSON still reaches the slot, with its result and a null text.
int QXserviceManage::ReportJsonReply(const MsgLiteInner& env, const qx::schema::UpwardReply& r,
                                     int (*slot)(ServiceCore*, uint32_t, int32_t, const char*)) {
  if (r.has_json) SM_LOG(SM_INFO, "jsonString=%s", r.json.c_str());
  if (owner_->callbackCore() && slot) slot(owner_->callbackCore(), EnvelopeClientNo(env), r.result, r.JsonOrNull());
  return r.result;
}

int QXserviceManage::onAsynGetPersonInfo(const MsgLiteInner& env) {
  return ReportJsonReply(env, qx::schema::ReadGetPersonInfoReply(EnvelopeErrorCode(env), EnvelopeData(env)),
                         owner_->callbacks().getPersonInfo_state_cb);
}

int QXserviceManage::onAsynGetUserState(const MsgLiteInner& env) {
  return ReportJsonReply(env, qx::schema::ReadGetUserStateReply(EnvelopeErrorCode(env), EnvelopeData(env)),
                         owner_->callbacks().getUserState_state_cb);
}

// Uses the same reader as onPushMultiDeviceState, so the answer to a query and an unasked notice
// are decoded alike; only the reply passes on a serial and a result.
int QXserviceManage::onAsynMultiDeviceOnline(const MsgLiteInner& env) {
  return ReportJsonReply(env, qx::schema::ReadMultiDeviceNotify(EnvelopeErrorCode(env), EnvelopeData(env)),
                         owner_->callbacks().getMultiDevice_state_cb);
}

int QXserviceManage::onAsynGetTopContact(const MsgLiteInner& env) {
  return ReportJsonReply(env, qx::schema::ReadGetTopContactReply(EnvelopeErrorCode(env), EnvelopeData(env)),
                         owner_->callbacks().getTopContact_state_cb);
}

// For replies where the envelope's error code is the whole answer: the data is not read. The code
// goes to the slot and back to the caller unchanged.
int QXserviceManage::ReportCodeReply(const MsgLiteInner& env, int (*slot)(ServiceCore*, uint32_t, int32_t)) {
  const int code = static_cast<int>(EnvelopeErrorCode(env));
  if (owner_->callbackCore() && slot) slot(owner_->callbackCore(), EnvelopeClientNo(env), code);
  return code;
}

int QXserviceManage::onAsynPublishPresence(const MsgLiteInner& env) {
  return ReportCodeReply(env, owner_->callbacks().publishPresence_state_cb);
}

int QXserviceManage::onAsynPublishPresence_QJ(const MsgLiteInner& env) {
  return ReportCodeReply(env, owner_->callbacks().publishPresence_state_cb_QJ);
}

int QXserviceManage::onAsynSetTopContact(const MsgLiteInner& env) {
  return ReportCodeReply(env, owner_->callbacks().setTopContact_state_cb);
}

// The slot receives neither serial nor result, only the text or null; the result is visible to the
// caller alone.
int QXserviceManage::ReportJsonPush(const qx::schema::UpwardReply& r, int (*slot)(ServiceCore*, const char*)) {
  if (r.has_json) SM_LOG(SM_INFO, "jsonString=%s", r.json.c_str());
  if (owner_->callbackCore() && slot) slot(owner_->callbackCore(), r.JsonOrNull());
  return r.result;
}

int QXserviceManage::onPushPublishPresence(const MsgLiteInner& env) {
  qx::schema::UpwardReply r = qx::schema::ReadPresencePush(EnvelopeErrorCode(env), EnvelopeData(env));
  SM_LOG(SM_INFO, "reason=%d,jsonstr=%s \n", r.result, r.has_json ? r.json.c_str() : "");
  return ReportJsonPush(r, owner_->callbacks().receive_push_publishpresence);
}

// Decoded by the same reader as onPushPublishPresence; what keeps the two kinds apart for the host
// is the slot.
int QXserviceManage::onPushPublishPresence_QJ(const MsgLiteInner& env) {
  qx::schema::UpwardReply r = qx::schema::ReadPresencePush(EnvelopeErrorCode(env), EnvelopeData(env));
  SM_LOG(SM_INFO, "%s,reason=%d,jsonstr=%s \n", "", r.result, r.has_json ? r.json.c_str() : "");
  return ReportJsonPush(r, owner_->callbacks().receive_push_publishpresence_QJ);
}

int QXserviceManage::onPushMultiDeviceState(const MsgLiteInner& env) {
  return ReportJsonPush(qx::schema::ReadMultiDeviceNotify(EnvelopeErrorCode(env), EnvelopeData(env)),
                        owner_->callbacks().receive_push_multidevicestate);
}

int QXserviceManage::onPushChatroomNotification(const MsgLiteInner& env) {
  // Chat rooms are not offered: the notice is taken off the queue and nothing else happens.
  SM_LOG(SM_INFO, "\n");
  return static_cast<int>(EnvelopeErrorCode(env));
}
