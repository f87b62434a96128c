// Call set-up on loopback: from MakeCall to the caller's answered event, the callee answering
// at once, two call machines talking through the devserver. The baseline is three raw
// request/reply round trips to the same devserver in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "call/wire_host.h"
#include "common/ratio.h"
#include "foundation/trace.h"

namespace {

using namespace calltest;

struct World {
  World() {
    g_traceLevel = TRACE_ERR;
    calls = std::make_unique<qx::devserver::DevCalls>(&server);
    server.Start();
    alice = std::make_unique<Side>(server, *calls, "alice");
    bob = std::make_unique<Side>(server, *calls, "bob");
    QXCallStateMachine* callee = bob->machine.get();
    bob->host.onEvent = [callee](const CallEventRecord& r) {
      if (r.code != kEvtIncomingCall) return;
      callee->alertingCall(r.callId);
      callee->acceptCall(r.callId);
    };
    alice->host.onEvent = [this](const CallEventRecord& r) {
      if (r.code != kEvtAnswered && r.code != kEvtHangup) return;
      std::lock_guard<std::mutex> g(mu);
      ++(r.code == kEvtAnswered ? answered : released);
      cv.notify_all();
    };
  }
  ~World() {
    alice.reset();
    bob.reset();
    calls.reset();
    server.Stop();
  }
  bool Wait(uint64_t& counter, uint64_t n) {
    std::unique_lock<std::mutex> g(mu);
    return cv.wait_for(g, std::chrono::seconds(10), [&] { return counter >= n; });
  }
  qx::devserver::DevServer server;
  std::unique_ptr<qx::devserver::DevCalls> calls;
  std::unique_ptr<Side> alice, bob;
  std::mutex mu;
  std::condition_variable cv;
  uint64_t answered = 0, released = 0;
};

void BM_CallSetup(benchmark::State& state) {
  World w;
  uint64_t n = 0;
  for (auto _ : state) {
    const std::string id = "bench-" + std::to_string(++n);
    w.alice->machine->makeCall(id, 0, "bob", 0);
    if (!w.Wait(w.answered, n)) {
      state.SkipWithError("no answer");
      break;
    }
    state.PauseTiming();
    w.alice->machine->releaseCall(id, 0, 0);
    w.Wait(w.released, n);
    while (w.alice->machine->SessionCount() || w.bob->machine->SessionCount())
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    w.alice->host.Clear();
    w.bob->host.Clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_CallSetup)->UseRealTime();

void BM_ThreeRoundTrips(benchmark::State& state) {
  qx::devserver::DevServer server;
  qx::devserver::DevCalls calls(&server);
  server.Start();
  qxtest::RawClient client(server.port());
  const auto id = server.WaitForConnection(2000);
  server.WithConnection(id, [&](qx::devserver::Connection& c) { calls.SessionOnline(c, "alice"); });
  CallEventDataInner bye;
  bye.set_callevent(7);
  bye.set_callid("nobody");
  uint32_t serial = 0;
  int64_t items = 0;
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      client.Send(qxtest::InnerEnvelope(127, ++serial, bye));
      MsgLiteInner reply;
      if (!client.Receive(&reply)) {
        state.SkipWithError("no reply");
        return;
      }
    }
    ++items;
  }
  state.SetItemsProcessed(items);
  server.Stop();
}
BENCHMARK(BM_ThreeRoundTrips)->UseRealTime();

QX_BENCH_RATIO("call_setup_vs_three_rtt", "BM_CallSetup/real_time",
               "BM_ThreeRoundTrips/real_time");

}  // namespace
