// A wake-up channel for a thread that sleeps in poll: any thread signals it, the owner waits on
// its descriptor (alone or among others) and drains it. An eventfd: no ports, no sockets, and
// signalling never blocks (a counter that is already set just grows).
#pragma once

#include "platform/socket_io.h"

namespace qx::platform {

class WakeEvent {
 public:
  WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  // False when the eventfd could not be made (the process ran out of descriptors).
  bool ok() const { return fd_.valid(); }
  // The descriptor to poll for POLLIN.
  int fd() const { return fd_.get(); }
  // Wakes the waiter; false only when the channel is broken.
  bool Signal();
  // Clears pending wake-ups; true when there were any.
  bool Drain();
  // Waits up to `timeout_ms` (negative: no time-out) for a wake-up and drains it.
  // Returns 1 when woken, 0 at the time-out, -1 on failure.
  int Wait(int timeout_ms);

 private:
  UniqueFd fd_;
};

}  // namespace qx::platform
