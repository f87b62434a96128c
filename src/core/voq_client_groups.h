// The inner client interface of the group family. Each function returns 171003 without a core
// and otherwise the result of the service-core operation it forwards to; the serial
// out-parameter is filled by the request.
#pragma once

#include <cstdint>

extern "C" {

// With C linkage the name alone identifies the function to the linker, so a variant with other
// parameters needs a new name, not an overload.
int createGroup(uint32_t* serial, const char* groupName, int type, const char* province, const char* city, int scope,
                const char* declared, int permission, int isDismiss, const char* groupDomain, bool isDiscuss);
// When 171003 comes back no request was made and the serial keeps its earlier value, so callers
// should look at the result before using it.
int dismissGroup(uint32_t* serial, const char* groupId);
int quitGroup(uint32_t* serial, const char* groupId);
int joinGroup(uint32_t* serial, const char* groupId, const char* declared);
int replyRequestJoinGroup(uint32_t* serial, const char* groupId, const char* member, int confirm);
// The array carries no length of its own, so memberCount must not exceed the number of pointers
// really present in members.
int inviteJoinGroup(uint32_t* serial, const char* groupId, const char* declared, const char* const* members,
                    int memberCount, int confirm);
int replyInviteJoinGroup(uint32_t* serial, const char* groupId, const char* invitor, int confirm);
int queryOwnGroup(uint32_t* serial, const char* borderGroupId, int pageSize, int target);
int queryGroupDetail(uint32_t* serial, const char* groupId);
int modifyGroup(uint32_t* serial, const char* groupId, const char* groupName, int type, const char* province,
                const char* city, int scope, const char* declared, int permission, const char* groupDomain);
// Not supported by the service: 171005.
int getPublicGroups(uint32_t* serial, const char* groupId, int value);
// Pages are chosen by number here, whereas queryOwnGroup and queryGroupMember continue from a
// border entry.
int searchPublicGroups(uint32_t* serial, int searchType, const char* keyword, int pageNo, int pageSize);
int queryGroupMember(uint32_t* serial, const char* groupId, const char* borderMember, int pageSize);
int deleteGroupMember(uint32_t* serial, const char* groupId, const char* member);
int queryGroupMemberCard(uint32_t* serial, const char* belong, const char* member);
int modifyMemberCard(uint32_t* serial, const char* member, const char* display, const char* phone, const char* mail,
                     const char* remark, const char* belong);
// isBan is a plain int and is not reduced to 0 or 1 on its way to the core.
int forbidMemberSpeak(uint32_t* serial, const char* groupId, const char* member, int isBan);
int setGroupMessageRule(uint32_t* serial, const char* groupId, int notice, int push);
int setGroupMemberRole(uint32_t* serial, const char* groupId, const char* member, int role);

}  // extern "C"
