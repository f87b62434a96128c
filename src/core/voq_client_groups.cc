/*
 * Forwards group requests to the service core that is current at the moment of the call. Every
 * function wraps one core operation in a lambda and hands it to WithCore, which holds the core
 * until the operation returns and passes its int back unchanged. Nothing is stored here between
 * calls, so two calls in a row may meet different cores, or the second may find none. Arguments
 * are not checked at this level, and the serial pointer goes on as the caller gave it.
 */
#include "core/voq_client_groups.h"

#include "core/voq_client.h"
#include "core/voq_client_internal.h"

extern "C" {

// The discussion flag is the one argument that changes form: isDiscuss true reaches the core as 1
// and false as 0. isDismiss is already an int and passes through with whatever value it has.
int createGroup(uint32_t* serial, const char* groupName, int type, const char* province, const char* city, int scope,
                const char* declared, int permission, int isDismiss, const char* groupDomain, bool isDiscuss) {
  return WithCore([&](ServiceCore& c) {
    return c.tolvane_createGroup(serial, groupName, type, province, city, scope, declared, permission, isDismiss,
                                 groupDomain, isDiscuss ? 1 : 0);
  });
}

int dismissGroup(uint32_t* serial, const char* groupId) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_dismissGroup(serial, groupId); });
}

int quitGroup(uint32_t* serial, const char* groupId) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_quitGroup(serial, groupId); });
}

int joinGroup(uint32_t* serial, const char* groupId, const char* declared) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_joinGroup(serial, groupId, declared); });
}

int replyRequestJoinGroup(uint32_t* serial, const char* groupId, const char* member, int confirm) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_replyRequestJoinGroup(serial, groupId, member, confirm); });
}

// The lambda captures the member array by reference and adds no copy of its own. That is sound
// because WithCore runs the lambda before it returns, while the caller's array still exists.
int inviteJoinGroup(uint32_t* serial, const char* groupId, const char* declared, const char* const* members,
                    int memberCount, int confirm) {
  return WithCore([&](ServiceCore& c) {
    return c.tolvane_inviteJoinGroup(serial, groupId, declared, members, memberCount, confirm);
  });
}

int replyInviteJoinGroup(uint32_t* serial, const char* groupId, const char* invitor, int confirm) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_replyInviteJoinGroup(serial, groupId, invitor, confirm); });
}

// No paging position is remembered here. To go on through a long list, the caller has to supply
// the next borderGroupId itself.
int queryOwnGroup(uint32_t* serial, const char* borderGroupId, int pageSize, int target) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_queryOwnGroup(serial, borderGroupId, pageSize, target); });
}

int queryGroupDetail(uint32_t* serial, const char* groupId) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_queryGroupDetail(serial, groupId); });
}

// Takes the fields of createGroup plus the group's id, but neither isDismiss nor isDiscuss, so
// those two cannot be changed through this call.
int modifyGroup(uint32_t* serial, const char* groupId, const char* groupName, int type, const char* province,
                const char* city, int scope, const char* declared, int permission, const char* groupDomain) {
  return WithCore([&](ServiceCore& c) {
    return c.tolvane_modifyGroup(serial, groupId, groupName, type, province, city, scope, declared, permission,
                                 groupDomain);
  });
}

// Goes to the core's shared operation for unsupported group requests instead of one of its own. It
// still passes through WithCore, so a missing core is reported as 171003 before the refusal can
// be.
int getPublicGroups(uint32_t* serial, const char* groupId, int value) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_unsupportedGroupRequest(serial, groupId, value); });
}

int searchPublicGroups(uint32_t* serial, int searchType, const char* keyword, int pageNo, int pageSize) {
  return WithCore(
      [&](ServiceCore& c) { return c.tolvane_searchPublicGroups(serial, searchType, keyword, pageNo, pageSize); });
}

int queryGroupMember(uint32_t* serial, const char* groupId, const char* borderMember, int pageSize) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_queryGroupMember(serial, groupId, borderMember, pageSize); });
}

int deleteGroupMember(uint32_t* serial, const char* groupId, const char* member) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_deleteGroupMember(serial, groupId, member); });
}

int queryGroupMemberCard(uint32_t* serial, const char* belong, const char* member) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_queryGroupMemberCard(serial, belong, member); });
}

// The order differs from queryGroupMemberCard: member comes first and belong last here, while the
// query takes belong first. All of them are const char*, so a swap compiles without complaint.
int modifyMemberCard(uint32_t* serial, const char* member, const char* display, const char* phone, const char* mail,
                     const char* remark, const char* belong) {
  return WithCore([&](ServiceCore& c) {
    return c.tolvane_modifyMemberCard(serial, member, display, phone, mail, remark, belong);
  });
}

int forbidMemberSpeak(uint32_t* serial, const char* groupId, const char* member, int isBan) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_forbidMemberSpeak(serial, groupId, member, isBan); });
}

int setGroupMessageRule(uint32_t* serial, const char* groupId, int notice, int push) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_setGroupMessageRule(serial, groupId, notice, push); });
}

int setGroupMemberRole(uint32_t* serial, const char* groupId, const char* member, int role) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_setGroupMemberRole(serial, groupId, member, role); });
}

}  // extern "C"
