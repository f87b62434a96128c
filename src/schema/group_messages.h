// Builders and readers of the group messages: life cycle and membership, lists and details,
// modification and search, members and member cards, speaking bans, message rules and roles.
//
// A builder checks the host's mandatory arguments (171130 when one is missing: nothing is
// built), fills the message by the rules of its request and returns the coder's
// length-prefixed bytes (171132 when it does not encode). `account` is the logged-in user the
// request manager keeps; the requests that name an acting user carry it as it is, also empty.
// Host numbers travel as the same 32 bits read unsigned. Null texts are absent arguments.
//
// A reader takes the envelope's error code and body and gives the reason handed upward with
// its JSON text (cJSON's formatted layout, one key per present field, numbers unsigned).
#pragma once

#include <cstdint>
#include <string>

#include "schema/account_messages.h"

namespace qx {
namespace schema {

// Envelope types of the group requests; each reply comes back under its request's type.
namespace group_type {
enum : uint32_t {
  kCreate = 30,
  kDismiss = 31,
  kQuit = 32,
  kJoin = 33,
  kReplyJoin = 34,
  kInvite = 35,
  kDetail = 36,
  kOwnGroups = 37,
  kForbidSpeak = 38,
  kModify = 39,
  kReplyInvite = 40,
  kSearch = 41,
  kMembers = 42,
  kDeleteMember = 43,
  kQueryCard = 44,
  kModifyCard = 45,
  kMessageRule = 46,
  kMemberRole = 74,
};
}  // namespace group_type

struct CreateGroupArgs {
  const char* groupName = nullptr;
  int type = -1;  // -1: no type
  const char* province = nullptr;
  const char* city = nullptr;
  int scope = 0;
  const char* declared = nullptr;
  int permission = 0;
  int isDismiss = 0;
  const char* groupDomain = nullptr;
  bool isDiscuss = false;
};

struct ModifyGroupArgs {
  const char* groupId = nullptr;
  const char* groupName = nullptr;
  int type = 0;
  const char* province = nullptr;
  const char* city = nullptr;
  int scope = 0;
  const char* declared = nullptr;
  int permission = 0;
  const char* groupDomain = nullptr;
};

struct MemberCardArgs {
  const char* member = nullptr;
  const char* belong = nullptr;
  const char* display = nullptr;
  const char* phone = nullptr;
  const char* mail = nullptr;
  const char* remark = nullptr;
};

int BuildCreateGroup(const std::string& account, const CreateGroupArgs& a, std::string* body);
// Dismiss (31), quit (32) and detail (36) carry the account and the group alone.
int BuildGroupOfAccount(uint32_t type, const std::string& account, const char* groupId, std::string* body);
int BuildJoinGroup(const std::string& account, const char* groupId, const char* declared, std::string* body);
int BuildReplyJoinGroup(const std::string& account, const char* groupId, const char* member, int confirm,
                        std::string* body);
// The first memberCount members, in order; a null array or a count below 1 is refused, and so
// is a null member among them.
int BuildInviteJoinGroup(const std::string& account, const char* groupId, const char* declared,
                         const char* const* members, int memberCount, int confirm, std::string* body);
int BuildReplyInviteJoinGroup(const char* groupId, const char* invitor, int confirm, std::string* body);
int BuildQueryOwnGroups(const std::string& account, const char* borderGroupId, int pageSize, int target,
                        std::string* body);
int BuildModifyGroup(const ModifyGroupArgs& a, std::string* body);
int BuildSearchGroups(const std::string& account, int searchType, const char* keyword, int pageNo, int pageSize,
                      std::string* body);
int BuildQueryGroupMembers(const std::string& account, const char* groupId, const char* borderMember,
                           int pageSize, std::string* body);
int BuildDeleteGroupMember(const std::string& account, const char* groupId, const char* member,
                           std::string* body);
int BuildQueryMemberCard(const char* belong, const char* member, std::string* body);
int BuildModifyMemberCard(const MemberCardArgs& a, std::string* body);
int BuildForbidMemberSpeak(const std::string& account, const char* groupId, const char* member, int isBan,
                           std::string* body);
int BuildSetGroupMessageRule(const char* groupId, int notice, int push, std::string* body);
int BuildSetGroupMemberRole(const char* groupId, const char* member, int role, std::string* body);
// The role the request carries: 1 or less gives 1, 2 stays 2, more gives 3.
int ClampGroupRole(int role);

// Reply 30: the new group's id as `json`. A success without an id, with an empty one or one
// holding a NUL is 171132.
UpwardReply ReadCreateGroupReply(uint32_t errorCode, const std::string& body);
// Reply 37: {"groups": [...]}; no text for an empty list.
UpwardReply ReadOwnGroupsReply(uint32_t errorCode, const std::string& body);
// Reply 36: always an object once it decodes, "isDiscuss" always written.
UpwardReply ReadGroupDetailReply(uint32_t errorCode, const std::string& body);
// Reply 41: {"groups": [...]}; no text for an empty list.
UpwardReply ReadSearchGroupsReply(uint32_t errorCode, const std::string& body);
// Reply 42: {"groupid", "members": [...]}; no text for an empty list.
UpwardReply ReadGroupMembersReply(uint32_t errorCode, const std::string& body);
// Reply 44: always an object once it decodes (possibly empty).
UpwardReply ReadMemberCardReply(uint32_t errorCode, const std::string& body);

}  // namespace schema
}  // namespace qx
