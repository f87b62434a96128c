#include "call/call_notifier.h"

#include "foundation/trace.h"

namespace qx::call {

CallNotifier::CallNotifier() : queue_(std::make_shared<Queue>()) {}

void CallNotifier::Post(std::function<void()> work) {
  std::deque<std::function<void()>> inline_;
  {
    std::lock_guard<std::mutex> g(queue_->notifyLock_);
    if (!queue_->notifyStop_) {
      queue_->notifyQueue_.push_back(std::move(work));
      if (queue_->started_) {
        queue_->notifyWake_.notify_one();
        return;
      }
      std::shared_ptr<Queue> queue = queue_;
      if (notifyThread_.Start("qx-call-notify", [queue] { Drain(queue); })) {
        queue_->started_ = true;
        return;
      }
      QX_TRACE_ERR("notifier thread refused: call events go out on the posting thread");
      inline_.swap(queue_->notifyQueue_);
    } else {
      inline_.push_back(std::move(work));
    }
  }
  for (auto& w : inline_) w();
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
      queue->notifyWake_.wait(g, [&] { return queue->notifyStop_ || !queue->notifyQueue_.empty(); });
      if (queue->notifyQueue_.empty()) return;
      work = std::move(queue->notifyQueue_.front());
      queue->notifyQueue_.pop_front();
    }
    work();
  }
}

}  // namespace qx::call
