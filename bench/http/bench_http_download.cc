// Downloading one 256 MiB file from nginx on loopback: our client (head, then the body in raw
// pieces, as the file download does) against curl fetching the same file in the same run.
// Both report CPU time per byte: ours for the downloading thread, curl's for its process.
#include "http/http_client.h"

#include "common/bench_support.h"
#include "common/ratio.h"
#include "platform/socket_io.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Used to write the file, to check that our download is complete and to count curl's bytes, so the
// three cannot drift apart.
constexpr int64_t kFileSize = 256LL * 1024 * 1024;

// User plus system time in nanoseconds. The microsecond parts may add up to more than a second
// without a carry: 1.6 s user and 0.7 s system give 1 s + 1,300,000 us, or 2,300,000,000 ns.
int64_t CpuNs(const rusage& u) {
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000000LL +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1000LL;
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// Tries one connection with a limit of 1000 ms and drops it at once, as the descriptor closes when
// fd goes out of scope.
bool Accepts(uint16_t port) {
  qx::platform::UniqueFd fd = qx::platform::OpenTcpSocket(AF_INET);
  sockaddr_in a = Loopback(port);
  int error = 0;
  return qx::platform::ConnectTcp(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a), 1000, &error) ==
         qx::platform::ConnectStatus::kConnected;
}

// nginx serving a folder with one large file; stopped and cleaned up at exit.
class Server {
 public:
  // Writes the served file and the configuration, starts nginx and waits until it accepts
  // connections. ok_ turns true only at that last step, so a failure anywhere before it makes the
  // benchmarks skip.
  Server() {
    char tmpl[] = "/tmp/qx-bench-http-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    mkdir((dir_ + "/www").c_str(), 0755);
    {
      std::vector<char> block(1 << 20);
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + (i >> 9));
      // The inner scope ends the stream's life, so the file is flushed and closed before nginx is
      // started.
      std::ofstream out(dir_ + "/www/big.bin", std::ios::binary);
      for (int64_t done = 0; done < kFileSize; done += static_cast<int64_t>(block.size())) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    port_ = static_cast<uint16_t>(qxbench::FreeLoopbackPort(SOCK_STREAM));
    std::ofstream conf(dir_ + "/nginx.conf");
    // With daemon and master process off, nginx stays in the foreground as the very process that
    // was forked, so the destructor's signal and wait reach the server itself. The pid file, logs
    // and temporary paths lie in the private folder, so an ordinary user can run it.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << dir_ << "/nginx.pid;\n"
         << "error_log " << dir_ << "/error.log warn;\nevents { worker_connections 64; }\n"
         << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
         << "  client_body_temp_path " << dir_ << "/body;\n  proxy_temp_path " << dir_ << "/proxy;\n"
         << "  fastcgi_temp_path " << dir_ << "/fastcgi;\n  uwsgi_temp_path " << dir_ << "/uwsgi;\n"
         << "  scgi_temp_path " << dir_ << "/scgi;\n  default_type application/octet-stream;\n"
         << "  server { listen 127.0.0.1:" << port_ << "; root " << dir_ << "/www; }\n}\n";
    // Flushes the configuration to disk before the child process reads it.
    conf.close();
    // /usr/sbin is often not in an ordinary user's PATH, so the full path is tried first;
    // otherwise execlp searches PATH for the plain name.
    const std::string nginx = access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : "nginx";
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      const std::string err = dir_ + "/error.log", cf = dir_ + "/nginx.conf";
      execlp(nginx.c_str(), nginx.c_str(), "-p", dir_.c_str(), "-e", err.c_str(), "-c", cf.c_str(),
             static_cast<char*>(nullptr));
      // Only reached when nginx could not be started. _exit ends the child without running the
      // exit handlers and stream flushes it inherited from the parent.
      _exit(127);
    }
    // Up to 500 tries with 10 ms between them, so about five seconds if each connection is refused
    // at once. The loop ends at the first success.
    for (int i = 0; i < 500 && !ok_; ++i) {
      ok_ = Accepts(port_);
      if (!ok_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  ~Server() {
    // The test matters: pid_ is -1 when nothing was started, and kill with -1 would signal every
    // process this user may signal. The wait lets nginx finish before its folder is removed.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  bool ok_ = false;
};

// nginx starts at the first call and serves both benchmarks until the process exits.
Server& TheServer() {
  static Server server;
  return server;
}

// One download with our client; returns the body bytes received.
int64_t OurDownload(uint16_t port, std::vector<char>* buffer) {
  qx::HVK_THttpClient client("127.0.0.1", port, false);
  if (!client.SynHttpSetup(20, -1, true)) return -1;
  qx::THttpRequest request;
  request.setMethod(qx::THttpMethod::kGet);
  request.setUri("/big.bin");
  request.setHost("127.0.0.1");
  std::string text;
  request.buildRequest(&text);
  if (client.sendHttpRequestData(text.data(), static_cast<int64_t>(text.size())) != 0) return -1;
  char head[qx::HVK_THttpClient::kRecvBufferSize];
  int len = client.recvHttpResponseDataHead(head, sizeof(head), 60);
  // If the head gives no length and this stays -1, the loop below does not run and 0 is returned,
  // which the caller's size check treats as a failed download.
  int64_t length = -1;
  bool chunked = false;
  if (len <= 0 || !qx::HttpHeadFraming(std::string_view(head, static_cast<size_t>(len)), &length, &chunked)) {
    return -1;
  }
  int64_t got = 0;
  while (got < length) {
    // Asks for no more than what is left of the body, and at most one buffer (1 MiB) at a time. A
    // read may return less; the loop then asks again for the rest.
    int64_t n = client.recvHttpResponseData(buffer->data(),
                                            std::min<int64_t>(length - got, static_cast<int64_t>(buffer->size())));
    // An end of stream or an error before the full length fails the whole download, so a short
    // body is not counted.
    if (n <= 0) return -1;
    got += n;
  }
  return got;
}

void BM_HttpDownload(benchmark::State& state) {
  Server& server = TheServer();
  if (!server.ok()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  std::vector<char> buffer(1 << 20);
  int64_t bytes = 0, cpu = 0;
  for (auto _ : state) {
    rusage before{}, after{};
    // Counts the calling thread only, which is the one that sends the request and reads the body.
    // Making the client and connecting fall inside the span, as they do for curl.
    getrusage(RUSAGE_THREAD, &before);
    int64_t got = OurDownload(server.port(), &buffer);
    getrusage(RUSAGE_THREAD, &after);
    if (got != kFileSize) {
      state.SkipWithError("download failed");
      return;
    }
    bytes += got;
    cpu += CpuNs(after) - CpuNs(before);
  }
  state.SetBytesProcessed(bytes);
  // Total CPU time over total bytes: 67,108,864 ns for one file of 268,435,456 bytes would show as
  // 0.25.
  state.counters["cpu_ns_per_byte"] = static_cast<double>(cpu) / static_cast<double>(bytes);
}

void BM_CurlDownload(benchmark::State& state) {
  Server& server = TheServer();
  if (!server.ok()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/big.bin";
  int64_t bytes = 0, cpu = 0;
  for (auto _ : state) {
    pid_t pid = fork();
    if (pid == 0) {
      execlp("curl", "curl", "-s", "-f", "-o", "/dev/null", url.c_str(), static_cast<char*>(nullptr));
      // Ends the child if curl could not be started. With a plain exit the child would run the
      // static Server's destructor, which stops nginx and deletes the folder.
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the usage of this one child, so the figure includes curl's own start-up but
    // nothing of the benchmark process.
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
    // curl's output goes to /dev/null, so the bytes are not measured. The known file size stands
    // in for them, which holds because -f and the exit status have ruled out a failed transfer.
    bytes += kFileSize;
    cpu += CpuNs(usage);
  }
  state.SetBytesProcessed(bytes);
  state.counters["cpu_ns_per_byte"] = static_cast<double>(cpu) / static_cast<double>(bytes);
}

}  // namespace

// Timed by the wall clock, since curl's work is done in another process and would not appear in
// this thread's CPU time.
BENCHMARK(BM_HttpDownload)->Iterations(4)->Repetitions(7)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlDownload)->Iterations(4)->Repetitions(7)->UseRealTime()->Unit(benchmark::kMillisecond);
QX_BENCH_INTERLEAVE();
QX_BENCH_RATIO("http_download_vs_curl", "BM_HttpDownload/iterations:4/real_time",
               "BM_CurlDownload/iterations:4/real_time");
