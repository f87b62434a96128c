// QXserviceManage: numbers, queues and sends the signalling requests, holds them pending
// until their reply or time-out, limits their rate, and routes every received envelope to
// its reply or push handler on the response thread.
//
// The handlers of each request family live in their own service_manage_<family>.cc; the
// dispatch tables in service_manage_dispatch.cc name them.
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

#include "transport/proto_message_item.h"
#include "transport/service_manage_link.h"
#include "transport/service_manage_owner.h"
#include "foundation/error_codes.h"
#include "schema/envelope_types.h"
#include "schema/session.h"

namespace qx {
struct OutgoingBody;
namespace schema {
struct UpwardReply;
}
}  // namespace qx

class MsgLiteInner;

// A status the server answers a login with before its result.
enum : int {
  QX_SERVICE_MANAGE_CONNECT_ACK = 202,
};

// The type of the queue item that stands for a heartbeat; never an envelope's.
enum : int { QX_MSG_TYPE_KEEPALIVE_MARKER = -1 };
// The type of the response-queue item that answers a login whose connection went down; dropped
// when the server's answer, received before the loss, was handled first.
enum : int { QX_MSG_TYPE_LOGIN_CUT_OFF = -2 };

// Call machine messages for call signalling that was not sent or not answered.
enum : int { QX_CALL_MSG_CONNECTOR_ERR = 201, QX_CALL_MSG_CONNECTOR_EXPIRED = 202 };

// PendingRequest::state. A login is answered only on the connection it went out on: its entry
// is kLoginSending until the frame is written, kLoginLost when a connection went down
// meanwhile, and kLoginCutOff once its own connection went down (a local reply is queued
// behind whatever the connection brought before). kPendingAnswered: its time-out's local reply
// is queued.
enum : int32_t { kPendingSent = 0, kLoginSending = 1, kLoginLost = 2, kLoginCutOff = 3, kPendingAnswered = 4 };

struct PendingRequest {
  int32_t type;
  int32_t state;     // see kPendingSent
  int64_t sendTime;  // monotonic seconds
  char callId[65];
};

class QXserviceManage {
 public:
  // Starts the request and response threads at once.
  explicit QXserviceManage(ServiceManageOwner* owner, const ServiceManageLink& link = TransportServiceLink());
  ~QXserviceManage();
  QXserviceManage(const QXserviceManage&) = delete;
  QXserviceManage& operator=(const QXserviceManage&) = delete;

  // Life cycle and settings.
  int setSdkVersion(int voqsdkversion);
  int init(int voqsdkversion, const char* protobufAddr, int protobufPort);
  int setServerAddr(const char* addr, int port);
  int setRequestTimeOut(int seconds);
  // Stops and joins both worker threads, answering every request still queued or pending
  // (171141) on the way; idempotent.
  int StopProcessThreads();

  // Connector in use and the one to switch to at the next network re-initialisation.
  std::string serverAddr() const;
  int serverPort() const;
  void getServerAddr(std::string* host, int* port) const;
  std::string redirectAddr() const;
  int redirectPort() const;
  void setRedirect(const char* host, int port);
  void clearRedirect() { setRedirect("", 0); }

  // Login state that the service core reads or drops.
  std::string simplyLoginToken() const;
  void dropSimplyLoginToken();
  int mode() const;
  std::string connectorId() const;
  // The device identifier of the last login.
  std::string deviceId() const { return m_session.DeviceId(); }
  std::string sdkVersionText() const;
  // Application id and user name of the saved login.
  void savedAccount(std::string* appId, std::string* userName) const;

  // Request side.
  uint32_t GetNextClientNo();
  int SendProtoMessage(uint32_t* clientNo, int type, const uint8_t* data, int len);
  int PutReqMessage(const ProtoMessageItem& item);
  int PutReqMessageFront(const ProtoMessageItem& item);
  int GetReqMessage(ProtoMessageItem* item);
  int GetReqMessageCount();
  int AsynKeepAliveNOW();

  // Response side.
  int onTcpMessage(const uint8_t* bytes, int length, const char* host, int port);
  // Wakes the response thread only when the queue was empty: it drains the queue before it
  // waits again, so a burst of frames costs one wake-up while it is behind, not one per frame.
  int PutResMessage(ProtoMessageItem item);
  // The response thread's next frame, handled in place: valid until its next call.
  ProtoMessageItem* NextResMessage();
  int GetResMessageCount();
  int WakeResponseThread();
  int ClearMessageQueues();

  // Pending map.
  int AddPendingRequest(uint32_t clientNo, const PendingRequest& entry);
  int RemovePendingRequest(uint32_t clientNo);
  int GetPendingRequest(uint32_t clientNo, PendingRequest* entry);
  int GetPendingType(uint32_t clientNo, int* type);
  int GetPendingCount(int type, int* count);
  int UpdateResponseWait();

  int setonReloginConnector(uint32_t clientNo, int errcode);

  // Login, relogin and logout (service_manage_login.cc).
  int Asynlogin(uint32_t* clientNo, const char* userName, const char* token, const char* appId, int authType,
                int device, bool save, const char* imei, int networkType, int mode, const char* timestamp,
                const char* localApp, const char* localLang, const char* subDevice, const char* atmId);
  int AsynRelogin(uint32_t* clientNo, int networkType);
  int Asynlogout(uint32_t* clientNo);
  int onAsynlogin(const MsgLiteInner& envelope);
  int onAsynlogout(const MsgLiteInner& envelope);
  // Waits until the logout of this serial was answered, by the server or locally (its send
  // failed, or a time-out); false after timeoutMs.
  bool WaitLogoutSettled(uint32_t clientNo, int timeoutMs);
  // Authentication-state push (type 6): the server ended this session.
  int onPushKickedOff(const MsgLiteInner& envelope);
  static int MakeLoginSig(const char* userName, const char* token, const char* appId, std::string* timestamp,
                          std::string* sig);

  // One cycle of each worker loop; public so tests can drive them deterministically.
  void ReqMessageProcess();
  void ResMessageProcess();
  // On the idle response thread: once no frame has come for kResSlotsIdleMs, the items a burst
  // left in the two lists beyond kResSlotsKept are freed.
  void TrimResSlots();
  int TimeOutCheck();

  // Profile, presence, user state and contacts (service_manage_account.cc).
  int AsynSetPersonInfo(uint32_t* clientNo, const char* nickName, int sex, const char* birth, const char* sign);
  int AsynGetPersonInfo(uint32_t* clientNo, const char* userName);
  int AsynGetUserState(uint32_t* clientNo, const char* const* members, int memberCount);
  int AsynPublishPresence(uint32_t* clientNo, int type, int subtype, int network, const char* userdata);
  int AsynPublishPresence_QJ(uint32_t* clientNo, int type, int subtype, int network, const char* userdata);
  int AsynSetTopContact(uint32_t* clientNo, const char* contact, bool isTop);
  int AsynGetTopContact(uint32_t* clientNo);
  int AsynMultiDeviceOnline(uint32_t* clientNo);
  int onAsynSetPersonInfo(const MsgLiteInner& envelope);
  int onAsynGetPersonInfo(const MsgLiteInner& envelope);
  int onAsynGetUserState(const MsgLiteInner& envelope);
  int onAsynMultiDeviceOnline(const MsgLiteInner& envelope);
  int onAsynPublishPresence(const MsgLiteInner& envelope);
  int onAsynPublishPresence_QJ(const MsgLiteInner& envelope);
  int onAsynSetTopContact(const MsgLiteInner& envelope);
  int onAsynGetTopContact(const MsgLiteInner& envelope);
  int onPushPublishPresence(const MsgLiteInner& envelope);
  int onPushPublishPresence_QJ(const MsgLiteInner& envelope);
  int onPushMultiDeviceState(const MsgLiteInner& envelope);
  int onPushChatroomNotification(const MsgLiteInner& envelope);

  // Instant messages (service_manage_messages.cc).
  int AsyncSendMessage(uint32_t* clientNo, int msgType, const char* msgContent, const char* msgReceiver,
                       const char* msgDomain, bool isAnonymity, const char* extOpts);
  int AsynSendDzrMessage(uint32_t* clientNo, int event, const char* osUnityAccount, const char* msgContent,
                         const char* msgUserdata, const char* msgJsonData, const char* parameterJsonData,
                         const char* voqCustomData);
  int AsynSyncMessage(uint32_t* clientNo, const char* version);
  int AsynConfirmPushMessageVer(uint32_t* clientNo, uint64_t version);
  int AsynOperateMessage(uint32_t* clientNo, const char* version, const char* msgId, int type);
  int AsynQueryMsgReceipt(uint32_t* clientNo, const char* messageId, const char* version);
  int AsynGetRedpacketToken(uint32_t* clientNo);
  int onAsyncSendMessage(const MsgLiteInner& envelope);
  int onAsynSendDzrMessage(const MsgLiteInner& envelope);
  int onAsynSyncMessage(const MsgLiteInner& envelope);
  int onAsynOperateMessage(const MsgLiteInner& envelope);
  int onAsynQueryMsgReceipt(const MsgLiteInner& envelope);
  int onAsynGetRedpacketToken(const MsgLiteInner& envelope);
  int onPushMessage(const MsgLiteInner& envelope);
  int onPushMessageVer(const MsgLiteInner& envelope);
  int onPushDzrMessage(const MsgLiteInner& envelope);
  // Routing of these families' replies and pushes; false for other types.
  bool DispatchMessageReply(const MsgLiteInner& envelope);
  bool DispatchMessagePush(const MsgLiteInner& envelope);

  // Call-back, conference, REST-command, call-signalling and statistics requests
  // (service_manage_call.cc).
  int AsynMakeCallBack(uint32_t* clientNo, const char* caller, const char* called, const char* callerDisplay,
                       const char* calledDisplay, const char* userdata, int maxCallTime);
  int AsynInviteJoinThreePartConf(uint32_t* clientNo, const char* callSid, const char* member, const char* disName);
  int AsynSendCmdToRest(uint32_t* clientNo, int cmdId, const char* cmdData, const char* userData);
  int AsynReportMediaStatistics(uint32_t* clientNo, const uint8_t* data, int length);
  int AsyncSendP2PMessage(uint32_t* clientNo, const char* text, const char* receiver);
  int onAsynManageCall(const MsgLiteInner& envelope, const ProtoMessageItem& item);
  int onSipMessageCmdData(const MsgLiteInner& envelope);
  bool DispatchCallReply(const MsgLiteInner& envelope, const ProtoMessageItem& item);
  bool DispatchCallPush(const MsgLiteInner& envelope);
  // Server orders and the speed-test result (service_manage_notices.cc).
  int onPushIpTransfer(const MsgLiteInner& envelope);
  int onPushIpUpdate(const MsgLiteInner& envelope);
  int onPushIpSpeedTest(const MsgLiteInner& envelope);
  int onPushLogUpload(const MsgLiteInner& envelope);
  // Queued at the front; its reply is not read. Delays of -1 were not measured.
  int AsynIpSpeedResult(uint32_t* clientNo, int networkType, int subnet, const char* host, int port, int lost,
                        int averageDelay, int minDelay, int maxDelay);
  bool DispatchNoticePush(const MsgLiteInner& envelope);
  // Groups (service_manage_groups.cc).
  int AsynCreateGroup(uint32_t* clientNo, const char* groupName, int type, const char* province, const char* city,
                      int scope, const char* declared, int permission, int isDismiss, const char* groupDomain,
                      bool isDiscuss);
  int AsynDismissGroup(uint32_t* clientNo, const char* groupId);
  int AsynQuitGroup(uint32_t* clientNo, const char* groupId);
  int AsynJoinGroup(uint32_t* clientNo, const char* groupId, const char* declared);
  int AsynReplyRequestJoinGroup(uint32_t* clientNo, const char* groupId, const char* member, int confirm);
  int AsynInviteJoinGroup(uint32_t* clientNo, const char* groupId, const char* declared, const char* const* members,
                          int memberCount, int confirm);
  int AsynReplyInviteJoinGroup(uint32_t* clientNo, const char* groupId, const char* invitor, int confirm);
  int AsynQueryOwnGroup(uint32_t* clientNo, const char* borderGroupId, int pageSize, int target);
  int AsynQueryGroupDetail(uint32_t* clientNo, const char* groupId);
  int AsynModifyGroup(uint32_t* clientNo, const char* groupId, const char* groupName, int type, const char* province,
                      const char* city, int scope, const char* declared, int permission, const char* groupDomain);
  int AsynSearchPubliGroups(uint32_t* clientNo, int searchType, const char* keyword, int pageNo, int pageSize);
  int AsynQueryGroupMember(uint32_t* clientNo, const char* groupId, const char* borderMember, int pageSize);
  int AsynDeleteGroupMember(uint32_t* clientNo, const char* groupId, const char* member);
  int AsynQueryGroupMemberCard(uint32_t* clientNo, const char* belong, const char* member);
  int AsynModifyMemberCard(uint32_t* clientNo, const char* member, const char* display, const char* phone,
                           const char* mail, const char* remark, const char* belong);
  int AsynForbidMemberSpeak(uint32_t* clientNo, const char* groupId, const char* member, int isBan);
  int AsynSetGroupMessageRule(uint32_t* clientNo, const char* groupId, int notice, int push);
  int AsynSetGroupMemberRole(uint32_t* clientNo, const char* groupId, const char* member, int role);
  // Reached by nothing; answer 171005.
  int AsynUnsupportedGroupRequest(uint32_t* clientNo, const char* groupId, int value);
  int AsynUnsupportedGroupRequest(uint32_t* clientNo);
  int onAsynCreateGroup(const MsgLiteInner& envelope);
  int onAsynDismissGroup(const MsgLiteInner& envelope);
  int onAsynQuitGroup(const MsgLiteInner& envelope);
  int onAsynJoinGroup(const MsgLiteInner& envelope);
  int onAsynReplyRequestJoinGroup(const MsgLiteInner& envelope);
  int onAsynInviteJoinGroup(const MsgLiteInner& envelope);
  int onAsynReplyInviteJoinGroup(const MsgLiteInner& envelope);
  int onAsynQueryOwnGroup(const MsgLiteInner& envelope);
  int onAsynQueryGroupDetail(const MsgLiteInner& envelope);
  int onAsynModifyGroup(const MsgLiteInner& envelope);
  int onAsynSearchPubliGroups(const MsgLiteInner& envelope);
  int onAsynQueryGroupMember(const MsgLiteInner& envelope);
  int onAsynDeleteGroupMember(const MsgLiteInner& envelope);
  int onAsynQueryGroupMemberCard(const MsgLiteInner& envelope);
  int onAsynModifyMemberCard(const MsgLiteInner& envelope);
  int onAsynForbidMemberSpeak(const MsgLiteInner& envelope);
  int onAsynSetGroupMessageRule(const MsgLiteInner& envelope);
  int onAsynSetGroupMemberRole(const MsgLiteInner& envelope);
  bool DispatchGroupReply(const MsgLiteInner& envelope);

  // Meetings, interphones and video publishing (service_manage_meetings.cc). Flags travel as
  // the service's yes/no codes; ids follow the meeting-id rule of the schema.
  int AsynCreateMultimediaMeeting(uint32_t* clientNo, int voiceOrVideo, const char* meetingName, const char* password,
                                  const char* keywords, int voiceMode, int square, bool autoClose, bool autoDelete,
                                  const char* domain, int callbackMode, const char* asUserdata);
  int AsynSetConfUserState(uint32_t* clientNo, int meetingType, const char* meetingId, int authority,
                           const char* useracc, bool isVoIP, const char* state, const char* asUserdata);
  int AsynSetSpeakListen(uint32_t* clientNo, int meetingType, const char* meetingId, const char* useracc, bool isVoIP,
                         int option);
  // prototype: the envelope type, 132 to start sharing and 133 to stop.
  int AsynShareData(uint32_t* clientNo, int meetingType, const char* meetingId, const char* useracc, int prototype);
  int AsynQueryMultiMeetingMembers(uint32_t* clientNo, int meetingType, const char* meetingId);
  int AsynQueryInterphoneMembers(uint32_t* clientNo, const char* meetingId);
  int AsynDismissMultiMediaMeeting(uint32_t* clientNo, int voiceOrVideo, const char* meetingId);
  int AsynQueryMultiMediaMeetings(uint32_t* clientNo, int voiceOrVideo, const char* keywords);
  int AsynInviteJoinMultiMediaMeeting(uint32_t* clientNo, const char* meetingId, const char* members, bool isSpeak,
                                      bool isListen, const char* disNumber, const char* sdkUserData,
                                      const char* serverUserData, const char* serverJsonData);
  int AsynDeleteMemberMultiMediaMeeting(uint32_t* clientNo, int voiceOrVideo, const char* meetingId,
                                        const char* member, bool isVoIP);
  int AsynCreateInterphoneMeeting(uint32_t* clientNo, const char* const* members, int memberCount, int createMode);
  int AsynControlInterphoneMic(uint32_t* clientNo, bool isControl, const char* meetingId);
  // protoType: the envelope type, 57 to publish and 58 to stop.
  int AsynPublishVideo(uint32_t* clientNo, const char* meetingId, int protoType);
  // Reached by nothing; answer 171005 without sending anything.
  int AsynUnsupportedMeetingRequest(uint32_t* clientNo, const char* meetingId, int value);
  int AsynUnsupportedMeetingRequest(uint32_t* clientNo, const char* meetingId, const char* member, int value);
  int AsynUnsupportedMeetingRequest(uint32_t* clientNo, int value, const char* meetingId);
  int onAsynCreateMultimediaMeeting(const MsgLiteInner& envelope);
  int onAsynSetConfUserState(const MsgLiteInner& envelope);
  int onAsynSetSpeakListen(const MsgLiteInner& envelope);
  int onAsynShareData(const MsgLiteInner& envelope);
  int onAsynCancelShareData(const MsgLiteInner& envelope);
  int onAsynQueryMultiMeetingMembers(const MsgLiteInner& envelope);
  int onAsynQueryInterphoneMembers(const MsgLiteInner& envelope);
  int onAsynDismissMultiMediaMeeting(const MsgLiteInner& envelope);
  int onAsynQueryMultiMediaMeetings(const MsgLiteInner& envelope);
  int onAsynInviteJoinMultiMediaMeeting(const MsgLiteInner& envelope);
  int onAsynDeleteMemberMultiMediaMeeting(const MsgLiteInner& envelope);
  int onAsynCreateInterphoneMeeting(const MsgLiteInner& envelope);
  int onAsynControlInterphoneMic(const MsgLiteInner& envelope);
  int onAsynPublishVideo(const MsgLiteInner& envelope);
  int onAsynUnpublishVideo(const MsgLiteInner& envelope);
  bool DispatchMeetingReply(const MsgLiteInner& envelope);

  ServiceManageOwner* owner() const { return owner_; }

  // Sees every reply as it is dispatched (type, serial, error code), server-made or local.
  // For tests and diagnostics; set before traffic starts.
  using ReplyObserver = void (*)(void* context, int type, uint32_t clientNo, int errorCode);
  // The transport lost its connection (code says how): a login sent on it is answered now with
  // the code, since no answer can come; one still on its way is looked at once it is written.
  void EndLoginsOfLostConnection(int code);

  void SetReplyObserver(ReplyObserver observer, void* context) {
    replyObserverContext_ = context;
    replyObserver_ = observer;
  }

 private:
  // Queues a locally made reply carrying type, serial and error code.
  void QueueLocalReply(int type, uint32_t clientNo, int errorCode, const char* callId, int itemType = 0);
  // Fails a request that was taken from the queue or was pending: call signalling goes to the
  // call machine, everything else gets a local reply.
  void FailRequest(int type, uint32_t clientNo, int errorCode, int callMsg, const char* callId);
  bool ProtectServerCheck(const ProtoMessageItem& item);
  // Whether ProtectServerCheck would let the item through now; changes nothing.
  bool FloodAllows(const ProtoMessageItem& item);
  int FailAllPendingRequests();
  void SendItem(const ProtoMessageItem& item);
  // A request a builder made: sent on the caller's thread when the request thread would send
  // it next without waiting (see SendNow), else queued at the front or the back.
  int PutOrSendReqMessage(const ProtoMessageItem& item, bool front);
  // The request thread's step for an item, on the caller's thread, under stepLock_: false,
  // with nothing changed, when something is queued, the flood budget is spent or no connection
  // stands that takes the frame at once.
  bool SendNow(const ProtoMessageItem& item);
  static bool IsTracked(int type);  // whether a sent request waits in the pending map
  static PendingRequest PendingEntry(const ProtoMessageItem& item);
  // What follows a request's frame handed to the transport (the alarm, the response wait).
  void ItemWritten(bool tracked);
  // A login's frame is written: pending as sent, or answered at once if its connection is
  // already gone.
  void LoginWritten(uint32_t clientNo);
  void CutOffLogin(uint32_t clientNo, int code);
  int verifyType(const MsgLiteInner& envelope);
  // Returns false when the reply is an intermediate acknowledgement and must not be handled.
  bool TimeOutCheckUpdate(const MsgLiteInner& envelope);
  void DispatchReply(const MsgLiteInner& envelope, const ProtoMessageItem& item);
  void DispatchPush(const MsgLiteInner& envelope, const ProtoMessageItem& item);
  void OnUnhandled(const MsgLiteInner& envelope);
  // Serials answered by their time-out: a server reply that comes later is dropped.
  void MarkExpired(uint32_t clientNo);
  bool IsExpired(uint32_t clientNo);
  void RememberAnsweredLocked(uint32_t clientNo);
  // Answers every queued request (and, when asked, every pending one) locally with code, behind
  // the replies already received; logins of a serial above keepLoginsAfter (when not 0) stay.
  int FailQueuedRequests(int code, bool alsoPending, uint32_t keepLoginsAfter = 0);
  // Confirmations: a new one replaces the one still queued; one whose frame could not be
  // written is held and queued again after a second (unless a newer one came); one made on the
  // response thread while received frames wait behind it is queued once they are handled; a
  // logout takes the newest waiting one along.
  int PutConfirmation(const ProtoMessageItem& item);
  void PutDeferredConfirmation();
  bool HoldConfirmation(const ProtoMessageItem& item);  // false for any other type
  bool HasHeldConfirmation();
  bool RequeueHeldConfirmation();
  bool TakeWaitingConfirmation(ProtoMessageItem* out);

  void RequestLoop();
  void ResponseLoop();

  ServiceManageOwner* owner_;
  ServiceManageLink link_;

  // Run states of the two worker loops: running, asked to stop, or out of the loop
  // (PROCESS_STATUS_OVER in the trace).
  enum LoopState : int { kLoopStopAsked = 0, kLoopRunning = 1, kLoopOver = 2 };
  std::atomic<int> IsReqProcessing{kLoopRunning};
  std::atomic<int> IsResProcessing{kLoopRunning};
  std::thread reqThread_;
  std::thread resThread_;
  // Asks one of the two loops to end, wakes it until it has, and joins it.
  void StopLoop(std::atomic<int>& state, std::thread& thread, const std::function<void()>& wake);

  // Connector, redirect and login data; read by the core's threads, written by builders and
  // the response thread.
  mutable std::mutex loginLock_;
  std::string m_serverAddr;
  int m_serverPort = 0;
  std::string m_redirectAddr;
  int m_redirectPort = 0;
  // Copies of the saved login's account, for the server-list fetch before a login.
  std::string m_userName;
  std::string m_appId;
  // The kept login values, simple-login token, mode and connector id (guarded inside).
  qx::SessionKeep m_session;

  // Message families.
  int SendBody(uint32_t* clientNo, int type, int built, const std::string& body);
  int PublishPresence(uint32_t* clientNo, int type, int subtype, int network, const char* userdata, int envelopeType);
  int QueueFrame(uint32_t* clientNo, int type, const uint8_t* data, int len, bool front, bool internal);
  int QueueBody(uint32_t* clientNo, const qx::OutgoingBody& body, bool front, uint32_t* serialOut,
                bool internal = false);
  int ReportJsonReply(const MsgLiteInner& env, const qx::schema::UpwardReply& r,
                      int (*slot)(ServiceCore*, uint32_t, int32_t, const char*));
  int ReportCodeReply(const MsgLiteInner& env, int (*slot)(ServiceCore*, uint32_t, int32_t));
  int ReportJsonPush(const qx::schema::UpwardReply& r, int (*slot)(ServiceCore*, const char*));
  int ReportGroupJson(const MsgLiteInner& env, const qx::schema::UpwardReply& r,
                      int (*slot)(ServiceCore*, uint32_t, int32_t, const char*));
  // A meeting reply with a text: its trace line "<name>=<text>" (none when name is null), then
  // the slot. The list form first traces the serial, reason and text.
  int ReportMeetingText(const MsgLiteInner& env, const qx::schema::UpwardReply& r, const char* name,
                        int (*slot)(ServiceCore*, uint32_t, int32_t, const char*));
  int ReportMeetingList(const MsgLiteInner& env, const qx::schema::UpwardReply& r,
                        int (*slot)(ServiceCore*, uint32_t, int32_t, const char*));
  // The logged-in account the group requests act as.
  std::string GroupAccount() const;
  // Monotonic seconds of the last accepted user-state query.
  std::atomic<int64_t> m_lastUserStateTime{INT64_MIN / 2};
  // The customer-service agent id the host gave last.
  qx::SessionKeep m_customerService;

  std::mutex logoutLock_;
  std::condition_variable logoutCv_;
  uint32_t m_settledLogout = 0;  // under logoutLock_

  // One request's step at a time, from its taking to its frame handed over (or its failure):
  // the request thread's for the queue's head, or a host thread's for its own request sent
  // when nothing was queued (try-locked: a host never waits for the request thread). Taken
  // before reqLock_ and pendingLock_.
  std::mutex stepLock_;
  std::mutex reqLock_;
  std::deque<ProtoMessageItem> m_reqQueue;
  size_t m_reqFrontCount = 0;  // how many at the head of m_reqQueue were put at the front
  std::unique_ptr<ProtoMessageItem> m_heldConfirm;  // under reqLock_
  std::unique_ptr<ProtoMessageItem> m_deferredConfirm;  // under reqLock_, put by the response thread
  uint64_t m_deferredConfirmAt = 0;                     // under reqLock_: when it was first held
  int64_t m_heldConfirmAt = 0;
  std::mutex resLock_;
  FrameSlots m_resQueue;
  // The response thread's own: the frames it took from m_resQueue in one step, still to handle
  // (and the one in hand, before them).
  FrameSlots m_resTaken;
  static constexpr size_t kResSlotsKept = 256;
  static constexpr uint64_t kResSlotsIdleMs = 1000;
  uint64_t m_resTakenAtMs = 0;  // the response thread's own: when it last took frames
  int m_framesSinceTimeOutCheck = 0;  // the response thread's own
  std::mutex serialLock_;
  uint32_t m_clientNo = 0;
  std::mutex pendingLock_;
  std::map<int32_t, PendingRequest> m_pendingMap;
  static constexpr size_t kExpiredMemory = 4096;
  std::set<uint32_t> expired_;       // under pendingLock_
  std::deque<uint32_t> expiredOrder_;
  std::atomic<int> m_requestTimeOut{60};
  std::atomic<int> m_lostConnectionCode{0};  // how the last connection went down
  std::atomic<int> m_responseWait{3};
  std::mutex wakeLock_;

  std::atomic<ReplyObserver> replyObserver_{nullptr};
  void* replyObserverContext_ = nullptr;

  // Under stepLock_: the host's requests and the SDK's own count apart.
  struct FloodWindow {
    int count = 0;
    int64_t start = 0;
    bool open = false;
  };
  FloodWindow& FloodOf(const ProtoMessageItem& item);
  FloodWindow m_hostFlood;
  FloodWindow m_internalFlood;

  friend class ServiceManageTestAccess;
};
