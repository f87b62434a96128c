/*
 * Carries HTTP over one TCP or TLS connection, from URL parsing to the reply. SynHttpSetup must
 * succeed first: it resolves, connects and, for TLS, shakes hands, and the send and receive calls
 * refuse to work before that. Both directions try the transfer first and wait only when it would
 * block, through a shared WaitFor that applies the time limit and an optional minimum transfer
 * rate. Replies are read either whole by recvHttpResponse, or as a head by
 * recvHttpResponseDataHead followed by body bytes from recvHttpResponseData. The socket belongs to
 * the object until its destructor closes it.
 */
#include "http/http_client.h"

#include "http/http_log.h"
#include "platform/clock.h"
#include "platform/socket_io.h"
#include "platform/socket_resolve.h"

#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace qx {
namespace {

using platform::TlsStatus;

constexpr std::string_view kHeadEnd = "\r\n\r\n";

std::string TrimHost(const std::string& host) {
  // Bytes are compared as unsigned, so a byte above 127 is not taken for a negative number and
  // trimmed. A host of blanks alone comes out empty, which Connect refuses.
  size_t b = 0, e = host.size();
  while (b < e && static_cast<unsigned char>(host[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(host[e - 1]) <= 32) --e;
  return host.substr(b, e - b);
}

// Caps large values only: a 3000000000-byte length shows up in a log as 2147483647. Callers must
// not pass values below the int range.
int ToInt(int64_t v) { return static_cast<int>(std::min<int64_t>(v, INT32_MAX)); }

// A time-out in seconds as poll milliseconds (about 24 days at most); 0 or less: none.
int SecondsToMs(int seconds) { return seconds > 0 ? ToInt(static_cast<int64_t>(seconds) * 1000) : -1; }

// Whole seconds since `since_ms` on the monotonic clock.
int64_t SecondsSince(uint64_t since_ms) {
  // The division drops the fraction, so 1999 ms count as 1 second.
  return static_cast<int64_t>((MonotonicMs() - since_ms) / 1000);
}

// The comparison is strict on whole seconds: with stallSec 5, a silence of 5.9 s still counts as 5
// and passes, and 6 s trips it. A stallSec of 0 or less turns the check off.
bool StalledPast(int stallSec, uint64_t last_ms) {
  return stallSec > 0 && SecondsSince(last_ms) > stallSec;
}

// The three characters after the status line's first blank; empty when there are none.
std::string_view StatusCode(std::string_view head) {
  size_t sp = head.find(' ');
  // For "HTTP/1.1 200 OK" the blank is at 8, so at least 12 characters are needed and those at 9
  // to 11 are returned. They are not checked to be digits here.
  if (sp == std::string_view::npos || head.size() < sp + 4) return {};
  return head.substr(sp + 1, 3);
}

// Responses that never carry a body, whatever their head says.
bool Bodyless(std::string_view head) {
  std::string_view code = StatusCode(head);
  return !code.empty() && (code[0] == '1' || code == "204" || code == "304");
}

// An interim response (RFC 9110, 15.2), to be read past: a 1xx status but 101, which would
// end HTTP on the connection and so is final.
bool Interim(std::string_view head) {
  std::string_view code = StatusCode(head);
  // All three characters are tested, so a malformed code such as "1x0" is not skipped as interim
  // but reaches the parser as a final head.
  return !code.empty() && code[0] == '1' && code[1] >= '0' && code[1] <= '9' && code[2] >= '0' && code[2] <= '9' &&
         code != "101";
}

void LogHex(int fd, const void* data, size_t len) {
  // Checked before the text is built, because formatting three characters for each received byte
  // would be costly with tracing off.
  if (!QX_HTTP_TRACE_ON(TRACE_DEBUG)) return;
  std::string hex;
  hex.reserve(len * 3);
  const auto* p = static_cast<const unsigned char*>(data);
  char byte[4];
  for (size_t i = 0; i < len; ++i) {
    std::snprintf(byte, sizeof(byte), "%02x ", p[i]);
    hex += byte;
  }
  QX_HTTP_LOG(TRACE_DEBUG, "recvHttpResponseData", "m_socket=%d,len=%d,recvData[%s]\r\n", fd,
              static_cast<int>(len), hex.c_str());
}

}  // namespace

// Counts the time of one send or receive call towards the rate floor.
class HVK_THttpClient::ActiveSpan {
 public:
  explicit ActiveSpan(HVK_THttpClient* c) : c_(c) {
    std::lock_guard<std::mutex> lock(c_->rateLock_);
    // Only the first of several overlapping calls starts the clock, and only the last one out
    // stops it. A send and a receive running at once on two threads therefore count their common
    // time once.
    if (c_->callsInside_++ == 0) c_->callStartUs_ = MonotonicUs();
  }
  ~ActiveSpan() {
    std::lock_guard<std::mutex> lock(c_->rateLock_);
    if (--c_->callsInside_ == 0) c_->activeUs_ += MonotonicUs() - c_->callStartUs_;
  }
  ActiveSpan(const ActiveSpan&) = delete;
  ActiveSpan& operator=(const ActiveSpan&) = delete;

 private:
  HVK_THttpClient* c_;
};

// Sets the floor as a byte total per window: 1000 bytes a second over 10 s become 10000 bytes in
// each 10000000 us. If either argument is 0 or less the floor is off. Calling it also clears an
// earlier trip, which nothing else does.
void HVK_THttpClient::setRateFloor(int64_t bytesPerSec, int windowSec) {
  std::lock_guard<std::mutex> lock(rateLock_);
  const bool on = bytesPerSec > 0 && windowSec > 0;
  rateBytes_ = on ? static_cast<uint64_t>(bytesPerSec) * static_cast<uint64_t>(windowSec) : 0;
  rateWindowUs_ = on ? static_cast<uint64_t>(windowSec) * 1000000u : 0;
  // The first window starts now, including the time of a call still in progress, so earlier
  // traffic neither helps nor hurts the new floor.
  markUs_ = activeUs_ + (callsInside_ > 0 ? MonotonicUs() - callStartUs_ : 0);
  markBytes_ = moved_;
  rateTripped_ = false;
}

bool HVK_THttpClient::rateFloorTripped() const {
  std::lock_guard<std::mutex> lock(rateLock_);
  return rateTripped_;
}

void HVK_THttpClient::Moved(int64_t bytes) {
  std::lock_guard<std::mutex> lock(rateLock_);
  moved_ += static_cast<uint64_t>(bytes);
}

// Judges each full window of active time, meaning time spent inside send and receive calls, so
// pauses between calls cost nothing. Once tripped it keeps returning false, and every later wait
// fails at once.
bool HVK_THttpClient::RateOk() {
  std::lock_guard<std::mutex> lock(rateLock_);
  if (rateTripped_) return false;
  // This return is also needed to end the call: with a zero window the loop below would never
  // finish.
  if (rateWindowUs_ == 0) return true;
  const uint64_t active = activeUs_ + (callsInside_ > 0 ? MonotonicUs() - callStartUs_ : 0);
  // Several windows may have passed since the last check. With a 10 s window and a 10000-byte
  // floor, 25 s active and 12000 bytes moved: the first round passes and uses up all 12000, the
  // second finds 0 new bytes and trips.
  while (active - markUs_ >= rateWindowUs_) {
    if (moved_ - markBytes_ < rateBytes_) {
      rateTripped_ = true;
      QX_HTTP_LOG(TRACE_ERR, "RateOk", "m_socket=%d,moved=%llu,floor=%llu bytes per %llu s", socket_,
                  static_cast<unsigned long long>(moved_ - markBytes_), static_cast<unsigned long long>(rateBytes_),
                  static_cast<unsigned long long>(rateWindowUs_ / 1000000u));
      return false;
    }
    markUs_ += rateWindowUs_;
    markBytes_ = moved_;
  }
  return true;
}

// Waits until the socket is ready for `events`, at most `ms` in all; a negative `ms` sets no
// limit. Without a rate floor this is a single poll; with one, the rate is checked again before
// each slice.
HVK_THttpClient::Wait HVK_THttpClient::WaitFor(short events, int ms) {
  // Slices of at most a second, so that a trickle is noticed while it trickles.
  const uint64_t start = MonotonicMs();
  bool floorOn;
  {
    std::lock_guard<std::mutex> lock(rateLock_);
    floorOn = rateWindowUs_ != 0;
  }
  for (;;) {
    if (!RateOk()) return Wait::kTooSlow;
    int slice = floorOn ? 1000 : ms;
    if (ms >= 0) {
      const uint64_t spent = MonotonicMs() - start;
      // Tested before polling, so an `ms` of 0 times out without looking at the socket.
      if (spent >= static_cast<uint64_t>(ms)) return Wait::kTimedOut;
      // With a floor, an `ms` of 2500 is waited out in slices of 1000, 1000 and 500.
      slice = floorOn ? std::min<int>(1000, ToInt(ms - static_cast<int64_t>(spent)))
                      : ToInt(ms - static_cast<int64_t>(spent));
    }
    const int r = platform::WaitFd(socket_, events, slice);
    if (r > 0) return Wait::kReady;
    if (r < 0) {
      lastErrno_ = errno;
      return Wait::kFailed;
    }
    // Without a floor the slice was the whole wait, so it is over. With one, only a slice has
    // passed, and the check at the top of the loop decides.
    if (!floorOn) return Wait::kTimedOut;
  }
}

// Accepts only absolute http and https URLs, with the scheme in either case. `*out` is written
// only on success, so a refused URL leaves the caller's value as it was.
bool ParseHttpUrl(const std::string& url, HttpUrl* out) {
  std::string_view u(url);
  // The length is given because the set itself contains a zero byte, at which a plain C string
  // would end. Host and path are thus free of blanks, line breaks and zero bytes.
  if (u.find_first_of(std::string_view("\r\n \t\0", 5)) != std::string_view::npos) return false;
  HttpUrl r;
  if (u.size() >= 7 && strncasecmp(u.data(), "http://", 7) == 0) {
    u.remove_prefix(7);
  } else if (u.size() >= 8 && strncasecmp(u.data(), "https://", 8) == 0) {
    u.remove_prefix(8);
    r.tls = true;
  } else {
    return false;
  }
  size_t slash = u.find('/');
  std::string_view authority = u.substr(0, slash);
  r.path = slash == std::string_view::npos ? "/" : std::string(u.substr(slash));
  // User information before the host, as in "user@host", is refused and not stripped.
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view port;
  // An IPv6 address comes in brackets since its colons would look like a port: "[::1]:8080" gives
  // host "::1" and port "8080". Only a colon and a port may follow the bracket.
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    r.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
      if (port.empty()) return false;
    }
  } else {
    // The first colon splits host and port, so an IPv6 address without brackets fails: "::1"
    // leaves an empty host and "fe80::1" a port of ":1".
    size_t colon = authority.find(':');
    r.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return false;
    }
  }
  if (r.host.empty()) return false;
  r.port = r.tls ? 443 : 80;
  if (!port.empty()) {
    // Five digits keep the sum at 99999 at most, so it cannot overflow before the range check.
    // Leading zeros pass: "00080" is port 80.
    if (port.size() > 5) return false;
    int v = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 65535) return false;
    r.port = v;
  }
  *out = std::move(r);
  return true;
}

HVK_THttpClient::HVK_THttpClient(std::string host, int port, bool useTls)
    : host_(std::move(host)), port_(port), useTls_(useTls) {}

HVK_THttpClient::~HVK_THttpClient() {
  QX_HTTP_LOG(TRACE_INFO, "~HVK_THttpClient", "m_socket=%d", socket_);
  // TLS is shut down and released while the descriptor is still open, since its closing message
  // needs the socket.
  if (tls_.attached()) tls_.Shutdown();
  tls_.Reset();
  if (socket_ >= 0) {
    ::shutdown(socket_, SHUT_RDWR);
    ::close(socket_);
  }
  QX_HTTP_LOG(TRACE_INFO, "~HVK_THttpClient", "~HVK_THttpClient()");
}

int HVK_THttpClient::debugPrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The hook gets the argument list itself, valid only until it returns, so it must not keep it.
  int r = printHook_ ? printHook_(format, args) : std::vprintf(format, args);
  va_end(args);
  return r;
}

// Set lastErrno_ before calling this, because the log line prints it together with the text.
void HVK_THttpClient::Fail(const std::string& text) {
  errorText_ = text;
  QX_HTTP_LOG(TRACE_ERR, "SynHttpSetup", "m_errorMsg=%s,errno=%d", errorText_.c_str(), lastErrno_);
}

// Works once per object. A failed attempt uses it up as well, so another try needs a new client.
// Socket options that cannot be applied are only logged and do not fail the setup.
bool HVK_THttpClient::SynHttpSetup(int timeOutSec, int keepAliveSec, bool keepNagle) {
  errorText_.clear();
  if (setupDone_) {
    errorText_ = "already set up";
    return false;
  }
  setupDone_ = true;
  host_ = TrimHost(host_);
  // The limit holds for each address tried and again for the handshake, so the whole setup can
  // take several times as long. Without a time-out the connect falls back to a default.
  const int connect_ms = timeOutSec > 0 ? SecondsToMs(timeOutSec) : kDefaultConnectTimeoutMs;
  if (!Connect(connect_ms)) return false;
  if (useTls_ && !Handshake(connect_ms)) return false;

  // This becomes -1 when no time-out was asked for: sends then use their default stall limit, and
  // reads wait as long as stallSec and the rate floor let them.
  recvTimeoutMs_ = SecondsToMs(timeOutSec);
  if (timeOutSec > 0) {
    QX_HTTP_LOG(TRACE_INFO, "SynHttpSetup", "setsockopt ret=%d,timeOutSec=%d", 0, timeOutSec);
  }
  platform::TcpOptions options;
  options.keepalive = keepAliveSec > 0;
  options.keepalive_idle_s = keepAliveSec > 0 ? keepAliveSec : 0;
  options.keepalive_interval_s = 3;
  options.no_delay = !keepNagle;
  int ret = platform::ApplyTcpOptions(socket_, options) ? 0 : -1;
  if (keepAliveSec > 0) {
    QX_HTTP_LOG(TRACE_INFO, "SynHttpSetup", "setsockopt ret=%d,keepAliveSec=%d", ret, keepAliveSec);
  }
  if (!keepNagle) {
    QX_HTTP_LOG(TRACE_INFO, "SynHttpSetup", "setsockopt ret=%d,TCP_NODELAY val=%d", ret, 1);
  }
  return true;
}

// Tries the resolved addresses in order and keeps the first that connects. When none does, the
// error text is that of the latest failure.
bool HVK_THttpClient::Connect(int timeout_ms) {
  const std::string where = host_ + ":" + std::to_string(port_);
  platform::ResolveHints hints;
  hints.protocol = IPPROTO_TCP;
  QX_HTTP_LOG(TRACE_INFO, "SynHttpSetup", "ai_flags=%d,ai_family=%d", hints.flags, hints.family);
  std::vector<platform::Endpoint> endpoints;
  if (host_.empty() || port_ <= 0 || port_ > 65535 ||
      platform::Resolve(host_, port_, hints, &endpoints) != 0) {
    lastErrno_ = errno;
    Fail("getaddrinfo error for " + where);
    return false;
  }
  for (const platform::Endpoint& ep : endpoints) {
    QX_HTTP_LOG(TRACE_INFO, "SynHttpSetup", "ip=%s", ep.host().c_str());
    // A protocol or socket type of 0 means unspecified and is accepted.
    if (ep.protocol != 0 && ep.protocol != IPPROTO_TCP) {
      QX_HTTP_LOG(TRACE_ERR, "SynHttpSetup", "NOT IPPROTO_TC,protocol=%i", ep.protocol);
      continue;
    }
    if (ep.socktype != 0 && ep.socktype != SOCK_STREAM) {
      QX_HTTP_LOG(TRACE_ERR, "SynHttpSetup", "NOT SOCK_STREAM,socktype=%i", ep.socktype);
      continue;
    }
    platform::UniqueFd fd = platform::OpenTcpSocket(ep.family);
    if (!fd) {
      lastErrno_ = errno;
      Fail("create socket error");
      continue;
    }
    int error = 0;
    platform::ConnectStatus st = platform::ConnectTcp(fd.get(), ep.sa(), ep.len, timeout_ms, &error);
    if (st == platform::ConnectStatus::kConnected) {
      // The descriptor passes to socket_ here, and the destructor closes it. Texts from addresses
      // that failed earlier are wiped, as the connection succeeded after all.
      socket_ = fd.release();
      errorText_.clear();
      break;
    }
    lastErrno_ = st == platform::ConnectStatus::kTimedOut ? ETIMEDOUT : error;
    Fail("connect to " + where + " error");
    ::shutdown(fd.get(), SHUT_RDWR);
  }
  QX_HTTP_LOG(TRACE_INFO, "SynHttpSetup", " freeaddrinfo");
  return socket_ >= 0;
}

// Repeats the TLS handshake until it finishes, fails or uses up its time. On failure socket_ stays
// set until the destructor runs, which is why the transfer calls test handshake_done as well as
// the descriptor.
bool HVK_THttpClient::Handshake(int timeout_ms) {
  const std::string where = host_ + ":" + std::to_string(port_);
  const uint64_t start = MonotonicMs();
  TlsStatus st = tls_.Attach(socket_, host_) ? tls_.Handshake() : TlsStatus::kError;
  while (st == TlsStatus::kWantRead || st == TlsStatus::kWantWrite) {
    // One budget covers all the round trips: with 5000 ms allowed and 3200 spent, the next wait
    // gets 1800.
    const int64_t left = timeout_ms - static_cast<int64_t>(MonotonicMs() - start);
    if (left <= 0) break;
    short events = st == TlsStatus::kWantRead ? POLLIN : POLLOUT;
    if (platform::WaitFd(socket_, events, ToInt(left)) < 0) break;
    st = tls_.Handshake();
  }
  if (st == TlsStatus::kOk) return true;
  lastErrno_ = errno;
  const bool unfinished = st == TlsStatus::kWantRead || st == TlsStatus::kWantWrite;
  const std::string why = unfinished ? "handshake timed out" : tls_.error();
  Fail("ssl connect to " + where + " error" + (why.empty() ? "" : ": " + why));
  return false;
}

// Returns 0 once all `length` bytes are handed over, else -1 without telling how many went, so the
// request cannot be continued on this connection. A length of 0 succeeds even with null data.
// `more` matters only without TLS.
int HVK_THttpClient::sendHttpRequestData(const void* data, int64_t length, bool more) {
  QX_HTTP_LOG(TRACE_DEBUG, "sendHttpRequestData", "m_socket=%d,len=%lld", socket_,
              static_cast<long long>(length));
  if (socket_ < 0 || length < 0 || (length > 0 && !data)) return -1;
  if (useTls_ && !tls_.handshake_done()) return -1;
  ActiveSpan span(this);
  const auto* p = static_cast<const char*>(data);
  // This limits each wait without progress, not the whole send: a slow but steady transfer may
  // take far longer.
  const int stall_ms = recvTimeoutMs_ > 0 ? recvTimeoutMs_ : kDefaultSendStallMs;
  int64_t sent = 0;
  while (sent < length) {
    const size_t want = static_cast<size_t>(length - sent);
    short wait_for = POLLOUT;
    if (useTls_) {
      size_t n = 0;
      TlsStatus st = tls_.Write(p + sent, want, &n);
      if (st == TlsStatus::kOk) {
        sent += static_cast<int64_t>(n);
        Moved(static_cast<int64_t>(n));
        continue;
      }
      if (st != TlsStatus::kWantRead && st != TlsStatus::kWantWrite) {
        QX_HTTP_LOG(TRACE_ERR, "sendHttpRequestData", "err=%d,m_socket=%d,len=%d,sendlen=%d,msglen=%d",
                    static_cast<int>(st), socket_, ToInt(length), ToInt(sent), ToInt(want));
        return -1;
      }
      // TLS may have to read a record from the peer before it can write again. Waiting for POLLOUT
      // then would return at once, over and over.
      if (st == TlsStatus::kWantRead) wait_for = POLLIN;
    } else {
      ssize_t n = platform::SendSome(socket_, p + sent, want, more);
      if (n > 0) {
        sent += n;
        Moved(n);
        continue;
      }
      // A count of 0 is tested first because errno is meaningful only after a negative return.
      if (n == 0 || !platform::WouldBlock(errno)) {
        QX_HTTP_LOG(TRACE_ERR, "sendHttpRequestData", "err=%d,m_socket=%d,len=%d,sendlen=%d,msglen=%d",
                    errno, socket_, ToInt(length), ToInt(sent), ToInt(want));
        return -1;
      }
    }
    // A tripped rate floor ends the send here too and is logged as a time-out; rateFloorTripped
    // tells the two apart.
    if (WaitFor(wait_for, stall_ms) != Wait::kReady) {
      QX_HTTP_LOG(TRACE_ERR, "sendHttpRequestData", "err=%d,m_socket=%d,len=%d,sendlen=%d,msglen=%d",
                  ETIMEDOUT, socket_, ToInt(length), ToInt(sent), ToInt(want));
      return -1;
    }
  }
  return 0;
}

// Sends exactly `length` bytes of the file from `offset`. Without TLS they go directly from file
// to socket; otherwise, or when that is not possible for this file, through a buffer. A file that
// ends too early gives -1.
int HVK_THttpClient::sendFileData(int fd, uint64_t offset, int64_t length) {
  QX_HTTP_LOG(TRACE_DEBUG, "sendFileData", "m_socket=%d,offset=%llu,len=%lld", socket_,
              static_cast<unsigned long long>(offset), static_cast<long long>(length));
  if (socket_ < 0 || fd < 0 || length < 0) return -1;
  int64_t sent = 0;
  if (!useTls_) {
    ActiveSpan span(this);
    // Writing to a connection the peer has closed can raise SIGPIPE, which by default ends the
    // process. It is held back while this path runs.
    platform::SigpipeBlocked quiet;
    const int stall_ms = recvTimeoutMs_ > 0 ? recvTimeoutMs_ : kDefaultSendStallMs;
    off_t at = static_cast<off_t>(offset);
    while (sent < length) {
      const ssize_t n = platform::SendFileSome(socket_, fd, &at, static_cast<size_t>(length - sent));
      if (n > 0) {
        sent += n;
        Moved(n);
        continue;
      }
      // Leaves `sent` as it is, so the buffered path below goes on from the same byte and sends
      // nothing twice.
      if (n < 0 && (errno == EINVAL || errno == ENOSYS)) break;  // not a file it can send from
      if (n == 0 || !platform::WouldBlock(errno)) {
        QX_HTTP_LOG(TRACE_ERR, "sendFileData", "err=%d,m_socket=%d,len=%d,sendlen=%d", n == 0 ? 0 : errno, socket_,
                    ToInt(length), ToInt(sent));
        return -1;
      }
      if (WaitFor(POLLOUT, stall_ms) != Wait::kReady) {
        QX_HTTP_LOG(TRACE_ERR, "sendFileData", "err=%d,m_socket=%d,len=%d,sendlen=%d", ETIMEDOUT, socket_,
                    ToInt(length), ToInt(sent));
        return -1;
      }
    }
    if (sent == length) return 0;
  }
  // Through a buffer: TLS encrypts in user memory.
  std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(length - sent, 256 * 1024)));
  while (sent < length) {
    // 600000 bytes go in rounds of 262144, 262144 and 75712.
    const size_t want = static_cast<size_t>(std::min<int64_t>(length - sent, static_cast<int64_t>(buffer.size())));
    ssize_t n;
    do {
      // pread takes its own position, so the descriptor's file offset is neither used nor moved.
      n = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset + static_cast<uint64_t>(sent)));
    } while (n < 0 && errno == EINTR);
    // A count of 0 means the file ended before the announced length. The peer still expects the
    // rest, so this must be a failure.
    if (n <= 0) {
      QX_HTTP_LOG(TRACE_ERR, "sendFileData", "read err=%d,m_socket=%d,len=%d,sendlen=%d", n == 0 ? 0 : errno, socket_,
                  ToInt(length), ToInt(sent));
      return -1;
    }
    // That call times itself, and no span is open here, so reading from disk does not count
    // against the rate floor.
    if (sendHttpRequestData(buffer.data(), n) != 0) return -1;
    sent += n;
  }
  return 0;
}

// One read attempt: a positive result is the byte count, 0 means the peer closed, -1 that nothing
// can be had until a wait, and -2 a failure. The receive calls all rely on these codes.
int64_t HVK_THttpClient::RecvOnce(void* buf, size_t len, bool peek) {
  if (useTls_) {
    size_t n = 0;
    TlsStatus st = peek ? tls_.Peek(buf, len, &n) : tls_.Read(buf, len, &n);
    switch (st) {
      case TlsStatus::kOk:
        // Peeked bytes are not counted, since the read that later takes them would count them a
        // second time.
        if (!peek) Moved(static_cast<int64_t>(n));
        return static_cast<int64_t>(n);
      case TlsStatus::kClosed: return 0;
      case TlsStatus::kWantRead:
      case TlsStatus::kWantWrite:
        // Remembered for WaitReadable: a TLS read can be held up by something it must write first.
        wantWrite_ = st == TlsStatus::kWantWrite;
        return -1;
      case TlsStatus::kError:
        lastErrno_ = errno;
        return -2;
    }
    return -2;
  }
  ssize_t n;
  do {
    n = ::recv(socket_, buf, len, peek ? MSG_PEEK : 0);
  } while (n < 0 && errno == EINTR);
  if (n > 0 && !peek) Moved(n);
  if (n >= 0) return n;
  lastErrno_ = errno;
  return platform::WouldBlock(errno) ? -1 : -2;
}

HVK_THttpClient::Wait HVK_THttpClient::WaitReadable(int stallSec) {
  // Bytes already decrypted inside TLS no longer make the socket readable, so polling could wait
  // for data that is already here.
  if (useTls_ && tls_.Pending() > 0) return Wait::kReady;
  // With no receive time-out but a stall limit, the wait ends every second so that the caller can
  // check that limit. With neither, it has no end of its own.
  const int ms = recvTimeoutMs_ > 0 ? recvTimeoutMs_ : (stallSec > 0 ? 1000 : -1);
  const short events = wantWrite_ ? POLLOUT : POLLIN;
  wantWrite_ = false;
  const Wait w = WaitFor(events, ms);
  if (w == Wait::kTimedOut || w == Wait::kTooSlow) lastErrno_ = EAGAIN;
  return w;
}

// Reads until the head's framing says the response is complete, then parses it. The buffer is
// local, so anything that arrived behind the response is lost with it: send the next request only
// after this returns.
int HVK_THttpClient::recvHttpResponse(THttpResponse* response, int stallSec) {
  if (!response || socket_ < 0 || (useTls_ && !tls_.handshake_done())) return kHttpRecvClosed;
  ActiveSpan span(this);
  std::vector<char> buf(kRecvBufferSize, '\0');
  const size_t cap = kRecvBufferSize - 1;  // the buffer always ends with a zero byte
  size_t got = 0;
  const uint64_t start = MonotonicMs();
  uint64_t last = start;
  size_t head_len = 0;  // 0 until the blank line of the final response has arrived
  int64_t body_len = -1;
  int interims = 0;
  bool chunked = false, bodyless = false, complete = false, closed = false;
  int result = kHttpRecvClosed;

  for (;;) {
    // Reached only while the response is incomplete: one that does not fit the buffer is refused,
    // not cut.
    if (got >= cap) return kHttpRecvBufferFull;
    int64_t r = RecvOnce(buf.data() + got, cap - got, false);
    if (r == -1) {
      Wait w = WaitReadable(stallSec);
      if (w == Wait::kReady) continue;
      QX_HTTP_LOG(TRACE_ERR, "recvHttpResponse", "err=%d,m_socket=%d,len=%d,recvlen=%d,buflen=%d,timeOutSec=%d",
                  lastErrno_, socket_, ToInt(cap - got), ToInt(got), kRecvBufferSize,
                  recvTimeoutMs_ / 1000);
      if (w == Wait::kTooSlow) return kHttpRecvStalled;
      if (w == Wait::kFailed) break;
      // A timed-out wait alone does not end the call. With a 30 s receive time-out and stallSec
      // 45, silence is checked at about 30 s and 60 s and given up at the second. With stallSec 0,
      // waiting goes on unless the rate floor trips.
      if (StalledPast(stallSec, last)) {
        result = kHttpRecvStalled;
        break;
      }
      continue;
    }
    if (r == 0) {
      QX_HTTP_LOG(TRACE_ERR, "recvHttpResponse", "m_socket=%d,len=%d,recvlen=%d,buflen=%d", socket_,
                  ToInt(cap - got), ToInt(got), kRecvBufferSize);
      closed = true;
      break;
    }
    if (r < 0) {
      QX_HTTP_LOG(TRACE_ERR, "recvHttpResponse", "err=%d,m_socket=%d,len=%d,recvlen=%d,buflen=%d,timeOutSec=%d",
                  lastErrno_, socket_, ToInt(cap - got), ToInt(got), kRecvBufferSize,
                  recvTimeoutMs_ / 1000);
      break;
    }
    const size_t before = got;
    got += static_cast<size_t>(r);
    last = MonotonicMs();
    std::string_view text(buf.data(), got);
    if (head_len == 0) {
      // The blank line may be split between reads, so the search steps back three bytes: after 10
      // old bytes it starts at 7.
      size_t from = before >= 3 ? before - 3 : 0;
      size_t end = text.find(kHeadEnd, from);
      // Interim responses are dropped as they complete; the time they took is no progress.
      while (end != std::string_view::npos && Interim(text.substr(0, end))) {
        if (++interims > kMaxInterimResponses) {
          QX_HTTP_LOG(TRACE_ERR, "recvHttpResponse", "m_socket=%d,interim responses=%d", socket_, interims);
          return kHttpRecvTooManyInterim;
        }
        const size_t used = end + kHeadEnd.size();
        // The rest moves to the front, where the next head must start, and the freed tail is
        // zeroed to keep the buffer zero-ended. What moved may already hold another full head,
        // hence the new search from 0.
        std::memmove(buf.data(), buf.data() + used, got - used);
        std::memset(buf.data() + got - used, 0, used);
        got -= used;
        last = start;
        text = std::string_view(buf.data(), got);
        end = text.find(kHeadEnd);
        if (StalledPast(stallSec, last)) return kHttpRecvStalled;  // a drip of them
      }
      if (end == std::string_view::npos) {
        if (got > kMaxHttpHeadBytes) {
          // The head cannot end within its limit: a bad status line, else an oversized head.
          int rc = response->parseResponse(buf.data(), got);
          // With no blank line inside the limit, the parser is asked only whether the status line
          // is bad (-3); any other outcome is reported as -6.
          return rc == -3 ? rc : -6;
        }
        continue;
      }
      head_len = end + kHeadEnd.size();
      std::string_view head = text.substr(0, head_len);
      if (head_len > kMaxHttpHeadBytes || !HttpHeadFraming(head, &body_len, &chunked)) {
        complete = true;  // the parser below reports the oversized or bad head
        break;
      }
      bodyless = Bodyless(head);
    }
    std::string_view body = text.substr(head_len);
    if (bodyless) {
      complete = true;
    } else if (chunked) {
      std::string scratch;
      // The body is decoded again from its start after each read just to learn whether it is
      // finished; the decoded text is thrown away, and 0 means more is needed.
      int64_t used = DecodeChunked(body, &scratch, cap);
      if (used != 0) complete = true;  // done, or malformed: the parser tells which
    } else if (body_len >= 0) {
      // A length of 0 completes at once. With no length and no chunks, `complete` stays false and
      // the loop runs until the peer closes.
      complete = body.size() >= static_cast<uint64_t>(body_len);
    }
    if (complete) break;
  }

  if (got == 0) return result;
  // Bytes arrived. A body that ends at the close is complete only when nothing else delimits it;
  // a body cut short of its length or last chunk is a read failure, not a short success.
  const bool close_delimited = head_len > 0 && !chunked && body_len < 0 && !bodyless;
  // With a Content-Length of 500 and 200 bytes before the close, the result is a closed
  // connection, not a short body. A head that never finished does go to the parser, which reports
  // it.
  if (!complete && head_len > 0 && !(closed && close_delimited)) return result;
  int rc = response->parseResponse(buf.data(), got);
  // Bytes that followed a 204 or 304 head are not its body, so they are dropped.
  if (rc == 0 && bodyless) response->setBody(nullptr, 0);
  return rc;
}

// Reads just the final head and leaves the body on the connection for recvHttpResponseData.
// Returns the length read, which may be a partial head if the peer closed or stalled midway, and 0
// if nothing came. Negative results are -1 when it does not fit, -2 for a stall or a tripped floor
// and -3 for too many interim responses.
int HVK_THttpClient::recvHttpResponseDataHead(char* buffer, int bufferLength, int stallSec) {
  if (socket_ < 0 || (useTls_ && !tls_.handshake_done())) return 0;
  ActiveSpan span(this);
  std::vector<char> local(kRecvBufferSize);
  size_t got = 0;
  const uint64_t start = MonotonicMs();
  uint64_t last = start;
  int interims = 0;
  bool done = false;
  while (!done && got < local.size()) {
    // Peek, then take exactly up to the blank line so that no body byte is consumed.
    int64_t r = RecvOnce(local.data() + got, local.size() - got, true);
    if (r > 0) {
      std::string_view seen(local.data(), got + static_cast<size_t>(r));
      size_t end = seen.find(kHeadEnd, got >= 3 ? got - 3 : 0);
      size_t take = static_cast<size_t>(r);
      if (end != std::string_view::npos) {
        // Only the part not yet taken counts: with 100 bytes taken and the blank line at 196, 100
        // more are read, and the body starts at 200.
        take = end + kHeadEnd.size() - got;
        done = true;
      }
      int64_t n = RecvOnce(local.data() + got, take, false);
      if (n != static_cast<int64_t>(take)) break;  // what was peeked must be there
      got += take;
      last = MonotonicMs();
      if (done && Interim(std::string_view(local.data(), got))) {
        // Read past; the time it took is no progress towards the final head.
        if (++interims > kMaxInterimResponses) {
          QX_HTTP_LOG(TRACE_ERR, "recvHttpResponseDataHead", "m_socket=%d,interim responses=%d", socket_, interims);
          return -3;
        }
        // The next head overwrites the interim one from the front of the buffer.
        got = 0;
        last = start;
        done = false;
        if (StalledPast(stallSec, last)) return -2;  // a drip of them
      }
      continue;
    }
    if (r == 0) {
      QX_HTTP_LOG(TRACE_ERR, "recvHttpResponseDataHead", "m_socket=%d,len=%d,recvlen=%d,buflen=%d",
                  socket_, ToInt(local.size() - got), ToInt(got), kRecvBufferSize);
      break;
    }
    if (r == -2) {
      QX_HTTP_LOG(TRACE_ERR, "recvHttpResponseDataHead",
                  "err=%d,m_socket=%d,len=%d,recvlen=%d,buflen=%d,timeOutSec=%d", lastErrno_,
                  socket_, ToInt(local.size() - got), ToInt(got), kRecvBufferSize, recvTimeoutMs_ / 1000);
      break;
    }
    Wait w = WaitReadable(stallSec);
    if (w == Wait::kReady) continue;
    QX_HTTP_LOG(TRACE_ERR, "recvHttpResponseDataHead",
                "err=%d,m_socket=%d,len=%d,recvlen=%d,buflen=%d,timeOutSec=%d", lastErrno_, socket_,
                ToInt(local.size() - got), ToInt(got), kRecvBufferSize, recvTimeoutMs_ / 1000);
    if (w == Wait::kTooSlow) return -2;
    if (w == Wait::kFailed) break;
    if (StalledPast(stallSec, last)) {
      if (got == 0) return -2;
      break;
    }
  }
  // Both comparisons are strict: the caller's buffer needs one byte more for the zero, and a local
  // buffer filled to the end means that the head was not finished.
  if (buffer && got < static_cast<size_t>(std::max(bufferLength, 0)) && got < local.size()) {
    std::memcpy(buffer, local.data(), got);
    buffer[got] = '\0';
    return static_cast<int>(got);
  }
  QX_HTTP_LOG(TRACE_ERR, "recvHttpResponseDataHead", "recv more m_socket=%d,recvlen=%d,buflen=%d,headerSize=10240",
              socket_, ToInt(got), bufferLength);
  return -1;
}

// Fills the buffer with `n` bytes unless the connection ends first, and then returns the shorter
// count, so callers must compare it with `n`. A close or read error before the first byte gives 0;
// a time-out or tripped floor at that point gives -1.
int64_t HVK_THttpClient::recvHttpResponseData(void* buffer, int64_t n) {
  if (socket_ < 0 || !buffer || n <= 0 || (useTls_ && !tls_.handshake_done())) return n == 0 ? 0 : -1;
  ActiveSpan span(this);
  auto* p = static_cast<char*>(buffer);
  int64_t got = 0;
  while (got < n) {
    int64_t r = RecvOnce(p + got, static_cast<size_t>(n - got), false);
    if (r > 0) {
      LogHex(socket_, p + got, static_cast<size_t>(r));
      got += r;
      continue;
    }
    if (r == 0) {
      QX_HTTP_LOG(TRACE_ERR, "recvHttpResponseData", "remote close m_socket=%d,len=%d,recvlen=%d,buflen=%d",
                  socket_, ToInt(n - got), ToInt(got), ToInt(n));
      break;
    }
    if (r == -1) {
      // No stall limit is passed, so only the receive time-out and the rate floor bound this wait.
      Wait w = WaitReadable(0);
      if (w == Wait::kReady) continue;
      if ((w == Wait::kTimedOut || w == Wait::kTooSlow) && got == 0) {
        QX_HTTP_LOG(TRACE_ERR, "recvHttpResponseData", "err=%d,m_socket=%d,len=%d,recvlen=%d,buflen=%d",
                    lastErrno_, socket_, ToInt(n - got), ToInt(got), ToInt(n));
        return -1;
      }
    }
    QX_HTTP_LOG(TRACE_ERR, "recvHttpResponseData", "err=%d,m_socket=%d,len=%d,recvlen=%d,buflen=%d",
                lastErrno_, socket_, ToInt(n - got), ToInt(got), ToInt(n));
    break;
  }
  return got;
}

}  // namespace qx
