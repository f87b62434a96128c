#include "events/callback_queue.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "foundation/batch_end.h"
#include "foundation/qxlog.h"
#include "platform/thread.h"

namespace qxsdk {

void CallBackQueueItem::SetPayload(const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  // Records are large (a message is kilobytes): one allocation, one copy.
  payload.reserve(len + 1);
  payload.assign(p, p + len);
  payload.push_back('\0');
}

namespace {

// Payload storage of delivered items, zeroed by the dispatcher that delivered them and kept
// for the next records (a few dozen, enough for a host that keeps pace with a burst): the
// producer then writes a record into memory that is mapped, warm and already clear.
class PayloadPool {
 public:
  static PayloadPool& Get() {
    static PayloadPool* pool = new PayloadPool();  // outlives every dispatcher thread
    return *pool;
  }
  // Swaps in zeroed storage of exactly `size` bytes; false when none is kept.
  bool Take(size_t size, std::vector<char>* out) {
    std::lock_guard<std::mutex> g(mu_);
    if (kept_.empty() || kept_.back().size() != size) return false;
    out->swap(kept_.back());
    kept_.pop_back();
    return true;
  }
  void Give(std::vector<char>* storage) {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (kept_.size() >= kKept) return;
    }
    std::fill(storage->begin(), storage->end(), '\0');
    std::lock_guard<std::mutex> g(mu_);
    if (kept_.size() >= kKept) return;
    // Storage of one size only: the message records.
    if (!kept_.empty() && kept_.back().size() != storage->size()) kept_.clear();
    kept_.emplace_back();
    kept_.back().swap(*storage);
  }
  // Only storage of this size or more is worth keeping.
  static constexpr size_t kLeast = 4096;

 private:
  static constexpr size_t kKept = 64;
  std::mutex mu_;
  std::vector<std::vector<char>> kept_;
};

}  // namespace

void CallBackQueueItem::NewPayload(size_t len) {
  if (len >= PayloadPool::kLeast && PayloadPool::Get().Take(len + 1, &payload)) return;
  payload.assign(len + 1, '\0');
}

void CallBackQueueItem::ReusePayload() {
  if (payload.size() >= PayloadPool::kLeast) PayloadPool::Get().Give(&payload);
  payload.clear();
  if (late) {
    LateRecord* record = late.get();
    record->Recycle(std::move(late));
  }
}

class EventDispatcher::Lane {
 public:
  Lane(const Deliver* deliver, const Drained* drained) : deliver_(deliver), drained_(drained) {}
  ~Lane() { Drain(); }

  int Push(CallBackQueueItem item, bool batched);
  void Drain();
  size_t Pending() { return queued_.load() + in_batch_.load(); }
  bool OnThread();
  void SetIdleTime(std::chrono::milliseconds idle) { idle_ = idle; }

 private:
  void Run();
  void Start();
  // Swaps everything pushed so far into `out` (empty on entry), oldest first.
  void TakeAll(std::vector<CallBackQueueItem>* out);
  bool Queued() { return queued_.load() != 0; }
  // Items to take now: none is held for its producer's batch end (see Push), or enough are.
  bool Ready() {
    const size_t queued = queued_.load();
    return queued != 0 && (!held_.load() || queued >= kWakeEvery || draining_.load());
  }
  // True when items are ready within kSpin.
  bool SpinForWork();
  // Wakes the dispatcher when it sleeps.
  void Wake();
  static void DeferredWake(void* lane);
  static constexpr std::chrono::microseconds kSpin{30};

  const Deliver* deliver_;
  const Drained* drained_;
  std::chrono::milliseconds idle_{20};
  // Producers append under a spin lock held for a move, the dispatcher swaps the buffer out
  // under it; the buffers trade places and keep their storage, so a steady stream allocates
  // nothing per item. The flags below tell a producer whether it must wake or start a
  // dispatcher, so that a steady stream costs it no system call.
  std::atomic_flag qlock_ = ATOMIC_FLAG_INIT;
  std::vector<CallBackQueueItem> queue_;  // under qlock_
  std::atomic<size_t> queued_{0};         // queue_.size()
  std::atomic<size_t> in_batch_{0};       // taken by the dispatcher, not yet all delivered
  std::atomic<bool> running_{false};
  std::atomic<bool> sleeping_{false};
  std::atomic<bool> wake_deferred_{false};  // a Wake waits for a producer's batch end
  // Items queued amid a producer's batch wait for its end (or for kWakeEvery of them) even
  // when the dispatcher is awake: taken one by one as they come, each would hand the queue's
  // and the delivery ledger's cache lines between the two threads.
  std::atomic<bool> held_{false};  // written under qlock_ (DeferredWake clears it)
  bool urgent_ = false;  // under qlock_: an item not to be held is queued
  std::mutex mu_;  // the dispatcher's sleep, its leaving and draining
  std::condition_variable wake_;
  std::condition_variable idle_cv_;
  std::atomic<bool> draining_{false};  // written under mu_
  std::thread::id worker_id_;  // under mu_
  std::mutex start_mu_;        // orders joining the last thread and starting the next
  std::thread thread_;
};

int EventDispatcher::Lane::Push(CallBackQueueItem item, bool batched) {
  // Amid a batch of received frames one wake-up at its end serves them all, and the
  // dispatcher takes them together; a long batch still hands them over every kWakeEvery items
  // so the host is not kept waiting. Any other item is taken at once, with those before it.
  bool amid = false;
  {
    SpinGuard guard(qlock_);
    queue_.push_back(std::move(item));
    const size_t queued = queue_.size();
    queued_.store(queued);
    amid = batched && queued < kWakeEvery && qx::MoreWaiting();
    if (!amid) urgent_ = true;
    const bool hold = amid && !urgent_;
    if (held_.load(std::memory_order_relaxed) != hold) held_.store(hold);
  }
  if (amid && !wake_deferred_.exchange(true)) qx::AtBatchEnd(&Lane::DeferredWake, this);
  if (sleeping_.load()) {
    if (!amid) Wake();
    return 0;
  }
  bool idle = false;
  if (!running_.load() && running_.compare_exchange_strong(idle, true)) Start();
  return 0;
}

void EventDispatcher::Lane::Wake() {
  if (sleeping_.load() && sleeping_.exchange(false)) {
    // Taking the lock orders this wake-up after the dispatcher's last look at the stack.
    { std::lock_guard<std::mutex> lock(mu_); }
    wake_.notify_one();
  }
}

void EventDispatcher::Lane::DeferredWake(void* lane) {
  Lane* self = static_cast<Lane*>(lane);
  // In this order: a producer amid a batch of its own in between registers its own end.
  self->wake_deferred_.store(false);
  self->held_.store(false);
  if (self->Queued()) self->Wake();
}

void EventDispatcher::Lane::Start() {
  std::lock_guard<std::mutex> start(start_mu_);
  // The previous thread has left its loop (running_ was false), so this join is short.
  if (thread_.joinable()) thread_.join();
  try {
    thread_ = std::thread(&Lane::Run, this);
  } catch (const std::system_error&) {
    // The item stays queued; the next Push starts a thread for it.
    QX_SDKLOG("      %s hThread==NULL", "qxsdk::CClientVOQ::InsertCallBackQueue");
    std::lock_guard<std::mutex> lock(mu_);
    running_.store(false);
    idle_cv_.notify_all();
  }
}

void EventDispatcher::Lane::TakeAll(std::vector<CallBackQueueItem>* out) {
  SpinGuard guard(qlock_);
  out->swap(queue_);
  in_batch_.store(out->size());
  queued_.store(0);
  urgent_ = false;
}

bool EventDispatcher::Lane::SpinForWork() {
  const auto end = std::chrono::steady_clock::now() + kSpin;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (Ready()) return true;
      // Items held for a batch's end come with a wake-up: watching the queue's count meanwhile
      // would only pull its line away from the producer at each push.
      if (held_.load(std::memory_order_relaxed)) return false;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (std::chrono::steady_clock::now() >= end) return false;
  }
}

void EventDispatcher::Lane::Run() {
  qx::SetCurrentThreadName("qx-deliver");
  {
    std::lock_guard<std::mutex> lock(mu_);
    worker_id_ = std::this_thread::get_id();
  }
  std::vector<CallBackQueueItem> batch;
  bool told_idle = false;  // the drained step has run for the idle lane
  for (;;) {
    if (Ready()) TakeAll(&batch);
    if (!batch.empty()) {
      // The host gets one item at a time, in push order.
      for (CallBackQueueItem& item : batch) {
        // A copy queued on several lanes: only the last lane to reach it delivers it.
        if (!item.barrier || item.barrier->fetch_sub(1) == 1) (*deliver_)(item);
        item.ReusePayload();
      }
      batch.clear();
      in_batch_.store(0);
      told_idle = false;
      if (!Queued() && *drained_) (*drained_)(false);
      continue;
    }
    // A stream of items a little slower than their delivery would put this thread to sleep
    // and cost the producer a wake-up per item: look again for a few microseconds first.
    if (!told_idle && SpinForWork()) continue;
    {
      std::unique_lock<std::mutex> lock(mu_);
      bool woken = false;
      // Items held for a producer's batch end keep even an idle lane waiting for them.
      if (!draining_ && (!told_idle || Queued())) {
        sleeping_.store(true);
        // A producer that clears sleeping_ has woken it, so it must not sleep on: it looks again.
        woken = wake_.wait_for(lock, idle_, [this] { return Ready() || draining_ || !sleeping_.load(); });
        sleeping_.store(false);
      }
      if (Queued()) continue;
      // Woken for items already taken (a wake-up put off to a batch's end): back to sleep.
      if (woken && !draining_) continue;
      if (!told_idle && *drained_) {
        told_idle = true;
        lock.unlock();
        (*drained_)(true);
        continue;
      }
      // Leaving: a producer that pushed after the last look either sees running_ false and
      // starts a new dispatcher, or is seen here, and this one stays.
      running_.store(false);
      bool idle = false;
      if (Queued() && running_.compare_exchange_strong(idle, true)) continue;
      worker_id_ = std::thread::id();
      idle_cv_.notify_all();
      return;
    }
  }
}

void EventDispatcher::Lane::Drain() {
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (running_.load() && worker_id_ == std::this_thread::get_id()) return;
    draining_ = true;
    wake_.notify_all();
    idle_cv_.wait(lock, [this] { return !running_.load(); });
    draining_ = false;
  }
  std::lock_guard<std::mutex> start(start_mu_);
  if (thread_.joinable()) thread_.join();
}

bool EventDispatcher::Lane::OnThread() {
  std::lock_guard<std::mutex> lock(mu_);
  return running_.load() && worker_id_ == std::this_thread::get_id();
}

EventDispatcher::EventDispatcher(Deliver deliver, size_t lanes, Drained drained)
    : deliver_(std::move(deliver)), drained_(std::move(drained)) {
  if (lanes == 0) lanes = 1;
  for (size_t i = 0; i < lanes; ++i) lanes_.push_back(std::make_unique<Lane>(&deliver_, &drained_));
}

EventDispatcher::~EventDispatcher() { Drain(); }

int EventDispatcher::Push(CallBackQueueItem item, size_t lane, bool batched) {
  return lanes_[lane % lanes_.size()]->Push(std::move(item), batched);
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
