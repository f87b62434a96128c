#include "events/callback_queue.h"

#include <gtest/gtest.h>

#include "events/client_voq.h"
#include "foundation/batch_end.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace qxsdk {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until `pred` holds.
template <class P>
bool WaitFor(P pred, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Set on the producer threads of the test below: a thread id may be reused once its thread is
// joined, a thread's own flag may not.
thread_local bool t_producer = false;

TEST(EventDispatcher, ManyProducersDeliverEachOnceInQueueOrderOffTheirThreads) {
  constexpr int kProducers = 16;
  constexpr int kTotal = 10000;
  std::mutex seen_mu;
  std::vector<int> seen;
  std::atomic<int> in_callback{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> on_producer{false};

  EventDispatcher dispatcher([&](CallBackQueueItem& item) {
    if (in_callback.fetch_add(1) != 0) overlapped = true;
    {
      std::lock_guard<std::mutex> lock(seen_mu);
      seen.push_back(item.serial);
    }
    if (t_producer) on_producer = true;
    in_callback.fetch_sub(1);
  });
  dispatcher.SetIdleTime(1ms);  // threads come and go while the producers run

  // The order of the queue is the order of taking the ticket, which is held across Push.
  std::mutex ticket_mu;
  int next = 0;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&] {
      t_producer = true;
      for (int i = 0; i < kTotal / kProducers; ++i) {
        std::lock_guard<std::mutex> lock(ticket_mu);
        CallBackQueueItem item;
        item.serial = next++;
        dispatcher.Push(std::move(item));
        if (i % 97 == 0) std::this_thread::yield();
      }
    });
  }
  for (auto& t : producers) t.join();
  dispatcher.Drain();

  ASSERT_EQ(seen.size(), static_cast<size_t>(kTotal));
  for (int i = 0; i < kTotal; ++i) ASSERT_EQ(seen[i], i) << "out of order or lost at " << i;
  EXPECT_FALSE(overlapped.load()) << "two host callbacks ran at once";
  EXPECT_FALSE(on_producer.load()) << "an event was delivered on its producer's thread";
}

// A host callback that blocks holds up its own lane only: another lane's items arrive
// meanwhile, its own lane keeps its order, and an item queued after all lanes comes last.
TEST(EventDispatcher, ABlockedLaneHoldsUpNoOther) {
  std::mutex mu;
  std::vector<int> seen;
  std::atomic<bool> release{false};
  EventDispatcher dispatcher(
      [&](CallBackQueueItem& item) {
        if (item.code == 1) WaitFor([&] { return release.load(); });
        std::lock_guard<std::mutex> lock(mu);
        seen.push_back(item.code);
      },
      3);
  auto push = [&](int code, size_t lane) {
    CallBackQueueItem item;
    item.code = code;
    dispatcher.Push(std::move(item), lane);
  };
  push(1, 1);  // blocks lane 1
  push(2, 1);  // waits behind it
  dispatcher.PushAfterAll(
      [] {
        CallBackQueueItem item;
        item.code = 9;
        return item;
      },
      1, 2);
  push(3, 2);  // another lane, queued after the barrier on it, still arrives now
  push(4, 0);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mu);
    return seen.size() == 2;
  }));
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(std::multiset<int>(seen.begin(), seen.end()), (std::multiset<int>{3, 4}));
  }
  release = true;
  dispatcher.Drain();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(std::vector<int>(seen.begin() + 2, seen.end()), (std::vector<int>{1, 2, 9}));
}

TEST(EventDispatcher, CallbacksMayQueueAndDrainFromInside) {
  std::atomic<int> delivered{0};
  EventDispatcher* self = nullptr;
  EventDispatcher dispatcher([&](CallBackQueueItem& item) {
    if (item.code < 5) {
      CallBackQueueItem next;
      next.code = item.code + 1;
      self->Push(std::move(next));  // a host that calls an export from a callback
    }
    self->Drain();                  // and one that shuts down from a callback
    delivered++;
  });
  self = &dispatcher;
  CallBackQueueItem first;
  first.code = 1;
  dispatcher.Push(std::move(first));
  ASSERT_TRUE(WaitFor([&] { return delivered.load() == 5; }));
  dispatcher.Drain();
  EXPECT_EQ(dispatcher.Pending(), 0u);
}

TEST(EventDispatcher, DrainDeliversEverythingAndARestartWorks) {
  std::atomic<int> delivered{0};
  EventDispatcher dispatcher([&](CallBackQueueItem&) {
    std::this_thread::sleep_for(1ms);
    delivered++;
  });
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 20; ++i) dispatcher.Push(CallBackQueueItem());
    dispatcher.Drain();
    EXPECT_EQ(delivered.load(), 20 * (round + 1));
  }
}

// One item at a time, each pushed a varying moment after the last was delivered: as the lane
// spins, as it goes to sleep, while it sleeps, and (with no idle time) as its thread leaves.
// Every one arrives without waiting for the idle time: none is left in a queue nobody watches.
TEST(EventDispatcher, AnItemPushedAsTheLaneSleepsOrLeavesIsTakenAtOnce) {
  std::mutex mu;
  std::condition_variable cv;
  int delivered = 0;
  EventDispatcher dispatcher([&](CallBackQueueItem&) {
    std::lock_guard<std::mutex> lock(mu);
    ++delivered;
    cv.notify_all();
  });
  for (auto idle : {60000ms, 0ms}) {
    dispatcher.SetIdleTime(idle);
    for (int i = 0; i < 1500; ++i) {
      int want;
      {
        std::lock_guard<std::mutex> lock(mu);
        want = delivered + 1;
      }
      dispatcher.Push(CallBackQueueItem());
      std::unique_lock<std::mutex> lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return delivered >= want; })) << "item " << i << " left behind";
      lock.unlock();
      // 0 to about 60 us: across the lane's spin before it sleeps.
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(i % 61);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    dispatcher.Drain();
  }
}

TEST(EventDispatcher, PayloadsAreOwnedCopies) {
  std::string got;
  EventDispatcher dispatcher([&](CallBackQueueItem& item) { got = item.Payload<char>(); });
  {
    std::string text = "record bytes";
    CallBackQueueItem item;
    item.SetPayload(text.c_str(), text.size());
    dispatcher.Push(std::move(item));
    text.assign(text.size(), 'x');  // the producer's buffer changes at once
  }
  dispatcher.Drain();
  EXPECT_EQ(got, "record bytes");
}

// One lane that records the serials it delivers, in order; `before` runs first for each.
struct RecordingLane {
  explicit RecordingLane(std::function<void(int)> before = nullptr)
      : before_(std::move(before)), dispatcher([this](CallBackQueueItem& item) {
          if (before_) before_(item.serial);
          std::lock_guard<std::mutex> lock(mu);
          seen.push_back(item.serial);
        }) {
    dispatcher.SetIdleTime(std::chrono::milliseconds(60000));  // far beyond every wait here
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mu);
    return seen.size();
  }
  bool CountReaches(size_t n) { return WaitFor([&] { return count() >= n; }, 5s); }
  void push(bool batched) {
    CallBackQueueItem item;
    item.serial = serial++;
    dispatcher.Push(std::move(item), 0, batched);
  }
  void ExpectEachOnceInOrder() {
    dispatcher.Drain();
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_EQ(seen.size(), static_cast<size_t>(serial));
    for (int i = 0; i < serial; ++i) EXPECT_EQ(seen[i], i);
  }

  std::function<void(int)> before_;
  std::mutex mu;
  std::vector<int> seen;
  int serial = 0;
  EventDispatcher dispatcher;  // last: its thread reads the members above
};

// A producer amid a batch (the response thread between received frames) puts off waking a
// sleeping lane; the wake must still come at the batch's end, or after a few dozen items in a
// batch that does not end, never only at the lane's idle time.
TEST(EventDispatcher, BatchedPushesReachASleepingLaneAtTheBatchEndOrEveryFewItems) {
  RecordingLane lane;
  lane.push(false);  // starts the lane's thread
  ASSERT_TRUE(lane.CountReaches(1));
  std::this_thread::sleep_for(20ms);  // it has looked for more and sleeps

  // A short batch: woken at its end.
  qx::SetMoreWaiting(true);
  for (int i = 0; i < 3; ++i) lane.push(true);
  qx::EndBatch();
  EXPECT_FALSE(qx::MoreWaiting());
  ASSERT_TRUE(lane.CountReaches(4));
  std::this_thread::sleep_for(20ms);

  // A batch that does not end here: woken once kWakeEvery items wait.
  qx::SetMoreWaiting(true);
  for (size_t i = 0; i < EventDispatcher::kWakeEvery; ++i) lane.push(true);
  EXPECT_TRUE(lane.CountReaches(4 + EventDispatcher::kWakeEvery));
  qx::EndBatch();

  // Off a batch a batched push wakes at once.
  std::this_thread::sleep_for(20ms);
  lane.push(true);
  EXPECT_TRUE(lane.CountReaches(5 + EventDispatcher::kWakeEvery));
  lane.ExpectEachOnceInOrder();
}

// A lane that is awake (still delivering) when items come amid a producer's batch holds them
// for the batch's end too, or until enough wait, or until another push lets them go; none is
// lost or reordered on the way.
TEST(EventDispatcher, AnAwakeLaneTakesItemsOfABatchAtItsEnd) {
  std::atomic<bool> in_first{false}, release{false};
  RecordingLane lane([&](int serial) {
    // The first item keeps the lane busy until the batch below has begun.
    if (serial != 0) return;
    in_first = true;
    WaitFor([&] { return release.load(); });
  });
  lane.push(false);
  ASSERT_TRUE(WaitFor([&] { return in_first.load(); }, 5s));
  qx::SetMoreWaiting(true);
  for (int i = 0; i < 3; ++i) lane.push(true);
  release = true;
  ASSERT_TRUE(lane.CountReaches(1));
  // Held: the batch goes on (a slow machine only holds them longer).
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(lane.count(), 1u) << "items of an open batch were taken one by one";
  qx::EndBatch();
  ASSERT_TRUE(lane.CountReaches(4));

  // A long batch: handed over once kWakeEvery wait, the rest at its end.
  qx::SetMoreWaiting(true);
  for (size_t i = 0; i < EventDispatcher::kWakeEvery + 5; ++i) lane.push(true);
  EXPECT_TRUE(lane.CountReaches(4 + EventDispatcher::kWakeEvery));
  qx::EndBatch();
  ASSERT_TRUE(lane.CountReaches(static_cast<size_t>(lane.serial)));

  // A push from another thread, off any batch, takes the held ones with it.
  qx::SetMoreWaiting(true);
  for (int i = 0; i < 3; ++i) lane.push(true);
  std::thread other([&] { lane.push(false); });
  other.join();
  EXPECT_TRUE(lane.CountReaches(static_cast<size_t>(lane.serial)));
  qx::EndBatch();
  lane.ExpectEachOnceInOrder();
}

// A late record is recycled once, after the host read it, on the dispatcher's thread.
TEST(EventDispatcher, LateRecordsAreRecycledOnceAfterDelivery) {
  struct Late : LateRecord {
    std::atomic<int>* built;
    std::atomic<int>* recycled;
    std::thread::id* where;
    void* Build() override {
      built->fetch_add(1);
      return this;
    }
    void Recycle(std::unique_ptr<LateRecord> self) override {
      *where = std::this_thread::get_id();
      recycled->fetch_add(1);
      self.reset();
    }
  };
  std::atomic<int> built{0}, recycled{0}, recycled_before_build{0};
  std::thread::id where, delivered_on;
  EventDispatcher dispatcher([&](CallBackQueueItem& item) {
    if (recycled.load() != built.load()) recycled_before_build++;
    item.Record<char>();
    delivered_on = std::this_thread::get_id();
  });
  for (int i = 0; i < 5; ++i) {
    auto late = std::make_unique<Late>();
    late->built = &built;
    late->recycled = &recycled;
    late->where = &where;
    CallBackQueueItem item;
    item.late = std::move(late);
    dispatcher.Push(std::move(item));
  }
  dispatcher.Drain();
  EXPECT_EQ(built.load(), 5);
  EXPECT_EQ(recycled.load(), 5);
  EXPECT_EQ(recycled_before_build.load(), 0);
  EXPECT_EQ(where, delivered_on);
  EXPECT_NE(where, std::this_thread::get_id());
}

// The versions in hand: the lowest is what the delivered point stays below, whatever order
// they return in (lanes return theirs independently) and however often one was queued.
TEST(DeliveriesInHand, TheLowestHeldVersionStaysLowestUntilItsLastCountReturns) {
  struct Step {
    char op;  // 'a' add, 'h' add if held, 'r' release
    uint64_t v;
    bool result;      // of 'h' and 'r'
    uint64_t lowest;  // 0: none in hand
  };
  const Step steps[] = {
      {'a', 10, true, 10}, {'a', 11, true, 10}, {'a', 12, true, 10},
      {'r', 11, true, 10},   // out of order: 10 still in hand
      {'r', 11, false, 10},  // its count is spent
      {'h', 11, false, 10},  // nor can it be held again
      {'h', 10, true, 10},   // a second item of 10
      {'r', 10, false, 10}, {'r', 10, true, 12},
      {'a', 9, true, 9},     // a version below (the server's counter went back)
      {'a', 12, true, 9},    // a second count of 12
      {'r', 9, true, 12}, {'r', 12, false, 12}, {'r', 12, true, 0},
      {'r', 12, false, 0}, {'h', 12, false, 0},
      {'a', 20, true, 20}, {'a', 22, true, 20}, {'a', 21, true, 20},  // one in between
      {'r', 20, true, 21}, {'r', 21, true, 22}, {'r', 22, true, 0},
  };
  DeliveriesInHand hand;
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    if (s.op == 'a') hand.Add(s.v);
    if (s.op == 'h') {
      EXPECT_EQ(hand.AddIfHeld(s.v), s.result);
    }
    if (s.op == 'r') {
      EXPECT_EQ(hand.Release(s.v), s.result);
    }
    if (s.lowest == 0) {
      EXPECT_TRUE(hand.empty());
    } else {
      ASSERT_FALSE(hand.empty());
      EXPECT_EQ(hand.lowest(), s.lowest);
    }
  }
}

// Versions handed over without the ledger lock count as held as soon as anything under the
// lock looks, and a version handed in a generation that has ended holds nothing in the next.
TEST(DeliveriesInHand, HandedVersionsAreHeldAndAGenerationEndDropsThem) {
  DeliveriesInHand hand;
  uint32_t g1 = 0, g2 = 0;
  ASSERT_TRUE(hand.Hand(5, &g1));
  ASSERT_TRUE(hand.Hand(6, &g2));
  EXPECT_EQ(g1, hand.generation());
  EXPECT_EQ(g2, g1);
  ASSERT_FALSE(hand.empty());
  EXPECT_EQ(hand.lowest(), 5u);
  EXPECT_TRUE(hand.AddIfHeld(6));  // a second item of 6
  EXPECT_TRUE(hand.Release(5));
  EXPECT_FALSE(hand.Release(6));
  EXPECT_TRUE(hand.Release(6));
  EXPECT_TRUE(hand.empty());

  uint32_t old = 0;
  ASSERT_TRUE(hand.Hand(7, &old));
  hand.clear();
  EXPECT_NE(hand.generation(), old);
  EXPECT_TRUE(hand.empty());
  EXPECT_FALSE(hand.Release(7));
}

// Only a version above every one so far goes into the ring, so the lowest taken in is the
// lowest of all; one below (the server's counter went back) or a repeat is added under the
// lock instead. A new generation starts anywhere.
TEST(DeliveriesInHand, OnlyAHigherVersionIsHandedWithoutTheLock) {
  DeliveriesInHand hand;
  uint32_t g = 0;
  hand.Add(10);
  EXPECT_FALSE(hand.Hand(9, &g));
  EXPECT_FALSE(hand.Hand(10, &g));
  EXPECT_TRUE(hand.Hand(11, &g));
  EXPECT_FALSE(hand.Hand(11, &g));
  hand.Add(9);
  EXPECT_EQ(hand.lowest(), 9u);
  EXPECT_TRUE(hand.Release(9));
  EXPECT_TRUE(hand.Release(10));
  EXPECT_EQ(hand.lowest(), 11u);
  EXPECT_TRUE(hand.Release(11));
  EXPECT_TRUE(hand.empty());
  hand.clear();
  EXPECT_TRUE(hand.Hand(1, &g));
  EXPECT_EQ(hand.lowest(), 1u);

  // Versions read anew at a login: any version above those still in hand (1) is handed again.
  EXPECT_TRUE(hand.Hand(500, &g));
  EXPECT_TRUE(hand.Release(500));  // out of order: its place stays until 1 returns
  EXPECT_FALSE(hand.Hand(2, &g));
  hand.Rebase();
  EXPECT_FALSE(hand.Hand(2, &g));
  EXPECT_TRUE(hand.Release(1));
  hand.Rebase();
  EXPECT_TRUE(hand.empty());
  EXPECT_TRUE(hand.Hand(2, &g));
  EXPECT_EQ(hand.lowest(), 2u);
}

// A ring that the lock's side has not emptied refuses more; the caller then adds under the
// lock, which takes in the ring first, so nothing handed is lost.
TEST(DeliveriesInHand, AFullRingRefusesUntilTakenIn) {
  DeliveriesInHand hand;
  uint32_t g = 0;
  uint64_t v = 1;
  while (hand.Hand(v, &g)) ++v;
  const uint64_t refused = v;
  EXPECT_GT(refused, 1u);
  hand.Add(refused);
  EXPECT_EQ(hand.lowest(), 1u);
  EXPECT_TRUE(hand.Hand(refused + 1, &g));
  for (uint64_t r = 1; r <= refused + 1; ++r) ASSERT_TRUE(hand.Release(r)) << r;
  EXPECT_TRUE(hand.empty());
}

// One thread hands versions over without the lock while another, under it, returns each as
// soon as it may: every version is found in hand exactly once, and the lowest in hand is
// never above one not yet returned.
TEST(DeliveriesInHand, HandOverAndReleaseOnTwoThreads) {
  constexpr uint64_t kCount = 200000;
  DeliveriesInHand hand;
  std::mutex lock;
  std::atomic<uint64_t> handed{0};
  std::thread producer([&] {
    for (uint64_t v = 1; v <= kCount; ++v) {
      uint32_t g = 0;
      if (!hand.Hand(v, &g)) {
        std::lock_guard<std::mutex> guard(lock);
        hand.Add(v);
      }
      handed.store(v, std::memory_order_release);
    }
  });
  uint64_t failures = 0;
  for (uint64_t v = 1; v <= kCount; ++v) {
    while (handed.load(std::memory_order_acquire) < v) std::this_thread::yield();
    std::lock_guard<std::mutex> guard(lock);
    if (hand.empty() || hand.lowest() != v || !hand.Release(v)) ++failures;
  }
  producer.join();
  EXPECT_EQ(failures, 0u);
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_TRUE(hand.empty());
}

}  // namespace
}  // namespace qxsdk
