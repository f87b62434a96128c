/*
 * Runs file transfers as jobs: a record is filed under its file id, a thread is started, the
 * worker for the job's kind runs, and the record is erased. Cancelling goes through shared state:
 * the record's processStatus drops to 0 and the job's tracked sockets are shut, so a blocked
 * receive returns and the worker finds the 0. Settings, records, idle connections, and threads
 * with their live connections each have their own lock. StopAll ends the present jobs but leaves
 * queuing open, while Close first makes QueueJob refuse new ones. Workers also find here the
 * helpers for URLs, replies and signatures.
 */
#include "http/file_client.h"

#include "foundation/base64.h"
#include "foundation/md5.h"
#include "http/big_file_client.h"
#include "http/file_client_internal.h"
#include "http/file_replies.h"
#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/thread.h"

#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace qx {

// RunJob uses this for both directions; a type outside the set, such as 6, goes to the plain
// worker.
bool IsInteractiveMsgType(int32_t msgType) {
  return (msgType >= 1 && msgType <= 4) || msgType == 8;
}

const ServerBalanceKeys& DefaultServerBalanceKeys() {
  static const ServerBalanceKeys keys = {
      "5a1c0e93b7d24f68a0c3e7b9d1f46a82", "c38f61d0a95e4b27b6d0f1e3a8c75b94",
      "7e2b94c1d06a4f35b8e7c2a9d4f01c63", "b1d7a30e6c9f42d8a5e0b3c7f9d26e41",
      "0f96c2e8a4b14d7390e5c8a1b6d3f27e", "d4a08f3b7e1c46a9b2d5e8f0c3a71b96",
      "69e3b1c7f0a24d58b9c6e2a4d7f10e35", "a27f5d09c3e84b16a0d9f7e1b4c62a58",
      "3cb8e64a1f0d47e2b5a9c3d6e8f17b20", "e805a7c2d9b34f61a8c0e5b2d7f94c13",
  };
  return keys;
}

// Held by unique_ptr so that its address stays put while the running thread keeps a raw pointer to
// it. The flag is atomic because the job thread sets it and ReapThreads reads it from another
// thread.
struct TFILEClient::JobThread {
  Thread thread;
  std::atomic<bool> done{false};
};

// ---- shared helpers ----

std::string QueryValue(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  // Works on bytes, and unsigned ones, so that the shift below gives an index from 0 to 15 even
  // above 127. A space becomes %20, and a two-byte UTF-8 letter becomes two escapes, such as
  // %C3%A9.
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Cuts at the last separator of either style, so "a\b/c.txt" gives "c.txt" and a path ending in a
// separator gives an empty name. The limit of 255 counts bytes, not characters.
std::string FileNameOf(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (name.size() > 255) name.resize(255);
  return name;
}

// Looks at the prefix only, in any letter case; null is not absolute.
bool IsAbsoluteUrl(const char* url) {
  return url && (strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0);
}

// The query comes without a separator of its own: "/a" and "x=1" give "/a?x=1", while "/a?b=2"
// gives "/a?b=2&x=1".
std::string WithQuery(const std::string& base, const std::string& query) {
  return base + (base.find('?') == std::string::npos ? "?" : "&") + query;
}

std::string SchemeOf(bool tls) { return tls ? "https" : "http"; }

// Writes the output only on success, so a refused URL leaves the caller's target as it was.
bool TargetOfUrl(const std::string& url, bool needPort, Target* out) {
  HttpUrl u;
  if (!ParseHttpUrl(url, &u)) return false;
  // The authority as the URL writes it is the Host text.
  const size_t from = url.find("//") + 2;
  // With no slash after the host, the count runs past the end of the string and substr takes all
  // the rest.
  const std::string authority = url.substr(from, url.find('/', from) - from);
  // The search starts at the last bracket so that the colons inside an IPv6 address are not taken
  // for a port: "[::1]" has none, "[::1]:8080" has one.
  const bool hasPort = authority.find(':', authority.rfind(']') == std::string::npos ? 0 : authority.rfind(']')) !=
                       std::string::npos;
  // Without a port, https means 443; a plain URL must name its port where one is needed.
  if (needPort && !hasPort && !u.tls) return false;
  out->host = u.host;
  out->port = u.port;
  out->tls = u.tls;
  out->hostHeader = authority;
  return true;
}

// Asks the descriptor, so the read position of the stream does not move. Bytes still in the
// stream's own buffer are not counted.
int64_t SizeOf(FILE* f) {
  struct stat st {};
  return fstat(fileno(f), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int ReadFileHead(HVK_THttpClient* conn, std::vector<char>* buffer, int stallMs, DownloadHead* head, int* headLen,
                 uint32_t fileId, const char* fn) {
  *head = DownloadHead{};
  // Rounded up to whole seconds and at least one: 1500 ms waits 2 seconds, and 0 ms waits 1.
  const int stallSec = std::max(1, (stallMs + 999) / 1000);
  const int len = conn->recvHttpResponseDataHead(buffer->data(), static_cast<int>(buffer->size()), stallSec);
  *headLen = len;
  // Length 0 means the peer closed and -2 that the wait ran out; the caller gets a different code
  // for each.
  if (len == 0 || len == -2) {
    const int rc = len == 0 ? kFileServerClosed : kFileStalled;
    QX_FC_LOG(TRACE_ERR, fn, "ret=%d,fileId=%u", rc, fileId);
    return rc;
  }
  if (len == -1) return kFileHeadTooLong;
  if (len < 1) return kFileRead;
  const int rc = ParseDownloadHead(std::string_view(buffer->data(), static_cast<size_t>(len)), head);
  // A head that left no status is a failure even when the parser reported none.
  if (head->status == 0) return rc != 0 ? rc : kFileStatus;
  return rc;
}

int RecvFailure(int rc) {
  if (rc == kHttpRecvClosed) return kFileServerClosed;
  if (rc == kHttpRecvStalled) return kFileStalled;
  return kFileRead;
}

int BuildRequestText(const THttpRequest& request, std::string* out) {
  return request.buildRequest(out) == 0 ? 0 : kFileRequestWrite;
}

int SendText(HVK_THttpClient* conn, const std::string& text) {
  return conn->sendHttpRequestData(text.data(), static_cast<int64_t>(text.size())) == 0 ? 0 : SendFailure(conn);
}

// A send broken off by the rate floor counts as a stall, not as a send error.
int SendFailure(const HVK_THttpClient* conn) { return conn->rateFloorTripped() ? kFileStalled : kFileSend; }

// Gives 0 only for status 200. With kPassed, another known status is returned as it is, so 404
// comes back as 404; the other modes turn it into kFileStatus.
int ReadReply(HVK_THttpClient* conn, THttpResponse* response, ReplyStatus statuses, int stallSec, uint32_t fileId,
              const char* fn) {
  // A server that accepts and never answers would otherwise hold the job for good.
  const int rc = conn->recvHttpResponse(response, stallSec);
  // A status line whose code is no known status reads as status 0.
  const int status = rc == -3 ? 0 : response->getStatus();
  if (rc != 0 && rc != -3) {
    QX_FC_LOG(TRACE_ERR, "ReadReply", "%s,ret=%d,fileId=%u", fn, RecvFailure(rc), fileId);
    // One mode folds every receive failure into kFileStatus; the others keep closed, stalled and
    // other read errors apart.
    return statuses == ReplyStatus::kAnyFailureIs171252 ? kFileStatus : RecvFailure(rc);
  }
  if (status != 200) {
    QX_FC_LOG(TRACE_ERR, "ReadReply", "%s,response.GetStatusCode()=%d,msgId=%u", fn, status, fileId);
    if (statuses != ReplyStatus::kPassed) return kFileStatus;
    // Status 0 must not be passed on, because the caller would read it as success.
    return status == 0 ? kFileStatus : status;
  }
  return 0;
}

// ---- the client ----

TFILEClient::TFILEClient(FileClientOwner* owner)
    : m_owner(owner), m_balanceKeys(DefaultServerBalanceKeys()) {
  // Built in the body, when every other member is ready, because it is handed this client.
  m_bigFileClient = std::make_unique<TBIG_FILEClient>(this);
}

// The threads are joined first, since workers use the big-file client, the job map and the idle
// pool that go away after them.
TFILEClient::~TFILEClient() {
  QX_FC_LOG(TRACE_INFO, "~TFILEClient", "m_MediaThreadInfoMap.size()=%d", static_cast<int>(MediaThreadInfoMapSize()));
  StopAll();
  m_bigFileClient.reset();
  MediaThreadInfoMapClear();
  IdleConnClear();
}

void TFILEClient::SetFileServerAddress(const char* host, int port) {
  bool changed;
  {
    std::lock_guard<std::mutex> lock(m_serverLock);
    // Compared before the new values are stored. Setting the same address again therefore keeps
    // the idle connections.
    changed = m_fileServerHost != (host ? host : "") || m_fileServerPort != port;
    m_fileServerHost = host ? host : "";
    m_fileServerPort = port;
  }
  // Idle connections lead to the server that was chosen before.
  if (changed) IdleConnClear();
}

void TFILEClient::SetFileServerUseTls(bool on) {
  bool changed;
  {
    std::lock_guard<std::mutex> lock(m_serverLock);
    changed = m_fileServerUseTls != on;
    m_fileServerUseTls = on;
  }
  // Connections opened under the other TLS setting cannot be reused. The pool is cleared after
  // m_serverLock is released, so the two locks are never nested here.
  if (changed) IdleConnClear();
}

void TFILEClient::SetLvsServerAddress(const char* host, int port, bool useTls) {
  std::lock_guard<std::mutex> lock(m_serverLock);
  m_lvsServerHost = host ? host : "";
  m_lvsServerPort = port;
  m_lvsServerUseTls = useTls;
}

void TFILEClient::SetTimeouts(const FileClientTimeouts& t) {
  std::lock_guard<std::mutex> lock(m_serverLock);
  m_timeouts = t;
}

// Returns a copy, so a caller works with one consistent set even if the settings change meanwhile.
FileClientTimeouts TFILEClient::timeouts() const {
  std::lock_guard<std::mutex> lock(m_serverLock);
  return m_timeouts;
}

void TFILEClient::SetServerBalanceKeys(const ServerBalanceKeys& keys) {
  std::lock_guard<std::mutex> lock(m_serverLock);
  m_balanceKeys = keys;
}

// Host, port and TLS flag are read under one lock, so an old host is never paired with a new port.
TFILEClient::Server TFILEClient::fileServer() const {
  std::lock_guard<std::mutex> lock(m_serverLock);
  return {m_fileServerHost, m_fileServerPort, m_fileServerUseTls};
}

TFILEClient::Server TFILEClient::lvsServer() const {
  std::lock_guard<std::mutex> lock(m_serverLock);
  return {m_lvsServerHost, m_lvsServerPort, m_lvsServerUseTls};
}

void TFILEClient::ReportProgress(uint32_t fileId, uint64_t done, uint64_t total) {
  ReportToCore(m_owner, &ServiceCoreCallbacks::rate_progress_attachfile, fileId, done, total);
}

// ---- job map ----

int TFILEClient::MediaThreadInfoMapInsert(uint32_t fileId, const MediaThreadInfo& info) {
  std::lock_guard<std::mutex> lock(m_mapLock);
  // An insert never overwrites: a second job under an id in use is refused and the first record
  // stays as it was.
  if (!m_MediaThreadInfoMap.emplace(fileId, info).second) return kFileJobExists;
  return 0;
}

// Copies the whole record, so a worker's copy does not follow later changes; a cancel shows only
// through GetProcessStatus. A null info just tests whether the job exists.
int TFILEClient::MediaThreadInfoMapFind(uint32_t fileId, MediaThreadInfo* info) {
  std::lock_guard<std::mutex> lock(m_mapLock);
  auto it = m_MediaThreadInfoMap.find(fileId);
  if (it == m_MediaThreadInfoMap.end()) return kFileJobAbsent;
  if (info) *info = it->second;
  return 0;
}

// An absent id also answers 0, so erasing twice does no harm.
int TFILEClient::MediaThreadInfoMapErase(uint32_t fileId) {
  std::lock_guard<std::mutex> lock(m_mapLock);
  if (m_MediaThreadInfoMap.empty()) return 0;
  m_MediaThreadInfoMap.erase(fileId);
  QX_FC_LOG(TRACE_INFO, "MediaThreadInfoMapErase", "m_MediaThreadInfoMap.size()=%d",
            static_cast<int>(m_MediaThreadInfoMap.size()));
  return 0;
}

void TFILEClient::MediaThreadInfoMapClear() {
  std::lock_guard<std::mutex> lock(m_mapLock);
  m_MediaThreadInfoMap.clear();
}

size_t TFILEClient::MediaThreadInfoMapSize() {
  std::lock_guard<std::mutex> lock(m_mapLock);
  return m_MediaThreadInfoMap.size();
}

// Reads the live value. For an absent job the output is left untouched, so the return code must be
// checked first.
int TFILEClient::GetProcessStatus(uint32_t fileId, int* status) {
  std::lock_guard<std::mutex> lock(m_mapLock);
  auto it = m_MediaThreadInfoMap.find(fileId);
  if (it == m_MediaThreadInfoMap.end()) return kFileJobAbsent;
  if (status) *status = it->second.processStatus;
  return 0;
}

int TFILEClient::SetProcessStatus(uint32_t fileId, int status) {
  std::lock_guard<std::mutex> lock(m_mapLock);
  auto it = m_MediaThreadInfoMap.find(fileId);
  if (it == m_MediaThreadInfoMap.end()) return kFileJobAbsent;
  it->second.processStatus = status;
  return 0;
}

int TFILEClient::CancelUploadOrDownload(uint32_t fileId) {
  // Set before the sockets are shut, so that a worker woken by the shutdown already finds 0. The
  // record is not erased here; RunJob does that when the worker returns.
  const int rc = SetProcessStatus(fileId, 0);
  if (rc != 0) return rc;
  // A job blocked in a receive (waiting for a head, say) returns at once.
  ShutConnections(&fileId);
  return 0;
}

uint32_t TFILEClient::GetNextFileId() { return m_owner ? m_owner->nextFileId() : 0; }

int TFILEClient::UploadBigFile(uint32_t fileId) {
  if (!m_bigFileClient) return kFileInternal;
  m_bigFileClient->onAsynUploadBigFile(fileId);
  return 0;
}

// ---- signatures and the parameter header ----

std::string TFILEClient::BuildSig(const std::string& companyId, const std::string& companyPwd) {
  // Each text is cut to 255 bytes by itself before they are joined, so a long id cannot push out
  // the password.
  return Md5HexDigest(companyId.substr(0, 255) + companyPwd.substr(0, 255), true);
}

// The stamp goes into the digest, so the caller must send exactly the returned text for the other
// side to compute the same value.
std::string TFILEClient::BuildSigWithTime(const std::string& companyId, const std::string& companyPwd,
                                          std::string* timeStamp) {
  std::tm t{};
  LocalNow(&t);
  char stamp[32];
  // tm_year counts from 1900 and tm_mon from 0. Zero padding keeps the stamp at fourteen digits.
  std::snprintf(stamp, sizeof(stamp), "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  if (timeStamp) *timeStamp = stamp;
  return Md5HexDigest(companyId.substr(0, 255) + companyPwd.substr(0, 255) + stamp, true);
}

namespace {

// Texts written between single quotes of the parameter header: a quote, a backslash or a
// control byte would let the text forge members of its own.
bool HeaderSafe(const std::string& s) {
  // The bytes must be unsigned: as signed values, those of a UTF-8 letter would be negative, fall
  // below 32 and be refused.
  for (unsigned char c : s) {
    if (c == '\'' || c == '\\' || c < 32 || c == 127) return false;
  }
  return true;
}

}  // namespace

// Checks every text before building anything, so a refusal leaves the header untouched. Numbers
// need no check, as to_string gives only digits and a sign.
int TFILEClient::BuildXuwParams(const MediaThreadInfo& job, uint32_t fileId, std::string* header) {
  FileIdentity id = m_owner ? m_owner->identity() : FileIdentity{};
  // Converted before the check, so that what is checked is the very text that is sent.
  const std::string fileName = Utf16ToUtf8(AnsiToUtf16(job.originalFileName));
  const std::string* texts[] = {&id.userName, &id.appId,   &id.deviceNo, &id.sdkVersion,
                                &fileName,    &job.msgDomain, &job.extOpts};
  for (const std::string* s : texts) {
    if (!HeaderSafe(*s)) {
      QX_FC_LOG(TRACE_ERR, "BuildXuwParams", "refused a parameter text,fileId=%u", fileId);
      return kFileInternal;
    }
  }
  for (const char* s : {job.receiver, job.linkId}) {
    if (!HeaderSafe(s)) {
      QX_FC_LOG(TRACE_ERR, "BuildXuwParams", "refused a parameter text,fileId=%u", fileId);
      return kFileInternal;
    }
  }
  std::string text;
  text.reserve(512 + fileName.size() + job.msgDomain.size() + job.extOpts.size());
  // The first member opens the brace and later ones start with a comma, giving "{
  // 'msgType':'6','msgSender':'...'". Values are not escaped here, which is why HeaderSafe has to
  // pass them first.
  auto add = [&](const char* name, const std::string& value, bool first = false) {
    text += first ? "{ '" : ",'";
    text += name;
    text += "':'";
    text += value;
    text += "'";
  };
  add("msgType", std::to_string(job.msgType), true);
  add("msgSender", id.userName);
  add("msgReceiver", job.receiver);
  add("msgDomain", job.msgDomain);
  add("msgFileName", fileName);
  add("appId", id.appId);
  add("deviceNo", id.deviceNo);
  text += ", 'deviceType':'" + std::to_string(id.deviceType) + "'";
  // Joins the link id and the file id: "abc" and 42 give "abc|42".
  add("msgId", std::string(job.linkId) + "|" + std::to_string(fileId));
  add("anonymity", std::to_string(job.isAnonymity));
  add("softVersion", id.sdkVersion);
  add("rotate", std::to_string(job.rotate));
  add("extOpts", job.extOpts);
  text += "}";
  *header = Base64EncodeString(text);
  return 0;
}

// ---- idle connections ----

int TFILEClient::IdleConnPut(IdleConnEntry entry) {
  std::lock_guard<std::mutex> lock(m_idleConnPoolLock);
  // The pool numbers its entries itself, from 1 upwards, and overwrites an id the caller may have
  // set.
  entry.id = ++m_idleConnSeq;
  if (!m_idleConnPool.emplace(entry.id, std::move(entry)).second) return kFileIdlePut;
  return 0;
}

int TFILEClient::IdleConnTake(int connKind, IdleConnEntry* entry) {
  std::lock_guard<std::mutex> lock(m_idleConnPoolLock);
  // The map is ordered by id, so the matching connection parked longest is taken first. The entry
  // leaves the pool, which keeps two jobs from sharing one connection.
  for (auto it = m_idleConnPool.begin(); it != m_idleConnPool.end(); ++it) {
    if (it->second.connKind == connKind) {
      *entry = std::move(it->second);
      m_idleConnPool.erase(it);
      return 0;
    }
  }
  return kFileNoIdle;
}

// Two different counts: the output gets the entries of this kind, the return value is the size of
// the whole pool.
int TFILEClient::IdleConnCount(int connKind, int* count) {
  std::lock_guard<std::mutex> lock(m_idleConnPoolLock);
  int n = 0;
  for (const auto& e : m_idleConnPool) n += e.second.connKind == connKind;
  if (count) *count = n;
  return static_cast<int>(m_idleConnPool.size());
}

void TFILEClient::IdleConnClear() {
  std::map<int, IdleConnEntry> gone;
  {
    std::lock_guard<std::mutex> lock(m_idleConnPoolLock);
    // Swapped out under the lock and destroyed after it is released, so closing connections does
    // not hold up other users of the pool.
    gone.swap(m_idleConnPool);
  }
}

// ---- job threads ----

void TFILEClient::TrackConnection(uint32_t fileId, HVK_THttpClient* conn) {
  std::lock_guard<std::mutex> lock(m_threadLock);
  // The pointer is not owned, and one job may have several connections tracked at a time.
  m_liveConns.emplace(fileId, conn);
}

void TFILEClient::UntrackConnection(uint32_t fileId, HVK_THttpClient* conn) {
  std::lock_guard<std::mutex> lock(m_threadLock);
  auto range = m_liveConns.equal_range(fileId);
  for (auto it = range.first; it != range.second; ++it) {
    // Matched by pointer, so the job's other connections stay tracked. A worker must do this
    // before destroying the connection, because ShutConnections uses the pointer.
    if (it->second == conn) {
      m_liveConns.erase(it);
      return;
    }
  }
}

void TFILEClient::ShutConnections(const uint32_t* fileId) {
  // Shut, never closed: each job's own thread still owns its descriptor.
  std::lock_guard<std::mutex> lock(m_threadLock);
  // The lock is held through the shutdowns, so a worker waiting in UntrackConnection cannot
  // destroy a connection still being used here. One without a socket is skipped.
  for (auto& e : m_liveConns) {
    if ((fileId == nullptr || e.first == *fileId) && e.second->socket() >= 0)
      ::shutdown(e.second->socket(), SHUT_RDWR);
  }
}

void TFILEClient::ReapThreads(bool all) {
  std::list<std::unique_ptr<JobThread>> gone;
  {
    std::lock_guard<std::mutex> lock(m_threadLock);
    for (auto it = m_threads.begin(); it != m_threads.end();) {
      // A job thread that stops the client from a callback cannot join itself.
      const bool self = (*it)->thread.id() == std::this_thread::get_id();
      if (!self && (all || (*it)->done.load())) {
        gone.push_back(std::move(*it));
        it = m_threads.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined outside m_threadLock: a job that is ending needs that lock in UntrackConnection, and
  // joining under it would deadlock.
  for (auto& t : gone) t->thread.Join();
}

int TFILEClient::QueueJob(uint32_t* fileId, const MediaThreadInfo& info, JobKind kind, int restJobType) {
  if (!fileId) return kFileInternal;
  // The new id is written back to the caller before the thread starts, and it stays there even if
  // queuing then fails.
  if (*fileId == 0) *fileId = GetNextFileId();
  const uint32_t id = *fileId;
  int rc = MediaThreadInfoMapInsert(id, info);
  if (rc != 0) {
    QX_FC_LOG(TRACE_ERR, "QueueJob", "MediaThreadInfoMapInsert,fileIdOut=%u,ret=%d", id, rc);
    return rc;
  }
  // Collects finished threads so they do not pile up. It must come before the lock below, because
  // ReapThreads takes the same non-recursive mutex.
  ReapThreads(false);
  auto job = std::make_unique<JobThread>();
  JobThread* raw = job.get();
  std::lock_guard<std::mutex> lock(m_threadLock);
  // The test, the start and the entry in the list share one lock hold. As Close sets the flag
  // under that lock, a job is either refused or already listed for StopAll to join.
  if (m_closed) {
    QX_FC_LOG(TRACE_ERR, "QueueJob", "the client is closed,fileIdOut=%u", id);
    MediaThreadInfoMapErase(id);
    return kFileInternal;
  }
  const bool started = raw->thread.Start("qx-file-job", [this, id, kind, restJobType, raw] {
    RunJob(id, kind, restJobType);
    // Stored last, after the record is erased, so a reaper that sees it waits only for the
    // thread's final exit.
    raw->done.store(true);
  });
  if (!started) {
    QX_FC_LOG(TRACE_ERR, "QueueJob", "thread start failed,fileIdOut=%u", id);
    MediaThreadInfoMapErase(id);
    return kFileInternal;
  }
  m_threads.push_back(std::move(job));
  return 0;
}

void TFILEClient::RunJob(uint32_t fileId, JobKind kind, int restJobType) {
  MediaThreadInfo job;
  // This copy serves only to choose the worker, which gets the id and not the record.
  if (MediaThreadInfoMapFind(fileId, &job) != 0) return;
  switch (kind) {
    case JobKind::kUpload:
      // A job cancelled before its thread got this far skips the worker, but its record is still
      // erased below.
      if (job.processStatus == 1) {
        if (IsInteractiveMsgType(job.msgType)) {
          onAsynUploadInteractiveFile(fileId);
        } else if (job.msgType == kFileMsgBigFile) {
          UploadBigFile(fileId);
        } else {
          onAsynUploadFile(fileId);
        }
      }
      break;
    case JobKind::kDownload:
      QX_FC_LOG(TRACE_INFO, "DoDownMeiaFromFileServerProc", "fileId=%u,processStatus=%d", fileId, job.processStatus);
      if (job.processStatus == 1) {
        if (IsInteractiveMsgType(job.msgType)) {
          onAsynDownloadInteractiveFile(fileId);
        } else {
          onAsynDownloadFile(fileId);
        }
      }
      break;
    // The kinds from here on reach their worker whatever processStatus says.
    case JobKind::kLog: onAsynUploadLogFile(fileId); break;
    case JobKind::kConfig: onAsynDownloadConfigFile(fileId); break;
    case JobKind::kCheckNet: onAsynCheckNetStat(fileId); break;
    case JobKind::kRest:
      switch (restJobType) {
        case 1: onAsynUploadUserDeviceDetail(fileId); break;
        case 2: onAsynGetErrorDescribe(fileId); break;
        case 3: onAsynUploadVTMFile(fileId); break;
        case 4: onAsynUploadVTMBuf(fileId); break;
        case 5: onAsynGetServerBalance(fileId); break;
        // An unknown number runs no worker; the job just ends.
        default: break;
      }
      break;
  }
  // Erased only after the worker returns, so a cancel finds the job as long as it runs. From then
  // on the id can be queued again.
  MediaThreadInfoMapErase(fileId);
}

int TFILEClient::StopAll() {
  if (m_bigFileClient) m_bigFileClient->Stop();
  {
    std::lock_guard<std::mutex> lock(m_mapLock);
    // Every status is 0 before any socket is shut, so no woken worker takes the shutdown for a
    // mere network failure. The map lock is released before m_threadLock is taken; QueueJob nests
    // them the other way round.
    for (auto& e : m_MediaThreadInfoMap) e.second.processStatus = 0;
  }
  // Running jobs may be blocked in a receive.
  ShutConnections(nullptr);
  // Waits for every job thread except the calling one.
  ReapThreads(true);
  return 0;
}

void TFILEClient::Close() {
  {
    std::lock_guard<std::mutex> lock(m_threadLock);
    // Set before StopAll, so no new thread can slip in after the list has been emptied. The lock
    // is released first because StopAll takes it again.
    m_closed = true;
  }
  StopAll();
}

// ---- queuing operations of this family ----

int TFILEClient::AsynDownloadConfigFile(uint32_t* fileId, const char* fileUrl, const char* uuid,
                                        const char* companyId, const char* fileName, uint32_t offset, int version,
                                        int msgType, int callerValue) {
  // Only fileUrl may be null or empty; the record then keeps its initial value for it.
  if (!fileId || !uuid || !*uuid || !companyId || !*companyId || !fileName || !*fileName) return kFileInternal;
  MediaThreadInfo info;
  bool fits = true;  // every text whole, or the job is refused
  // 1 marks the job as live; a 0 here would read as cancelled.
  info.processStatus = 1;
  if (fileUrl && *fileUrl) fits = CopyIfFits(info.fileUrl, fileUrl) && fits;
  fits = CopyIfFits(info.uuid, uuid) && fits;
  fits = CopyIfFits(info.companyId, companyId) && fits;
  fits = CopyIfFits(info.fileName, fileName) && fits;
  info.offset = offset;
  info.version = version;
  info.msgType = msgType;
  info.callerValue = callerValue;
  // Refused before QueueJob, so no id is taken and no record is filed.
  if (!fits) return kFileInternal;
  return QueueJob(fileId, info, JobKind::kConfig, 0);
}

}  // namespace qx
