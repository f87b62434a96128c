// The four registration exports: the SDK keeps its own copy of each host table, so the host
// may free or reuse its table afterwards.
#include <cstdio>

#include "events/client_voq.h"
#include "foundation/error_codes.h"
#include "foundation/qxlog.h"
#include "qxsdk/qxsdk.h"

namespace {

// Expands only where a parameter named t is in scope, because it reads t->field. The # turns the
// field's name into text and sep is joined by literal concatenation, so prefix and sep must be
// string literals. With prefix "generalInterface", an empty sep and pfonLogInfo, the format
// becomes "      %s  generalInterface->pfonLogInfo === %p". The cast is there because %p takes a
// void*, not a function pointer.
#define QX_LOG_FIELD(name, prefix, field, sep) \
  QX_SDKLOG("      %s" sep "  " prefix "->" #field " === %p", name, reinterpret_cast<void*>(t->field))

}  // namespace

extern "C" {

// Logs the address of each listed entry, then hands the whole table to the client. A null table is
// refused after the start line is logged and before anything is stored, so the table set earlier
// stays in place.
QXSDK_API int SetGeneralCallBackFuction(const GeneralCallBackInterface* t) {
  static const char kName[] = "SetGeneralCallBackFuction";
  QX_SDKLOG("      %s  start!!", kName);
  if (t == nullptr) return qx::err::kNullArgument;
// A shorthand that fixes this table's prefix and an empty separator. Each export defines its own F
// and undefines it after its list, since a second, different definition would clash with the
// first.
#define F(field) QX_LOG_FIELD(kName, "generalInterface", field, "")
  F(pfonLogInfo); F(pfonLogOut); F(pfonConnectState); F(pfonSetPersonInfo); F(pfonGetPersonInfo);
  F(pfonGetUserState); F(pfonPublishPresence); F(pfonReceiveFriendsPublishPresence);
  F(pfonSoftVersion); F(pfonGetOnlineMultiDevice); F(pfonReceiveMultiDeviceState);
  F(pfonSendCmdToRest); F(pfonPublishPresence_QJ); F(pfonReceiveFriendsPublishPresence_QJ);
#undef F
  // The dereference relies on the null test at the top. The struct is passed whole, so a new table
  // field needs no change here, only an F entry if its address is to be logged.
  qxsdk::CClientVOQ::GetInstance().SetGeneralTable(*t);
  return 0;
}

// Works as the general registration does, for the message table: null is refused before the first
// field is read, then the entries are logged, then the table is handed over.
QXSDK_API int SetMessageCallBackFunction(const MessageCallBackInterface* t) {
  static const char kName[] = "SetMessageCallBackFunction";
  QX_SDKLOG("      %s  start!", kName);
  if (t == nullptr) return qx::err::kNullArgument;
#define F(field) QX_LOG_FIELD(kName, "messageInterface", field, "")
  F(pfonSendTextMessage); F(pfonReceiveMessage); F(pfonReceiveOfflineMessage);
  F(pfonSendMediaFile); F(pfonDownloadFileComplete); F(pfonRateOfProgressAttach);
  F(pfonReceiveFile); F(pfonOfflineMessageCount); F(pfonGetOfflineMessage);
  F(pfonOfflineMessageComplete); F(pfonRecordingTimeOut); F(pfonFinishedPlaying);
  F(pfonRecordingAmplitude); F(pfonDeleteMessage); F(pfononReceiveNoVersionMessage);
  F(pfonOnReceiveOperateNoticeMessage); F(pfonSetTopContact); F(pfonGetTopContact);
  F(pfonWithDrawMessage); F(pfonUploadVTMFileOrBuf);
  // Written out in full because F fixes an empty separator. Here the "," follows the function
  // name, giving "SetMessageCallBackFunction,  messageInterface->..." in the log.
  QX_LOG_FIELD(kName, "messageInterface", pfonReceiveServerUndefineMessage, ",");
  F(pfonSendDzrMessage); F(pfonReceiveDzrMessage); F(pfonReceiveDzrCmdMessage);
  F(pfonCreateGroup); F(pfonDismissGroup); F(pfonQuitGroup); F(pfonJoinGroup);
  F(pfonReplyRequestJoinGroup); F(pfonInviteJoinGroup); F(pfonReplyInviteJoinGroup);
  F(pfonQueryOwnGroup); F(pfonQueryGroupDetail); F(pfonModifyGroup); F(pfonSearchPublicGroup);
  F(pfonQueryGroupMember); F(pfonDeleteGroupMember); F(pfonQueryGroupMemberCard);
  F(pfonModifyGroupMemberCard); F(pfonForbidMemberSpeakGroup); F(pfonSetGroupMessageRule);
  F(pfonReceiveGroupNoticeMessage); F(pfonSetGroupMemberRole); F(pfonSearchPublicGroupPaging);
#undef F
  qxsdk::CClientVOQ::GetInstance().SetMessageTable(*t);
  return 0;
}

// Call and media callbacks, in the same order of steps: start line, null test, addresses,
// handover.
QXSDK_API int SetVoIPCallBackFuction(const VoIPCallBackInterface* t) {
  static const char kName[] = "SetVoIPCallBackFuction";
  QX_SDKLOG("      %s  strat!!", kName);
  if (t == nullptr) return qx::err::kNullArgument;
#define F(field) QX_LOG_FIELD(kName, "voipInterface", field, "")
  F(pfnonCallEvents); F(pfonMakeCallBack); F(pfonCallIncoming); F(pfonDtmfReceived);
  F(pfonSwitchCallMediaTypeRequest); F(pfonSwitchCallMediaTypeResponse); F(pfonRemoteVideoRatio);
  F(pfonNoCamera);
  // This entry and the two capture entries at the end of the list bypass F for their ","
  // separator; the handover treats them like the others.
  QX_LOG_FIELD(kName, "voipInterface", pfonNoMicRecording, ",");
  F(pfonLiveStreamNetworkStatus); F(pfonLiveStreamVideoResolution); F(pfonFloorStatusNotify);
  F(pfonInviteJoinThreePartConf); F(pfonReceiveThreePartConfNotification);
  F(pfonRequestThreeConfMemberVideo); F(pfonCancelThreeConfMemberVideo); F(pfonCallPaused);
  F(pfonCallResumed); F(pfonAudioData); F(pfonVideoData);
  QX_LOG_FIELD(kName, "voipInterface", pfonAudioCaptureData, ",");
  QX_LOG_FIELD(kName, "voipInterface", pfonVideoCaptureData, ",");
#undef F
  qxsdk::CClientVOQ::GetInstance().SetVoIPTable(*t);
  return 0;
}

// Conference callbacks. The entries all use the plain separator, so F covers the whole list.
QXSDK_API int SetMeetingCallBackFuction(const MeetingCallBackInterface* t) {
  static const char kName[] = "SetMeetingCallBackFuction";
  QX_SDKLOG("      %s  start!", kName);
  if (t == nullptr) return qx::err::kNullArgument;
#define F(field) QX_LOG_FIELD(kName, "meetingInterface", field, "")
  F(pfonCreateInterphoneMeeting); F(pfonControlInterphoneMic);
  F(pfonReceiveInterphoneMeetingMessage); F(pfonMeetingIncoming);
  F(pfonReceiveVoiceMeetingMessage); F(pfonReceiveVideoMeetingMessage);
  F(pfonCreateMultimediaMeeting); F(pfonJoinMeeting); F(pfonQueryMeetingMembers);
  F(pfonDismissMultiMediaMeeting); F(pfonQueryMultiMediaMeetings);
  F(pfonDeleteMemberMultiMediaMeeting); F(pfonInviteJoinMultiMediaMeeting); F(pfonPublishVideo);
  F(pfonUnpublishVideo); F(pfonRequestConferenceMemberVideo); F(pfonCancelConferenceMemberVideo);
  F(pfonExitMeeting); F(pfonExitInterphoneMeeting); F(pfonSetMeetingSpeakListen);
  F(pfonSetMeetingMemberState); F(pfonPublishShareData); F(pfonUnpublishShareData);
#undef F
  qxsdk::CClientVOQ::GetInstance().SetMeetingTable(*t);
  return 0;
}

}  // extern "C"
