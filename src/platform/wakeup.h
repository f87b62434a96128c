// An eventfd that a poll() loop watches to be woken from another thread.
#pragma once

namespace qx {

class WakeupFd {
 public:
  WakeupFd();
  ~WakeupFd();
  WakeupFd(const WakeupFd&) = delete;
  WakeupFd& operator=(const WakeupFd&) = delete;

  bool valid() const { return fd_ >= 0; }
  // Readable (POLLIN) after Signal() until Drain().
  int fd() const { return fd_; }
  void Signal();
  // Clears pending signals; true when there was at least one.
  bool Drain();
  // Waits until signalled or until `timeout_ms` passed (-1 waits for ever); true when
  // signalled. Does not drain.
  bool Wait(int timeout_ms);

 private:
  int fd_ = -1;
};

}  // namespace qx
