// A whole login on loopback (TCP connect, TLS handshake, login request and reply through the
// request manager and the service core) against a bare TCP connect plus TLS handshake to the
// same devserver, in the same run.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "common/ratio.h"
#include "core/service_core.h"
#include "core/voq_client.h"
#include "devserver/dev_server.h"
#include "devserver/login_service.h"
#include "foundation/trace.h"
#include "platform/socket_io.h"
#include "platform/tls_client.h"
#include "transport/transport_hvk.h"

namespace {

// Both benchmarks run against one process-wide Env, which starts the devserver and initializes the
// client on first use, before the timed loop. A login runs asynchronously: connectToVOQ starts it,
// OnConnect counts the success in g_logins under g_mu, and the benchmark waits on g_cv until the
// count passes the value it read beforehand. The baseline drives the socket and the TLS handshake
// itself, on the benchmark's own thread. Each iteration counts as one item, so the ratio at the
// end is logins per second over handshakes per second.
std::mutex g_mu;
std::condition_variable g_cv;
int g_logins = 0;

// Only reason 200 is counted. A refused login leaves the counter alone, so it surfaces as the
// five-second timeout in BM_LoginOverTls.
int OnConnect(uint32_t, int32_t reason, const char*, int32_t) {
  if (reason == 200) {
    std::lock_guard<std::mutex> g(g_mu);
    ++g_logins;
    g_cv.notify_all();
  }
  return 0;
}

// A self-signed certificate for 127.0.0.1, made with the openssl tool in a fresh folder.
struct Certificate {
  std::string dir, cert, key;
  Certificate() {
    // mkdtemp writes the chosen name over the X's, hence a writable array and not a string
    // literal.
    char tmpl[] = "/tmp/qxbench-XXXXXX";
    dir = mkdtemp(tmpl);
    cert = dir + "/cert.pem";
    key = dir + "/key.pem";
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                            "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
                            key + " -out " + cert + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "openssl failed\n");
  }
  ~Certificate() { std::filesystem::remove_all(dir); }
};

struct Env {
  // Members are destroyed in reverse order: the login service goes before the server whose pointer
  // it was given, and the certificate folder goes last.
  Certificate certificate;
  std::unique_ptr<qx::devserver::DevServer> server;
  std::unique_ptr<qx::devserver::LoginService> login;
  Env() {
    qx::devserver::DevServerOptions opts;
    opts.cert_file = certificate.cert;
    opts.key_file = certificate.key;
    opts.record_frames = false;
    server = std::make_unique<qx::devserver::DevServer>(opts);
    login = std::make_unique<qx::devserver::LoginService>(server.get());
    login->AddAccount("app", "bench", "secret");
    server->Start();
    // The certificate is self-signed, so the client has to be given it as its own CA file before
    // the first handshake.
    qx::platform::SetTlsCaFile(certificate.cert);
    SetTraceConsoleEcho(false);
    ClientCallBackInterface client{};
    client.onConnect = &OnConnect;
    servicecoreInitialize(&client);
    setInternalDNS(0, nullptr, -1);
    setServerAddress(5003002, "127.0.0.1", server->tls_port(), "127.0.0.1", 1, nullptr, 0);
    setHttpsPort(28090, 28888, server->tls_port());
  }
  ~Env() {
    // The client goes down before the server it talks to.
    unInitialize();
    server->Stop();
  }
};

Env& Environment() {
  static Env env;
  return env;
}

void BM_LoginOverTls(benchmark::State& state) {
  Env& env = Environment();
  for (auto _ : state) {
    state.PauseTiming();
    // Dropping the connections, untimed, makes each login pay for a fresh TCP connect and TLS
    // handshake.
    transport_hvk_closeAll();
    int before;
    {
      std::lock_guard<std::mutex> g(g_mu);
      before = g_logins;
    }
    state.ResumeTiming();
    uint32_t serial = 0;
    connectToVOQ(&serial, "bench", "secret", "app", 20, "imei", 5, 2, 3, "", "", "", "", "");
    std::unique_lock<std::mutex> g(g_mu);
    // The predicate is checked under g_mu before the first sleep, so a login that completes before
    // this wait begins is still seen.
    if (!g_cv.wait_for(g, std::chrono::seconds(5), [&] { return g_logins > before; })) {
      state.SkipWithError("login timed out");
      break;
    }
  }
  (void)env;
  state.SetItemsProcessed(state.iterations());
}

void BM_TlsConnect(benchmark::State& state) {
  Env& env = Environment();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(env.server->tls_port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (auto _ : state) {
    qx::platform::UniqueFd fd = qx::platform::OpenTcpSocket(AF_INET);
    int error = 0;
    if (qx::platform::ConnectTcp(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr), 5000, &error) !=
        qx::platform::ConnectStatus::kConnected) {
      state.SkipWithError("connect failed");
      break;
    }
    // Declared after fd and so destroyed before it: the descriptor is still open when the TLS
    // object goes.
    qx::platform::TlsConnection tls;
    tls.Attach(fd.get(), "127.0.0.1");
    qx::platform::TlsStatus st;
    while ((st = tls.Handshake()) == qx::platform::TlsStatus::kWantRead || st == qx::platform::TlsStatus::kWantWrite)
      qx::platform::WaitFd(fd.get(), st == qx::platform::TlsStatus::kWantRead ? POLLIN : POLLOUT, 5000);
    if (st != qx::platform::TlsStatus::kOk) {
      state.SkipWithError("handshake failed");
      break;
    }
    tls.Shutdown();
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Real time, because a login is mostly waiting and work on other threads, which this thread's CPU
// time would miss. It also adds the "/real_time" that the ratio's names carry.
BENCHMARK(BM_LoginOverTls)->UseRealTime()->Repetitions(9)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TlsConnect)->UseRealTime()->Repetitions(9)->Unit(benchmark::kMicrosecond);
QX_BENCH_INTERLEAVE();
QX_BENCH_RATIO("login_vs_tls_connect", "BM_LoginOverTls/real_time", "BM_TlsConnect/real_time");
