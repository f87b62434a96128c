// Group exports. Each stores what its result needs in the register under a new serial, hands
// the request to the core and returns the core's code; a request that does not go out takes
// its record with it. Texts that do not fit the record field their result is read from are
// refused with 170001 before anything is stored; NULL texts go out as empty ones.
#include <cstring>
#include <string>
#include <vector>

#include "api/export_common.h"
#include "api/inner.h"
#include "events/register/sn_mgr.h"
#include "foundation/fixed_field.h"
#include "core/voq_client_groups.h"
#include "foundation/qxlog.h"
#include "qxsdk/qxsdk.h"

using namespace qxsdk;

namespace {

// The search is bounded by N, so a field with no NUL is detected without reading past its end.
// With N of 4, "abc" passes, while four letters filling the array fail. The exports that take a
// struct need this before they use its fields as C strings.
template <size_t N>
bool Terminated(const char (&field)[N]) {
  return memchr(field, '\0', N) != nullptr;
}

const char* T(const char* s) { return TextOrEmpty(s); }
const char* Logged(const char* s) { return s ? s : "null"; }

constexpr size_t kGroupIdSize = sizeof(GroupRequestRecord::groupId);
constexpr size_t kMemberSize = sizeof(GroupRequestRecord::member);

// Writes the serial to the caller before the core is called, so a result arriving during the call
// can already be matched to it. A later failure does not reset the value: the exports give Settle
// the serial but not this pointer. A null out is allowed.
int Publish(int* out, int serial) {
  if (out != nullptr) *out = serial;
  return serial;
}

}  // namespace

extern "C" {

QXSDK_API int CreateGroup(int* out, const char* groupName, int type, const char* province, const char* city,
                          int scope, const char* declared, int permission, int isDismiss, const char* groupDomain,
                          bool isDiscuss) {
  // Never filled in or read: it is here for the sizes of its fields, so the limits follow the
  // record's definition.
  GroupDetailRecord limits;
  if (!qx::FitsField(groupName, sizeof limits.name) || !qx::FitsField(province, sizeof limits.province) ||
      !qx::FitsField(city, sizeof limits.city) || !qx::FitsField(declared, sizeof limits.declared) ||
      !qx::FitsField(groupDomain, sizeof limits.groupDomain)) {
    // Returning here, before Publish, leaves the caller's serial variable as it was.
    return qx::err::kTooLong;
  }
  // The register gets the caller's texts as they came, nulls included, while the core call below
  // gets them through T. The flag is stored as 1 or 0.
  int serial = Publish(out, CSnMgr::GetInstance().AddCreateGroupRequest(
                                groupName, type, province, city, scope, declared, permission, isDismiss, groupDomain,
                                isDiscuss ? 1 : 0));
  // The inner function receives a pointer to this copy. Whatever it writes there, the log line and
  // Settle still use the serial the record was stored under.
  uint32_t s = static_cast<uint32_t>(serial);
  int ret = CallInner(createGroup, &s, T(groupName), type, T(province), T(city), scope, T(declared), permission,
                      isDismiss, T(groupDomain), isDiscuss);
  QX_SDKLOG("      %s nRet:%d,clientno:%d,groupName:%s,type:%d,scope:%d,permission:%d,isDiscuss:%d", "CreateGroup", ret,
            serial, Logged(groupName), type, scope, permission, isDiscuss ? 1 : 0);
  return Settle(serial, ret);
}

// Shared path of the exports whose inner function takes a group id and nothing else. The id has no
// length check here, unlike in MemberRequest, and goes to the register and the core whatever its
// length. The name is used for the log line alone.
static int GroupIdRequest(const char* name, int (*inner)(uint32_t*, const char*), int* out, const char* groupId) {
  int serial = Publish(out, CSnMgr::GetInstance().AddCharRequest(groupId));
  uint32_t s = static_cast<uint32_t>(serial);
  int ret = CallInner(inner, &s, T(groupId));
  QX_SDKLOG("      %s nRet:%d,clientno:%d,groupId:%s", name, ret, serial, Logged(groupId));
  return Settle(serial, ret);
}

QXSDK_API int DismissGroup(int* out, const char* groupId) {
  return GroupIdRequest("DismissGroup", dismissGroup, out, groupId);
}

QXSDK_API int QuitGroup(int* out, const char* groupId) { return GroupIdRequest("QuitGroup", quitGroup, out, groupId); }

QXSDK_API int QueryGroupDetail(int* out, const char* groupId) {
  return GroupIdRequest("QueryGroupDetail", queryGroupDetail, out, groupId);
}

// The group id is what the record keeps. The declared text goes to the core and the log but is not
// stored, so code handling the result cannot get it from this record.
QXSDK_API int JoinGroup(int* out, const char* groupId, const char* declared) {
  int serial = Publish(out, CSnMgr::GetInstance().AddCharRequest(groupId));
  uint32_t s = static_cast<uint32_t>(serial);
  int ret = CallInner(joinGroup, &s, T(groupId), T(declared));
  QX_SDKLOG("      %s nRet:%d,clientno:%d,groupId:%s,declared:%s", "JoinGroup", ret, serial, Logged(groupId),
            Logged(declared));
  return Settle(serial, ret);
}

// Both texts are measured against the record's fields before a serial is taken, so a refused call
// leaves no record behind and does not touch out.
QXSDK_API int ReplyRequestJoinGroup(int* out, const char* groupId, const char* member, int confirm) {
  if (!qx::FitsField(groupId, kGroupIdSize) || !qx::FitsField(member, kMemberSize)) return qx::err::kTooLong;
  int serial = Publish(out, CSnMgr::GetInstance().AddReplyJoinGroupRequest(groupId, member, confirm));
  uint32_t s = static_cast<uint32_t>(serial);
  int ret = CallInner(replyRequestJoinGroup, &s, T(groupId), T(member), confirm);
  QX_SDKLOG("      %s nRet:%d,clientno:%d,groupId:%s,member:%s,confirm:%d", "ReplyRequestJoinGroup", ret, serial,
            Logged(groupId), Logged(member), confirm);
  return Settle(serial, ret);
}

QXSDK_API int InviteJoinGroup(int* out, const char* groupId, const char* declared, const char** members,
                              int memberCount, int confirm) {
  // A null list is accepted when the count is zero or negative. With a positive count it must be
  // refused here, because the register is handed the same pointer and count below.
  if (members == nullptr && memberCount > 0) return qx::err::kNullArgument;
  if (!qx::FitsField(groupId, kGroupIdSize)) return qx::err::kTooLong;
  int serial = Publish(out, CSnMgr::GetInstance().AddInviteJoinGroupRequest(groupId, members, memberCount, confirm));
  // Holds pointers and not copies, so the caller's strings must stay valid until the inner call
  // returns. A null entry becomes an empty text and keeps its place, so the list still matches
  // memberCount: {"a", null} with a count of 2 is sent as {"a", ""}.
  std::vector<const char*> sent;
  for (int i = 0; members != nullptr && i < memberCount; ++i) sent.push_back(T(members[i]));
  uint32_t s = static_cast<uint32_t>(serial);
  // An empty list goes out as a null pointer. The count is passed on as the caller gave it, even
  // when it is negative.
  int ret = CallInner(inviteJoinGroup, &s, T(groupId), T(declared), sent.empty() ? nullptr : sent.data(),
                      memberCount, confirm);
  QX_SDKLOG("      %s nRet:%d,clientno:%d,groupId:%s,memberCount:%d,confirm:%d", "InviteJoinGroup", ret, serial,
            Logged(groupId), memberCount, confirm);
  return Settle(serial, ret);
}

QXSDK_API int ReplyInviteJoinGroup(int* out, const char* groupId, const char* invitor, int confirm) {
  if (!qx::FitsField(groupId, kGroupIdSize) || !qx::FitsField(invitor, kMemberSize)) return qx::err::kTooLong;
  int serial = Publish(out, CSnMgr::GetInstance().AddReplyInviteRequest(groupId, invitor, confirm));
  uint32_t s = static_cast<uint32_t>(serial);
  int ret = CallInner(replyInviteJoinGroup, &s, T(groupId), T(invitor), confirm);
  QX_SDKLOG("      %s nRet:%d,clientno:%d,groupId:%s,invitor:%s,confirm:%d", "ReplyInviteJoinGroup", ret, serial,
            Logged(groupId), Logged(invitor), confirm);
  return Settle(serial, ret);
}

// Takes a serial without adding a record here, so there is nothing to settle and the core's code
// is returned directly. The log prints s after the call, so it shows any value the inner function
// wrote there.
QXSDK_API int QueryOwnGroup(int* out, const char* borderGroupId, int pageSize, int target) {
  uint32_t s = TakeSerial(out);
  int ret = CallInner(queryOwnGroup, &s, T(borderGroupId), pageSize, target);
  QX_SDKLOG("      %s nRet:%d,clientno:%d,borderGroupId:%s,pageSize:%d,target:%d", "QueryOwnGroup", ret,
            static_cast<int>(s), Logged(borderGroupId), pageSize, target);
  return ret;
}

QXSDK_API int ModifyGroup(int* out, const ModifyGroupInfo* info) {
  if (info == nullptr) return qx::err::kNullArgument;
  // The texts are arrays inside the caller's struct, so they cannot be null, but they may lack an
  // ending. This check has to precede the inner call and the log line, which both use them as C
  // strings.
  if (!Terminated(info->groupId) || !Terminated(info->groupName) || !Terminated(info->province) ||
      !Terminated(info->city) || !Terminated(info->declared) || !Terminated(info->groupDomain)) {
    return qx::err::kTooLong;
  }
  int serial = Publish(out, CSnMgr::GetInstance().AddModifyGroupRequest(*info));
  uint32_t s = static_cast<uint32_t>(serial);
  int ret = CallInner(modifyGroup, &s, info->groupId, info->groupName, info->type, info->province, info->city,
                      info->scope, info->declared, info->permission, info->groupDomain);
  QX_SDKLOG("      %s nRet:%d,clientno:%d,groupId:%s,groupName:%s", "ModifyGroup", ret, serial, info->groupId,
            info->groupName);
  return Settle(serial, ret);
}

// Shared path of both public searches. The paging flag is stored in the record and never sent to
// the core, so the record is the one place here that tells the two kinds of search apart.
static int Search(const char* name, int* out, int searchType, const char* keyword, int pageNo, int pageSize,
                  int paging) {
  int serial = Publish(out, CSnMgr::GetInstance().AddSearchGroupRequest(searchType, keyword, pageNo, pageSize, paging));
  uint32_t s = static_cast<uint32_t>(serial);
  int ret = CallInner(searchPublicGroups, &s, searchType, T(keyword), pageNo, pageSize);
  QX_SDKLOG("      %s nRet:%d,clientno:%d,searchType:%d,keyword:%s,pageNo:%d,pageSize:%d", name, ret, serial,
            searchType, Logged(keyword), pageNo, pageSize);
  return Settle(serial, ret);
}

QXSDK_API int SearchPublicGroups(int* out, int searchType, const char* keyword) {
  // Asks for page 1 with 10 entries. Calling SearchPublicGroupsPaging with the same two numbers
  // sends the core an identical request, but its record has the flag set to 1 and not 0.
  return Search("SearchPublicGroups", out, searchType, keyword, 1, 10, 0);
}

QXSDK_API int SearchPublicGroupsPaging(int* out, int searchType, const char* keyword, int pageNo, int pageSize) {
  return Search("SearchPublicGroupsPaging", out, searchType, keyword, pageNo, pageSize, 1);
}

// The record keeps the group id alone. The border member and page size go to the core and the log,
// so a caller that needs them with the result must remember them under the serial.
QXSDK_API int QueryGroupMember(int* out, const char* groupId, const char* borderMember, int pageSize) {
  int serial = Publish(out, CSnMgr::GetInstance().AddCharRequest(groupId));
  uint32_t s = static_cast<uint32_t>(serial);
  int ret = CallInner(queryGroupMember, &s, T(groupId), T(borderMember), pageSize);
  QX_SDKLOG("      %s nRet:%d,clientno:%d,groupId:%s,borderMember:%s,pageSize:%d", "QueryGroupMember", ret, serial,
            Logged(groupId), Logged(borderMember), pageSize);
  return Settle(serial, ret);
}

// Shared path for inner functions that take a group id and a member. Both are const char*, so
// swapping them would still compile; the order must stay group first, then member, in the register
// and in the core call.
static int MemberRequest(const char* name, int (*inner)(uint32_t*, const char*, const char*), int* out,
                         const char* groupId, const char* member) {
  if (!qx::FitsField(groupId, kGroupIdSize) || !qx::FitsField(member, kMemberSize)) return qx::err::kTooLong;
  int serial = Publish(out, CSnMgr::GetInstance().AddGroupMemberRequest(groupId, member));
  uint32_t s = static_cast<uint32_t>(serial);
  int ret = CallInner(inner, &s, T(groupId), T(member));
  QX_SDKLOG("      %s nRet:%d,clientno:%d,groupId:%s,member:%s", name, ret, serial, Logged(groupId), Logged(member));
  return Settle(serial, ret);
}

QXSDK_API int DeleteGroupMember(int* out, const char* groupId, const char* member) {
  return MemberRequest("DeleteGroupMember", deleteGroupMember, out, groupId, member);
}

// The belong text takes the group id's place: it is checked against that field's size, stored
// there and logged as groupId.
QXSDK_API int QueryGroupMemberCard(int* out, const char* belong, const char* member) {
  return MemberRequest("QueryGroupMemberCard", queryGroupMemberCard, out, belong, member);
}

QXSDK_API int ModifyMemberCard(int* out, const MemberCardRecord* card) {
  // Must come before the field checks, which read through the pointer. No serial has been taken
  // yet, so out stays as it was.
  if (card == nullptr) return -1;
  if (!Terminated(card->member) || !Terminated(card->groupId) || !Terminated(card->display) ||
      !Terminated(card->tel) || !Terminated(card->mail) || !Terminated(card->remark)) {
    return qx::err::kTooLong;
  }
  int serial = Publish(out, CSnMgr::GetInstance().AddMemberCardRequest(*card));
  uint32_t s = static_cast<uint32_t>(serial);
  // The order differs from the other member calls: the member comes first and the group id last.
  // All six texts have the same type, so the compiler would not notice a mix-up.
  int ret = CallInner(modifyMemberCard, &s, card->member, card->display, card->tel, card->mail, card->remark,
                      card->groupId);
  QX_SDKLOG("      %s nRet:%d,clientno:%d,groupId:%s,member:%s", "ModifyMemberCard", ret, serial, card->groupId,
            card->member);
  return Settle(serial, ret);
}

// The isBan value is not limited to 0 and 1: the caller's number goes unchanged to the record, the
// core and the log.
QXSDK_API int ForbidMemberSpeak(int* out, const char* groupId, const char* member, int isBan) {
  if (!qx::FitsField(groupId, kGroupIdSize) || !qx::FitsField(member, kMemberSize)) return qx::err::kTooLong;
  int serial = Publish(out, CSnMgr::GetInstance().AddForbidSpeakRequest(groupId, member, isBan));
  uint32_t s = static_cast<uint32_t>(serial);
  int ret = CallInner(forbidMemberSpeak, &s, T(groupId), T(member), isBan);
  QX_SDKLOG("      %s nRet:%d,clientno:%d,groupId:%s,member:%s,isBan:%d", "ForbidMemberSpeak", ret, serial,
            Logged(groupId), Logged(member), isBan);
  return Settle(serial, ret);
}

QXSDK_API int SetGroupMessageRule(int* out, const char* groupId, bool notice) {
  if (!qx::FitsField(groupId, kGroupIdSize)) return qx::err::kTooLong;
  // The core and the record use different codes for the same choice. True is 1 in both, but false
  // is sent to the core as 2 and stored in the record as 0, so the two values must not be merged
  // into one variable.
  const int iNotice = notice ? 1 : 2;
  int serial = Publish(out, CSnMgr::GetInstance().AddMessageRuleRequest(groupId, notice ? 1 : 0));
  uint32_t s = static_cast<uint32_t>(serial);
  int ret = CallInner(setGroupMessageRule, &s, T(groupId), iNotice, 1);
  QX_SDKLOG("      %s nRet:%d,clientno:%d,belong:%s,iNotice:%d", "SetGroupMessageRule", ret, serial, Logged(groupId),
            iNotice);
  return Settle(serial, ret);
}

// Like QueryOwnGroup, this takes a serial without storing a record, so no text is measured and
// there is no Settle call. Null texts still go out as empty ones.
QXSDK_API int SetGroupMemberRole(int* out, const char* groupId, const char* member, int role) {
  uint32_t s = TakeSerial(out);
  int ret = CallInner(setGroupMemberRole, &s, T(groupId), T(member), role);
  QX_SDKLOG("      %s nRet:%d,clientno:%d,groupId:%s,member:%s,role:%d", "SetGroupMemberRole", ret,
            static_cast<int>(s), Logged(groupId), Logged(member), role);
  return ret;
}

}  // extern "C"
