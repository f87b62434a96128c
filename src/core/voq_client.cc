/*
 * Provides the C functions through which a host creates, drives and shuts down the single service
 * core, and keeps the callback record, trace settings and position that outlive it. Calls that
 * need the core take a shared reference from CurrentCore, which keeps it alive for their duration,
 * and answer kNoCore or do nothing when there is none. Shutting down has two steps:
 * beginUnInitialize hides the core from new calls, and finishUnInitialize lets running calls end,
 * logs out and stops the threads. g_wantConnected carries the host's wish to be online and is
 * changed by connecting, disconnecting and going to the background.
 */
#include "core/voq_client.h"

#include <cstring>
#include <mutex>
#include <thread>

#include "core/core_settings.h"
#include "core/voq_client_internal.h"
#include "transport/service_manage_trace.h"
#include "transport/transport_hvk.h"

namespace {

std::mutex g_coreLock;  // serialises creation and tear-down, and guards both pointers
std::shared_ptr<ServiceCore> g_serviceCore;
// The core beginUnInitialize took away, until finishUnInitialize has stopped its threads.
std::shared_ptr<ServiceCore> g_stoppingCore;

// Written during initialisation, and only after checking that no core exists; it is read without a
// lock. Changing it while a core runs would race with the callbacks.
ClientCallBackInterface g_cbInterface{};

// Guards g_trace. Readers take a whole copy through CurrentTraceSettings and do not hold the lock
// while working with files.
std::mutex g_traceSettingsLock;
TraceSettings g_trace;

// Latitude and longitude are set and read under one lock, so a reader does not get half of an old
// position and half of a new one.
std::mutex g_geoLock;
float g_latitude = 0;
float g_longitude = 0;

// The type is the index into the table, 0 to 5; anything outside that range gets the fallback text
// instead of reading past the end.
const char* NetworkTypeName(int type) {
  static const char* const kNames[] = {"NONE", "WIFI", "4G", "3G", "2G", "LAN"};
  return type >= 0 && type <= 5 ? kNames[type] : "unkonw";
}

int Level(int ret) { return qx::Succeeded(ret) ? SM_INFO : SM_ERR; }

// At trace level 20 and above the media engine traces into its own file as well.
void StartMediaTrace(ServiceCore* core, const TraceSettings& t) {
  if (!g_traceEnabled || t.level < 20) return;
  core->callMachine()->SetMediaTrace(1, t.mediaConsoleLogPath.c_str(), &trace_to_client, t.level,
                                     static_cast<int>(t.maxSize & 0xffffffff));
}

// The members worth a line at start-up, with their index in the record.
void LogClientMembers() {
  static const struct {
    const char* name;
    int index;
  } kMembers[] = {
      {"onConnect", 1}, {"onLogOut", 2}, {"onWillCloseTcp", 3}, {"onSendMessage", 17}, {"onReceiveMessage", 18},
      {"onReceiveMsgVersion", 19}, {"onReceiveNoVersionMessage", 20}, {"onSyncMessage", 22}, {"onUploadFile", 23},
      {"onDownloadFile", 25}, {"onRateOfProgressAttach", 27}, {"onMakeCallBack", 55}, {"onIncomingCallReceived", 56},
      {"onCallProceeding", 57}, {"onCallAlerting", 58}, {"onCallAnswered", 59}, {"onCallReleased", 60},
      {"onDtmfReceived", 61}, {"onCallPaused", 62}, {"onCallResumed", 63}, {"onSwitchCallMediaTypeRequest", 64},
      {"onSwitchCallMediaTypeResponse", 65}, {"onRemoteVideoRatio", 66}, {"onRequestConferenceMemberVideo", 67},
      {"onCancelConferenceMemberVideo", 68}, {"onAudioData", 69}, {"onVideoData", 70}, {"onAudioCaptureData", 71},
      {"onVideoCaptureData", 72}, {"onMediaDestinationChanged", 73}, {"onLiveStreamNetworkStatus", 74},
      {"onLiveStreamVideoResolution", 75}, {"onFloorStatusNotify", 76}, {"onReceiveThreePartConfNotification", 80},
      {"onInviteJoinThreePartConf", 81}, {"onReceiveMultimediaMeetingMessage", 82}, {"onSendCmdToRest", 97},
      {"onConferenceInviteMember", 111}, {"onConferenceMemberRejectInvitation", 112},
  };
  void* members[137];
  static_assert(sizeof(members) == sizeof(g_cbInterface), "the record is 137 pointers");
  // The record is copied as plain pointers so that members can be logged by position. The indexes
  // above are positions in the record, so moving a member means changing its index here; the
  // assertion catches only a change in size.
  std::memcpy(members, &g_cbInterface, sizeof(members));
  for (const auto& m : kMembers) SM_LOG(SM_INFO, "g_cbInterface %s=%p", m.name, members[m.index]);
}

}  // namespace

// Returns a counted reference, which finishUnInitialize waits to see released. From
// beginUnInitialize on it is null, although the core may still be running down.
std::shared_ptr<ServiceCore> CurrentCore() {
  std::lock_guard<std::mutex> g(g_coreLock);
  return g_serviceCore;
}

// Also finds the core that is shutting down, so its own threads can still reach it until
// finishUnInitialize has stopped them.
std::shared_ptr<ServiceCore> LiveCore() {
  std::lock_guard<std::mutex> g(g_coreLock);
  return g_serviceCore ? g_serviceCore : g_stoppingCore;
}

const ClientCallBackInterface& ClientCallbacks() { return g_cbInterface; }

TraceSettings CurrentTraceSettings() {
  std::lock_guard<std::mutex> g(g_traceSettingsLock);
  return g_trace;
}

void CurrentGeographical(float* latitude, float* longitude) {
  std::lock_guard<std::mutex> g(g_geoLock);
  *latitude = g_latitude;
  *longitude = g_longitude;
}

// A policy of -1 means nothing is to be sent: tolvane_core_checkLogUploadPolicy reacts to 1 and 2
// only.
void SetLogUploadPolicy(int policy) {
  std::lock_guard<std::mutex> g(g_traceSettingsLock);
  g_trace.policy = policy;
}

// A stamp of 0 or less switches the deadline off; the upload code stores -1 for that.
void SetLogUploadTime(int64_t stamp) {
  std::lock_guard<std::mutex> g(g_traceSettingsLock);
  g_trace.uploadTime = stamp;
}

void trace_to_client(int, const char* line) {
  if (g_cbInterface.onLogInfo) g_cbInterface.onLogInfo(line);
}

extern "C" {

// Copies the callback record, builds the core and starts its media side, all under g_coreLock.
// Other threads calling CurrentCore wait until Init has returned, and nothing called here may ask
// for the core through CurrentCore on this thread, since the mutex is not recursive.
int servicecoreInitialize(const ClientCallBackInterface* block) {
  g_traceLineHook.store(&trace_to_client);
  if (block == nullptr) return qx::err::kNullBlock;
  std::lock_guard<std::mutex> g(g_coreLock);
  // A core still shutting down counts as existing, so a new one cannot be created until
  // finishUnInitialize has let go of it.
  if (g_serviceCore || g_stoppingCore) return qx::err::kCoreExists;
  g_cbInterface = *block;
  LogClientMembers();
  ServiceCoreCallbacks table{};
  FillCoreCallbacks(&table);
  ServiceCore* core = tolvane_core_new(&table, 0, 0, 0);
  if (!core) return qx::err::kCoreCreateFailed;
  // The core comes from tolvane_core_new, so the shared pointer is given tolvane_core_destroy in
  // place of a plain delete.
  g_serviceCore = std::shared_ptr<ServiceCore>(core, [](ServiceCore* c) { tolvane_core_destroy(c); });
  SM_LOG(SM_INFO, "initialize, version[%s]\n", makeVersionString());
  // Settings from a setTraceFlag call made before there was a core are applied to it now.
  const TraceSettings trace = CurrentTraceSettings();
  StartMediaTrace(core, trace);
  if (g_traceEnabled && trace.level >= 14) core->tolvane_setKolmTrace(1, trace.kolmConsoleLogPath.c_str(), trace.level);
  core->callMachine()->Init();
  return 0;
}

// How long shutting down waits for the logout's answer, and for calls into the core that
// were under way when it was taken away.
constexpr int kLogoutWaitMs = 1000;
// Counted in passes of at least 1 ms, so the wait for callers lasts two seconds or somewhat more.
constexpr int kCallersWaitMs = 2000;


// Does both steps on the calling thread, so it can block while callers finish and the logout is
// awaited. If there is no core, the second step is not tried.
int unInitialize() {
  const int ret = beginUnInitialize();
  if (ret != 0) return ret;
  finishUnInitialize();
  return 0;
}

// Only moves the pointer and does not wait, so a second call finds no core and gets kNoCore. The
// work is left to finishUnInitialize.
int beginUnInitialize() {
  std::lock_guard<std::mutex> g(g_coreLock);
  if (!g_serviceCore) return qx::err::kNoCore;
  SM_LOG(SM_INFO, " unInitialize\n");
  // Every call from here on answers 171003; those already holding the core keep it.
  g_stoppingCore = std::move(g_serviceCore);
  return 0;
}

// The order matters here: callers finish, calls are released, the logout is answered, the core is
// stopped, and only then are the references dropped.
void finishUnInitialize() {
  std::shared_ptr<ServiceCore> core;
  {
    std::lock_guard<std::mutex> g(g_coreLock);
    // Copied rather than moved, because LiveCore must still find the core for its threads until
    // they have been stopped.
    core = g_stoppingCore;
  }
  if (!core) return;
  // Calls into the core under way when it was taken away finish first (a request they queue
  // is then answered below like any other): theirs are the only other references but the
  // stopping one and ours.
  for (int waited = 0; core.use_count() > 2 && waited < kCallersWaitMs; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The calls end while their signals can still reach the peers; each reports its release.
  core->callMachine()->releaseCall("", 0, 0);
  if (g_wantConnected) {
    // The logout reaches the server before the sockets close: wait for its answer (or its
    // local failure), up to a second.
    uint32_t serial = 0;
    g_wantConnected = false;
    if (core->tolvane_disConnectToVOQ(&serial) == 0 &&
        !core->serviceManage()->WaitLogoutSettled(serial, kLogoutWaitMs)) {
      SM_LOG(SM_WARNING, "logout not answered within %d ms, protoclientno=%u\n", kLogoutWaitMs, serial);
    }
  }
  core->tolvane_core_uninit();
  {
    // The core's own threads, which reached it as the live one, are gone.
    std::lock_guard<std::mutex> g(g_coreLock);
    g_stoppingCore.reset();
  }
  // Usually the last reference, so the core is destroyed here. If a caller outlasted the wait
  // above, the destruction happens when that caller lets go.
  core.reset();
  g_wantConnected = false;
  SM_LOG(SM_INFO, "unInitialize finished\n");
  // Trace lines reach the client layer while a core runs only.
  TraceLineHook ours = &trace_to_client;
  // Clears the hook only if it is still this layer's own; one installed by someone else meanwhile
  // stays.
  g_traceLineHook.compare_exchange_strong(ours, nullptr);
}

// The wish to be connected is recorded before the attempt and stays set if it fails. The log line
// lists the arguments but leaves out the token, which must stay out of the trace.
int connectToVOQ(uint32_t* serial, const char* userName, const char* token, const char* appId, int device,
                 const char* imei, int networkType, int mode, int authType, const char* timestamp,
                 const char* localApp, const char* localLang, const char* subDevice, const char* atmId) {
  auto core = CurrentCore();
  if (!core) return qx::err::kNoCore;
  g_wantConnected = true;
  int ret = core->tolvane_connect(serial, userName, token, appId, device, imei, networkType, mode, authType,
                                  timestamp, localApp, localLang, subDevice, atmId);
  SM_LOG(Level(ret),
         "ret=%d,tcpMsgIdOut=%d,userName=%s,appId=%s,device=%d,imei=%s,networkType=%d,mode=%d,authType=%d,"
         "timestamp=%s,localApp=%s,localLang=%s,subDevice=%s,atmId=%s",
         ret, serial ? static_cast<int>(*serial) : -1, SmText(userName), SmText(appId), device, SmText(imei),
         networkType, mode, authType, SmText(timestamp), SmText(localApp), SmText(localLang), SmText(subDevice),
         SmText(atmId));
  return ret;
}

// Answers 0 when a login may be started, and an error code while one is under way.
int loginFree() {
  auto core = CurrentCore();
  if (!core) return qx::err::kNoCore;
  return core->loginUnderWay() ? qx::err::kLoginPending : 0;
}

int sessionIdle() {
  auto core = CurrentCore();
  if (!core) return qx::err::kNoCore;
  return core->sessionLive() ? qx::err::kSessionLive : 0;
}

// The wish is withdrawn before the logout is requested, so the log upload checks stop acting from
// this point on.
int disConnectToVOQ(uint32_t* serial) {
  auto core = CurrentCore();
  if (!core) return qx::err::kNoCore;
  SM_LOG(SM_INFO, "Disconnect to VOQ\n");
  g_wantConnected = false;
  return core->tolvane_disConnectToVOQ(serial);
}

// The log line names proxy and user but not the password; keep it that way when adding fields.
int setNetworkProxy(const char* host, int port, int authType, const char* userName, const char* userPass) {
  auto core = CurrentCore();
  if (!core) return qx::err::kNoCore;
  int ret = core->tolvane_setNetworkProxy(host, port, authType, userName, userPass);
  SM_LOG(Level(ret), "ret=%d,host=%s,port=%d,authType=%d,userName=%s", ret, SmText(host), port, authType,
         SmText(userName));
  return ret;
}

int setSdkVersion(int version) {
  auto core = CurrentCore();
  return core ? core->tolvane_core_set_SdkVersion(version) : qx::err::kNoCore;
}

int setServerArr(const char* file, int version, int type) {
  auto core = CurrentCore();
  if (!core) return qx::err::kNoCore;
  SM_LOG(SM_INFO, " voqsdkversion=%d,ServerXmlFileName=%s,type=%d \n", version, SmText(file), type);
  return core->tolvane_core_set_ServerArr(file, version, type);
}

int setServerAddress(int version, const char* connectorHost, int connectorPort, const char* fileHost, int filePort,
                     const char* lvsHost, int lvsPort) {
  auto core = CurrentCore();
  if (!core) return qx::err::kNoCore;
  SM_LOG(SM_INFO,
         " voqsdkversion=%d,protobuf_addr=%s,protobuf_port=%d,filehttp_addr=%s,filehttp_port=%d,lvs_addr=%s,"
         "lvs_port=%d \n",
         version, SmText(connectorHost), connectorPort, SmText(fileHost), filePort, SmText(lvsHost), lvsPort);
  return core->tolvane_setserviceAddress(version, connectorHost, connectorPort, fileHost, filePort, lvsHost, lvsPort);
}

int setInternalDNS(int enable, const char* dns, int port) {
  auto core = CurrentCore();
  if (!core) return qx::err::kNoCore;
  SM_LOG(SM_INFO, " enable=%d,dns=%s,port=%d \n", enable, SmText(dns), port);
  return core->tolvane_core_setInternalDNS(enable, dns, port, 0);
}

int setHttpsPort(int fileServerPort, int lvsPort, int connectorPort) {
  auto core = CurrentCore();
  return core ? core->tolvane_core_set_https_port(fileServerPort, lvsPort, connectorPort) : qx::err::kNoCore;
}

int enableSecureTansport(bool fileServerHttps, bool lvsHttps, bool connectorTls) {
  auto core = CurrentCore();
  return core ? core->tolvane_core_set_https(fileServerHttps, lvsHttps, connectorTls) : qx::err::kNoCore;
}

// Stores the settings under the lock, then applies them without it. It also works without a core:
// the settings are kept and servicecoreInitialize picks them up. A null or empty file name leaves
// the earlier one in place.
int setTraceFlag(bool enable, const char* logFile, int level, const char* sdkLogFile, const char* thirdLogFile,
                 int policy, int64_t timeOutStamp, int mode, int maxSize) {
  TraceSettings t;
  {
    std::lock_guard<std::mutex> g(g_traceSettingsLock);
    g_trace.policy = policy;
    g_trace.level = level;
    g_trace.maxSize = maxSize;
    g_trace.uploadTime = timeOutStamp;
    g_trace.mode = mode;
    if (logFile && *logFile) {
      g_trace.traceFileName = Utf8PathToAnsi(logFile);
      const size_t slash = g_trace.traceFileName.find_last_of("\\/");
      // For "logs/a.log" the folder is "logs/" and the media log becomes
      // "logs/a.log_qxmediaConsole.log". A name without a folder gives "./", which the log upload
      // does not zip as a whole.
      g_trace.logDirectory = slash == std::string::npos ? "./" : g_trace.traceFileName.substr(0, slash + 1);
      g_trace.mediaConsoleLogPath = g_trace.traceFileName + "_qxmediaConsole.log";
      g_trace.kolmConsoleLogPath = g_trace.traceFileName + "_kolmConsole.log";
      SetTracePath(g_trace.traceFileName.c_str());
    }
    if (sdkLogFile && *sdkLogFile) g_trace.sdkLogFileName = Utf8PathToAnsi(sdkLogFile);
    if (thirdLogFile && *thirdLogFile) g_trace.thirdLogFileName = Utf8PathToAnsi(thirdLogFile);
    // A copy is taken so the lock can be released; the upload checks at the end take the same lock
    // again through CurrentTraceSettings and the setters.
    t = g_trace;
  }
  // Level and size limit are set before the trace file is opened below.
  g_traceLevel = level;
  g_traceMaxSizeMB = maxSize;
  auto core = CurrentCore();
  if (enable) {
    OpenTraceFile();
    if (core) {
      StartMediaTrace(core.get(), t);
      core->tolvane_setKolmTrace(1, t.kolmConsoleLogPath.c_str(), t.level);
    }
    SM_LOG(SM_INFO, " version[%s] \n", makeVersionString());
  } else {
    CloseTraceFile();
    if (core) {
      core->callMachine()->SetMediaTrace(0, nullptr, nullptr, 20, -1);
      core->tolvane_setKolmTrace(0, nullptr, 0);
    }
  }
  // Comes last because the checks read the policy, the deadline and the trace state set above.
  if (core && policy >= 1 && ServerManageTraceEnabled()) {
    core->tolvane_core_checkLogUploadTime();
    core->tolvane_core_checkLogUploadPolicy();
  }
  return 0;
}

void setServerManageTraceFlag(bool enable) {
  SM_LOG(SM_INFO, "enable=%d \n", enable ? 1 : 0);
  SetServerManageTrace(enable);
}

int setRequestTimeOut(int seconds) {
  auto core = CurrentCore();
  return core ? core->tolvane_core_setRequestTimeOut(seconds) : qx::err::kNoCore;
}

int setCycleKeepAlive(bool enable) {
  auto core = CurrentCore();
  if (!core) return qx::err::kNoCore;
  SM_LOG(SM_INFO, "enable=%d\n", enable ? 1 : 0);
  core->setCycleKeepAlive(enable);
  return 0;
}

void sendKeepAlive() {
  auto core = CurrentCore();
  if (!core) return;
  SM_LOG(SM_INFO, "\n");
  core->tolvane_core_send_keep_alive();
}

void sendAlarmAlive() {
  auto core = CurrentCore();
  if (!core) return;
  SM_LOG(SM_INFO, "\n");
  core->tolvane_core_send_keep_alive();
}

// Sets the wish to be connected again, which frontToBack had cleared, before the network is
// restarted.
void reinitNetwork() {
  auto core = CurrentCore();
  if (!core) return;
  g_wantConnected = true;
  core->tolvane_core_reinit_network(0, 0);
}

// Closes the connections without a logout, unlike disConnectToVOQ, and keeps the core. The state
// set here, 3, also ends a wait in WaitForQuietLink.
void frontToBack() {
  auto core = CurrentCore();
  if (!core) return;
  g_wantConnected = false;
  core->setConnectState(3);
  transport_hvk_closeAll();
}

void setKeepAliveTimeout(int networkType, int seconds) {
  auto core = CurrentCore();
  if (!core) return;
  SM_LOG(SM_INFO, "setKeepAliveTime networktype(%d), time value(%d s)\n", networkType, seconds);
  core->tolvane_core_setKeepAliveTimeout(networkType, seconds);
}

void setTcpConnectTimeout(int networkType, int ms) {
  auto core = CurrentCore();
  if (!core) return;
  SM_LOG(SM_INFO, "setTcpConnectTimeout, networktype(%d), time value(%d ms)\n", networkType, ms);
  core->tolvane_core_setConnectTimeout(networkType, ms);
}

// With a core the change goes through it. Without one the values are stored directly, so they are
// in place for a core created later; an empty address or net id keeps the earlier value.
void setNetworkType(int networkType, int subType, const char* ip, const char* netId, bool forceReconnect) {
  if (ip && netId)
    SM_LOG(SM_INFO, "networktype=%s,ip=%s,netId=%s,forceReconnect=%d\n", NetworkTypeName(networkType), ip, netId,
           forceReconnect ? 1 : 0);
  else
    SM_LOG(SM_INFO, "networktype=%s,forceReconnect=%d\n", NetworkTypeName(networkType), forceReconnect ? 1 : 0);
  auto core = CurrentCore();
  if (core) {
    core->tolvane_core_network_change(networkType, subType, ip, netId, forceReconnect);
    return;
  }
  g_NetworkType = networkType;
  g_NetworkSubType = subType;
  if (ip && *ip) SetNetIP(ip);
  if (netId && *netId) SetNetId(netId);
}

void setGeographical(float latitude, float longitude) {
  SM_LOG(SM_INFO, "setGeographical latitude=%f, longitude=%f\n", latitude, longitude);
  std::lock_guard<std::mutex> g(g_geoLock);
  g_latitude = latitude;
  g_longitude = longitude;
}

// Both values are needed, and if either is null nothing changes. Only the company id is logged,
// not the password.
void setPrivateCloud(const char* companyID, const char* companyPwd) {
  if (!companyID || !companyPwd) return;
  SM_LOG(SM_INFO, "setPrivateCloud companyID=%s\n", companyID);
  SetCompany(companyID, companyPwd);
}

int setEncryptEnabled(bool enable) {
  auto core = CurrentCore();
  if (!core) return qx::err::kNoCore;
  SM_LOG(SM_INFO, "setEncryptEnabled enable=%d\n", enable ? 1 : 0);
  core->setEncryptEnabled(enable);
  return 0;
}

// The text is built once, even if several threads ask at the same time, and lives in static
// storage, so the pointer stays valid and must not be freed.
const char* makeVersionString() {
  static char text[256];
  static std::once_flag once;
  std::call_once(once, [] {
    std::snprintf(text, sizeof(text), "%s#%s#%s#%s#%s#%s %s all", "5.3.3.3", "Linux", "x86_64", "voice=true",
                  "video=true", __DATE__, __TIME__);
  });
  return text;
}

// Returns 0 when there is no core.
uint32_t getSerialNumber() {
  auto core = CurrentCore();
  return core ? core->tolvane_getSerialNumber() : 0;
}

// On success the count itself is returned, not 0, so a caller must not take a non-zero result for
// a failure.
int setConfirmMsgVersionFrequency(int count) {
  auto core = CurrentCore();
  if (!core) return qx::err::kNoCore;
  core->setConfirmMsgVersionFrequency(count);
  return count;
}

}  // extern "C"
