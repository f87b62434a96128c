// End-to-end latency on loopback: from SendTextMessage in this process to the message
// callback of the receiver, a qxchat process that prints every callback at once: export,
// request manager, devserver, push, the receiver's handler, queue, dispatcher and host.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "devserver/dev_messages.h"
#include "devserver/dev_server.h"
#include "devserver/login_service.h"
#include "qxsdk/qxsdk.h"

namespace {

std::atomic<int> g_state{-1};
std::atomic<long> g_received{-1};  // the number in the receiver's last message
std::atomic<bool> g_receiver_online{false};

// Follows the receiver's output: its connection and the number each message carries.
void ReadReceiver(FILE* out) {
  char line[4096];
  while (fgets(line, sizeof line, out)) {
    if (getenv("QX_BENCH_VERBOSE")) fputs(line, stderr);
    if (strstr(line, "pfonConnectState(state=0")) g_receiver_online = true;
    const char* text = strstr(line, "pfonReceiveMessage(");
    if (text && (text = strstr(text, "text=")) != nullptr) g_received = std::atol(text + 5);
  }
}

template <class P>
bool WaitFor(P done, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

void BM_SendToReceiveCallback(benchmark::State& state) {
  g_state = -1;
  g_received = -1;
  g_receiver_online = false;
  qx::devserver::DevServer server;
  qx::devserver::DevMessages messages(&server, ":memory:");
  qx::devserver::LoginService login(&server);
  login.AddAccount("qxchat", "alice", "qxchat-token");
  login.AddAccount("qxchat", "bob", "qxchat-token");
  messages.FollowLogins(&login);
  if (!server.Start()) {
    state.SkipWithError("devserver did not start");
    return;
  }
  char data[] = "/tmp/qx_latency_XXXXXX";
  if (mkdtemp(data) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::string cmd = "exec " QX_QXCHAT " --server 127.0.0.1:" + std::to_string(server.port()) +
                    " --user bob --data " + data + " --expect stop --timeout 120 2>&1";
  FILE* receiver = popen(cmd.c_str(), "r");
  if (receiver == nullptr) {
    state.SkipWithError("qxchat did not start");
    return;
  }
  std::thread reader(ReadReceiver, receiver);

  GeneralCallBackInterface g{};
  g.pfonConnectState = [](int s, int) { g_state = s; };
  SetGeneralCallBackFuction(&g);
  QXSDK_Initialize();
  SetServerAddress("127.0.0.1", server.port(), "127.0.0.1", 1);
  LoginInfo info{};
  info.authType = 1;
  info.userName = "alice";
  info.appId = "qxchat";
  info.token = "qxchat-token";
  info.timestamp = "20261227000000";
  Login(&info);
  if (!WaitFor([] { return g_state == 0 && g_receiver_online; }, 20)) {
    state.SkipWithError("login failed");
  } else {
    long n = 0;
    for (auto _ : state) {
      std::string text = std::to_string(++n);
      int serial = 0;
      SendTextMessage(&serial, "bob", text.c_str(), 1, "", nullptr);
      if (!WaitFor([n] { return g_received.load() == n; }, 5)) {
        state.SkipWithError("a message did not arrive");
        break;
      }
    }
    state.SetItemsProcessed(state.iterations());
  }
  int serial = 0;
  SendTextMessage(&serial, "bob", "stop", 1, "", nullptr);
  // The reader owns the stream until the receiver's end of output: closing it under the
  // reader's next fgets freed the stream beneath it (free(): invalid pointer, now and then).
  reader.join();
  pclose(receiver);
  std::string cleanup = std::string("rm -rf ") + data;
  if (std::system(cleanup.c_str()) != 0) state.SkipWithError("temporary folder left behind");
  QXSDK_UnInitialize();
  server.Stop();
}

// The request manager refuses a host's request past 1,000 a minute (kFlood), and a run lasts
// well under a minute: it stays below that.
BENCHMARK(BM_SendToReceiveCallback)->Iterations(800)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
