#include "events/callback_queue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "foundation/batch_end.h"
#include "foundation/qxlog.h"
#include "platform/thread.h"

namespace qxsdk {

void RecordBytes::AssignZeros(size_t size) {
  clear();
  block_ = static_cast<char*>(calloc(1, kHeader + size));
  if (block_ == nullptr) throw std::bad_alloc();
  *reinterpret_cast<size_t*>(block_) = size;
}

void RecordBytes::Assign(const void* data, size_t len) {
  clear();
  // Records are large (a message is kilobytes): one allocation, one copy.
  block_ = static_cast<char*>(malloc(kHeader + len + 1));
  if (block_ == nullptr) throw std::bad_alloc();
  *reinterpret_cast<size_t*>(block_) = len + 1;
  if (len != 0) memcpy(block_ + kHeader, data, len);
  block_[kHeader + len] = '\0';
}

void RecordBytes::clear() {
  free(block_);
  block_ = nullptr;
}

void CallBackQueueItem::SetPayload(const void* data, size_t len) { payload.Assign(data, len); }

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
  bool Take(size_t size, RecordBytes* out) {
    std::lock_guard<std::mutex> g(mu_);
    if (kept_.empty() || kept_.back().size() != size) return false;
    out->swap(kept_.back());
    kept_.pop_back();
    return true;
  }
  void Give(RecordBytes* storage) {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (kept_.size() >= kKept) return;
    }
    memset(storage->data(), 0, storage->size());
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
  std::vector<RecordBytes> kept_;
};

}  // namespace

void CallBackQueueItem::NewPayload(size_t len) {
  if (len >= PayloadPool::kLeast && PayloadPool::Get().Take(len + 1, &payload)) return;
  payload.AssignZeros(len + 1);
}

void CallBackQueueItem::ReusePayload() {
  // Only what was used is written: the producer's next item goes into this storage, and a
  // line the dispatcher left modified is one more to fetch back.
  if (payload.size() >= PayloadPool::kLeast) PayloadPool::Get().Give(&payload);
  if (!payload.empty()) payload.clear();
  if (late) {
    LateRecord* record = late.get();
    record->Recycle(std::move(late));
  }
}

class EventDispatcher::Lane {
 public:
  Lane(const Deliver* deliver, const Drained* drained) : deliver_(deliver), drained_(drained) {}
  ~Lane() { Drain(); }

  int Push(CallBackQueueItem&& item, bool batched);
  void Drain();
  size_t Pending() {
    // In this order: TakeAll raises in_batch_ before it clears queued_.
    const size_t queued = queued_.load(std::memory_order_acquire);
    return queued + in_batch_.load(std::memory_order_acquire);
  }
  bool OnThread();
  void SetIdleTime(std::chrono::milliseconds idle) { idle_ = idle; }

 private:
  void Run();
  void Start();
  // Swaps everything pushed so far into `out` (empty on entry), oldest first.
  void TakeAll(std::vector<CallBackQueueItem>* out);
  bool Queued() { return queued_.load(std::memory_order_acquire) != 0; }
  // Items to take now: none is held for its producer's batch end (see Push), or enough are.
  bool Ready() {
    const size_t queued = queued_.load(std::memory_order_acquire);
    return queued != 0 && (!held_.load(std::memory_order_relaxed) || queued >= kWakeEvery ||
                           draining_.load(std::memory_order_relaxed));
  }
  // True when items are ready within kSpin.
  bool SpinForWork();
  // Waits a moment (kGather at most) for more items to join those queued.
  void Gather();
  static constexpr std::chrono::microseconds kGather{2};
  static constexpr size_t kGatherEnough = 32;
  // Under qlock_: whether the dispatcher may sleep, and if so it is marked asleep.
  bool SleepIfIdleLocked();
  // Wakes the dispatcher that was marked asleep (the caller cleared the mark under qlock_).
  void Wake();
  static void DeferredWake(void* lane);
  static constexpr std::chrono::microseconds kSpin{30};

  const Deliver* deliver_;
  const Drained* drained_;
  std::chrono::milliseconds idle_{20};
  // The producers' line. They append under a spin lock held for a move, and decide under it
  // whether the dispatcher must be woken or started (asleep_, running_ are written under it
  // too), so that a push costs one atomic exchange and a steady stream no system call. The
  // dispatcher swaps the buffer out under it; the buffers trade places and keep their
  // storage, so a steady stream allocates nothing per item.
  alignas(64) std::atomic_flag qlock_ = ATOMIC_FLAG_INIT;
  std::vector<CallBackQueueItem> queue_;  // under qlock_
  std::atomic<size_t> queued_{0};         // queue_.size(), read without the lock
  // Items queued amid a producer's batch wait for its end (or for kWakeEvery of them) even
  // when the dispatcher is awake: taken one by one as they come, each would hand the queue's
  // and the delivery ledger's cache lines between the two threads.
  std::atomic<bool> held_{false};  // written under qlock_
  bool urgent_ = false;            // under qlock_: an item not to be held is queued
  bool asleep_ = false;            // under qlock_: the dispatcher waits on wake_
  bool running_ = false;           // under qlock_: a dispatcher thread is in Run
  std::atomic<bool> wake_deferred_{false};  // a Wake waits for a producer's batch end
  // The dispatcher's own line: what Pending() reads of the batch in hand.
  alignas(64) std::atomic<size_t> in_batch_{0};  // taken by the dispatcher, not yet all delivered
  alignas(64) std::mutex mu_;  // the dispatcher's sleep, its leaving and draining
  std::condition_variable wake_;
  std::condition_variable idle_cv_;
  std::atomic<bool> draining_{false};  // written under mu_
  std::thread::id worker_id_;  // under mu_
  std::mutex start_mu_;        // orders joining the last thread and starting the next
  std::thread thread_;
};

int EventDispatcher::Lane::Push(CallBackQueueItem&& item, bool batched) {
  // Amid a batch of received frames one wake-up at its end serves them all, and the
  // dispatcher takes them together; a long batch still hands them over every kWakeEvery items
  // so the host is not kept waiting. Any other item is taken at once, with those before it.
  bool amid = false, wake = false, start = false;
  {
    SpinGuard guard(qlock_);
    queue_.push_back(std::move(item));
    const size_t queued = queue_.size();
    queued_.store(queued, std::memory_order_release);
    amid = batched && queued < kWakeEvery && qx::MoreWaiting();
    if (!amid) urgent_ = true;
    const bool hold = amid && !urgent_;
    if (held_.load(std::memory_order_relaxed) != hold) held_.store(hold, std::memory_order_relaxed);
    if (asleep_ && !amid) {
      asleep_ = false;
      wake = true;
    }
    if (!running_) running_ = start = true;
  }
  if (amid && !wake_deferred_.exchange(true)) qx::AtBatchEnd(&Lane::DeferredWake, this);
  if (wake) Wake();
  if (start) Start();
  return 0;
}

void EventDispatcher::Lane::Wake() {
  // Taking the lock orders this wake-up after the dispatcher began to wait (it marked itself
  // asleep with mu_ held).
  { std::lock_guard<std::mutex> lock(mu_); }
  wake_.notify_one();
}

void EventDispatcher::Lane::DeferredWake(void* lane) {
  Lane* self = static_cast<Lane*>(lane);
  // In this order: a producer amid a batch of its own in between registers its own end.
  self->wake_deferred_.store(false);
  bool wake = false;
  {
    SpinGuard guard(self->qlock_);
    self->held_.store(false, std::memory_order_relaxed);
    if (self->asleep_ && !self->queue_.empty()) {
      self->asleep_ = false;
      wake = true;
    }
  }
  if (wake) self->Wake();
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
    {
      SpinGuard guard(qlock_);
      running_ = false;
    }
    idle_cv_.notify_all();
  }
}

void EventDispatcher::Lane::TakeAll(std::vector<CallBackQueueItem>* out) {
  SpinGuard guard(qlock_);
  out->swap(queue_);
  in_batch_.store(out->size(), std::memory_order_relaxed);
  queued_.store(0, std::memory_order_release);
  urgent_ = false;
}

bool EventDispatcher::Lane::SleepIfIdleLocked() {
  if (Ready() || draining_.load(std::memory_order_relaxed)) return false;
  asleep_ = true;
  return true;
}

void EventDispatcher::Lane::Gather() {
  const auto end = std::chrono::steady_clock::now() + kGather;
  // Each look at the count pulls its line from the producer: look rarely.
  while (queued_.load(std::memory_order_relaxed) < kGatherEnough && std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 16; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  }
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
  bool streaming = false;  // items were waiting when the last batch was delivered
  for (;;) {
    if (Ready()) {
      // Items that keep coming while this thread delivers are left a moment to gather: taken
      // one at a time, each costs the producer the queue's line and lock back from this core.
      if (streaming) Gather();
      TakeAll(&batch);
    }
    if (!batch.empty()) {
      // The host gets one item at a time, in push order.
      for (CallBackQueueItem& item : batch) {
        // A copy queued on several lanes: only the last lane to reach it delivers it.
        if (!item.extras || !item.extras->barrier || item.extras->barrier->fetch_sub(1) == 1) (*deliver_)(item);
        item.ReusePayload();
      }
      const size_t delivered = batch.size();
      batch.clear();
      in_batch_.store(0, std::memory_order_release);
      told_idle = false;
      streaming = Queued();
      if (!streaming && *drained_) (*drained_)(false);
      // A full gather is no stream to slow down.
      if (delivered >= kGatherEnough) streaming = false;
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
        bool asleep;
        {
          SpinGuard guard(qlock_);
          asleep = SleepIfIdleLocked();
        }
        if (asleep) {
          // A producer that clears asleep_ (under qlock_) wakes it through mu_, so the wake
          // cannot come between this look and the wait.
          woken = wake_.wait_for(lock, idle_, [this] {
            SpinGuard guard(qlock_);
            return !asleep_ || draining_.load(std::memory_order_relaxed);
          });
          SpinGuard guard(qlock_);
          asleep_ = false;
        }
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
      // Leaving, unless a producer pushed after the last look: it saw running_ and started
      // no thread, so this one stays.
      {
        SpinGuard guard(qlock_);
        if (!queue_.empty()) continue;
        running_ = false;
      }
      worker_id_ = std::thread::id();
      idle_cv_.notify_all();
      return;
    }
  }
}

void EventDispatcher::Lane::Drain() {
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (worker_id_ == std::this_thread::get_id()) return;
    draining_ = true;
    {
      SpinGuard guard(qlock_);
      asleep_ = false;
    }
    wake_.notify_all();
    idle_cv_.wait(lock, [this] {
      SpinGuard guard(qlock_);
      return !running_;
    });
    draining_ = false;
  }
  std::lock_guard<std::mutex> start(start_mu_);
  if (thread_.joinable()) thread_.join();
}

bool EventDispatcher::Lane::OnThread() {
  std::lock_guard<std::mutex> lock(mu_);
  return worker_id_ == std::this_thread::get_id();
}

EventDispatcher::EventDispatcher(Deliver deliver, size_t lanes, Drained drained)
    : deliver_(std::move(deliver)), drained_(std::move(drained)) {
  if (lanes == 0) lanes = 1;
  for (size_t i = 0; i < lanes; ++i) lanes_.push_back(std::make_unique<Lane>(&deliver_, &drained_));
}

EventDispatcher::~EventDispatcher() { Drain(); }

int EventDispatcher::Push(CallBackQueueItem&& item, size_t lane, bool batched) {
  return lanes_[lane % lanes_.size()]->Push(std::move(item), batched);
}

int EventDispatcher::PushAfterAll(const std::function<CallBackQueueItem()>& make, size_t first, size_t count) {
  if (count == 0) return 0;
  auto left = std::make_shared<std::atomic<int>>(static_cast<int>(count));
  for (size_t i = 0; i < count; ++i) {
    CallBackQueueItem copy = make();
    copy.Extra().barrier = left;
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
