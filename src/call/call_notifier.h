// The way call events leave the machine: one queue per machine, drained by one joinable thread
// in the order the machine posted them, so that no host code runs on the call-event thread and
// a call's release never overtakes its answer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/thread.h"

namespace qx::call {

class CallNotifier {
 public:
  CallNotifier();
  ~CallNotifier() { Stop(); }
  CallNotifier(const CallNotifier&) = delete;
  CallNotifier& operator=(const CallNotifier&) = delete;

  // Queues `work` behind everything posted before it; the thread starts with the first post.
  // After Stop, or while the system refuses a thread, the work runs on the posting thread.
  // Returns the post's number, or 0 when the work ran on the posting thread.
  uint64_t Post(std::function<void()> work);
  // Whether the work of post number `n` has run.
  bool Delivered(uint64_t n) const { return queue_->delivered_.load(std::memory_order_acquire) >= n; }
  // Work is about to be posted: a sleeping thread wakes now and watches for it, so that its
  // wake-up overlaps the poster's work instead of following it.
  void Expect();
  // Lets the thread deliver what is queued, then joins it. Called on the notifier thread itself
  // (a host that ends the machine from a call event), it drops what is still queued instead:
  // that work would reach a machine that is gone.
  void Stop();
  bool OnThread() const;

 private:
  // Shared with the thread, which outlives the notifier only when Stop ran on it.
  struct Queue {
    std::mutex notifyLock_;
    std::condition_variable notifyWake_;
    std::deque<std::function<void()>> notifyQueue_;
    // Counts every post, written under notifyLock_: the thread watches it for a moment after a
    // delivery, and a post wakes the thread only while it sleeps (`asleep_`).
    std::atomic<uint64_t> posted_{0};
    std::atomic<uint64_t> delivered_{0};  // posts whose work has run
    bool asleep_ = false;
    bool expected_ = false;  // woken by Expect
    bool notifyStop_ = false;
    bool started_ = false;
    std::atomic<std::thread::id> threadId_{};
  };
  static void Drain(const std::shared_ptr<Queue>& queue);
  // A call's events come tens of microseconds apart in its set-up (proceeding, alerting,
  // answered): a look that long after each delivery spares the poster a wake-up.
  static constexpr std::chrono::microseconds kSpin{50};

  std::shared_ptr<Queue> queue_;
  Thread notifyThread_;
};

}  // namespace qx::call
