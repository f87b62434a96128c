// Events per second from the core's callback slot to the host's callback: the client layer's
// whole path (table check, queue item, dispatcher thread, delivery step) against a plain
// mutex-and-condition-variable queue with one consumer thread, in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/ratio.h"
#include "events/client_table.h"
#include "events/client_voq.h"
#include "qxsdk/qxsdk.h"

namespace {

// Both sides run the same loop: reset g_delivered, send n events from this thread, and wait until
// the host callback has counted all n on the consumer's side. The figure is therefore delivered
// events per second, not just queued ones. Only the path between sending and callback differs.
std::atomic<int64_t> g_delivered{0};

// The acquire load pairs with the callbacks' release increments. Yielding instead of sleeping adds
// no timer delay to the batch.
void WaitDelivered(int64_t n) {
  while (g_delivered.load(std::memory_order_acquire) < n) std::this_thread::yield();
}

void BM_Ours(benchmark::State& state) {
  GeneralCallBackInterface g{};
  g.pfonPublishPresence = [](unsigned, int) { g_delivered.fetch_add(1, std::memory_order_release); };
  SetGeneralCallBackFuction(&g);
  ClientCallBackInterface slots;
  qxsdk::FillClientCallBackInterface(&slots);
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // No late event can disturb the reset, since the previous batch was waited for in full.
    g_delivered = 0;
    for (int i = 0; i < n; ++i) slots.onPublishPresence(static_cast<unsigned>(i), 200);
    WaitDelivered(n);
  }
  qxsdk::CClientVOQ::GetInstance().StopDelivery();
  state.SetItemsProcessed(state.iterations() * n);
}

// The baseline: one consumer thread that lives for the whole run.
struct PlainQueue {
  struct Item {
    int code, serial, reason;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Item> items;
  bool stop = false;
  void (*host)(unsigned, int) = nullptr;
  // Declared last because the thread starts during construction and uses the members above. It
  // reads `host` only after taking an item, so setting `host` before the first Push is enough.
  std::thread consumer{[this] {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      cv.wait(lock, [this] { return stop || !items.empty(); });
      // Reached only when stopping, so items still queued are delivered before the thread ends.
      if (items.empty()) return;
      Item item = items.front();
      items.pop_front();
      // The host is called without the lock, so the sender can go on pushing meanwhile.
      lock.unlock();
      host(static_cast<unsigned>(item.serial), item.reason);
      lock.lock();
    }
  }};
  void Push(int serial, int reason) {
    {
      std::lock_guard<std::mutex> lock(mu);
      items.push_back({308, serial, reason});
    }
    cv.notify_one();
  }
  ~PlainQueue() {
    {
      std::lock_guard<std::mutex> lock(mu);
      // Set under the lock, or the consumer could miss the wake-up between checking its condition
      // and going to sleep.
      stop = true;
    }
    cv.notify_one();
    consumer.join();
  }
};

void BM_Baseline(benchmark::State& state) {
  PlainQueue q;
  q.host = [](unsigned, int) { g_delivered.fetch_add(1, std::memory_order_release); };
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    g_delivered = 0;
    for (int i = 0; i < n; ++i) q.Push(i, 200);
    WaitDelivered(n);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Real time, because the delivery happens on another thread.
BENCHMARK(BM_Ours)->Arg(10000)->MinTime(0.05)->Repetitions(7)->UseRealTime();
BENCHMARK(BM_Baseline)->Arg(10000)->MinTime(0.05)->Repetitions(7)->UseRealTime();
QX_BENCH_INTERLEAVE();
QX_BENCH_RATIO("event_delivery", "BM_Ours/10000/real_time", "BM_Baseline/10000/real_time");

}  // namespace
