/* The public header as a C host compiles it: every record crossing the interface has the size
 * and the field offsets of its 1-byte-packed layout (8-byte pointers), and every callback
 * table field sits at its index. A mismatch fails the build. */
#include <stddef.h>

#include "qxsdk/qxsdk.h"

/* The # operators spell the type, field and expected offset into the message, so a failure reads
   like "LoginInfo.userName at 4". A field that is renamed or missing from the header stops the
   build as well, since offsetof needs it to exist. */
#define AT(type, field, offset) \
  _Static_assert(offsetof(type, field) == (offset), #type "." #field " at " #offset)
/* Offsets alone can't show a field added at the end or padding after the last one; the size closes
   that gap. */
#define SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " is " #size " bytes")
/* Indexes count from zero and hold because each table entry is one 8-byte function pointer: index
   2 is byte 16. An entry inserted earlier in a table shifts the later slots by 8 and fails here. */
#define SLOT(table, field, index) AT(table, field, (index) * 8)

/* userName at 4 shows the packing, since default alignment would move an 8-byte pointer to 8.
   accessToken at 44 plus its 8 bytes gives 52. */
SIZE(LoginInfo, 52);
AT(LoginInfo, userName, 4);
AT(LoginInfo, accessToken, 44);

SIZE(PersonInfoRecord, 1187);
AT(PersonInfoRecord, sex, 8);
AT(PersonInfoRecord, nickName, 12);
AT(PersonInfoRecord, birth, 141);
AT(PersonInfoRecord, sign, 162);

/* The distances between neighbouring offsets show the room each part takes: 258 - 129 = 129 bytes
   for nickname, 279 - 258 = 21 for timestamp and 4376 - 279 = 4097 from userdata to network. */
SIZE(UserStateRecord, 4392);
AT(UserStateRecord, nickname, 129);
AT(UserStateRecord, timestamp, 258);
AT(UserStateRecord, userdata, 279);
AT(UserStateRecord, network, 4376);
AT(UserStateRecord, device, 4388);

SIZE(DeviceStateRecord, 8);

/* Resizing one array moves every field after it, so the first failing line points near the change.
   content spans 4317 - 220 = 4097 bytes, and the record ends with extData, 22559 + 8 = 22567. */
SIZE(MessageRecord, 22567);
AT(MessageRecord, msgId, 4);
AT(MessageRecord, dateCreated, 69);
AT(MessageRecord, sender, 90);
AT(MessageRecord, receiver, 155);
AT(MessageRecord, content, 220);
AT(MessageRecord, userData, 4317);
AT(MessageRecord, senderNickName, 8414);
AT(MessageRecord, fileName, 8543);
AT(MessageRecord, sessionId, 9056);
AT(MessageRecord, fileUrl, 9121);
AT(MessageRecord, serverMsgId, 9634);
AT(MessageRecord, isGroup, 9699);
AT(MessageRecord, fileSize, 9703);
AT(MessageRecord, offset, 9711);
AT(MessageRecord, isAt, 9719);
AT(MessageRecord, reserved, 9743);
AT(MessageRecord, title, 9747);
AT(MessageRecord, imagePath, 10260);
AT(MessageRecord, desc, 14357);
AT(MessageRecord, url, 18454);
AT(MessageRecord, originFileLen, 22551);
AT(MessageRecord, extData, 22559);

/* The two queue types take 4 bytes each at odd offsets, 263 and 267, and end the record at 271
   with no tail padding. */
SIZE(DzrCmdRecord, 271);
AT(DzrCmdRecord, userAccount, 69);
AT(DzrCmdRecord, nickName, 134);
AT(DzrCmdRecord, queueType, 263);
AT(DzrCmdRecord, serviceUpgradeQueueType, 267);

SIZE(CallBackRecord, 172);
AT(CallBackRecord, called, 65);
AT(CallBackRecord, callerDisplay, 130);
AT(CallBackRecord, calledDisplay, 151);

SIZE(MeetingResultRecord, 468);
AT(MeetingResultRecord, meetingId, 16);
AT(MeetingResultRecord, meetingName, 145);
AT(MeetingResultRecord, creator, 274);
AT(MeetingResultRecord, keywords, 339);

/* isVoIP is a single byte at 202, which makes the size 203; widening it to an int would give 206. */
SIZE(SpeakListenRecord, 203);
AT(SpeakListenRecord, meetingId, 4);
AT(SpeakListenRecord, member, 133);
AT(SpeakListenRecord, option, 198);
AT(SpeakListenRecord, isVoIP, 202);

/* Same offsets as SpeakListenRecord up to isVoIP; state then takes the 8 bytes from 203 to 211. */
SIZE(MeetingMemberStateRecord, 211);
AT(MeetingMemberStateRecord, meetingId, 4);
AT(MeetingMemberStateRecord, member, 133);
AT(MeetingMemberStateRecord, authority, 198);
AT(MeetingMemberStateRecord, isVoIP, 202);
AT(MeetingMemberStateRecord, state, 203);

/* meetingId 129 + member 65 + meetingType 4 + isVoIP 1. */
SIZE(MeetingMemberOpRecord, 199);
AT(MeetingMemberOpRecord, member, 129);
AT(MeetingMemberOpRecord, meetingType, 194);
AT(MeetingMemberOpRecord, isVoIP, 198);

/* meetingId 129 + members 8 + reserved 4 + memberCount 4 + isSpeak 1 + isListen 1. */
SIZE(MeetingInvitationRecord, 147);
AT(MeetingInvitationRecord, members, 129);
AT(MeetingInvitationRecord, reserved, 137);
AT(MeetingInvitationRecord, memberCount, 141);
AT(MeetingInvitationRecord, isSpeak, 145);
AT(MeetingInvitationRecord, isListen, 146);

SIZE(ThreePartConfNoticeRecord, 261);
AT(ThreePartConfNoticeRecord, member, 4);

SIZE(ShareDeviceInfo, 524);
AT(ShareDeviceInfo, name, 8);
AT(ShareDeviceInfo, type, 520);

/* Slot 13 is the last of 14, so this size and that slot together pin the end of the table: 13 * 8
   + 8 = 112. */
SIZE(GeneralCallBackInterface, 14 * 8);
SLOT(GeneralCallBackInterface, pfonConnectState, 2);
SLOT(GeneralCallBackInterface, pfonSoftVersion, 8);
SLOT(GeneralCallBackInterface, pfonReceiveFriendsPublishPresence_QJ, 13);

SIZE(MessageCallBackInterface, 44 * 8);
SLOT(MessageCallBackInterface, pfonReceiveFile, 6);
SLOT(MessageCallBackInterface, pfonGetOfflineMessage, 8);
SLOT(MessageCallBackInterface, pfonDeleteMessage, 13);
SLOT(MessageCallBackInterface, pfonWithDrawMessage, 18);
SLOT(MessageCallBackInterface, pfonReceiveServerUndefineMessage, 20);
SLOT(MessageCallBackInterface, pfonCreateGroup, 24);
SLOT(MessageCallBackInterface, pfonReceiveGroupNoticeMessage, 41);
SLOT(MessageCallBackInterface, pfonSearchPublicGroupPaging, 43);

/* Call statistics. */
SIZE(CallStatisticsRecord, 34);
/* Starting at 2 is possible only when packed; a 4-byte field would otherwise move to 4. */
AT(CallStatisticsRecord, cumulativeLost, 2);
AT(CallStatisticsRecord, rttMs, 14);
AT(CallStatisticsRecord, packetsReceived, 30);
SIZE(VideoSenderStatistics, 93);
AT(VideoSenderStatistics, codecName, 4);
AT(VideoSenderStatistics, transmitBitrate, 69);
AT(VideoSenderStatistics, frameRate, 81);
AT(VideoSenderStatistics, lossPercent, 85);
AT(VideoSenderStatistics, rttMs, 89);
/* Shares the sender record's offsets up to frameRate, then ends at 81 + 4 = 85, without the
   sender's last two 4-byte fields. */
SIZE(VideoReceiverStatistics, 85);
AT(VideoReceiverStatistics, transmitBitrate, 69);
AT(VideoReceiverStatistics, frameRate, 81);

SIZE(VoIPCallBackInterface, 22 * 8);
SLOT(VoIPCallBackInterface, pfonLiveStreamNetworkStatus, 9);
SLOT(VoIPCallBackInterface, pfonReceiveThreePartConfNotification, 13);
SLOT(VoIPCallBackInterface, pfonVideoCaptureData, 21);

SIZE(MeetingCallBackInterface, 23 * 8);
SLOT(MeetingCallBackInterface, pfonCreateMultimediaMeeting, 6);
SLOT(MeetingCallBackInterface, pfonSetMeetingSpeakListen, 19);
SLOT(MeetingCallBackInterface, pfonSetMeetingMemberState, 20);
SLOT(MeetingCallBackInterface, pfonUnpublishShareData, 22);

/* Device lists: default alignment, 8-byte pointers. */
SIZE(CameraCapability, 12);
AT(CameraCapability, maxfps, 8);
/* Unlike the packed records, padding counts here: the capabilities pointer sits at 528, a multiple
   of 8, and its 8 bytes bring the size to 536. */
SIZE(CameraInfo, 536);
AT(CameraInfo, name, 4);
AT(CameraInfo, id, 261);
AT(CameraInfo, capabilityCount, 520);
AT(CameraInfo, capabilities, 528);
/* The size is a multiple of 4 although guid starts at the odd offset 133, so the tail includes
   alignment padding. */
SIZE(SpeakerInfo, 264);
AT(SpeakerInfo, name, 4);
AT(SpeakerInfo, guid, 133);
SIZE(MicroPhoneInfo, 264);
AT(MicroPhoneInfo, guid, 133);

/* The argument types a host's functions must have: a mismatch is a compile error in C too. */
static void speak_listen(unsigned int c, int r, SpeakListenRecord *p) { (void)c; (void)r; (void)p; }
static void member_state(unsigned int c, int r, MeetingMemberStateRecord *p) { (void)c; (void)r; (void)p; }
static void live_status(int handle, int status) { (void)handle; (void)status; }
static void live_size(int handle, int w, int h) { (void)handle; (void)w; (void)h; }
static void three_party(ThreePartConfNoticeRecord *n, void *reserved) { (void)n; (void)reserved; }

/* The layout checks are finished once this compiles. Running it calls no SDK function; it fills
   two zeroed tables so that the compiler compares each function's type with its field's. */
int main(void) {
  MeetingCallBackInterface m = {0};
  VoIPCallBackInterface v = {0};
  m.pfonSetMeetingSpeakListen = speak_listen;
  m.pfonSetMeetingMemberState = member_state;
  v.pfonLiveStreamNetworkStatus = live_status;
  v.pfonLiveStreamVideoResolution = live_size;
  v.pfonReceiveThreePartConfNotification = three_party;
  /* Both pointers were assigned above, so the exit status is 0. */
  return m.pfonSetMeetingSpeakListen && v.pfonReceiveThreePartConfNotification ? 0 : 1;
}
