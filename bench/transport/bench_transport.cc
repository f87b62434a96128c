// Frames through our transport to the devserver and back, against a plain TCP client and a
// plain TCP echo doing the same in the same run. Both keep the same number of frames in flight.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ratio.h"
#include "devserver/dev_server.h"
#include "platform/socket_io.h"
#include "transport/tcp_frame.h"
#include "transport/transport_hvk.h"

namespace {

using qx::platform::UniqueFd;

constexpr int kSmallBody = 64;
constexpr int kBulkBody = 64 * 1024;

// Frames back from the server, counted by whoever reads them.
struct Echoes {
  std::mutex mu;
  std::condition_variable cv;
  int64_t received = 0;

  void Add(int64_t n) {
    {
      std::lock_guard<std::mutex> lock(mu);
      received += n;
    }
    cv.notify_all();
  }
  // Waits until at most `window` frames are still out.
  void WaitWindow(int64_t sent, int64_t window) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return sent - received < window; });
  }
};

Echoes* g_echoes = nullptr;

void OnMessage(const char*, int, const char*, int) { g_echoes->Add(1); }

int64_t WindowFor(int body) { return body <= kSmallBody ? 64 : 8; }

std::string FrameOf(int body) {
  std::string payload(static_cast<size_t>(body), 'q');
  std::vector<uint8_t> f =
      qx::transport::MakeFrame(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
  return std::string(f.begin(), f.end());
}

void SetCounters(benchmark::State& state, int64_t frames, int body) {
  state.SetItemsProcessed(frames);
  state.SetBytesProcessed(frames * body);
}

void BM_Transport(benchmark::State& state) {
  const int body = static_cast<int>(state.range(0));
  qx::devserver::DevServerOptions options;
  options.record_frames = false;
  qx::devserver::DevServer server(options);
  server.AddFrameHandler([](qx::devserver::Connection& c, const uint8_t* frame, size_t size) {
    c.SendRaw(frame, size);
    return true;
  });
  if (!server.Start()) {
    state.SkipWithError("devserver did not start");
    return;
  }
  Echoes echoes;
  g_echoes = &echoes;
  TransportCallbacks callbacks{};
  callbacks.read_message = OnMessage;
  init_transport_hvk(&callbacks);
  const std::string frame = FrameOf(body);
  const auto send = [&](int is_init) {
    return send_message_hvk(frame.data(), static_cast<int>(frame.size()), "127.0.0.1", server.port(),
                            is_init, 0, "", 0, 0, "", "");
  };
  if (send(1) != 0) {
    state.SkipWithError("no connection");
  } else {
    echoes.WaitWindow(1, 1);
    int64_t sent = 1;
    const int64_t window = WindowFor(body);
    for (auto _ : state) {
      echoes.WaitWindow(sent, window);
      if (send(0) != 0) {
        state.SkipWithError("send failed");
        break;
      }
      ++sent;
    }
    echoes.WaitWindow(sent, 1);
    SetCounters(state, sent - 1, body);
  }
  quit_transport_hvk();
  g_echoes = nullptr;
  init_transport_hvk(nullptr);  // leave the process as it was for the next benchmark
  quit_transport_hvk();
}

// The baseline: a blocking TCP echo thread and a client whose reader thread splits frames.
void BM_PlainTcp(benchmark::State& state) {
  const int body = static_cast<int>(state.range(0));
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  ::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::listen(listener.get(), 1);
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len);
  std::thread echo([&] {
    UniqueFd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    std::vector<char> buf(256 * 1024);
    for (;;) {
      ssize_t n = qx::platform::RecvSome(peer.get(), buf.data(), buf.size());
      if (n <= 0 || !qx::platform::SendAll(peer.get(), buf.data(), static_cast<size_t>(n), 5000)) return;
    }
  });
  UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ::connect(client.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a));
  Echoes echoes;
  std::thread reader([&] {
    std::vector<uint8_t> held(512 * 1024);
    size_t have = 0;
    for (;;) {
      if (held.size() - have < 64 * 1024) held.resize(held.size() * 2);
      ssize_t n = qx::platform::RecvSome(client.get(), held.data() + have, held.size() - have);
      if (n <= 0) return;
      have += static_cast<size_t>(n);
      bool invalid = false;
      int64_t frames = 0;
      size_t used = qx::transport::SplitFrames(held.data(), have, &invalid, [&](const qx::transport::FrameSpan&) {
        ++frames;
        return true;
      });
      std::memmove(held.data(), held.data() + used, have - used);
      have -= used;
      if (frames) echoes.Add(frames);
    }
  });
  const std::string frame = FrameOf(body);
  const int64_t window = WindowFor(body);
  int64_t sent = 0;
  for (auto _ : state) {
    echoes.WaitWindow(sent, window);
    if (!qx::platform::SendAll(client.get(), frame.data(), frame.size(), 5000)) {
      state.SkipWithError("send failed");
      break;
    }
    ++sent;
  }
  echoes.WaitWindow(sent, 1);
  SetCounters(state, sent, body);
  ::shutdown(client.get(), SHUT_RDWR);
  reader.join();
  echo.join();
}

BENCHMARK(BM_Transport)->Arg(kSmallBody)->Arg(kBulkBody)->UseRealTime()->Repetitions(9);
BENCHMARK(BM_PlainTcp)->Arg(kSmallBody)->Arg(kBulkBody)->UseRealTime()->Repetitions(9);
// Nine samples a side: with five, two slow ones of ours against three quick ones of the plain
// socket gave 0.73 for a pair that stands at 1.07-1.38.
QX_BENCH_INTERLEAVE();

QX_BENCH_RATIO("transport_small_frames", "BM_Transport/64/real_time", "BM_PlainTcp/64/real_time");
QX_BENCH_RATIO("transport_bulk", "BM_Transport/65536/real_time", "BM_PlainTcp/65536/real_time");

}  // namespace
