// Small POSIX socket layer shared by the signalling transport, the HTTP client and the media
// relays: an owning descriptor, non-blocking TCP connect with a time-out, sends that never raise
// SIGPIPE, and poll waits. Every wait takes its own time-out in milliseconds (negative: none),
// so callers bound them with their own clock.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qx::platform {

// Owns one file descriptor; closes it on destruction. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Socket options of a long-lived TCP connection.
struct TcpOptions {
  bool keepalive = true;      // SO_KEEPALIVE with the two values below
  int keepalive_idle_s = 30;  // idle time before the first probe
  int keepalive_interval_s = 3;
  bool no_delay = false;      // TCP_NODELAY; false keeps Nagle's algorithm on
  bool reset_on_close = false;  // SO_LINGER {1, 0}: close() sends RST instead of FIN
};

// A new non-blocking, close-on-exec stream socket of `family`; IPv6 sockets are IPv6-only.
// Returns an invalid fd and sets errno on failure.
UniqueFd OpenTcpSocket(int family);
// Applies `options`; returns false (errno set) when SO_KEEPALIVE cannot be set. The other
// options are best effort, as the connection works without them.
bool ApplyTcpOptions(int fd, const TcpOptions& options);
bool SetNonBlocking(int fd, bool on);

enum class ConnectStatus {
  kConnected,   // the connection stands
  kInProgress,  // non-blocking connect under way: wait for writability, then ConnectResult()
  kTimedOut,    // (ConnectTcp only) not connected within the time-out
  kFailed,      // refused or otherwise failed; *error holds errno
};

// Starts a non-blocking connect on `fd`.
ConnectStatus StartConnect(int fd, const sockaddr* addr, socklen_t len, int* error);
// The outcome of a connect in progress once poll reports the socket writable: 0 when
// connected, else the pending socket error.
int ConnectResult(int fd);
// StartConnect plus a bounded wait for the outcome.
ConnectStatus ConnectTcp(int fd, const sockaddr* addr, socklen_t len, int timeout_ms, int* error);

// poll() on one descriptor for `events` (POLLIN, POLLOUT); EINTR is retried with the time that
// remains. Returns the revents (> 0), 0 at the time-out, -1 on failure (errno set).
int WaitFd(int fd, short events, int timeout_ms);

// One send with MSG_NOSIGNAL (and MSG_MORE when more of the message follows at once), EINTR
// retried. Returns the bytes sent or -1 (errno set).
ssize_t SendSome(int fd, const void* data, size_t len, bool more = false);
// One sendfile(2) of up to `len` bytes of the file `fd` from *offset to a socket, which moves
// *offset on; EINTR retried. The bytes go from the page cache without a copy through user
// memory. It cannot pass MSG_NOSIGNAL: call it while a SigpipeBlocked lives. Returns the bytes
// sent, 0 when the file ends before, or -1 (errno set; EINVAL or ENOSYS for a file it cannot
// send from).
ssize_t SendFileSome(int sock, int fd, off_t* offset, size_t len);
// While it lives, SIGPIPE is blocked in this thread; one that this thread raised meanwhile is
// taken back before the mask is restored, so a peer that went away never kills the process.
class SigpipeBlocked {
 public:
  SigpipeBlocked();
  ~SigpipeBlocked();
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  bool wasBlocked_ = false;
  bool wasPending_ = false;
};
// Sends everything, waiting for writability between partial sends. Fails (returns false, errno
// ETIMEDOUT) when no byte could be sent for `stall_timeout_ms`. A send of 0 bytes is a failure.
bool SendAll(int fd, const void* data, size_t len, int stall_timeout_ms);
// One recv, EINTR retried. Returns the bytes read, 0 at end of stream, -1 (errno set).
ssize_t RecvSome(int fd, void* buf, size_t len);
// errno values that only mean "try again later".
inline bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// Numeric text of an address ("127.0.0.1", "::1"); empty when it cannot be converted.
std::string NumericHost(const sockaddr* addr, socklen_t len);
int SockaddrPort(const sockaddr* addr);
// The numeric text of the socket's local address.
std::string LocalAddressText(int fd);
// The system's text for an errno value.
std::string ErrorText(int err);

// Blocks SIGPIPE in the calling thread, for threads that write through libraries which might
// not use MSG_NOSIGNAL.
void BlockSigpipeInThisThread();

}  // namespace qx::platform
