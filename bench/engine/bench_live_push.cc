// The CPU a live push costs: the engine pushing its test camera (320x240 at 15 frames a
// second) and a 440 Hz tone to nginx-rtmp on loopback, against a plain gst-launch-1.0 pipeline
// pushing the same picture and tone with the same encoders to the same server, in the same run.
// The benchmark's time is the CPU seconds over the same stretch of streaming, so the ratio is
// the pipeline's CPU over ours (1.0 = as cheap).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/bench_support.h"
#include "common/ratio.h"
#include "engine/qxmedia.h"

namespace {

// Both sides push to one nginx, started on first use and kept until exit; if it did not start, its
// pid stays -1 and both benchmarks skip. The engine streams inside this process and is charged
// this process's CPU time, while the pipeline is a forked child whose CPU time is read from /proc.
// Each side streams for a warm-up that is not counted, then takes the difference of two CPU
// readings around the measured stretch. That difference is reported as manual time.
constexpr double kWarmSeconds = 2;
constexpr double kStreamSeconds = 10;
constexpr char kModule[] = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

using qxbench::ReadFile;

// Returns the child's pid, or -1 when fork fails. The child sends its output to `log` and becomes
// the program. If exec fails it leaves through _exit, which runs none of the exit handlers and
// flushes none of the stdio buffers inherited from the parent.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  FILE* out = std::fopen(log.c_str(), "w");
  if (out) {
    dup2(fileno(out), 1);
    dup2(fileno(out), 2);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

void Reap(pid_t pid) {
  // kill with 0 or -1 would signal a whole process group or every process it may reach, so a
  // failed Spawn must stop here.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // waitpid returns 0 while the child still runs: it gets up to 100 * 20 ms = 2 s to end by itself
  // before SIGKILL.
  for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}


// Probes by connecting: on loopback a port without a listener refuses at once, so this can be
// polled.
bool Accepts(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// nginx with its RTMP module in a folder of its own, for the whole run.
struct Server {
  std::string dir;
  uint16_t port = 0;
  pid_t pid = -1;
  Server() {
    char name[] = "/tmp/qx-live-bench-XXXXXX";
    if (!mkdtemp(name) || access(kModule, R_OK) != 0) return;
    dir = name;
    // The port is released before nginx binds it and may be lost in between, so each attempt picks
    // a new port and writes a new configuration.
    for (int attempt = 0; attempt < 5 && pid < 0; ++attempt) {
      port = static_cast<uint16_t>(qxbench::FreeLoopbackPort(SOCK_STREAM));
      // The temporary stream closes at the end of the statement, so the file is complete before
      // nginx reads it. With daemon and master process off, nginx stays the very process that was
      // spawned, and its pid is the one to stop.
      std::ofstream(dir + "/nginx.conf")
          << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << dir << "/nginx.pid;\nerror_log "
          << dir << "/error.log;\nload_module " << kModule << ";\nevents { worker_connections 64; }\n"
          << "rtmp { server { listen 127.0.0.1:" << port << "; application live { live on; } } }\n";
      pid = Spawn({"nginx", "-p", dir, "-e", dir + "/error.log", "-c", dir + "/nginx.conf"}, dir + "/nginx.out");
      bool up = false;
      // Up to 500 * 20 ms = 10 s, cut short as soon as nginx exits, for instance because it could
      // not bind.
      for (int i = 0; i < 500 && !up && waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
        up = Accepts(port);
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!up) {
        Reap(pid);
        pid = -1;
      }
    }
  }
  ~Server() {
    // nginx is stopped before the folder with its logs and configuration is removed.
    Reap(pid);
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::string Url(const char* stream) const { return "rtmp://127.0.0.1:" + std::to_string(port) + "/live/" + stream; }
};

Server& TheServer() {
  static Server server;
  return server;
}

std::atomic<int> g_status{0};
int OnStatus(void*, int status) {
  g_status = status;
  return 0;
}

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

void BM_EngineLivePush(benchmark::State& state) {
  Server& server = TheServer();
  if (server.pid < 0) {
    state.SkipWithError("nginx with its RTMP module did not start");
    return;
  }
  QXMediaTestDevices devices = {};
  devices.enabled = true;
  devices.toneHz = 440;
  devices.toneLevel = 0.5;
  QXMedia_set_test_devices(&devices);
  QXMedia_init_audio();
  QXMedia_init_video();
  QXMdeia_num_of_capture_devices();
  for (auto _ : state) {
    void* h = QXMedia_createLiveStream(0);
    QXMedia_setLiveStreamNetworkCallBack(h, &OnStatus);
    QXMedia_setVideoProfileLiveStream(h, 0, QXCaptureCapability{320, 240, 15}, 300);
    // Cleared before each push, so that the connected status of an earlier repetition is not taken
    // for this one's.
    g_status = 0;
    QXMedia_pushLiveStream(h, server.Url("ours").c_str(), 0);
    // Waits at most 1000 * 0.01 = 10 s for the callback to report the connection.
    for (int i = 0; i < 1000 && g_status != kQXLiveStreamConnected; ++i) Sleep(0.01);
    if (g_status != kQXLiveStreamConnected) {
      QXMedia_releaseLiveStream(h);
      state.SkipWithError("the engine's push did not connect");
      return;
    }
    // Keeps connecting and encoder start-up out of the figure.
    Sleep(kWarmSeconds);
    const double start = qxbench::CpuSeconds();
    Sleep(kStreamSeconds);
    const double cpu = qxbench::CpuSeconds() - start;
    QXMedia_releaseLiveStream(h);
    // The CPU seconds stand in for the time: 0.8 s for the engine against 1.0 s for the pipeline
    // gives (1 / 0.8) / (1 / 1.0) = 1.25.
    state.SetIterationTime(cpu);
    state.counters["cpu_s"] = cpu;
  }
}

void BM_GstLaunchLivePush(benchmark::State& state) {
  Server& server = TheServer();
  if (server.pid < 0) {
    state.SkipWithError("nginx with its RTMP module did not start");
    return;
  }
  for (auto _ : state) {
    const std::string log = server.dir + "/gst-launch.log";
    // Picture size, frame rate, 300 kbit/s video and the 440 Hz tone at 0.5 repeat what
    // BM_EngineLivePush sets; they must change together or the ratio compares different work.
    const pid_t pid = Spawn({"gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "pattern=0", "!",
                             "video/x-raw,width=320,height=240,framerate=15/1", "!", "videoconvert", "!", "x264enc",
                             "tune=zerolatency", "speed-preset=ultrafast", "threads=2", "key-int-max=30", "bitrate=300",
                             "!", "video/x-h264,profile=constrained-baseline", "!", "h264parse", "!", "queue", "!",
                             "flvmux", "name=mux", "streamable=true", "!", "rtmp2sink", "location=" + server.Url("plain"),
                             "audiotestsrc", "is-live=true", "freq=440", "volume=0.5", "samplesperbuffer=960", "!",
                             "audio/x-raw,format=S16LE,rate=48000,channels=1", "!", "audioconvert", "!", "voaacenc",
                             "bitrate=64000", "!", "aacparse", "!", "queue", "!", "mux."},
                            log);
    Sleep(kWarmSeconds);
    const double start = qxbench::ChildCpuSeconds(pid);
    Sleep(kStreamSeconds);
    // Read before any waitpid: once the child is reaped its /proc entry is gone and the reading
    // would be -1.
    const double cpu = qxbench::ChildCpuSeconds(pid) - start;
    // Zero means still running. A pipeline that died early would have used little CPU and look
    // cheap, so it is reported as an error with its log instead.
    const bool running = waitpid(pid, nullptr, WNOHANG) == 0;
    Reap(pid);
    if (!running) {
      state.SkipWithError(("gst-launch-1.0 ended: " + ReadFile(log)).c_str());
      return;
    }
    state.SetIterationTime(cpu);
    state.counters["cpu_s"] = cpu;
  }
}

}  // namespace

// One iteration is already a stretch of 10 s. The three repetitions give the ratio a median, and
// real elapsed time plays no part in it.
BENCHMARK(BM_EngineLivePush)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GstLaunchLivePush)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
QX_BENCH_INTERLEAVE();
QX_BENCH_RATIO("live_push_cpu_vs_pipeline", "BM_EngineLivePush/iterations:1/manual_time",
               "BM_GstLaunchLivePush/iterations:1/manual_time");
