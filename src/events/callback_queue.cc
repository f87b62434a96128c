#include "events/callback_queue.h"

#include <system_error>
#include <utility>

#include "foundation/qxlog.h"

namespace qxsdk {

void CallBackQueueItem::SetPayload(const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  payload.assign(p, p + len);
  payload.push_back('\0');
}

class EventDispatcher::Lane {
 public:
  explicit Lane(const Deliver* deliver) : deliver_(deliver) {}
  ~Lane() { Drain(); }

  int Push(CallBackQueueItem item);
  void Drain();
  size_t Pending();
  bool OnThread();
  void SetIdleTime(std::chrono::milliseconds idle) { idle_ = idle; }

 private:
  void Run();

  const Deliver* deliver_;
  std::chrono::milliseconds idle_{20};
  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable idle_cv_;
  // Two buffers that trade places: the producers fill one while the dispatcher delivers the
  // other, and neither gives its storage back, so a steady stream allocates nothing per item.
  std::vector<CallBackQueueItem> queue_;
  bool running_ = false;
  bool waiting_ = false;  // the dispatcher sleeps on wake_
  bool draining_ = false;
  std::thread::id worker_id_;
  std::mutex start_mu_;  // orders joining the last thread and starting the next
  std::thread thread_;
};

int EventDispatcher::Lane::Push(CallBackQueueItem item) {
  bool start = false, wake = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(item));
    if (running_) {
      wake = std::exchange(waiting_, false);  // only a dispatcher asleep on wake_ needs it
    } else {
      running_ = start = true;
    }
  }
  // After the lock is released: the dispatcher does not wake into a lock still held.
  if (wake) wake_.notify_one();
  if (!start) return 0;
  std::lock_guard<std::mutex> starting(start_mu_);
  // The previous thread has left its loop (running_ was false), so this join is short.
  if (thread_.joinable()) thread_.join();
  try {
    thread_ = std::thread(&Lane::Run, this);
  } catch (const std::system_error&) {
    // The item stays queued; the next Push starts a thread for it.
    QX_SDKLOG("      %s hThread==NULL", "qxsdk::CClientVOQ::InsertCallBackQueue");
    std::lock_guard<std::mutex> lock(mu_);
    running_ = false;
    idle_cv_.notify_all();
  }
  return 0;
}

void EventDispatcher::Lane::Run() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    worker_id_ = std::this_thread::get_id();
  }
  std::vector<CallBackQueueItem> batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (queue_.empty() && !draining_) {
        waiting_ = true;
        wake_.wait_for(lock, idle_, [this] { return !queue_.empty() || draining_; });
        waiting_ = false;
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
    for (CallBackQueueItem& item : batch) {
      // A copy queued on several lanes: only the last lane to reach it delivers it.
      if (!item.barrier || item.barrier->fetch_sub(1) == 1) (*deliver_)(item);
    }
    batch.clear();
  }
}

void EventDispatcher::Lane::Drain() {
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (running_ && worker_id_ == std::this_thread::get_id()) return;
    draining_ = true;
    waiting_ = false;
    wake_.notify_all();
    idle_cv_.wait(lock, [this] { return !running_; });
    draining_ = false;
  }
  std::lock_guard<std::mutex> start(start_mu_);
  if (thread_.joinable()) thread_.join();
}

size_t EventDispatcher::Lane::Pending() {
  std::lock_guard<std::mutex> lock(mu_);
  return queue_.size();
}

bool EventDispatcher::Lane::OnThread() {
  std::lock_guard<std::mutex> lock(mu_);
  return running_ && worker_id_ == std::this_thread::get_id();
}

EventDispatcher::EventDispatcher(Deliver deliver, size_t lanes) : deliver_(std::move(deliver)) {
  if (lanes == 0) lanes = 1;
  for (size_t i = 0; i < lanes; ++i) lanes_.push_back(std::make_unique<Lane>(&deliver_));
}

EventDispatcher::~EventDispatcher() { Drain(); }

int EventDispatcher::Push(CallBackQueueItem item, size_t lane) {
  return lanes_[lane % lanes_.size()]->Push(std::move(item));
}

int EventDispatcher::PushAfterAll(const std::function<CallBackQueueItem()>& make, size_t first, size_t count) {
  if (count == 0) return 0;
  auto left = std::make_shared<std::atomic<int>>(static_cast<int>(count));
  for (size_t i = 0; i < count; ++i) {
    CallBackQueueItem copy = make();
    copy.barrier = left;
    Push(std::move(copy), first + i);
  }
  return 0;
}

void EventDispatcher::Drain() {
  // From inside a host callback nothing is waited for: the lanes empty on their own.
  if (OnDispatcherThread()) return;
  for (auto& lane : lanes_) lane->Drain();
}

size_t EventDispatcher::Pending() {
  size_t n = 0;
  for (auto& lane : lanes_) n += lane->Pending();
  return n;
}

bool EventDispatcher::OnDispatcherThread() {
  for (auto& lane : lanes_)
    if (lane->OnThread()) return true;
  return false;
}

void EventDispatcher::SetIdleTime(std::chrono::milliseconds idle) {
  for (auto& lane : lanes_) lane->SetIdleTime(idle);
}

}  // namespace qxsdk
