// What the workers of the file client share: logging, callbacks, URLs and tracked connections.
#pragma once

#include "transport/service_core_callbacks.h"
#include "foundation/trace.h"
#include "http/file_client.h"
#include "http/http_client.h"
#include "http/http_message.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#define QX_FC_LOG(level, fn, ...) log_message("source/http/FileClient", __LINE__, (fn), (level), __VA_ARGS__)

namespace qx {

// Calls one slot of the owner's callback table when the owner gives a core and the slot is set.
template <typename Slot, typename... Args>
void ReportToCore(FileClientOwner* owner, Slot ServiceCoreCallbacks::*slot, Args... args) {
  if (!owner) return;
  ServiceCore* core = owner->callbackCore();
  const ServiceCoreCallbacks* table = owner->callbackTable();
  if (core && table && table->*slot) (table->*slot)(core, args...);
}

// Percent-encodes a query value; unreserved characters keep their bytes.
std::string QueryValue(const std::string& value);
// The last part of a path, after its last "/" or "\", at most 255 bytes.
std::string FileNameOf(const std::string& path);
// True for a text that begins with "http://" or "https://", whatever the case.
bool IsAbsoluteUrl(const char* url);
// `base` followed by "?" (or "&" when it already has a query) and `query`.
std::string WithQuery(const std::string& base, const std::string& query);
std::string SchemeOf(bool tls);

// An absolute target of an upload or a REST request: where to connect and the Host text.
struct Target {
  std::string host;
  int port = 0;
  bool tls = false;
  std::string hostHeader;
};
// Takes an absolute URL apart; with `needPort` a plain URL without a port is refused (https
// without one means 443). False for a URL that does not parse.
bool TargetOfUrl(const std::string& url, bool needPort, Target* out);

// A connection of a running job: tracked from its set-up until it goes, so that StopAll can
// shut it.
class JobConnection {
 public:
  JobConnection(TFILEClient* client, uint32_t fileId, const std::string& host, int port, bool tls)
      : client_(client), fileId_(fileId), conn_(std::make_shared<HVK_THttpClient>(host, port, tls)) {}
  // Adopts a pooled connection; its rate floor starts again.
  JobConnection(TFILEClient* client, uint32_t fileId, std::shared_ptr<HVK_THttpClient> conn)
      : client_(client), fileId_(fileId), conn_(std::move(conn)) {
    const FileClientTimeouts limits = client_->timeouts();
    conn_->setRateFloor(limits.minRateBytesPerSec, limits.minRateWindowSec);
    Track();
  }
  ~JobConnection() { reset(); }
  JobConnection(const JobConnection&) = delete;
  JobConnection& operator=(const JobConnection&) = delete;

  // SynHttpSetup, then tracking: the socket exists only once it is set up.
  // False also when the job was stopped while it connected: StopAll found nothing to shut.
  bool Setup(int timeOutSec, int keepAliveSec, bool keepNagle) {
    if (!conn_->SynHttpSetup(timeOutSec, keepAliveSec, keepNagle)) return false;
    const FileClientTimeouts limits = client_->timeouts();
    conn_->setRateFloor(limits.minRateBytesPerSec, limits.minRateWindowSec);
    Track();
    int status = 1;
    return !(client_->GetProcessStatus(fileId_, &status) == 0 && status == 0);
  }
  HVK_THttpClient* operator->() const { return conn_.get(); }
  HVK_THttpClient* get() const { return conn_.get(); }
  // Hands the connection over (to the pool), no longer tracked.
  std::shared_ptr<HVK_THttpClient> release() {
    if (tracked_) client_->UntrackConnection(fileId_, conn_.get());
    tracked_ = false;
    return std::move(conn_);
  }
  void reset() { release().reset(); }

 private:
  void Track() {
    client_->TrackConnection(fileId_, conn_.get());
    tracked_ = true;
  }

  TFILEClient* client_;
  uint32_t fileId_;
  std::shared_ptr<HVK_THttpClient> conn_;
  bool tracked_ = false;
};

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;
// The 64-bit size of an open file; -1 when it cannot be read.
int64_t SizeOf(FILE* f);

struct DownloadHead;
// Reads and parses the head of a download reply into `buffer`. 0 with the head (its status
// 200 or another); else a code with head->status 0: 171273 closed, 171264 stalled, 171262 too
// long, 171263 unreadable, 171252 a status line without a status, 171261 no blank line.
int ReadFileHead(HVK_THttpClient* conn, std::vector<char>* buffer, int stallMs, DownloadHead* head, int* headLen,
                 uint32_t fileId, const char* fn);

// A local file written beside its target (as "<target>.<fileId>.part", or ".<fileId>.part" in
// its folder when that name would be too long) and renamed over it
// only once it is whole, so that a failed download leaves the target as it was; a resumed
// download writes into the target itself, whose first bytes it keeps.
class StagedFile {
 public:
  StagedFile() = default;
  ~StagedFile() { Discard(); }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // 0 or 171257.
  int Open(const std::string& target, bool inPlace, uint32_t fileId);
  int fd() const { return fd_; }
  // Puts the file in place: 0, or 171269 when the rename fails.
  int Commit();
  // Drops the sibling; the target stays as it was.
  void Discard();

 private:
  int fd_ = -1;
  std::string target_, staged_;  // staged_ empty when writing in place
};

// How the body after a download head is read.
struct BodyRead {
  int stallMs = 60000;           // no data this long: 171264
  uint64_t maxBytes = UINT64_MAX;  // a body beyond this: 171273, nothing past it handed on
  // Takes each piece of data in order: 0 to go on, or a code that ends the reading.
  std::function<int(const char*, size_t)> sink;
};
// Reads the body `head` announces: its Content-Length, its chunks (decoded), or up to the
// close. 0 once it is whole; 171273 when the server closed before the end, the chunking is
// broken or the body passes maxBytes; 171264 after a stall or below the rate floor; 171259
// when the job was cancelled; or the sink's code.
int ReadFileBody(TFILEClient* client, HVK_THttpClient* conn, uint32_t fileId, const DownloadHead& head,
                 const BodyRead& how, const char* fn);

// How a REST exchange reports a reply that is no success.
enum class ReplyStatus {
  kPassed,             // the HTTP status itself (171252 for 0); read failures keep their codes
  kNot200Is171252,     // 171252 for any status but 200; read failures keep their codes
  kAnyFailureIs171252  // 171252 for any status but 200 and for a reply that could not be read
};

// One REST exchange: a head, then either `body` or `length` bytes pulled from `source`.
struct RestCall {
  Target target;
  std::string uri;
  const char* contentType = "application/json;charset=UTF-8";
  const char* connection = nullptr;
  std::string authorization, xuwVersion, xuwRandom, xuwParams;
  std::string body;
  int64_t length = -1;                              // with a source: the bytes it gives
  std::function<size_t(char*, size_t)> source;      // fills up to n bytes; 0 at the end
  bool cancellable = false;                         // re-read the job's status before each piece
  bool progress = false;                            // slot 70 after each piece
  ReplyStatus statuses = ReplyStatus::kAnyFailureIs171252;
  int timeoutSec = 30;
};

// The file-transfer code of a failed recvHttpResponse.
int RecvFailure(int rc);
// A request written into text: 0 or 171258.
int BuildRequestText(const THttpRequest& request, std::string* out);
// Sends a whole text: 0 or 171260.
int SendText(HVK_THttpClient* conn, const std::string& text);
// The code of a failed send: 171264 when the peer took the bytes slower than the rate floor
// allows, else 171260.
int SendFailure(const HVK_THttpClient* conn);
// Reads the reply of a REST exchange: 0 when a response with status 200 arrived, else a code
// (171273 closed, 171264 stalled, 171263 unreadable, or as `statuses` says). `stallSec` bounds
// the wait for the reply.
int ReadReply(HVK_THttpClient* conn, THttpResponse* response, ReplyStatus statuses, int stallSec, uint32_t fileId,
              const char* fn);

}  // namespace qx
