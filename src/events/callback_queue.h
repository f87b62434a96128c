// Host events and their delivery. Producers (the core's threads) queue an item on a lane and
// return; per lane, one dispatcher thread at a time hands the items to the host in queue order,
// exactly once, with no lock held while the host runs. A lane's thread starts when an item
// arrives and none is running, and ends once its queue has stayed empty for a short idle time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qxsdk {

// The members only group, meeting and call events use: kept out of line so that the common
// item stays small and cheap to move.
struct CallBackQueueExtras {
  std::string groupId;
  std::string member;
  int confirm = -1;
  std::vector<std::string> members;
  int forbid = 0;
  uint8_t ruleForbid = 0;
  std::string meetingId;
  std::string operation;
  std::string interphoneId;
  int requestControl = 0;
  std::string targetId;
  std::string controller;
  int type = 0;
  std::vector<std::string> contacts;
  int width = 0;
  int height = 0;
  std::vector<char> payload2;  // a second record (a group notice's own)
  std::vector<char> records;   // `count` fixed-size records back to back
  uint64_t newestVersion = 0;  // event 372: the server's newest message version
  // Set on the copies PushAfterAll queues: the lanes still to reach them.
  std::shared_ptr<std::atomic<int>> barrier;
};

// Owned bytes of a record, with a trailing zero byte: one pointer to a block that holds its
// size before them, so that a queue item fits one cache line.
class RecordBytes {
 public:
  RecordBytes() = default;
  ~RecordBytes() { clear(); }
  RecordBytes(RecordBytes&& o) noexcept : block_(o.block_) { o.block_ = nullptr; }
  RecordBytes& operator=(RecordBytes&& o) noexcept {
    if (this != &o) {
      clear();
      block_ = o.block_;
      o.block_ = nullptr;
    }
    return *this;
  }
  RecordBytes(const RecordBytes&) = delete;
  RecordBytes& operator=(const RecordBytes&) = delete;

  // `size` bytes, all zero.
  void AssignZeros(size_t size);
  // The `len` bytes at `data` and a zero byte after them.
  void Assign(const void* data, size_t len);
  char* data() const { return block_ ? block_ + kHeader : nullptr; }
  size_t size() const { return block_ ? *reinterpret_cast<const size_t*>(block_) : 0; }
  bool empty() const { return block_ == nullptr; }
  void clear();
  void swap(RecordBytes& o) noexcept { std::swap(block_, o.block_); }

 private:
  static constexpr size_t kHeader = 16;  // keeps the bytes as aligned as malloc's own
  char* block_ = nullptr;
};

// A record built by the dispatcher just before the host reads it, so that its producer is
// spared the kilobytes of a message record: into storage of the dispatcher's own thread,
// valid until that thread builds the next one.
struct LateRecord {
  virtual ~LateRecord() = default;
  virtual void* Build() = 0;
  // Called with its own ownership once the host has read it (on the dispatcher): the place to
  // hand the storage back to the thread that made it; by default it is freed.
  virtual void Recycle(std::unique_ptr<LateRecord> self) { self.reset(); }
  size_t conversation = 0;  // the hash a received message's lane is chosen by
};

// A lock held for a few instructions (a move, a swap), where a mutex's sleep would cost more
// than the wait.
class SpinGuard {
 public:
  explicit SpinGuard(std::atomic_flag& flag) : flag_(flag) {
    while (flag_.test_and_set(std::memory_order_acquire)) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  }
  ~SpinGuard() { flag_.clear(std::memory_order_release); }
  SpinGuard(const SpinGuard&) = delete;
  SpinGuard& operator=(const SpinGuard&) = delete;

 private:
  std::atomic_flag& flag_;
};

// One queued host event; owns everything it holds. One cache line: the dispatcher reads each
// item just after its producer wrote it, and every line of it crosses between their cores.
struct alignas(64) CallBackQueueItem {
  int code = 0;
  int reason = 0;
  int serial = 0;
  int count = 0;  // records in the extras' `records`, or texts in their contacts
  int64_t version = 0;
  // A received message's version while the host has not returned from it (0: none), and the
  // delivery ledger's generation it belongs to.
  uint64_t heldVersion = 0;
  uint32_t heldGeneration = 0;
  RecordBytes payload;  // the record handed to the host, with a trailing zero byte
  std::unique_ptr<LateRecord> late;  // in place of the payload
  std::unique_ptr<CallBackQueueExtras> extras;

  CallBackQueueExtras& Extra() {
    if (!extras) extras.reset(new CallBackQueueExtras());
    return *extras;
  }
  void SetPayload(const void* data, size_t len);
  template <class T>
  void SetRecord(const T& record) { SetPayload(&record, sizeof record); }
  template <class T>
  void SetRecords(const std::vector<T>& list) {
    count = static_cast<int>(list.size());
    const char* p = reinterpret_cast<const char*>(list.data());
    Extra().records.assign(p, p + list.size() * sizeof(T));
  }
  // A zeroed record of type T as the payload, to be filled in place: a message record is
  // kilobytes, built once where the host will read it.
  template <class T>
  T* NewRecord() {
    NewPayload(sizeof(T));
    return reinterpret_cast<T*>(payload.data());
  }
  // `len` zero bytes and the trailing one, in storage a delivered item gave back when there
  // is some (ReusePayload).
  void NewPayload(size_t len);
  // Keeps the payload's storage for the next NewPayload: a burst of messages then writes into
  // memory already mapped and warm rather than into fresh pages; a late record is recycled.
  void ReusePayload();
  // The record: built now when it is a late one.
  template <class T>
  T* Record() {
    return late ? static_cast<T*>(late->Build()) : Payload<T>();
  }
  template <class T>
  T* Payload() { return payload.size() >= sizeof(T) ? reinterpret_cast<T*>(payload.data()) : nullptr; }
  template <class T>
  T* Records() { return count > 0 && extras ? reinterpret_cast<T*>(extras->records.data()) : nullptr; }
};
static_assert(sizeof(CallBackQueueItem) == 64, "a queue item is one cache line");

class EventDispatcher {
 public:
  using Deliver = std::function<void(CallBackQueueItem&)>;
  // `lanes` independent queues, each with its own dispatcher thread: items of one lane reach
  // the host in their queue order, one at a time; a host callback that blocks holds up its own
  // lane only.
  // `drained` (optional) runs on a lane's thread each time it has delivered a batch and finds
  // nothing more queued (false), and once more before an idle lane's thread ends (true): the
  // place for work that can wait for the end of a burst.
  using Drained = std::function<void(bool idle)>;
  explicit EventDispatcher(Deliver deliver, size_t lanes = 1, Drained drained = nullptr);
  ~EventDispatcher();
  EventDispatcher(const EventDispatcher&) = delete;
  EventDispatcher& operator=(const EventDispatcher&) = delete;

  // Queues the item on a lane (taken modulo the lane count) and makes sure that lane's
  // dispatcher thread runs; returns 0. With `batched`, on a thread amid a batch (MoreWaiting)
  // a sleeping dispatcher is woken at the batch's end, or once kWakeEvery items wait, rather
  // than for this item.
  int Push(CallBackQueueItem&& item, size_t lane = 0, bool batched = false);
  static constexpr size_t kWakeEvery = 64;
  // Queues a copy of the item (made by `make`) on each of the lanes [first, first + count):
  // it is delivered once, by the last of them to reach it, so after everything queued
  // before it on all of them.
  int PushAfterAll(const std::function<CallBackQueueItem()>& make, size_t first, size_t count);
  // Delivers what is queued, then joins the dispatcher threads. From inside a host callback
  // it returns at once for the callback's own lane (its thread ends on its own afterwards).
  void Drain();
  size_t Pending();
  bool OnDispatcherThread();
  // How long an idle dispatcher waits for the next item before it ends.
  void SetIdleTime(std::chrono::milliseconds idle);
  size_t lanes() const { return lanes_.size(); }

 private:
  class Lane;
  Deliver deliver_;
  Drained drained_;
  std::vector<std::unique_ptr<Lane>> lanes_;
};

}  // namespace qxsdk
