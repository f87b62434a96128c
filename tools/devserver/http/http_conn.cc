/*
 * Reads, writes and waits on one non-blocking socket, plain or through OpenSSL, and holds the
 * listening and URL helpers around it. Each transfer tries the operation first, calls the wait
 * function only when nothing can move yet, and then tries again. On a TLS connection StartTls has
 * to come before other traffic, because a set ssl_ is what switches Read, Send and SpliceTo to
 * their TLS behaviour. A failed wait ends the transfer, so callers cannot tell a stopping server
 * from a silent client.
 */
#include "devserver/http/http_conn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>

namespace qx::devserver {

HttpConn::~HttpConn() {
  if (ssl_) {
    // After Abort no close_notify goes out, so the client sees a stream that was cut and not one
    // that ended properly.
    if (!aborted_) SSL_shutdown(ssl_);
    SSL_free(ssl_);
    ERR_clear_error();
  }
}

void HttpConn::Abort() {
  aborted_ = true;
  // Linger switched on with a time of zero turns the later close into a reset that discards unsent
  // data. The socket stays open until the destructor runs.
  linger lg{1, 0};
  setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
}

bool HttpConn::StartTls(SSL_CTX* ctx) {
  ssl_ = SSL_new(ctx);
  if (!ssl_ || SSL_set_fd(ssl_, fd_.get()) != 1) return false;
  for (;;) {
    int r = SSL_accept(ssl_);
    if (r == 1) return true;
    int err = SSL_get_error(ssl_, r);
    // SSL_get_error also looks at the thread's error queue, so an entry left behind would make a
    // later call report the wrong cause.
    ERR_clear_error();
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return false;
    if (!wait_(fd_.get(), err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, kHttpIdleMs)) return false;
  }
}

bool HttpConn::Fill(std::string* in) {
  char chunk[65536];
  const size_t n = Read(chunk, sizeof(chunk));
  in->append(chunk, n);
  return n > 0;
}

size_t HttpConn::Read(char* buf, size_t cap) {
  // SSL_read takes an int, and the limit of 1 GiB keeps the cast in range.
  const int want = static_cast<int>(std::min<size_t>(cap, 1 << 30));
  for (;;) {
    if (ssl_) {
      int n = SSL_read(ssl_, buf, want);
      if (n > 0) return static_cast<size_t>(n);
      int err = SSL_get_error(ssl_, n);
      ERR_clear_error();
      if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return 0;
    } else {
      ssize_t n = platform::RecvSome(fd_.get(), buf, static_cast<size_t>(want));
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0 || !platform::WouldBlock(errno)) return 0;
    }
    if (!wait_(fd_.get(), POLLIN, kHttpIdleMs)) return 0;
  }
}

int64_t HttpConn::SpliceTo(int fd, int64_t offset, int64_t limit) {
  // TLS bytes have to be decrypted in the process, so the kernel cannot move them straight into a
  // file.
  if (ssl_) return -1;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  platform::UniqueFd out_end(pipe_fds[0]), in_end(pipe_fds[1]);
  // F_SETPIPE_SZ returns the capacity really set. If it is refused, the pipe keeps its size and
  // steps of 65536 are used.
  const int capacity = ::fcntl(in_end.get(), F_SETPIPE_SZ, 1 << 20);
  const size_t step = capacity > 0 ? static_cast<size_t>(capacity) : 65536;
  int64_t got = 0;
  while (got < limit) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(limit - got, static_cast<int64_t>(step)));
    const ssize_t n = ::splice(fd_.get(), nullptr, in_end.get(), nullptr, want, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    // Only while nothing has been taken may -1 be returned: the caller can then still read the
    // same bytes with Read.
    if (n < 0 && errno == EINVAL && got == 0) return -1;
    if (n < 0 && platform::WouldBlock(errno)) {
      if (!wait_(fd_.get(), POLLIN, kHttpIdleMs)) break;
      continue;
    }
    if (n <= 0) break;
    // splice advances `at` itself, so partial writes continue in the right place and the file's
    // own offset is not used.
    loff_t at = static_cast<loff_t>(offset + got);
    for (ssize_t left = n; left > 0;) {
      const ssize_t m = ::splice(out_end.get(), nullptr, fd, &at, static_cast<size_t>(left), SPLICE_F_MOVE);
      if (m <= 0) return got;  // what is still in the pipe was never written
      left -= m;
      got += m;
    }
  }
  return got;
}

bool HttpConn::Send(const char* data, size_t len) {
  if (!ssl_) return platform::SendAll(fd_.get(), data, len, kHttpIdleMs);
  while (len > 0) {
    // OpenSSL wants an unfinished write repeated with the same arguments, so data and len change
    // only after bytes were accepted.
    int n = SSL_write(ssl_, data, static_cast<int>(std::min<size_t>(len, 1 << 20)));
    if (n > 0) {
      data += n;
      len -= static_cast<size_t>(n);
      continue;
    }
    int err = SSL_get_error(ssl_, n);
    ERR_clear_error();
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return false;
    if (!wait_(fd_.get(), err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, kHttpIdleMs)) return false;
  }
  return true;
}

bool WaitFdOrWake(const platform::WakeEvent& wake, int fd, short events, int timeout_ms) {
  pollfd fds[2] = {{fd, events, 0}, {wake.fd(), POLLIN, 0}};
  int r;
  do {
    r = poll(fds, 2, timeout_ms);
  } while (r < 0 && errno == EINTR);
  // A wake-up wins even when the descriptor is ready too, so a busy connection cannot hold up a
  // stop.
  return r > 0 && fds[1].revents == 0 && fds[0].revents != 0;
}

platform::UniqueFd ListenLoopback(uint16_t* port) {
  platform::UniqueFd fd = platform::OpenTcpSocket(AF_INET);
  if (!fd) return fd;
  int one = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(*port);
  socklen_t len = sizeof(addr);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd.get(), 64) != 0 ||
      getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return platform::UniqueFd();
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

bool SafeUrlPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  size_t from = 1;
  while (from <= path.size()) {
    size_t slash = path.find('/', from);
    if (slash == std::string::npos) slash = path.size();
    // Only a whole segment counts: "/a/../b" is refused, while "/a..b" passes.
    if (path.compare(from, slash - from, "..") == 0 && slash - from == 2) return false;
    from = slash + 1;
  }
  return true;
}

// With a size of 100, "bytes=90-200" gives 90 to 99, "bytes=-30" gives 70 to 99, and "bytes=-500"
// is clamped to 0 to 99.
bool ParseByteRange(const std::string& value, int64_t size, int64_t* first, int64_t* last) {
  if (value.compare(0, 6, "bytes=") != 0 || value.find(',') != std::string::npos) return false;
  std::string range = value.substr(6);
  size_t dash = range.find('-');
  if (dash == std::string::npos) return false;
  std::string a = range.substr(0, dash), b = range.substr(dash + 1);
  auto digits = [](const std::string& s) {
    // At most 18 digits always fit an int64_t, so std::stoll cannot throw.
    return !s.empty() && s.size() < 19 && s.find_first_not_of("0123456789") == std::string::npos;
  };
  if (a.empty()) {
    if (!digits(b) || size == 0) return false;
    *first = std::max<int64_t>(0, size - std::stoll(b));
    *last = size - 1;
  } else {
    if (!digits(a) || (!b.empty() && !digits(b))) return false;
    *first = std::stoll(a);
    *last = b.empty() ? size - 1 : std::min<int64_t>(std::stoll(b), size - 1);
  }
  // This refuses a start at or past the end, a reversed range such as "5-2", and "-0", whose start
  // becomes size. The outputs may have been written even when the result is false.
  return *first < size && *first <= *last;
}

}  // namespace qx::devserver
