// The group requests, filled by the rules of each request: "when non-empty" fields only for a
// non-null text with at least one character, "when given" fields for every non-null text (an
// empty one included), "always" fields unconditionally, also with 0.
#include "group/ConfirmInviteJoinGroup.pb.h"
#include "group/ConfirmJoinGroup.pb.h"
#include "group/CreateGroup.pb.h"
#include "group/DeleteGroupMember.pb.h"
#include "group/DismissGroup.pb.h"
#include "group/ForbidMemberSpeak.pb.h"
#include "group/GetGroupDetail.pb.h"
#include "group/GetGroupMembers.pb.h"
#include "group/GetOwnerGroups.pb.h"
#include "group/InviteJoinGroup.pb.h"
#include "group/JoinGroup.pb.h"
#include "group/ModifyGroup.pb.h"
#include "group/ModifyMemberCard.pb.h"
#include "group/QueryGroupMemberCard.pb.h"
#include "group/QuitGroup.pb.h"
#include "group/SearchGroups.pb.h"
#include "group/SetGroupMemberRole.pb.h"
#include "group/SetGroupMessagRule.pb.h"
#include "schema/body.h"
#include "schema/group_messages.h"

namespace qx {
namespace schema {

namespace {

// The null test must stand first, as the second half reads the first character. A single blank
// counts as non-empty.
bool NonEmpty(const char* s) { return s != nullptr && *s != '\0'; }
// Keeps the 32 bits, so a negative host number becomes a large one: -1 travels as 4294967295.
// Builders that must not send such values test the sign before calling this.
uint32_t Wire(int v) { return static_cast<uint32_t>(v); }

}  // namespace

int ClampGroupRole(int role) {
  if (role <= 1) return 1;
  return role == 2 ? 2 : 3;
}

int BuildCreateGroup(const std::string& account, const CreateGroupArgs& a, std::string* body) {
  // Checked before the message exists, so a refused call leaves *body untouched. The other
  // builders keep the same order.
  if (!NonEmpty(a.groupName)) return err::kMissingArgument;
  CreateGroupInner m;
  m.set_username(account);
  m.set_groupname(a.groupName);
  // Only -1 means no type. 0 is sent as 0, and -2 would go out as 4294967294.
  if (a.type != -1) m.set_type(Wire(a.type));
  if (NonEmpty(a.province)) m.set_province(a.province);
  if (NonEmpty(a.city)) m.set_city(a.city);
  // Scope and permission are sent even when they are 0, unlike in BuildModifyGroup, where 0 leaves
  // them out.
  m.set_scope(Wire(a.scope));
  if (NonEmpty(a.declared)) m.set_declared(a.declared);
  m.set_permission(Wire(a.permission));
  // 0 and negative values are left out, so the receiver sees an absent field and not a 0.
  if (a.isDismiss > 0) m.set_isdismiss(Wire(a.isDismiss));
  if (NonEmpty(a.groupDomain)) m.set_groupdomain(a.groupDomain);
  // The flag is sent as 1 or not at all; false is never written as 0.
  if (a.isDiscuss) m.set_isdiscuss(1);
  return FrameMessage(m, body);
}

// The three requests have the same two fields but separate message classes, so `type` picks the
// class. The caller must send the bytes under the same envelope type.
int BuildGroupOfAccount(uint32_t type, const std::string& account, const char* groupId, std::string* body) {
  if (!NonEmpty(groupId)) return err::kMissingArgument;
  switch (type) {
    case group_type::kDismiss: {
      DismissGroupInner m;
      m.set_username(account);
      m.set_groupid(groupId);
      return FrameMessage(m, body);
    }
    case group_type::kQuit: {
      QuitGroupInner m;
      m.set_username(account);
      m.set_groupid(groupId);
      return FrameMessage(m, body);
    }
    case group_type::kDetail: {
      GetGroupDetailInner m;
      m.set_username(account);
      m.set_groupid(groupId);
      return FrameMessage(m, body);
    }
    // A type other than these three is refused with the same code as a missing group id, so the
    // code alone does not tell which argument was wrong.
    default:
      return err::kMissingArgument;
  }
}

int BuildJoinGroup(const std::string& account, const char* groupId, const char* declared, std::string* body) {
  if (!NonEmpty(groupId)) return err::kMissingArgument;
  JoinGroupInner m;
  m.set_username(account);
  m.set_groupid(groupId);
  // An empty text is left out here, whereas BuildInviteJoinGroup sends an empty `declared` as a
  // present field.
  if (NonEmpty(declared)) m.set_declared(declared);
  return FrameMessage(m, body);
}

int BuildReplyJoinGroup(const std::string& account, const char* groupId, const char* member, int confirm,
                        std::string* body) {
  if (!NonEmpty(groupId) || !NonEmpty(member)) return err::kMissingArgument;
  ConfirmJoinGroupInner m;
  m.set_username(account);
  m.set_groupid(groupId);
  m.set_member(member);
  // Sent with 0 as well, so the answer is explicit in the message whichever value the host gives.
  m.set_confirm(Wire(confirm));
  return FrameMessage(m, body);
}

int BuildInviteJoinGroup(const std::string& account, const char* groupId, const char* declared,
                         const char* const* members, int memberCount, int confirm, std::string* body) {
  // The array and the count are checked before the loop reads members[i]. The count cannot be
  // checked against the real length of the array, so the caller must not give more than it holds.
  if (!NonEmpty(groupId) || members == nullptr || memberCount <= 0) return err::kMissingArgument;
  // The whole list is checked before anything is filled in, so one null refuses the request
  // instead of shortening the list. It also keeps a null from reaching add_members, which needs a
  // real string. Empty names pass: {"a", ""} is sent as two members.
  for (int i = 0; i < memberCount; ++i) {
    if (members[i] == nullptr) return err::kMissingArgument;
  }
  InviteJoinGroupInner m;
  m.set_username(account);
  m.set_groupid(groupId);
  if (declared != nullptr) m.set_declared(declared);
  // Order and duplicates are kept as the host gave them.
  for (int i = 0; i < memberCount; ++i) m.add_members(members[i]);
  m.set_confirm(Wire(confirm));
  return FrameMessage(m, body);
}

// Takes no account, so the message names only the group and the inviting side.
int BuildReplyInviteJoinGroup(const char* groupId, const char* invitor, int confirm, std::string* body) {
  if (!NonEmpty(groupId) || !NonEmpty(invitor)) return err::kMissingArgument;
  ConfirmInviteJoinGroupInner m;
  m.set_groupid(groupId);
  m.set_invitor(invitor);
  m.set_confirm(Wire(confirm));
  return FrameMessage(m, body);
}

int BuildQueryOwnGroups(const std::string& account, const char* borderGroupId, int pageSize, int target,
                        std::string* body) {
  GetOwnerGroupsInner m;
  m.set_username(account);
  // There is no mandatory argument in this request. An empty border is the same as none and is
  // left out, while the page size is always sent.
  if (NonEmpty(borderGroupId)) m.set_bordergroupid(borderGroupId);
  m.set_pagesize(Wire(pageSize));
  // 0 stands for no target. A negative target is sent, as its unsigned value.
  if (target != 0) m.set_target(Wire(target));
  return FrameMessage(m, body);
}

int BuildModifyGroup(const ModifyGroupArgs& a, std::string* body) {
  if (!NonEmpty(a.groupId)) return err::kMissingArgument;
  ModifyGroupInner m;
  m.set_groupid(a.groupId);
  // Null leaves a text out, while "" is sent as a present, empty field. With only groupId and
  // groupName "x" set in the arguments, the message carries exactly those two fields, because the
  // defaults of the others are null or 0.
  if (a.groupName != nullptr) m.set_groupname(a.groupName);
  // The numbers are sent only above 0, so this request cannot carry a type, scope or permission of
  // 0.
  if (a.type > 0) m.set_type(Wire(a.type));
  if (a.province != nullptr) m.set_province(a.province);
  if (a.city != nullptr) m.set_city(a.city);
  if (a.scope > 0) m.set_scope(Wire(a.scope));
  if (a.declared != nullptr) m.set_declared(a.declared);
  if (a.permission > 0) m.set_permission(Wire(a.permission));
  if (a.groupDomain != nullptr) m.set_groupdomain(a.groupDomain);
  return FrameMessage(m, body);
}

int BuildSearchGroups(const std::string& account, int searchType, const char* keyword, int pageNo, int pageSize,
                      std::string* body) {
  SearchGroupsInner m;
  m.set_username(account);
  m.set_searchtype(Wire(searchType));
  // An empty keyword is sent as a present field; only null leaves it out. The search type and both
  // page numbers always travel.
  if (keyword != nullptr) m.set_keyword(keyword);
  m.set_pageno(Wire(pageNo));
  m.set_pagesize(Wire(pageSize));
  return FrameMessage(m, body);
}

int BuildQueryGroupMembers(const std::string& account, const char* groupId, const char* borderMember,
                           int pageSize, std::string* body) {
  if (!NonEmpty(groupId)) return err::kMissingArgument;
  GetGroupMembersInner m;
  m.set_groupid(groupId);
  m.set_username(account);
  // An empty border is left out, as in BuildQueryOwnGroups.
  if (NonEmpty(borderMember)) m.set_bordermember(borderMember);
  m.set_pagesize(Wire(pageSize));
  return FrameMessage(m, body);
}

int BuildDeleteGroupMember(const std::string& account, const char* groupId, const char* member,
                           std::string* body) {
  if (!NonEmpty(groupId) || !NonEmpty(member)) return err::kMissingArgument;
  DeleteGroupMemberInner m;
  m.set_username(account);
  m.set_groupid(groupId);
  // The message field is a list, but this builder puts exactly one member in it.
  m.add_members(member);
  return FrameMessage(m, body);
}

int BuildQueryMemberCard(const char* belong, const char* member, std::string* body) {
  // Both names are needed to pick out one card, so a missing one is refused.
  if (!NonEmpty(belong) || !NonEmpty(member)) return err::kMissingArgument;
  QueryGroupMemberCardInner m;
  m.set_member(member);
  m.set_belong(belong);
  return FrameMessage(m, body);
}

int BuildModifyMemberCard(const MemberCardArgs& a, std::string* body) {
  if (!NonEmpty(a.member) || !NonEmpty(a.belong)) return err::kMissingArgument;
  ModifyMemberCardInner m;
  m.set_belong(a.belong);
  m.set_member(a.member);
  // The same rule as in BuildModifyGroup: null is not sent and "" is. Changing these tests to
  // NonEmpty would take away the host's way to send an empty value.
  if (a.display != nullptr) m.set_display(a.display);
  if (a.phone != nullptr) m.set_phone(a.phone);
  if (a.mail != nullptr) m.set_mail(a.mail);
  if (a.remark != nullptr) m.set_remark(a.remark);
  return FrameMessage(m, body);
}

int BuildForbidMemberSpeak(const std::string& account, const char* groupId, const char* member, int isBan,
                           std::string* body) {
  if (!NonEmpty(groupId) || !NonEmpty(member)) return err::kMissingArgument;
  ForbidMemberSpeakInner m;
  m.set_username(account);
  m.set_groupid(groupId);
  m.set_member(member);
  // Written unconditionally, so a 0 is sent as a value and not as an absent field.
  m.set_isban(Wire(isBan));
  return FrameMessage(m, body);
}

int BuildSetGroupMessageRule(const char* groupId, int notice, int push, std::string* body) {
  if (!NonEmpty(groupId)) return err::kMissingArgument;
  SetGroupMessageRuleInner m;
  m.set_groupid(groupId);
  // Both numbers are always written, so a caller cannot send one without also stating the other.
  m.set_notice(Wire(notice));
  m.set_push(Wire(push));
  return FrameMessage(m, body);
}

int BuildSetGroupMemberRole(const char* groupId, const char* member, int role, std::string* body) {
  if (!NonEmpty(groupId) || !NonEmpty(member)) return err::kMissingArgument;
  SetGroupMemberRoleInner m;
  m.set_groupid(groupId);
  m.set_member(member);
  // The clamp has to come before Wire: a role of -1 becomes 1, where Wire alone would send
  // 4294967295. A role of 7 becomes 3.
  m.set_role(Wire(ClampGroupRole(role)));
  return FrameMessage(m, body);
}

}  // namespace schema
}  // namespace qx
