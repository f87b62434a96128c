// Service-core operations of the group family: each hands its arguments to the request
// manager unchanged (the discussion flag narrowed to a byte on the way in).
#include "core/service_core.h"
#include "transport/service_manage_trace.h"

// Forwards group operations to m_pServiceManage, which must be set before any of these methods is
// called. No method here keeps state, checks its arguments or waits for an outcome; the return
// value is whatever the manager's call returns, and the serial pointer goes through untouched.
// Ranges, null texts and array lengths are therefore a matter for the caller and the manager. The
// one conversion is the discussion flag on creation, where any nonzero byte, such as 2, becomes
// true.
int ServiceCore::tolvane_createGroup(uint32_t* serial, const char* groupName, int type, const char* province,
                                     const char* city, int scope, const char* declared, int permission,
                                     int isDismiss, const char* groupDomain, uint8_t isDiscuss) {
  return m_pServiceManage->AsynCreateGroup(serial, groupName, type, province, city, scope, declared, permission,
                                           isDismiss, groupDomain, isDiscuss != 0);
}

int ServiceCore::tolvane_dismissGroup(uint32_t* serial, const char* groupId) {
  return m_pServiceManage->AsynDismissGroup(serial, groupId);
}

int ServiceCore::tolvane_quitGroup(uint32_t* serial, const char* groupId) {
  return m_pServiceManage->AsynQuitGroup(serial, groupId);
}

int ServiceCore::tolvane_joinGroup(uint32_t* serial, const char* groupId, const char* declared) {
  return m_pServiceManage->AsynJoinGroup(serial, groupId, declared);
}

// confirm is passed as a plain number and not reduced to true or false, so the manager sees the
// exact value; tolvane_replyInviteJoinGroup does the same.
int ServiceCore::tolvane_replyRequestJoinGroup(uint32_t* serial, const char* groupId, const char* member,
                                               int confirm) {
  return m_pServiceManage->AsynReplyRequestJoinGroup(serial, groupId, member, confirm);
}

// memberCount must match the number of pointers in members, since nothing here compares the two.
int ServiceCore::tolvane_inviteJoinGroup(uint32_t* serial, const char* groupId, const char* declared,
                                         const char* const* members, int memberCount, int confirm) {
  return m_pServiceManage->AsynInviteJoinGroup(serial, groupId, declared, members, memberCount, confirm);
}

int ServiceCore::tolvane_replyInviteJoinGroup(uint32_t* serial, const char* groupId, const char* invitor,
                                              int confirm) {
  return m_pServiceManage->AsynReplyInviteJoinGroup(serial, groupId, invitor, confirm);
}

// Pages are addressed by a border group id and a page size, as in tolvane_queryGroupMember with a
// border member; tolvane_searchPublicGroups takes a page number instead.
int ServiceCore::tolvane_queryOwnGroup(uint32_t* serial, const char* borderGroupId, int pageSize, int target) {
  return m_pServiceManage->AsynQueryOwnGroup(serial, borderGroupId, pageSize, target);
}

int ServiceCore::tolvane_queryGroupDetail(uint32_t* serial, const char* groupId) {
  return m_pServiceManage->AsynQueryGroupDetail(serial, groupId);
}

// Takes the group id first and then the fields in the order of tolvane_createGroup, but without
// isDismiss and isDiscuss, so those two cannot be changed through this call.
int ServiceCore::tolvane_modifyGroup(uint32_t* serial, const char* groupId, const char* groupName, int type,
                                     const char* province, const char* city, int scope, const char* declared,
                                     int permission, const char* groupDomain) {
  return m_pServiceManage->AsynModifyGroup(serial, groupId, groupName, type, province, city, scope, declared,
                                           permission, groupDomain);
}

// Despite its name it does not fail by itself: the request is handed to the manager, and the
// manager's result is returned.
int ServiceCore::tolvane_unsupportedGroupRequest(uint32_t* serial, const char* groupId, int value) {
  return m_pServiceManage->AsynUnsupportedGroupRequest(serial, groupId, value);
}

// The manager's method is spelled AsynSearchPubliGroups, without the "c"; a search for the correct
// spelling will miss this call.
int ServiceCore::tolvane_searchPublicGroups(uint32_t* serial, int searchType, const char* keyword, int pageNo,
                                            int pageSize) {
  return m_pServiceManage->AsynSearchPubliGroups(serial, searchType, keyword, pageNo, pageSize);
}

int ServiceCore::tolvane_queryGroupMember(uint32_t* serial, const char* groupId, const char* borderMember,
                                          int pageSize) {
  return m_pServiceManage->AsynQueryGroupMember(serial, groupId, borderMember, pageSize);
}

int ServiceCore::tolvane_deleteGroupMember(uint32_t* serial, const char* groupId, const char* member) {
  return m_pServiceManage->AsynDeleteGroupMember(serial, groupId, member);
}

// belong stands before member here, while tolvane_modifyMemberCard takes member first and belong
// last. Both are plain character pointers, so the compiler will not notice a swap.
int ServiceCore::tolvane_queryGroupMemberCard(uint32_t* serial, const char* belong, const char* member) {
  return m_pServiceManage->AsynQueryGroupMemberCard(serial, belong, member);
}

int ServiceCore::tolvane_modifyMemberCard(uint32_t* serial, const char* member, const char* display,
                                          const char* phone, const char* mail, const char* remark,
                                          const char* belong) {
  return m_pServiceManage->AsynModifyMemberCard(serial, member, display, phone, mail, remark, belong);
}

// isBan is an int and reaches the manager with its exact value, unlike the discussion flag of
// tolvane_createGroup.
int ServiceCore::tolvane_forbidMemberSpeak(uint32_t* serial, const char* groupId, const char* member, int isBan) {
  return m_pServiceManage->AsynForbidMemberSpeak(serial, groupId, member, isBan);
}

// notice and push are neighbouring ints, so exchanging them would compile without a warning; the
// order must stay the same as in the manager's call.
int ServiceCore::tolvane_setGroupMessageRule(uint32_t* serial, const char* groupId, int notice, int push) {
  return m_pServiceManage->AsynSetGroupMessageRule(serial, groupId, notice, push);
}

// The role number is not checked against a range here, so an unknown value goes on to the manager.
int ServiceCore::tolvane_setGroupMemberRole(uint32_t* serial, const char* groupId, const char* member, int role) {
  return m_pServiceManage->AsynSetGroupMemberRole(serial, groupId, member, role);
}
