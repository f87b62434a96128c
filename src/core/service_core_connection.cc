// Connection and authentication: login, the reactions to every authentication result,
// connector fail-over, network re-initialisation and pause, keep-alive and connect time-out
// per network type, network changes, and addresses the server assigns or orders.
#include <algorithm>
#include <cstring>

#include "core/core_settings.h"
#include "core/service_core.h"
#include "core/voq_client_internal.h"
#include "transport/service_manage_clock.h"
#include "transport/service_manage_trace.h"
#include "transport/transport_hvk.h"

namespace {

// Spacing between two automatic relogins after failures that ask the core to hold back.
constexpr int kReloginSpacingLong = 10;
constexpr int kReloginSpacingShort = 3;
// Keep-alive interval while a relogin runs.
constexpr int kReloginKeepAliveMs = 10000;
// A connection lost sooner than this after its login counts as brief. The first brief one is
// logged in again at once; after each further one in a row the automatic relogin waits twice
// as long, from 1 s up to 60 s. A connection that lasts resets the count.
constexpr int kBriefConnectionSeconds = 10;
constexpr int kReloginBackoffMaxSeconds = 60;
constexpr int kReloginBackoffMaxShift = 6;  // 1 << 6 = 64 > 60
// Relogin serials remembered, so that a superseded relogin's answer is recognised.
constexpr size_t kKeptReloginSerials = 8;

std::string KeyOf(const std::string& host, int port) { return host + "_" + std::to_string(port); }

// The longest host the request manager and the address book keep.
constexpr size_t kMaxHost = 127;

std::string Trimmed(const char* host) {
  std::string s(host ? host : "");
  size_t b = 0;
  while (b < s.size() && static_cast<unsigned char>(s[b]) <= 32) ++b;
  size_t e = s.size();
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

std::string TrimmedHost(const char* host) {
  std::string s = Trimmed(host);
  if (s.size() > kMaxHost) s.resize(kMaxHost);
  return s;
}

bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

// A host as the host gives it: not empty and, spaces around it aside, no longer than the
// request manager keeps (a cut host would name another server).
bool ServerHost(const char* host, std::string* out) {
  if (host == nullptr) return false;
  *out = Trimmed(host);
  return !out->empty() && out->size() <= kMaxHost;
}

bool ServerPort(int port) { return InRange(port, 1, 65535); }

bool FatalReloginReason(int r) {
  return InRange(r, 520001, 520010) || r == 520018 || r == 520019 || r == 520021 || r == 520023;
}

}  // namespace

int ServiceCore::tolvane_connect(uint32_t* clientNo, const char* userName, const char* token, const char* appId,
                                 int device, const char* imei, int networkType, int mode, int authType,
                                 const char* timestamp, const char* localApp, const char* localLang,
                                 const char* subDevice, const char* atmId) {
  std::lock_guard<std::recursive_mutex> g(m_NetworkLock);
  // A second login would fail the first one's pending request and leave itself pending on a
  // connection the first one's failure closes.
  if (loginUnderWay()) {
    SM_LOG(SM_WARNING, "login refused: another login is under way\n");
    return qx::err::kLoginPending;
  }
  if (mode == 1) {
    bool all = false;
    int count = 0;
    ProxyAddrMapGetSelectStat(PROXY_CONNECTOR, &all, &count);
    m_ConnectorRetryBudget = count - 1;
  }
  const std::string redirect = m_pServiceManage->redirectAddr();
  const int redirectPort = m_pServiceManage->redirectPort();
  if (!redirect.empty() && redirectPort > 0) {
    transport_hvk_closeAll();
    m_pServiceManage->dropSimplyLoginToken();
    m_pServiceManage->setServerAddr(redirect.c_str(), redirectPort);
    m_pServiceManage->clearRedirect();
  }
  if (authType == 3 || authType == 4 || authType == 5) {
    const ServiceConnectSettings s = connectSettings();
    if (!(s.connectorTls || s.connectorTlsPort == m_pServiceManage->serverPort()))
      SM_LOG(SM_WARNING, "login credential goes over plain TCP: enable TLS for the connector\n");
  }
  // In progress before the login is queued: its answer may be handled before Asynlogin returns,
  // and a state set afterwards would hide that answer and refuse every relogin for good (and
  // a serial noted afterwards every later login).
  uint32_t serial = clientNo && *clientNo != 0 ? *clientNo : m_pServiceManage->GetNextClientNo();
  if (clientNo) *clientNo = serial;
  const int before = getConnectState();
  setConnectState(1);
  m_hostLoginSerial = serial;
  int ret = m_pServiceManage->Asynlogin(&serial, userName, token, appId, authType, device, true, imei, networkType,
                                        mode, timestamp, localApp, localLang, subDevice, atmId);
  if (ret != 0) {
    m_hostLoginSerial = 0;
    setConnectState(before);
  }
  return ret;
}

bool ServiceCore::loginUnderWay() {
  if (m_hostLoginSerial != 0) return true;
  int logins = 0;
  return m_pServiceManage->GetPendingCount(qx::envelope::kLogin, &logins) > 0 && logins > 0;
}

bool ServiceCore::NewHostReport(int reason) {
  std::lock_guard<std::recursive_mutex> g(m_ConnectReportLock);
  // A success always passes: it carries the new session's data, and a login's 100 precedes it.
  if (reason != qx::kServerOk && reason == m_lastHostReason) return false;
  m_lastHostReason = reason;
  return true;
}

void ServiceCore::LogoutSettled() {
  m_hostLoginSerial = 0;
  std::lock_guard<std::recursive_mutex> g(m_ConnectReportLock);
  m_lastHostReason = 0;
}

int ServiceCore::tolvane_disConnectToVOQ(uint32_t* clientNo) {
  SM_LOG(SM_INFO, "tolvane_disConnectToVOQ\n");
  m_pCallStateMachine->ReleaseAllCalls();
  m_pCallStateMachine->WaitMediaStart();
  tolvane_core_stopFileJobs();
  return m_pServiceManage->Asynlogout(clientNo);
}

int ServiceCore::tolvane_setserviceAddress(int version, const char* connectorHost, int connectorPort,
                                           const char* fileHost, int filePort, const char* lvsHost, int lvsPort) {
  SM_LOG(SM_INFO,
         "voqsdkversion=%d,protobuf_addr=%s,protobuf_port=%d,filehttp_addr=%s,filehttp_port=%d,lvs_addr=%s,"
         "lvs_port=%d",
         version, SmText(connectorHost), connectorPort, SmText(fileHost), filePort, SmText(lvsHost), lvsPort);
  std::string connector, file;
  if (!ServerHost(connectorHost, &connector) || !ServerHost(fileHost, &file) || !ServerPort(connectorPort) ||
      !ServerPort(filePort))
    return qx::err::kBadArgument;
  // Under the network lock: no login starts between the check and the change.
  std::lock_guard<std::recursive_mutex> live(m_NetworkLock);
  if (sessionLive()) {
    SM_LOG(SM_ERR, "server address refused while a session is live\n");
    return qx::err::kSessionLive;
  }
  {
    std::lock_guard<std::mutex> g(settingsLock_);
    m_SdkVersion = version;
  }
  m_pServiceManage->init(version, connector.c_str(), connectorPort);
  if (m_callbacks.set_fileserver_address) m_callbacks.set_fileserver_address(this, file.c_str(), filePort);
  auto store = [&](const std::string& host, int port, int kind) {
    ProxyAddrInfo info;
    info.type = kind;
    std::strncpy(info.host, host.c_str(), sizeof(info.host) - 1);
    info.port = port;
    ProxyAddrMapInsert(KeyOf(host, port), info);
  };
  store(connector, connectorPort, PROXY_CONNECTOR);
  store(file, filePort, PROXY_FILESERVER);
  if (lvsHost != nullptr && *lvsHost != '\0') {
    const std::string lvs = TrimmedHost(lvsHost);
    if (m_callbacks.set_lvsserver_address) m_callbacks.set_lvsserver_address(this, lvs.c_str(), lvsPort);
    store(lvs, lvsPort, PROXY_LVS);
  }
  return 0;
}

int ServiceCore::tolvane_core_setInternalDNS(int mode, const char* host, int port, int) {
  m_InternalDNSMode = mode;
  if (host == nullptr) {
    SM_LOG(SM_ERR, "NULL==dns\n");
    return 0;
  }
  if (*host == '\0') {
    SM_LOG(SM_ERR, "\"\"==dns\n");
    return 0;
  }
  const std::string h = TrimmedHost(host);
  std::lock_guard<std::mutex> g(settingsLock_);
  if (mode == 1) {
    const bool https = port == m_FileServerHttpsPort || m_FileServerHttps != 0;
    m_DownloadUrl = std::string(https ? "https://" : "http://") + h + ":" + std::to_string(port) +
                    "/2015-03-26/Corp/quorvellan/Download/Attach";
  } else if (mode == 2) {
    m_LvsHost = h;
    m_LvsPort = port;
  }
  return 0;
}

int ServiceCore::tolvane_core_set_https_port(int fileServerPort, int lvsPort, int connectorPort) {
  SM_LOG(SM_INFO, "FilServerPort=%d,LvsPort=%d,ConnectorPort=%d", fileServerPort, lvsPort, connectorPort);
  std::lock_guard<std::mutex> g(settingsLock_);
  m_FileServerHttpsPort = fileServerPort;
  m_LvsHttpsPort = lvsPort;
  m_ConnectorTlsPort = connectorPort;
  return 0;
}

int ServiceCore::tolvane_core_set_https(uint8_t fileServer, uint8_t lvs, uint8_t connector) {
  SM_LOG(SM_INFO, "FileServerHttps=%d,LvsServerHttps=%d,ConnectorServerTLS=%d", fileServer, lvs, connector);
  std::lock_guard<std::mutex> g(settingsLock_);
  m_FileServerHttps = fileServer;
  m_LvsHttps = lvs;
  m_ConnectorTls = connector;
  return 0;
}

// ---- authentication results ----

void ServiceCore::GiveUp(int* autoReconnect) {
  m_bAuthState = false;
  tolvane_core_pause_network();
  *autoReconnect = 0;
}

void ServiceCore::EndSession(int* autoReconnect) {
  if (m_callbacks.Will_Close_Tcp_Cb) m_callbacks.Will_Close_Tcp_Cb(this);
  m_pCallStateMachine->ReleaseAllCalls();
  m_pServiceManage->dropSimplyLoginToken();
  GiveUp(autoReconnect);
}

bool ServiceCore::BudgetCheck(int* autoReconnect, bool* gaveUp) {
  *gaveUp = false;
  if (m_pServiceManage->mode() != 1) return false;
  if (m_ConnectorRetryBudget <= 0) {
    GiveUp(autoReconnect);
    *gaveUp = true;
    return false;
  }
  --m_ConnectorRetryBudget;
  return true;
}

void ServiceCore::TakeRedirect() {
  std::string host;
  int port = 0;
  if (ProxyAddrMapPrioritySelect(&host, &port, PROXY_CONNECTOR) != 0) {
    host.clear();
    port = 0;
  }
  m_pServiceManage->setRedirect(host.c_str(), port);
}

void ServiceCore::FailOver(const std::string& host, int port) {
  bool all = false;
  int n = 0;
  if (ProxyAddrMapGetSelectStat(PROXY_CONNECTOR, &all, &n) != 0) return;
  // The connector that just failed counts as tried in this cycle, so the choice moves on.
  MarkSelected(KeyOf(host, port));
  std::string choice = host;
  int choicePort = port;
  for (int i = 0; i < 3 * n; ++i) {
    std::string h;
    int p = 0;
    if (ProxyAddrMapCompositeSelect(&h, &p, PROXY_CONNECTOR) != 0) continue;
    if (h != host || p != port) {
      choice = h;
      choicePort = p;
      break;
    }
  }
  if (m_pServiceManage->redirectAddr() == host || m_pServiceManage->redirectPort() == port)
    m_pServiceManage->clearRedirect();
  m_pServiceManage->setServerAddr(choice.c_str(), choicePort);
}

void ServiceCore::StepA(int reason) {
  const bool sendFailure = reason == qx::err::kSendFailed || reason == qx::err::kNotReady;
  if (!sendFailure && reason != 550009) return;
  std::string host;
  int port = 0;
  m_pServiceManage->getServerAddr(&host, &port);
  bool all = false;
  int n = 0;
  const bool exhausted = ProxyAddrMapGetSelectStat(PROXY_CONNECTOR, &all, &n) != 0 || all;
  if (m_InternalDNSMode == 2) {
    if (sendFailure) {
      if (exhausted) {
        tolvane_core_download_serverJson();
        ProxyAddrMapSetSelect(PROXY_ALL);
      }
      FailOver(host, port);
      return;
    }
    tolvane_core_download_serverJson();
    ProxyAddrMapSetSelect(PROXY_ALL);
    ProxyAddrMapErase(KeyOf(host, port));
    if (ProxyAddrMapGetSelectStat(PROXY_CONNECTOR, &all, &n) != 0) {
      m_pServiceManage->clearRedirect();
      m_pServiceManage->setServerAddr("", 0);
      return;
    }
    FailOver(host, port);
    return;
  }
  int envType = 0;
  {
    std::lock_guard<std::mutex> g(settingsLock_);
    envType = m_ServerEnvType;
  }
  if (envType == 0 && exhausted) {
    setServerFileRetries(0);
    if (m_InternalDNSMode == 1) tolvane_core_download_serverfile(m_XMLverson + 1, downloadUrl().c_str(), 1);
    ProxyAddrMapSetSelect(PROXY_ALL);
  }
  FailOver(host, port);
}

uint8_t ServiceCore::tolvane_core_process_auth_state(uint32_t serial, int reason, int state, const char* json,
                                                     int* autoReconnect) {
  int localAuto = -1;
  if (!autoReconnect) autoReconnect = &localAuto;
  SM_LOG(SM_INFO, "clientNo=%u,reason=%d,jsonString=%s,authState=%d", serial, reason, RedactedJson(json).c_str(),
         state);
  StepA(reason);
  uint8_t result = 1;
  // A kick-off ends the session whatever state comes with it; the host decides what follows.
  if (reason == qx::err::kKickedOff) {
    EndSession(autoReconnect);
  } else {
    result = StepB(serial, reason, state, autoReconnect);
  }
  // The host's login is settled by any result but its 100 and a failed server-list fetch (the
  // login still goes out after one), once the reaction to it is complete: a new login must
  // not start under a pause that ends this one.
  if (serial != 0 && reason != qx::kLoginUnderWay && state != qx::kAuthFetchFailed) {
    uint32_t own = serial;
    m_hostLoginSerial.compare_exchange_strong(own, 0);
  }
  return result;
}

uint8_t ServiceCore::StepB(uint32_t serial, int reason, int state, int* autoReconnect) {
  uint8_t result = 1;
  bool gaveUp = false;
  auto dropToken = [&] { m_pServiceManage->dropSimplyLoginToken(); };
  auto relogin = [&](int spacing) { tolvane_core_reinit_network(spacing, 0); };
  const bool ownRelogin = serial != 0 && serial == m_reloginClientNo;
  if (!ownRelogin && IsReloginSerial(serial)) {
    // An earlier relogin that a newer one replaced: the newer one brings the result.
    SM_LOG(SM_INFO, "superseded relogin answered, protoclientno=%u,reason=%d\n", serial, reason);
    return 0;
  }
  if (reason == qx::kServerOk && (state == qx::kAuthLoginResult || state == qx::kAuthKeepConnector)) {
    std::lock_guard<std::mutex> g(m_ReloginLock);
    m_ConnectedSince = ServiceNowSeconds();
  }
  if (state == qx::kAuthEnded || state == qx::kAuthKickedOff) {
    EndSession(autoReconnect);
    return result;
  }
  if (state == qx::kAuthKeepConnector) {
    m_bAuthState = true;
    ApplyNetworkKeepAlive();
    setConnectState(2);
    TakeRedirect();
    return result;
  }
  if (state == qx::kAuthSwitchConnector) {
    dropToken();
    setConnectState(3);
    m_bAuthState = true;
    ApplyNetworkKeepAlive();
    applySelectedServers(1, PROXY_CONNECTOR);
    relogin(0);
    return 0;
  }
  if (state != qx::kAuthLoginResult) return result;

  if (ownRelogin) {
    if (m_reloginWithToken && InRange(reason, 520000, 529999)) {
      // A restarted server cannot know which code an old token deserves: whatever it refused,
      // the full login data are tried once before the host hears of a refusal.
      SM_LOG(SM_WARNING, "simple-login token refused (%d), full relogin follows\n", reason);
      dropToken();
      setConnectState(3);
      relogin(0);
      *autoReconnect = 1;
      return 0;
    }
    if (reason == qx::kServerOk) {
      setConnectState(2);
      ApplyNetworkKeepAlive();
      ApplyNetworkConnectTimeout();
    } else if (reason == qx::kLoginUnderWay) {
    } else if (FatalReloginReason(reason)) {
      GiveUp(autoReconnect);
    } else if (InRange(reason, 520000, 529999)) {
      // The full login data were refused (a refused token never gets here): a relogin at
      // once would only be refused again, so 520016 and 529999 wait like the others.
      dropToken();
      setConnectState(3);
      relogin(kReloginSpacingLong);
      *autoReconnect = 1;
    } else if (InRange(reason, 550000, 559999)) {
      BudgetCheck(autoReconnect, &gaveUp);
      if (gaveUp) return result;
      dropToken();
      setConnectState(3);
      if (reason == 559999) {
        transport_hvk_closeAll();
        relogin(kReloginSpacingShort);
        result = 0;
      } else if (reason == 550004 || reason == 550009) {
        relogin(0);
        result = 0;
      } else {
        transport_hvk_closeAll();
        relogin(kReloginSpacingLong);
      }
      *autoReconnect = 1;
    } else if (reason == qx::err::kSendFailed || reason == qx::err::kNotReady) {
      if (m_pServiceManage->mode() == 1) {
        BudgetCheck(autoReconnect, &gaveUp);
        if (gaveUp) return result;
        result = 0;
        setConnectState(3);
        ApplyNetworkConnectTimeout();
        relogin(0);
      } else {
        setConnectState(3);
      }
      *autoReconnect = 1;
    } else if (reason == qx::err::kNewLogin) {
      // Replaced by a newer login, whose own result follows.
      *autoReconnect = 1;
      result = 0;
    } else {
      setConnectState(3);
      *autoReconnect = 1;
    }
    return result;
  }

  if (reason == qx::kServerOk) {
    m_bAuthState = true;
    ApplyNetworkKeepAlive();
    ApplyNetworkConnectTimeout();
    setConnectState(2);
  } else if (reason == qx::err::kNewLogin) {
    // Cut off by a newer login, by a logout or by a pause: the host hears the newer login's
    // result, its logout or the loss of the network, and nothing is left to give up.
    result = 0;
  } else if (InRange(reason, 520000, 529999)) {
    GiveUp(autoReconnect);
  } else if (reason == qx::kLoginUnderWay) {
  } else if (reason == qx::err::kSendFailed || reason == qx::err::kNotReady ||
             reason == 550009) {
    if (BudgetCheck(autoReconnect, &gaveUp)) result = 0;
    if (gaveUp) return result;
    setConnectState(3);
    m_bAuthState = true;
    ApplyNetworkKeepAlive();
    ApplyNetworkConnectTimeout();
    if (reason == 550009) {
      dropToken();
      transport_hvk_closeAll();
    }
    relogin(0);
    *autoReconnect = 1;
  } else if (m_pServiceManage->mode() == 1) {
    GiveUp(autoReconnect);
  } else {
    setConnectState(3);
    m_bAuthState = true;
    ApplyNetworkKeepAlive();
    if (InRange(reason, 550000, 559999)) {
      dropToken();
      transport_hvk_closeAll();
    }
    relogin(kReloginSpacingLong);
    *autoReconnect = 1;
  }
  return result;
}

// ---- network re-initialisation and pause ----

int ServiceCore::tolvane_core_reinit_network(int minSeconds, uint8_t force) {
  std::lock_guard<std::recursive_mutex> g(m_NetworkLock);
  if (!g_wantConnected || !m_bAuthState) return 0;
  if (getConnectState() == 1 && !force) {
    SM_LOG(SM_ERR, "login in progress, relogin not started\n");
    return -1;
  }
  const int64_t now = ServiceNowSeconds();
  if (reloginStarted_ && now - reloginStartTimeSecondLatest < minSeconds) {
    SM_LOG(SM_ERR, "time(NULL)-reloginStartTimeSecondLatest<%d,return", minSeconds);
    return -2;
  }
  int64_t notBefore = 0;
  {
    std::lock_guard<std::mutex> g(m_ReloginLock);
    notBefore = m_ReloginNotBefore;
  }
  if (!force && now < notBefore) {
    // The heartbeat of a relogin tries again; the pause is the backoff's, not the server's.
    SM_LOG(SM_WARNING, "relogin held back %lld s after brief connections\n", static_cast<long long>(notBefore - now));
    setConnectState(3);
    m_keepAliveInterval = kReloginKeepAliveMs;
    tolvane_core_applyKeepAlive(kReloginKeepAliveMs);
    return -2;
  }
  reloginStarted_ = true;
  reloginStartTimeSecondLatest = now;
  setConnectState(1);
  transport_hvk_closeAll();
  m_keepAliveInterval = kReloginKeepAliveMs;
  tolvane_core_applyKeepAlive(kReloginKeepAliveMs);
  const std::string redirect = m_pServiceManage->redirectAddr();
  const int redirectPort = m_pServiceManage->redirectPort();
  if (!redirect.empty() && redirectPort > 0) {
    m_pServiceManage->dropSimplyLoginToken();
    m_pServiceManage->setServerAddr(redirect.c_str(), redirectPort);
    m_pServiceManage->clearRedirect();
  }
  SM_LOG(SM_INFO, "tolvane_core_reinit_network,relogin\n");
  if (!m_pServiceManage->simplyLoginToken().empty()) {
    const ServiceConnectSettings s = connectSettings();
    if (!(s.connectorTls || s.connectorTlsPort == m_pServiceManage->serverPort()))
      SM_LOG(SM_WARNING, "relogin token goes over plain TCP: enable TLS for the connector\n");
  }
  // Each relogin has a serial of its own: a second one started while the first is pending must
  // not share its pending entry, or the answer to the first would take the second's away.
  uint32_t serial = 0;
  m_reloginWithToken = !m_pServiceManage->simplyLoginToken().empty();
  m_pServiceManage->AsynRelogin(&serial, g_NetworkType);
  m_reloginClientNo = serial;
  {
    std::lock_guard<std::mutex> g(m_ReloginLock);
    m_ReloginSerials.push_back(serial);
    if (m_ReloginSerials.size() > kKeptReloginSerials) m_ReloginSerials.pop_front();
  }
  return 0;
}

bool ServiceCore::IsReloginSerial(uint32_t serial) {
  if (serial == 0) return false;
  std::lock_guard<std::mutex> g(m_ReloginLock);
  return std::find(m_ReloginSerials.begin(), m_ReloginSerials.end(), serial) != m_ReloginSerials.end();
}

void ServiceCore::NoteConnectionLoss() {
  const int64_t now = ServiceNowSeconds();
  std::lock_guard<std::mutex> g(m_ReloginLock);
  if (m_ConnectedSince == 0) return;  // no login had succeeded on it
  const bool brief = now - m_ConnectedSince < kBriefConnectionSeconds;
  m_ConnectedSince = 0;
  if (!brief) {
    m_BriefConnections = 0;
    m_ReloginNotBefore = 0;
    return;
  }
  ++m_BriefConnections;
  int pause = 0;
  if (m_BriefConnections > 1) {
    pause = 1 << std::min(m_BriefConnections - 2, kReloginBackoffMaxShift);
    if (pause > kReloginBackoffMaxSeconds) pause = kReloginBackoffMaxSeconds;
  }
  m_ReloginNotBefore = now + pause;
  SM_LOG(SM_WARNING, "connection lost %lld s after its login (%d in a row), next relogin in %d s\n",
         static_cast<long long>(now - (m_ReloginNotBefore - pause)), m_BriefConnections, pause);
}

void ServiceCore::tolvane_core_pause_network() {
  std::lock_guard<std::recursive_mutex> g(m_NetworkLock);
  if (g_wantConnected && m_bAuthState) return;
  SM_LOG(SM_INFO, "tolvane_core_pause_network\n");
  setConnectState(0);
  m_pServiceManage->dropSimplyLoginToken();
  transport_hvk_closeAll();
  // A login waiting on a connection closed here would never be answered, and would refuse
  // every new login as under way until its request time-out.
  m_pServiceManage->EndLoginsOfLostConnection(qx::err::kNewLogin);
  m_keepAliveInterval = KeepAliveEntry(0);
  tolvane_core_applyKeepAlive(m_keepAliveInterval);
}

void ServiceCore::tolvane_core_reinit_network_resulst_process() {
  if (getConnectState() != 3) return;
  SM_LOG(SM_INFO, "tolvane_core_reinit_network_resulst_process\n");
  tolvane_core_reinit_network(0, 0);
}

// ---- keep-alive and connect time-out ----

int ServiceCore::tolvane_core_keep_alive(int type) {
  SM_LOG(SM_DEBUG, "g_bAuthState=%d,if true,send heartpaket;type=%d \n", m_bAuthState ? 1 : 0, type);
  tolvane_core_checkLogUploadTime();
  tolvane_core_checkLogUploadPolicy();
  tolvane_core_uploadSpeedResult();
  if (m_bAuthState) return eXosip_keepalive(type);
  return m_keepAliveInterval / 1000;
}

int ServiceCore::tolvane_core_send_keep_alive() {
  SM_LOG(SM_INFO, "tolvane_core_send_keep_alive\n");
  return m_pServiceManage->AsynKeepAliveNOW();
}

void ServiceCore::tolvane_core_applyKeepAlive(int ms) {
  if (m_CycleKeepAlive) {
    transport_hvk_setKeepAliveInterval(ms);
    return;
  }
  transport_hvk_setKeepAliveInterval(KeepAliveEntry(0));
  if (m_callbacks.SetAlarm) m_callbacks.SetAlarm(this, 1, static_cast<uint32_t>(ms));
}

void ServiceCore::tolvane_core_setKeepAliveTimeout(int type, int seconds) {
  if (type >= 0 && type < kNetworkTypes) SetKeepAliveEntry(type, seconds * 1000);
  const int net = g_NetworkType;
  if (net >= 0 && net < kNetworkTypes) m_keepAliveInterval = KeepAliveEntry(net);
  SM_LOG(SM_INFO, "networktype=%d,g_NetworkType(%d) Adjust KeepAlive interval to (%d ms)\n", type, net,
         m_keepAliveInterval.load());
  tolvane_core_applyKeepAlive(m_keepAliveInterval);
}

void ServiceCore::tolvane_core_setConnectTimeout(int type, int ms) {
  if (type >= 1 && type < kNetworkTypes) SetConnectTimeoutEntry(type, ms);
  const int net = g_NetworkType;
  if (net >= 1 && net < kNetworkTypes) m_connectTimeout = ConnectTimeoutEntry(net);
  SM_LOG(SM_INFO, "networktype=%d,g_NetworkType(%d) Adjust set_tcp_connect_time_out (%d ms)\n", type, net,
         m_connectTimeout.load());
  transport_hvk_setSelectTimeout(m_connectTimeout);
}

// ---- network change ----

void ServiceCore::tolvane_core_network_change(int type, int subtype, const char* ip, const char* netId,
                                              uint8_t reconnect) {
  const int prevType = g_NetworkType;
  const std::string prevIp = NetIP();
  const std::string prevId = NetId();
  SM_LOG(SM_INFO, "g_NetworkType(%d),networktype(%d),subtype(%d)\n", prevType, type, subtype);
  SetNetIP(ip && *ip ? ip : "");
  SM_LOG(SM_INFO, "g_NetIP(%s),ip(%s)\n", NetIP().c_str(), SmText(ip));
  SetNetId(netId && *netId ? netId : "");
  SM_LOG(SM_INFO, "g_NetId(%s),netId(%s)\n", NetId().c_str(), SmText(netId));
  g_NetworkSubType = subtype;
  if (type != prevType) {
    g_NetworkType = type;
    ApplyNetworkKeepAlive();
    ApplyNetworkConnectTimeout();
    m_pCallStateMachine->setNetworkType(type);
  }
  transport_hvk_setOption(type);
  g_NetworkType = type;
  if (reconnect) {
    g_wantConnected = true;
    tolvane_core_reinit_network(0, 1);
    return;
  }
  const bool changed = NetIP() != prevIp || NetId() != prevId;
  switch (type) {
    case 0:
      g_wantConnected = false;
      if (m_callbacks.registrationStateChanged) m_callbacks.registrationStateChanged(this, 0, qx::err::kNetworkNone, qx::kAuthLocalReport, "");
      tolvane_core_pause_network();
      break;
    case 1:
    case 5:
      g_wantConnected = true;
      if (prevType == type && !changed) {
        tolvane_core_send_keep_alive();
      } else {
        ProxyAddrMapSetSelect(PROXY_ALL);
        tolvane_core_reinit_network(0, 1);
      }
      break;
    case 2:
    case 3:
    case 4:
      g_wantConnected = true;
      if (prevType == 0 || prevType == 1 || prevType == 5 || prevType == 6 || changed) {
        ProxyAddrMapSetSelect(PROXY_ALL);
        tolvane_core_reinit_network(0, 1);
      } else {
        tolvane_core_send_keep_alive();
      }
      break;
    case 6:
      g_wantConnected = true;
      tolvane_core_reinit_network(0, 0);
      break;
    default:
      break;
  }
}

// ---- addresses the server assigns or orders ----

void ServiceCore::tolvane_core_change_auth_ip(const char* host, int port, int kind) {
  SM_LOG(SM_INFO, "tolvane_core_change_auth_ip,ip=%s,port=%d,type=%d", SmText(host), port, kind);
  if (host == nullptr || *host == '\0') return;
  const std::string h = TrimmedHost(host);
  if (kind < PROXY_CONNECTOR || kind > PROXY_FILESERVER) return;
  ProxyAddrMapSetPriority(kind);
  ProxyAddrInfo info;
  info.type = kind;
  std::strncpy(info.host, h.c_str(), sizeof(info.host) - 1);
  info.port = port;
  info.priority = 2;
  ProxyAddrMapInsert(KeyOf(h, port), info);
  if (kind == PROXY_LVS && m_callbacks.set_lvsserver_address) m_callbacks.set_lvsserver_address(this, h.c_str(), port);
  if (kind == PROXY_FILESERVER && m_callbacks.set_fileserver_address)
    m_callbacks.set_fileserver_address(this, h.c_str(), port);
}

void ServiceCore::tolvane_core_chang_connetcted_tcp(const char* host, int port, int policy, int kind) {
  SM_LOG(SM_INFO, "tolvane_core_chang_connetcted_tcp,ip=%s,port=%d,policy=%d,type=%d", SmText(host), port, policy,
         kind);
  const std::string h = TrimmedHost(host);
  if (kind < PROXY_CONNECTOR || kind > PROXY_FILESERVER) return;
  ProxyAddrMapSetPriority(kind);
  ProxyAddrInfo info;
  info.type = kind;
  std::strncpy(info.host, h.c_str(), sizeof(info.host) - 1);
  info.port = port;
  info.priority = 2;
  ProxyAddrMapInsert(KeyOf(h, port), info);
  if (kind == PROXY_CONNECTOR) {
    if (policy == 1) {
      m_pServiceManage->dropSimplyLoginToken();
      m_pServiceManage->setServerAddr(h.c_str(), port);
      tolvane_core_reinit_network(0, 0);
    } else {
      m_pServiceManage->setRedirect(h.c_str(), port);
    }
  } else if (kind == PROXY_LVS && m_callbacks.set_lvsserver_address) {
    m_callbacks.set_lvsserver_address(this, h.c_str(), port);
  } else if (kind == PROXY_FILESERVER && m_callbacks.set_fileserver_address) {
    m_callbacks.set_fileserver_address(this, h.c_str(), port);
  }
  saveServerXml();
}
