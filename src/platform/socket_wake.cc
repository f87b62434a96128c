/*
 * Carries wake-ups in an eventfd counter: Signal adds one, and Wait polls the descriptor and then
 * empties it through Drain.
 */
#include "platform/socket_wake.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace qx::platform {

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

bool WakeEvent::Signal() {
  if (!fd_) return false;
  const uint64_t one = 1;
  ssize_t r;
  do {
    r = ::write(fd_.get(), &one, sizeof(one));
  } while (r < 0 && errno == EINTR);
  // EAGAIN means the counter is saturated: the waiter has wake-ups enough.
  return r == sizeof(one) || (r < 0 && errno == EAGAIN);
}

bool WakeEvent::Drain() {
  if (!fd_) return false;
  uint64_t count = 0;
  ssize_t r;
  do {
    r = ::read(fd_.get(), &count, sizeof(count));
  } while (r < 0 && errno == EINTR);
  // One read returns the whole counter and resets it, so three signals before a drain make a
  // single wake-up. An empty counter fails with EAGAIN and gives false.
  return r == sizeof(count) && count > 0;
}

int WakeEvent::Wait(int timeout_ms) {
  if (!fd_) return -1;
  int r = WaitFd(fd_.get(), POLLIN, timeout_ms);
  if (r <= 0) return r;
  Drain();
  return 1;
}

}  // namespace qx::platform
