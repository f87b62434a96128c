/*
 * QX client SDK: the flat C interface of libQXsdk.so.
 *
 * A host includes this one header and links libQXsdk.so. Every export returns an int: 0 (or
 * 200 for a queued request) on success, else an error code. Results of requests arrive later
 * through the four callback tables the host registers.
 *
 * Target: Linux x86-64. Records crossing the interface are packed to 1 byte, fields in the
 * order given; pointers inside them are 8 bytes on this target. Texts are NUL-terminated
 * UTF-8. Everything the SDK hands to a callback is valid only until that callback returns.
 *
 * Callbacks run on SDK threads, never under a lock an export takes, and never on the thread
 * that produced the event: they come on these roads.
 *   - The delivery thread: every result of a request (the four tables), the connection state,
 *     the version news, the logout, presence and device pushes, group and meeting notices,
 *     and everything the meeting table reports, one at a time, in the order produced.
 *   - The message lanes: received messages, in version order within their conversation (the
 *     group, or the pair of accounts), each conversation on the lane it shares with a few
 *     others. pfonOfflineMessageComplete follows every offline message.
 *   - The trace lane: pfonLogInfo, one line at a time in the order written, on a thread of its
 *     own, so that a host slow to take lines holds up no result; at most 4096 lines wait, and
 *     the count of those dropped beyond them comes as a line of its own before the next.
 *   - The call-notifier thread and the media threads: the call events (see the VoIP table).
 *   - The voice recorder's thread: pfonRecordingTimeOut, pfonRecordingAmplitude and
 *     pfonFinishedPlaying, one thread for each recording or playing.
 * A callback may call any export, QXSDK_UnInitialize included. It may take its time, but while
 * it runs, the events behind it on its road wait: a callback that blocks (on a user, on a lock
 * another callback holds, on a result that a later event brings) holds those up. It must not
 * free or keep pointers to what it was handed; copy what it needs.
 *
 * A session, in order:
 *   1. register the callback tables (SetGeneralCallBackFuction ...); they may come first;
 *   2. QXSDK_Initialize();
 *   3. the servers: SetServerAddress, or SetServerEnvType with a server-address file;
 *   4. Login(): pfonConnectState(1, 100), then (0, 200) once logged in;
 *   5. requests, messages, calls and meetings; their results arrive through the callbacks;
 *   6. Logout(), answered by pfonLogOut; QXSDK_UnInitialize().
 *
 * When an export may be called. Before QXSDK_Initialize and after QXSDK_UnInitialize an
 * export that needs the running SDK does nothing and returns 171003 (the device lists
 * -171003), unless an argument check answers first. These need no QXSDK_Initialize: the four
 * callback registrations, SetTraceFlag, SetTraceFlagEX, SetScramblerSetting, SetSelfName,
 * SetSelfPhoneNumber, SetRing, SetRingback, SetMultiMediaMeetingBeforeCreate,
 * setMultimediaMeetingBeforeInviteJoin, SetInternalDNS, CancelUploadOrDownloadNOW, the
 * voice-message exports, PrintScreen and SaveAsPic. Without a call or a session the queries
 * answer as for "none" (GetCurrentCall NULL, GetMuteStatus false, ExitMeeting -1, ...).
 * Request exports may be called before the login: they are queued, and while there is no
 * connection their callback answers 171139. The server settings are made before Login or
 * after pfonLogOut (171006 while a session is live).
 *
 * Results. An export's int is its own verdict. A request export (int *out first) returns 0
 * (or 200) once the request is queued, and writes its serial, the clientNo its result
 * callback carries, to *out when out is not NULL (where its line says so, before it checks
 * its other arguments). A request refused at the call gets no callback.
 *
 * Connection states, pfonConnectState(state, reason); each change reaches the host once:
 *   0  logged in (reason 200);
 *   1  logging in (reason 100): after Login, and when the SDK logs in again by itself;
 *   2  not connected; the reason says why: a refused login (the server's code), a connection
 *      that failed or went down (1711xx, 1713xx), 171004 when the network went away or no
 *      connection is wanted. While a session stands the SDK logs in again by itself (state 1
 *      follows); after a first login that failed, it waits for the next Login;
 *   3  another login of the account ended this session (171147);
 *   4  the server ended the session (171148).
 * After 3 and 4 nothing is retried: the host logs in again when it wants to.
 *
 * Error codes a host meets; server codes (52xxxx, 55xxxx, 58xxxx ...) pass through as the
 * server sent them. QueryErrorDescribe gives a code's text from the server's error table.
 *   1700xx  an export's refusal: 170001 a text too long, 170002 a NULL argument, 170003 an
 *           unsupported type, 170005 no such key, 170006 logged out, 170007 a bad setting,
 *           170099 not settable, 170486 a call is in progress;
 *   1702xx  the voice-message recorder; 1703xx pictures of the screen (see their exports);
 *   1710xx  the SDK: 171000 already running, 171003 not running, 171004 no network or no
 *           connection wanted, 171005 not supported, 171006 refused while a session is live,
 *           171030 a bad argument, 171031 an unreadable server file, 171038 no text known;
 *   1711xx  requests: 171130 a required text is empty, 171137 no reply within 60 s, 171139
 *           and 171140 the request could not be sent (no connection), 171141 ended by a new
 *           login or a logout, 171143 another login is under way, 171144 over 1,000 requests
 *           in 60 s, 171145 a value out of range, 171146 a user-state query within 3 s of
 *           the last, 171147 kicked off, 171148 the server ended the session;
 *   1712xx  file transfer: 171250 a bad argument, URL, path or name, 171251 no connection
 *           to the file server, 171252 to 171273 a transfer that failed;
 *   1713xx  the signalling connection: 171300 heartbeats unanswered, 171301 to 171308 a
 *           socket error, 171309 a bad frame, 171311 to 171313 the SOCKS5 proxy refused,
 *           171314 the server closed the connection;
 *   1715xx  calls and media: 171500 a bad argument or an unknown call, 171504 a call timer
 *           expired, 171505 an internal error, 171506 a call signal was not delivered,
 *           171507 to 171510 a media request refused (see the exports), 171511 no media
 *           came, 171512 the media relay failed, 171513 no codec in common, 171514 the
 *           microphone may not record; a peer's release reason 1 to 999 reaches the host as
 *           175000 plus that reason;
 *   negative  the media engine's -171005 and -171601 to -171613, and -1 or -6 where a line
 *           says so.
 *
 * Strings and arrays an export hands back (QueryErrorDescribe, MakeCall, GetCurrentCall, the
 * device and statistics lists) belong to the SDK: the host neither frees nor keeps them past
 * what their line says. The snapshots' Ex forms are the exception: the host frees their data.
 *
 * Logs. SetTraceFlag and SetTraceFlagEX: levels 5 to 9 write the SDK log file and print each
 * of its lines' time stamps to standard output; from level 10 on the service trace is written
 * too, each line to its file, to standard output and to pfonLogInfo. A host whose standard
 * output matters keeps the level below 5, or redirects it. Secrets (tokens, passwords, keys)
 * never reach a log or pfonLogInfo.
 */
#ifndef QXSDK_QXSDK_H
#define QXSDK_QXSDK_H

#include <stddef.h>
#include <stdint.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#define QXSDK_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Sizes of the message-id out-buffers the message exports fill: the host passes at least
 * QXSDK_MSGID_SIZE bytes (64 characters and the NUL), or NULL.
 * A message id of a sent message is the session's link id, "|" and the serial. The link id is
 * a session credential (it logs the session in again): do not log a message id, show it or
 * pass it to anyone but this SDK, which takes it back whole for DeleteMessage and
 * WithDrawMessage. The SDK's own logs and log hook show it masked. */
#define QXSDK_MSGID_SIZE 65
/* Longest user name Login accepts. */
#define QXSDK_MAX_USERNAME 65
/* Longest text SendTextMessage accepts, in bytes. */
#define QXSDK_MAX_TEXT 4095
/* Longest server host SetServerAddress accepts, spaces around it not counted. */
#define QXSDK_MAX_HOST 127

/* ---------------------------------------------------------------------------------------- */
/* Records                                                                                   */
/* ---------------------------------------------------------------------------------------- */
#pragma pack(push, 1)

/* The login record; authType selects which secret is used: password for 3 and 5,
 * accessToken for 4, token for every other type. */
typedef struct LoginInfo {
  int32_t authType;
  const char *userName; /* required, at most 65 characters */
  const char *password;
  const char *appId;
  const char *token;
  const char *timestamp;
  const char *accessToken;
} LoginInfo; /* 52 bytes */

/* The own profile (1187 bytes). */
typedef struct PersonInfoRecord {
  uint64_t version;
  int32_t sex;
  char nickName[129];
  char birth[21];
  char sign[1025];
} PersonInfoRecord;

/* One user of a user-state query or one friend of a presence push (4392 bytes). */
typedef struct UserStateRecord {
  char useracc[129];
  char nickname[129];
  char timestamp[21];
  char userdata[4097];
  int32_t network;
  int32_t state;
  int32_t subType;
  int32_t device;
} UserStateRecord;

/* One device of the own account (8 bytes). */
typedef struct DeviceStateRecord {
  int32_t state;
  int32_t deviceType;
} DeviceStateRecord;

/* Every message event: sent, received, offline, file, operation notices (22,567 bytes). */
typedef struct MessageRecord {
  int32_t msgType;
  char msgId[65];
  char dateCreated[21];
  char sender[65];
  char receiver[65];
  char content[4097];
  char userData[4097];
  char senderNickName[129];
  char fileName[513];
  char sessionId[65];
  char fileUrl[513];
  char serverMsgId[65];
  int32_t isGroup;
  uint64_t fileSize;
  uint64_t offset;
  int32_t isAt;
  int32_t operateType;
  int32_t isSave;
  int32_t isOfflinePush;
  int32_t isHint;
  int32_t isSyncMsg;
  int32_t reserved; /* 1 for a message delivered as an offline message */
  char title[513];
  char imagePath[4097];
  char desc[4097];
  char url[4097];
  uint64_t originFileLen;
  char *extData; /* upload results only */
} MessageRecord;

/* A customer-service command push (271 bytes). */
typedef struct DzrCmdRecord {
  int32_t event;
  char osUnityAccount[65];
  char userAccount[65];
  char nickName[129];
  int32_t queueType;
  int32_t serviceUpgradeQueueType;
} DzrCmdRecord;

/* One entry of the own-group list. */
typedef struct GroupRecord {
  char groupId[34];
  char name[129];
  char owner[129];
  int32_t scope;
  int32_t permission;
  int32_t numbers;
  int32_t isNotice;
  uint8_t isDiscuss;
} GroupRecord;

/* One entry of a public-group search. */
typedef struct PublicGroupRecord {
  char groupId[34];
  char name[129];
  char owner[129];
  char declared[513];
  int32_t scope;
  int32_t permission;
  int32_t numbers;
  uint8_t reserved;
} PublicGroupRecord;

/* One member of a group. */
typedef struct GroupMemberRecord {
  char member[65];
  char nickname[129];
  int32_t speakState;
  int32_t role;
  int32_t sex;
} GroupMemberRecord;

/* A group's details. */
typedef struct GroupDetailRecord {
  char groupId[34];
  char name[129];
  char owner[129];
  int32_t type;
  char province[65];
  char city[65];
  int32_t scope;
  char declared[513];
  char createdate[21];
  int32_t numbers;
  int32_t isNotice;
  int32_t permission;
  char groupDomain[513];
  uint8_t isDiscuss;
} GroupDetailRecord;

/* A group member card. */
typedef struct MemberCardRecord {
  char member[65];
  char groupId[34];
  char display[129];
  char tel[34];
  char mail[129];
  char remark[513];
  int32_t speakState;
  int32_t role;
  int32_t sex;
} MemberCardRecord;

/* The host's group record for ModifyGroup (1332 bytes); the last byte is kept with the request
 * and handed back with its result, never sent. */
typedef struct ModifyGroupInfo {
  char groupId[34];
  char groupName[129];
  int32_t type;
  char province[65];
  char city[65];
  int32_t scope;
  char declared[513];
  int32_t permission;
  char groupDomain[513];
  uint8_t reserved;
} ModifyGroupInfo;

/* Group notices. Every notice record starts with sender, groupId, groupName and dateCreated
 * (GroupNoticeRecord2 puts confirm before them). The audit type of the notice picks the record:
 *   audit 1 -> kind 0, GroupNoticeRecord1 (960 bytes)   audit 7, 8 -> kinds 6, 7, GroupNoticeRecord7 (512)
 *   audit 2 -> kind 1, GroupNoticeRecord2 (960)         audit 10 -> kind 8, GroupNoticeRecord10 (1339)
 *   audit 3 -> kind 2, GroupNoticeRecord3 (956)         audit 12, 13 -> kinds 9, 10, GroupNoticeRecord12 (447)
 *   audit 4 -> kind 3, GroupNoticeRecord4 (249)
 *   audit 5, 6 -> kinds 4, 5, GroupNoticeRecord5 (443)
 * Other audit types are not handed to the host. */
#define QXSDK_GROUP_NOTICE_HEAD \
  char sender[65];              \
  char groupId[34];             \
  char groupName[129];          \
  char dateCreated[21]
typedef struct GroupNoticeRecord1 {
  QXSDK_GROUP_NOTICE_HEAD;
  char declared[513];
  char nickname[129];
  char member[65];
  int32_t confirm;
} GroupNoticeRecord1;
typedef struct GroupNoticeRecord2 {
  int32_t confirm;
  QXSDK_GROUP_NOTICE_HEAD;
  char declared[513];
  char member[65];
  char nickname[129];
} GroupNoticeRecord2;
typedef struct GroupNoticeRecord3 {
  QXSDK_GROUP_NOTICE_HEAD;
  char member[65];
  char declared[513];
  char nickname[129];
} GroupNoticeRecord3;
typedef struct GroupNoticeRecord4 {
  QXSDK_GROUP_NOTICE_HEAD;
} GroupNoticeRecord4;
typedef struct GroupNoticeRecord5 {
  QXSDK_GROUP_NOTICE_HEAD;
  char member[65];
  char nickname[129];
} GroupNoticeRecord5;
typedef struct GroupNoticeRecord7 {
  QXSDK_GROUP_NOTICE_HEAD;
  char member[65];
  char admin[65];
  char nickname[129];
  int32_t confirm;
} GroupNoticeRecord7;
typedef struct GroupNoticeRecord10 {
  QXSDK_GROUP_NOTICE_HEAD;
  char member[65];
  char ext[1025];
} GroupNoticeRecord10;
typedef struct GroupNoticeRecord12 {
  QXSDK_GROUP_NOTICE_HEAD;
  char member[65];
  char nickname[129];
  int32_t role;
} GroupNoticeRecord12;
#undef QXSDK_GROUP_NOTICE_HEAD

/* What pfonReceiveGroupNoticeMessage gets: the kind and the notice record of that kind. */
typedef struct GroupNoticeMessage {
  int32_t kind;
  void *notice;
} GroupNoticeMessage;

/* The party pair of a call-back request (172 bytes). */
typedef struct CallBackRecord {
  char caller[65];
  char called[65];
  char callerDisplay[21];
  char calledDisplay[21];
} CallBackRecord;

/* One meeting of a meeting query, or a created meeting. */
typedef struct MeetingResultRecord {
  int32_t meetingType;
  int32_t hasPassword;
  int32_t square;
  int32_t joined;
  char meetingId[129];
  char meetingName[129];
  char creator[65];
  char keywords[129];
} MeetingResultRecord;

/* One member of a meeting. */
typedef struct MeetingMemberRecord {
  int32_t meetingType;
  int32_t type;
  int32_t videoState;
  int32_t dataState;
  char forbid[9];
  char member[65];
  char state[65];
  char userdata[1025];
  uint8_t isVoipAccount;
  uint8_t online;
  uint8_t mic;
} MeetingMemberRecord;

/* An interphone meeting notice. */
typedef struct InterphoneMeetingMsgRecord {
  int32_t var;
  int32_t type;
  char receiver[65];
  char interphoneid[65];
  char from[65];
  char datecreated[21];
  char state[65];
  char userdata[1025];
  char who[65];
  char reserved[64];
} InterphoneMeetingMsgRecord;

/* A voice meeting notice. */
typedef struct VoiceMeetingMsgRecord {
  int32_t var;
  int32_t type;
  char sender[65];
  char receiver[65];
  char chatroomid[65];
  char forbid[9];
  char state[65];
  char userdata[1025];
  char who[65];
  uint8_t isVoipAccount;
} VoiceMeetingMsgRecord;

/* A video meeting notice. */
typedef struct VideoMeetingMsgRecord {
  int32_t var;
  int32_t type;
  int32_t videostate;
  int32_t datastate;
  char sender[65];
  char receiver[65];
  char roomid[65];
  char forbid[9];
  char state[65];
  char userdata[1025];
  char who[65];
  uint8_t isVoipAccount;
} VideoMeetingMsgRecord;

/* A call's progress (203 bytes): event 0 proceeding, 1 alerting, 3 answered, 4 released.
 * caller is the calling party (the own account for an outgoing call), called the called one. */
typedef struct VoIPCallEventRecord {
  int32_t event;
  int32_t callType;
  char callId[65];
  char caller[65];
  char called[65];
} VoIPCallEventRecord;

/* An incoming call (284 bytes): the remote caller and the invitation's nickname and tel. */
typedef struct IncomingCallRecord {
  int32_t callType;
  char callId[65];
  char caller[65];
  char nickname[129];
  char tel[21];
} IncomingCallRecord;

/* An incoming conference call (4510 bytes); userData is the invitation's "sud" decoded. */
typedef struct MeetingIncomingRecord {
  int32_t confType;
  char confId[129];
  char callId[65];
  char caller[65];
  char nickname[129];
  char tel[21];
  char userData[4097];
} MeetingIncomingRecord;

/* The request of a SetMeetingSpeakListen result (203 bytes). */
typedef struct SpeakListenRecord {
  int32_t meetingType;
  char meetingId[129];
  char member[65];
  int32_t option;
  uint8_t isVoIP;
} SpeakListenRecord;

/* The request of a SetMeetingMemberState result (211 bytes); state is NULL when the request
 * had none. */
typedef struct MeetingMemberStateRecord {
  int32_t meetingType;
  char meetingId[129];
  char member[65];
  int32_t authority;
  uint8_t isVoIP;
  char *state;
} MeetingMemberStateRecord;

/* A three-party conference notice (261 bytes): var is 601 or 602, member the notice's member. */
typedef struct ThreePartConfNoticeRecord {
  int32_t var;
  char member[257];
} ThreePartConfNoticeRecord;

/* Sharing: a screen (type 0, named "desktop <id>") or a window (type 1, named by the first 32
 * bytes of its title) that a call can share (524 bytes). */
typedef struct ShareDeviceInfo {
  int64_t id;
  char name[512];
  int32_t type;
} ShareDeviceInfo;

#pragma pack(pop)

/* Call statistics records (1-byte packing). */
#pragma pack(push, 1)
/* The RTCP figures of one channel of a call (34 bytes). fractionLost in 1/256 of the last
 * report interval, jitterSamples in RTP clock units, bytes are RTP payload bytes. */
typedef struct CallStatisticsRecord {
  uint16_t fractionLost;
  uint32_t cumulativeLost;
  uint32_t extendedMax;
  uint32_t jitterSamples;
  int32_t rttMs;
  uint32_t bytesSent;
  uint32_t packetsSent;
  uint32_t bytesReceived;
  uint32_t packetsReceived;
} CallStatisticsRecord;

/* One video stream a call sends (93 bytes); codecName holds at most 64 characters. */
typedef struct VideoSenderStatistics {
  int32_t channelId;
  char codecName[65];
  int32_t transmitBitrate;
  int32_t width;
  int32_t height;
  int32_t frameRate;
  int32_t lossPercent;
  int32_t rttMs;
} VideoSenderStatistics;

/* One video stream a call receives (85 bytes). */
typedef struct VideoReceiverStatistics {
  int32_t channelId;
  char codecName[65];
  int32_t transmitBitrate;
  int32_t width;
  int32_t height;
  int32_t frameRate;
} VideoReceiverStatistics;
#pragma pack(pop)

#pragma pack(push, 1)
/* The request of a DeleteMemberMultiMediaMeeting result (199 bytes). */
typedef struct MeetingMemberOpRecord {
  char meetingId[129];
  char member[65];
  int32_t meetingType;
  uint8_t isVoIP;
} MeetingMemberOpRecord;

/* The request of an InviteJoinMultiMediaMeeting result (147 bytes): members holds memberCount
 * texts (an entry the request had empty is NULL; the array is NULL for no members), valid
 * until the callback returns. */
typedef struct MeetingInvitationRecord {
  char meetingId[129];
  char **members;
  int32_t reserved;
  int32_t memberCount;
  uint8_t isSpeak;
  uint8_t isListen;
} MeetingInvitationRecord;
#pragma pack(pop)

typedef struct GroupRequestParam GroupRequestParam;

/* ---------------------------------------------------------------------------------------- */
/* Host callback tables. A NULL field means the host is not interested in that event.       */
/* clientNo is the serial an export returned; reason is 200 on success, else an error code. */
/* ---------------------------------------------------------------------------------------- */

/* pfonConnectState(state, reason): the connection states at the top of this header.
 * pfonLogInfo: each service-trace line (from trace level 10 on). pfonLogOut(reason): the
 * answer to Logout. All on the delivery thread but pfonLogInfo (the trace lane); a login's
 * pfonSoftVersion comes right after its pfonConnectState(0, 200), and the kick-off text of a
 * login that ends another device's session reaches pfonLogInfo on the delivery thread, just
 * before its connection state. */
typedef struct GeneralCallBackInterface {
  void (*pfonLogInfo)(const char *text);
  void (*pfonLogOut)(int reason);
  void (*pfonConnectState)(int state, int reason);
  void (*pfonSetPersonInfo)(unsigned int clientNo, int reason, uint64_t version);
  void (*pfonGetPersonInfo)(unsigned int clientNo, int reason, PersonInfoRecord *info);
  void (*pfonGetUserState)(unsigned int clientNo, int reason, int count, UserStateRecord *states);
  void (*pfonPublishPresence)(unsigned int clientNo, int reason);
  void (*pfonReceiveFriendsPublishPresence)(int count, UserStateRecord *states);
  void (*pfonSoftVersion)(const char *softVersion, int updateMode, const char *updateDesc);
  void (*pfonGetOnlineMultiDevice)(unsigned int clientNo, int reason, int count,
                                   DeviceStateRecord *devices);
  void (*pfonReceiveMultiDeviceState)(int count, DeviceStateRecord *devices);
  void (*pfonSendCmdToRest)(unsigned int clientNo, int reason);
  void (*pfonPublishPresence_QJ)(unsigned int clientNo, int reason);
  void (*pfonReceiveFriendsPublishPresence_QJ)(int count, UserStateRecord *states);
} GeneralCallBackInterface;

typedef struct MessageCallBackInterface {
  void (*pfonSendTextMessage)(unsigned int clientNo, int reason, MessageRecord *msg);
  void (*pfonReceiveMessage)(MessageRecord *msg);
  void (*pfonReceiveOfflineMessage)(MessageRecord *msg);
  void (*pfonSendMediaFile)(unsigned int clientNo, int reason, MessageRecord *msg);
  void (*pfonDownloadFileComplete)(unsigned int clientNo, int reason, MessageRecord *msg);
  void (*pfonRateOfProgressAttach)(unsigned int clientNo, uint64_t rateSize, uint64_t fileSize,
                                   MessageRecord *msg);
  void (*pfonReceiveFile)(MessageRecord *msg);
  void (*pfonOfflineMessageCount)(int count);
  int (*pfonGetOfflineMessage)(void); /* how many offline messages to fetch; < 0 means all */
  void (*pfonOfflineMessageComplete)(void);
  void (*pfonRecordingTimeOut)(int durationMs, const char *userData);
  void (*pfonFinishedPlaying)(const char *userData, int reason);
  void (*pfonRecordingAmplitude)(double level, const char *userData);
  void (*pfonDeleteMessage)(unsigned int clientNo, int reason, int type, const char *msgId);
  void (*pfononReceiveNoVersionMessage)(MessageRecord *msg);
  void (*pfonOnReceiveOperateNoticeMessage)(MessageRecord *notice);
  void (*pfonSetTopContact)(unsigned int clientNo, int reason);
  void (*pfonGetTopContact)(unsigned int clientNo, int reason, int count, char **contacts);
  void (*pfonWithDrawMessage)(unsigned int clientNo, int reason);
  void (*pfonUploadVTMFileOrBuf)(unsigned int clientNo, int reason, const char *fileUrl);
  void (*pfonReceiveServerUndefineMessage)(MessageRecord *msg);
  void (*pfonSendDzrMessage)(unsigned int clientNo, int reason, const char *message);
  void (*pfonReceiveDzrMessage)(MessageRecord *msg);
  void (*pfonReceiveDzrCmdMessage)(DzrCmdRecord *cmd);
  void (*pfonCreateGroup)(unsigned int clientNo, int reason, const char *groupId);
  void (*pfonDismissGroup)(unsigned int clientNo, int reason, const char *groupId);
  void (*pfonQuitGroup)(unsigned int clientNo, int reason, const char *groupId);
  void (*pfonJoinGroup)(unsigned int clientNo, int reason, const char *groupId);
  void (*pfonReplyRequestJoinGroup)(unsigned int clientNo, int reason, const char *groupId,
                                    const char *member, int confirm);
  void (*pfonInviteJoinGroup)(unsigned int clientNo, int reason, const char *groupId,
                              int confirm, int memberCount, const char **members);
  void (*pfonReplyInviteJoinGroup)(unsigned int clientNo, int reason, const char *groupId,
                                   const char *member, int confirm);
  void (*pfonQueryOwnGroup)(unsigned int clientNo, int reason, int count, GroupRecord *groups);
  void (*pfonQueryGroupDetail)(unsigned int clientNo, int reason, GroupDetailRecord *detail);
  void (*pfonModifyGroup)(unsigned int clientNo, int reason, ModifyGroupInfo *info);
  void (*pfonSearchPublicGroup)(unsigned int clientNo, int reason, int searchType,
                                const char *keyword, int count, PublicGroupRecord *groups);
  void (*pfonQueryGroupMember)(unsigned int clientNo, int reason, const char *groupId,
                               int count, GroupMemberRecord *members);
  void (*pfonDeleteGroupMember)(unsigned int clientNo, int reason, const char *groupId,
                                const char *member);
  void (*pfonQueryGroupMemberCard)(unsigned int clientNo, int reason, MemberCardRecord *card);
  void (*pfonModifyGroupMemberCard)(unsigned int clientNo, int reason, MemberCardRecord *card);
  void (*pfonForbidMemberSpeakGroup)(unsigned int clientNo, int reason, const char *groupId,
                                     const char *member, int isBan);
  void (*pfonSetGroupMessageRule)(unsigned int clientNo, int reason, const char *groupId,
                                  int isBan);
  void (*pfonReceiveGroupNoticeMessage)(GroupNoticeMessage *notice);
  void (*pfonSetGroupMemberRole)(unsigned int clientNo, int reason);
  void (*pfonSearchPublicGroupPaging)(unsigned int clientNo, int reason, int searchType,
                                      const char *keyword, int count, PublicGroupRecord *groups,
                                      int page);
} MessageCallBackInterface;

/* Call events. pfonCallIncoming, pfnonCallEvents (progress, answer, release), pfonDtmfReceived,
 * the media-type switches and pfonFloorStatusNotify come on the SDK's call-notifier thread, one at
 * a time, in the order the calls produced them: a call's answer comes before its release, and
 * its release comes once and last. A callback there that blocks holds up the call events
 * behind it, not the calls. Hold and resume, the remote video size, pfonNoCamera,
 * pfonNoMicRecording, pfonMakeCallBack and the three-party results and notices come on the
 * delivery thread, in the order produced; media data (pfonAudioData ... pfonVideoCaptureData)
 * on the media engine's threads; pfonLiveStreamNetworkStatus and
 * pfonLiveStreamVideoResolution on the stream's own thread. */
typedef struct VoIPCallBackInterface {
  void (*pfnonCallEvents)(int reason, VoIPCallEventRecord *event);
  void (*pfonMakeCallBack)(unsigned int clientNo, int reason, CallBackRecord *callBack);
  void (*pfonCallIncoming)(IncomingCallRecord *incoming);
  int (*pfonDtmfReceived)(const char *callid, int dtmf);
  void (*pfonSwitchCallMediaTypeRequest)(const char *callid, int video, int reason);
  void (*pfonSwitchCallMediaTypeResponse)(const char *callid, int video, int reason);
  void (*pfonRemoteVideoRatio)(const char *callid, int width, int height, int type,
                               const char *member);
  void (*pfonNoCamera)(const char *callid);
  void (*pfonNoMicRecording)(const char *callid, int reason);
  /* handle: the live stream's handle, as CreateLiveStream gave it; status: QXSDK_LIVE_STREAM_*. */
  void (*pfonLiveStreamNetworkStatus)(int handle, int status);
  void (*pfonLiveStreamVideoResolution)(int handle, int width, int height);
  void (*pfonFloorStatusNotify)(const char *callid, int reason);
  void (*pfonInviteJoinThreePartConf)(unsigned int clientNo, int reason, void *reserved);
  void (*pfonReceiveThreePartConfNotification)(ThreePartConfNoticeRecord *notice, void *reserved);
  void (*pfonRequestThreeConfMemberVideo)(int reason, const char *conferenceId,
                                          const char *member, int type, int reserved);
  void (*pfonCancelThreeConfMemberVideo)(int reason, const char *conferenceId,
                                         const char *member, int type, int reserved);
  void (*pfonCallPaused)(const char *callid, int type, int reason, int reserved);
  void (*pfonCallResumed)(const char *callid, int type, int reason, int reserved);
  /* Media data, with the media engine's values passed on unchanged. */
  void (*pfonAudioData)(const char *callid, intptr_t a, intptr_t b, intptr_t c, intptr_t d,
                        int flag);
  void (*pfonVideoData)(const char *callid, intptr_t a, intptr_t b, intptr_t c, intptr_t d,
                        int flag);
  void (*pfonAudioCaptureData)(const char *callid, intptr_t a, intptr_t b, intptr_t c,
                               intptr_t d, intptr_t e);
  void (*pfonVideoCaptureData)(const char *callid, intptr_t a, intptr_t b, intptr_t c,
                               intptr_t d, intptr_t e, intptr_t f);
} VoIPCallBackInterface;

/* Meetings. Every callback of this table comes on the delivery thread, in the order produced:
 * a meeting's creation or join result, its notices, the requests' results, the incoming
 * meeting and the exit all travel that one road, so that a meeting's result comes before the
 * notices its start brings, and its exit after them. */
typedef struct MeetingCallBackInterface {
  void (*pfonCreateInterphoneMeeting)(unsigned int clientNo, int reason, const char *interphoneId);
  void (*pfonControlInterphoneMic)(unsigned int clientNo, int reason, const char *controller,
                                   const char *interphoneId, int requestControl);
  void (*pfonReceiveInterphoneMeetingMessage)(InterphoneMeetingMsgRecord *notice);
  void (*pfonMeetingIncoming)(MeetingIncomingRecord *incoming);
  void (*pfonReceiveVoiceMeetingMessage)(VoiceMeetingMsgRecord *notice);
  void (*pfonReceiveVideoMeetingMessage)(VideoMeetingMsgRecord *notice);
  void (*pfonCreateMultimediaMeeting)(unsigned int clientNo, int reason,
                                      MeetingResultRecord *meeting);
  void (*pfonJoinMeeting)(int reason, const char *meetingId);
  void (*pfonQueryMeetingMembers)(unsigned int clientNo, int reason, const char *meetingId,
                                  int count, MeetingMemberRecord *members);
  void (*pfonDismissMultiMediaMeeting)(unsigned int clientNo, int reason, const char *meetingId);
  void (*pfonQueryMultiMediaMeetings)(unsigned int clientNo, int reason, int count,
                                      MeetingResultRecord *meetings);
  void (*pfonDeleteMemberMultiMediaMeeting)(unsigned int clientNo, int reason,
                                            MeetingMemberOpRecord *member);
  void (*pfonInviteJoinMultiMediaMeeting)(unsigned int clientNo, int reason,
                                          MeetingInvitationRecord *invitation);
  void (*pfonPublishVideo)(unsigned int clientNo, int reason, const char *meetingId);
  void (*pfonUnpublishVideo)(unsigned int clientNo, int reason, const char *meetingId);
  void (*pfonRequestConferenceMemberVideo)(int reason, const char *conferenceId,
                                           const char *member, int type);
  void (*pfonCancelConferenceMemberVideo)(int reason, const char *conferenceId,
                                          const char *member, int type);
  void (*pfonExitMeeting)(const char *meetingId);
  void (*pfonExitInterphoneMeeting)(const char *interphoneId);
  void (*pfonSetMeetingSpeakListen)(unsigned int clientNo, int reason,
                                    SpeakListenRecord *request);
  void (*pfonSetMeetingMemberState)(unsigned int clientNo, int reason,
                                    MeetingMemberStateRecord *request);
  void (*pfonPublishShareData)(unsigned int clientNo, int reason, const char *meetingId);
  void (*pfonUnpublishShareData)(unsigned int clientNo, int reason, const char *meetingId);
} MeetingCallBackInterface;

/* ---------------------------------------------------------------------------------------- */
/* Start-up, shut-down and callback registration                                             */
/* ---------------------------------------------------------------------------------------- */

/* Starts the SDK: its threads, the local database qxsystem.db and the server addresses of
 * sdk_server_config.xml, both in the executable's folder. 0, or 171000 when it is already
 * running (and then changes nothing). After QXSDK_UnInitialize it may be called again. */
QXSDK_API int QXSDK_Initialize(void);
/* Stops the SDK: logs out when logged in (waiting up to a second for the answer), ends the
 * calls and file transfers, and joins its threads. 0, or 171003 when it was not running.
 * From its first step on every export answers 171003 (QXSDK_Initialize waits for the stop's
 * end, and answers 171000 inside a callback while the stop runs). Each request accepted before
 * gets its result (171141 for one the server never answered) and each call its release, and no
 * call stays in progress for the next start. Called inside a callback, it returns at once and
 * the stop ends on a thread of its own once the callback has returned; a QXSDK_UnInitialize
 * from a host thread meanwhile waits for that end, and so does the process's exit. Once it has
 * ended, no SDK thread runs and the SDK holds no descriptor but the database qxsystem.db and
 * the log and trace files the host named. GStreamer, once a call, a live stream or the voice
 * recorder used it, keeps threads of its libraries' own for the life of the process (GLib's
 * "gmain" and "pool-spawner" among them); they hold nothing of the SDK's. */
QXSDK_API int QXSDK_UnInitialize(void);

/* Register the host's tables, at any time, before QXSDK_Initialize too. Each copies the
 * table (which the host may free afterwards); a later call replaces it. NULL: 170002. */
QXSDK_API int SetGeneralCallBackFuction(const GeneralCallBackInterface *table);
QXSDK_API int SetMessageCallBackFunction(const MessageCallBackInterface *table);
QXSDK_API int SetVoIPCallBackFuction(const VoIPCallBackInterface *table);
QXSDK_API int SetMeetingCallBackFuction(const MeetingCallBackInterface *table);

/* ---------------------------------------------------------------------------------------- */
/* Login, presence, profile and settings. Request exports write their serial to *out        */
/* (when out is not NULL) before they check their other arguments.                          */
/* ---------------------------------------------------------------------------------------- */

/* 170002 for a NULL record or user name, 170001 for a user name over 65 characters, 171143
 * while another login is under way (nothing changes; its outcome is the one to wait for). The
 * outcome arrives as pfonConnectState. */
QXSDK_API int Login(const LoginInfo *info);
/* Ends the session: its calls and file transfers end, and the server is told. 0, then
 * pfonLogOut(200), or pfonLogOut(171139) when there was no connection to tell it on. */
QXSDK_API int Logout(void);
/* Publish the own presence (type, subtype and data go to the server as they are); the
 * results are pfonPublishPresence and pfonPublishPresence_QJ. */
QXSDK_API int PublishPresence(int *out, int type, int subtype, const char *data);
QXSDK_API int PublishPresence_QJ(int *out, int type, int subtype, const char *data);
/* The online state of membercount accounts, as pfonGetUserState. A NULL members array with a
 * positive count is refused with 170002, a query within 3 s of the last with 171146. */
QXSDK_API int GetUserState(int *out, const char **members, int membercount);
/* The account's other logged-in devices, as pfonGetOnlineMultiDevice. */
QXSDK_API int GetOnlineMultiDevice(int *out);
/* Sets the own nickName, sex, birth and sign (version is not sent); the result is
 * pfonSetPersonInfo. 170002 for a NULL record. */
QXSDK_API int SetPersonInfo(int *out, const PersonInfoRecord *info);
/* A user's profile, as pfonGetPersonInfo. */
QXSDK_API int GetPersonInfo(int *out, const char *userName);
/* Marks a contact as top contact or not, and lists them: pfonSetTopContact and
 * pfonGetTopContact, in the message table. */
QXSDK_API int SetTopContact(int *out, const char *contact, bool isTop);
QXSDK_API int GetTopContact(int *out);
/* A command for the service's REST side, passed on as it is; the result is pfonSendCmdToRest. */
QXSDK_API int SendCmdToRest(int *out, int cmdid, const char *cmdData);
/* A new serial (above 0), as the request exports take them; 171003 when not running. */
QXSDK_API int GetSerialNunber(void);
/* The text of an error code from the server's error table, ServerSDKErrorCode.xml in the
 * folder of the server-address file: 0 with *describe pointing at the text, which stays
 * valid on the calling thread until its next QueryErrorDescribe. A code the table lacks,
 * or no table: 171038, *describe unchanged, and the SDK asks the file server for the text
 * (at most once in 10 s) and adds it to the table, so that a later call finds it.
 * 170002 for a NULL describe. */
QXSDK_API int QueryErrorDescribe(const char **describe, int errCode);
/* The SOCKS5 proxy of the logins from the next one on: authType 0 (none) or 2 (userName and
 * userPass, each up to 255 characters), a host up to 255 characters, a port 1 to 65535.
 * 0, or 171030 for anything else, which leaves no proxy set. A proxy turns peer-to-peer
 * media off. */
QXSDK_API int SetNetworkProxy(const char *proxyHost, int proxyPort, int authType,
                              const char *userName, const char *userPass);
/* The ports at which the file server and the load balancer speak HTTPS and the connector TLS
 * (28090, 28888, 28085 by default), and the switches that use them on every port; from the
 * next login and server choice on. 0. */
QXSDK_API int SetHttpsPort(int fileServerPort, int lvsPort, int connectorPort);
QXSDK_API int EnableSecureTansport(bool fileServerHttps, bool lvsServerHttps,
                                   bool connectorServerTLS);
/* The connector and the file server: hosts of 1 to QXSDK_MAX_HOST characters, ports 1 to
 * 65535, else 171030 and nothing is stored; 171006 while a session is live (from Login until
 * pfonLogOut, or until a failed login is given up): log out first. */
QXSDK_API int SetServerAddress(const char *protobufAddr, int protobufPort,
                               const char *fileHttpAddr, int fileHttpPort);
/* envType 0 production, 1 sandbox; configFile (UTF-8, may be NULL) names the server-address
 * file, and qxsystem.db moves next to it. 171006 while a session is live, as above. */
QXSDK_API int SetServerEnvType(int envType, const char *configFile);
/* Always 170099. */
QXSDK_API int SetInternalDNS(void);
/* The received messages are confirmed to the server once every frequency of them (10 by
 * default; a login's answer may set it too). Returns frequency. */
QXSDK_API int SetConfirmMsgVersionFrequency(int frequency);
/* The own name and phone number that calls carry as the caller's nickname and tel (NULL
 * changes nothing). 0. */
QXSDK_API int SetSelfName(const char *name);
QXSDK_API int SetSelfPhoneNumber(const char *phone);

/* Log switches. level < 0: the SDK log and the service trace off; 0..4: nothing changes but
 * the stored level; 5..9: the SDK log on, in the folder of logFileName (UTF-8, may be NULL);
 * 10 and above: the service trace on too, at that level (10 error .. 13 debug), into
 * logFileName. SetTraceFlag uses plain files of up to 50 MiB. SetTraceFlagEX: logType 1 puts
 * the logs into hourly files in day folders beside logFileName, kept logDays days (at least
 * 1); logMaxSize is the SDK log's size cap in MiB. The result carries no information. */
QXSDK_API int SetTraceFlag(int level, const char *logFileName);
QXSDK_API void SetTraceFlagEX(int level, const char *logFileName, int logType, int logMaxSize,
                              int logDays);

/* The message scrambler's settings, shared with the server (the defaults are the service's):
 *   "messageKey", "meetingKey"   32 hexadecimal digits
 *   "substitution"               16 hexadecimal digits, a nibble map that is its own inverse
 *   "keyMasks", "whitening"      16 hexadecimal digits (8 bytes)
 * 0, 170002 for a NULL argument, 170007 for an unknown name or a value out of shape (the
 * setting then stays as it was). Set them before Login; they are never logged. */
QXSDK_API int SetScramblerSetting(const char *name, const char *value);

/* ---------------------------------------------------------------------------------------- */
/* Messages and tools                                                                        */
/* ---------------------------------------------------------------------------------------- */

/* A text to an account or a group; the result arrives as pfonSendTextMessage with the
 * message's record (none for message type 12). 170001 for a text over 4095 bytes, 170002 for
 * a NULL receiver, both before a serial is taken. msgId: NULL or at least QXSDK_MSGID_SIZE
 * bytes; it receives the message id (not for message type 12). */
QXSDK_API int SendTextMessage(int *out, const char *receiver, const char *message, int msgType,
                              const char *userData, char *msgId);
/* The same with an option text, which message types 11 and 26 carry; every type gets its
 * result. */
QXSDK_API int SendTextMessageEX(int *out, const char *receiver, const char *message,
                                int msgType, const char *userData, char *msgId,
                                const char *extOpts);
/* A customer-service message; the result arrives as pfonSendDzrMessage. */
QXSDK_API int SendDZRMessage(int *out, int event, const char *osUnityAccount,
                             const char *msgContent, const char *msgUserdata,
                             const char *msgJsonData, const char *parameterJsonData,
                             const char *voqCustomData);
/* Deletes a message by its id: type 0 only (else 170003); the result arrives as
 * pfonDeleteMessage. A NULL msgId: 170002 before a serial is taken. */
QXSDK_API int DeleteMessage(int *out, int type, const char *msgId);
/* Withdraws a sent message: type 1 only (else 170003); the result arrives as
 * pfonWithDrawMessage. A NULL msgId: 170002 before a serial is taken. */
QXSDK_API int WithDrawMessage(int *out, const char *msgId, int type);
/* A file or picture message: the file is uploaded to the file server, then the receiver is
 * told its URL. Progress arrives as pfonRateOfProgressAttach, the result as pfonSendMediaFile.
 * 170006 while logged out, 170002 for a NULL receiver. msgId as for SendTextMessage. */
QXSDK_API int SendMediaMessage(int *out, const char *receiver, const char *fileName, int type,
                               const char *userData, char *msgId);
/* offsetJson: the resume text of an interrupted upload (types 6 and 7 resume at its "offset"). */
QXSDK_API int SendMediaMessageEX(int *out, const char *receiver, const char *fileName, int type,
                                 const char *userData, char *msgId, const char *offsetJson,
                                 const char *extOpts);
/* A file message to customer service (flag picks its kind), otherwise as SendMediaMessage. */
QXSDK_API int SendDzrMediaMessage(int *out, const char *receiver, const char *fileName, int type,
                                  const char *userData, char *msgId, const char *extOpts, bool flag);
/* Fetches the file of a received message into fileName; the result arrives as
 * pfonDownloadFileComplete, progress as pfonRateOfProgressAttach. What is known at the call
 * is refused here with 171250 and never reported again: a url that is no http(s) URL or path
 * or that holds a blank or a control byte, a fileName no file can be made at (its folder
 * missing, a folder, a name over 255 bytes), a text that does not fit. A download that fails
 * or is cancelled leaves no file behind and fileName as it was. */
QXSDK_API int DownloadFileMessage(int *out, const char *sender, const char *receiver,
                                  const char *url, const char *fileName, const char *msgId, int type);
/* Cancels an upload or download by the serial its export gave; 0 also without a service core. */
QXSDK_API int CancelUploadOrDownloadNOW(int fileId);
/* Upload a file, or size bytes of data under a name, to the file server for the company; the
 * result arrives as pfonUploadVTMFileOrBuf with the file's URL. UploadVTMBuf refuses NULL
 * data or a negative size with 170002. */
QXSDK_API int UploadVTMFile(int *out, const char *companyId, const char *companyPwd,
                            const char *fileName, const char *callbackUrl);
QXSDK_API int UploadVTMBuf(int *out, const char *companyId, const char *companyPwd, const char *name,
                           const char *data, int size, const char *callbackUrl);
/* Unscramble a message body; 171030 for NULL buffers, a negative size, a size that is not a
 * multiple of 8 or an input that does not fit out. */
QXSDK_API int DecryptTool(char *out, int outSize, const char *in, int inSize);
/* Base64-decode and unscramble; 171030 for NULL buffers or an outSize of 0 or less. */
QXSDK_API int DecryptBase64Tool(char *out, int outSize, const char *in);
/* Base64-decode and inflate; an output that does not fit outSize is an error. */
QXSDK_API int UncompressBase64Tool(char *out, int outSize, const char *in);

/* ---------------------------------------------------------------------------------------- */
/* Meetings and interphone meetings. The request exports write their serial to out (when    */
/* given) and report through the meeting table; a password is at most 128 characters        */
/* (170001). A meeting has three ids, and every export taking a meeting id (or a conference */
/* id) accepts each of them for a meeting the SDK has handed the host:                      */
/*   - the service's own 32-character form ("conf" and 28 characters): an invitation's      */
/*     MeetingIncomingRecord.confId, the notices' chatroomid and interphoneid;              */
/*   - its first 30 characters, the meeting id every result and callback reports            */
/*     (MeetingResultRecord.meetingId, pfonJoinMeeting, pfonExitMeeting, member video);     */
/*   - its room number, the roomid of the meeting's notices.                                */
/* Any other id is at most 30 characters and is sent as it is.                              */
/* SetMultiMediaMeetingBeforeCreate and setMultimediaMeetingBeforeInviteJoin apply to the    */
/* next creation or invitation only. Joining and accepting place the meeting's call; its     */
/* progress reaches pfonJoinMeeting / pfonCreateMultimediaMeeting and pfonExitMeeting.       */
/* ---------------------------------------------------------------------------------------- */

/* Settings of the next CreateMultimediaMeeting only. 0. */
QXSDK_API int SetMultiMediaMeetingBeforeCreate(int callbackMode, const char *serverUserData,
                                               const char *domain);
/* Creates a meeting (and joins it with autoJoin); the result is pfonCreateMultimediaMeeting.
 * 170486 while a call is in progress, 170001 for a name or keywords over 128 bytes. */
QXSDK_API int CreateMultimediaMeeting(int *out, int meetingType, const char *meetingName,
                                      const char *password, const char *keywords, int voiceMode,
                                      int square, bool autoJoin, bool autoClose, bool autoDelete);
/* Join a meeting by its id, or the one pfonMeetingIncoming offered (no serial): its call is
 * placed and pfonJoinMeeting follows. 170486 while a call is in progress; AcceptMeeting: -1
 * for NULL, 171500 for a record the SDK did not hand out. */
QXSDK_API int JoinMeeting(int meetingType, const char *meetingId, const char *password);
QXSDK_API int AcceptMeeting(MeetingIncomingRecord *incoming);
/* Ends the current call when it is that meeting's; -1 (and nothing touched) otherwise. */
QXSDK_API int ExitMeeting(const char *meetingId);
/* The members, the end and the list of meetings: pfonQueryMeetingMembers,
 * pfonDismissMultiMediaMeeting, pfonQueryMultiMediaMeetings. */
QXSDK_API int QueryMeetingMembers(int *out, int meetingType, const char *meetingId);
QXSDK_API int DismissMultiMediaMeeting(int *out, int meetingType, const char *meetingId);
QXSDK_API int QueryMultiMediaMeetings(int *out, int meetingType, const char *keywords);
/* The server data of the next InviteJoinMultiMediaMeeting only. 0. */
QXSDK_API int setMultimediaMeetingBeforeInviteJoin(const char *serverUserData);
/* Invites members; the result is pfonInviteJoinMultiMediaMeeting. landing: the members are
 * telephone numbers. A NULL or empty member is refused (170002). */
QXSDK_API int InviteJoinMultiMediaMeeting(int *out, const char *meetingId, const char **members,
                                          int count, bool landing, bool isSpeak, bool isListen,
                                          const char *disNumber, const char *sdkUserData);
/* Removes a member, sets a member's state or speak and listen rights, starts or stops the
 * shared data: pfonDeleteMemberMultiMediaMeeting, pfonSetMeetingMemberState (authority 1 or
 * 2, else 171145), pfonSetMeetingSpeakListen, pfonPublishShareData, pfonUnpublishShareData. */
QXSDK_API int DeleteMemberMultiMediaMeeting(int *out, int meetingType, const char *meetingId,
                                            const char *member, bool isVoIP);
QXSDK_API int SetMeetingMemberState(int *out, int meetingType, const char *meetingId,
                                    int authority, const char *member, bool isVoIP,
                                    const char *state, const char *asUserData);
QXSDK_API int SetMeetingSpeakListen(int *out, int meetingType, const char *meetingId,
                                    const char *member, bool isVoIP, int option);
QXSDK_API int PublishShareData(int *out, int meetingType, const char *meetingId);
QXSDK_API int UnpublishShareData(int *out, int meetingType, const char *meetingId);
/* Publishes the own video in a video meeting, or stops it; the server names the video's
 * source to the other members. The result is pfonPublishVideo / pfonUnpublishVideo. */
QXSDK_API int PublishVideo(int *out, const char *meetingId);
QXSDK_API int UnpublishVideo(int *out, const char *meetingId);
/* An interphone meeting of the members (each neither NULL nor empty, else 170002); the result
 * is pfonCreateInterphoneMeeting. ControlInterphoneMic takes (isControl) or releases the
 * floor; the result is pfonControlInterphoneMic. */
QXSDK_API int CreateInterphoneMeeting(int *out, const char **members, int count);
QXSDK_API int CreateInterphoneMeetingBackground(int *out, const char **members, int count,
                                                int mode);
/* Takes (isControl) or releases an interphone's floor. pfonControlInterphoneMic names the holder:
 * ours after a take, or, when a take is refused, whoever holds it if the server names them. */
QXSDK_API int ControlInterphoneMic(int *out, bool isControl, const char *interphoneId);

/* Conference member video: a member's picture in `window`, asked by the meeting's id (any   */
/* of the three above) and the member's account, of the conference media server at the      */
/* address the meeting's notices or member list gave for the member (its shared screen when  */
/* mediaSourceType is 2). -6 when no address is known for the member. A member's channels    */
/* close by themselves, reported as pfonCancelConferenceMemberVideo, when the notices say it */
/* left or was removed, stopped its video or sharing, or the meeting ended. The outcome is   */
/* pfonRequestConferenceMemberVideo (reason 200, or the server's refusal; -1 when the server  */
/* did not answer within 61 s) and pfonCancelConferenceMemberVideo. ReleaseVideoConference   */
/* ends every member video of the conference (171558 when it had none); ExitMeeting does it  */
/* too. `type` of RequestConferenceMemberVideo and `window` of CancelMemberVideo are unused.  */
/* ResetVideoConfWindow draws a member's picture into another window.                        */
QXSDK_API int RequestConferenceMemberVideo(const char *conferenceId, int window, const char *member,
                                           int type, int mediaSourceType);
QXSDK_API int CancelMemberVideo(const char *conferenceId, int window, const char *member,
                                int mediaSourceType);
QXSDK_API int ResetVideoConfWindow(const char *conferenceId, const char *member, int window,
                                   int mediaSourceType);
QXSDK_API int ReleaseVideoConference(const char *conferenceId);

/* ---------------------------------------------------------------------------------------- */
/* Three-party conferences: a party of a running call brings a third member in. The result   */
/* arrives as pfonInviteJoinThreePartConf, the member's arrival and departure as             */
/* pfonReceiveThreePartConfNotification (601, 602).                                          */
/* ---------------------------------------------------------------------------------------- */

/* *out receives the request's serial (also when the request is refused). 171030 when the
 * call's answer named no server call id (no call, or one the server cannot extend), 171130
 * for a NULL member. jsonString is only logged. */
QXSDK_API int InviteJoinThreePartConf(int *out, const char *callid, const char *member,
                                      const char *disName, const char *jsonString);
/* The member's picture (the member of the last 601 notice) asked of the conference media server
 * at the address that notice gave, drawn into window (an X11 window id); its outcome arrives as
 * pfonRequestThreeConfMemberVideo, the picture's size as pfonRemoteVideoRatio. -6 when no
 * notice gave an address. Releasing the answered call ends the member's picture too. */
QXSDK_API int RequestThreeConfMemberVideo(int window);
/* Ends it; the outcome arrives as pfonCancelThreeConfMemberVideo. -6 as above. */
QXSDK_API int CancelThreeConfMemberVideo(void);

/* ---------------------------------------------------------------------------------------- */
/* Pictures of the screen (the X display of $DISPLAY)                                        */
/* ---------------------------------------------------------------------------------------- */

/* Takes the rectangle of the screen and keeps it for SaveAsPic, in place of the one before:
 * 1, or 170300 for an empty rectangle or one not inside the screen, 170301 when there is no
 * display to read. */
QXSDK_API int PrintScreen(int x, int y, int width, int height);
/* Writes the kept picture to folder/fileName with the extension of type (1 ".png", 2 ".bmp",
 * 3 ".jpg", any other ".png"). An empty or NULL folder is the application's "jt" folder,
 * made when missing, and always PNG. An existing file is replaced whole or left as it was.
 * fileName is a name inside the folder, never a path: with its extension at most 255 bytes,
 * without "/" or "\", and not "." or "..".
 * 0, 170302 when no picture was taken, 170303 when the folder does not exist, 170304 for a
 * NULL, empty or unusable fileName, 170305 when the file could not be written. */
QXSDK_API int SaveAsPic(const char *fileName, const char *folder, int type);

/* ---------------------------------------------------------------------------------------- */
/* Groups. Results arrive through the group fields of the message table. Texts longer than   */
/* the record field their result comes back in are refused with 170001; NULL texts are sent  */
/* as empty ones. A request that does not go out leaves nothing pending.                     */
/* ---------------------------------------------------------------------------------------- */

/* Each group request's result arrives in the message table's field of its name:
 * CreateGroup -> pfonCreateGroup, DismissGroup -> pfonDismissGroup, and so on
 * (SearchPublicGroups -> pfonSearchPublicGroup, ModifyMemberCard ->
 * pfonModifyGroupMemberCard, ForbidMemberSpeak -> pfonForbidMemberSpeakGroup). */
/* The numbers (type, scope, permission, confirm, target, isBan) go to the server as they are.
 * A new group (a discussion group with isDiscuss); its result carries the group's id. */
QXSDK_API int CreateGroup(int *out, const char *groupName, int type, const char *province,
                          const char *city, int scope, const char *declared, int permission,
                          int isDismiss, const char *groupDomain, bool isDiscuss);
/* Dismisses an own group; leaves a group; asks to join one with a declaration; answers a
 * request to join. */
QXSDK_API int DismissGroup(int *out, const char *groupId);
QXSDK_API int QuitGroup(int *out, const char *groupId);
QXSDK_API int JoinGroup(int *out, const char *groupId, const char *declared);
QXSDK_API int ReplyRequestJoinGroup(int *out, const char *groupId, const char *member, int confirm);
/* Invites memberCount members; a NULL members array with a positive count is refused with
 * 170002. ReplyInviteJoinGroup answers an invitation of invitor. */
QXSDK_API int InviteJoinGroup(int *out, const char *groupId, const char *declared,
                              const char **members, int memberCount, int confirm);
QXSDK_API int ReplyInviteJoinGroup(int *out, const char *groupId, const char *invitor, int confirm);
/* A page of pageSize own groups after borderGroupId; a group's details. */
QXSDK_API int QueryOwnGroup(int *out, const char *borderGroupId, int pageSize, int target);
QXSDK_API int QueryGroupDetail(int *out, const char *groupId);
/* Changes a group's name, place, scope, declaration, permission and domain. 170002 for a
 * NULL record. */
QXSDK_API int ModifyGroup(int *out, const ModifyGroupInfo *info);
/* Public groups by keyword: page 1 of 10 groups; the result arrives as pfonSearchPublicGroup. */
QXSDK_API int SearchPublicGroups(int *out, int searchType, const char *keyword);
/* The result arrives as pfonSearchPublicGroupPaging. */
QXSDK_API int SearchPublicGroupsPaging(int *out, int searchType, const char *keyword, int pageNo,
                                       int pageSize);
/* A page of pageSize members after borderMember; removes a member; a member's card in the
 * group belong. */
QXSDK_API int QueryGroupMember(int *out, const char *groupId, const char *borderMember,
                               int pageSize);
QXSDK_API int DeleteGroupMember(int *out, const char *groupId, const char *member);
QXSDK_API int QueryGroupMemberCard(int *out, const char *belong, const char *member);
/* Changes a member's card (display, tel, mail, remark) in the group of its groupId. -1 for a
 * NULL card, before a serial is taken. */
QXSDK_API int ModifyMemberCard(int *out, const MemberCardRecord *card);
/* Bans a member from speaking, or lets them speak again; whether the group's messages are
 * notified (notice). */
QXSDK_API int ForbidMemberSpeak(int *out, const char *groupId, const char *member, int isBan);
QXSDK_API int SetGroupMessageRule(int *out, const char *groupId, bool notice);
/* A member's role, sent as 1 (1 and below), 2, or 3 (3 and above). */
QXSDK_API int SetGroupMemberRole(int *out, const char *groupId, const char *member, int role);

/* ---------------------------------------------------------------------------------------- */
/* Voice messages: AMR files (8 kHz mono, 4.75 kbit/s) recorded from the selected microphone */
/* and played on the selected speaker. File names are UTF-8; userData (up to 32 characters,  */
/* NULL for none) comes back with pfonRecordingTimeOut, pfonRecordingAmplitude and           */
/* pfonFinishedPlaying. Results: 0 or 170200..170216. They need no QXSDK_Initialize.         */
/* ---------------------------------------------------------------------------------------- */

/* Records until StopVoiceRecording or for 61 s at the most; the file is written when the
 * recording ends, then pfonRecordingTimeOut reports its length in whole seconds (in ms).
 * fileName is a path of at most 1023 bytes whose folder exists; one the file cannot be made
 * at (a missing folder, a folder, a name over 255 bytes) is refused at once with 170204. */
QXSDK_API int StartVoiceRecording(const char *fileName, const char *userData);
/* Ends the recording early; the file is written and pfonRecordingTimeOut follows. */
QXSDK_API int StopVoiceRecording(void);
/* Plays an AMR file; pfonFinishedPlaying follows when it ends or is stopped. */
QXSDK_API int PlayVoiceMsg(const char *fileName, const char *userData);
QXSDK_API int StopVoiceMsg(void);
/* Writes the file's length in ms (20 ms per frame) to *duration. */
QXSDK_API int GetVoiceDuration(const char *fileName, int *duration);

/* ---------------------------------------------------------------------------------------- */
/* Calls. Their progress arrives through the VoIP table; a call's release is reported once.  */
/* ---------------------------------------------------------------------------------------- */

/* Asks the server to call both parties; the result arrives as pfonMakeCallBack. */
QXSDK_API int MakeCallBack(int *out, const char *caller, const char *called,
                           const char *callerDisplay, const char *calledDisplay);
/* Calls an account: callType 0 voice, 1 video. *callid receives the new call's id, valid
 * until the next call is placed (by MakeCall or a meeting's join); the call's progress
 * arrives as pfnonCallEvents (proceeding, alerting, answered, released). 170002 for a NULL
 * callid or a NULL or empty called, 170486 while another call is in progress. */
QXSDK_API int MakeCall(const char **callid, int callType, const char *called);
/* 171500 for a call that was not reported as incoming, 170486 while another call is in
 * progress. */
QXSDK_API int AcceptCall(const char *callid);
/* Ends a call (hangs up, cancels or refuses it); its release arrives as pfnonCallEvents, once.
 * reason goes to the peer: 1000 and above as its last three digits (the SDK's 171xxx as they
 * are), a negative one as 0. "" ends every call. 0; 170002 for NULL. A call id the SDK does not
 * hold (never reported, or released already) gives 0 and no event. */
QXSDK_API int ReleaseCall(const char *callid, int reason);
/* Hold and resume a call: pfonCallPaused, pfonCallResumed follow. 170002 for NULL, 171500 for
 * "", 171005 for a call the SDK does not hold or a meeting's call. */
QXSDK_API int PauseCall(const char *callid);
QXSDK_API int ResumeCall(const char *callid);
/* dtmf is one of 0-9, *, #, A-D. */
QXSDK_API int SendDTMF(const char *callid, char dtmf);
/* The current call's id (valid on the calling thread until the next call), NULL when none. */
QXSDK_API const char *GetCurrentCall(void);
/* The call's media type, or 171500 for an unknown call. */
QXSDK_API int GetCallType(const char *callid);
/* video 1 switches to video, 0 to voice; the peer's answer arrives as
 * pfonSwitchCallMediaTypeResponse, a peer's request as pfonSwitchCallMediaTypeRequest. */
QXSDK_API int RequestSwitchCallMediaType(const char *callid, int video);
QXSDK_API int ResponseSwitchCallMediaType(const char *callid, int video);
/* The media transport of the calls from now on: transportType 0 RTP, 1 SRTP with the suite
 * cryptoType (1, 3 or 4; any other value gives 2). Other transport types change nothing. */
QXSDK_API int SetSrtpEnabled(int transportType, int cryptoType);
/* Copies the value of key from the current call's user data into valueData (at least 4097
 * bytes). 170002 for NULL arguments, 170005 when key is not in the user data. */
QXSDK_API int GetCallData(const char *key, char *valueData);
/* The ring (incoming call) and ring-back (remote alerting) sound files; NULL: 170002. */
QXSDK_API int SetRing(const char *fileName);
QXSDK_API int SetRingback(const char *fileName);

/* ---- Media options: they change the calls placed or answered from now on ---- */
/* Video start bit rate; 0 or less derives it from the send size and frame rate. */
QXSDK_API int SetVideoBitRates(int bitrates);
/* type 0 automatic gain control, 1 echo cancellation, 2 noise suppression (others: -1); a
 * mode of 0 keeps the previous mode. The result is the media engine's. */
QXSDK_API int SetAudioConfigEnabled(int type, bool enabled, int mode);
QXSDK_API int GetAudioConfigEnabled(int type, bool *enabled, int *mode);
/* codec: 1 G729, 2 PCMU, 4 H264, 7 VP8, 9 OPUS48K, 10 OPUS16K, 11 OPUS8K can be switched;
 * the others (0 iLBC, 3 PCMA, 5 SILK8K, 6 AMR, 8 SILK16K) stay off. */
QXSDK_API int SetCodecEnabled(int codec, bool enabled);
QXSDK_API bool GetCodecEnabled(int codec);
/* NACK feedback offered for audio and video (both on by default). */
QXSDK_API int SetCodecNack(bool audio, bool video);
QXSDK_API int GetCodecNack(bool *audio, bool *video);
/* Discontinuous transmission of the call audio (off by default). */
QXSDK_API int SetDtxEnabled(bool enabled);
/* Peer-to-peer media (on by default; setting a network proxy turns it off). */
QXSDK_API int SetNatTraversal(bool enabled);
/* The H.264 level offered: level 10 to 52 as it is, any other derived from the size and rate. */
QXSDK_API int SetLevelIdc(int width, int height, float fps, int level);
/* profile_idc (66, 77, 100, 110, 122 or 244) and the constraint byte (0 to 255) offered;
 * another value leaves its part as it was. */
QXSDK_API int SetSDPProfile(int profileIndication, int profileCompatibility);
/* Beauty filter of the camera, applied at once to the current call's camera. */
QXSDK_API int SetBeautyFilter(bool enable);
/* The voice changer of one call; 171500 for an unknown call. */
QXSDK_API int SetMagicSound(const char *callid, bool enable, int pitch, int tempo);
/* Hands the calls' media to pfonAudioData and pfonVideoData (process) or their captured media to
 * pfonAudioCaptureData and pfonVideoCaptureData (capture), from the next call's media on. */
QXSDK_API int SetProcessDataEnabled(bool audio, bool video);
QXSDK_API int SetCaptureDataCallbackEnabled(bool audio, bool video);

/* Recordings and snapshots of a call: 171500 for a NULL or empty callid or file name, or an
 * unknown call; else the media engine's result (0 success). Audio files are WAV, video files
 * WebM, snapshots PNG or JPEG by the file name's extension. The Ex snapshots hand back the
 * last frame as packed I420 in *data, which the host releases with free(). */
QXSDK_API int GetLocalVideoSnapshot(const char *callid, const char *fileName);
QXSDK_API int GetRemoteVideoSnapshot(const char *callid, const char *fileName);
QXSDK_API int GetLocalVideoSnapshotEx(const char *callid, unsigned char **data, unsigned int *size,
                                      unsigned int *width, unsigned int *height);
QXSDK_API int GetRemoteVideoSnapshotEx(const char *callid, unsigned char **data, unsigned int *size,
                                       unsigned int *width, unsigned int *height);
/* Records a screen (bitrates in kbit/s, fps 1-60) while the call runs; the Ex form a rectangle
 * of it. StopRecordScreen with a NULL callid is passed to the engine as no call. */
QXSDK_API int StartRecordScreen(const char *callid, const char *fileName, int bitrates, int fps,
                                int screenIndex);
QXSDK_API int StartRecordScreenEx(const char *callid, const char *fileName, int bitrates, int fps,
                                  int screenIndex, int left, int top, int width, int height);
QXSDK_API int StopRecordScreen(const char *callid);
QXSDK_API int StartRecordRemoteVideo(const char *callid, const char *fileName);
QXSDK_API int StopRecordRemoteVideo(const char *callid);
QXSDK_API int StartRecordLocalVideo(const char *callid, const char *fileName);
QXSDK_API int StopRecordLocalVideo(const char *callid);
/* What the call's speaker plays. */
QXSDK_API int StartRecordPlayout(const char *callid, const char *fileName);
QXSDK_API int StopRecordPlayout(const char *callid);
/* The microphone as captured, and the voice as sent (silent while muted). */
QXSDK_API int StartRecordMicrophone(const char *fileName);
QXSDK_API int StopRecordMicrophone(void);
QXSDK_API int StartRecordSendVoice(const char *fileName);
QXSDK_API int StopRecordSendVoice(void);

/* ---------------------------------------------------------------------------------------- */
/* Live streams over RTMP, apart from calls. A push sends the camera of the stream's profile  */
/* in H.264 and the microphone in AAC, as FLV, to the URL; a play receives a stream, shows    */
/* its picture in renderView (an X11 window id, 0 for none; a push's view shows what it       */
/* sends) and plays its sound on the speaker. A new push or play ends the stream's last one.  */
/* ---------------------------------------------------------------------------------------- */

/* The states pfonLiveStreamNetworkStatus reports, on the stream's own thread. After LOST (the
 * server went away, the played stream ended, no media came within 60 s of the connection, or
 * nothing moved for 10 s after it did) and FAILED (no
 * connection came up: refused, rejected, or 15 s without an answer) the stream has stopped;
 * a new push or play starts it again. pfonLiveStreamVideoResolution gives the played picture's
 * size, first and at each change, on the same thread. */
#define QXSDK_LIVE_STREAM_CONNECTING 1
#define QXSDK_LIVE_STREAM_CONNECTED 2
#define QXSDK_LIVE_STREAM_LOST 3
#define QXSDK_LIVE_STREAM_FAILED 4

/* Handles are small integers of the SDK, valid until ReleaseLiveStream; 171500 for a handle it
 * does not know. URLs are "rtmp://[user:password@]host[:port]/app/stream"; any other text gives
 * -171612 before any network step, and the user and password never reach a log. Stop and
 * release wait until the stream's threads have ended; either may be called from its callbacks. */
/* A new stream: *handle receives its handle. */
QXSDK_API int CreateLiveStream(int type, int *handle);
/* Starts receiving url, or sending to it; the connection's progress comes as
 * pfonLiveStreamNetworkStatus. */
QXSDK_API int PlayLiveStream(int handle, const char *url, int renderView);
QXSDK_API int PushLiveStream(int handle, const char *url, int renderView);
/* Stops the stream's push or play (the handle stays); release frees the handle too. */
QXSDK_API int StopLiveStream(int handle);
QXSDK_API int ReleaseLiveStream(int handle);
/* The camera and capability of GetCameraInfo's list (calls use them from then on); 171500 when
 * the list holds no such camera or capability. A running push starts again with it. */
QXSDK_API int SetVideoProfileLiveStream(int handle, int cameraIndex, int capabilityIndex);
QXSDK_API int SetLiveStreamBeauty(int handle, bool enable);
/* These two are not supported by this SDK: -1. */
QXSDK_API int SelectLiveStreamShareWindow(int handle, int type, int windowid);
QXSDK_API int SetLiveStreamVideoSource(int handle, int videoSource);

/* ---------------------------------------------------------------------------------------- */
/* Devices and video views. The lists belong to the SDK: each stays valid until the same     */
/* query is made again, which frees it whole. Default alignment, not packed.                 */
/* ---------------------------------------------------------------------------------------- */

typedef struct CameraCapability {
  int32_t width;
  int32_t height;
  int32_t maxfps;
} CameraCapability;

typedef struct CameraInfo {
  int32_t index;
  char name[257];
  char id[256];
  int32_t capabilityCount;
  CameraCapability *capabilities; /* capabilityCount entries, or NULL */
} CameraInfo;

typedef struct SpeakerInfo {
  int32_t index;
  char name[129];
  char guid[131];
} SpeakerInfo;

typedef struct MicroPhoneInfo {
  int32_t index;
  char name[129];
  char guid[131];
} MicroPhoneInfo;

/* The number of cameras (-171003 before QXSDK_Initialize); *cameras the list, or NULL when
 * there is none. GetSpeakerInfo and GetMicroPhoneInfo do the same for the sound devices;
 * SelectSpeaker and SelectMicroPhone choose one by its index for the calls. */
QXSDK_API int GetCameraInfo(CameraInfo **cameras);
/* The camera and capture format of calls from now on (and of the call in progress). rotate:
 * 0 follows the device, 2, 3, 4 turn by 90, 180, 270 degrees, any other value keeps the picture
 * upright. 171507 for fps below 1. */
QXSDK_API int SelectCamera(int cameraIndex, int capabilityIndex, int fps, int rotate, bool force);
QXSDK_API int GetSpeakerInfo(SpeakerInfo **speakers);
QXSDK_API int GetMicroPhoneInfo(MicroPhoneInfo **microphones);
QXSDK_API int SelectSpeaker(int index);
QXSDK_API int SelectMicroPhone(int index);
/* The loudspeaker on or off; the media engine's result. */
QXSDK_API int EnableLoudsSpeaker(bool enable);
QXSDK_API bool GetLoudsSpeakerStatus(void);
/* The microphone's mute, for every call; the soft forms are the same mute (the microphone is
 * one for all calls, the call id is not looked at). */
QXSDK_API int SetMute(bool mute);
QXSDK_API bool GetMuteStatus(void);
QXSDK_API int SetSoftMute(const char *callid, bool mute);
QXSDK_API int GetSoftMuteStatus(const char *callid, bool *mute);
/* Volumes 0 to 255. GetSpeakerVolume: -1 for a NULL volume. */
QXSDK_API int GetSpeakerVolume(unsigned *volume);
QXSDK_API int SetSpeakerVolume(unsigned volume);
QXSDK_API int GetMicVolume(unsigned *volume);
QXSDK_API int SetMicVolume(unsigned volume);
/* Camera capture on or off for calls; with a call id (or the current call for NULL) at once. */
QXSDK_API int SetLocalCamera(const char *callid, bool enable);
/* The windows (X11 window ids, 0 for none) of the remote and the local video of calls.
 * Windows and X errors: every export that takes a window answers -171614 when, with $DISPLAY
 * set, the id names no window, and keeps what it had. A window that is closed while video is
 * drawn into it (or before a call's video starts in it) ends that picture: its size arrives as
 * pfonRemoteVideoRatio 0x0, and the call or meeting goes on. The SDK installs an X error handler
 * that takes the errors of its own connections, of its media threads and of the windows it
 * draws into, and passes every other error to the handler that was installed before it. */
QXSDK_API int SetVideoView(intptr_t view, intptr_t localView);
/* Moves a video call's video into other windows; 171005 for a call without video. */
QXSDK_API int ResetVideoView(const char *callid, intptr_t remoteView, intptr_t localView);
/* Call statistics. */
/* The RTCP figures of the call's video (video true) or audio channel; 171500 for an unknown call. */
QXSDK_API int GetCallStatistics(const char *callid, bool video, CallStatisticsRecord *statistics);
/* The call's time in ms since its media started, and the bytes its media sent and received on
 * the wire. -1 for a NULL or empty callid or a NULL out-parameter; 171500 for an unknown call. */
QXSDK_API int GetNetworkStatistic(const char *callid, long long *durationMs, long long *bytesSent,
                                  long long *bytesReceived);
/* The video streams of the media engine. The arrays belong to the SDK and stay valid until the
 * next GetStatsReports; a count of 0 leaves its array pointer as the last call left it. -1 for
 * a NULL out-parameter or when the engine has no statistics. */
QXSDK_API int GetStatsReports(int *senderCount, VideoSenderStatistics **senders, int *receiverCount,
                              VideoReceiverStatistics **receivers);
/* Sharing a screen or a window in a call. GetShareDeviceInfo lists the screens, then the
 * windows; the list is the SDK's and stays valid until the next GetShareDeviceInfo. The result
 * is the number of entries. */
QXSDK_API int GetShareDeviceInfo(ShareDeviceInfo **devices);
/* type 0 a screen, 1 a window, with an id of the list; shared at up to 15 frames a second at
 * its own size. 1 when the device was selected, else 0. */
QXSDK_API int SelectShareDevice(int type, int64_t id);
/* Starts or stops sending the selected device in the call (the current call for NULL).
 * 171500 for an unknown call; 171509 for a call whose floor-controlled second stream was not
 * negotiated. */
QXSDK_API int SetLocalShareDevice(const char *callid, bool enable);

#ifdef __cplusplus
}
#endif

#endif /* QXSDK_QXSDK_H */
