/*
 * Wraps single socket calls with EINTR already retried and builds the waiting helpers from them:
 * ConnectTcp runs StartConnect, WaitFd and ConnectResult in turn, and SendAll alternates SendSome
 * with WaitFd. The free functions keep no state between calls. Failures travel in errno or an out
 * parameter, so code that cleans up on its way out saves errno first. SIGPIPE is held off by a
 * flag on each send, or by the thread's signal mask where the call takes no flag.
 */
#include "platform/socket_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace qx::platform {
namespace {

// The steady clock keeps WaitFd's deadline in place when the wall clock is set.
int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool SetIntOption(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof(value)) == 0;
}

}  // namespace

// The old descriptor is closed before the new one is taken, so `fd` must not be the one already
// held: it would be closed and then kept.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

UniqueFd OpenTcpSocket(int family) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (fd && family == AF_INET6 && !SetIntOption(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, 1)) {
    // The close in reset() may overwrite errno, and the caller needs the reason setsockopt gave.
    int err = errno;
    fd.reset();
    errno = err;
  }
  return fd;
}

bool ApplyTcpOptions(int fd, const TcpOptions& options) {
  if (!SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, options.keepalive ? 1 : 0)) return false;
  if (options.keepalive) {
    // Both values are in seconds: with 30 and 3 the first probe follows 30 s of silence and
    // unanswered ones repeat every 3 s.
    SetIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, options.keepalive_idle_s);
    SetIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, options.keepalive_interval_s);
  }
  SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, options.no_delay ? 1 : 0);
  if (options.reset_on_close) {
    linger lg{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
  }
  return true;
}

bool SetNonBlocking(int fd, bool on) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  // Only the O_NONBLOCK bit changes; the other status flags are written back as read.
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

ConnectStatus StartConnect(int fd, const sockaddr* addr, socklen_t len, int* error) {
  int r;
  do {
    r = ::connect(fd, addr, len);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return ConnectStatus::kConnected;
  // EALREADY is what a repeated connect reports while the first attempt still runs, as after a
  // retry, so it counts as progress too.
  if (errno == EINPROGRESS || errno == EALREADY) return ConnectStatus::kInProgress;
  if (error) *error = errno;
  return ConnectStatus::kFailed;
}

int ConnectResult(int fd) {
  int err = 0;
  socklen_t len = sizeof(err);
  // Reading SO_ERROR also clears it, so the outcome can be fetched only once.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

ConnectStatus ConnectTcp(int fd, const sockaddr* addr, socklen_t len, int timeout_ms, int* error) {
  ConnectStatus status = StartConnect(fd, addr, len, error);
  if (status != ConnectStatus::kInProgress) return status;
  int ready = WaitFd(fd, POLLOUT, timeout_ms);
  // The attempt still runs in the kernel and *error is untouched; the caller gives it up by
  // closing the descriptor.
  if (ready == 0) return ConnectStatus::kTimedOut;
  int err = ready < 0 ? errno : ConnectResult(fd);
  if (err == 0) return ConnectStatus::kConnected;
  if (error) *error = err;
  return ConnectStatus::kFailed;
}

int WaitFd(int fd, short events, int timeout_ms) {
  // A fixed deadline keeps signals from stretching the wait: with 1000 ms and an interruption
  // after 400, the next poll gets 600.
  const int64_t deadline = timeout_ms >= 0 ? MonotonicMs() + timeout_ms : 0;
  for (;;) {
    pollfd p{fd, events, 0};
    int wait = timeout_ms;
    if (timeout_ms >= 0) {
      int64_t left = deadline - MonotonicMs();
      // Clamped at 0 because poll takes a negative time-out as endless.
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    int r = ::poll(&p, 1, wait);
    // POLLERR and POLLHUP arrive unasked, so a positive result need not contain any of `events`.
    if (r > 0) return p.revents ? p.revents : events;
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

ssize_t SendSome(int fd, const void* data, size_t len, bool more) {
  ssize_t r;
  do {
    r = ::send(fd, data, len, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
  } while (r < 0 && errno == EINTR);
  return r;
}

ssize_t SendFileSome(int sock, int fd, off_t* offset, size_t len) {
  ssize_t r;
  do {
    r = ::sendfile(sock, fd, offset, len);
  } while (r < 0 && errno == EINTR);
  return r;
}

SigpipeBlocked::SigpipeBlocked() {
  sigset_t pipe, old, pending;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  // The old mask decides whether the destructor unblocks, the pending set whether a SIGPIPE found
  // there is its own. Both belong to this thread, so the object must be destroyed where it was
  // made.
  wasBlocked_ = sigismember(&old, SIGPIPE) == 1;
  wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

SigpipeBlocked::~SigpipeBlocked() {
  // Callers look at the errno of their send after this object is gone.
  const int saved = errno;
  sigset_t pipe, pending;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // One that was pending before is not ours to take.
  if (!wasPending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    const timespec now{};
    // The signal is consumed while still blocked; unblocking first would deliver it. The zero
    // time-out makes this a check without sleeping.
    while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  if (!wasBlocked_) pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
  errno = saved;
}

// The time-out starts anew with each wait, so it limits a stall and not the whole transfer. It
// needs a non-blocking descriptor, as a blocking one would sleep inside send. After a failure the
// bytes already sent are not reported, so the message cannot be resumed.
bool SendAll(int fd, const void* data, size_t len, int stall_timeout_ms) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = SendSome(fd, p, len);
    if (n > 0) {
      p += n;
      len -= static_cast<size_t>(n);
      continue;
    }
    if (n == 0) {
      errno = EPIPE;
      return false;
    }
    if (!WouldBlock(errno)) return false;
    int ready = WaitFd(fd, POLLOUT, stall_timeout_ms);
    if (ready == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (ready < 0) return false;
  }
  return true;
}

ssize_t RecvSome(int fd, void* buf, size_t len) {
  ssize_t r;
  do {
    r = ::recv(fd, buf, len, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

std::string NumericHost(const sockaddr* addr, socklen_t len) {
  char host[NI_MAXHOST];
  // NI_NUMERICHOST keeps this a pure conversion, with no name lookup.
  if (::getnameinfo(addr, len, host, sizeof(host), nullptr, 0, NI_NUMERICHOST) != 0) return "";
  return host;
}

// Ports are stored in network byte order: the bytes 0x01 0xBB give 443. Families other than IPv4
// and IPv6 give 0.
int SockaddrPort(const sockaddr* addr) {
  if (addr->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(addr)->sin_port);
  if (addr->sa_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(addr)->sin6_port);
  }
  return 0;
}

std::string LocalAddressText(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return NumericHost(reinterpret_cast<sockaddr*>(&ss), len);
}

std::string ErrorText(int err) {
  char buf[256];
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = ::strerror_r(err, buf, sizeof(buf));
  return text ? text : "";
}

// Unlike SigpipeBlocked this is not undone, and threads started from this one inherit the mask.
void BlockSigpipeInThisThread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace qx::platform
