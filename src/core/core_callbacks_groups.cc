// Trampolines of the group slots of the core callback table: each writes its trace line and
// calls the client layer's member, with a null text handed on as the empty text.
#include "core/voq_client.h"
#include "core/voq_client_internal.h"
#include "transport/service_manage_trace.h"

namespace {

// Lets the members and the %s formats below rely on a string that is never null.
const char* Text(const char* s) { return s ? s : ""; }
// Looked up again for each result, so a trampoline uses the members as they are when it runs, not
// as they were when the table was filled.
const ClientCallBackInterface& Client() { return ClientCallbacks(); }

// Aliases for the shared helpers: Code for results with a serial and a reason, Json for those that
// also carry a JSON text. The client member is the first argument of both.
constexpr auto Code = &SlotResult;
constexpr auto Json = &SlotJsonResult;

}  // namespace

namespace VoqClientXUW {

// Handled by hand because its third argument is a group id, which should appear under that label
// in the trace and not as a JSON text.
int createGroup_state_cb(ServiceCore*, uint32_t serial, int32_t reason, const char* groupId) {
  // Reasons 0 and 200 are both successes, so either is traced at SM_INFO and any other value at
  // SM_ERR.
  SM_LOG(reason != 0 && reason != 200 ? SM_ERR : SM_INFO, "tcpMsgIdOut=%u,reason=%d,groupId=%s\n", serial, reason,
         Text(groupId));
  // With no member set, the result ends at the trace line and the core gets 0.
  return Client().onCreateGroup ? Client().onCreateGroup(serial, reason, Text(groupId)) : 0;
}

// The slots below differ only in the member they name. The serial and reason go on unchanged, so
// the client can match an answer to its request by the serial.
int dismissGroup_state_cb(ServiceCore*, uint32_t s, int32_t r) { return Code(Client().onDismissGroup, s, r); }
int quitGroup_state_cb(ServiceCore*, uint32_t s, int32_t r) { return Code(Client().onQuitGroup, s, r); }
int joinGroup_state_cb(ServiceCore*, uint32_t s, int32_t r) { return Code(Client().onJoinGroup, s, r); }
int replyRequestJoinGroup_state_cb(ServiceCore*, uint32_t s, int32_t r) {
  return Code(Client().onReplyRequestJoinGroup, s, r);
}
int inviteJoinGroup_state_cb(ServiceCore*, uint32_t s, int32_t r) { return Code(Client().onInviteJoinGroup, s, r); }
int replyInviteJoinGroup_state_cb(ServiceCore*, uint32_t s, int32_t r) {
  return Code(Client().onReplyInviteJoinGroup, s, r);
}
// Queries use Json because their answer is a text; plain changes use Code.
int queryOwnGroup_state_cb(ServiceCore*, uint32_t s, int32_t r, const char* j) {
  return Json(Client().onQueryOwnGroup, s, r, j);
}
int queryGroupDetail_state_cb(ServiceCore*, uint32_t s, int32_t r, const char* j) {
  return Json(Client().onQueryGroupDetail, s, r, j);
}
int modifyGroup_state_cb(ServiceCore*, uint32_t s, int32_t r) { return Code(Client().onModifyGroup, s, r); }
// Nothing reports through this slot; it only logs.
int getPublicGroups_state_cb(ServiceCore*, uint32_t s, int32_t r, const char* j) { return Json(nullptr, s, r, j); }
// The slot's name is plural but the client member is onSearchPublicGroup, in the singular.
int searchPublicGroups_state_cb(ServiceCore*, uint32_t s, int32_t r, const char* j) {
  return Json(Client().onSearchPublicGroup, s, r, j);
}
int queryGroupMember_state_cb(ServiceCore*, uint32_t s, int32_t r, const char* j) {
  return Json(Client().onQueryGroupMember, s, r, j);
}
int deleteGroupMember_state_cb(ServiceCore*, uint32_t s, int32_t r) {
  return Code(Client().onDeleteGroupMember, s, r);
}
int queryGroupMemberCard_state_cb(ServiceCore*, uint32_t s, int32_t r, const char* j) {
  return Json(Client().onQueryGroupMemberCard, s, r, j);
}
int modifyGroupMemberCard_state_cb(ServiceCore*, uint32_t s, int32_t r) {
  return Code(Client().onModifyGroupMemberCard, s, r);
}
// Here too the names differ: the client member ends in Group and the slot does not.
int forbidMemberSpeak_state_cb(ServiceCore*, uint32_t s, int32_t r) {
  return Code(Client().onForbidMemberSpeakGroup, s, r);
}
int setGroupMessageRule_state_cb(ServiceCore*, uint32_t s, int32_t r) {
  return Code(Client().onSetGroupMessageRule, s, r);
}
int setGroupMemberRole_state_cb(ServiceCore*, uint32_t s, int32_t r) {
  return Code(Client().onSetGroupMemberRole, s, r);
}

}  // namespace VoqClientXUW

// Installs the group trampolines and leaves the other fields alone. The table must not be null.
void FillGroupCoreCallbacks(ServiceCoreCallbacks* table) {
  using namespace VoqClientXUW;
  // Field and function share a name, and the using directive makes the function visible here. The
  // assignment compiles only if the signatures match.
  table->createGroup_state_cb = &createGroup_state_cb;
  table->dismissGroup_state_cb = &dismissGroup_state_cb;
  table->quitGroup_state_cb = &quitGroup_state_cb;
  table->joinGroup_state_cb = &joinGroup_state_cb;
  table->replyRequestJoinGroup_state_cb = &replyRequestJoinGroup_state_cb;
  table->inviteJoinGroup_state_cb = &inviteJoinGroup_state_cb;
  table->replyInviteJoinGroup_state_cb = &replyInviteJoinGroup_state_cb;
  table->queryOwnGroup_state_cb = &queryOwnGroup_state_cb;
  table->queryGroupDetail_state_cb = &queryGroupDetail_state_cb;
  table->modifyGroup_state_cb = &modifyGroup_state_cb;
  // Installed although it passes no client member, so that the field still holds a callable
  // function.
  table->getPublicGroups_state_cb = &getPublicGroups_state_cb;
  table->searchPublicGroups_state_cb = &searchPublicGroups_state_cb;
  table->queryGroupMember_state_cb = &queryGroupMember_state_cb;
  table->deleteGroupMember_state_cb = &deleteGroupMember_state_cb;
  table->queryGroupMemberCard_state_cb = &queryGroupMemberCard_state_cb;
  table->modifyGroupMemberCard_state_cb = &modifyGroupMemberCard_state_cb;
  table->forbidMemberSpeak_state_cb = &forbidMemberSpeak_state_cb;
  table->setGroupMessageRule_state_cb = &setGroupMessageRule_state_cb;
  table->setGroupMemberRole_state_cb = &setGroupMemberRole_state_cb;
}
