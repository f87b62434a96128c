/*
 * Creates, starts and stops the signalling core, loads its server addresses, and routes transport
 * events into it. A core is built with its request manager first and its call machine second, then
 * given the host's callback table and hooked to the transport. The transport's hooks are static
 * and carry no core pointer, so each event looks up the live core and holds it while passing the
 * event on. Settings are kept under one plain mutex and handed out as copies, while the network
 * type and the wish to be connected are process-wide atomics. Shut-down runs from the producers of
 * work to its consumers: file jobs, then request threads, then the call machine.
 */
#include "core/service_core.h"

#include <cstdarg>
#include <cstring>
#include <thread>

#include "core/core_settings.h"
#include "core/no_call_machine.h"
#include "core/voq_client_internal.h"
#include "transport/service_manage_trace.h"
#include "transport/transport_hvk.h"

std::atomic<bool> g_wantConnected{false};
std::atomic<int> g_NetworkType{kNetworkLan};
std::atomic<int> g_NetworkSubType{0};

namespace {

// Guards the two texts below. The getters return copies made under it, because another thread may
// replace a text at any moment.
std::mutex g_netTextLock;
std::string g_NetIP;
std::string g_NetId;

// Read only when a core is built: changing a factory later does not touch the call machine an
// existing core owns.
CallMachineFactory g_callMachineFactory = nullptr;
CallMachineFactory g_defaultCallMachineFactory = nullptr;
const ServiceManageLink* g_linkOverride = nullptr;

// Maps a transport level to a trace level: 3 gives SM_WARNING, 4 to 7 give SM_INFO, 8 and above
// SM_DEBUG.
int TransportTraceLevel(int level) {
  // Fatal and bug levels count as errors too.
  if (level <= 2) return SM_ERR;
  if (level == 3) return SM_WARNING;
  if (level <= 7) return SM_INFO;
  return SM_DEBUG;
}

// Applies the same mapping and test as TransportTrace, so the transport can ask first and skip a
// message that would be dropped there anyway.
bool TransportTraceWanted(int level) { return TraceWanted(TransportTraceLevel(level)); }

void TransportTrace(const char* file, int line, int level, const char* fmt, va_list ap) {
  const int mapped = TransportTraceLevel(level);
  if (!TraceWanted(mapped)) return;
  char text[2048];
  // Cuts a longer message to 2047 characters plus the terminator. The finished text then goes out
  // through "%s", so a percent sign in it is not read as a format again.
  std::vsnprintf(text, sizeof(text), fmt, ap);
  log_message(file ? file : "", line, "", mapped, "%s\n", text);
}

}  // namespace

std::string NetIP() {
  std::lock_guard<std::mutex> g(g_netTextLock);
  return g_NetIP;
}
std::string NetId() {
  std::lock_guard<std::mutex> g(g_netTextLock);
  return g_NetId;
}
void SetNetIP(const std::string& ip) {
  std::lock_guard<std::mutex> g(g_netTextLock);
  g_NetIP = ip;
}
void SetNetId(const std::string& id) {
  std::lock_guard<std::mutex> g(g_netTextLock);
  g_NetId = id;
}

void SetCallMachineFactory(CallMachineFactory factory) { g_callMachineFactory = factory; }
void SetDefaultCallMachineFactory(CallMachineFactory factory) { g_defaultCallMachineFactory = factory; }

// Keeps the pointer, not a copy: the table must still exist when tolvane_core_new reads it. Null
// goes back to the constructor's default link.
void SetServiceManageLinkOverride(const ServiceManageLink* link) { g_linkOverride = link; }

// The installed factory wins over the default one, and without either the core gets a
// NoCallMachine. The caller takes ownership through a unique_ptr and uses the object at once, so a
// factory has to return a heap object and not null.
QXCallMachine* MakeCallMachine(ServiceCore* owner) {
  if (g_callMachineFactory) return g_callMachineFactory(owner);
  return g_defaultCallMachineFactory ? g_defaultCallMachineFactory(owner) : new NoCallMachine();
}

// ---- creation and tear-down ----

ServiceCore::ServiceCore(const ServiceManageLink& link) : periphery_(MakeCorePeriphery()) {
  // Both owned objects are still null at this point, so the call must manage without the request
  // manager and the call machine.
  tolvane_core_applyKeepAlive(m_keepAliveInterval);
  m_pServiceManage = std::make_unique<QXserviceManage>(this, link);
  // The factory receives a core whose request manager exists but whose own call machine is not set
  // yet.
  m_pCallStateMachine.reset(MakeCallMachine(this));
  // The network type is process-wide and may have been set before this core existed, so a new
  // machine has to be told.
  m_pCallStateMachine->setNetworkType(g_NetworkType);
}

ServiceCore::~ServiceCore() {
  // Waiting file jobs are released before their clients are closed, so that none sits out a retry
  // delay during tear-down.
  stopPeripheryWaits();
  closeFileClients();
  // The worker threads reach the call machine; they stop before it goes.
  m_pServiceManage->StopProcessThreads();
  // The pointer in use may be the owned client, so it is cleared before that client is freed.
  setFileClient(nullptr);
  ownFileClient_.reset();
  m_pCallStateMachine.reset();
  m_pServiceManage.reset();
  ProxyAddrMapClear();
  SM_LOG(SM_INFO, "~ServiceCore\n");
}

// The three unnamed integers are accepted and ignored.
ServiceCore* tolvane_core_new(const ServiceCoreCallbacks* table, int, int, int) {
  auto* core = g_linkOverride ? new ServiceCore(*g_linkOverride) : new ServiceCore();
  SM_LOG(SM_INFO, "tolvane_core_new\n");
  core->tolvane_core_init(table);
  return core;
}

void tolvane_core_destroy(ServiceCore* core) {
  delete core;
  // Comes after the delete, because the destructor still writes a trace line.
  CloseTraceFile();
}

void ServiceCore::tolvane_core_init(const ServiceCoreCallbacks* table) {
  // Without a table the callbacks stay null, which is why the code here tests each one before
  // calling it.
  if (table) m_callbacks = *table;
  TransportCallbacks hooks;
  // Hooks not assigned below are then null rather than stack garbage.
  std::memset(&hooks, 0, sizeof(hooks));
  hooks.on_server_core_ConnectErr = &ServiceCore::on_server_core_ConnectErr;
  hooks.read_message = &ServiceCore::read_message;
  hooks.tolvane_core_trace = &TransportTrace;
  hooks.tolvane_core_trace_wanted = &TransportTraceWanted;
  hooks.on_server_core_keep_alive_relogin = &ServiceCore::on_server_core_keep_alive_relogin;
  hooks.on_server_core_ConnectOK = &ServiceCore::on_server_core_ConnectOK;
  int ret = init_transport_hvk(&hooks);
  SM_LOG(SM_INFO, "init_transport_hvk,ret=%d\n", ret);
  tolvane_core_setConnectTimeout(-1, 0);
}

void ServiceCore::tolvane_core_uninit() {
  SM_LOG(SM_INFO, "begin \n");
  tolvane_core_pause_network();
  if (m_callbacks.SetAlarm) m_callbacks.SetAlarm(this, 0, static_cast<uint32_t>(KeepAliveEntry(0)));
  // The destructor repeats this call and the next two, so each of them has to bear being run
  // twice.
  stopPeripheryWaits();
  closeFileClients();
  m_pServiceManage->StopProcessThreads();
  m_pCallStateMachine->Stop();
  // Last, since the threads and the call machine stopped above may use the transport until they
  // end.
  quit_transport_hvk();
  SM_LOG(SM_INFO, "end \n");
}

int ServiceCore::getConnectState() {
  std::lock_guard<std::mutex> g(m_ConnectStateLock);
  return m_ConnectState;
}

void ServiceCore::setConnectState(int state) {
  std::lock_guard<std::mutex> g(m_ConnectStateLock);
  m_ConnectState = state;
}

int ServiceCore::tolvane_core_set_SdkVersion(int version) {
  if (version < 1) return qx::err::kBadArgument;
  {
    // The lock covers only the store. It is not recursive, so the request manager is called after
    // its release: asking back for connectSettings() under it would deadlock.
    std::lock_guard<std::mutex> g(settingsLock_);
    m_SdkVersion = version;
  }
  return m_pServiceManage->setSdkVersion(version);
}

int ServiceCore::tolvane_core_setRequestTimeOut(int seconds) { return m_pServiceManage->setRequestTimeOut(seconds); }

std::string ServiceCore::serverAddrFileName() const {
  std::lock_guard<std::mutex> g(settingsLock_);
  return m_ServerAddrFileName;
}

std::string ServiceCore::serverAddrFileDir() const {
  std::lock_guard<std::mutex> g(settingsLock_);
  return m_ServerAddrFileDir;
}

std::string ServiceCore::downloadUrl() const {
  std::lock_guard<std::mutex> g(settingsLock_);
  return m_DownloadUrl;
}

// ---- start-up load and server choice ----

int ServiceCore::tolvane_core_set_ServerArr(const char* path, int version, int envType) {
  if (path == nullptr) {
    SM_LOG(SM_ERR, "NULL==ServerAddrXML\n");
    return qx::err::kBadArgument;
  }
  if (*path == '\0' || version <= 0) {
    SM_LOG(SM_ERR, "==ServerAddrXML||voqsdkversion<=0\n");
    return qx::err::kBadArgument;
  }
  // Loading empties the connector in use: under the network lock, so no login starts meanwhile.
  std::lock_guard<std::recursive_mutex> live(m_NetworkLock);
  // Any connect state other than 0 counts as live. The check is made under m_NetworkLock, so its
  // answer still holds while the file is loaded.
  if (sessionLive()) {
    SM_LOG(SM_ERR, "server-address file refused while a session is live\n");
    return qx::err::kSessionLive;
  }
  std::string name = Utf8PathToAnsi(path);
  std::string dir;
  // Accepts both separators and keeps the last one: "C:\data\srv.xml" gives "C:\data\", while a
  // bare "srv.xml" gives ".\".
  size_t slash = name.find_last_of("\\/");
  dir = slash == std::string::npos ? std::string(".\\") : name.substr(0, slash + 1);
  {
    // Name, folder and temporary name change together under one lock. They remain set even when
    // the load below fails.
    std::lock_guard<std::mutex> g(settingsLock_);
    m_SdkVersion = version;
    m_ServerEnvType = envType;
    m_ServerAddrFileName = name;
    m_ServerAddrFileDir = dir;
    m_DownloadServerAddrFile = name + ".tmp";
  }
  m_pServiceManage->init(version, "", 0);
  SM_LOG(SM_INFO, "m_ServerAddrFileName=%s,m_ServerAddrFileDir=%s\n", name.c_str(), dir.c_str());
  // Indexed by address kind, 1 to 3, so slot 0 goes unused. PROXY_ALL is 4 and must not be used as
  // an index here.
  bool byPriority[4] = {false, false, false, false};
  uint32_t fileVersion = 0;
  int ret = LoadServerFile(name.c_str(), true, &fileVersion, byPriority);
  if (ret != 0) return ret;
  {
    std::lock_guard<std::recursive_mutex> g(m_ProxyAddrMapLock);
    // Set before the loop below, which may already draw servers at random.
    m_RandomReseedPending = true;
  }
  for (int kind = PROXY_CONNECTOR; kind <= PROXY_FILESERVER; ++kind) ret = applySelectedServers(byPriority[kind] ? 1 : 0, kind);
  SM_LOG(SM_INFO, "m_XMLverson=%u\n", m_XMLverson.load());
  return ret;
}

int ServiceCore::applySelectedServers(int byPriority, int kind) {
  // Only a byPriority of exactly 1 picks by priority; other values pick at random. The outputs are
  // emptied first, so nothing from an earlier choice is passed on as a server.
  auto choose = [&](int k, std::string* host, int* port) {
    host->clear();
    *port = 0;
    return byPriority == 1 ? ProxyAddrMapPrioritySelect(host, port, k) : ProxyAddrMapRandomSelect(host, port, k);
  };
  std::string host;
  int port = 0;
  int ret = 0;
  switch (kind) {
    case PROXY_CONNECTOR:
      choose(PROXY_CONNECTOR, &host, &port);
      return m_pServiceManage->setServerAddr(host.c_str(), port);
    case PROXY_LVS:
      choose(PROXY_LVS, &host, &port);
      if (m_callbacks.set_lvsserver_address) ret = m_callbacks.set_lvsserver_address(this, host.c_str(), port);
      return ret;
    case PROXY_FILESERVER:
      choose(PROXY_FILESERVER, &host, &port);
      if (m_callbacks.set_fileserver_address) ret = m_callbacks.set_fileserver_address(this, host.c_str(), port);
      return ret;
    // Each kind gets its own variables, so all three choices are made before a callback runs. The
    // result is that of the last step that ran: the file-server callback if set, else the LVS
    // callback, else the connector's setServerAddr.
    case PROXY_ALL: {
      choose(PROXY_CONNECTOR, &host, &port);
      ret = m_pServiceManage->setServerAddr(host.c_str(), port);
      std::string fileHost, lvsHost;
      int filePort = 0, lvsPort = 0;
      choose(PROXY_FILESERVER, &fileHost, &filePort);
      choose(PROXY_LVS, &lvsHost, &lvsPort);
      if (m_callbacks.set_lvsserver_address) ret = m_callbacks.set_lvsserver_address(this, lvsHost.c_str(), lvsPort);
      if (m_callbacks.set_fileserver_address)
        ret = m_callbacks.set_fileserver_address(this, fileHost.c_str(), filePort);
      return ret;
    }
    // An unknown kind changes nothing and is not reported as an error.
    default:
      return 0;
  }
}

int ServiceCore::tolvane_setNetworkProxy(const char* host, int port, int authType, const char* user,
                                         const char* password) {
  std::lock_guard<std::mutex> g(settingsLock_);
  // Cleared before the checks, so a refused call leaves an empty proxy host rather than the
  // previous one. It is filled again only once every argument has passed.
  m_ProxyHost.clear();
  if (host == nullptr || *host == '\0' || std::strlen(host) > 255) return qx::err::kBadArgument;
  if (port < 1 || port > 65535) return qx::err::kBadArgument;
  // Type 2 needs a user name of 1 to 255 bytes, and a null password is stored as empty. Type 0
  // leaves an earlier name and password in place; other types are refused.
  if (authType == 2) {
    if (user == nullptr || *user == '\0' || std::strlen(user) > 255) return qx::err::kBadArgument;
    if (password && std::strlen(password) > 255) return qx::err::kBadArgument;
    m_ProxyUser = user;
    m_ProxyPassword = password ? password : "";
  } else if (authType != 0) {
    return qx::err::kBadArgument;
  }
  m_ProxyAuthType = authType;
  m_ProxyHost = host;
  m_ProxyPort = port;
  // Runs with settingsLock_ still held, so this call must not lead back to a getter that takes the
  // same lock.
  m_pCallStateMachine->MediaOptions().setNatTraversal(0);
  return 0;
}

int ServiceCore::tolvane_core_confirmPushVersion(uint32_t count) {
  // A count of 0 or 1 adds one. With the default frequency of 10, counts of 4 and 5 make 9 and
  // send nothing; one more push makes 10 and sends a single confirmation for all.
  m_UnconfirmedCount += count <= 1 ? 1 : static_cast<int>(count);
  if (m_UnconfirmedCount < m_ConfirmPushMegVerFrequency) return 0;
  // The last version used is the starting value, and the host's callback may overwrite it through
  // the pointer.
  uint64_t version = m_ConfirmVersion;
  if (m_callbacks.get_msg_version) m_callbacks.get_msg_version(this, &version);
  m_ConfirmVersion = version;
  uint32_t serial = 0;
  // The counter is reset only when the request was accepted; otherwise it stays at or above the
  // limit and the next push tries again.
  if (m_pServiceManage->AsynConfirmPushMessageVer(&serial, version) == 0) m_UnconfirmedCount = 0;
  return 0;
}

ServiceConnectSettings ServiceCore::connectSettings() {
  ServiceConnectSettings s;
  s.internalDnsMode = m_InternalDNSMode;
  // One lock spans all the fields below, so the proxy's host, port and login belong to the same
  // setting. The DNS mode above is atomic and needs no lock.
  std::lock_guard<std::mutex> g(settingsLock_);
  s.connectorTlsPort = m_ConnectorTlsPort;
  s.connectorTls = m_ConnectorTls != 0;
  s.proxyHost = m_ProxyHost;
  s.proxyPort = m_ProxyPort;
  s.proxyAuthType = m_ProxyAuthType;
  s.proxyUser = m_ProxyUser;
  s.proxyPassword = m_ProxyPassword;
  return s;
}

bool ServiceCore::serverManageTrace() { return ServerManageTraceEnabled(); }

int ServiceCore::fetchServerBalance(const std::string& appId, const std::string& userName) {
  CoreFileClient* files = fileClient();
  if (!files) {
    SM_LOG(SM_ERR, "synGetServerBalance unavailable\n");
    return qx::err::kNotSupported;
  }
  std::string host;
  int port = 0;
  {
    // Host and port are copied as a pair and the lock is released before the request, so a slow
    // answer does not block the other users of the settings.
    std::lock_guard<std::mutex> g(settingsLock_);
    host = m_LvsHost;
    port = m_LvsPort;
  }
  return files->synGetServerBalance(host.c_str(), port, CompanyId().c_str(), CompanyPassword().c_str(), appId.c_str(),
                                    userName.c_str());
}

void ServiceCore::pingServer(int policy, int uploadPolicy, const char* clientIp, const char* address, int port,
                             int type, int count, int timeOutMs, int sendIntervalMs) {
  tolvane_core_ping_server(policy, uploadPolicy, clientIp, address, port, type, count, timeOutMs, sendIntervalMs);
}

void ServiceCore::setReportMediaStatisticsPolicy(int a, int b, int c, int d) {
  m_pCallStateMachine->StatisticsControl().setReportMediaStatisticsPolicy(a, b, c, d);
}

void ServiceCore::callSignalReport(const uint8_t* frame, int len) {
  m_pCallStateMachine->TcpProtolBufEventReport(frame, len);
}

void ServiceCore::callPostMsgById(const char* callId, int msgId, int status) {
  m_pCallStateMachine->PostCallMsgById(callId ? callId : "", msgId, status);
}

void ServiceCore::callSetLocalUserId(const char* userName) {
  // Both ids are set before the media start, so the background work begins with the new user in
  // place.
  m_pCallStateMachine->setLocalUserId(userName);
  m_pCallStateMachine->setLocalUserId2(userName);
  m_pCallStateMachine->StartMediaInBackground();
}

// ---- transport hooks ----

void ServiceCore::read_message(const char* frame, int length, const char* host, int port) {
  // The shared pointer keeps the core alive until the hook returns, even if its other holders drop
  // it meanwhile. A frame that arrives when there is no core is dropped.
  std::shared_ptr<ServiceCore> core = LiveCore();
  if (!core || !core->m_pServiceManage) return;
  SM_LOG(SM_INFO, "read_message,len=%d,address=%s,port=%d", length, SmText(host), port);
  core->m_pServiceManage->onTcpMessage(reinterpret_cast<const uint8_t*>(frame), length, host, port);
}

void ServiceCore::on_server_core_ConnectErr(int reason, const char* host, int port, int authType) {
  std::shared_ptr<ServiceCore> core = LiveCore();
  if (!core) return;
  SM_LOG(SM_INFO, "on_server_core_ConnectErr,reason=%d,address=%s,port=%d,authtype=%d", reason, SmText(host), port,
         authType);
  // The reason decides how much is undone. kKeepAliveNoSocket goes straight to the relogin
  // attempt, kSelect is also noted as a loss, and other reasons end the pending logins too.
  if (reason != qx::err::kKeepAliveNoSocket) core->NoteConnectionLoss();
  // A login still waiting for its answer on the connection that went down gets none: ended
  // now, it no longer keeps every relogin out as "in progress" until its request time-out.
  if (reason != qx::err::kKeepAliveNoSocket && reason != qx::err::kSelect)
    core->m_pServiceManage->EndLoginsOfLostConnection(reason);
  // Only a close by the peer is reported to the host from here, and before the relogin attempt
  // below, so the loss is not reported after that attempt's result.
  if (reason == qx::err::kPeerClosed && core->m_callbacks.registrationStateChanged)
    core->m_callbacks.registrationStateChanged(core.get(), 0, qx::err::kPeerClosed, qx::kAuthLocalReport, "");
  core->tolvane_core_reinit_network(0, 0);
}

void ServiceCore::on_server_core_ConnectOK(const char* remoteIp, int remotePort, const char* localIp,
                                           const char* dnsIpPrefix) {
  std::shared_ptr<ServiceCore> core = LiveCore();
  if (!core) return;
  SM_LOG(SM_INFO, "on_server_core_ConnectOK,remoteIp=%s,remotePort=%d,localIp=%s,dnsIpPref=%s", SmText(remoteIp),
         remotePort, SmText(localIp), SmText(dnsIpPrefix));
  // A null local address reaches the call machine as an empty text.
  core->m_pCallStateMachine->SetLocalIP(localIp ? localIp : "");
}

void ServiceCore::on_server_core_keep_alive_relogin() {
  std::shared_ptr<ServiceCore> core = LiveCore();
  if (!core) return;
  SM_LOG(SM_INFO, "on_server_core_keep_alive_relogin()");
  core->tolvane_core_reinit_network_resulst_process();
}
