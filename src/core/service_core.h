// ServiceCore: the one core object of the signalling side. It owns the request manager and
// the call machine, holds the connection settings and the server-address book, follows the
// authentication states, and applies the keep-alive and connect time-outs per network type.
//
// Operations live by family: life cycle and transport hooks in service_core.cc, connection
// and authentication in service_core_connection.cc, the address book in
// service_core_address_book.cc; later families add their own service_core_<family>.cc.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/call_machine.h"
#include "core/core_file_client.h"
#include "core/core_settings.h"
#include "foundation/error_codes.h"
#include "foundation/sdk_version.h"
#include "transport/service_core_callbacks.h"
#include "transport/service_manage.h"

// Address kinds.
enum ProxyAddrType : int { PROXY_CONNECTOR = 1, PROXY_LVS = 2, PROXY_FILESERVER = 3, PROXY_ALL = 4 };

struct ProxyAddrInfo {
  int32_t type = 0;
  bool selected = false;
  char host[128] = {0};
  int32_t port = 0;
  uint32_t version = 0;
  uint8_t priority = 0;
};

// Process-wide state of the signalling side. Atomics: they are read by every worker thread.
extern std::atomic<bool> g_wantConnected;
extern std::atomic<int> g_NetworkType;
extern std::atomic<int> g_NetworkSubType;
std::string NetIP();
std::string NetId();
void SetNetIP(const std::string& ip);
void SetNetId(const std::string& id);

// The transport table of the cores made from now on (null: the signalling transport). Tests
// put a table here that wraps the transport to make its writes fail.
void SetServiceManageLinkOverride(const ServiceManageLink* link);

class ServiceCore : public ServiceManageOwner {
 public:
  explicit ServiceCore(const ServiceManageLink& link = TransportServiceLink());
  ~ServiceCore() override;
  ServiceCore(const ServiceCore&) = delete;
  ServiceCore& operator=(const ServiceCore&) = delete;

  // ---- life cycle (service_core.cc) ----
  // Copies the table and starts the transport.
  void tolvane_core_init(const ServiceCoreCallbacks* table);
  // Stops every thread the core's objects run, producers first: the file jobs (the client
  // refuses new ones from then on), the request and response threads (what was accepted is
  // answered), the call machine, the transport. The core stays usable memory until the last
  // holder drops it.
  void tolvane_core_uninit();
  int tolvane_core_set_ServerArr(const char* path, int version, int envType);
  int tolvane_setNetworkProxy(const char* host, int port, int authType, const char* user, const char* password);
  int applySelectedServers(int byPriority, int kind);
  int tolvane_core_confirmPushVersion(uint32_t count);
  int getConnectState();
  void setConnectState(int state);
  int tolvane_core_set_SdkVersion(int version);
  int tolvane_core_setRequestTimeOut(int seconds);
  uint32_t tolvane_getSerialNumber() { return m_pServiceManage->GetNextClientNo(); }

  // ---- connection and authentication (service_core_connection.cc) ----
  int tolvane_connect(uint32_t* clientNo, const char* userName, const char* token, const char* appId, int device,
                      const char* imei, int networkType, int mode, int authType, const char* timestamp,
                      const char* localApp, const char* localLang, const char* subDevice, const char* atmId);
  // A login the host started awaits its result, or a login of either kind is pending: a
  // further host login would cut it off.
  bool loginUnderWay();
  // A login is under way, the session stands, or it is being re-established: a setting that
  // changes the servers would cut it.
  bool sessionLive() { return getConnectState() != 0; }
  int tolvane_disConnectToVOQ(uint32_t* clientNo);
  int tolvane_setserviceAddress(int version, const char* connectorHost, int connectorPort, const char* fileHost,
                                int filePort, const char* lvsHost, int lvsPort);
  int tolvane_core_setInternalDNS(int mode, const char* host, int port, int unused);
  int tolvane_core_set_https_port(int fileServerPort, int lvsPort, int connectorPort);
  int tolvane_core_set_https(uint8_t fileServer, uint8_t lvs, uint8_t connector);
  uint8_t tolvane_core_process_auth_state(uint32_t serial, int reason, int state, const char* json,
                                          int* autoReconnect);
  int tolvane_core_reinit_network(int minSeconds, uint8_t force);
  void tolvane_core_pause_network();
  void tolvane_core_reinit_network_resulst_process();
  int tolvane_core_keep_alive(int type);
  int tolvane_core_send_keep_alive();
  void tolvane_core_applyKeepAlive(int ms);
  void tolvane_core_setAuthState(int flag) { m_bAuthState = flag != 0; }
  bool authState() const { return m_bAuthState; }
  void tolvane_core_setKeepAliveTimeout(int type, int seconds);
  void tolvane_core_setConnectTimeout(int type, int ms);
  void tolvane_core_network_change(int type, int subtype, const char* ip, const char* netId, uint8_t reconnect);
  void tolvane_core_change_auth_ip(const char* host, int port, int kind);
  void saveServerXml() override;
  void tolvane_core_chang_connetcted_tcp(const char* host, int port, int policy, int kind);
  void setCycleKeepAlive(bool on) { m_CycleKeepAlive = on; }
  void setEncryptEnabled(bool on) { m_EncryptEnabled = on; }
  bool encryptEnabled() const { return m_EncryptEnabled; }
  void setConfirmMsgVersionFrequency(int count) { m_ConfirmPushMegVerFrequency = count; }
  int confirmMsgVersionFrequency() const { return m_ConfirmPushMegVerFrequency; }

  // ---- messages, profile, presence and contacts (service_core_messages.cc) ----
  // Presence carries the current network type.
  int tolvane_publishPresence(uint32_t* serial, int type, int subtype, const char* userdata);
  int tolvane_publishPresence_QJ(uint32_t* serial, int type, int subtype, const char* userdata);
  int tolvane_setPersonInfo(uint32_t* serial, const char* nickName, int sex, const char* birth, const char* sign);
  int tolvane_getPersonInfo(uint32_t* serial, const char* userName);
  int tolvane_getUserState(uint32_t* serial, const char* const* members, int memberCount);
  int tolvane_getOnlineMultiDevice(uint32_t* serial);
  int tolvane_setTopContact(uint32_t* serial, const char* contact, uint8_t isTop);
  int tolvane_getTopContact(uint32_t* serial);
  int tolvane_confirmPushMessageVersion(uint32_t* serial, uint64_t version);
  int tolvane_queryMessageReceipt(uint32_t* serial, const char* messageId, const char* version);
  int tolvane_getRedpacketToken(uint32_t* serial);
  int tolvane_sendDZRMessage(uint32_t* serial, int event, const char* osUnityAccount, const char* msgContent,
                             const char* msgUserdata, const char* msgJsonData, const char* parameterJsonData,
                             const char* voqCustomData);
  // Takes the receiver before the content.
  int tolvane_sendTextMessage(uint32_t* serial, int msgType, const char* receiver, const char* content,
                              const char* domain, uint8_t anonymous, const char* extOpts);
  int tolvane_syncMessage(uint32_t* serial, const char* versions);
  int tolvane_operateMessage(uint32_t* serial, const char* version, const char* msgId, int type);
  // -1 when the call machine took the send result (its own candidate message), else 0.
  int tolvane_filterCallMessageResult(uint32_t serial, int reason);
  int tolvane_receive_chatroom_push(int type, const std::string& data);

  // ---- calls and call requests (service_core_calls.cc) ----
  // The new call's id goes to `callId`, valid until the next outgoing call; always 0.
  int tolvane_makeCall(const char** callId, int callType, const char* called, int internalCall);
  int tolvane_acceptCall(const char* callId, int type);
  int tolvane_alertingCall(const char* callId);
  int tolvane_releaseCall(const char* callId, int reason, int internalCall);
  int tolvane_makeCallBack(uint32_t* serial, const char* caller, const char* called, const char* callerDisplay,
                           const char* calledDisplay, const char* userdata, int maxCallTime);
  // 171030 when the call's user data names no server call id.
  int tolvane_inviteJoinThreePartConf(uint32_t* serial, const char* callId, const char* member, const char* disName);
  int tolvane_sendCmdToRest(uint32_t* serial, int cmdId, const char* cmdData, const char* userData);
  int tolvane_reportMediaStatistics(uint32_t* serial, const uint8_t* data, int length);
  // Shows or hides a call's remote camera and share video (reached by nothing in the SDK).
  int tolvane_setRemoteShow(const char* callId, int camera, int share);
  // The whiteboard's console trace: there is no whiteboard here; 171005.
  int tolvane_setKolmTrace(int on, const char* path, int level);
  // A meeting request the service does not take: 171005.
  int tolvane_unsupportedMeetingRequest(uint32_t* serial, const char* meetingId, int value);
  void tolvane_sipMessageCmdData(int var, const char* json);
  void tolvane_sipMessageCmdDataProcess(int var, const char* json);
  // ---- groups (service_core_groups.cc) ----
  int tolvane_createGroup(uint32_t* serial, const char* groupName, int type, const char* province, const char* city,
                          int scope, const char* declared, int permission, int isDismiss, const char* groupDomain,
                          uint8_t isDiscuss);
  int tolvane_dismissGroup(uint32_t* serial, const char* groupId);
  int tolvane_quitGroup(uint32_t* serial, const char* groupId);
  int tolvane_joinGroup(uint32_t* serial, const char* groupId, const char* declared);
  int tolvane_replyRequestJoinGroup(uint32_t* serial, const char* groupId, const char* member, int confirm);
  int tolvane_inviteJoinGroup(uint32_t* serial, const char* groupId, const char* declared,
                              const char* const* members, int memberCount, int confirm);
  int tolvane_replyInviteJoinGroup(uint32_t* serial, const char* groupId, const char* invitor, int confirm);
  int tolvane_queryOwnGroup(uint32_t* serial, const char* borderGroupId, int pageSize, int target);
  int tolvane_queryGroupDetail(uint32_t* serial, const char* groupId);
  int tolvane_modifyGroup(uint32_t* serial, const char* groupId, const char* groupName, int type,
                          const char* province, const char* city, int scope, const char* declared, int permission,
                          const char* groupDomain);
  int tolvane_unsupportedGroupRequest(uint32_t* serial, const char* groupId, int value);
  int tolvane_searchPublicGroups(uint32_t* serial, int searchType, const char* keyword, int pageNo, int pageSize);
  int tolvane_queryGroupMember(uint32_t* serial, const char* groupId, const char* borderMember, int pageSize);
  int tolvane_deleteGroupMember(uint32_t* serial, const char* groupId, const char* member);
  int tolvane_queryGroupMemberCard(uint32_t* serial, const char* belong, const char* member);
  int tolvane_modifyMemberCard(uint32_t* serial, const char* member, const char* display, const char* phone,
                               const char* mail, const char* remark, const char* belong);
  int tolvane_forbidMemberSpeak(uint32_t* serial, const char* groupId, const char* member, int isBan);
  int tolvane_setGroupMessageRule(uint32_t* serial, const char* groupId, int notice, int push);
  int tolvane_setGroupMemberRole(uint32_t* serial, const char* groupId, const char* member, int role);
  // ---- meetings and interphones (service_core_meetings.cc): the request manager's requests,
  // the flags narrowed to a byte on the way in ----
  int tolvane_createMultimediaMeeting(uint32_t* serial, int voiceOrVideo, const char* meetingName,
                                      const char* password, const char* keywords, int voiceMode, int square,
                                      uint8_t autoClose, uint8_t autoDelete, const char* domain, int callbackMode,
                                      const char* asUserdata);
  int tolvane_setMeetingMemberState(uint32_t* serial, int meetingType, const char* meetingId, int authority,
                                    const char* useracc, uint8_t isVoIP, const char* state, const char* asUserdata);
  int tolvane_setMeetingSpeakListen(uint32_t* serial, int meetingType, const char* meetingId, const char* useracc,
                                    uint8_t isVoIP, int option);
  // type: 132 to start sharing, 133 to stop.
  int tolvane_shareData(uint32_t* serial, int meetingType, const char* meetingId, const char* useracc, int type);
  // Meeting type 3 is an interphone: its own member query, without the type.
  int tolvane_queryMeetingMembers(uint32_t* serial, int meetingType, const char* meetingId);
  int tolvane_dismissMultiMediaMeeting(uint32_t* serial, int voiceOrVideo, const char* meetingId);
  int tolvane_queryMultiMediaMeetings(uint32_t* serial, int voiceOrVideo, const char* keywords);
  int tolvane_inviteJoinMultiMediaMeeting(uint32_t* serial, const char* meetingId, const char* members,
                                          uint8_t isSpeak, uint8_t isListen, const char* disNumber,
                                          const char* sdkUserData, const char* serverUserData,
                                          const char* serverJsonData);
  int tolvane_deleteMemberMultiMediaMeeting(uint32_t* serial, int voiceOrVideo, const char* meetingId,
                                            const char* member, uint8_t isVoIP);
  int tolvane_createInterphoneMeeting(uint32_t* serial, const char* const* members, int memberCount, int createMode);
  int tolvane_controlInterphoneMic(uint32_t* serial, uint8_t isControl, const char* meetingId);
  // type: 57 to publish, 58 to stop.
  int tolvane_publishVideo(uint32_t* serial, const char* meetingId, int type);

  // ---- byte tools (service_core_messages.cc) ----
  int tolvane_core_setCompressLevel(int textLevel, int fileLevel);
  static int compressBuffer(uint8_t* dest, unsigned long* destLen, const uint8_t* source, unsigned long sourceLen,
                            int level);
  static int uncompressBuffer(uint8_t* dest, unsigned long* destLen, const uint8_t* source, unsigned long sourceLen);
  static unsigned long compressBound(unsigned long sourceLen);
  int tolvane_compressFile2Gz(const char* inFile, const char* outFile);
  int tolvane_uncompressGz2File(const char* inGzFile, const char* outFile);
  int tolvane_core_uncompress_base64(char* out, int outSize, const char* in);
  int tolvane_compressFileDir2Zip(const char* folder, const char* zipFile);
  int tolvane_core_encrypt(char* out, int outSize, const char* in, const char* key);
  int tolvane_core_decrypt(char* out, int outSize, const char* in, int inLen, const char* key);
  int tolvane_core_encrypt_base64(char* out, int outSize, const char* in, const char* key);
  int tolvane_core_decrypt_base64(char* out, int outSize, const char* in, const char* key);
  int textCompressLevel() override { return m_TextCompressLevel; }
  int fileCompressLevel() const { return m_FileCompressLevel; }
  bool messageEncryption() override { return m_EncryptEnabled; }
  bool takePushedMessage(qx::MessagePushOutcome* push) override;
  bool acceptsCandidateFrom(const std::string& sender) override {
    return m_pCallStateMachine && m_pCallStateMachine->IsCurrentCallPeer(sender);
  }

  // ---- server-address book (service_core_address_book.cc) ----
  int ProxyAddrMapInsert(const std::string& key, const ProxyAddrInfo& info);
  int ProxyAddrMapFind(const std::string& key, ProxyAddrInfo* info);
  int ProxyAddrMapClear();
  int ProxyAddrMapEraseByVersion(uint32_t version);
  int ProxyAddrMapErase(const std::string& key);
  int ProxyAddrMapSetPriority(int kind);
  int ProxyAddrMapSetSelect(int kind);
  int ProxyAddrMapGetSelectStat(int kind, bool* allSelected, int* count);
  int ProxyAddrMapRandomSelect(std::string* host, int* port, int kind);
  int ProxyAddrMapNeighbourSelect(std::string* host, int* port, int kind);
  int ProxyAddrMapPrioritySelect(std::string* host, int* port, int kind);
  int ProxyAddrMapCompositeSelect(std::string* host, int* port, int kind);
  // Marks one entry as tried in the current cycle; absent keys are ignored.
  void MarkSelected(const std::string& key);
  int tolvane_core_read_serverxml(const char* path, uint32_t* version);
  int tolvane_core_write_serverxml(const char* path);
  int tolvane_core_read_serverjson(const char* json);
  // A snapshot of the book, in key order.
  std::map<std::string, ProxyAddrInfo> ProxyAddrMapSnapshot();

  // ---- log upload, speed tests, server files (service_core_periphery.cc) ----
  // The file client the jobs below go to, null until the api room installs one: lent (tests)
  // or given, when it is kept as long as the core, so that a call still under way after the
  // stop meets a closed client, never a freed one.
  void setFileClient(CoreFileClient* client);
  void adoptFileClient(std::unique_ptr<CoreFileClient> client);
  CoreFileClient* fileClient() const;
  // Closes the client in use and the one given, when that is another.
  void closeFileClients();
  int tolvane_core_checkLogUploadTime();
  int tolvane_core_checkLogUploadPolicy();
  int tolvane_core_compressAndUploadLogfile(bool keepTracing, int level, int policy, int64_t timeStamp);
  int tolvane_core_ping_server(int policy, int uploadPolicy, const char* clientIp, const char* address, int port,
                               int kind, int count, int timeOutMs, int sendIntervalMs);
  int tolvane_core_process_ping_server(uint32_t serial, int reason, float loss, int averageDelay, int minDelay,
                                       int maxDelay);
  int tolvane_core_uploadSpeedResult();
  int tolvane_core_download_serverfile(uint32_t version, const char* url, int reconnect);
  int tolvane_core_process_ondownload_serverfile(uint32_t serial, int reason, uint64_t offset);
  int tolvane_core_download_serverJson();
  int tolvane_core_process_ondownload_serverJson(const char* json, int reconnect);
  int tolvane_core_process_fileserver_state(uint32_t serial, int reason);
  int tolvane_core_process_lvsserver_state(const char* host, int port);
  void setServerFileRetries(int retries);
  void transferServer(const char* ip, int port, int policy, int kind) override {
    tolvane_core_chang_connetcted_tcp(ip, port, policy, kind);
  }
  void downloadServerFile(uint32_t version, const char* url, int policy) override;
  // What the file client reads of the core.
  void secureTransport(bool* connectorTls, bool* fileServerHttps, bool* lvsHttps) const;
  int drawIndex(int count) { return randomIndex(count); }
  void serverBalanceFinished(uint32_t jobId);
  // Slots 72 and 73: the file client's load balancer and file server, HTTPS by port or switch.
  void applyLvsAddress(const char* host, int port);
  void applyFileServerAddress(const char* host, int port);
  // Ends the waits of file-job threads (reconnection waits, download retries) at shut-down.
  void stopPeripheryWaits();

  // ---- media messages and file jobs (service_core_files.cc) ----
  int tolvane_sendMediaMessage(uint32_t* fileId, const char* fileUrl, const char* uuid, const char* companyId,
                               const char* companyPwd, const char* fileName, const char* receiver,
                               const char* userData, int msgType, uint64_t offset, int dzrType, const char* linkId,
                               uint8_t isAnonymity, int rotate, const char* extOpts, const char* originalFileName,
                               const char* offsetJson);
  int tolvane_downloadFileMessage(uint32_t* fileId, const char* fileUrl, const char* uuid, const char* fileName,
                                  uint64_t offset, int msgType);
  int tolvane_cancelUploadOrDownload(uint32_t fileId);
  int tolvane_uploadVTMFile(uint32_t* serial, const char* companyId, const char* companyPwd, const char* fileName,
                            const char* callbackUrl);
  int tolvane_uploadVTMBuf(uint32_t* serial, const char* companyId, const char* companyPwd, const char* fileName,
                           const void* buffer, uint32_t size, const char* callbackUrl);
  // Unpacks a finished download of message type 6 in place: 0, or 171037.
  int tolvane_process_ondownload_file(uint32_t serial, int reason, uint64_t offset);
  // The resume text an upload was started with, when it holds a server token; taken once.
  std::string takeUploadResumeText(uint32_t fileId);
  // Replaces the text an upload was started with by the one its end hands on.
  void recordUploadResumeText(uint32_t fileId, const std::string& text);
  int tolvane_core_stopFileJobs();

  // ---- error-code table (service_core_errcodes.cc) ----
  int ErrcodeMapInsert(int code, const std::string& text);
  int ErrcodeMapClear();
  int ErrcodeMapFind(int code, std::string* text);
  int tolvane_core_read_errcodexml(const char* path);
  int tolvane_core_write_errcodexml(const char* path);
  // The text stays valid until this thread's next lookup.
  int tolvane_GetErrorDescribe(const char** text, int code);
  int tolvane_process_onget_error_describe(uint32_t serial, int reason, int code, const char* text);

  // ---- transport hooks: they reach the current core (CurrentCore), none before it exists ----
  static void read_message(const char* frame, int length, const char* host, int port);
  static void on_server_core_ConnectErr(int reason, const char* host, int port, int authType);
  static void on_server_core_ConnectOK(const char* remoteIp, int remotePort, const char* localIp,
                                       const char* dnsIpPrefix);
  static void on_server_core_keep_alive_relogin();

  // ---- owned objects and settings read by tests and the inner interface ----
  QXserviceManage* serviceManage() { return m_pServiceManage.get(); }
  QXCallMachine* callMachine() { return m_pCallStateMachine.get(); }
  const ServiceCoreCallbacks& callbackTable() const { return m_callbacks; }
  uint32_t xmlVersion() const { return m_XMLverson; }
  int internalDnsMode() const { return m_InternalDNSMode; }
  std::string serverAddrFileName() const;
  std::string serverAddrFileDir() const;
  std::string downloadUrl() const;
  int connectorRetryBudget() const { return m_ConnectorRetryBudget; }
  // Held while a connection result is handed to the host, so that reports never overtake
  // each other.
  std::recursive_mutex& connectReportLock() { return m_ConnectReportLock; }
  // Whether a connection report differs from the last one the host was given: a report that
  // repeats it is not passed on (held under connectReportLock).
  bool NewHostReport(int reason);
  // A logout's answer has ended every request, a login under way too: the next login is free
  // and its reports are news.
  void LogoutSettled();
  // A connection stood and is gone: relogins after connections that lived only briefly back off.
  void NoteConnectionLoss();
  // Serials of the core's own recent relogins, the current one included.
  bool IsReloginSerial(uint32_t serial);
  uint32_t reloginSerial() const { return m_reloginClientNo; }

  // ---- ServiceManageOwner ----
  ServiceCore* callbackCore() override { return this; }
  const ServiceCoreCallbacks& callbacks() const override { return m_callbacks; }
  ServiceConnectSettings connectSettings() override;
  bool cycleKeepAlive() override { return m_CycleKeepAlive; }
  int keepAliveIntervalMs() override { return m_keepAliveInterval; }
  int connectTimeoutMs() override { return m_connectTimeout; }
  bool wantConnected() override { return g_wantConnected; }
  bool serverManageTrace() override;
  int keepAliveTick(int type) override { return tolvane_core_keep_alive(type); }
  int reinitNetwork(int minSeconds, bool force) override { return tolvane_core_reinit_network(minSeconds, force); }
  int fetchServerBalance(const std::string& appId, const std::string& userName) override;
  void changeAuthIp(const char* ip, int port, int type) override { tolvane_core_change_auth_ip(ip, port, type); }
  void pingServer(int policy, int uploadPolicy, const char* clientIp, const char* address, int port, int type,
                  int count, int timeOutMs, int sendIntervalMs) override;
  void setReportMediaStatisticsPolicy(int a, int b, int c, int d) override;
  void setConfirmPushFrequency(int count) override { m_ConfirmPushMegVerFrequency = count; }
  void callSignalReport(const uint8_t* frame, int len) override;
  void callPostMsgById(const char* callId, int msgId, int status = 0) override;
  void callSetLocalUserId(const char* userName) override;
  void callSipMessageCmd(int var, const char* json) override { tolvane_sipMessageCmdData(var, json); }

 private:
  int randomIndex(int n);
  int LoadServerFile(const char* path, bool startUp, uint32_t* version, bool priorityByKind[4]);
  // Reads an address file into `book` without touching the one in use; `rootRead` is set once
  // the file's version was read.
  static int ParseServerFile(const char* path, bool startUp, uint32_t* version, bool priorityByKind[4],
                             std::map<std::string, ProxyAddrInfo>* book, bool* rootRead);
  int WaitForQuietLink();
  void ReconnectToNewList();
  // Connector fail-over; keeps the connector in use when nothing else is known.
  void FailOver(const std::string& host, int port);
  void GiveUp(int* autoReconnect);
  void EndSession(int* autoReconnect);
  bool BudgetCheck(int* autoReconnect, bool* gaveUp);
  void TakeRedirect();
  void ApplyNetworkKeepAlive() { tolvane_core_setKeepAliveTimeout(-1, 0); }
  void ApplyNetworkConnectTimeout() { tolvane_core_setConnectTimeout(-1, 0); }
  void StepA(int reason);
  uint8_t StepB(uint32_t serial, int reason, int state, int* autoReconnect);

  ServiceCoreCallbacks m_callbacks{};
  std::atomic<uint32_t> m_XMLverson{0};
  std::unique_ptr<QXserviceManage> m_pServiceManage;
  std::unique_ptr<QXCallMachine> m_pCallStateMachine;
  std::unique_ptr<CoreFileClient> ownFileClient_;
  int m_ConnectState = 0;
  // The session as the core sees it: authenticated or not, the serial of its own last relogin,
  // and the keep-alive interval and connect time-out of the current network (LAN at start).
  std::atomic<bool> m_bAuthState{false};
  std::atomic<uint32_t> m_reloginClientNo{0};
  // The current relogin brought the simple-login token rather than the full login data.
  std::atomic<bool> m_reloginWithToken{false};
  std::atomic<int> m_keepAliveInterval{kLanKeepAliveMs};
  std::atomic<int> m_connectTimeout{kLanConnectTimeoutMs};
  std::atomic<int64_t> reloginStartTimeSecondLatest{0};
  bool reloginStarted_ = false;
  std::recursive_mutex m_ConnectReportLock;
  int m_lastHostReason = 0;  // the last connection report passed on; 0: none since the logout
  // The serial of the login the host started, until its result is handled; 0: none.
  std::atomic<uint32_t> m_hostLoginSerial{0};
  std::mutex m_ReloginLock;  // guards the four below
  std::deque<uint32_t> m_ReloginSerials;
  int64_t m_ConnectedSince = 0;    // monotonic seconds of the last login success; 0: none stands
  int m_BriefConnections = 0;      // connections in a row that lived less than the brief bound
  int64_t m_ReloginNotBefore = 0;  // automatic relogins wait until then
  std::atomic<bool> m_EncryptEnabled{false};
  std::atomic<bool> m_CycleKeepAlive{true};
  std::atomic<uint64_t> m_ConfirmVersion{0};
  int m_UnconfirmedCount = 0;
  std::atomic<int> m_ConfirmPushMegVerFrequency{10};
  std::atomic<int> m_InternalDNSMode{2};
  std::atomic<int> m_TextCompressLevel{6};
  std::atomic<int> m_FileCompressLevel{6};

  mutable std::mutex settingsLock_;  // guards the texts and switches below
  std::string m_LvsHost = "imlvs.quorvellan.com";
  int m_LvsPort = 8999;
  int m_LvsHttpsPort = 28888;
  int m_FileServerHttpsPort = 28090;
  int m_ConnectorTlsPort = 28085;
  int m_LvsHttps = 0;
  int m_FileServerHttps = 0;
  int m_ConnectorTls = 0;
  std::string m_ProxyHost;
  int m_ProxyPort = 1080;
  int m_ProxyAuthType = 0;
  std::string m_ProxyUser;
  std::string m_ProxyPassword;
  std::string m_ServerAddrFileName;
  std::string m_ServerAddrFileDir;
  int m_ServerEnvType = 0;
  std::string m_DownloadServerAddrFile;
  std::string m_DownloadUrl = "http://attach.quorvellan.com:8090/2015-03-26/Corp/quorvellan/Download/Attach";
  int m_SdkVersion = qx::kSdkVersionNumber;

  std::map<std::string, ProxyAddrInfo> m_ServiceCoreProxyAddrMap;
  std::recursive_mutex m_ProxyAddrMapLock;
  bool m_RandomReseedPending = false;

  std::mutex m_ConnectStateLock;
  std::recursive_mutex m_NetworkLock;
  std::atomic<int> m_ConnectorRetryBudget{0};

  // State of the log, speed-test, server-file and error-text jobs (service_core_periphery.h).
  std::shared_ptr<struct CorePeriphery> periphery_;
};

std::shared_ptr<CorePeriphery> MakeCorePeriphery();

ServiceCore* tolvane_core_new(const ServiceCoreCallbacks* table, int, int, int);
void tolvane_core_destroy(ServiceCore* core);
