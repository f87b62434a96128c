// The seam between the service core and the host-event client: 137 plain function pointers,
// filled by QXSDK_Initialize with CClientVOQ handlers and copied whole by the core. The core
// calls a slot by position; a NULL slot drops the event. Layout and order are fixed.
#pragma once

#include <cstdint>

extern "C" {

// A member's position is its meaning, so a new line in the middle shifts every later slot and the
// core would call handlers through the wrong signature. The members have no default values: an
// instance must be zeroed before it is filled, or unused slots hold garbage instead of NULL. The
// handlers receive no context pointer, so they must find their client object by other means.
struct ClientCallBackInterface {
  // 0-9: connection, device report, presence, profile
  int (*onLogInfo)(const char* text);
  // Unlike the plain replies, this one has a further flag behind the JSON text, so a handler of
  // the common clientNo, reason, jsonString shape does not fit.
  int (*onConnect)(unsigned int clientNo, int reason, const char* jsonString, int autoReconnect);
  int (*onLogOut)(unsigned int clientNo, int reason);
  int (*onWillCloseTcp)();
  int (*onReportDevice)(unsigned int clientNo, int reason);
  int (*onPublishPresence)(unsigned int clientNo, int reason);
  int (*onReceiveFriendsPublishPresence)(const char* jsonString);
  // This slot and the next have the same types as the two above them. The compiler accepts them
  // swapped, so check the names when filling the table.
  int (*onPublishPresence_QJ)(unsigned int clientNo, int reason);
  int (*onReceiveFriendsPublishPresence_QJ)(const char* jsonString);
  int (*onSetPersonInfo)(unsigned int clientNo, int reason, uint64_t version);
  // 10-22: profile, user state, devices, contacts, messages
  int (*onGetPersonInfo)(unsigned int clientNo, int reason, const char* jsonString);
  int (*onGetUserState)(unsigned int clientNo, int reason, const char* jsonString);
  int (*onGetOnlineMultiDevice)(unsigned int clientNo, int reason, const char* jsonString);
  int (*onReceiveMultiDeviceState)(const char* jsonString);
  int (*onSetTopContact)(unsigned int clientNo, int reason);
  int (*onGetTopContact)(unsigned int clientNo, int reason, const char* jsonString);
  int (*onQueryMsgReceipt)(unsigned int clientNo, int reason, const char* jsonString);
  int (*onSendMessage)(unsigned int clientNo, int reason);
  // The leading value is a 64-bit version, not a clientNo. This is the member that a
  // PushedMessageTaker, declared below the table, can stand in for.
  int (*onReceiveMessage)(uint64_t version, const char* jsonString);
  int (*onReceiveMsgVersion)(uint64_t version);
  // For messages that come without a version, which is why it does not share the signature of
  // onReceiveMessage.
  int (*onReceiveNoVersionMessage)(const char* jsonString);
  // Data flows the other way here: the pointer is writable, so the handler can hand a version back
  // to its caller through it.
  int (*onGetMsgVersion)(uint64_t* version);
  int (*onSyncMessage)(unsigned int clientNo, int reason, const char* jsonString);
  // 23-31: files, trace, server addresses
  int (*onUploadFile)(unsigned int clientNo, int reason, uint64_t offset, const char* fileUrl,
                      const char* extOpts);
  int (*onUploadLogFile)(unsigned int clientNo, int reason);
  int (*onDownloadFile)(unsigned int clientNo, int reason, uint64_t offset);
  // The offset is an unsigned int, while onDownloadFile has 64 bits, so this slot cannot express
  // positions from 4 GiB upwards where int has 32 bits.
  int (*onDownloadConfigFile)(unsigned int clientNo, int reason, unsigned int offset);
  // Has no reason argument, so a handler cannot learn of a failure from it.
  int (*onRateOfProgressAttach)(unsigned int clientNo, uint64_t rateSize, uint64_t fileSize);
  int (*onUploadVTMFileOrBuf)(unsigned int clientNo, int reason, const char* downUrl);
  // `enable` is a single byte, unlike the int flags of other members, and the time stamp is signed
  // 64-bit; a handler must match these widths exactly.
  int (*onReceiveServerEnableTrace)(uint8_t enable, int level, int policy, int64_t timeOutStamp);
  // Shares its signature with the file server slot below, so a mix-up of the two compiles and
  // would deliver one server's address as the other's.
  int (*onLvsAddressChanged)(const char* address, int port, int https);
  int (*onFileServerAddressChanged)(const char* address, int port, int https);
  // 32-54: message operations, groups, customer service
  int (*onOperateMessage)(unsigned int clientNo, int reason);
  // Hands back a groupId besides the result; the dismiss, quit and join replies that follow carry
  // the result alone.
  int (*onCreateGroup)(unsigned int clientNo, int reason, const char* groupId);
  int (*onDismissGroup)(unsigned int clientNo, int reason);
  int (*onQuitGroup)(unsigned int clientNo, int reason);
  int (*onJoinGroup)(unsigned int clientNo, int reason);
  int (*onReplyRequestJoinGroup)(unsigned int clientNo, int reason);
  int (*onInviteJoinGroup)(unsigned int clientNo, int reason);
  int (*onReplyInviteJoinGroup)(unsigned int clientNo, int reason);
  int (*onQueryOwnGroup)(unsigned int clientNo, int reason, const char* jsonString);
  int (*onQueryGroupDetail)(unsigned int clientNo, int reason, const char* jsonString);
  int (*onModifyGroup)(unsigned int clientNo, int reason);
  int (*onSearchPublicGroup)(unsigned int clientNo, int reason, const char* jsonString);
  int (*onQueryGroupMember)(unsigned int clientNo, int reason, const char* jsonString);
  int (*onDeleteGroupMember)(unsigned int clientNo, int reason);
  int (*onQueryGroupMemberCard)(unsigned int clientNo, int reason, const char* jsonString);
  int (*onModifyGroupMemberCard)(unsigned int clientNo, int reason);
  int (*onForbidMemberSpeakGroup)(unsigned int clientNo, int reason);
  int (*onSetGroupMessageRule)(unsigned int clientNo, int reason);
  int (*onSetGroupMemberRole)(unsigned int clientNo, int reason);
  int (*onGetRedpacketToken)(unsigned int clientNo, int reason, const char* jsonString);
  int (*onSendDzrMessage)(unsigned int clientNo, int reason, const char* jsonString);
  int (*onReceiveDzrMessage)(uint64_t version, const char* jsonString);
  // The first argument is an event, not a version as in the member above, although both are
  // uint64_t and the handlers would be interchangeable to the compiler.
  int (*onReceiveDzrCmdMessage)(uint64_t event, const char* jsonString);
  // 55-79: calls and media
  int (*onMakeCallBack)(unsigned int clientNo, int reason);
  // Call events identify their call by the callid text instead of a clientNo. Here callid stands
  // before caller, and swapping the two strings would compile.
  int (*onIncomingCallReceived)(int callType, int confType, const char* callid, const char* caller);
  int (*onCallProceeding)(const char* callid);
  int (*onCallAlerting)(const char* callid);
  int (*onCallAnswered)(const char* callid);
  // Three ints follow the callid, so their order (reason, state, callEvent) is not protected by
  // the type check.
  int (*onCallReleased)(const char* callid, int reason, int state, int callEvent);
  int (*onDtmfReceived)(const char* callid, int dtmf);
  int (*onCallPaused)(const char* callid, int type, int reason);
  int (*onCallResumed)(const char* callid, int type, int reason);
  // The request and response slots have equal types; they mirror requestSwitchCallMedia and
  // responseSwitchCallMedia of the call machine.
  int (*onSwitchCallMediaTypeRequest)(const char* callid, int video, int reason);
  int (*onSwitchCallMediaTypeResponse)(const char* callid, int video, int reason);
  // The first text is a call id or a conference id, and isVideoConference says which, so test that
  // flag before looking the id up.
  int (*onRemoteVideoRatio)(const char* callidOrConferenceId, int width, int height,
                            int isVideoConference, const char* member, const char* ip, int port);
  // `reason` comes first and there is no clientNo: the outcome is matched by conference, member
  // and server address. The cancel slot below adds a window between member and ip.
  int (*onRequestConferenceMemberVideo)(int reason, const char* conferenceId, const char* member,
                                        const char* ip, int port);
  int (*onCancelConferenceMemberVideo)(int reason, const char* conferenceId, const char* member,
                                       int window, const char* ip, int port);
  // The values are intptr_t so that each can carry a pointer or an integer on 32-bit and 64-bit
  // builds. The video slot below has the same type, so a swap goes unnoticed.
  int (*onAudioData)(const char* callid, intptr_t a, intptr_t b, intptr_t c, intptr_t d, int flag);
  int (*onVideoData)(const char* callid, intptr_t a, intptr_t b, intptr_t c, intptr_t d, int flag);
  // The capture slots take no int flag: audio has five intptr_t values and video six. On 64-bit
  // builds a handler for onAudioData therefore does not fit here.
  int (*onAudioCaptureData)(const char* callid, intptr_t a, intptr_t b, intptr_t c, intptr_t d,
                            intptr_t e);
  int (*onVideoCaptureData)(const char* callid, intptr_t a, intptr_t b, intptr_t c, intptr_t d,
                            intptr_t e, intptr_t f);
  int (*onMediaDestinationChanged)(const char* callid, int mediaType, const char* ip, int port,
                                   int type);
  // Live stream events are keyed by an integer handle, as the operations of CallLiveStreamControl
  // are, not by a callid.
  int (*onLiveStreamNetworkStatus)(int handle, int status);
  int (*onLiveStreamVideoResolution)(int handle, int width, int height);
  int (*onFloorStatusNotify)(const char* callid, int reason);
  // sendCodecScale is writable, so the handler can return a scale through it. Besides
  // onGetMsgVersion this is the only member with such a pointer.
  int (*onShareWindowSizeChange)(const char* callid, const char* conferenceId, int width,
                                 int height, float* sendCodecScale);
  int (*onNoCamera)(const char* callid);
  int (*onNoMicRecording)(const char* callid, int reason);
  // 80-97: three-party conference, meetings, REST command
  int (*onReceiveThreePartConfNotification)(unsigned int var, const char* jsonString);
  int (*onInviteJoinThreePartConf)(unsigned int clientNo, int reason);
  int (*onReceiveMultimediaMeetingMessage)(unsigned int var, const char* jsonString);
  // The new meeting's id comes back as plain text rather than inside JSON, as it does for the
  // interphone meeting below.
  int (*onCreateMultimediaMeeting)(unsigned int clientNo, int reason, const char* meetingid);
  int (*onQueryMeetingMembers)(unsigned int clientNo, int reason, const char* jsonString);
  int (*onDismissMultiMediaMeeting)(unsigned int clientNo, int reason);
  int (*onQueryMultiMediaMeetings)(unsigned int clientNo, int reason, const char* jsonString);
  int (*onDeleteMemberMultiMediaMeeting)(unsigned int clientNo, int reason);
  int (*onInviteJoinMultiMediaMeeting)(unsigned int clientNo, int reason);
  int (*onCreateInterphoneMeeting)(unsigned int clientNo, int reason, const char* interphoneid);
  int (*onControlInterphoneMic)(unsigned int clientNo, int reason, const char* controller);
  int (*onPublishVideo)(unsigned int clientNo, int reason);
  int (*onUnpublishVideo)(unsigned int clientNo, int reason);
  int (*onSetConfMemberState)(unsigned int clientNo, int reason);
  int (*onSetSpeakListen)(unsigned int clientNo, int reason);
  int (*onPublishShareData)(unsigned int clientNo, int reason);
  int (*onUnpublishShareData)(unsigned int clientNo, int reason);
  int (*onSendCmdToRest)(unsigned int clientNo, int reason);
  // 98-136: the conference service; always empty.
  int (*onReceiveConferenceNotification)(unsigned int var, const char* jsonString);
  int (*onCreateConference)(unsigned int clientNo, int reason, const char* jsonString);
  // From here on many members place confId between clientNo and reason. Read the signature of each
  // one, because the create and list replies around this slot leave it out.
  int (*onDeleteConference)(unsigned int clientNo, const char* confId, int reason, const char* jsonString);
  int (*onUpdateConference)(unsigned int clientNo, const char* confId, int reason, const char* jsonString);
  int (*onGetConferenceInfo)(unsigned int clientNo, const char* confId, int reason, const char* jsonString);
  int (*onGetConferenceInfoList)(unsigned int clientNo, int reason, const char* jsonString);
  int (*onGetHistoryConferenceInfoList)(unsigned int clientNo, int reason, const char* jsonString);
  int (*onLockConference)(unsigned int clientNo, const char* confId, int reason, const char* jsonString);
  int (*onConferenceMemberJoin)(unsigned int clientNo, const char* confId, int reason, const char* jsonString);
  int (*onConferenceMemberQuit)(unsigned int clientNo, const char* confId, int reason, const char* jsonString);
  int (*onUpdateConferenceMember)(unsigned int clientNo, const char* confId, int reason, const char* jsonString);
  int (*onGetConferenceMemberInfo)(unsigned int clientNo, const char* confId, int reason, const char* jsonString);
  int (*onGetConferenceMemberInfoList)(unsigned int clientNo, const char* confId, int reason, const char* jsonString);
  int (*onConferenceInviteMember)(unsigned int clientNo, const char* confId, int reason, const char* jsonString);
  int (*onConferenceMemberRejectInvitation)(unsigned int clientNo, const char* confId, int reason, const char* jsonString);
  int (*onConferenceKickoutMember)(unsigned int clientNo, const char* confId, int reason, const char* jsonString);
  int (*onSetConferenceMemberRole)(unsigned int clientNo, const char* confId, int reason, const char* jsonString);
  int (*onGetHistoryConferenceMemberInfoList)(unsigned int clientNo, const char* confId, int reason, const char* jsonString);
  int (*onConferenceSendCmd)(unsigned int clientNo, const char* confId, int reason, const char* jsonString);
  int (*onConferenceGetAppSetting)(unsigned int clientNo, int reason, const char* jsonString);
  int (*onConferenceMediaControl)(unsigned int clientNo, const char* confId, int reason, const char* jsonString);
  int (*onConferenceRecord)(unsigned int clientNo, const char* confId, int reason, const char* jsonString);
  int (*onConferenceAudioPlay)(unsigned int clientNo, const char* confId, int reason, const char* jsonString);
  int (*onConferenceStartPublishVideo)(unsigned int clientNo, const char* confId, int reason, const char* jsonString);
  int (*onConferenceStopPublishVideo)(unsigned int clientNo, const char* confId, int reason, const char* jsonString);
  int (*onConferenceStartScreenSharing)(unsigned int clientNo, const char* confId, int reason, const char* jsonString);
  int (*onConferenceStopScreenSharing)(unsigned int clientNo, const char* confId, int reason, const char* jsonString);
  int (*onConferenceStartPublishVoice)(unsigned int clientNo, const char* confId, int reason, const char* jsonString);
  int (*onConferenceStopPublishVoice)(unsigned int clientNo, const char* confId, int reason, const char* jsonString);
  // Back to `reason` first and no clientNo, as in slot 67, but with a sourceType in place of the
  // ip and port.
  int (*onConferenceRequestMemberVideo)(int reason, const char* conferenceId, const char* member, int sourceType);
  int (*onConferenceCancelMemberVideo)(int reason, const char* conferenceId, const char* member, int sourceType, int window);
  int (*onConferenceOpenWhiteboard)(unsigned int clientNo, const char* confId, int reason, const char* jsonString);
  // Takes no confId, unlike the open slot above, so the two need different handlers.
  int (*onConferenceCloseWhiteboard)(unsigned int clientNo, int reason, const char* jsonString);
  // Five ints follow the clientNo, so only their order tells them apart. The switch slot below
  // drops state and docId but keeps the page index before the page count.
  int (*onConferenceAutoShareDoc)(unsigned int clientNo, int reason, int state, int docId, int currentPageIndex, int pageNum);
  int (*onConferenceSwitchWhiteboardOrDoc)(unsigned int clientNo, int reason, int currentPageIndex, int pageNum);
  int (*onConferenceClearWhiteboardCurrentPage)(unsigned int clientNo, int reason);
  int (*onConferenceGotoWhiteboardPage)(unsigned int clientNo, int reason, const char* jsonString);
  int (*onConferenceDrawUndoWhiteboard)(unsigned int clientNo, int reason);
  int (*onConferenceDrawRedoWhiteboard)(unsigned int clientNo, int reason);
};

}  // extern "C"

namespace qx {
// A forward declaration is enough, since the taker only receives a pointer; a handler that looks
// inside needs the full definition.
struct MessagePushOutcome;
}

// Beside the table: the client layer's taker of pushed messages decoded once, standing in for
// the member `onReceiveMessage` of its own table. Used while the registered table has that
// member, so the table of another client gets the JSON text as before. The taker may move the
// push out.
using PushedMessageTaker = int (*)(qx::MessagePushOutcome* push);
// The first argument identifies the table the taker belongs to: pass the same function that the
// client puts in its own onReceiveMessage member, or the taker will not be used for it.
void SetPushedMessageTaker(int (*onReceiveMessage)(uint64_t, const char*), PushedMessageTaker take);

// Catches an added or removed member: 137 pointers are 1096 bytes with 8-byte pointers and 548
// with 4-byte ones. It cannot notice two members that changed places.
static_assert(sizeof(ClientCallBackInterface) == 137 * sizeof(void*),
              "the client-layer table holds exactly 137 pointers");

#include <cstddef>
// Compares a member's byte offset with its slot number times the pointer size; with 8-byte
// pointers, slot 17 must start at byte 136. The member's name is put into the message, so a failed
// build names the slot that moved.
#define QX_CLIENT_SLOT(member, index)                                                  \
  static_assert(offsetof(ClientCallBackInterface, member) == (index) * sizeof(void*), \
                #member " sits in slot " #index)
// The pins are samples. Two neighbouring pins prove the number of members between them, but not
// their order: swapping onLogOut and onWillCloseTcp would still build.
QX_CLIENT_SLOT(onConnect, 1);
QX_CLIENT_SLOT(onSetPersonInfo, 9);
QX_CLIENT_SLOT(onSendMessage, 17);
// Last slot of its group. Together with the pin on slot 32 it fixes the file and server address
// group at nine members, 23 to 31.
QX_CLIENT_SLOT(onSyncMessage, 22);
QX_CLIENT_SLOT(onOperateMessage, 32);
QX_CLIENT_SLOT(onSendDzrMessage, 52);
// First call slot; with the pin on slot 80 it holds the call and media group at 25 members.
QX_CLIENT_SLOT(onMakeCallBack, 55);
QX_CLIENT_SLOT(onReceiveThreePartConfNotification, 80);
QX_CLIENT_SLOT(onSendCmdToRest, 97);
// Guards the long conference run, where many neighbours share one signature and a misplaced line
// is easy to miss. With the size check it leaves exactly nine members behind it, 128 to 136.
QX_CLIENT_SLOT(onConferenceRequestMemberVideo, 127);
#undef QX_CLIENT_SLOT
