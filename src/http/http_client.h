// The network client of file transfer: one TCP connection (IPv4 or IPv6, optionally inside TLS)
// that sends bytes and reads one whole HTTP/1.1 response, a response head, or raw bytes. The
// media relay uses it as a plain TCP client. One thread uses a client at a time.
#pragma once

#include "http/http_message.h"
#include "platform/tls_client.h"

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

namespace qx {

// Results of the receive operations.
enum HttpClientResult {
  kHttpRecvBufferFull = -22,  // the response did not fit the 10240-byte buffer
  kHttpRecvClosed = -23,      // closed or failed before the response was complete
  kHttpRecvStalled = -24,     // more than stallSec seconds without data
  kHttpRecvTooManyInterim = -25,  // more interim (1xx) responses than kMaxInterimResponses
};

// Parts of an "http://host:port/path" or "https://..." address. Without a port, 80 or 443.
struct HttpUrl {
  bool tls = false;
  std::string host;  // without brackets for an IPv6 literal
  int port = 0;
  std::string path;  // from the first "/" on (with the query); "/" when absent
};
bool ParseHttpUrl(const std::string& url, HttpUrl* out);

class HVK_THttpClient {
 public:
  // Size of the buffer a whole response or a head is read into.
  static constexpr int kRecvBufferSize = 10240;
  // Bound of a connect or a TLS handshake, and of a blocked send, when SynHttpSetup was given
  // no time-out of its own.
  static constexpr int kDefaultConnectTimeoutMs = 30000;
  static constexpr int kDefaultSendStallMs = 60000;
  // Interim responses (1xx but 101) are read and skipped before the final one, up to this
  // many; the time they take counts as time without data against a stall limit.
  static constexpr int kMaxInterimResponses = 16;

  using PrintHook = int (*)(const char* format, va_list args);

  HVK_THttpClient(std::string host, int port, bool useTls);
  ~HVK_THttpClient();
  HVK_THttpClient(const HVK_THttpClient&) = delete;
  HVK_THttpClient& operator=(const HVK_THttpClient&) = delete;

  // Resolves the host and connects to the first address that answers (then, with TLS, runs the
  // verified handshake). timeOutSec > 0 bounds each receive wait (and the connect); keepAliveSec
  // > 0 turns TCP keep-alive on; keepNagle false sets TCP_NODELAY. Connects once per client.
  bool SynHttpSetup(int timeOutSec, int keepAliveSec, bool keepNagle);

  // 0 when every byte was written; -1 on failure (also when nothing moved for a long time).
  // `more`: the caller sends the rest of the message at once, so a plain connection holds a
  // short tail for it instead of pushing a segment of its own.
  int sendHttpRequestData(const void* data, int64_t length, bool more = false);
  // Sends `length` bytes of the open file `fd` from `offset` on, as sendHttpRequestData would
  // send them from memory: over a plain connection straight from the page cache (sendfile),
  // else read through a buffer. 0 when every byte was written; -1 on failure, also when the
  // file ends before `length` bytes.
  int sendFileData(int fd, uint64_t offset, int64_t length);
  // Reads one final response into `response`, past any interim ones: 0, or kHttpRecv*, or the
  // parser's -1, -3, -5, -6.
  // A response cut short of its Content-Length (or of its last chunk) by a close or a stall is
  // a failure, never a short success. Without either, the response ends when the server closes.
  int recvHttpResponse(THttpResponse* response, int stallSec);
  // Reads the head of the final response (status line to the blank line, past any interim
  // responses) without taking any byte of the body; copies it, zero-terminated, into `buffer`.
  // Its length, 0 when closed before any byte of it, -1 when it does not fit, -2 after a stall
  // with nothing read, -3 after more than kMaxInterimResponses interim responses.
  int recvHttpResponseDataHead(char* buffer, int bufferLength, int stallSec);
  // Reads up to n bytes (fewer only when the peer closes or a receive fails). The count, or -1
  // when a receive time-out passed before any byte of this call.
  int64_t recvHttpResponseData(void* buffer, int64_t n);

  // A floor under the average rate: over every `windowSec` seconds spent inside this client's
  // sends and receives (time between calls does not count), at least bytesPerSec * windowSec
  // bytes must move, else the call waiting ends as stalled and rateFloorTripped() turns true.
  // Keeps a trickling peer from holding a transfer for hours. 0 turns it off.
  void setRateFloor(int64_t bytesPerSec, int windowSec);
  bool rateFloorTripped() const;

  void setPrintHook(PrintHook hook) { printHook_ = hook; }
  int debugPrint(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const std::string& errorText() const { return errorText_; }
  int socket() const { return socket_; }
  bool usesTls() const { return useTls_; }
  const platform::TlsConnection& tls() const { return tls_; }

 private:
  enum class Wait { kReady, kTimedOut, kFailed, kTooSlow };
  class ActiveSpan;
  // Polls for `events` up to `ms` (-1: no bound) in slices short enough to watch the rate floor.
  Wait WaitFor(short events, int ms);
  // False once the rate floor is tripped (checked against the time spent in calls so far).
  bool RateOk();
  void Moved(int64_t bytes);
  // One receive (peek leaves the bytes queued): > 0 bytes, 0 closed, -1 try again after
  // waiting (the socket or the TLS layer has nothing now), -2 failed.
  int64_t RecvOnce(void* buf, size_t len, bool peek);
  // Waits up to one receive time-out (or one second when only a stall limit applies).
  Wait WaitReadable(int stallSec);
  bool Connect(int timeout_ms);
  bool Handshake(int timeout_ms);
  void Fail(const std::string& text);

  int socket_ = -1;
  std::string host_;
  std::string errorText_;
  int port_;
  bool useTls_;
  PrintHook printHook_ = nullptr;
  platform::TlsConnection tls_;
  int recvTimeoutMs_ = -1;
  bool setupDone_ = false;
  int lastErrno_ = 0;
  bool wantWrite_ = false;  // the TLS layer asked to wait for writability
  // The rate floor: bytes moved and microseconds spent inside calls, and the last window mark.
  // A network check sends on one thread while it receives on another: hence the lock, and the
  // time counted once while calls overlap.
  mutable std::mutex rateLock_;
  uint64_t rateBytes_ = 0;
  uint64_t rateWindowUs_ = 0;
  uint64_t moved_ = 0;
  uint64_t activeUs_ = 0;
  uint64_t callStartUs_ = 0;
  int callsInside_ = 0;
  uint64_t markUs_ = 0;
  uint64_t markBytes_ = 0;
  bool rateTripped_ = false;
};

}  // namespace qx
