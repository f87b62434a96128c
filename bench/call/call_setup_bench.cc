// Call set-up on loopback: from MakeCall to the caller's answered event reaching the host's
// callback, the callee answering at once, two call machines talking through the devserver. The
// baseline is the same signals (the invite to the callee; trying, alerting and the answer back)
// between two raw clients through the same devserver relay, from the invite's write to the
// answer's read, in the same run; three raw request/reply round trips to the devserver are
// printed beside it. Each iteration is timed by hand: the timing thread's own wake-up after
// the callback is the benchmark's, not the set-up's. Joining a meeting (the call to the meeting's id,
// answered by the devserver, which puts the leg into its conference bridge) is set against the
// two-party set-up.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "call/wire_host.h"
#include "common/ratio.h"
#include "devserver/conference_bridge.h"
#include "foundation/trace.h"
#include "tools/test_roster.h"

namespace {

using namespace calltest;

struct World {
  World() {
    g_traceLevel = TRACE_ERR;
    calls = std::make_unique<qx::devserver::DevCalls>(&server);
    server.Start();
    alice = std::make_unique<Side>(server, *calls, "alice");
    bob = std::make_unique<Side>(server, *calls, "bob");
    alice->host.keepRecords = bob->host.keepRecords = false;
    alice->media->keepRecords = bob->media->keepRecords = false;
    QXCallStateMachine* callee = bob->machine.get();
    bob->host.onEvent = [callee](const CallEventRecord& r) {
      if (r.code != kEvtIncomingCall) return;
      callee->alertingCall(r.callId);
      callee->acceptCall(r.callId);
    };
    alice->host.onEvent = [this](const CallEventRecord& r) {
      if (r.code != kEvtAnswered && r.code != kEvtHangup) return;
      if (r.code == kEvtAnswered) answeredAt = std::chrono::steady_clock::now();
      {
        std::lock_guard<std::mutex> g(mu);
        ++(r.code == kEvtAnswered ? answered : released);
      }
      // Woken after the lock is let go, the timing thread does not wait for it once more.
      cv.notify_all();
    };
  }
  ~World() {
    alice.reset();
    bob.reset();
    calls.reset();
    server.Stop();
    bridge.Stop();
  }
  // Calls to the test meeting are answered by the devserver and mixed by its bridge.
  bool ServeMeeting() {
    if (!bridge.Start()) return false;
    calls->ServeMeetings(&roster, &bridge);
    roster.Set([](qx::devserver::RosterMeeting& m) {
      for (const char* user : {"alice", "bob"}) m.members.push_back({user, true, true});
    });
    return true;
  }
  // One call from alice to the number, timed from MakeCall to her answered event; the
  // release and its clean-up are not timed.
  bool TimedCall(benchmark::State& state, const std::string& number, uint64_t n) {
    const std::string id = "bench-" + std::to_string(n);
    const auto start = std::chrono::steady_clock::now();
    alice->machine->makeCall(id, 0, number, 0);
    if (!Wait(answered, n)) {
      state.SkipWithError("no answer");
      return false;
    }
    {
      std::lock_guard<std::mutex> g(mu);  // the callback wrote the time before it counted
      state.SetIterationTime(std::chrono::duration<double>(answeredAt - start).count());
    }
    alice->machine->releaseCall(id, 0, 0);
    Wait(released, n);
    while (alice->machine->SessionCount() || bob->machine->SessionCount())
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    alice->host.Clear();
    bob->host.Clear();
    return true;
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
  std::chrono::steady_clock::time_point answeredAt;
  qxtest::TestRoster roster;
  qx::devserver::ConferenceBridge bridge{&roster};
};

void BM_CallSetup(benchmark::State& state) {
  World w;
  uint64_t n = 0;
  for (auto _ : state)
    if (!w.TimedCall(state, "bob", ++n)) break;
  state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_CallSetup)->UseManualTime()->Repetitions(9);

void BM_MeetingJoin(benchmark::State& state) {
  World w;
  if (!w.ServeMeeting()) {
    state.SkipWithError("no conference bridge");
    return;
  }
  uint64_t n = 0;
  for (auto _ : state)
    if (!w.TimedCall(state, qxtest::kTestMeeting, ++n)) break;
  state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_MeetingJoin)->UseManualTime()->Repetitions(9);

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
BENCHMARK(BM_ThreeRoundTrips)->UseRealTime()->Repetitions(9);

// The signals of one two-party set-up as the machines write them: alice's invite, bob's trying,
// alerting and answer.
struct SetupSignals {
  CallEventDataInner invite, trying, alerting, answer;
};

bool CaptureSignals(SetupSignals* out) {
  World w;
  w.alice->host.keepRecords = w.bob->host.keepRecords = true;
  w.alice->media->keepRecords = w.bob->media->keepRecords = true;
  w.alice->machine->makeCall("capture", 0, "bob", 0);
  if (!w.Wait(w.answered, 1)) return false;
  w.alice->machine->releaseCall("capture", 0, 0);
  w.Wait(w.released, 1);
  auto take = [](Side& side, uint32_t callEvent, CallEventDataInner* signal) {
    for (const SentSignal& s : side.host.Sent())
      if (s.callEvent == callEvent) {
        *signal = s.data;
        return true;
      }
    return false;
  };
  return take(*w.alice, 1, &out->invite) && take(*w.bob, 13, &out->trying) && take(*w.bob, 2, &out->alerting) &&
         take(*w.bob, 4, &out->answer) && out->invite.has_sdp() && out->answer.has_sdp();
}

// The next signal pushed to `client` with this call event; replies and other signals are passed.
bool ReceivePush(qxtest::RawClient& client, uint32_t callEvent) {
  for (;;) {
    MsgLiteInner env;
    if (!client.Receive(&env)) return false;
    if (env.has_clientno()) continue;
    CallEventDataInner signal;
    if (TProtobufCoder::DecodeMessage(&signal, env.data()) == 0 && signal.callevent() == callEvent) return true;
  }
}

void BM_RelayedSignals(benchmark::State& state) {
  SetupSignals signals;
  if (!CaptureSignals(&signals)) {
    state.SkipWithError("no set-up to copy the signals of");
    return;
  }
  qx::devserver::DevServer server;
  qx::devserver::DevCalls calls(&server);
  server.Start();
  qxtest::RawClient alice(server.port());
  auto id = server.WaitForConnection(2000);
  server.WithConnection(id, [&](qx::devserver::Connection& c) { calls.SessionOnline(c, "alice"); });
  qxtest::RawClient bob(server.port());
  id = server.WaitForConnection(2000);
  server.WithConnection(id, [&](qx::devserver::Connection& c) { calls.SessionOnline(c, "bob"); });
  uint32_t serial = 0;
  int64_t items = 0;
  for (auto _ : state) {
    const std::string callId = "relayed-" + std::to_string(items);
    for (CallEventDataInner* s : {&signals.invite, &signals.trying, &signals.alerting, &signals.answer})
      s->set_callid(callId);
    const auto start = std::chrono::steady_clock::now();
    alice.Send(qxtest::InnerEnvelope(127, ++serial, signals.invite));
    if (!ReceivePush(bob, 1)) {
      state.SkipWithError("the invite was not relayed");
      break;
    }
    for (const CallEventDataInner* s : {&signals.trying, &signals.alerting, &signals.answer})
      bob.Send(qxtest::InnerEnvelope(127, ++serial, *s));
    if (!ReceivePush(alice, 4)) {
      state.SkipWithError("the answer was not relayed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ++items;
  }
  state.SetItemsProcessed(items);
  server.Stop();
}
BENCHMARK(BM_RelayedSignals)->UseManualTime()->Repetitions(9);

// Each side runs nine times, in a random order with the others, and the ratios compare medians:
// on a shared machine one run of either side moved by half from the next.
QX_BENCH_INTERLEAVE();
QX_BENCH_RATIO("call_setup_vs_relayed", "BM_CallSetup/manual_time", "BM_RelayedSignals/manual_time");
QX_BENCH_RATIO("call_setup_vs_three_rtt", "BM_CallSetup/manual_time",
               "BM_ThreeRoundTrips/real_time");
QX_BENCH_RATIO("meeting_join_vs_call", "BM_MeetingJoin/manual_time", "BM_CallSetup/manual_time");

}  // namespace
