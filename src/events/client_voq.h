// The host-event client: receives the core's results and pushes through the client-layer
// table, turns them into host records, matches them to pending requests, keeps messages in
// version order and hands every event to the host's callback tables.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "events/callback_queue.h"
#include "events/json_parse.h"
#include "events/meeting_book.h"
#include "events/records.h"
#include "platform/thread.h"
#include "qxsdk/qxsdk.h"

namespace qxsdk {

// Event codes of the callback queue.
enum EventCode {
  // The connection state of a connect result: its extras' type is the state; with confirm 1
  // the login's version news follow (operation the version, requestControl the update mode,
  // controller its description).
  kEvLogin = 301,
  kEvLogout = 302,
  kEvGetPersonInfo = 303,
  kEvSetPersonInfo = 304,
  kEvGetUserState = 305,
  kEvPublishPresence = 308,
  kEvSendCmdToRest = 309,
  kEvPublishPresenceQJ = 310,
  kEvSendTextMessage = 311,
  kEvReceiveMessage = 312,
  kEvOfflineMessageCount = 313,
  kEvGetOfflineMessage = 314,
  kEvReceiveOfflineMessage = 315,
  // Ours: the in-order deliveries that would otherwise go around the queue.
  kEvReceiveFile = 316,
  kEvOperateNotice = 317,
  kEvServerUndefineMessage = 318,
  kEvDeleteMessage = 320,
  kEvReceiveNoVersionMessage = 321,
  kEvOperateMessage = 322,
  kEvCreateGroup = 324,
  kEvDismissGroup = 325,
  kEvQuitGroup = 326,
  kEvJoinGroup = 327,
  kEvReplyRequestJoinGroup = 328,
  kEvInviteJoinGroup = 329,
  kEvReplyInviteJoinGroup = 330,
  kEvQueryOwnGroup = 331,
  kEvQueryGroupDetail = 332,
  kEvModifyGroup = 333,
  kEvDeleteGroupMember = 336,
  kEvQueryGroupMemberCard = 337,
  kEvModifyGroupMemberCard = 338,
  kEvForbidMemberSpeak = 339,
  kEvSetGroupMessageRule = 340,
  kEvSetGroupMemberRole = 341,
  kEvGroupNotice = 342,
  kEvFriendsPresence = 343,
  kEvGetOnlineMultiDevice = 344,
  kEvMultiDeviceState = 345,
  kEvFriendsPresenceQJ = 346,
  kEvSetTopContact = 367,
  kEvGetTopContact = 368,
  kEvWithDrawMessage = 370,
  kEvReadMessage = 371,
  kEvFetchMessage = 372,
  kEvSendDzrMessage = 373,
  kEvReceiveDzrMessage = 374,
  kEvReceiveDzrCmdMessage = 375,
  kEvOfflineMessageComplete = 431,
  // Internal: the database write of the delivered point, put off to the end of a burst.
  kEvCommitVersions = 900,
  // Internal: a trace line for pfonLogInfo (its own lane), and the kick-off text of a connect
  // result, which goes just before its state.
  kEvLogLine = 901,
  kEvKickOffText = 902,
  // Internal: what a meeting call tells the meeting table (join, exit, an incoming meeting,
  // an interphone's start), queued behind the meeting's notices.
  kEvMeetingIncoming = 903,
  kEvMeetingJoined = 904,
  kEvMeetingExited = 905,
  kEvInterphoneStarted = 906,
  // Internal: the public-group search and the group member list, with their lists.
  kEvSearchPublicGroup = 907,
  kEvQueryGroupMember = 908,
  // Internal: a call-back request's result.
  kEvMakeCallBack = 909,
  // Call events.
  kEvInviteJoinThreePartConf = 376,
  kEvThreePartConfNotification = 377,
  kEvRequestThreeConfMemberVideo = 378,
  kEvRequestConferenceMemberVideo = 361,
  kEvCancelConferenceMemberVideo = 362,
  kEvNoCamera = 430,
  kEvCallPaused = 432,
  kEvCallResumed = 433,
  kEvNoMicRecording = 434,
  kEvRemoteVideoRatio = 435,
  kEvCancelThreeConfMemberVideo = 736,
  // Meeting events.
  kEvInterphoneNotice = 348,
  kEvVoiceMeetingNotice = 349,
  kEvVideoMeetingNotice = 350,
  kEvCreateMeeting = 351,
  kEvQueryMeetingMembers = 352,
  kEvDismissMeeting = 353,
  kEvQueryMeetings = 354,
  kEvDeleteMeetingMember = 355,
  kEvInviteMeeting = 356,
  kEvCreateInterphone = 357,
  kEvControlInterphoneMic = 358,
  kEvPublishVideo = 359,
  kEvUnpublishVideo = 360,
  kEvSetSpeakListen = 363,
  kEvSetMemberState = 364,
  kEvPublishShareData = 365,
  kEvUnpublishShareData = 366,
};

// The settings a host gives for the next meeting creation or invitation only.
struct MeetingCreateSettings {
  int callbackMode = 0;
  std::string serverUserData;
  std::string domain;
};

// The core functions the client layer calls back into. Start-up points them at the inner
// interface; tests may point them elsewhere. An unset function answers 171003.
struct CoreServices {
  std::function<int(int* serial, const char* versions)> syncMessage;
  std::function<int(int* serial, const char* system, const char* mac)> uploadDeviceDetail;
  // policy and stamp: when the core uploads the logs (-1: not ordered).
  std::function<void(bool enable, const std::string& traceFile, int level,
                     const std::string& sdkLogFile, int policy, int64_t stamp)>
      setTraceFlag;
  // Device identity: the system text and the MAC text.
  std::function<std::string()> systemText;
  std::function<std::string()> macText;
  // The call machine's ring player: plays a WAV file in a loop (stopping the one that plays)
  // until stopped.
  std::function<int(const char* file)> startSound;
  std::function<int()> stopSound;
};

// The user data of a meeting join with a password: "tel=..;nickname=..;confpwd=..;". The
// separators ';' and '=' are left out of the phone and nickname, so they add no key.
std::string MeetingJoinUserData(const std::string& phone, const std::string& nickname,
                                const std::string& scrambledPassword);

// Versions handed to the host and not yet returned from, with their count of queued items:
// sorted, so the lowest is the front. Versions mostly arrive in order and leave in order, so
// an entry is added at the back and a returned one taken from the front, with no allocation
// per message; one returned out of order (another lane) keeps its place at 0 until the front
// reaches it. All but Hand run under the ledger lock, and take in what Hand left when they
// need it: Hand takes only a version above every one added before it, so the versions in its
// ring are above those taken in, and the lowest taken in is the lowest of all. Add and Hand
// are serialised by their caller (the version order's lock).
class DeliveriesInHand {
 public:
  bool empty() {
    if (list_.empty()) TakeHanded();
    return list_.empty();
  }
  uint64_t lowest() {
    if (list_.empty()) TakeHanded();
    return list_.front().first;
  }
  void Add(uint64_t v);
  // One more count of v when it is held; false when it is not.
  bool AddIfHeld(uint64_t v);
  // One count of v returned; true when that was its last.
  bool Release(uint64_t v);
  // Forgets every version in hand and starts a new generation: the items of the one before
  // return nothing.
  void clear();
  uint32_t generation() const { return generation_.load(std::memory_order_acquire); }
  // The versions start again (a login read them anew): Hand takes any version above those in
  // hand, not only above every one it was given. Under the version order's lock too.
  void Rebase();
  // v with one count, without the ledger lock: by one thread at a time (the version order's
  // lock serialises them), as the next text's hand-over does, so that the response thread and
  // a dispatcher do not meet on the lock at every text. Gives the generation v was taken in;
  // false when kHanded wait to be taken in or v is not above every version added so far (then
  // Add, under the lock).
  bool Hand(uint64_t v, uint32_t* generation);

 private:
  void TakeHanded();
  void AddCount(uint64_t v);
  std::deque<std::pair<uint64_t, int>>::iterator Find(uint64_t v);
  // Find, taking in the ring when v is not among those taken in.
  std::deque<std::pair<uint64_t, int>>::iterator FindAny(uint64_t v);
  std::deque<std::pair<uint64_t, int>> list_;  // the front's count is never 0
  uint32_t since_taken_ = 0;                   // returns since the ring was last taken in
  static constexpr uint32_t kTakeEvery = 64;
  std::atomic<uint32_t> generation_{1};
  // Hand's ring: what it wrote up to handed_end_, taken in up to taken_end_; each end on a
  // line of its own, as their writers are two threads.
  struct Handed {
    uint64_t v;
    uint32_t generation;
  };
  static constexpr uint64_t kHanded = 1024;
  alignas(64) std::atomic<uint64_t> handed_end_{0};
  uint64_t taken_seen_ = 0;  // Hand's last look at taken_end_: it looks again when the ring seems full
  // The highest version Add or Hand was given in this generation (0 after clear), written by
  // them only; atomic for clear, which runs beside Hand.
  std::atomic<uint64_t> highest_{0};
  alignas(64) std::atomic<uint64_t> taken_end_{0};
  alignas(64) Handed handed_[kHanded];
};

// Which host table an event belongs to.
enum class HostTable { kGeneral = 0, kMessage = 1, kVoIP = 2, kMeeting = 3 };

class CClientVOQ {
 public:
  static CClientVOQ& GetInstance();

  // ---- host tables (copied by the registration exports) -----------------------------------
  void SetGeneralTable(const GeneralCallBackInterface& t);
  void SetMessageTable(const MessageCallBackInterface& t);
  void SetVoIPTable(const VoIPCallBackInterface& t);
  void SetMeetingTable(const MeetingCallBackInterface& t);
  const GeneralCallBackInterface* General() const { return general_.load(std::memory_order_acquire); }
  const MessageCallBackInterface* Message() const { return message_.load(std::memory_order_acquire); }
  const VoIPCallBackInterface* VoIP() const { return voip_.load(std::memory_order_acquire); }
  const MeetingCallBackInterface* Meeting() const { return meeting_.load(std::memory_order_acquire); }
  // True when the table is registered; otherwise writes the table's fixed text to the log.
  bool CheckCallBackInterface(HostTable kind);

  // ---- client state ---------------------------------------------------------------------
  void SetUserName(const std::string& name);
  std::string GetUserName();
  void SetLoginAccount(const std::string& name);
  std::string GetLoginAccount();
  void InitDbUserId(const std::string& appId, const std::string& userName);
  std::string GetDbUserId();
  void SetLinkId(const std::string& id);
  std::string GetLinkId();
  void SetSelfName(const std::string& name);
  void SetSelfPhone(const std::string& phone);
  std::string GetLastReportedMac();
  // The user and device the JSON conversions read messages for: an immutable snapshot, made
  // anew when either changes, so a message reads it with no lock and no copy.
  std::shared_ptr<const LocalUser> Self();
  // The same snapshot as this thread holds it, valid until its next Self or SelfHeld: no
  // count taken.
  const std::shared_ptr<const LocalUser>& SelfHeld();
  void SetServerEnv(int env) { server_env_.store(env); }
  int GetServerEnv() const { return server_env_.load(); }
  void SetAppPath(const std::string& path);
  std::string GetAppPath();
  void SetLoggedOut(bool v) { logged_out_.store(v); }
  bool IsLoggedOut() const { return logged_out_.load(); }
  void SetInCall(bool v) { in_call_.store(v); }
  bool IsInCall() const { return in_call_.load(); }
  void SetTraceLevel(int level) { trace_level_.store(level); }

  // ---- call state -----------------------------------------------------------------------
  void SetRingFile(const std::string& file);
  void SetRingbackFile(const std::string& file);
  std::string RingFile();
  std::string RingbackFile();
  // The ring (incoming call) and ring-back (remote alerting) sounds; StopPlay ends either.
  void PlayRing();
  void PlayRingback();
  void StopPlay();
  // Which of the two sounds is on: 0 none, 1 ring, 2 ring-back.
  int PlayingSound() const { return playing_.load(); }
  // The user data of the current call: the answer's, or when it is empty the invitation's.
  std::string CurrentCallData();
  std::string AnsweredCallId();
  // Every meeting and three-party conference the client knows of, one record each.
  MeetingBook& Meetings() { return meetings_; }
  // The three-party conference whose member video ends with the answered call; Take clears it.
  void KeepThreeConfForRelease(const std::string& room);
  std::string TakeThreeConfForRelease();
  // Sets the in-call flag and gives its value before.
  bool ExchangeInCall(bool v) { return in_call_.exchange(v); }
  std::string GetSelfName();
  std::string GetSelfPhone();
  uint64_t GetConnectVersion();

  // ---- message versions (each write goes through to the database) -------------------------
  // Forgets what belongs to the session's account: the messages held for a gap, the sync in
  // flight and its counters, a scheduled sync retry. At logout and when the account changes,
  // so that nothing of one account reaches the next.
  void ForgetMessageState();
  // Writes to the database the delivered point the mapped ledger holds ahead of it, if any;
  // unless `now`, only when kCommitGapMs have passed since the last such write.
  void CommitVersions(bool now = true);
  static constexpr uint64_t kCommitGapMs = 50;
  uint64_t GetNewVersion();
  // persist false: a delivery of v is under way and writes both counters when it ends.
  void SetNewVersion(uint64_t v, bool persist = true);
  uint64_t GetLastFetchedVersion();
  void SetLastFetchedVersion(uint64_t v);
  void SaveLastFetchedVersion(uint64_t v);
  // Loads both versions of the database user (Login).
  void LoadVersions();

  // ---- core services, queue -------------------------------------------------------------
  void SetCoreServices(CoreServices services);
  int InsertCallBackQueue(CallBackQueueItem item);
  // Delivers what is queued and joins the dispatcher and the retry timer (shut-down).
  void StopDelivery();
  // Trace lines for pfonLogInfo travel on a lane of their own, so that a host slow to take
  // them holds up no result. At most kLogLinesHeld wait; those beyond are counted, and the
  // count is told before the next line delivered.
  static constexpr size_t kLogLinesHeld = 4096;
  EventDispatcher& Dispatcher() { return dispatcher_; }
  // The first wait before a sync that timed out is sent again (doubled for each further one,
  // up to four times this).
  void SetSyncRetryDelay(std::chrono::milliseconds d) { retry_delay_ = d; }
  // The monotonic time at which the scheduled sync retry is due; 0 when none is (tests move
  // a manual clock to it).
  uint64_t SyncRetryDueMs();

  // ---- handlers of the client-layer table -----------------------------------------------
  int onLogInfo(const char* text);
  int onConnect(unsigned int serial, int reason, const char* json, int autoReconnect);
  int onLogOut(unsigned int serial, int reason);
  int onReportDevice(unsigned int serial, int reason);
  int onGetPersonInfo(unsigned int serial, int reason, const char* json);
  int onSetPersonInfo(unsigned int serial, int reason, uint64_t version);
  int onGetUserState(unsigned int serial, int reason, const char* json);
  int onGetOnlineMultiDevice(unsigned int serial, int reason, const char* json);
  int onPublishPresence(unsigned int serial, int reason);
  int onSendCmdToRest(unsigned int serial, int reason);
  int onPublishPresence_QJ(unsigned int serial, int reason);
  int onReceiveFriendsPublishPresence(const char* json);
  int onReceiveFriendsPublishPresence_QJ(const char* json);
  int onReceiveMultiDeviceState(const char* json);
  int onSetTopContact(unsigned int serial, int reason);
  int onGetTopContact(unsigned int serial, int reason, const char* json);
  // The server's order to trace, and when to upload the logs (policy, stamp; -1 for none).
  int onReceiveServerEnableTrace(uint8_t enable, int level, int policy, int64_t stamp = -1);

  int onSendTextMessage(unsigned int serial, int reason);
  int onSendDzrMessage(unsigned int serial, int reason, const char* json);
  int onReceiveMessage(uint64_t version, const char* json);
  // A pushed message with a version, decoded once: the record is built from its fields, the
  // one onReceiveMessage builds from its JSON text.
  // The push is taken from (moved out of) `push`.
  int onReceivePushedMessage(qx::MessagePushOutcome* push);
  int onReceiveDzrMessage(uint64_t version, const char* json);
  int onReceiveDzrCmdMessage(uint64_t event, const char* json);
  int onReceiveNoVersionMessage(const char* json);
  int onReceiveMsgVersion(uint64_t version);
  int onGetMsgVersion(uint64_t* version);
  int onSyncMessage(unsigned int serial, int reason, const char* json);
  int onOperateMessage(unsigned int serial, int reason);
  int onUploadFile(unsigned int serial, int reason, uint64_t offset, const char* url,
                   const char* extOpts);
  int onDownloadFile(unsigned int serial, int reason, uint64_t offset);
  int onRateOfProgressAttach(unsigned int serial, uint64_t transferred, uint64_t size);
  int onUploadVTMFileOrBuf(unsigned int fileId, int reason, const char* url);

  int onMakeCallBack(unsigned int serial, int reason);
  int onIncomingCallReceived(int callType, int confType, const char* callId, const char* caller);
  int onCallProceeding(const char* callId);
  int onCallAlerting(const char* callId);
  int onCallAnswered(const char* callId);
  int onCallReleased(const char* callId, int reason, int state, int callEvent);
  int onDtmfReceived(const char* callId, int dtmf);
  int onCallPaused(const char* callId, int type, int reason);
  int onCallResumed(const char* callId, int type, int reason);
  int onSwitchCallMediaTypeRequest(const char* callId, int video, int reason);
  int onSwitchCallMediaTypeResponse(const char* callId, int video, int reason);
  int onRemoteVideoRatio(const char* id, int width, int height, int isVideoConference,
                         const char* member, const char* ip, int port);
  // A member video's outcome (client slots 67 and 68): a meeting's (361, 362) or a three-party
  // conference's (378, 736), as the record the conference id names tells.
  int onRequestConferenceMemberVideo(int reason, const char* conferenceId, const char* member, const char* ip,
                                     int port);
  int onCancelConferenceMemberVideo(int reason, const char* conferenceId, const char* member, int window,
                                    const char* ip, int port);
  int MemberVideoOutcome(bool cancel, int reason, const char* conferenceId, const char* member, const char* ip,
                         int port);
  int onFloorStatusNotify(const char* callId, int reason);
  int onNoCamera(const char* callId);
  int onNoMicRecording(const char* callId, int reason);
  int onReceiveThreePartConfNotification(unsigned int var, const char* json);
  int onInviteJoinThreePartConf(unsigned int serial, int reason);
  // Live streams, straight to the host on the engine's thread (client_voq_live.cc).
  int onLiveStreamNetworkStatus(int handle, int status);
  int onLiveStreamVideoResolution(int handle, int width, int height);
  // Groups (client_voq_groups.cc).
  int onCreateGroup(unsigned int serial, int reason, const char* groupId);
  int onDismissGroup(unsigned int serial, int reason);
  int onQuitGroup(unsigned int serial, int reason);
  int onJoinGroup(unsigned int serial, int reason);
  int onReplyRequestJoinGroup(unsigned int serial, int reason);
  int onInviteJoinGroup(unsigned int serial, int reason);
  int onReplyInviteJoinGroup(unsigned int serial, int reason);
  int onQueryOwnGroup(unsigned int serial, int reason, const char* json);
  int onQueryGroupDetail(unsigned int serial, int reason, const char* json);
  int onModifyGroup(unsigned int serial, int reason);
  int onSearchPublicGroup(unsigned int serial, int reason, const char* json);
  int onQueryGroupMember(unsigned int serial, int reason, const char* json);
  int onDeleteGroupMember(unsigned int serial, int reason);
  int onQueryGroupMemberCard(unsigned int serial, int reason, const char* json);
  int onModifyGroupMemberCard(unsigned int serial, int reason);
  int onForbidMemberSpeakGroup(unsigned int serial, int reason);
  int onSetGroupMessageRule(unsigned int serial, int reason);
  int onSetGroupMemberRole(unsigned int serial, int reason);
  // Meetings (client_voq_meetings.cc).
  int onReceiveMultimediaMeetingMessage(unsigned int var, const char* json);
  int onCreateMultimediaMeeting(unsigned int serial, int reason, const char* meetingId);
  int onQueryMeetingMembers(unsigned int serial, int reason, const char* json);
  int onDismissMultiMediaMeeting(unsigned int serial, int reason);
  int onQueryMultiMediaMeetings(unsigned int serial, int reason, const char* json);
  int onDeleteMemberMultiMediaMeeting(unsigned int serial, int reason);
  int onInviteJoinMultiMediaMeeting(unsigned int serial, int reason);
  int onCreateInterphoneMeeting(unsigned int serial, int reason, const char* interphoneId);
  int onControlInterphoneMic(unsigned int serial, int reason, const char* controller);
  int onPublishVideo(unsigned int serial, int reason);
  int onUnpublishVideo(unsigned int serial, int reason);
  int onSetConfMemberState(unsigned int serial, int reason);
  int onSetSpeakListen(unsigned int serial, int reason);
  int onPublishShareData(unsigned int serial, int reason);
  int onUnpublishShareData(unsigned int serial, int reason);
  // Places the call that joins a meeting: 0, or 170486 while a call is up (tested and set in
  // one step), 170002/170097 for a null/empty id, 170001 for a password over 128 characters,
  // or the call machine's code.
  int HandleJoinMeeting(int meetingType, const char* meetingId, const char* password, int handleType);
  // The next creation's and invitation's settings: each taken (and so cleared) in one step.
  void SetMeetingCreateSettings(MeetingCreateSettings s);
  MeetingCreateSettings TakeMeetingCreateSettings();
  void SetMeetingInviteData(const std::string& serverUserData);
  std::string TakeMeetingInviteData();
  // The meeting's VoIP prefix (a member list's "voipprefix", a video notice's
  // "receiverprefix"): kept on its record, and the member-video requests name this end under it.
  void SetConferencePrefix(const std::string& meetingId, const std::string& room, const std::string& prefix);
  // The meeting's record, by any id the SDK handed the host for it; refusals as for a request's
  // id (170002 null, 170097 empty, 170001 too long) when it names none.
  int ResolveMeeting(const char* id, std::string* requestId, MeetingRecord* record = nullptr);
  // What a video notice (601 to 609) tells of the meeting and the member it names: the member's
  // sources as they are now, or that it left; channels to a source that went away are canceled.
  void NoteVideoNotice(int var, const std::string& meetingId, const VideoMeetingMsgRecord& notice,
                       const MemberVideoRecord& sources);
  // A video meeting's member list, every VoIP member with its sources: one missing has left.
  void NoteMemberSources(const std::string& meetingId, const std::map<std::string, MemberVideoRecord>& sources);
  // Cancels the member's channels to the sources of `was` that `now` (null: the member left)
  // no longer has.
  void EndMemberVideo(const MeetingRecord& meeting, const std::string& account, const MeetingMember& was,
                      const MemberVideoRecord* now);
  // The delivery step of the meeting events; false for other codes.
  bool DispatchMeeting(CallBackQueueItem& item);

  // A message of type 9: the group notice its user data holds.
  void HandleGroupNtyMsg(MessageRecord* msg);

  void FetchMessage(uint64_t newest, uint64_t history);
  void HandleVersion(uint64_t version);
  void SyncFetchMessage(uint64_t begin, uint64_t end);
  void HandleFileMessage(MessageRecord* msg);
  void QueueInOrder(int code, const MessageRecord& msg);
  // A gap that a push or an announcement opens is fetched for its newest kMaxSyncedGap
  // versions only; the older ones are skipped.
  static constexpr uint64_t kMaxSyncedGap = 1000;
  void BoundGap(uint64_t newest);
  // Whether v lies more than kMaxSyncedGap above every version the server announced or this
  // client delivered: such a version moves nothing until a sync confirms it.
  bool FarBeyondKnown(uint64_t v);
  // The lowest held (received, not yet in order) version above `fetched`; 0 when none is.
  static uint64_t FirstHeldAfter(uint64_t fetched);
  void HandleOperateMsg(MessageRecord* msg);
  void HandleServerUndefineNsg(MessageRecord* msg);

  // The delivery step of one queued item.
  void Dispatch(CallBackQueueItem& item);
  // The delivery step of the call events; false for a code that is not one.
  bool DispatchCall(CallBackQueueItem& item);

 private:
  CClientVOQ();
  template <class T>
  void StoreTable(std::atomic<const T*>& slot, const T& t);
  void QueueEvent(int code, unsigned int serial, int reason);
  // The opening most result handlers share: false when `table` is not registered (its text is
  // logged), else logs "<name> clientNo:%d, reason:%d" and gives true.
  bool Announce(HostTable table, const char* name, unsigned int serial, int reason);
  // The core's functions, copied under the state lock.
  CoreServices Services();
  void StartSound(int which);  // 1 ring, 2 ring-back
  // `record`'s payload holds the message record; a text goes to the host in it, not copied.
  void DeliverInOrder(uint64_t v, CallBackQueueItem record, int dzrEvent, bool offline_parts);
  // The message's road to the host by its type and customer-service event (`offline`: marked
  // as an offline message), without touching the version order.
  void HandOver(CallBackQueueItem record, int dzrEvent, bool offline);
  // A received message's version raises the newest one; the newest is returned.
  uint64_t NoteReceivedVersion(uint64_t v);
  // The message in `record` in version order: delivered when it is next, held when it is ahead.
  void ReceiveInOrder(uint64_t v, uint64_t newest, CallBackQueueItem record, int32_t dzr);
  // The delivery step of the group events; false for other codes.
  bool DispatchGroup(CallBackQueueItem& item);
  // Events 325-327: the host hears of the group id of the pending request, once.
  void GroupOpResult(void (*fn)(unsigned int, int, const char*), const char* step, unsigned int serial, int reason);
  void HoldMessage(uint64_t v, const ReceivedMessageRecord& r);
  // The delivery ledger. The stored fetchedno stays below every version whose host callback
  // has not returned, so a process killed at any moment gets those messages again from the
  // server on its next login, and never loses one. BeginDelivery(v) .. EndDelivery(v) frame
  // the handling of one message on this thread: the items it queues are tagged with v.
  void BeginDelivery(uint64_t v);
  void EndDelivery(uint64_t v);
  void ReleaseDelivery(uint64_t v, uint32_t generation, bool on_dispatcher);
  // The next message in order, v, handed over in `item`: v counts as fetched and the item
  // holds it, in one step under the ledger lock (the whole of Begin .. End for one item).
  void HandOverNext(uint64_t v, CallBackQueueItem* item);
  void QueueCommit();
  // Records the delivered point in the mapped ledger and, when `when` allows, writes newvno
  // and fetchedno (one statement) if they differ from what the table holds.
  enum class Commit { kNow, kLater, kUnlessInHand };
  void PersistVersions(Commit when = Commit::kUnlessInHand);
  void PersistVersionsLocked(Commit when);  // ledger_mu_ held

  void ScheduleSyncRetry(uint64_t due_ms);
  // The versions a sync result brought nothing for (`missing`: the server reports them
  // missing): the skip rule (sync_retry_).
  void SyncBroughtNothing(bool asked, bool missing);
  // After a sync that brought nothing: the short wait before the next one, or, once the gap
  // has had kBarrenSyncs, the gap given up.
  void RefusedSync();
  // After a sync that timed out: 1, 2, then 4 times retry_delay_ before it is sent again.
  void TimedOutSync();
  void WaitBeforeNextSync(uint64_t wait_ms);
  // A new start for the pacing: nothing refused or timed out yet (version_mu_ held).
  void ResetSyncPacing();
  // The delivered point `l` moved past the given-up versions that follow it (saved when it
  // moves); gives the new point.
  uint64_t PassGivenUp(uint64_t l);
  static constexpr uint64_t kRefusedSyncWaitMs = 100;
  static constexpr int kBarrenSyncs = 6;
  // A sync result's messages in version order: delivered, held, or far beyond the known ones;
  // gives the delivered point after them.
  uint64_t OrderSynced(const std::vector<ReceivedMessageRecord>& list);
  // The answer to a sync that asked whether the server holds `far` (FarBeyondKnown).
  void ConfirmationAnswered(uint64_t far, int reason, const char* json);
  // A version far beyond the known ones: its message (`record`, null for an announcement)
  // goes to the host at once, outside the order, and the version waits for the server to
  // confirm it before it moves anything.
  void ReceiveFar(uint64_t v, CallBackQueueItem* record, int32_t dzr);
  static constexpr size_t kMaxUnconfirmed = 64;
  static constexpr size_t kMaxDeliveredOutside = 1024;
  void RetryLoop();
  bool DeviceUnchanged(const std::string& system, const std::string& mac);

  // Host tables: immutable copies, swapped whole; old copies are kept (never freed) so a
  // reader on another thread never sees one disappear.
  std::atomic<const GeneralCallBackInterface*> general_{nullptr};
  std::atomic<const MessageCallBackInterface*> message_{nullptr};
  std::atomic<const VoIPCallBackInterface*> voip_{nullptr};
  std::atomic<const MeetingCallBackInterface*> meeting_{nullptr};
  std::mutex tables_mu_;
  std::vector<std::shared_ptr<void>> table_copies_;

  // Client state under one lock.
  std::mutex state_mu_;
  std::string user_name_;
  std::string login_account_;
  std::string db_user_id_;
  std::string link_id_;
  std::string self_name_;
  std::string self_phone_;
  std::string last_mac_;
  std::string app_path_;
  uint64_t connect_version_ = 0;
  // Written with version_mu_ held, read without a lock (PersistVersions reads the fetched one
  // first, as its writers raise the newest first).
  std::atomic<uint64_t> new_version_{0};
  std::atomic<uint64_t> fetched_version_{0};
  CoreServices services_;
  std::shared_ptr<const LocalUser> self_;  // under state_mu_; a new one each change
  std::atomic<uint64_t> self_generation_{1};
  void RenewSelf();  // state_mu_ held

  // Next-request meeting settings.
  std::mutex meeting_mu_;
  MeetingCreateSettings next_create_;
  std::string next_invite_data_;
  std::string local_prefix_;  // the member-video name prefix last handed to the call machine
  MeetingBook meetings_;

  // Call state: written on the core's notifier threads, read by the exports.
  std::mutex call_mu_;
  std::string ring_file_ = "./ring.wav";
  std::string ringback_file_ = "./ringback.wav";
  std::string incoming_data_;
  std::string answered_data_;
  std::string answered_call_;
  std::string three_release_;
  std::atomic<int> playing_{0};

  std::atomic<bool> in_call_{false};
  std::atomic<bool> logged_out_{false};
  std::atomic<int> server_env_{0};
  std::atomic<int> trace_level_{0};

  // The delivery ledger: versions handed to the host and not yet returned from, with their
  // count of queued items; what the table holds for the database user.
  // Taken once per received text on the response thread and once on its dispatcher.
  qx::AdaptiveMutex ledger_mu_;
  DeliveriesInHand in_hand_;
  bool stored_valid_ = false;
  std::string stored_id_;
  uint64_t stored_newest_ = 0, stored_fetched_ = 0;
  // What the mapped ledger holds, and whether the table lags behind it.
  bool ledger_valid_ = false;
  std::string ledger_id_;
  uint64_t ledger_fetched_ = 0;
  // Whether stored_id_ and ledger_id_ are db_user_id_ (cleared when it changes, under this
  // lock), so that a store neither takes state_mu_ nor compares the ids.
  bool ids_current_ = false;
  bool commit_due_ = false;
  uint64_t committed_ms_ = 0;  // monotonic time of the last database write of the point
  std::atomic<bool> commit_queued_{false};  // a kEvCommitVersions item is on lane 0

  // Version handling is serialised: pushes, sync results and the first fetch never interleave.
  std::recursive_mutex version_mu_;
  bool sync_in_flight_ = false;
  // The newest version of the login's own fetch; gaps above it are bounded (kMaxSyncedGap).
  static constexpr uint64_t kOfflineUndecided = UINT64_MAX;
  uint64_t offline_newest_ = kOfflineUndecided;
  uint64_t sync_end_ = 0;
  // The versions the sync in flight (or the last one) asked for: the missing ones from the
  // delivered point on, past any held messages.
  std::vector<uint64_t> sync_asked_;
  // Versions given up (reported missing twice, or refused by kBarrenSyncs): the order passes
  // over each when it reaches it, so the messages held between them are delivered.
  std::set<uint64_t> given_up_;
  // Answers reporting the versions after retry_from_ missing, since the delivered point was
  // last there.
  int sync_retry_ = 0;
  uint64_t retry_from_ = 0;
  // Syncs that brought nothing since one last delivered, time-outs in a row, and the
  // monotonic time before which no sync is sent.
  int sync_barren_ = 0;
  int sync_timeouts_ = 0;
  uint64_t sync_not_before_ = 0;
  // Versions far beyond the known ones that wait for the server to confirm them, the one the
  // sync in flight asks about (0: none), and those whose message the host already has from
  // outside the order: when the order reaches one, it counts without a second delivery.
  std::set<uint64_t> unconfirmed_;
  uint64_t confirming_ = 0;
  uint64_t confirm_refused_ = 0;  // refused once; a second refusal decides
  std::set<uint64_t> delivered_outside_;

  // The scheduled sync retry.
  std::mutex retry_mu_;
  std::condition_variable retry_cv_;
  bool retry_pending_ = false;
  bool retry_running_ = false;  // the retry's sync is being sent
  uint64_t retry_due_ms_ = 0;
  bool retry_stop_ = false;
  std::chrono::milliseconds retry_delay_{1000};
  std::thread retry_thread_;

  // Lanes of received messages, by conversation; lane 0 carries everything else.
  static constexpr size_t kMessageLanes = 4;
  EventDispatcher dispatcher_;

  void DeliverLogLine(const CallBackQueueItem& item);
  std::atomic<size_t> log_waiting_{0};
  std::atomic<uint64_t> log_dropped_{0};
  EventDispatcher log_lines_;
};

// The value of `key` in a call's user data "k1=v1;k2=v2" copied into `out` (the last pair of
// that name wins; a key found in the text but naming no pair leaves `out` as it was): 0, or
// 170005 when the text does not hold `key` at all.
int CallDataValue(const std::string& data, const char* key, char* out);

// Set by every connect result, cleared by logout; read by the network watcher.
extern std::atomic<int> g_nLoginReason;

}  // namespace qxsdk
