/*
 * Wakes a poll loop from another thread through a non-blocking eventfd, whose counter adds up
 * signals until one Drain empties it.
 */
#include "platform/wakeup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace qx {

WakeupFd::WakeupFd() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeupFd::~WakeupFd() {
  if (fd_ >= 0) close(fd_);
}

void WakeupFd::Signal() {
  uint64_t one = 1;
  while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Three signals before a drain are read as one count of 3, so the next Drain returns false.
bool WakeupFd::Drain() {
  uint64_t count = 0;
  ssize_t n;
  while ((n = read(fd_, &count, sizeof count)) < 0 && errno == EINTR) {
  }
  return n == ssize_t(sizeof count) && count > 0;
}

bool WakeupFd::Wait(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  int r;
  while ((r = poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  return r > 0 && (p.revents & POLLIN);
}

}  // namespace qx
