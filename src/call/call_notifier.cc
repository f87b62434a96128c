#include "call/call_notifier.h"

#include <utility>

#include "foundation/trace.h"

namespace qx::call {

CallNotifier::CallNotifier() : queue_(std::make_shared<Queue>()) {}

uint64_t CallNotifier::Post(std::function<void()> work) {
  std::deque<std::function<void()>> inline_;
  bool wake = false;
  uint64_t number = 0;
  {
    std::lock_guard<std::mutex> g(queue_->notifyLock_);
    if (queue_->notifyStop_) {
      inline_.push_back(std::move(work));
    } else {
      queue_->notifyQueue_.push_back(std::move(work));
      number = queue_->posted_.load(std::memory_order_relaxed) + 1;
      queue_->posted_.store(number, std::memory_order_release);
      if (queue_->started_) {
        wake = queue_->asleep_;
        queue_->asleep_ = false;
      } else {
        std::shared_ptr<Queue> queue = queue_;
        if (notifyThread_.Start("qx-call-notify", [queue] { Drain(queue); })) {
          queue_->started_ = true;
        } else {
          QX_TRACE_ERR("notifier thread refused: call events go out on the posting thread");
          inline_.swap(queue_->notifyQueue_);  // only this post: an earlier one started a thread or ran here
          // Counted are the posts the thread delivers, so that Delivered stays reachable.
          queue_->posted_.store(number - 1, std::memory_order_relaxed);
          number = 0;
        }
      }
    }
  }
  // Woken after the lock is let go, the thread does not wait for it once more.
  if (wake) queue_->notifyWake_.notify_one();
  for (auto& w : inline_) w();
  return number;
}

void CallNotifier::Expect() {
  {
    std::lock_guard<std::mutex> g(queue_->notifyLock_);
    if (!queue_->asleep_ || queue_->notifyStop_) return;
    queue_->asleep_ = false;
    queue_->expected_ = true;
  }
  queue_->notifyWake_.notify_one();
}

void CallNotifier::Stop() {
  {
    std::lock_guard<std::mutex> g(queue_->notifyLock_);
    queue_->notifyStop_ = true;
    if (OnThread()) queue_->notifyQueue_.clear();
    queue_->notifyWake_.notify_all();
  }
  notifyThread_.Join();  // from the thread itself this only lets it go
}

bool CallNotifier::OnThread() const { return queue_->threadId_.load() == std::this_thread::get_id(); }

void CallNotifier::Drain(const std::shared_ptr<Queue>& queue) {
  queue->threadId_ = std::this_thread::get_id();
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock<std::mutex> g(queue->notifyLock_);
      auto due = [&] { return queue->notifyStop_ || !queue->notifyQueue_.empty(); };
      if (!due()) {
        const uint64_t seen = queue->posted_.load(std::memory_order_relaxed);
        g.unlock();
        SpinFor(kSpin, [&] { return queue->posted_.load(std::memory_order_acquire) != seen; });
        g.lock();
      }
      if (!due()) {
        queue->asleep_ = true;  // a post wakes the thread only now
        queue->notifyWake_.wait(g, [&] { return due() || queue->expected_; });
        queue->asleep_ = false;
        if (std::exchange(queue->expected_, false) && !due()) continue;  // watch again
      }
      if (queue->notifyQueue_.empty()) return;
      work = std::move(queue->notifyQueue_.front());
      queue->notifyQueue_.pop_front();
    }
    work();
    queue->delivered_.fetch_add(1, std::memory_order_release);
  }
}

}  // namespace qx::call
