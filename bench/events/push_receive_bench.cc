// Received texts per second: message pushes written by the devserver on a loopback socket,
// through the transport, the core, the version order and the queue, to the host's message
// callback, with the versions stored in the local database as each delivery ends. The
// baseline is the least any receiver does with the same frames in the same run: it decodes
// them (frame head, envelope, push) and stores their versions in SQLite (write-ahead log, the
// same table and statement), one transaction per batch. A batch is one burst of 20,000 texts
// that the devserver writes in as few writes as the socket takes, so that its own thread hop
// and the first message's wake-ups are a small part of what is timed.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ratio.h"
#include "devserver/dev_messages.h"
#include "devserver/dev_server.h"
#include "devserver/login_service.h"
#include "events/client_voq.h"
#include "login/MsgLite.pb.h"
#include "login/PushMsg.pb.h"
#include "qxsdk/qxsdk.h"
#include "schema/coder.h"
#include "transport/tcp_frame.h"

namespace {

constexpr int kBatch = 20000;
std::atomic<int64_t> g_received{0};
std::atomic<int> g_state{-1};
// The count the timed loop waits for: the callback that reaches it wakes the loop, so the
// waiting takes no processor time from the receiver (a poll every few microseconds would).
std::atomic<int64_t> g_want{INT64_MAX};
std::mutex g_mu;
std::condition_variable g_arrived;

void OnMessage(MessageRecord*) {
  if (g_received.fetch_add(1, std::memory_order_acq_rel) + 1 == g_want.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_arrived.notify_all();
  }
}

bool WaitForReceived(int64_t want, int seconds) {
  std::unique_lock<std::mutex> lock(g_mu);
  return g_arrived.wait_for(lock, std::chrono::seconds(seconds), [want] { return g_received.load() >= want; });
}

// One burst of pushes from alice to bob, versions first .. first + kBatch - 1, back to back.
std::string Frames(uint64_t first) {
  std::string out;
  for (int i = 0; i < kBatch; ++i) {
    PushMsgInner m;
    m.set_version(first + i);
    m.set_msgsender("alice");
    m.set_msgreceiver("bob");
    m.set_msgcontent("text number " + std::to_string(first + i));
    m.set_msgdatecreated("20261228000000");
    TProtobufCoder body;
    body.EncodeMessage(m);
    MsgLiteInner env;
    env.set_type(19);
    env.set_errorcode(200);
    // The envelope carries the push framed by the coder, as the service sends it.
    env.set_data(std::string(body.Encoded()));
    TProtobufCoder frame;
    frame.EncodeMessage(env);
    out += frame.Encoded();
  }
  return out;
}

template <class P>
bool WaitFor(P done, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  return true;
}

std::string TempFolder() {
  char dir[] = "/tmp/qx_push_XXXXXX";
  return mkdtemp(dir) ? std::string(dir) : std::string();
}

void BM_PushReceive(benchmark::State& state) {
  g_state = -1;  // Google Benchmark runs this more than once in the process
  const std::string dir = TempFolder();
  qx::devserver::DevServer server;
  qx::devserver::DevMessages messages(&server, ":memory:");
  qx::devserver::LoginService login(&server);
  login.AddAccount("bench", "bob", "bench-token");
  messages.FollowLogins(&login);
  if (dir.empty() || !server.Start()) {
    state.SkipWithError("no devserver");
    return;
  }
  GeneralCallBackInterface g{};
  g.pfonConnectState = [](int s, int) { g_state = s; };
  MessageCallBackInterface m{};
  m.pfonReceiveMessage = OnMessage;
  SetGeneralCallBackFuction(&g);
  SetMessageCallBackFunction(&m);
  QXSDK_Initialize();
  // The database goes to the folder of the (absent) configuration file.
  SetServerEnvType(0, (dir + "/sdk_server_config.xml").c_str());
  SetServerAddress("127.0.0.1", server.port(), "127.0.0.1", server.port());
  LoginInfo info{};
  info.authType = 1;
  info.userName = "bob";
  info.appId = "bench";
  info.token = "bench-token";
  info.timestamp = "20261228000000";
  Login(&info);
  if (!WaitFor([] { return g_state == 0; }, 20)) {
    state.SkipWithError("login failed");
  } else {
    const auto conn = login.lastConnection();
    uint64_t next = qxsdk::CClientVOQ::GetInstance().GetLastFetchedVersion() + 1;
    for (auto _ : state) {
      state.PauseTiming();
      const std::string frames = Frames(next);
      const int64_t want = g_received.load() + kBatch;
      g_want.store(want);
      next += kBatch;
      state.ResumeTiming();
      server.Send(conn, frames);
      if (!WaitForReceived(want, 60)) {
        state.SkipWithError("pushes did not arrive");
        break;
      }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
  }
  QXSDK_UnInitialize();
  server.Stop();
  if (std::system(("rm -rf " + dir).c_str()) != 0) state.SkipWithError("temporary folder left behind");
}

void BM_PushDecodeBaseline(benchmark::State& state) {
  const std::string dir = TempFolder();
  sqlite3* db = nullptr;
  sqlite3_open((dir + "/baseline.db").c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
  sqlite3_exec(db,
               "create table version(userid varchar(256),newvno unsigned long long,fetchedno unsigned long long);"
               "insert into version values('bench_bob',0,0);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* update = nullptr;
  sqlite3_prepare_v2(db, "update version set newvno=?,fetchedno=? where userid=?;", -1, &update, nullptr);
  uint64_t next = 1;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string frames = Frames(next);
    next += kBatch;
    state.ResumeTiming();
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(frames.data());
    size_t at = 0;
    while (at < frames.size()) {
      size_t len = 0, head = 0;
      if (qx::transport::ParseFrameHead(p + at, frames.size() - at, &len, &head) !=
          qx::transport::FrameHead::kComplete) {
        break;
      }
      MsgLiteInner env;
      PushMsgInner push;
      if (TProtobufCoder::DecodeMessage(&env, p + at, static_cast<int32_t>(head + len)) == 0 &&
          TProtobufCoder::DecodeMessage(&push, env.data().data(), static_cast<int32_t>(env.data().size())) == 0) {
        sqlite3_bind_int64(update, 1, static_cast<sqlite3_int64>(push.version()));
        sqlite3_bind_int64(update, 2, static_cast<sqlite3_int64>(push.version()));
        sqlite3_bind_text(update, 3, "bench_bob", -1, SQLITE_STATIC);
        sqlite3_step(update);
        sqlite3_reset(update);
        benchmark::DoNotOptimize(push.msgcontent().data());
      }
      at += head + len;
    }
    sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  sqlite3_finalize(update);
  sqlite3_close(db);
  if (std::system(("rm -rf " + dir).c_str()) != 0) state.SkipWithError("temporary folder left behind");
}

// A single sample a side moved the ratio from 0.84 to 2.2 between runs on a quiet machine.
BENCHMARK(BM_PushReceive)->Iterations(12)->Repetitions(7)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushDecodeBaseline)->Iterations(12)->Repetitions(7)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

QX_BENCH_INTERLEAVE();
QX_BENCH_RATIO("push_receive_vs_baseline", "BM_PushReceive/iterations:12/real_time",
               "BM_PushDecodeBaseline/iterations:12/real_time");
