/*
 * Bridges the core's table of plain function pointers to the CClientVOQ singleton. Control enters
 * through a slot, passes through a small free function with internal linkage and goes on to a
 * member of the singleton, whose return value travels back to the caller. The four media functions
 * take a shorter path: they look up the host's VoIP table and call it on the thread that brought
 * the frame. The code here keeps no state of its own, so what it shares is the singleton and the
 * host table published there. The fill function ties the free functions to their slots and has to
 * run before the core can reach any of them.
 */
#include "events/client_table.h"

#include <cstring>

#include "events/client_voq.h"

namespace qxsdk {
namespace {

// The callback signatures carry no context pointer, so the object is reached through the singleton
// instead. The first call from any thread may be the one that constructs it, dispatchers included;
// C++ runs the initialiser of a function-local static once even when several threads arrive
// together.
CClientVOQ& C() { return CClientVOQ::GetInstance(); }

// The forwarders below pass their arguments on in the order received, without checking or copying
// them. Text a handler needs after it returns, for instance in a queued item, has to be copied by
// the handler, because only the bare pointer gets this far.
int OnLogInfo(const char* t) { return C().onLogInfo(t); }
int OnConnect(unsigned s, int r, const char* j, int a) { return C().onConnect(s, r, j, a); }
int OnLogOut(unsigned s, int r) { return C().onLogOut(s, r); }
int OnReportDevice(unsigned s, int r) { return C().onReportDevice(s, r); }
int OnPublishPresence(unsigned s, int r) { return C().onPublishPresence(s, r); }
int OnFriendsPresence(const char* j) { return C().onReceiveFriendsPublishPresence(j); }
int OnPublishPresenceQJ(unsigned s, int r) { return C().onPublishPresence_QJ(s, r); }
int OnFriendsPresenceQJ(const char* j) { return C().onReceiveFriendsPublishPresence_QJ(j); }
int OnSetPersonInfo(unsigned s, int r, uint64_t v) { return C().onSetPersonInfo(s, r, v); }
int OnGetPersonInfo(unsigned s, int r, const char* j) { return C().onGetPersonInfo(s, r, j); }
int OnGetUserState(unsigned s, int r, const char* j) { return C().onGetUserState(s, r, j); }
int OnGetDevices(unsigned s, int r, const char* j) { return C().onGetOnlineMultiDevice(s, r, j); }
int OnDeviceState(const char* j) { return C().onReceiveMultiDeviceState(j); }
int OnSetTopContact(unsigned s, int r) { return C().onSetTopContact(s, r); }
int OnGetTopContact(unsigned s, int r, const char* j) { return C().onGetTopContact(s, r, j); }
// The slot is onSendMessage but the member is onSendTextMessage, the one forwarded pair whose
// names differ. A search for either name alone finds half of the path.
int OnSendMessage(unsigned s, int r) { return C().onSendTextMessage(s, r); }
int OnReceiveMessage(uint64_t v, const char* j) { return C().onReceiveMessage(v, j); }
// Takes the decoded push as a struct, where OnReceiveMessage takes a version and text. No slot of
// the table holds this function; it is reachable only through the registration in
// FillClientCallBackInterface, so removing that call leaves it unused.
int OnReceivePushed(qx::MessagePushOutcome* push) { return C().onReceivePushedMessage(push); }
int OnReceiveMsgVersion(uint64_t v) { return C().onReceiveMsgVersion(v); }
int OnNoVersionMessage(const char* j) { return C().onReceiveNoVersionMessage(j); }
// Here the version is a pointer, not a value as in the neighbouring handlers, and it is handed on
// without a null check.
int OnGetMsgVersion(uint64_t* v) { return C().onGetMsgVersion(v); }
int OnSyncMessage(unsigned s, int r, const char* j) { return C().onSyncMessage(s, r, j); }
int OnUploadFile(unsigned s, int r, uint64_t o, const char* u, const char* e) {
  return C().onUploadFile(s, r, o, u, e);
}
int OnDownloadFile(unsigned s, int r, uint64_t o) { return C().onDownloadFile(s, r, o); }
// Both counts have the same type, so the compiler would not notice them exchanged: 50 of 200 would
// turn into 200 of 50. Keep done before size at each step.
int OnProgress(unsigned s, uint64_t done, uint64_t size) {
  return C().onRateOfProgressAttach(s, done, size);
}
int OnUploadVTM(unsigned s, int r, const char* u) { return C().onUploadVTMFileOrBuf(s, r, u); }
int OnServerTrace(uint8_t e, int l, int p, int64_t stamp) { return C().onReceiveServerEnableTrace(e, l, p, stamp); }
int OnOperateMessage(unsigned s, int r) { return C().onOperateMessage(s, r); }
int OnSendDzrMessage(unsigned s, int r, const char* j) { return C().onSendDzrMessage(s, r, j); }
int OnReceiveDzrMessage(uint64_t v, const char* j) { return C().onReceiveDzrMessage(v, j); }
int OnReceiveDzrCmd(uint64_t e, const char* j) { return C().onReceiveDzrCmdMessage(e, j); }
int OnSendCmdToRest(unsigned s, int r) { return C().onSendCmdToRest(s, r); }
int OnMakeCallBack(unsigned s, int r) { return C().onMakeCallBack(s, r); }
int OnIncomingCall(int t, int c, const char* id, const char* caller) {
  return C().onIncomingCallReceived(t, c, id, caller);
}
int OnCallProceeding(const char* id) { return C().onCallProceeding(id); }
int OnCallAlerting(const char* id) { return C().onCallAlerting(id); }
int OnCallAnswered(const char* id) { return C().onCallAnswered(id); }
// The three integers after the id convert to each other silently, so their order is held only by
// matching this line with the member's declaration.
int OnCallReleased(const char* id, int r, int s, int e) { return C().onCallReleased(id, r, s, e); }
int OnDtmf(const char* id, int d) { return C().onDtmfReceived(id, d); }
int OnCallPaused(const char* id, int t, int r) { return C().onCallPaused(id, t, r); }
int OnCallResumed(const char* id, int t, int r) { return C().onCallResumed(id, t, r); }
int OnSwitchRequest(const char* id, int v, int r) { return C().onSwitchCallMediaTypeRequest(id, v, r); }
int OnSwitchResponse(const char* id, int v, int r) { return C().onSwitchCallMediaTypeResponse(id, v, r); }
// The conference and member texts come after the width and height here, while the two member video
// handlers below put them straight after the result. The three texts share one type, so a mix-up
// would compile.
int OnRemoteVideoRatio(const char* id, int w, int h, int conf, const char* m, const char* ip, int port) {
  return C().onRemoteVideoRatio(id, w, h, conf, m, ip, port);
}
int OnFloorStatus(const char* id, int r) { return C().onFloorStatusNotify(id, r); }
int OnNoCamera(const char* id) { return C().onNoCamera(id); }
int OnNoMic(const char* id, int r) { return C().onNoMicRecording(id, r); }
int OnRequestMemberVideo(int r, const char* conf, const char* m, const char* ip, int port) {
  return C().onRequestConferenceMemberVideo(r, conf, m, ip, port);
}
// Differs from OnRequestMemberVideo by the window argument between the member and the address.
// Copying one call to the other shifts the arguments that follow it.
int OnCancelMemberVideo(int r, const char* conf, const char* m, int window, const char* ip, int port) {
  return C().onCancelConferenceMemberVideo(r, conf, m, window, ip, port);
}
int OnThreePartNotice(unsigned v, const char* j) { return C().onReceiveThreePartConfNotification(v, j); }
int OnInviteThreePart(unsigned s, int r) { return C().onInviteJoinThreePartConf(s, r); }
// Media data runs for every frame: straight to the host, no log.
const VoIPCallBackInterface* VoIPOrNull() { return C().VoIP(); }
// The host runs inside this call, so a slow callback holds up the thread that delivers the frames,
// and a frame has no fixed order against events waiting in the dispatcher's queues. The table
// pointer is read once and used for both the check and the call; StoreTable adds a fresh copy for
// a new table instead of overwriting the old one, so a change in mid-call does not alter what v
// points to. Without a table or a callback the frame is dropped and the result is still 0.
int OnAudioData(const char* id, intptr_t a, intptr_t b, intptr_t c, intptr_t d, int f) {
  const VoIPCallBackInterface* v = VoIPOrNull();
  if (v && v->pfonAudioData) v->pfonAudioData(id, a, b, c, d, static_cast<uint8_t>(f));
  return 0;
}
// The last argument is narrowed to one byte for the host, as for audio: 0 to 255 arrive unchanged,
// while 256 would arrive as 0.
int OnVideoData(const char* id, intptr_t a, intptr_t b, intptr_t c, intptr_t d, int f) {
  const VoIPCallBackInterface* v = VoIPOrNull();
  if (v && v->pfonVideoData) v->pfonVideoData(id, a, b, c, d, static_cast<uint8_t>(f));
  return 0;
}
// Unlike in OnAudioData, the last argument is pointer-sized and goes through without narrowing, so
// it must not be given the one-byte cast used there.
int OnAudioCapture(const char* id, intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e) {
  const VoIPCallBackInterface* v = VoIPOrNull();
  if (v && v->pfonAudioCaptureData) v->pfonAudioCaptureData(id, a, b, c, d, e);
  return 0;
}
// Carries one pointer-sized argument more than the audio capture handler; otherwise the same
// checks and the same direct call apply.
int OnVideoCapture(const char* id, intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f) {
  const VoIPCallBackInterface* v = VoIPOrNull();
  if (v && v->pfonVideoCaptureData) v->pfonVideoCaptureData(id, a, b, c, d, e, f);
  return 0;
}
int OnCreateGroup(unsigned s, int r, const char* g) { return C().onCreateGroup(s, r, g); }
int OnDismissGroup(unsigned s, int r) { return C().onDismissGroup(s, r); }
int OnQuitGroup(unsigned s, int r) { return C().onQuitGroup(s, r); }
int OnJoinGroup(unsigned s, int r) { return C().onJoinGroup(s, r); }
int OnReplyJoin(unsigned s, int r) { return C().onReplyRequestJoinGroup(s, r); }
int OnInviteJoin(unsigned s, int r) { return C().onInviteJoinGroup(s, r); }
int OnReplyInvite(unsigned s, int r) { return C().onReplyInviteJoinGroup(s, r); }
int OnOwnGroups(unsigned s, int r, const char* j) { return C().onQueryOwnGroup(s, r, j); }
int OnGroupDetail(unsigned s, int r, const char* j) { return C().onQueryGroupDetail(s, r, j); }
int OnModifyGroup(unsigned s, int r) { return C().onModifyGroup(s, r); }
int OnSearchGroups(unsigned s, int r, const char* j) { return C().onSearchPublicGroup(s, r, j); }
int OnGroupMembers(unsigned s, int r, const char* j) { return C().onQueryGroupMember(s, r, j); }
int OnDeleteMember(unsigned s, int r) { return C().onDeleteGroupMember(s, r); }
int OnMemberCard(unsigned s, int r, const char* j) { return C().onQueryGroupMemberCard(s, r, j); }
int OnModifyCard(unsigned s, int r) { return C().onModifyGroupMemberCard(s, r); }
int OnForbidSpeak(unsigned s, int r) { return C().onForbidMemberSpeakGroup(s, r); }
int OnMessageRule(unsigned s, int r) { return C().onSetGroupMessageRule(s, r); }
int OnMemberRole(unsigned s, int r) { return C().onSetGroupMemberRole(s, r); }
// The version is a plain unsigned here, as in OnThreePartNotice, while the message handlers take
// 64 bits. Routing a message version through this signature would cut it on platforms where
// unsigned has 32 bits.
int OnMeetingNotice(unsigned v, const char* j) { return C().onReceiveMultimediaMeetingMessage(v, j); }
int OnCreateMeeting(unsigned s, int r, const char* id) { return C().onCreateMultimediaMeeting(s, r, id); }
int OnMeetingMembers(unsigned s, int r, const char* j) { return C().onQueryMeetingMembers(s, r, j); }
int OnDismissMeeting(unsigned s, int r) { return C().onDismissMultiMediaMeeting(s, r); }
int OnQueryMeetings(unsigned s, int r, const char* j) { return C().onQueryMultiMediaMeetings(s, r, j); }
int OnDeleteMeetingMember(unsigned s, int r) { return C().onDeleteMemberMultiMediaMeeting(s, r); }
int OnInviteMeeting(unsigned s, int r) { return C().onInviteJoinMultiMediaMeeting(s, r); }
int OnCreateInterphone(unsigned s, int r, const char* id) { return C().onCreateInterphoneMeeting(s, r, id); }
int OnControlMic(unsigned s, int r, const char* c) { return C().onControlInterphoneMic(s, r, c); }
int OnPublishVideo(unsigned s, int r) { return C().onPublishVideo(s, r); }
int OnUnpublishVideo(unsigned s, int r) { return C().onUnpublishVideo(s, r); }
int OnMemberState(unsigned s, int r) { return C().onSetConfMemberState(s, r); }
int OnSpeakListen(unsigned s, int r) { return C().onSetSpeakListen(s, r); }
int OnPublishShare(unsigned s, int r) { return C().onPublishShareData(s, r); }
int OnUnpublishShare(unsigned s, int r) { return C().onUnpublishShareData(s, r); }

}  // namespace

// Expects a non-null table and discards whatever it held. The writes are plain, unsynchronised
// stores and the slots are briefly null, so fill the table before another thread can call through
// it.
void FillClientCallBackInterface(ClientCallBackInterface* t) {
  // The size is that of the struct, not of the pointer, so a slot added to the interface later
  // starts out null until a line below assigns it.
  memset(t, 0, sizeof *t);
  t->onLogInfo = OnLogInfo;
  t->onConnect = OnConnect;
  t->onLogOut = OnLogOut;
  t->onReportDevice = OnReportDevice;
  t->onPublishPresence = OnPublishPresence;
  t->onReceiveFriendsPublishPresence = OnFriendsPresence;
  t->onPublishPresence_QJ = OnPublishPresenceQJ;
  t->onReceiveFriendsPublishPresence_QJ = OnFriendsPresenceQJ;
  t->onSetPersonInfo = OnSetPersonInfo;
  t->onGetPersonInfo = OnGetPersonInfo;
  t->onGetUserState = OnGetUserState;
  t->onGetOnlineMultiDevice = OnGetDevices;
  t->onReceiveMultiDeviceState = OnDeviceState;
  t->onSetTopContact = OnSetTopContact;
  t->onGetTopContact = OnGetTopContact;
  t->onSendMessage = OnSendMessage;
  t->onReceiveMessage = OnReceiveMessage;
  // The first argument is the same function just stored in onReceiveMessage, which names the
  // handler the taker stands in for. If that slot gets another function, change it here too. The
  // registration does not receive t, so its effect lies outside the table being filled.
  SetPushedMessageTaker(OnReceiveMessage, OnReceivePushed);
  t->onReceiveMsgVersion = OnReceiveMsgVersion;
  t->onReceiveNoVersionMessage = OnNoVersionMessage;
  t->onGetMsgVersion = OnGetMsgVersion;
  t->onSyncMessage = OnSyncMessage;
  t->onUploadFile = OnUploadFile;
  t->onDownloadFile = OnDownloadFile;
  t->onRateOfProgressAttach = OnProgress;
  t->onUploadVTMFileOrBuf = OnUploadVTM;
  t->onReceiveServerEnableTrace = OnServerTrace;
  t->onOperateMessage = OnOperateMessage;
  t->onSendDzrMessage = OnSendDzrMessage;
  t->onReceiveDzrMessage = OnReceiveDzrMessage;
  // Many group slots share the signature of a serial and a result, so a crossed pair, such as
  // dismiss and quit, would compile and report one operation as the other. Compare both names on
  // each line when editing.
  t->onCreateGroup = OnCreateGroup;
  t->onDismissGroup = OnDismissGroup;
  t->onQuitGroup = OnQuitGroup;
  t->onJoinGroup = OnJoinGroup;
  t->onReplyRequestJoinGroup = OnReplyJoin;
  t->onInviteJoinGroup = OnInviteJoin;
  t->onReplyInviteJoinGroup = OnReplyInvite;
  t->onQueryOwnGroup = OnOwnGroups;
  t->onQueryGroupDetail = OnGroupDetail;
  t->onModifyGroup = OnModifyGroup;
  t->onSearchPublicGroup = OnSearchGroups;
  t->onQueryGroupMember = OnGroupMembers;
  t->onDeleteGroupMember = OnDeleteMember;
  t->onQueryGroupMemberCard = OnMemberCard;
  t->onModifyGroupMemberCard = OnModifyCard;
  t->onForbidMemberSpeakGroup = OnForbidSpeak;
  t->onSetGroupMessageRule = OnMessageRule;
  t->onSetGroupMemberRole = OnMemberRole;
  t->onReceiveDzrCmdMessage = OnReceiveDzrCmd;
  t->onSendCmdToRest = OnSendCmdToRest;
  t->onMakeCallBack = OnMakeCallBack;
  t->onIncomingCallReceived = OnIncomingCall;
  t->onCallProceeding = OnCallProceeding;
  t->onCallAlerting = OnCallAlerting;
  t->onCallAnswered = OnCallAnswered;
  t->onCallReleased = OnCallReleased;
  t->onDtmfReceived = OnDtmf;
  t->onCallPaused = OnCallPaused;
  t->onCallResumed = OnCallResumed;
  t->onSwitchCallMediaTypeRequest = OnSwitchRequest;
  t->onSwitchCallMediaTypeResponse = OnSwitchResponse;
  t->onRemoteVideoRatio = OnRemoteVideoRatio;
  t->onRequestConferenceMemberVideo = OnRequestMemberVideo;
  t->onCancelConferenceMemberVideo = OnCancelMemberVideo;
  // The media slots are filled whether or not the host has set its VoIP table. The check is made
  // per frame, so a table set later takes effect from the next frame without filling this one
  // again.
  t->onAudioData = OnAudioData;
  t->onVideoData = OnVideoData;
  t->onAudioCaptureData = OnAudioCapture;
  t->onVideoCaptureData = OnVideoCapture;
  t->onFloorStatusNotify = OnFloorStatus;
  t->onNoCamera = OnNoCamera;
  t->onNoMicRecording = OnNoMic;
  t->onReceiveThreePartConfNotification = OnThreePartNotice;
  t->onInviteJoinThreePartConf = OnInviteThreePart;
  t->onReceiveMultimediaMeetingMessage = OnMeetingNotice;
  t->onCreateMultimediaMeeting = OnCreateMeeting;
  t->onQueryMeetingMembers = OnMeetingMembers;
  t->onDismissMultiMediaMeeting = OnDismissMeeting;
  t->onQueryMultiMediaMeetings = OnQueryMeetings;
  t->onDeleteMemberMultiMediaMeeting = OnDeleteMeetingMember;
  t->onInviteJoinMultiMediaMeeting = OnInviteMeeting;
  t->onCreateInterphoneMeeting = OnCreateInterphone;
  t->onControlInterphoneMic = OnControlMic;
  // Publish and unpublish, for video as for shared data, have identical signatures; only the names
  // on the two sides of each line keep them apart.
  t->onPublishVideo = OnPublishVideo;
  t->onUnpublishVideo = OnUnpublishVideo;
  t->onSetConfMemberState = OnMemberState;
  t->onSetSpeakListen = OnSpeakListen;
  t->onPublishShareData = OnPublishShare;
  t->onUnpublishShareData = OnUnpublishShare;
}

}  // namespace qxsdk
