#include "transport/service_manage.h"

#include <algorithm>
#include <cstring>

#include "foundation/batch_end.h"
#include "login/MsgLite.pb.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "transport/name_resolution.h"
#include "transport/service_manage_clock.h"
#include "transport/service_manage_envelope.h"
#include "transport/service_manage_trace.h"

namespace {

constexpr int kFloodWindowSeconds = 60;
constexpr int kFloodWindowCount = 1000;
constexpr int kIdleResponseWait = 3;
// A confirmation whose frame could not be written is tried again after this long.
constexpr int kConfirmRetrySeconds = 1;
// A stream that never lets the response queue empty still confirms this often.
constexpr uint64_t kConfirmDeferMs = 1000;
// A look at the pending requests' time-outs per this many frames amid a batch of them.
constexpr int kFramesPerTimeOutCheck = 64;

// Requests the SDK makes of its own accord; they have a flood budget of their own, so that
// they never use up the host's.
bool IsInternalRequest(int type) { return type == qx::envelope::kConfirmVersion || type == qx::envelope::kSync; }

std::string Trimmed(const char* text, size_t maxLen) {
  std::string s(text ? text : "");
  if (s.size() > maxLen) s.resize(maxLen);
  size_t b = 0;
  while (b < s.size() && static_cast<unsigned char>(s[b]) <= 32) ++b;
  size_t e = s.size();
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

void CopyCallId(char (&out)[65], const char* callId) {
  std::memset(out, 0, sizeof(out));
  if (callId) std::strncpy(out, callId, sizeof(out) - 1);
}

// The manager whose response thread this is (none on every other thread).
thread_local const QXserviceManage* t_responseThreadOf = nullptr;
// The manager whose request step this thread is in, on the request thread or a host's.
thread_local const QXserviceManage* t_inStepOf = nullptr;

struct InStep {
  explicit InStep(const QXserviceManage* m) { t_inStepOf = m; }
  ~InStep() { t_inStepOf = nullptr; }
};

// Requests a host thread may send itself when the request thread has nothing before them:
// those whose step writes one frame on the connection that stands. Logins open connections
// and answer what is pending, logouts answer what is queued, heartbeats tick the keep-alive,
// confirmations are held for their retry, call signals answer to the call machine.
bool MaySendOnCallersThread(int type) {
  namespace e = qx::envelope;
  return type != e::kLogin && type != e::kLogout && type != e::kConfirmVersion && type != e::kCall &&
         type != e::kCall142 && type != QX_MSG_TYPE_KEEPALIVE_MARKER;
}

}  // namespace

QXserviceManage::QXserviceManage(ServiceManageOwner* owner, const ServiceManageLink& link)
    : owner_(owner), link_(link) {
  reqThread_ = std::thread([this] {
    // Urgent requests (sends, logins) leave without waiting behind the rest of the process.
    qx::SetCurrentThreadName("qx-requests");
    const bool raised = qx::SetCurrentThreadPriority(qx::kThreadPriorityTimeCritical);
    SM_LOG(SM_INFO, "request thread,time-critical=%d,nice=%d\n", raised ? 1 : 0, qx::CurrentThreadNice());
    RequestLoop();
  });
  resThread_ = std::thread([this] {
    qx::SetCurrentThreadName("qx-responses");
    ResponseLoop();
  });
}

QXserviceManage::~QXserviceManage() {
  StopProcessThreads();
  ClearMessageQueues();
  SM_LOG(SM_INFO, "~QXserviceManage\n");
}

int QXserviceManage::setSdkVersion(int v) {
  SM_LOG(SM_INFO, "voqsdkversion=%d", v);
  m_session.SetSdkVersionNumber(static_cast<uint32_t>(v));
  return 0;
}

int QXserviceManage::init(int v, const char* addr, int port) {
  SM_LOG(SM_INFO, "voqsdkversion=%d,protobuf_addr=%s,protobuf_port=%d", v, SmText(addr), port);
  setSdkVersion(v);
  setServerAddr(addr ? addr : "", port);
  m_customerService.SetAgentId("");
  return 0;
}

int QXserviceManage::setServerAddr(const char* addr, int port) {
  std::lock_guard<std::mutex> g(loginLock_);
  m_serverAddr = Trimmed(addr, 127);
  m_serverPort = port;
  return 0;
}

int QXserviceManage::setRequestTimeOut(int seconds) {
  m_requestTimeOut = seconds;
  return 0;
}

std::string QXserviceManage::serverAddr() const {
  std::lock_guard<std::mutex> g(loginLock_);
  return m_serverAddr;
}

int QXserviceManage::serverPort() const {
  std::lock_guard<std::mutex> g(loginLock_);
  return m_serverPort;
}

void QXserviceManage::getServerAddr(std::string* host, int* port) const {
  std::lock_guard<std::mutex> g(loginLock_);
  *host = m_serverAddr;
  *port = m_serverPort;
}

std::string QXserviceManage::redirectAddr() const {
  std::lock_guard<std::mutex> g(loginLock_);
  return m_redirectAddr;
}

int QXserviceManage::redirectPort() const {
  std::lock_guard<std::mutex> g(loginLock_);
  return m_redirectPort;
}

void QXserviceManage::setRedirect(const char* host, int port) {
  std::lock_guard<std::mutex> g(loginLock_);
  m_redirectAddr = Trimmed(host, 127);
  m_redirectPort = port;
}

std::string QXserviceManage::simplyLoginToken() const { return m_session.SimplyLoginToken(); }

void QXserviceManage::dropSimplyLoginToken() { m_session.DropSimplyLoginToken(); }

int QXserviceManage::mode() const { return static_cast<int>(m_session.Mode()); }

std::string QXserviceManage::connectorId() const { return m_session.ConnectorId(); }

std::string QXserviceManage::sdkVersionText() const { return m_session.SdkVersion(); }

// ---- threads ----

int QXserviceManage::StopProcessThreads() {
  if (!reqThread_.joinable() && !resThread_.joinable()) return 0;
  // The sender first, so that nothing leaves any more; then every request accepted and not
  // yet answered gets its local answer, which the response thread hands on before it ends.
  StopLoop(IsReqProcessing, reqThread_, [this] { link_.wakeRequest(); });
  // A host thread sending its request itself saw the loop running and finishes first; any
  // later one queues it.
  { std::lock_guard<std::mutex> step(stepLock_); }
  FailQueuedRequests(qx::err::kNewLogin, true);
  StopLoop(IsResProcessing, resThread_, [this] { WakeResponseThread(); });
  return 0;
}

void QXserviceManage::StopLoop(std::atomic<int>& state, std::thread& thread, const std::function<void()>& wake) {
  if (!thread.joinable()) return;
  state = kLoopStopAsked;
  wake();
  // The loop re-checks its flag after every wait; keep waking until it has left.
  for (int i = 0; i < 3000 && state != kLoopOver; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    wake();
  }
  thread.join();
}

void QXserviceManage::RequestLoop() {
  while (IsReqProcessing != kLoopStopAsked) ReqMessageProcess();
  IsReqProcessing = kLoopOver;
  SM_LOG(SM_INFO, "DoReqProc_QXserviceManage IsReqProcessing=PROCESS_STATUS_OVER\n");
}

void QXserviceManage::ResponseLoop() {
  t_responseThreadOf = this;
  while (IsResProcessing != kLoopStopAsked) ResMessageProcess();
  // What was queued when the stop came (among it the answers the stop made) is handed on;
  // frames that arrive meanwhile are not waited for.
  for (int left = GetResMessageCount(); left > 0; --left) ResMessageProcess();
  qx::EndBatch();
  IsResProcessing = kLoopOver;
  SM_LOG(SM_INFO, "DoResProc_QXserviceManage IsResProcessing=PROCESS_STATUS_OVER\n");
}

// ---- request side ----

uint32_t QXserviceManage::GetNextClientNo() {
  std::lock_guard<std::mutex> g(serialLock_);
  ++m_clientNo;
  if (m_clientNo == 0) ++m_clientNo;
  return m_clientNo;
}

int QXserviceManage::SendProtoMessage(uint32_t* clientNo, int type, const uint8_t* data, int len) {
  return QueueFrame(clientNo, type, data, len, /*front=*/false, /*internal=*/false);
}

int QXserviceManage::QueueFrame(uint32_t* clientNo, int type, const uint8_t* data, int len, bool front,
                                bool internal) {
  uint32_t serial = (clientNo && *clientNo != 0) ? *clientNo : GetNextClientNo();
  if (clientNo) *clientNo = serial;
  std::string frame;
  if (EncodeEnvelopeFrame(type, serial, data, len, nullptr, &frame) != 0) return qx::err::kCodingFailed;
  ProtoMessageItem item;
  item.setData(frame.data(), static_cast<int32_t>(frame.size()));
  item.clientNo = static_cast<int32_t>(serial);
  item.type = type;
  item.internal = internal;
  return PutOrSendReqMessage(item, front);
}

int QXserviceManage::PutOrSendReqMessage(const ProtoMessageItem& item, bool front) {
  std::unique_lock<std::mutex> step(stepLock_, std::defer_lock);
  if (link_.sendIfReady && MaySendOnCallersThread(item.type) && t_responseThreadOf != this && t_inStepOf != this &&
      step.try_lock() && IsReqProcessing == kLoopRunning && SendNow(item)) {
    return 0;
  }
  // Queued while the step is still held: no request another thread sends itself meanwhile
  // can overtake it.
  return front ? PutReqMessageFront(item) : PutReqMessage(item);
}

bool QXserviceManage::SendNow(const ProtoMessageItem& item) {
  // Only what the request thread would take next, and only when its step would not wait: a
  // flood refusal or a connection to open stays the request thread's.
  if (GetReqMessageCount() != 0 || !FloodAllows(item)) return false;
  InStep in_step(this);
  const uint32_t serial = static_cast<uint32_t>(item.clientNo);
  std::string host;
  int port = 0;
  getServerAddr(&host, &port);
  const bool tracked = IsTracked(item.type);
  if (tracked) AddPendingRequest(serial, PendingEntry(item));
  const int ret = link_.sendIfReady(item.data(), item.dataLen(), host.c_str(), port);
  SM_LOG(SM_INFO, "prototype=%u,protoclientno=%d,sent by the caller,ret=%d \n", static_cast<unsigned>(item.type),
         item.clientNo, ret);
  if (ret != 0) {
    if (tracked) RemovePendingRequest(serial);
    return false;
  }
  ProtectServerCheck(item);  // counts it, as the request thread would have
  ItemWritten(tracked);
  return true;
}

int QXserviceManage::PutReqMessage(const ProtoMessageItem& item) {
  {
    std::lock_guard<std::mutex> g(reqLock_);
    m_reqQueue.push_back(item);
  }
  link_.wakeRequest();
  return 0;
}

int QXserviceManage::PutReqMessageFront(const ProtoMessageItem& item) {
  {
    // Ahead of the requests queued at the back, behind those put at the front before it: the
    // host's own calls (a confirmation, then the logout; a logout, then a login) keep their
    // order.
    std::lock_guard<std::mutex> g(reqLock_);
    m_reqQueue.insert(m_reqQueue.begin() + static_cast<std::ptrdiff_t>(m_reqFrontCount), item);
    ++m_reqFrontCount;
  }
  link_.wakeRequest();
  return 0;
}

int QXserviceManage::GetReqMessage(ProtoMessageItem* item) {
  std::lock_guard<std::mutex> g(reqLock_);
  if (m_reqQueue.empty()) {
    SM_LOG(SM_DEBUG, "GetReqMessage empty\n");
    return qx::err::kQueueEmpty;
  }
  *item = std::move(m_reqQueue.front());
  m_reqQueue.pop_front();
  if (m_reqFrontCount > 0) --m_reqFrontCount;
  SM_LOG(SM_DEBUG, "GetReqMessage not empty\n");
  return 0;
}

int QXserviceManage::GetReqMessageCount() {
  std::lock_guard<std::mutex> g(reqLock_);
  return static_cast<int>(m_reqQueue.size());
}

int QXserviceManage::AsynKeepAliveNOW() {
  SM_LOG(SM_INFO, "AsynKeepAliveNOW,clientno=-1,type=%u", static_cast<unsigned>(QX_MSG_TYPE_KEEPALIVE_MARKER));
  ProtoMessageItem item;
  item.clientNo = 0;
  item.type = QX_MSG_TYPE_KEEPALIVE_MARKER;
  return PutReqMessage(item);
}

void QXserviceManage::QueueLocalReply(int type, uint32_t clientNo, int errorCode, const char* callId, int itemType) {
  std::string frame;
  if (EncodeLocalReplyFrame(type, clientNo, errorCode, &frame) != 0) return;
  ProtoMessageItem item;
  item.setData(frame.data(), static_cast<int32_t>(frame.size()));
  item.clientNo = static_cast<int32_t>(clientNo);
  item.type = itemType;
  item.local = true;
  if (callId) item.setCallId(callId, static_cast<int32_t>(std::strlen(callId)));
  PutResMessage(item);
}

void QXserviceManage::FailRequest(int type, uint32_t clientNo, int errorCode, int callMsg, const char* callId) {
  if (type == qx::envelope::kCall) {
    owner_->callPostMsgById(callId ? callId : "", callMsg);
    return;
  }
  QueueLocalReply(type, clientNo, errorCode, callId);
}

QXserviceManage::FloodWindow& QXserviceManage::FloodOf(const ProtoMessageItem& item) {
  return item.internal || IsInternalRequest(item.type) ? m_internalFlood : m_hostFlood;
}

bool QXserviceManage::FloodAllows(const ProtoMessageItem& item) {
  const FloodWindow& w = FloodOf(item);
  return !w.open || ServiceNowSeconds() - w.start > kFloodWindowSeconds || w.count < kFloodWindowCount;
}

bool QXserviceManage::ProtectServerCheck(const ProtoMessageItem& item) {
  FloodWindow& w = FloodOf(item);
  int64_t now = ServiceNowSeconds();
  int64_t elapsed = now - w.start;
  if (!w.open || elapsed > kFloodWindowSeconds) {
    w.open = true;
    w.start = now;
    w.count = 0;
    return true;
  }
  if (w.count < kFloodWindowCount) {
    ++w.count;
    return true;
  }
  SM_LOG(SM_ERR, "ProtectServerCheck,ERR,ret=%d,type=%d, protoclientNo=%u\n", qx::err::kFlood, item.type,
         static_cast<uint32_t>(item.clientNo));
  FailRequest(item.type, static_cast<uint32_t>(item.clientNo), qx::err::kFlood,
              QX_CALL_MSG_CONNECTOR_EXPIRED, item.callId());
  return false;
}

int QXserviceManage::FailAllPendingRequests() {
  std::lock_guard<std::mutex> g(pendingLock_);
  int n = static_cast<int>(m_pendingMap.size());
  for (const auto& [serial, entry] : m_pendingMap) {
    FailRequest(entry.type, static_cast<uint32_t>(serial), qx::err::kNewLogin, QX_CALL_MSG_CONNECTOR_ERR,
                entry.callId);
    RememberAnsweredLocked(static_cast<uint32_t>(serial));
  }
  m_pendingMap.clear();
  return n;
}

int QXserviceManage::FailQueuedRequests(int code, bool alsoPending, uint32_t keepLoginsAfter) {
  auto kept = [keepLoginsAfter](int type, int32_t serial) {
    return keepLoginsAfter != 0 && type == qx::envelope::kLogin && static_cast<uint32_t>(serial) > keepLoginsAfter;
  };
  std::deque<ProtoMessageItem> queued;
  {
    std::lock_guard<std::mutex> g(reqLock_);
    queued.swap(m_reqQueue);
    m_reqFrontCount = 0;
    for (auto it = queued.begin(); it != queued.end();) {
      if (!kept(it->type, it->clientNo)) {
        ++it;
        continue;
      }
      m_reqQueue.push_back(std::move(*it));
      ++m_reqFrontCount;
      it = queued.erase(it);
    }
  }
  int n = 0;
  for (const auto& item : queued) {
    if (item.type == QX_MSG_TYPE_KEEPALIVE_MARKER) continue;
    FailRequest(item.type, static_cast<uint32_t>(item.clientNo), code, QX_CALL_MSG_CONNECTOR_ERR, item.callId());
    ++n;
  }
  if (!alsoPending) return n;
  std::lock_guard<std::mutex> g(pendingLock_);
  for (auto it = m_pendingMap.begin(); it != m_pendingMap.end();) {
    const auto& [serial, entry] = *it;
    if (kept(entry.type, serial)) {
      ++it;
      continue;
    }
    FailRequest(entry.type, static_cast<uint32_t>(serial), code, QX_CALL_MSG_CONNECTOR_ERR, entry.callId);
    RememberAnsweredLocked(static_cast<uint32_t>(serial));
    ++n;
    it = m_pendingMap.erase(it);
  }
  return n;
}

void QXserviceManage::ReqMessageProcess() {
  if (GetReqMessageCount() == 0) {
    if (RequeueHeldConfirmation()) return;
    int seconds = owner_->cycleKeepAlive() ? owner_->keepAliveTick(1) : owner_->keepAliveIntervalMs() / 1000;
    if (HasHeldConfirmation() && seconds > kConfirmRetrySeconds) seconds = kConfirmRetrySeconds;
    if (link_.waitRequest(seconds, 0) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return;
  }
  // Taken under the step: a host thread sending its own request waits for nothing queued.
  std::lock_guard<std::mutex> step(stepLock_);
  InStep in_step(this);
  ProtoMessageItem item;
  if (GetReqMessage(&item) != 0) return;
  SM_LOG(SM_INFO, "prototype=%u,protoclientno=%d \n", static_cast<unsigned>(item.type), item.clientNo);
  if (!ProtectServerCheck(item)) return;

  const uint32_t serial = static_cast<uint32_t>(item.clientNo);
  if (item.type == qx::envelope::kLogin) {
    QueueLocalReply(qx::envelope::kLogin, serial, qx::kLoginUnderWay, nullptr);
    FailAllPendingRequests();
    std::string host;
    int port = 0;
    getServerAddr(&host, &port);
    if ((host.empty() || port <= 0) && owner_->connectSettings().internalDnsMode == 2) {
      std::string appId, userName;
      {
        std::lock_guard<std::mutex> g(loginLock_);
        appId = m_appId;
        userName = m_userName;
      }
      int ret = owner_->fetchServerBalance(appId, userName);
      if (ret != 0) {
        SM_LOG(SM_ERR, "synGetServerBalance,ret=%d \n", ret);
        // Marked with item type 5 so the response thread reports it as a failed list fetch.
        QueueLocalReply(qx::envelope::kLogin, serial, ret, nullptr, qx::envelope::kSpeedTest);
      }
    }
  } else if (item.type == qx::envelope::kLogout) {
    // The newest confirmation still waiting leaves before the logout; whatever else waits
    // behind it is answered, not dropped.
    ProtoMessageItem confirm;
    if (TakeWaitingConfirmation(&confirm)) SendItem(confirm);
    FailQueuedRequests(qx::err::kNewLogin, false, serial);
  } else if (item.type == QX_MSG_TYPE_KEEPALIVE_MARKER) {
    owner_->keepAliveTick(0);
    return;
  }
  SendItem(item);
}

void QXserviceManage::SendItem(const ProtoMessageItem& item) {
  const bool login = item.type == qx::envelope::kLogin;
  const uint32_t serial = static_cast<uint32_t>(item.clientNo);
  std::string host;
  int port = 0;
  getServerAddr(&host, &port);
  ServiceConnectSettings settings;
  int flags = 0;
  if (login) {
    settings = owner_->connectSettings();
    if (settings.connectorTlsPort == port || settings.connectorTls) flags |= qx::transport::kFlagTls;
    if (!settings.proxyHost.empty()) flags |= qx::transport::kFlagSocks5;
  }
  // The request is pending before its frame leaves: a fast reply must find it.
  const bool tracked = IsTracked(item.type);
  if (tracked) AddPendingRequest(serial, PendingEntry(item));
  for (int attempt = 0; attempt < 2; ++attempt) {
    int ret = link_.send(item.data(), item.dataLen(), host.c_str(), port, login ? 1 : 0, flags,
                         login ? settings.proxyHost.c_str() : "", login ? settings.proxyPort : 0,
                         login ? settings.proxyAuthType : 0, login ? settings.proxyUser.c_str() : "",
                         login ? settings.proxyPassword.c_str() : "");
    SM_LOG(SM_INFO, "ReqMessageProcess(),send_message_hvk,ret=%d,host=%s,port=%d \n", ret, host.c_str(), port);
    // A queued frame wakes the transport thread itself when it sleeps; only a new connection
    // changes what it waits on.
    if (login) link_.wakeTransport();
    if (ret < 0) {
      if (tracked) RemovePendingRequest(serial);
      if (!HoldConfirmation(item))
        FailRequest(item.type, serial, qx::err::kSendFailed, QX_CALL_MSG_CONNECTOR_ERR, item.callId());
      owner_->keepAliveTick(login ? 1 : 0);
      return;
    }
    if (ret == 0) {
      if (tracked && login) LoginWritten(serial);
      ItemWritten(tracked);
      return;
    }
    // Not ready yet: a login starts over on fresh sockets; everyone waits longer next time.
    if (login) link_.closeAll();
    link_.setSelectTimeout(2 * owner_->connectTimeoutMs());
  }
  if (tracked) RemovePendingRequest(serial);
  if (!HoldConfirmation(item))
    FailRequest(item.type, serial, qx::err::kNotReady, QX_CALL_MSG_CONNECTOR_ERR, item.callId());
  owner_->keepAliveTick(login ? 1 : 0);
}

bool QXserviceManage::IsTracked(int type) {
  return type != qx::envelope::kConfirmVersion && type != qx::envelope::kUnrecorded16;
}

PendingRequest QXserviceManage::PendingEntry(const ProtoMessageItem& item) {
  PendingRequest entry{};
  entry.type = item.type;
  entry.state = item.type == qx::envelope::kLogin ? kLoginSending : kPendingSent;
  entry.sendTime = ServiceNowSeconds();
  if ((item.type == qx::envelope::kCall || item.type == qx::envelope::kCall142) && item.callId())
    CopyCallId(entry.callId, item.callId());
  return entry;
}

void QXserviceManage::ItemWritten(bool tracked) {
  // The response thread sleeps at most its idle wait; it needs waking only when this
  // request's time-out ends sooner.
  if (tracked && m_requestTimeOut + 1 < m_responseWait) {
    UpdateResponseWait();
    WakeResponseThread();
  }
  const auto& cb = owner_->callbacks();
  if (cb.SetAlarm) cb.SetAlarm(owner_->callbackCore(), 1, static_cast<uint32_t>(owner_->keepAliveIntervalMs()));
}

void QXserviceManage::LoginWritten(uint32_t clientNo) {
  bool lost = false;
  {
    std::lock_guard<std::mutex> g(pendingLock_);
    auto it = m_pendingMap.find(static_cast<int32_t>(clientNo));
    if (it == m_pendingMap.end() || (it->second.state != kLoginSending && it->second.state != kLoginLost)) return;
    // A loss seen while the frame was on its way was this frame's connection only if none is
    // up now: only this thread opens connections. Without it, the loss still to be reported
    // (the transport marks a connection down before it tells) finds the entry sent.
    lost = it->second.state == kLoginLost && link_.connected && !link_.connected();
    it->second.state = lost ? kLoginCutOff : kPendingSent;
  }
  if (lost) CutOffLogin(clientNo, m_lostConnectionCode);
}

void QXserviceManage::CutOffLogin(uint32_t clientNo, int code) {
  SM_LOG(SM_WARNING, "login unanswered when its connection went down (%d), protoclientno=%u\n", code, clientNo);
  QueueLocalReply(qx::envelope::kLogin, clientNo, code, nullptr, QX_MSG_TYPE_LOGIN_CUT_OFF);
}

void QXserviceManage::EndLoginsOfLostConnection(int code) {
  m_lostConnectionCode = code;
  std::vector<uint32_t> ended;
  {
    std::lock_guard<std::mutex> g(pendingLock_);
    for (auto& [serial, entry] : m_pendingMap) {
      if (entry.type != qx::envelope::kLogin) continue;
      if (entry.state == kLoginSending) {
        entry.state = kLoginLost;
      } else if (entry.state == kPendingSent) {
        entry.state = kLoginCutOff;
        ended.push_back(static_cast<uint32_t>(serial));
      }
    }
  }
  for (uint32_t serial : ended) CutOffLogin(serial, code);
}

// ---- confirmations: only the newest matters ----

int QXserviceManage::PutConfirmation(const ProtoMessageItem& item) {
  // A confirmation made by a received push while more received frames wait behind it waits
  // for them: the newest is all the server needs, and a burst then costs one confirmation
  // and one request-thread wake-up instead of one per message. The response thread puts it
  // once its queue is empty (PutDeferredConfirmation), or after kConfirmDeferMs.
  const bool more = t_responseThreadOf == this && GetResMessageCount() > 0;
  {
    std::lock_guard<std::mutex> g(reqLock_);
    const uint64_t now = more ? qx::MonotonicMs() : 0;
    if (more && !m_deferredConfirm) {
      m_deferredConfirm = std::make_unique<ProtoMessageItem>(item);
      m_deferredConfirmAt = now;
      return 0;
    }
    if (more && now - m_deferredConfirmAt < kConfirmDeferMs) {
      *m_deferredConfirm = item;
      return 0;
    }
    m_deferredConfirm.reset();  // a later confirmation supersedes it
    m_heldConfirm.reset();  // a newer version supersedes one that waits for its retry
    auto queued = std::find_if(m_reqQueue.begin(), m_reqQueue.end(),
                               [](const ProtoMessageItem& q) { return q.type == qx::envelope::kConfirmVersion; });
    if (queued != m_reqQueue.end()) {
      *queued = item;
      return 0;
    }
    m_reqQueue.insert(m_reqQueue.begin() + static_cast<std::ptrdiff_t>(m_reqFrontCount), item);
    ++m_reqFrontCount;
  }
  link_.wakeRequest();
  return 0;
}

void QXserviceManage::PutDeferredConfirmation() {
  std::unique_ptr<ProtoMessageItem> deferred;
  {
    std::lock_guard<std::mutex> g(reqLock_);
    deferred = std::move(m_deferredConfirm);
  }
  if (deferred) PutConfirmation(*deferred);
}

bool QXserviceManage::HoldConfirmation(const ProtoMessageItem& item) {
  if (item.type != qx::envelope::kConfirmVersion) return false;
  std::lock_guard<std::mutex> g(reqLock_);
  const bool newer_queued = std::any_of(m_reqQueue.begin(), m_reqQueue.end(), [](const ProtoMessageItem& q) {
    return q.type == qx::envelope::kConfirmVersion;
  });
  if (!newer_queued) {
    SM_LOG(SM_WARNING, "confirmation not written, tried again in %d s, protoclientno=%u\n", kConfirmRetrySeconds,
           static_cast<uint32_t>(item.clientNo));
    m_heldConfirm = std::make_unique<ProtoMessageItem>(item);
    m_heldConfirmAt = ServiceNowSeconds();
  }
  return true;
}

bool QXserviceManage::HasHeldConfirmation() {
  std::lock_guard<std::mutex> g(reqLock_);
  return m_heldConfirm != nullptr;
}

bool QXserviceManage::RequeueHeldConfirmation() {
  {
    std::lock_guard<std::mutex> g(reqLock_);
    if (!m_heldConfirm || ServiceNowSeconds() - m_heldConfirmAt < kConfirmRetrySeconds) return false;
    m_reqQueue.insert(m_reqQueue.begin() + static_cast<std::ptrdiff_t>(m_reqFrontCount), std::move(*m_heldConfirm));
    ++m_reqFrontCount;
    m_heldConfirm.reset();
  }
  return true;
}

bool QXserviceManage::TakeWaitingConfirmation(ProtoMessageItem* out) {
  std::lock_guard<std::mutex> g(reqLock_);
  if (m_deferredConfirm) {
    // The newest: any confirmation put after it would have dropped it.
    *out = std::move(*m_deferredConfirm);
    m_deferredConfirm.reset();
    for (auto it = m_reqQueue.begin(); it != m_reqQueue.end(); ++it) {
      if (it->type != qx::envelope::kConfirmVersion) continue;
      if (static_cast<size_t>(it - m_reqQueue.begin()) < m_reqFrontCount) --m_reqFrontCount;
      m_reqQueue.erase(it);
      break;
    }
    m_heldConfirm.reset();
    return true;
  }
  for (auto it = m_reqQueue.begin(); it != m_reqQueue.end(); ++it) {
    if (it->type != qx::envelope::kConfirmVersion) continue;
    if (static_cast<size_t>(it - m_reqQueue.begin()) < m_reqFrontCount) --m_reqFrontCount;
    *out = std::move(*it);
    m_reqQueue.erase(it);
    m_heldConfirm.reset();
    return true;
  }
  if (!m_heldConfirm) return false;
  *out = std::move(*m_heldConfirm);
  m_heldConfirm.reset();
  return true;
}

// ---- response side ----

int QXserviceManage::onTcpMessage(const uint8_t* bytes, int length, const char*, int) {
  EnvelopeView env;
  if (DecodeEnvelopeFrame(bytes, length, &env) != 0) return 0;
  if (env.type == qx::envelope::kCall && env.hasType && !env.hasClientNo) {
    owner_->callSignalReport(bytes, length);
    return 0;
  }
  bool was_empty = false;
  {
    // Written into an item the queue kept, its buffer reused: no allocation per frame.
    std::lock_guard<std::mutex> g(resLock_);
    was_empty = m_resQueue.empty();
    m_resQueue.Append().setFrame(bytes, length);
  }
  if (was_empty) WakeResponseThread();
  return 0;
}

int QXserviceManage::PutResMessage(ProtoMessageItem item) {
  bool was_empty = false;
  {
    std::lock_guard<std::mutex> g(resLock_);
    was_empty = m_resQueue.empty();
    m_resQueue.Append() = std::move(item);
  }
  if (was_empty) WakeResponseThread();
  return 0;
}

ProtoMessageItem* QXserviceManage::NextResMessage() {
  // The response thread takes what the queue holds all at once (its lock then changes threads
  // once per read of the socket, not twice per frame) and the next lot when it has handled it;
  // the handled items go back to the queue to be written again.
  if (m_resTaken.empty()) {
    {
      std::lock_guard<std::mutex> g(resLock_);
      m_resTaken.Clear();
      m_resTaken.Swap(m_resQueue);
    }
    if (m_resTaken.size() > kResSlotsKept) m_resTakenAtMs = qx::MonotonicMs();
  }
  if (m_resTaken.empty()) {
    SM_LOG(SM_DEBUG, "GetResMessage empty\n");
    return nullptr;
  }
  ProtoMessageItem* item = &m_resTaken.Front();
  m_resTaken.PopFront();
  bool more = !m_resTaken.empty();
  if (!more) {
    std::lock_guard<std::mutex> g(resLock_);
    more = !m_resQueue.empty();
  }
  // What this frame's handling makes for other threads may wait for the frames behind it.
  qx::SetMoreWaiting(more);
  SM_LOG(SM_DEBUG, "GetResMessage not empty\n");
  return item;
}

void QXserviceManage::TrimResSlots() {
  if (m_resTakenAtMs == 0 || qx::MonotonicMs() - m_resTakenAtMs < kResSlotsIdleMs) return;
  m_resTakenAtMs = 0;
  m_resTaken.Trim(kResSlotsKept);
  std::lock_guard<std::mutex> g(resLock_);
  if (m_resQueue.empty()) m_resQueue.Trim(kResSlotsKept);
}

int QXserviceManage::GetResMessageCount() {
  const size_t taken = t_responseThreadOf == this ? m_resTaken.size() : 0;
  std::lock_guard<std::mutex> g(resLock_);
  return static_cast<int>(taken + m_resQueue.size());
}

int QXserviceManage::WakeResponseThread() {
  std::lock_guard<std::mutex> g(wakeLock_);
  return link_.wakeResponse();
}

int QXserviceManage::ClearMessageQueues() {
  {
    std::lock_guard<std::mutex> g(reqLock_);
    m_reqQueue.clear();
    m_reqFrontCount = 0;
    m_deferredConfirm.reset();
  }
  std::lock_guard<std::mutex> g(resLock_);
  m_resQueue.Clear();
  return 0;
}

// ---- pending map ----

int QXserviceManage::AddPendingRequest(uint32_t clientNo, const PendingRequest& entry) {
  std::lock_guard<std::mutex> g(pendingLock_);
  m_pendingMap[static_cast<int32_t>(clientNo)] = entry;
  // A serial sent again (the core reuses its relogin serial) expects a fresh answer.
  if (expired_.erase(clientNo)) {
    expiredOrder_.erase(std::remove(expiredOrder_.begin(), expiredOrder_.end(), clientNo), expiredOrder_.end());
  }
  return 0;
}

int QXserviceManage::RemovePendingRequest(uint32_t clientNo) {
  std::lock_guard<std::mutex> g(pendingLock_);
  m_pendingMap.erase(static_cast<int32_t>(clientNo));
  return 0;
}

int QXserviceManage::GetPendingRequest(uint32_t clientNo, PendingRequest* entry) {
  std::lock_guard<std::mutex> g(pendingLock_);
  auto it = m_pendingMap.find(static_cast<int32_t>(clientNo));
  if (it == m_pendingMap.end()) return qx::err::kNotPending;
  if (entry) {
    *entry = it->second;
    entry->callId[64] = '\0';
  }
  return 0;
}

int QXserviceManage::GetPendingType(uint32_t clientNo, int* type) {
  std::lock_guard<std::mutex> g(pendingLock_);
  auto it = m_pendingMap.find(static_cast<int32_t>(clientNo));
  if (it == m_pendingMap.end()) return qx::err::kNotPending;
  if (type) *type = it->second.type;
  return 0;
}

int QXserviceManage::GetPendingCount(int type, int* count) {
  std::lock_guard<std::mutex> g(pendingLock_);
  int n = 0;
  for (const auto& kv : m_pendingMap)
    if (kv.second.type == type) ++n;
  if (count) *count = n;
  return static_cast<int>(m_pendingMap.size());
}

int QXserviceManage::UpdateResponseWait() {
  std::lock_guard<std::mutex> g(pendingLock_);
  if (m_pendingMap.empty()) {
    m_responseWait = kIdleResponseWait;
    return 0;
  }
  int64_t now = ServiceNowSeconds();
  int64_t oldest = now;
  for (const auto& kv : m_pendingMap) oldest = std::min(oldest, kv.second.sendTime);
  int64_t wait = m_requestTimeOut - (now - oldest) + 1;
  m_responseWait = static_cast<int>(wait < 0 ? 1 : wait);
  return 0;
}

int QXserviceManage::setonReloginConnector(uint32_t clientNo, int errcode) {
  SM_LOG(SM_INFO, "setonReloginConnector,errcode=%d,protoclientno=%u \n", errcode, clientNo);
  const auto& cb = owner_->callbacks();
  if (cb.registrationStateChanged) cb.registrationStateChanged(owner_->callbackCore(), clientNo, errcode, qx::kAuthLoginResult, "");
  return 0;
}

int QXserviceManage::verifyType(const MsgLiteInner& envelope) {
  const uint32_t serial = EnvelopeClientNo(envelope);
  int localType = 0;
  if (GetPendingType(serial, &localType) == 0 && localType != static_cast<int>(EnvelopeType(envelope))) {
    SM_LOG(SM_ERR, "verifyType err, ret=%d,localtype=%d,servicetype=%u,protoclientno=%u\n",
           qx::err::kTypeMismatch, localType, EnvelopeType(envelope), serial);
    QueueLocalReply(localType, serial, qx::err::kTypeMismatch, nullptr);
    return qx::err::kTypeMismatch;
  }
  return 0;
}

void QXserviceManage::MarkExpired(uint32_t clientNo) {
  std::lock_guard<std::mutex> g(pendingLock_);
  RememberAnsweredLocked(clientNo);
}

void QXserviceManage::RememberAnsweredLocked(uint32_t clientNo) {
  if (expired_.insert(clientNo).second) expiredOrder_.push_back(clientNo);
  while (expiredOrder_.size() > kExpiredMemory) {
    expired_.erase(expiredOrder_.front());
    expiredOrder_.pop_front();
  }
}

bool QXserviceManage::IsExpired(uint32_t clientNo) {
  std::lock_guard<std::mutex> g(pendingLock_);
  if (expired_.count(clientNo)) return true;
  auto it = m_pendingMap.find(static_cast<int32_t>(clientNo));
  return it != m_pendingMap.end() && it->second.state == kPendingAnswered;
}

bool QXserviceManage::TimeOutCheckUpdate(const MsgLiteInner& envelope) {
  const uint32_t code = EnvelopeErrorCode(envelope);
  if (code == QX_SERVICE_MANAGE_CONNECT_ACK) {
    SM_LOG(SM_INFO, "QX_SERVICE_MANAGE_CONNECT_ACK \n");
    return false;
  }
  if (code != qx::kLoginUnderWay) RemovePendingRequest(EnvelopeClientNo(envelope));
  return true;
}

void QXserviceManage::OnUnhandled(const MsgLiteInner& envelope) {
  const uint32_t code = EnvelopeErrorCode(envelope);
  if (code >= 550000 && code <= 559999) setonReloginConnector(EnvelopeClientNo(envelope), static_cast<int>(code));
}

void QXserviceManage::ResMessageProcess() {
  if (m_resTaken.empty() && GetResMessageCount() == 0) {
    qx::EndBatch();
    TrimResSlots();
    PutDeferredConfirmation();
    UpdateResponseWait();
    if (link_.waitResponse(m_responseWait, 0) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    TimeOutCheck();
    return;
  }
  ProtoMessageItem* taken = NextResMessage();
  if (taken == nullptr) {
    TimeOutCheck();
    return;
  }
  ProtoMessageItem& item = *taken;
  // One envelope per response thread, decoded into frame after frame: no allocation per frame.
  thread_local MsgLiteInner envelope;
  if (!DecodeEnvelope(item.data(), item.dataLen(), &envelope)) return;
  const MsgLiteInner& env = envelope;
  const uint32_t serial = EnvelopeClientNo(env);
  const uint32_t code = EnvelopeErrorCode(env);
  if (!EnvelopeHasType(env)) {
    SM_LOG(SM_ERR, "prototype err,protoerrorcode=%d,protoclientno=%u \n", static_cast<int>(code), serial);
    OnUnhandled(env);
    TimeOutCheck();
    return;
  }
  SM_LOG(SM_INFO, "prototype=%u \n", EnvelopeType(env));
  if (EnvelopeHasClientNo(env)) {
    SM_LOG(code == qx::kServerOk ? SM_INFO : SM_ERR, "prototype=%u,protoerrorcode=%u,protoclientno=%u \n",
           EnvelopeType(env), code, serial);
    const bool local = item.local;
    if (local && item.type == QX_MSG_TYPE_LOGIN_CUT_OFF && GetPendingRequest(serial, nullptr) != 0) {
      SM_LOG(SM_INFO, "login answered before its connection went down, protoclientno=%u\n", serial);
      TimeOutCheck();
      return;
    }
    if (local && code == qx::kLoginUnderWay && EnvelopeType(env) == qx::envelope::kLogin) {
      // The "connecting" of a login already cut off with its connection (the loss was told
      // first, from another thread): the host would be left connecting with nothing to follow.
      PendingRequest entry{};
      if (GetPendingRequest(serial, &entry) == 0 && entry.state == kLoginCutOff) {
        SM_LOG(SM_INFO, "connecting report of a login already cut off dropped, protoclientno=%u\n", serial);
        TimeOutCheck();
        return;
      }
    }
    if (!local && IsExpired(serial)) {
      SM_LOG(SM_ERR, "late reply dropped, already answered by its time-out, protoclientno=%u,protoerrorcode=%u\n",
             serial, code);
      TimeOutCheck();
      return;
    }
    if (code == 580002 || code == 590008) {
      SM_LOG(SM_INFO, "tolvane_core_reinit_network()\n");
      owner_->reinitNetwork(0, false);
    }
    // A reply whose type is not the one its request was sent with reaches only the request's
    // own handler, as a local mismatch reply; the server's reply itself is dropped.
    if (verifyType(env) == 0) {
      const int type = static_cast<int>(EnvelopeType(env));
      if (type == qx::envelope::kCall || type == qx::envelope::kCall142) {
        PendingRequest entry{};
        GetPendingRequest(serial, &entry);
        item.setCallId(entry.callId, static_cast<int32_t>(std::strlen(entry.callId)));
      }
      if (local && code == qx::err::kRequestTimeOut) MarkExpired(serial);
      if (TimeOutCheckUpdate(env)) DispatchReply(env, item);
    } else {
      SM_LOG(SM_ERR, "reply dropped: its type differs from the pending request, protoclientno=%u\n", serial);
    }
  } else {
    DispatchPush(env, item);
  }
  // Time-outs count in seconds: amid a batch of frames one look per few dozen is plenty.
  if (qx::MoreWaiting() && ++m_framesSinceTimeOutCheck < kFramesPerTimeOutCheck) return;
  m_framesSinceTimeOutCheck = 0;
  TimeOutCheck();
}

int QXserviceManage::TimeOutCheck() {
  bool probe = false;
  {
    std::lock_guard<std::mutex> g(pendingLock_);
    const int64_t now = ServiceNowSeconds();
    for (auto it = m_pendingMap.begin(); it != m_pendingMap.end();) {
      PendingRequest& entry = it->second;
      if (entry.state < kPendingSent || entry.state > kLoginLost || now - entry.sendTime <= m_requestTimeOut) {
        ++it;
        continue;
      }
      const uint32_t serial = static_cast<uint32_t>(it->first);
      if (entry.type == qx::envelope::kCall) {
        owner_->callPostMsgById(entry.callId, QX_CALL_MSG_CONNECTOR_EXPIRED);
        it = m_pendingMap.erase(it);
        continue;
      }
      QueueLocalReply(entry.type, serial, qx::err::kRequestTimeOut, entry.callId);
      entry.state = kPendingAnswered;
      if (entry.type != qx::envelope::kLogin) {
        SM_LOG(SM_ERR, "TimeOutCheck(),err=%d,qx::err::kRequestTimeOut, AsynKeepAliveNOW\n",
               qx::err::kRequestTimeOut);
        probe = true;
      }
      ++it;
    }
  }
  if (probe) AsynKeepAliveNOW();
  return 0;
}
