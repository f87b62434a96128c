// One accepted connection of the loopback HTTP servers, plain or TLS, on a non-blocking socket.
// Every wait goes through the server's wait function, so that a stopping server wakes it.
#pragma once

#include "platform/socket_io.h"
#include "platform/socket_wake.h"

#include <cstdint>
#include <functional>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace qx::devserver {

// A silent client is dropped after this.
constexpr int kHttpIdleMs = 5000;

class HttpConn {
 public:
  // Waits for `events` on the descriptor; false when the server stops or at the time-out.
  using WaitFn = std::function<bool(int fd, short events, int timeout_ms)>;

  HttpConn(platform::UniqueFd fd, WaitFn wait) : fd_(std::move(fd)), wait_(std::move(wait)) {}
  ~HttpConn();
  HttpConn(const HttpConn&) = delete;
  HttpConn& operator=(const HttpConn&) = delete;

  int fd() const { return fd_.get(); }
  // Ends the connection with a reset and without close_notify.
  void Abort();
  // Runs the server side of the handshake (bounded); false when it fails.
  bool StartTls(SSL_CTX* ctx);
  // Appends what arrives within the idle limit to `in`; false when the client closed, failed
  // or went silent (or the server stops).
  bool Fill(std::string* in);
  // Reads up to `cap` bytes into `buf` once some arrive within the idle limit; 0 when the
  // client closed, failed or went silent (or the server stops).
  size_t Read(char* buf, size_t cap);
  // Moves up to `limit` bytes from a plain connection into `fd` from `offset` on without
  // copying them through the process; the count moved (short when the client stopped), or -1
  // when the connection is TLS or the kernel cannot splice, with nothing taken.
  int64_t SpliceTo(int fd, int64_t offset, int64_t limit);
  bool Send(const char* data, size_t len);
  bool Send(const std::string& s) { return Send(s.data(), s.size()); }

 private:
  platform::UniqueFd fd_;
  WaitFn wait_;
  SSL* ssl_ = nullptr;
  bool aborted_ = false;
};

// Waits for `events` on `fd` or a wake-up; true only when the descriptor is ready.
bool WaitFdOrWake(const platform::WakeEvent& wake, int fd, short events, int timeout_ms);
// A listening socket on 127.0.0.1 at *port (0: an ephemeral one, written back); invalid on
// failure.
platform::UniqueFd ListenLoopback(uint16_t* port);

// An absolute path without ".." segments.
bool SafeUrlPath(const std::string& path);

// "bytes=a-b", "bytes=a-" or "bytes=-n" over a file of `size` bytes; false when unsatisfiable.
bool ParseByteRange(const std::string& value, int64_t size, int64_t* first, int64_t* last);

}  // namespace qx::devserver
