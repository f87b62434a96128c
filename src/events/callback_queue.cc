#include "events/callback_queue.h"

#include <system_error>

#include "foundation/qxlog.h"

namespace qxsdk {

void CallBackQueueItem::SetPayload(const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  payload.assign(p, p + len);
  payload.push_back('\0');
}

int EventDispatcher::Push(CallBackQueueItem item) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(item));
    if (running_) {
      if (queue_.size() == 1) wake_.notify_one();  // only an idle dispatcher waits
      return 0;
    }
    running_ = true;
  }
  std::lock_guard<std::mutex> start(start_mu_);
  // The previous thread has left its loop (running_ was false), so this join is short.
  if (thread_.joinable()) thread_.join();
  try {
    thread_ = std::thread(&EventDispatcher::Run, this);
  } catch (const std::system_error&) {
    // The item stays queued; the next Push starts a thread for it.
    QX_SDKLOG("      %s hThread==NULL", "qxsdk::CClientVOQ::InsertCallBackQueue");
    std::lock_guard<std::mutex> lock(mu_);
    running_ = false;
    idle_cv_.notify_all();
  }
  return 0;
}

void EventDispatcher::Run() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    worker_id_ = std::this_thread::get_id();
  }
  std::deque<CallBackQueueItem> batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (queue_.empty() && !draining_) {
        wake_.wait_for(lock, idle_, [this] { return !queue_.empty() || draining_; });
      }
      if (queue_.empty()) {
        running_ = false;
        worker_id_ = std::thread::id();
        idle_cv_.notify_all();
        return;
      }
      // Everything queued so far leaves together; the host still gets one item at a time.
      batch.swap(queue_);
    }
    while (!batch.empty()) {
      deliver_(batch.front());
      batch.pop_front();
    }
  }
}

void EventDispatcher::Drain() {
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (running_ && worker_id_ == std::this_thread::get_id()) return;
    draining_ = true;
    wake_.notify_all();
    idle_cv_.wait(lock, [this] { return !running_; });
    draining_ = false;
  }
  std::lock_guard<std::mutex> start(start_mu_);
  if (thread_.joinable()) thread_.join();
}

size_t EventDispatcher::Pending() {
  std::lock_guard<std::mutex> lock(mu_);
  return queue_.size();
}

bool EventDispatcher::OnDispatcherThread() {
  std::lock_guard<std::mutex> lock(mu_);
  return running_ && worker_id_ == std::this_thread::get_id();
}

}  // namespace qxsdk
