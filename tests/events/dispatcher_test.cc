#include "events/callback_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

TEST(EventDispatcher, PayloadsAreOwnedCopies) {
  std::string got;
  EventDispatcher dispatcher([&](CallBackQueueItem& item) { got = item.payload.data(); });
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

}  // namespace
}  // namespace qxsdk
