// Latency of one text message on loopback, through the inner interface, the service core, the
// request manager and the transport to the devserver: from the send call to the send result
// (arg 0), and from the send call to the receiver's message callback (arg 1; the client writes
// to its own account, so that the one core of the process is also the receiver). The baseline
// does the same over a raw TCP socket with hand-made protobuf envelopes to the same devserver,
// in the same run. Each benchmark also reports the process CPU time per message. Each
// iteration is timed by hand, up to the callback's entry (ours) or the reply's read (the
// baseline's): the timing thread's own wake-up after the callback is the benchmark's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/bench_support.h"
#include "common/ratio.h"
#include "core/voq_client.h"
#include "core/voq_client_messages.h"
#include "devserver/dev_messages.h"
#include "devserver/login_service.h"
#include "foundation/trace.h"
#include "login/SendMsg.pb.h"
#include "login/UserAuth.pb.h"
#include "messages/raw_client.h"
#include "platform/clock.h"

namespace {

const char kApp[] = "app-bench";
const char kText[] = "a short benchmark message of typical length";
// The request manager lets 1,000 requests a minute through; the clock jumps a minute after
// every batch, with the timer paused.
constexpr int kBatch = 900;

using qxbench::CpuSeconds;

struct Signal {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t count = 0;
  std::chrono::steady_clock::time_point at;  // of the last bump
  void Bump() {
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> lock(mu);
      ++count;
      at = now;
    }
    cv.notify_all();
  }
  bool WaitFor(uint64_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return count >= n; });
  }
};

Signal g_connected, g_results, g_received;

// The server and the client, set up once for the whole run.
class Bench {
 public:
  static Bench& Get() {
    static Bench b;
    return b;
  }
  // The core's threads stop before the server, the clock and the callbacks' signals go.
  ~Bench() { unInitialize(); }
  qx::devserver::DevServer& server() { return server_; }
  qx::ManualClock& clock() { return clock_.clock(); }
  // A minute passes, gently, so that heartbeats stay answered.
  void NextWindow() {
    for (int i = 0; i < 13; ++i) {
      clock_->AdvanceMs(5000);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  Bench() : messages_(&server_, ":memory:"), login_(&server_) {
    for (const char* user : {"alice", "bob"}) login_.AddAccount(kApp, user, std::string("tok-") + user);
    messages_.FollowLogins(&login_);
    server_.Start();
    SetTraceConsoleEcho(false);
    ClientCallBackInterface c{};
    c.onConnect = [](unsigned, int reason, const char*, int) {
      if (reason == 200) g_connected.Bump();
      return 0;
    };
    c.onSendMessage = [](unsigned, int) {
      g_results.Bump();
      return 0;
    };
    c.onReceiveMessage = [](uint64_t, const char*) {
      g_received.Bump();
      return 0;
    };
    c.onGetMsgVersion = [](uint64_t*) { return 0; };
    servicecoreInitialize(&c);
    setInternalDNS(0, nullptr, -1);
    setServerAddress(5003002, "127.0.0.1", server_.port(), "127.0.0.1", 1, nullptr, 0);
    setEncryptEnabled(true);
    uint32_t serial = 0;
    connectToVOQ(&serial, "alice", "tok-alice", kApp, 20, "imei-bench", 5, 1, 3, "", "", "", "", "");
    g_connected.WaitFor(1);
  }

  qx::ScopedManualClock clock_{static_cast<int64_t>(qx::WallMs())};
  qx::devserver::DevServer server_{[] {
    qx::devserver::DevServerOptions o;
    o.record_frames = false;
    return o;
  }()};
  qx::devserver::DevMessages messages_;
  qx::devserver::LoginService login_;
};

void BM_Ours(benchmark::State& state) {
  Bench& bench = Bench::Get();
  const bool to_self = state.range(0) == 1;
  const char* receiver = to_self ? "alice" : "bob";
  Signal& done = to_self ? g_received : g_results;
  const double cpu0 = CpuSeconds();
  static int64_t in_window = 0;  // counts across the runs the library makes
  for (auto _ : state) {
    uint64_t want;
    {
      std::lock_guard<std::mutex> lock(done.mu);
      want = done.count + 1;
    }
    uint32_t serial = 0;
    const auto start = std::chrono::steady_clock::now();
    sendTextMessage(&serial, 1, receiver, kText, "", false, "");
    if (!done.WaitFor(want)) {
      state.SkipWithError("no result");
      break;
    }
    {
      std::lock_guard<std::mutex> lock(done.mu);
      state.SetIterationTime(std::chrono::duration<double>(done.at - start).count());
    }
    if (++in_window == kBatch) {
      g_results.WaitFor(g_results.count);  // nothing left pending
      bench.NextWindow();
      in_window = 0;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["cpu_us_per_msg"] = (CpuSeconds() - cpu0) * 1e6 / static_cast<double>(state.iterations());
}

void BM_Baseline(benchmark::State& state) {
  Bench& bench = Bench::Get();
  const bool to_self = state.range(0) == 1;
  qxtest::RawClient raw(bench.server().port());
  UserAuthInner auth;
  auth.set_authtype(3);
  auth.set_appid(kApp);
  auth.set_username("bob");
  auth.set_token("tok-bob");
  MsgLiteInner reply;
  if (!raw.ok() || !raw.Send(qxtest::InnerEnvelope(20, 1, auth)) || !raw.Receive(&reply)) {
    state.SkipWithError("raw login failed");
    return;
  }
  SendMsgInner msg;
  msg.set_msgreceiver(to_self ? "bob" : "alice-offline");
  msg.set_msgcontent(kText);
  uint32_t serial = 10;
  const double cpu0 = CpuSeconds();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!raw.Send(qxtest::InnerEnvelope(29, ++serial, msg))) break;
    // The reply, and for the receiver's side the push as well.
    const int frames = to_self ? 2 : 1;
    for (int i = 0; i < frames; ++i) {
      if (!raw.Receive(&reply)) {
        state.SkipWithError("no reply");
        return;
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["cpu_us_per_msg"] = (CpuSeconds() - cpu0) * 1e6 / static_cast<double>(state.iterations());
}

}  // namespace

// The send results' pair runs in repetitions, the two sides' taken in a random order, and
// compares their medians: both sides meet the shared machine's slow moments alike, and what
// one run leaves behind (messages stored for an account that never confirms) costs the next
// nothing. The receivers' pair runs once: each of our messages to ourselves is confirmed, and
// the devserver's confirmation walks every message the account has stored, so each repetition
// would find a longer history than the one before (in five, 165 us rose to 337).
BENCHMARK(BM_Ours)->Arg(0)->UseManualTime()->Repetitions(7);
BENCHMARK(BM_Baseline)->Arg(0)->UseManualTime()->Repetitions(7);
BENCHMARK(BM_Ours)->Arg(1)->UseManualTime();
BENCHMARK(BM_Baseline)->Arg(1)->UseManualTime();
QX_BENCH_INTERLEAVE();
QX_BENCH_RATIO("message_latency", "BM_Ours/0/manual_time", "BM_Baseline/0/manual_time");
QX_BENCH_RATIO("message_delivery_latency", "BM_Ours/1/manual_time", "BM_Baseline/1/manual_time");
