// Group requests: life cycle, membership, lists and details, modification and search,
// members and member cards, speaking bans, message rules and roles; and their replies.
#include "foundation/error_codes.h"
#include "login/MsgLite.pb.h"
#include "schema/account_messages.h"
#include "schema/group_messages.h"
#include "transport/service_manage.h"
#include "transport/service_manage_envelope.h"
#include "transport/service_manage_trace.h"

namespace gt = qx::schema::group_type;

// Returns a copy taken under loginLock_, because Asynlogin may replace m_userName from another
// thread. The lock is released before the builders below use the name, so no message is built
// while it is held.
std::string QXserviceManage::GroupAccount() const {
  std::lock_guard<std::mutex> g(loginLock_);
  return m_userName;
}

// Shows the path the other requests here share: trace the arguments, build the body, then hand the
// builder's code and the body together to SendBody. The answer comes in later as an envelope of
// type kCreate, which DispatchGroupReply passes to onAsynCreateGroup.
int QXserviceManage::AsynCreateGroup(uint32_t* clientNo, const char* groupName, int type, const char* province,
                                     const char* city, int scope, const char* declared, int permission,
                                     int isDismiss, const char* groupDomain, bool isDiscuss) {
  // Traced before SendBody is given clientNo, so the number in this line predates the request and
  // is not the serial it will be sent under.
  SM_LOG(SM_INFO,
         "tcpMsgIdOut=%u,groupName=%s,type=%d,province=%s,city=%s,scope=%d,declared=%s,permission=%d,isDismiss=%d,"
         "groupDomain=%s,isDiscuss=%d",
         SmSerial(clientNo), SmText(groupName), type, SmText(province), SmText(city), scope, SmText(declared),
         permission, isDismiss, SmText(groupDomain), isDiscuss ? 1 : 0);
  // Six texts and five numbers or flags meet here, many of them of the same type side by side.
  // Assigning them by field name keeps a swapped pair visible, which the compiler would not report
  // in a long argument list.
  qx::schema::CreateGroupArgs a;
  a.groupName = groupName;
  a.type = type;
  a.province = province;
  a.city = city;
  a.scope = scope;
  a.declared = declared;
  a.permission = permission;
  a.isDismiss = isDismiss;
  a.groupDomain = groupDomain;
  a.isDiscuss = isDiscuss;
  std::string body;
  // The acting account is not a parameter: it is the name kept by the latest login made with save
  // set. Until there has been one, GroupAccount gives whatever m_userName started with.
  int rc = qx::schema::BuildCreateGroup(GroupAccount(), a, &body);
  // A failed build does not return early. SendBody receives rc next to the body, so the build
  // error and the sending error leave through one place.
  return SendBody(clientNo, gt::kCreate, rc, body);
}

// Dismissing, quitting and asking for details share BuildGroupOfAccount, since all three need just
// the account and a group id. The type is named twice, once for the builder and once for SendBody,
// and the two must stay the same when this is copied for another request.
int QXserviceManage::AsynDismissGroup(uint32_t* clientNo, const char* groupId) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,groupid=%s", SmSerial(clientNo), SmText(groupId));
  std::string body;
  int rc = qx::schema::BuildGroupOfAccount(gt::kDismiss, GroupAccount(), groupId, &body);
  return SendBody(clientNo, gt::kDismiss, rc, body);
}

// Differs from AsynDismissGroup only in the type. That type is all that separates leaving a group
// from dissolving it, so a mix-up here would still build and send.
int QXserviceManage::AsynQuitGroup(uint32_t* clientNo, const char* groupId) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,groupid=%s", SmSerial(clientNo), SmText(groupId));
  std::string body;
  int rc = qx::schema::BuildGroupOfAccount(gt::kQuit, GroupAccount(), groupId, &body);
  return SendBody(clientNo, gt::kQuit, rc, body);
}

// The declared text goes to the builder together with the account that asks to join; it is neither
// checked nor replaced here when null.
int QXserviceManage::AsynJoinGroup(uint32_t* clientNo, const char* groupId, const char* declared) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,groupid=%s,declared=%s", SmSerial(clientNo), SmText(groupId), SmText(declared));
  std::string body;
  int rc = qx::schema::BuildJoinGroup(GroupAccount(), groupId, declared, &body);
  return SendBody(clientNo, gt::kJoin, rc, body);
}

// Answers another user's wish to join, so two accounts are involved: the kept one, which decides,
// and member, which is being decided on. The value of confirm is passed through without a range
// check.
int QXserviceManage::AsynReplyRequestJoinGroup(uint32_t* clientNo, const char* groupId, const char* member,
                                               int confirm) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,groupid=%s,member=%s,confirm=%d", SmSerial(clientNo), SmText(groupId),
         SmText(member), confirm);
  std::string body;
  int rc = qx::schema::BuildReplyJoinGroup(GroupAccount(), groupId, member, confirm, &body);
  return SendBody(clientNo, gt::kReplyJoin, rc, body);
}

// members is an array of memberCount texts, and the two must agree because nothing here can check
// the array's real length. The trace gives the count but not the names.
int QXserviceManage::AsynInviteJoinGroup(uint32_t* clientNo, const char* groupId, const char* declared,
                                         const char* const* members, int memberCount, int confirm) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,groupid=%s,declard=%s,membercount=%d,confirm=%d", SmSerial(clientNo),
         SmText(groupId), SmText(declared), memberCount, confirm);
  std::string body;
  int rc = qx::schema::BuildInviteJoinGroup(GroupAccount(), groupId, declared, members, memberCount, confirm, &body);
  return SendBody(clientNo, gt::kInvite, rc, body);
}

// Unlike AsynReplyRequestJoinGroup, this builder gets no account: the body is made from the group,
// the invitor and the decision alone. The kept login name therefore has no influence on it.
int QXserviceManage::AsynReplyInviteJoinGroup(uint32_t* clientNo, const char* groupId, const char* invitor,
                                              int confirm) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,groupid=%s,invitor=%s,confirm=%d", SmSerial(clientNo), SmText(groupId),
         SmText(invitor), confirm);
  std::string body;
  int rc = qx::schema::BuildReplyInviteJoinGroup(groupId, invitor, confirm, &body);
  return SendBody(clientNo, gt::kReplyInvite, rc, body);
}

// Pages by a border group id and a page size, where AsynSearchPubliGroups takes a page number.
// Both paging values and target reach the builder as given, so limits on them have to be looked
// for there.
int QXserviceManage::AsynQueryOwnGroup(uint32_t* clientNo, const char* borderGroupId, int pageSize, int target) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,borderGroupid=%s,pageSize=%d,target=%d", SmSerial(clientNo), SmText(borderGroupId),
         pageSize, target);
  std::string body;
  int rc = qx::schema::BuildQueryOwnGroups(GroupAccount(), borderGroupId, pageSize, target, &body);
  return SendBody(clientNo, gt::kOwnGroups, rc, body);
}

// Uses the same body builder as dismissing and quitting, but the reply carries text: it goes
// through ReportGroupJson and not through ReportCodeReply.
int QXserviceManage::AsynQueryGroupDetail(uint32_t* clientNo, const char* groupId) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,groupid=%s", SmSerial(clientNo), SmText(groupId));
  std::string body;
  int rc = qx::schema::BuildGroupOfAccount(gt::kDetail, GroupAccount(), groupId, &body);
  return SendBody(clientNo, gt::kDetail, rc, body);
}

// Takes the group by id and passes the full set of properties on. Nothing here compares them with
// the present ones or marks some as unchanged, so a caller changing one property still decides
// what is passed for the rest.
int QXserviceManage::AsynModifyGroup(uint32_t* clientNo, const char* groupId, const char* groupName, int type,
                                     const char* province, const char* city, int scope, const char* declared,
                                     int permission, const char* groupDomain) {
  SM_LOG(SM_INFO,
         "tcpMsgIdOut=%u,groupid=%s,groupName=%s,type=%d,province=%s,city=%s,scopy=%d,declared=%s,permission=%d,"
         "groupDomain=%s",
         SmSerial(clientNo), SmText(groupId), SmText(groupName), type, SmText(province), SmText(city), scope,
         SmText(declared), permission, SmText(groupDomain));
  // The settings isDismiss and isDiscuss of a creation have no counterpart here, and no account is
  // handed over, so ModifyGroupArgs is all the builder works from.
  qx::schema::ModifyGroupArgs a;
  a.groupId = groupId;
  a.groupName = groupName;
  a.type = type;
  a.province = province;
  a.city = city;
  a.scope = scope;
  a.declared = declared;
  a.permission = permission;
  a.groupDomain = groupDomain;
  std::string body;
  int rc = qx::schema::BuildModifyGroup(a, &body);
  return SendBody(clientNo, gt::kModify, rc, body);
}

// searchType tells the builder how keyword is meant; it is an unchecked int here. The found groups
// come back as JSON through onAsynSearchPubliGroups.
int QXserviceManage::AsynSearchPubliGroups(uint32_t* clientNo, int searchType, const char* keyword, int pageNo,
                                           int pageSize) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,searchType=%d,keyword=%s,pageNo=%d,pageSize=%d", SmSerial(clientNo), searchType,
         SmText(keyword), pageNo, pageSize);
  std::string body;
  int rc = qx::schema::BuildSearchGroups(GroupAccount(), searchType, keyword, pageNo, pageSize, &body);
  return SendBody(clientNo, gt::kSearch, rc, body);
}

// Pages like AsynQueryOwnGroup, with a border member in place of a border group, within the one
// group named by groupId.
int QXserviceManage::AsynQueryGroupMember(uint32_t* clientNo, const char* groupId, const char* borderMember,
                                          int pageSize) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,groupid=%s,borderMember=%s,pageSize=%d", SmSerial(clientNo), SmText(groupId),
         SmText(borderMember), pageSize);
  std::string body;
  int rc = qx::schema::BuildQueryGroupMembers(GroupAccount(), groupId, borderMember, pageSize, &body);
  return SendBody(clientNo, gt::kMembers, rc, body);
}

// Acts on somebody else's membership: member is the one removed, and the kept account goes along
// as the one who asks. For the account's own departure there is AsynQuitGroup.
int QXserviceManage::AsynDeleteGroupMember(uint32_t* clientNo, const char* groupId, const char* member) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,groupid=%s,member=%s", SmSerial(clientNo), SmText(groupId), SmText(member));
  std::string body;
  int rc = qx::schema::BuildDeleteGroupMember(GroupAccount(), groupId, member, &body);
  return SendBody(clientNo, gt::kDeleteMember, rc, body);
}

// A card is looked up by the pair belong and member, without the kept account, so the caller has
// to name the member even when it means itself.
int QXserviceManage::AsynQueryGroupMemberCard(uint32_t* clientNo, const char* belong, const char* member) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,belong=%s,member=%s", SmSerial(clientNo), SmText(belong), SmText(member));
  std::string body;
  int rc = qx::schema::BuildQueryMemberCard(belong, member, &body);
  return SendBody(clientNo, gt::kQueryCard, rc, body);
}

// The parameter order differs from that of MemberCardArgs: belong comes last here. All six texts
// are plain const char pointers, so a caller that swaps two of them gets no compiler error.
int QXserviceManage::AsynModifyMemberCard(uint32_t* clientNo, const char* member, const char* display,
                                          const char* phone, const char* mail, const char* remark,
                                          const char* belong) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,member=%s,display=%s,phone=%s,mail=%s,remark=%s,belong=%s", SmSerial(clientNo),
         SmText(member), SmText(display), SmText(phone), SmText(mail), SmText(remark), SmText(belong));
  qx::schema::MemberCardArgs a;
  a.member = member;
  a.belong = belong;
  a.display = display;
  a.phone = phone;
  a.mail = mail;
  a.remark = remark;
  std::string body;
  int rc = qx::schema::BuildModifyMemberCard(a, &body);
  return SendBody(clientNo, gt::kModifyCard, rc, body);
}

// One request type serves for both setting and lifting a ban; isBan alone carries the difference
// and is passed on as it is.
int QXserviceManage::AsynForbidMemberSpeak(uint32_t* clientNo, const char* groupId, const char* member, int isBan) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,groupid=%s,member=%s,isBan=%d", SmSerial(clientNo), SmText(groupId),
         SmText(member), isBan);
  std::string body;
  int rc = qx::schema::BuildForbidMemberSpeak(GroupAccount(), groupId, member, isBan, &body);
  return SendBody(clientNo, gt::kForbidSpeak, rc, body);
}

// notice and push are neighbouring ints, easy to swap at the call. The body names the group but is
// given no account.
int QXserviceManage::AsynSetGroupMessageRule(uint32_t* clientNo, const char* groupId, int notice, int push) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,groupid=%s,notice=%d,push=%d", SmSerial(clientNo), SmText(groupId), notice, push);
  std::string body;
  int rc = qx::schema::BuildSetGroupMessageRule(groupId, notice, push, &body);
  return SendBody(clientNo, gt::kMessageRule, rc, body);
}

// Also built without the kept account: group, member and role are all the builder sees. The role
// is not checked here.
int QXserviceManage::AsynSetGroupMemberRole(uint32_t* clientNo, const char* groupId, const char* member, int role) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,groupid=%s,member=%s,role=%d", SmSerial(clientNo), SmText(groupId),
         SmText(member), role);
  std::string body;
  int rc = qx::schema::BuildSetGroupMemberRole(groupId, member, role, &body);
  return SendBody(clientNo, gt::kMemberRole, rc, body);
}

// Both overloads refuse on the spot: nothing is traced, built or queued, and the caller's serial
// is not written. No reply will follow, so the return value is the only answer the caller gets.
int QXserviceManage::AsynUnsupportedGroupRequest(uint32_t*, const char*, int) { return qx::err::kNotSupported; }
int QXserviceManage::AsynUnsupportedGroupRequest(uint32_t*) { return qx::err::kNotSupported; }

// ---- replies ----

int QXserviceManage::ReportGroupJson(const MsgLiteInner& env, const qx::schema::UpwardReply& r,
                                     int (*slot)(ServiceCore*, uint32_t, int32_t, const char*)) {
  // Anything but kServerOk is traced at error level. A reply without text is traced as an empty
  // string, because r.json is meaningful only when has_json is set.
  SM_LOG(r.result == qx::kServerOk ? SM_INFO : SM_ERR, "jsonString=%s", r.has_json ? r.json.c_str() : "");
  // Without a core or a registered slot the reply ends here, though its result is still returned.
  // The serial from the envelope lets the listener match the reply to its request. The reply
  // object belongs to the calling handler and is gone soon after, so a listener should copy text
  // it wants to keep.
  if (owner_->callbackCore() && slot) slot(owner_->callbackCore(), EnvelopeClientNo(env), r.result, r.JsonOrNull());
  return r.result;
}

// Follows the same steps as ReportGroupJson but labels the text "groupid" in the trace, since a
// creation answers with the new group's id: a reply text of g1 is traced as groupid=g1.
int QXserviceManage::onAsynCreateGroup(const MsgLiteInner& env) {
  qx::schema::UpwardReply r = qx::schema::ReadCreateGroupReply(EnvelopeErrorCode(env), EnvelopeData(env));
  SM_LOG(r.result == qx::kServerOk ? SM_INFO : SM_ERR, "groupid=%s", r.has_json ? r.json.c_str() : "");
  const auto& cb = owner_->callbacks();
  if (owner_->callbackCore() && cb.createGroup_state_cb)
    cb.createGroup_state_cb(owner_->callbackCore(), EnvelopeClientNo(env), r.result, r.JsonOrNull());
  return r.result;
}

// The reader gets the error code and the body together, and what it puts in r.result is what
// listener and caller both see. The reply object is a temporary that lives until ReportGroupJson
// has returned, which covers the callback. The four handlers below work the same way and differ in
// reader and slot.
int QXserviceManage::onAsynQueryOwnGroup(const MsgLiteInner& env) {
  return ReportGroupJson(env, qx::schema::ReadOwnGroupsReply(EnvelopeErrorCode(env), EnvelopeData(env)),
                         owner_->callbacks().queryOwnGroup_state_cb);
}

int QXserviceManage::onAsynQueryGroupDetail(const MsgLiteInner& env) {
  return ReportGroupJson(env, qx::schema::ReadGroupDetailReply(EnvelopeErrorCode(env), EnvelopeData(env)),
                         owner_->callbacks().queryGroupDetail_state_cb);
}

int QXserviceManage::onAsynSearchPubliGroups(const MsgLiteInner& env) {
  return ReportGroupJson(env, qx::schema::ReadSearchGroupsReply(EnvelopeErrorCode(env), EnvelopeData(env)),
                         owner_->callbacks().searchPublicGroups_state_cb);
}

int QXserviceManage::onAsynQueryGroupMember(const MsgLiteInner& env) {
  return ReportGroupJson(env, qx::schema::ReadGroupMembersReply(EnvelopeErrorCode(env), EnvelopeData(env)),
                         owner_->callbacks().queryGroupMember_state_cb);
}

int QXserviceManage::onAsynQueryGroupMemberCard(const MsgLiteInner& env) {
  return ReportGroupJson(env, qx::schema::ReadMemberCardReply(EnvelopeErrorCode(env), EnvelopeData(env)),
                         owner_->callbacks().queryGroupMemberCard_state_cb);
}

// This and the handlers below give the envelope to ReportCodeReply without reading a body
// themselves. What each one adds is the choice of slot, so a wrong slot would tell the wrong
// listener without any error.
int QXserviceManage::onAsynDismissGroup(const MsgLiteInner& env) {
  return ReportCodeReply(env, owner_->callbacks().dismissGroup_state_cb);
}
int QXserviceManage::onAsynQuitGroup(const MsgLiteInner& env) {
  return ReportCodeReply(env, owner_->callbacks().quitGroup_state_cb);
}
int QXserviceManage::onAsynJoinGroup(const MsgLiteInner& env) {
  return ReportCodeReply(env, owner_->callbacks().joinGroup_state_cb);
}
int QXserviceManage::onAsynReplyRequestJoinGroup(const MsgLiteInner& env) {
  return ReportCodeReply(env, owner_->callbacks().replyRequestJoinGroup_state_cb);
}
int QXserviceManage::onAsynInviteJoinGroup(const MsgLiteInner& env) {
  return ReportCodeReply(env, owner_->callbacks().inviteJoinGroup_state_cb);
}
int QXserviceManage::onAsynReplyInviteJoinGroup(const MsgLiteInner& env) {
  return ReportCodeReply(env, owner_->callbacks().replyInviteJoinGroup_state_cb);
}
int QXserviceManage::onAsynModifyGroup(const MsgLiteInner& env) {
  return ReportCodeReply(env, owner_->callbacks().modifyGroup_state_cb);
}
int QXserviceManage::onAsynDeleteGroupMember(const MsgLiteInner& env) {
  return ReportCodeReply(env, owner_->callbacks().deleteGroupMember_state_cb);
}
int QXserviceManage::onAsynModifyMemberCard(const MsgLiteInner& env) {
  return ReportCodeReply(env, owner_->callbacks().modifyGroupMemberCard_state_cb);
}
int QXserviceManage::onAsynForbidMemberSpeak(const MsgLiteInner& env) {
  return ReportCodeReply(env, owner_->callbacks().forbidMemberSpeak_state_cb);
}
int QXserviceManage::onAsynSetGroupMessageRule(const MsgLiteInner& env) {
  return ReportCodeReply(env, owner_->callbacks().setGroupMessageRule_state_cb);
}
int QXserviceManage::onAsynSetGroupMemberRole(const MsgLiteInner& env) {
  return ReportCodeReply(env, owner_->callbacks().setGroupMemberRole_state_cb);
}

// Routes a reply by its type. True means the type belongs to the group requests, even when the
// server refused the request or no listener was set; false leaves the envelope for another
// dispatcher. The handlers' own results are dropped, as the listener has been given them by then.
bool QXserviceManage::DispatchGroupReply(const MsgLiteInner& env) {
  switch (EnvelopeType(env)) {
    // A new group request needs its case here as well as its sending method: without it the
    // request would still go out, but its reply would fall to default and reach no handler of this
    // class's group part.
    case gt::kCreate: onAsynCreateGroup(env); return true;
    case gt::kDismiss: onAsynDismissGroup(env); return true;
    case gt::kQuit: onAsynQuitGroup(env); return true;
    case gt::kJoin: onAsynJoinGroup(env); return true;
    case gt::kReplyJoin: onAsynReplyRequestJoinGroup(env); return true;
    case gt::kInvite: onAsynInviteJoinGroup(env); return true;
    case gt::kDetail: onAsynQueryGroupDetail(env); return true;
    case gt::kOwnGroups: onAsynQueryOwnGroup(env); return true;
    case gt::kForbidSpeak: onAsynForbidMemberSpeak(env); return true;
    case gt::kModify: onAsynModifyGroup(env); return true;
    case gt::kReplyInvite: onAsynReplyInviteJoinGroup(env); return true;
    case gt::kSearch: onAsynSearchPubliGroups(env); return true;
    case gt::kMembers: onAsynQueryGroupMember(env); return true;
    case gt::kDeleteMember: onAsynDeleteGroupMember(env); return true;
    case gt::kQueryCard: onAsynQueryGroupMemberCard(env); return true;
    case gt::kModifyCard: onAsynModifyMemberCard(env); return true;
    case gt::kMessageRule: onAsynSetGroupMessageRule(env); return true;
    case gt::kMemberRole: onAsynSetGroupMemberRole(env); return true;
    default: return false;
  }
}
