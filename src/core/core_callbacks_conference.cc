// Trampolines of the meeting, conference and chat-room slots of the core callback table. The
// meeting results reach the client layer's members; the conference and chat-room slots are
// reached by nothing this system sends and only write their trace lines; none is left null.
#include "core/voq_client.h"
#include "core/voq_client_internal.h"
#include "transport/service_manage_trace.h"

namespace {

// The result is never null. Passing a null pointer to a %s format is undefined, and the client
// members called below rely on getting a real, possibly empty, string.
const char* Text(const char* s) { return s ? s : ""; }
// The trampolines read the client's members through this accessor when a result arrives, not when
// the table is filled, so FillConferenceCoreCallbacks does not depend on any member being set yet.
const ClientCallBackInterface& Client() { return ClientCallbacks(); }
// Both 0 and 200 count as success here. A reason of 0 or 200 is traced at SM_INFO, while 404 or -1
// is traced at SM_ERR. Only the trace level depends on this; the reason itself is not changed.
int ByReason(int32_t reason) { return reason != 0 && reason != 200 ? SM_ERR : SM_INFO; }

// Short names for the two shared result helpers. Deducing the pointer type with auto works only
// while each helper has a single overload; adding a second one would stop these lines from
// compiling.
constexpr auto Code = &SlotResult;
constexpr auto Json = &SlotJsonResult;

// Shape for results that carry one id string besides serial and reason. The name is only the label
// in the trace line and does not reach the member. The member's return value goes back to the
// core, or 0 when the client set no member.
int Named(int (*member)(uint32_t, int32_t, const char*), const char* name, uint32_t serial, int32_t reason,
          const char* value) {
  // The trace comes before the member test, so a result is recorded even when the client does not
  // listen for it.
  SM_LOG(ByReason(reason), "tcpMsgIdOut=%u,reason=%d,%s=%s\n", serial, reason, name, Text(value));
  // The member gets the raw reason, so a success may arrive as 0 or as 200. Only the conference
  // member video slots further down turn 0 into 200.
  return member ? member(serial, reason, Text(value)) : 0;
}

// The conference results: logged only.
int Conference(uint32_t serial, const char* confId, int32_t reason, const char* json) {
  // A failure reason raises this line to SM_ERR. That is its only effect, since no client member
  // is called.
  SM_LOG(ByReason(reason), "tcpMsgIdOut=%u,confId=%s,reason=%d,jsonString=%s\n", serial, SmText(confId), reason,
         Text(json));
  // The same value the other trampolines return when the client has set no member.
  return 0;
}

// Like Conference, but the line starts with a member name followed by a constant null pointer. The
// name is just text: nothing is looked up in the client's table under it, so setting a member of
// that name would not change what happens here.
int ConferenceNamed(const char* member, uint32_t serial, const char* confId, int32_t reason, const char* json) {
  SM_LOG(ByReason(reason), "%s=0x%p,tcpMsgIdOut=%u,confId=%s,reason=%d,jsonString=%s\n", member,
         static_cast<void*>(nullptr), serial, SmText(confId), reason, Text(json));
  return 0;
}

// Chat-room results are traced at SM_INFO whatever the reason, unlike the conference helpers that
// go through ByReason. A reason of 500 therefore does not stand out by its level and must be
// searched for by value.
int ChatroomResult(const char* member, uint32_t clientNo, int32_t reason) {
  SM_LOG(SM_INFO, "%s=%p clientNo=%u,reason=%d \n", member, static_cast<void*>(nullptr), clientNo, reason);
  return 0;
}

// The variant of ChatroomResult for slots that also carry a JSON text. A null text is printed as
// empty.
int ChatroomJson(const char* member, uint32_t clientNo, int32_t reason, const char* json) {
  SM_LOG(SM_INFO, "%s=%p clientNo=%u,reason=%d jsonString=%s \n", member, static_cast<void*>(nullptr), clientNo,
         reason, Text(json));
  return 0;
}

}  // namespace

namespace VoqClientXUW {

// ---- meetings ----
int receiveMultimediaMeeting_message_cb(ServiceCore*, uint32_t var, const char* json) {
  // Written for each message, whether or not a member is set. The second line below appears only
  // when there is one, so a lone first line in the trace means that the client was not listening.
  SM_LOG(SM_INFO, "var=%u,jsonString=%s", var, SmText(json));
  // Read once into a local, so that the test, the traced address and the call all use the same
  // pointer.
  const auto member = Client().onReceiveMultimediaMeetingMessage;
  if (!member) return 0;
  SM_LOG(SM_INFO, "onReceiveMultimediaMeetingMessage=%p", reinterpret_cast<void*>(member));
  // There is no reason code here because this is an incoming message, not the answer to a request.
  // A null JSON text reaches the member as an empty string.
  return member(var, Text(json));
}
// The id string goes through Named, so the client gets an empty string instead of null when no id
// came with the result, for example after a failure.
int createMultimediaMeeting_state_cb(ServiceCore*, uint32_t s, int32_t r, const char* meetingid) {
  return Named(Client().onCreateMultimediaMeeting, "meetingid", s, r, meetingid);
}
// Slots with only a serial and a reason pass their client member to Code. The member is chosen by
// hand on each line and its name often differs from the slot's, as with sharedata and
// onPublishShareData below, so check the pairing when adding one.
int setconfmember_state_cb(ServiceCore*, uint32_t s, int32_t r) { return Code(Client().onSetConfMemberState, s, r); }
int setspeaklisten_state_cb(ServiceCore*, uint32_t s, int32_t r) { return Code(Client().onSetSpeakListen, s, r); }
int sharedata_state_cb(ServiceCore*, uint32_t s, int32_t r) { return Code(Client().onPublishShareData, s, r); }
int cancelsharedata_state_cb(ServiceCore*, uint32_t s, int32_t r) {
  return Code(Client().onUnpublishShareData, s, r);
}
// This slot and the next one feed the same client member. The member is not told which of the two
// ran, so a client that must tell them apart has to do it from the serial or the JSON.
int queryMultiMeetingMembers_state_cb(ServiceCore*, uint32_t s, int32_t r, const char* j) {
  return Json(Client().onQueryMeetingMembers, s, r, j);
}
int queryInterphoneMembers_state_cb(ServiceCore*, uint32_t s, int32_t r, const char* j) {
  return Json(Client().onQueryMeetingMembers, s, r, j);
}
int dismissMultiMediaMeeting_state_cb(ServiceCore*, uint32_t s, int32_t r) {
  return Code(Client().onDismissMultiMediaMeeting, s, r);
}
int queryMultiMediaMeetings_state_cb(ServiceCore*, uint32_t s, int32_t r, const char* j) {
  return Json(Client().onQueryMultiMediaMeetings, s, r, j);
}
int inviteJoinMultiMediaMeeting_state_cb(ServiceCore*, uint32_t s, int32_t r) {
  return Code(Client().onInviteJoinMultiMediaMeeting, s, r);
}
int deleteMemberMultiMediaMeeting_state_cb(ServiceCore*, uint32_t s, int32_t r) {
  return Code(Client().onDeleteMemberMultiMediaMeeting, s, r);
}
// Shares the Named path with createMultimediaMeeting_state_cb; only the member and the trace label
// differ.
int createInterphoneMeeting_state_cb(ServiceCore*, uint32_t s, int32_t r, const char* interphoneid) {
  return Named(Client().onCreateInterphoneMeeting, "interphoneid", s, r, interphoneid);
}
// The string here is labelled controller in the trace and is handed to the member as its third
// argument, just as an id would be.
int controlInterphoneMic_state_cb(ServiceCore*, uint32_t s, int32_t r, const char* controller) {
  return Named(Client().onControlInterphoneMic, "controller", s, r, controller);
}
int publishvideo_state_cb(ServiceCore*, uint32_t s, int32_t r) { return Code(Client().onPublishVideo, s, r); }
int unpublishvideo_state_cb(ServiceCore*, uint32_t s, int32_t r) { return Code(Client().onUnpublishVideo, s, r); }
// A null member is passed on purpose: no client member is looked up for this result.
int queryofflinecall_state_cb(ServiceCore*, uint32_t s, int32_t r) { return Code(nullptr, s, r); }

// ---- live streams ----
int LiveStream_NetworkStatus(ServiceCore*, int32_t handle, int32_t status) {
  // Live stream events are keyed by handle and carry neither a serial nor a reason, so they do not
  // fit the shared helpers and do their own trace and null test.
  const auto member = Client().onLiveStreamNetworkStatus;
  // The member's address is printed even when it is null, which shows in the trace whether the
  // client was listening at that moment.
  SM_LOG(SM_INFO, "onLiveStreamNetworkStatus=%p handle=%d,status=%d", reinterpret_cast<void*>(member), handle,
         status);
  return member ? member(handle, status) : 0;
}
// Same pattern as LiveStream_NetworkStatus: read the member once, trace it, then call it if set.
// Width and height are passed on as they come, with no range check.
int LiveStream_VideoResolution(ServiceCore*, int32_t handle, int32_t width, int32_t height) {
  const auto member = Client().onLiveStreamVideoResolution;
  SM_LOG(SM_INFO, "onLiveStreamVideoResolution=%p handle=%d,width=%d,height=%d", reinterpret_cast<void*>(member),
         handle, width, height);
  return member ? member(handle, width, height) : 0;
}

// ---- conference member video: a host's own request reaches members 67 and 68, one the system
// made in the SSRC form members 127 and 128 (left empty), any other nothing ----
int Reason(int32_t reason) { return reason == 0 ? 200 : reason; }

// The value of internalUsed picks the client member: 0 or less picks the one that takes an address
// and port, 1 the one that takes the media source type, and 2 or more none. With reason 0 and
// internalUsed 1, for example, onConferenceRequestMemberVideo gets 200, the two ids and
// mediaSourceType, but no ip or port. The two original ids are only traced.
int conference_RequestConferenceMemberVideo(ServiceCore*, const char* conferenceId, const char* member,
                                            int32_t reason, const char* ip, int32_t port, int32_t internalUsed,
                                            int32_t mediaSourceType, const char* originalConferenceId,
                                            const char* originalMember) {
  // The trace shows the reason as it came, before Reason() changes it. A line with reason=0
  // therefore matches a client call that received 200.
  SM_LOG(ByReason(reason),
         "onConferenceRequestMemberVideo conferenceId=%s,member=%s,reason=%d,ip=%s,port=%d,internalUsed=%d,"
         "mediaSourceType=%d,originalConferenceId=%s,originalMember=%s\n",
         Text(conferenceId), Text(member), reason, Text(ip), port, internalUsed, mediaSourceType,
         SmText(originalConferenceId), SmText(originalMember));
  // Negative values take the same path as 0.
  if (internalUsed <= 0) {
    const auto m = Client().onRequestConferenceMemberVideo;
    return m ? m(Reason(reason), Text(conferenceId), Text(member), Text(ip), port) : 0;
  }
  if (internalUsed == 1) {
    const auto m = Client().onConferenceRequestMemberVideo;
    return m ? m(Reason(reason), Text(conferenceId), Text(member), mediaSourceType) : 0;
  }
  // Reached when internalUsed is 2 or more: the trace line above is then the only effect.
  return 0;
}
// Chooses the member by internalUsed in the same way as the request slot, and adds the window that
// the video was shown in. Keep the two selections in step, so that a request and its cancel reach
// members of the same kind.
int conference_CancelConferenceMemberVideo(ServiceCore*, const char* conferenceId, const char* member,
                                           int32_t reason, int32_t window, const char* ip, int32_t port,
                                           int32_t internalUsed, int32_t mediaSourceType,
                                           const char* originalConferenceId, const char* originalMember) {
  SM_LOG(ByReason(reason),
         "onCancelConferenceMemberVideo conferenceId=%s,member=%s,reason=%d,window=%d,ip=%s,port=%d,internalUsed=%d,"
         "mediaSourceType=%d,originalConferenceId=%s,originalMember=%s\n",
         Text(conferenceId), Text(member), reason, window, Text(ip), port, internalUsed, mediaSourceType,
         SmText(originalConferenceId), SmText(originalMember));
  if (internalUsed <= 0) {
    const auto m = Client().onCancelConferenceMemberVideo;
    // The window comes before ip and port here but last in the other member's call below. Since
    // window, port and mediaSourceType are all int32_t, a swapped order could compile unnoticed.
    return m ? m(Reason(reason), Text(conferenceId), Text(member), window, Text(ip), port) : 0;
  }
  if (internalUsed == 1) {
    const auto m = Client().onConferenceCancelMemberVideo;
    return m ? m(Reason(reason), Text(conferenceId), Text(member), mediaSourceType, window) : 0;
  }
  return 0;
}

// ---- the conference service ----
int Conference_ReceivedNotification_cb(ServiceCore*, uint32_t var, const char* json) {
  // Notifications have no reason, so the level is fixed. The text goes no further than the trace.
  SM_LOG(SM_INFO, "var=%u,jsonString=%s", var, SmText(json));
  return 0;
}
// Passes a null member, so the result goes through the shared JSON helper without reaching the
// client. The conference id is not an argument of this slot, which is why it does not use
// Conference().
int Conference_Create_cb(ServiceCore*, uint32_t s, int32_t r, const char* j) { return Json(nullptr, s, r, j); }
int Conference_GetInfoList_cb(ServiceCore*, uint32_t s, int32_t r, const char* j) { return Json(nullptr, s, r, j); }
int Conference_GetHistoryInfoList_cb(ServiceCore*, uint32_t s, int32_t r, const char* j) {
  // Written out by hand because this slot has no conference id for ConferenceNamed to print, yet
  // its trace line still starts with a member name.
  SM_LOG(ByReason(r), "onGetHistoryConferenceInfoList=%p, tcpMsgIdOut=%u,reason=%d,jsonString=%s\n",
         static_cast<void*>(nullptr), s, r, Text(j));
  return 0;
}
// Defines a whole trampoline with the serial, conference id, reason and JSON signature. The core
// pointer is left unnamed because it is not used.
#define QX_CONFERENCE_SLOT(name)                                                \
  int name(ServiceCore*, uint32_t s, const char* c, int32_t r, const char* j) { \
    return Conference(s, c, r, j);                                              \
  }
// Same signature as above, but passes a member name to be printed first. The name must be a
// string, as it goes to a %s format.
#define QX_CONFERENCE_NAMED_SLOT(name, member)                                  \
  int name(ServiceCore*, uint32_t s, const char* c, int32_t r, const char* j) { \
    return ConferenceNamed(member, s, c, r, j);                                 \
  }
// Each line expands to a complete function definition, so none needs a semicolon. The names have
// to equal the fields of ServiceCoreCallbacks, since QX_SLOT below uses one name for both the
// field and the function.
QX_CONFERENCE_SLOT(Conference_Delete_cb)
QX_CONFERENCE_SLOT(Conference_Update_cb)
QX_CONFERENCE_SLOT(Conference_GetInfo_cb)
QX_CONFERENCE_NAMED_SLOT(Conference_Lock_cb, "onLockConference")
QX_CONFERENCE_SLOT(Conference_MemberJoin_cb)
QX_CONFERENCE_SLOT(Conference_MemberQuit_cb)
QX_CONFERENCE_SLOT(Conference_UpdateMember_cb)
QX_CONFERENCE_SLOT(Conference_GetMemberInfo_cb)
QX_CONFERENCE_SLOT(Conference_GetMemberInfoList_cb)
QX_CONFERENCE_SLOT(Conference_InviteMember_cb)
QX_CONFERENCE_SLOT(Conference_MemberRejectInvitation_cb)
QX_CONFERENCE_NAMED_SLOT(Conference_KickoutMember_cb, "onConferenceKickoutMember")
QX_CONFERENCE_NAMED_SLOT(Conference_SetMemberRole_cb, "onSetConferenceMemberRole")
QX_CONFERENCE_NAMED_SLOT(Conference_GetHistoryMemberInfoList_cb, "onGetHistoryConferenceMemberInfoList")
QX_CONFERENCE_NAMED_SLOT(Conference_SendCmd_cb, "onConferenceSendCmd")
QX_CONFERENCE_NAMED_SLOT(Conference_GetAppSetting_cb, "onConferenceGetAppSetting")
QX_CONFERENCE_SLOT(Conference_MediaControl_cb)
QX_CONFERENCE_SLOT(Conference_Record_cb)
QX_CONFERENCE_SLOT(Conference_AudioPlay_cb)
QX_CONFERENCE_SLOT(Conference_StartPublishVideo_cb)
QX_CONFERENCE_SLOT(Conference_StopPublishVideo_cb)
QX_CONFERENCE_SLOT(Conference_StartScreenSharing_cb)
QX_CONFERENCE_SLOT(Conference_StopScreenSharing_cb)
QX_CONFERENCE_SLOT(Conference_StartPublishVoice_cb)
QX_CONFERENCE_SLOT(Conference_StopPublishVoice_cb)
QX_CONFERENCE_SLOT(Conference_OpenWhiteboard_cb)
QX_CONFERENCE_SLOT(Conference_CloseWhiteboard_cb)
QX_CONFERENCE_SLOT(Conference_ClearWhiteboardCurrentPage_cb)
QX_CONFERENCE_SLOT(Conference_GotoWhiteboardPage_cb)
QX_CONFERENCE_SLOT(Conference_DrawUndoWhiteboard_cb)
QX_CONFERENCE_SLOT(Conference_DrawRedoWhiteboard_cb)
QX_CONFERENCE_SLOT(Conference_kolmRePaint_cb)
#undef QX_CONFERENCE_SLOT
#undef QX_CONFERENCE_NAMED_SLOT
int Conference_AutoShareDoc_cb(ServiceCore*, uint32_t s, int32_t r, int32_t state, int32_t docId, int32_t page,
                               int32_t pages) {
  // This slot carries document and page numbers instead of a JSON text. Its level is fixed, so a
  // failing reason is visible only in the printed value.
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,reason=%d,state=%d,docId=%d,currentPageIndex=%d, pageNum=%d\n", s, r, state, docId,
         page, pages);
  return 0;
}
// The two unnamed values are neither traced nor used, but they must stay in the signature for the
// function to fit its table field.
int Conference_SwitchWhiteboardOrDoc_cb(ServiceCore*, uint32_t s, int32_t r, int32_t, int32_t, int32_t page,
                                        int32_t pages) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,reason=%d,currentPageIndex=%d,pageNum=%d\n", s, r, page, pages);
  return 0;
}
// There is no reason among these arguments. The unnamed value between roomId and docId is left out
// of the trace, so the printed fields do not line up one to one with the parameters.
int Conference_CallLkolmLoadPngImage_cb(ServiceCore*, uint32_t s, int32_t roomId, int32_t, int32_t docId,
                                        int32_t pageIndex) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%u,roomId=%d,docId=%d,pageIndex=%d\n", s, roomId, docId, pageIndex);
  return 0;
}

// ---- chat rooms ----
int receive_chatroom_push_nover_message(ServiceCore*, const char* json) {
  // Only a text arrives here, without a version or serial.
  SM_LOG(SM_INFO, "jsonString=%s\n", Text(json));
  return 0;
}
// The first number is printed as clientNo in the chat-room traces, where the meeting slots print
// tcpMsgIdOut.
int chatroom_sendMessage_cb(ServiceCore*, uint32_t n, int32_t r) {
  return ChatroomResult("on_xuw_sendChatRoomMessage", n, r);
}
int chatroom_enter_cb(ServiceCore*, uint32_t n, int32_t r, const char* j) {
  return ChatroomJson("on_xuw_enterChatroom", n, r, j);
}
int chatroom_exit_cb(ServiceCore*, uint32_t n, int32_t r) { return ChatroomResult("on_xuw_exitChatroom", n, r); }
int chatroom_fetchChatroomInfo_cb(ServiceCore*, uint32_t n, int32_t r, const char* j) {
  return ChatroomJson("on_xuw_fetchChatroomInfo", n, r, j);
}
int chatroom_fetchChatroomMembers_cb(ServiceCore*, uint32_t n, int32_t r, const char* j) {
  return ChatroomJson("on_xuw_fetchChatroomMembers", n, r, j);
}
int chatroom_kickMember_cb(ServiceCore*, uint32_t n, int32_t r) { return ChatroomResult("on_xuw_kickMember", n, r); }
int chatroom_updateChatroomInfo_cb(ServiceCore*, uint32_t n, int32_t r) {
  return ChatroomResult("on_xuw_updateChatroomInfo", n, r);
}
int chatroom_updateMemberOption_cb(ServiceCore*, uint32_t n, int32_t r) {
  return ChatroomResult("on_xuw_updateMemberOption", n, r);
}
int chatroom_updateChatRoomMemberRole_cb(ServiceCore*, uint32_t n, int32_t r) {
  return ChatroomResult("on_xuw_updateChatRoomMemberRole", n, r);
}
// The literal passed is only trace text, like the others in this group. A typing error in it would
// not be caught by the compiler.
int chatroom_updateMyChatroomMemberInfo_cb(ServiceCore*, uint32_t n, int32_t r) {
  return ChatroomResult("on_xuw_updateMyChatroomMemberInfo", n, r);
}

}  // namespace VoqClientXUW

// Writes only the fields listed here and leaves the rest of the table as it was. The table must
// not be null, as it is written to without a test.
void FillConferenceCoreCallbacks(ServiceCoreCallbacks* table) {
  using namespace VoqClientXUW;
// Using one name for field and function lets the compiler check each pair: if a trampoline's
// signature drifts from its field's type, the assignment no longer compiles.
#define QX_SLOT(name) table->name = &name
  // The order of these lines does not matter, but a trampoline missing from the list is never
  // installed, and its field keeps whatever the table held before.
  QX_SLOT(receiveMultimediaMeeting_message_cb);
  QX_SLOT(createMultimediaMeeting_state_cb);
  QX_SLOT(setconfmember_state_cb);
  QX_SLOT(setspeaklisten_state_cb);
  QX_SLOT(sharedata_state_cb);
  QX_SLOT(cancelsharedata_state_cb);
  QX_SLOT(queryMultiMeetingMembers_state_cb);
  QX_SLOT(queryInterphoneMembers_state_cb);
  QX_SLOT(dismissMultiMediaMeeting_state_cb);
  QX_SLOT(queryMultiMediaMeetings_state_cb);
  QX_SLOT(inviteJoinMultiMediaMeeting_state_cb);
  QX_SLOT(deleteMemberMultiMediaMeeting_state_cb);
  QX_SLOT(createInterphoneMeeting_state_cb);
  QX_SLOT(controlInterphoneMic_state_cb);
  QX_SLOT(publishvideo_state_cb);
  QX_SLOT(unpublishvideo_state_cb);
  QX_SLOT(queryofflinecall_state_cb);
  QX_SLOT(LiveStream_NetworkStatus);
  QX_SLOT(LiveStream_VideoResolution);
  // These two, spelled with a small c, can reach client members. The Conference_ slots after them
  // only trace.
  QX_SLOT(conference_RequestConferenceMemberVideo);
  QX_SLOT(conference_CancelConferenceMemberVideo);
  QX_SLOT(Conference_ReceivedNotification_cb);
  QX_SLOT(Conference_Create_cb);
  QX_SLOT(Conference_Delete_cb);
  QX_SLOT(Conference_Update_cb);
  QX_SLOT(Conference_GetInfo_cb);
  QX_SLOT(Conference_GetInfoList_cb);
  QX_SLOT(Conference_GetHistoryInfoList_cb);
  QX_SLOT(Conference_Lock_cb);
  QX_SLOT(Conference_MemberJoin_cb);
  QX_SLOT(Conference_MemberQuit_cb);
  QX_SLOT(Conference_UpdateMember_cb);
  QX_SLOT(Conference_GetMemberInfo_cb);
  QX_SLOT(Conference_GetMemberInfoList_cb);
  QX_SLOT(Conference_InviteMember_cb);
  QX_SLOT(Conference_MemberRejectInvitation_cb);
  QX_SLOT(Conference_KickoutMember_cb);
  QX_SLOT(Conference_SetMemberRole_cb);
  QX_SLOT(Conference_GetHistoryMemberInfoList_cb);
  QX_SLOT(Conference_SendCmd_cb);
  QX_SLOT(Conference_GetAppSetting_cb);
  QX_SLOT(Conference_MediaControl_cb);
  QX_SLOT(Conference_Record_cb);
  QX_SLOT(Conference_AudioPlay_cb);
  QX_SLOT(Conference_StartPublishVideo_cb);
  QX_SLOT(Conference_StopPublishVideo_cb);
  QX_SLOT(Conference_StartScreenSharing_cb);
  QX_SLOT(Conference_StopScreenSharing_cb);
  QX_SLOT(Conference_StartPublishVoice_cb);
  QX_SLOT(Conference_StopPublishVoice_cb);
  QX_SLOT(Conference_OpenWhiteboard_cb);
  QX_SLOT(Conference_CloseWhiteboard_cb);
  QX_SLOT(Conference_AutoShareDoc_cb);
  QX_SLOT(Conference_SwitchWhiteboardOrDoc_cb);
  QX_SLOT(Conference_ClearWhiteboardCurrentPage_cb);
  QX_SLOT(Conference_GotoWhiteboardPage_cb);
  QX_SLOT(Conference_DrawUndoWhiteboard_cb);
  QX_SLOT(Conference_DrawRedoWhiteboard_cb);
  QX_SLOT(Conference_kolmRePaint_cb);
  QX_SLOT(Conference_CallLkolmLoadPngImage_cb);
  // The chat-room slots start here. They are installed although they reach no client member, so
  // these fields hold a callable function.
  QX_SLOT(receive_chatroom_push_nover_message);
  QX_SLOT(chatroom_sendMessage_cb);
  QX_SLOT(chatroom_enter_cb);
  QX_SLOT(chatroom_exit_cb);
  QX_SLOT(chatroom_fetchChatroomInfo_cb);
  QX_SLOT(chatroom_fetchChatroomMembers_cb);
  QX_SLOT(chatroom_kickMember_cb);
  QX_SLOT(chatroom_updateChatroomInfo_cb);
  QX_SLOT(chatroom_updateMemberOption_cb);
  QX_SLOT(chatroom_updateChatRoomMemberRole_cb);
  QX_SLOT(chatroom_updateMyChatroomMemberInfo_cb);
#undef QX_SLOT
}
