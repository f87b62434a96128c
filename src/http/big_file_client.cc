/*
 * Uploads a file as numbered blocks over a set of worker threads and keeps a JSON resume text from
 * which a broken upload can go on. onAsynUploadBigFile gets a token from the server or from an
 * earlier resume text, then reads blocks and queues them. Workers pop the blocks, send each on
 * their own connection and mark it in the job's map entry. The map, the queue, the worker list and
 * the run state share m_lock, and m_changed wakes both readers and workers. Once all bytes are
 * held, a closing call lists the blocks; the result goes to the owner on success and failure
 * alike.
 */
#include "http/big_file_client.h"

#include "http/file_client.h"
#include "http/file_client_internal.h"
#include "http/file_replies.h"
#include "platform/thread.h"

#include <cjson/cJSON.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <thread>

#define QX_BF_LOG(level, fn, ...) log_message("source/http/BigFileClient", __LINE__, (fn), (level), __VA_ARGS__)

namespace qx {
namespace {

// The run state is checked between pieces, so a smaller piece means a cancel is noticed sooner
// within a block.
constexpr size_t kPiece = 10240;
// The upload thread looks at the job's cancel flag at least this often.
constexpr auto kPassWait = std::chrono::milliseconds(100);

// Rounds up, so a short last block counts: 25 bytes in blocks of 10 give (25 + 9) / 10 = 3. The
// block size must not be 0.
uint64_t BlocksOf(uint64_t length, uint64_t blockSize) { return (length + blockSize - 1) / blockSize; }

// Lets cJSON add the quotes and escape the text, so a quote or backslash in a value cannot break
// the hand-built request bodies. An allocation failure gives an empty JSON string.
std::string JsonQuoted(const std::string& s) {
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> v(cJSON_CreateString(s.c_str()), cJSON_Delete);
  char* t = v ? cJSON_PrintUnformatted(v.get()) : nullptr;
  std::string out = t ? t : "\"\"";
  cJSON_free(t);
  return out;
}

}  // namespace

// ---- the resume text ----

std::string BuildResumeText(const std::string& token, uint64_t blockSize, uint64_t blocks) {
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_CreateObject(), cJSON_Delete);
  cJSON_AddStringToObject(root.get(), "serverToken", token.c_str());
  cJSON_AddNumberToObject(root.get(), "blockCutSize", static_cast<double>(blockSize));
  cJSON* list = cJSON_AddArrayToObject(root.get(), "blocks");
  for (uint64_t i = 1; i <= blocks; ++i) {
    cJSON* b = cJSON_CreateObject();
    cJSON_AddNumberToObject(b, "blockIndex", static_cast<double>(i));
    cJSON_AddNumberToObject(b, "bUpload", 0);
    cJSON_AddItemToArray(list, b);
  }
  // This key has to stay last, because FinishResumeText replaces everything from it to the end of
  // the text.
  cJSON_AddStringToObject(root.get(), "offset", "0");
  // The formatted printer is needed here: MarkResumeBlock searches for its TABs and line feeds.
  char* text = cJSON_Print(root.get());
  std::string out = text ? text : "";
  cJSON_free(text);
  return out;
}

// Sets one block's flag by overwriting a single character, without parsing the text again. It
// relies on the exact layout of cJSON_Print and returns false, with the text unchanged, when the
// block or that layout is not found.
bool MarkResumeBlock(std::string* text, uint64_t n) {
  // The closing comma keeps block 1 from matching block 10.
  const std::string key = "blockIndex\":\t" + std::to_string(n) + ",";
  const size_t at = text->find(key);
  // The flag stands after the line feed, three TABs, "bUpload", a colon and a TAB.
  if (at == std::string::npos || at + key.size() + 15 >= text->size()) return false;
  const size_t flag = at + key.size() + 15;
  if (text->compare(at + key.size(), 15, "\n\t\t\t\"bUpload\":\t") != 0) return false;
  (*text)[flag] = '1';
  return true;
}

// Cuts the text at the offset key and writes a new ending, so 4096 bytes end it with
// "offset":"4096"}. The blocks before it keep their layout, which a later upload needs to mark
// them.
void FinishResumeText(std::string* text, uint64_t uploadedBytes) {
  const size_t at = text->find("offset");
  if (at == std::string::npos) return;
  text->replace(at, std::string::npos, "offset\":\"" + std::to_string(uploadedBytes) + "\"}");
}

// Takes the text whole or not at all: `info` is written only after every check has passed. The
// block list must fit the file's present length, so a file that now needs another number of blocks
// is refused.
bool ParseResumeText(const std::string& text, uint64_t fileLength, ResumeInfo* info) {
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_ParseWithLength(text.data(), text.size()), cJSON_Delete);
  if (!root || !cJSON_IsObject(root.get()) || fileLength == 0) return false;
  const cJSON* token = cJSON_GetObjectItemCaseSensitive(root.get(), "serverToken");
  const cJSON* size = cJSON_GetObjectItemCaseSensitive(root.get(), "blockCutSize");
  const cJSON* blocks = cJSON_GetObjectItemCaseSensitive(root.get(), "blocks");
  const cJSON* offset = cJSON_GetObjectItemCaseSensitive(root.get(), "offset");
  if (!cJSON_IsString(token) || !*token->valuestring || !cJSON_IsArray(blocks) || !cJSON_IsString(offset)) return false;
  ResumeInfo r;
  r.token = token->valuestring;
  if (size) {
    // The range is tested before the cast, since converting a double outside the integer's range
    // is undefined. Comparing the cast value with the original refuses fractions such as 1.5.
    if (!cJSON_IsNumber(size) || size->valuedouble < 1 || size->valuedouble > static_cast<double>(kBigFileMaxBlockSize) ||
        size->valuedouble != static_cast<double>(static_cast<uint64_t>(size->valuedouble))) {
      return false;
    }
    r.blockSize = static_cast<uint64_t>(size->valuedouble);
  }
  // The offset is only checked against the file length; the upload works out its own count from
  // the held flags.
  if (!ParseDecimalU64(offset->valuestring, &r.offset) || r.offset > fileLength) return false;
  const uint64_t want = BlocksOf(fileLength, r.blockSize);
  if (static_cast<uint64_t>(cJSON_GetArraySize(blocks)) != want) return false;
  uint64_t i = 1;
  for (const cJSON* b = blocks->child; b; b = b->next, ++i) {
    const cJSON* index = cJSON_GetObjectItemCaseSensitive(b, "blockIndex");
    const cJSON* held = cJSON_GetObjectItemCaseSensitive(b, "bUpload");
    // The indexes must run 1, 2, 3 without a gap, because held[i] stands for block i + 1 from here
    // on.
    if (!cJSON_IsNumber(index) || index->valuedouble != static_cast<double>(i) || !cJSON_IsNumber(held)) return false;
    r.held.push_back(held->valuedouble != 0);
  }
  *info = std::move(r);
  return true;
}

// ---- the client ----

struct TBIG_FILEClient::Worker {
  std::thread thread;
  bool done = false;  // under m_lock
  // Set and moved out under m_lock so that Stop can reach the socket from another thread; sending
  // and receiving run without the lock.
  std::unique_ptr<HVK_THttpClient> conn;
  // Failures in a row on this worker, carried from block to block even when the blocks belong to
  // different jobs.
  int connFailCount = 0;
};

TBIG_FILEClient::TBIG_FILEClient(TFILEClient* fileClient) : m_fileClient(fileClient) {}

// Stop makes the workers leave their waits. The list is then taken out under the lock but joined
// without it, because a worker needs m_lock once more before it can end.
TBIG_FILEClient::~TBIG_FILEClient() {
  Stop();
  std::vector<std::unique_ptr<Worker>> workers;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    workers.swap(m_workers);
  }
  for (auto& w : workers) w->thread.join();
}

void TBIG_FILEClient::Stop() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_runState = 0;
  // An upload compares this with the value it took at its start, so it sees the stop even if
  // another upload has since set m_runState back to 1.
  ++m_stopGeneration;
  // A worker blocked on a slow server wakes up at once.
  for (auto& w : m_workers) {
    // Only shuts the socket down; the connection object stays with its worker, whose pending send
    // or receive then fails.
    if (w->conn && w->conn->socket() >= 0) ::shutdown(w->conn->socket(), SHUT_RDWR);
  }
  m_changed.notify_all();
}

int TBIG_FILEClient::BigFileInfoMapInsert(uint32_t fileId, const BigFileInfo& info) {
  std::lock_guard<std::mutex> lock(m_lock);
  // emplace leaves an existing entry alone, so a second upload under the same id is refused and
  // the first goes on undisturbed.
  return m_BigFileInfoMap.emplace(fileId, info).second ? 0 : kFileJobExists;
}

int TBIG_FILEClient::BigFileInfoMapErase(uint32_t fileId) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_BigFileInfoMap.erase(fileId);
  QX_BF_LOG(TRACE_INFO, "TBIG_FILEClient::BigFileInfoMapErase", "m_BigFileInfoMap.size()=%d",
            static_cast<int>(m_BigFileInfoMap.size()));
  return 0;
}

int TBIG_FILEClient::BigFileInfoMapFind(uint32_t fileId, BigFileInfo* info) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_BigFileInfoMap.find(fileId);
  if (it == m_BigFileInfoMap.end()) return kFileJobAbsent;
  if (info) *info = it->second;
  return 0;
}

int TBIG_FILEClient::BigFileInfoMapSetBlock(uint32_t fileId, uint32_t index, uint64_t length) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_BigFileInfoMap.find(fileId);
  if (it == m_BigFileInfoMap.end()) return kFileJobAbsent;
  // The flag goes first: when it cannot be set, the byte count stays as it was and the two still
  // agree.
  if (!MarkResumeBlock(&it->second.blocksText, index)) return kFileInternal;
  it->second.uploadedBytes += length;
  m_changed.notify_all();
  return 0;
}

int TBIG_FILEClient::BigFileInfoMapSetError(uint32_t fileId, int code) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_BigFileInfoMap.find(fileId);
  if (it == m_BigFileInfoMap.end()) return kFileJobAbsent;
  // The upload loop finds the code on its next pass and ends the job with it; a later failure
  // overwrites an earlier one.
  it->second.errorCode = code;
  m_changed.notify_all();
  return 0;
}

size_t TBIG_FILEClient::BlockQueueSize() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_blockQueue.size();
}

uint64_t TBIG_FILEClient::BlockQueueBytes() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_queuedBytes;
}

int TBIG_FILEClient::workerCount() {
  std::lock_guard<std::mutex> lock(m_lock);
  int n = 0;
  // Finished workers stay in the list until StartWorkers or the destructor joins them, so they are
  // left out of the count.
  for (auto& w : m_workers) n += !w->done;
  return n;
}

void TBIG_FILEClient::PushBlock(BlockItem item, bool front) {
  std::lock_guard<std::mutex> lock(m_lock);
  // The size is read before the item is moved away, since a moved item no longer holds its data.
  m_queuedBytes += item.data->size();
  if (front) {
    m_blockQueue.push_front(std::move(item));
  } else {
    m_blockQueue.push_back(std::move(item));
  }
  m_changed.notify_all();
}

bool TBIG_FILEClient::PopBlock(BlockItem* item) {
  std::unique_lock<std::mutex> lock(m_lock);
  m_changed.wait(lock, [this] { return m_runState != 1 || !m_blockQueue.empty(); });
  // A stop wins over waiting blocks: they stay in the queue until their upload purges them.
  if (m_runState != 1) return false;
  *item = std::move(m_blockQueue.front());
  m_blockQueue.pop_front();
  m_queuedBytes -= item->data->size();
  // One condition variable serves workers and readers, so notify_one could wake the wrong side.
  m_changed.notify_all();  // reading may go on
  return true;
}

// The caller holds m_lock. A block that a worker has already popped is not found here;
// uploadBlock2Server checks the map before it puts such a block back.
void TBIG_FILEClient::PurgeBlocks(uint32_t fileId) {
  for (auto it = m_blockQueue.begin(); it != m_blockQueue.end();) {
    if (it->fileId == fileId) {
      m_queuedBytes -= it->data->size();
      it = m_blockQueue.erase(it);
    } else {
      ++it;
    }
  }
}

void TBIG_FILEClient::StartWorkers() {
  // Under m_lock. Workers that left are joined (they have returned or are about to).
  for (auto it = m_workers.begin(); it != m_workers.end();) {
    // Joining with m_lock held cannot deadlock only because a worker does not take the lock again
    // after setting done.
    if ((*it)->done) {
      (*it)->thread.join();
      it = m_workers.erase(it);
    } else {
      ++it;
    }
  }
  // Adds just what is missing: workers still running from another upload are kept and shared.
  while (static_cast<int>(m_workers.size()) < kBigFileWorkers) {
    auto w = std::make_unique<Worker>();
    // The worker's address stays the same when its unique_ptr moves into the list, so the thread
    // may keep it.
    Worker* raw = w.get();
    try {
      w->thread = std::thread([this, raw] {
        qx::SetCurrentThreadName("qx-big-file");
        WorkerLoop(raw);
      });
    } catch (const std::system_error&) {
      // When the system gives no more threads, the upload goes on with those already started.
      break;
    }
    m_workers.push_back(std::move(w));
  }
}

// Sends blocks until the run state leaves 1. The state is read again under the same lock that sets
// done, so StartWorkers either finds this worker finished and replaces it or can count on it to go
// on.
void TBIG_FILEClient::WorkerLoop(Worker* worker) {
  std::unique_ptr<HVK_THttpClient> conn;
  for (;;) {
    BlockItem item;
    while (PopBlock(&item)) {
      uploadBlock2Server(worker, item);
      // Lets go of the block's bytes before waiting for the next one, which may take long.
      item = BlockItem{};
    }
    std::lock_guard<std::mutex> lock(m_lock);
    // An upload that started meanwhile counts on this worker.
    if (m_runState == 1) continue;
    // Moved out under the lock, where Stop could still use it, and closed after the lock is
    // released.
    conn = std::move(worker->conn);
    worker->done = true;
    break;
  }
  conn.reset();
  QX_BF_LOG(TRACE_INFO, "DoReqProc_BIG_FILEClient", "PROCESS_STATUS_OVER");
}

// Sends one block and sorts the outcome: marked as held, put back for another try, dropped, or
// recorded as the failure of its whole job. The connection is reused from block to block and
// opened when the worker has none.
int TBIG_FILEClient::uploadBlock2Server(Worker* worker, const BlockItem& item) {
  const TFILEClient::Server server = m_fileClient->fileServer();
  const std::string host = server.host + ":" + std::to_string(server.port);
  THttpRequest request;
  request.setMethod(THttpMethod::kPost);
  request.setUri((SchemeOf(server.tls) + "://" + host + "/2015-03-26/Corp/" + item.callId).c_str());
  request.setAccept("application/json");
  request.setContentType("application/octet-stream");
  request.setHost(host.c_str());
  request.setConnection("keep-alive");
  // Only the length goes into the request here; the bytes follow piece by piece after the head.
  request.setBody(kLengthOnlyBody, static_cast<int64_t>(item.data->size()));
  std::string head;
  int rc = BuildRequestText(request, &head);
  bool dropConnection = true, reachedServer = false, headSent = false;
  ReplyFields reply;
  HVK_THttpClient* conn = nullptr;
  if (rc == 0) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (!worker->conn) {
      // The setup may take long, so it runs unlocked; otherwise Stop and the other workers would
      // wait for it.
      lock.unlock();
      auto fresh = std::make_unique<HVK_THttpClient>(server.host, server.port, server.tls);
      const FileClientTimeouts limits = m_fileClient->timeouts();
      const bool ok = fresh->SynHttpSetup(limits.recvTimeoutSec, -1, false);
      fresh->setRateFloor(limits.minRateBytesPerSec, limits.minRateWindowSec);
      lock.lock();
      if (ok) worker->conn = std::move(fresh);
      if (!ok) rc = kFileConnect;
    }
    conn = worker->conn.get();
    // Checked after the setup, because a stop during it could not reach a connection the worker
    // did not hold yet.
    if (m_runState != 1) rc = kFileCancelled;
  } else {
    // Nothing was sent, so the connection is still fit for the next block.
    dropConnection = false;
  }
  if (rc == 0) {
    headSent = conn->sendHttpRequestData(head.data(), static_cast<int64_t>(head.size()), !item.data->empty()) == 0;
    if (!headSent) rc = SendFailure(conn);
  }
  for (size_t at = 0; rc == 0 && at < item.data->size(); at += kPiece) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_runState != 1) rc = kFileCancelled;
    }
    if (rc != 0) {
      QX_BF_LOG(TRACE_ERR, "TBIG_FILEClient::uploadBlock2Server", "CANCEL_UP_NOW,ret=%d,fileId=%u,m_socket=%d", rc,
                item.fileId, conn->socket());
      break;
    }
    // A block of 25,000 bytes goes out as 10,240, 10,240 and 4,520.
    const size_t n = std::min(kPiece, item.data->size() - at);
    // Pieces follow each other at once: only the block's last one pushes what is held.
    const bool more = at + n < item.data->size();
    if (conn->sendHttpRequestData(item.data->data() + at, static_cast<int64_t>(n), more) != 0) rc = SendFailure(conn);
  }
  if (rc == 0) {
    THttpResponse response;
    rc = ReadReply(conn, &response, ReplyStatus::kPassed, m_fileClient->timeouts().recvTimeoutSec, item.fileId,
                   "TBIG_FILEClient::uploadBlock2Server");
    if (rc == 0) {
      // From here on a failure is the server's own answer, and the connection can carry the next
      // request.
      reachedServer = true;
      dropConnection = false;
      reply = ParseReplyFields(response.getBody(), response.bodySize());
      if (!reply.json) {
        rc = kFileNotJson;
      } else if (reply.hasStatus) {
        rc = reply.lastStatus;
      }
    } else if (rc < kFileInternal || rc > kFileServerClosed) {
      reachedServer = true;  // an HTTP status
    }
  }

  // Putting back is the default for the outcomes not settled below, connection failures and
  // replies without JSON; connFailCount then limits them.
  bool putBack = true, recordFailure = false;
  // The copy shares the block's bytes and carries the busy count back into the queue.
  BlockItem again = item;
  if (rc == 0) {
    putBack = false;
    // A job missing from the map is no error here: it ended while its block was on the way.
    if (BigFileInfoMapSetBlock(item.fileId, item.index, item.data->size()) == kFileInternal) {
      rc = kFileInternal;
      recordFailure = true;
    }
  } else if (rc == kFileServerBusy) {
    // A busy server gets the block again, up to 20 more times.
    if (++again.busyRetries > kBigFileBusyRetries) {
      putBack = false;
      recordFailure = true;
    }
  } else if (rc == kFileCancelled) {
    // Neither retried nor recorded, since the upload loop notices the stop by itself through the
    // generation.
    putBack = false;
  } else if (reachedServer && rc != kFileNotJson) {
    // An answer that refuses the block would only come again, so the job fails at once.
    putBack = false;
    recordFailure = true;
  }
  {
    std::unique_lock<std::mutex> lock(m_lock);
    // Holds a dropped connection until the lock is released, so closing it does not hold up the
    // others.
    std::unique_ptr<HVK_THttpClient> gone;
    const bool connectionFailed = rc != 0 && rc != kFileServerBusy && rc != kFileCancelled && !reachedServer;
    // A block cancelled after its head left the connection inside a body: the server would read
    // the next request on it as the rest of that body.
    const bool cutOff = rc == kFileCancelled && headSent;
    if ((connectionFailed && dropConnection) || cutOff) gone = std::move(worker->conn);
    // Failures that are no answer of the server count against the worker; a 200 that is no
    // JSON counts the same way.
    if (connectionFailed || rc == kFileNotJson) {
      // Past the limit the failure is charged to the job of the current block, and the count
      // starts afresh for the blocks that follow.
      if (++worker->connFailCount > kBigFileConnRetries) {
        putBack = false;
        recordFailure = true;
        worker->connFailCount = 0;
      }
    } else if (rc != kFileCancelled) {
      worker->connFailCount = 0;
    }
    lock.unlock();
  }
  if (recordFailure) BigFileInfoMapSetError(item.fileId, rc);
  if (putBack) {
    bool live;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // A job that has left the map has had its queued blocks purged too, so its block is dropped.
      live = m_BigFileInfoMap.count(item.fileId) != 0;
    }
    // At the front, so a retried block goes before those read later.
    if (live) PushBlock(std::move(again), true);
  }
  return rc;
}

// Announces the file and gets the token that the block and complete calls carry. Returns 0 only
// with a token in hand, otherwise a local code, an HTTP status or the status in the reply.
int TBIG_FILEClient::uploadInit2Server(uint32_t fileId, const MediaThreadInfo& job, uint64_t fileLength,
                                       std::string* token) {
  RestCall call;
  const TFILEClient::Server server = m_fileClient->fileServerTarget(&call.target);
  call.uri = SchemeOf(server.tls) + "://" + call.target.hostHeader + "/2015-03-26/Corp/" + QueryValue(job.companyId) +
             "/Upload/Init?sig=" + TFILEClient::BuildSig(job.companyId, job.companyPwd);
  call.contentType = "application/json;charset=utf-8";
  call.statuses = ReplyStatus::kPassed;
  int rc = m_fileClient->BuildXuwParams(job, fileId, &call.xuwParams);
  if (rc != 0) return rc;
  // The size is sent as a quoted decimal string, not as a JSON number.
  call.body = "{\"identifier\":" + JsonQuoted(job.uuid) + ",\"fileSize\":\"" + std::to_string(fileLength) + "\"}";
  call.timeoutSec = m_fileClient->timeouts().recvTimeoutSec;
  THttpResponse response;
  rc = m_fileClient->Exchange(fileId, call, &response, "TBIG_FILEClient::uploadInit2Server");
  QX_BF_LOG(TRACE_INFO, "TBIG_FILEClient::uploadInit2Server", "ret=%d,fileId=%u,fileSize=%llu", rc, fileId,
            static_cast<unsigned long long>(fileLength));
  if (rc != 0) return rc;
  const ReplyFields reply = ParseReplyFields(response.getBody(), response.bodySize());
  if (!reply.json) return kFileNotJson;
  if (!reply.token.empty()) *token = reply.token;
  rc = reply.hasStatus ? reply.lastStatus : 0;
  // Success without a token is treated like an unreadable reply, since no block could be sent with
  // it.
  if (rc == 0 && token->empty()) rc = kFileNotJson;
  return rc;
}

int TBIG_FILEClient::uploadComplete2Server(uint32_t fileId, const MediaThreadInfo& job, const std::string& token,
                                           uint64_t blocks) {
  RestCall call;
  const TFILEClient::Server server = m_fileClient->fileServerTarget(&call.target);
  call.uri = SchemeOf(server.tls) + "://" + call.target.hostHeader + "/2015-03-26/Corp/" + QueryValue(job.companyId) +
             "/Upload/Complete?sig=" + TFILEClient::BuildSig(job.companyId, job.companyPwd);
  call.contentType = "application/json;charset=utf-8";
  call.statuses = ReplyStatus::kPassed;
  std::string list;
  // Three blocks give "1,2,3". Blocks held from an earlier run are listed as well.
  for (uint64_t i = 1; i <= blocks; ++i) list += (i > 1 ? "," : "") + std::to_string(i);
  call.body = "{\"token\":" + JsonQuoted(token) + ",\"blocks\":\"" + list + "\"}";
  call.timeoutSec = m_fileClient->timeouts().recvTimeoutSec;
  THttpResponse response;
  int rc = m_fileClient->Exchange(fileId, call, &response, "TBIG_FILEClient::uploadComplete2Server");
  QX_BF_LOG(TRACE_INFO, "TBIG_FILEClient::uploadComplete2Server", "ret=%d,fileId=%u,blocks=%llu", rc, fileId,
            static_cast<unsigned long long>(blocks));
  if (rc != 0) return rc;
  const ReplyFields reply = ParseReplyFields(response.getBody(), response.bodySize());
  if (!reply.json) return kFileNotJson;
  // A JSON reply that carries no status counts as success.
  return reply.hasStatus ? reply.lastStatus : 0;
}

int TBIG_FILEClient::onAsynUploadBigFile(uint32_t fileId) {
  QX_BF_LOG(TRACE_INFO, "TBIG_FILEClient::onAsynUploadBigFile", "msgId=%u", fileId);
  MediaThreadInfo job;
  uint64_t fileLength = 0, readOffset = 0, uploaded = 0;
  bool inserted = false, active = false;
  File file;

  // All early returns end in the shared cleanup after the lambda; `inserted` and `active` tell it
  // what has to be undone.
  auto work = [&]() -> int {
    int rc = m_fileClient->MediaThreadInfoMapFind(fileId, &job);
    if (rc != 0) return rc;
    file.reset(std::fopen(job.fileName, "rb"));
    if (!file) {
      QX_BF_LOG(TRACE_ERR, "TBIG_FILEClient::onAsynUploadBigFile", "ret=%d,FileHandle=%p", kFileOpen,
                static_cast<void*>(nullptr));
      return kFileOpen;
    }
    const int64_t size = SizeOf(file.get());
    if (size <= 0) {
      QX_BF_LOG(TRACE_ERR, "TBIG_FILEClient::onAsynUploadBigFile", "ret=%d,fileId=%u,dwfilelenth=%llu", kFileEmpty,
                fileId, static_cast<unsigned long long>(size < 0 ? 0 : size));
      // An unreadable size and an empty file get different codes, and the cast to unsigned below
      // sees only positive values.
      return size < 0 ? kFileOpen : kFileEmpty;
    }
    fileLength = static_cast<uint64_t>(size);
    ResumeInfo resume;
    BigFileInfo info;
    if (job.offsetJson.empty()) {
      rc = uploadInit2Server(fileId, job, fileLength, &resume.token);
      if (rc != 0) return rc;
      resume.held.assign(BlocksOf(fileLength, resume.blockSize), false);
      info.blocksText = BuildResumeText(resume.token, resume.blockSize, resume.held.size());
    } else {
      if (!ParseResumeText(job.offsetJson, fileLength, &resume)) {
        QX_BF_LOG(TRACE_ERR, "TBIG_FILEClient::onAsynUploadBigFile", "refused the resume text,fileId=%u", fileId);
        return kFileInternal;
      }
      info.blocksText = job.offsetJson;
      // What the server holds is counted from the blocks marked held, not taken on trust.
      for (size_t i = 0; i < resume.held.size(); ++i) {
        // The last block may be short: with 25 bytes and blocks of 10, i = 2 adds min(10, 25 - 20)
        // = 5.
        if (resume.held[i]) info.uploadedBytes += std::min(resume.blockSize, fileLength - i * resume.blockSize);
      }
    }
    uploaded = info.uploadedBytes;
    // The entry must exist before any block is queued, because workers report into it. On a
    // duplicate id `inserted` stays false, so the cleanup does not erase the other upload's entry.
    rc = BigFileInfoMapInsert(fileId, info);
    if (rc != 0) return rc;
    inserted = true;
    uint64_t generation;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      ++m_activeUploads;
      active = true;
      // Set before the workers start; with any other value they would leave at once.
      m_runState = 1;
      generation = m_stopGeneration;
      StartWorkers();
      // Without a single worker nothing would ever be sent.
      if (m_workers.empty()) return kFileInternal;
    }
    const std::string sig = TFILEClient::BuildSig(job.companyId, job.companyPwd);
    const std::string prefix = QueryValue(job.companyId) + "/Upload/Block?token=" + QueryValue(resume.token) + "&blockId=";
    uint64_t reported = uploaded;
    if (uploaded > 0) m_fileClient->ReportProgress(fileId, uploaded, fileLength);
    // Counts from 1 like blockIndex. While blocks remain to be read, readOffset equals (index - 1)
    // * blockSize.
    uint32_t index = 1;
    for (;;) {
      bool readMore = false;
      {
        std::unique_lock<std::mutex> lock(m_lock);
        auto it = m_BigFileInfoMap.find(fileId);
        if (it == m_BigFileInfoMap.end()) return kFileJobAbsent;
        // The order matters: a recorded failure comes first, then completion, and only then a
        // stop, so an upload whose bytes are all held still gets its complete call.
        if (it->second.errorCode != 0) {
          QX_BF_LOG(TRACE_ERR, "TBIG_FILEClient::onAsynUploadBigFile", "ret=%d,fileId=%u", it->second.errorCode, fileId);
          return it->second.errorCode;
        }
        uploaded = it->second.uploadedBytes;
        if (uploaded >= fileLength) break;
        if (m_stopGeneration != generation) return kFileCancelled;
        // Skip what the server holds already.
        while (index <= resume.held.size() && resume.held[index - 1]) {
          ++index;
          // May run past the end when a short last block is held, as from 20 to 30 in a file of
          // 25; the test below then stops reading.
          readOffset += resume.blockSize;
        }
        // The limit covers the queued bytes of all uploads together. It is tested before the read,
        // so the queue can pass it by the block read next.
        readMore = readOffset < fileLength && m_queuedBytes < kBigFileReadAhead;
        if (!readMore) m_changed.wait_for(lock, kPassWait);
        uploaded = it->second.uploadedBytes;
      }
      // Reported without m_lock, so the workers can go on in the meantime.
      if (uploaded > reported) {
        m_fileClient->ReportProgress(fileId, uploaded, fileLength);
        reported = uploaded;
      }
      int status = 0;
      // A job that can no longer be found counts as cancelled, just like a status of 0.
      if (m_fileClient->GetProcessStatus(fileId, &status) != 0 || status == 0) {
        QX_BF_LOG(TRACE_ERR, "TBIG_FILEClient::onAsynUploadBigFile", "CANCEL_UP_NOW,ret=%d,fileId=%u,", kFileCancelled,
                  fileId);
        return kFileCancelled;
      }
      if (!readMore) continue;
      auto block = std::make_shared<BlockBytes>(std::min(resume.blockSize, fileLength - readOffset));
      // A short read means the file no longer has the length announced to the server, so the
      // upload ends.
      if (fseeko(file.get(), static_cast<off_t>(readOffset), SEEK_SET) != 0 ||
          std::fread(block->data(), 1, block->size(), file.get()) != block->size()) {
        QX_BF_LOG(TRACE_ERR, "TBIG_FILEClient::onAsynUploadBigFile", "ret=%d,fileId=%u", kFileEmpty, fileId);
        return kFileEmpty;
      }
      BlockItem item;
      item.fileId = fileId;
      item.index = index;
      item.callId = prefix + std::to_string(index) + "&sig=" + sig;
      item.data = std::move(block);
      // Taken from item.data, because `block` was moved from just above.
      readOffset += item.data->size();
      ++index;
      PushBlock(std::move(item), false);
    }
    // The loop breaks off before its own report, so the full length is reported here.
    m_fileClient->ReportProgress(fileId, uploaded, fileLength);
    return uploadComplete2Server(fileId, job, resume.token, resume.held.size());
  };

  const int rc = work();
  if (inserted) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_BigFileInfoMap.find(fileId);
    if (it != m_BigFileInfoMap.end()) {
      // Read again under the lock, since workers may have marked blocks after the loop's last
      // look.
      uploaded = it->second.uploadedBytes;
      job.offsetJson = it->second.blocksText;
      FinishResumeText(&job.offsetJson, uploaded);
      m_BigFileInfoMap.erase(it);
    }
    // Under the same lock as the erase, so a worker that finds the job gone knows its queue
    // entries are gone too.
    PurgeBlocks(fileId);
    // Only the last active upload switches the run state off; an earlier one would take the
    // workers away from the others.
    if (active && --m_activeUploads <= 0) {
      m_activeUploads = 0;
      m_runState = 0;
    }
    m_changed.notify_all();
  }
  file.reset();
  QX_BF_LOG(TRACE_INFO, "TBIG_FILEClient::onAsynUploadBigFile", "ret=%d,fileId=%u,offset=%llu,readlen=%llu,dwfilelenth=%llu",
            rc, fileId, static_cast<unsigned long long>(uploaded), static_cast<unsigned long long>(readOffset),
            static_cast<unsigned long long>(fileLength));
  // What the server holds, block by block: a later upload given it sends only the rest.
  if (m_fileClient->owner() && !job.offsetJson.empty()) m_fileClient->owner()->uploadResumeText(fileId, job.offsetJson);
  // Runs for every outcome, early failures included. `job` is a local, so the pointer is valid
  // only during this call.
  ReportToCore(m_fileClient->owner(), &ServiceCoreCallbacks::upload_file, fileId, static_cast<int32_t>(rc), uploaded,
               static_cast<const void*>(&job), "");
  return rc;
}

}  // namespace qx
