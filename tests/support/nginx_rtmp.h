// Debian's nginx with its RTMP module (libnginx-mod-rtmp) on a free loopback port: one "live"
// application that hands what is published to every player of the same stream name. Stop()
// takes the server away in the middle of a stream; a test that dies takes it along.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/testsupport.h"

namespace qxtest {

class RtmpServer {
 public:
  static constexpr const char* kModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

  RtmpServer() : nginx_(FindProgram("nginx")) {}
  ~RtmpServer() { Stop(); }
  RtmpServer(const RtmpServer&) = delete;
  RtmpServer& operator=(const RtmpServer&) = delete;

  bool installed() const { return !nginx_.empty() && access(kModule, R_OK) == 0; }

  // Starts nginx; on a fresh port when another process took the one chosen before nginx bound it
  // (nginx then exits at once).
  bool Start() {
    const std::string d = dir_.path();
    for (int attempt = 0; attempt < 5; ++attempt) {
      Stop();
      port_ = FreeTcpPort();
      WriteFile(dir_.file("nginx.conf"),
                "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + d + "/nginx.pid;\n" +
                    "error_log " + d + "/error.log info;\nload_module " + kModule + ";\n" +
                    "events { worker_connections 64; }\n" +
                    "rtmp { server { listen 127.0.0.1:" + std::to_string(port_) +
                    "; application live { live on; } } }\n");
      pid_ = fork();
      if (pid_ == 0) {
        // A test that dies (a sanitizer's halt) must not leave its server behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int out = open((d + "/nginx.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(out, 1);
        dup2(out, 2);
        execl(nginx_.c_str(), "nginx", "-p", d.c_str(), "-e", (d + "/error.log").c_str(), "-c",
              (d + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      if (pid_ < 0) return false;
      const bool up = WaitForTcpPort(port_, std::chrono::seconds(10));
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;  // it gave up (the port was taken): reaped already
      } else if (up) {
        return true;
      }
    }
    return false;
  }
  // SIGTERM: nginx closes every connection and exits.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  uint16_t port() const { return port_; }
  std::string Url(const std::string& stream) const {
    return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/" + stream;
  }
  std::string log() const { return ReadFile(dir_.file("error.log")); }

 private:
  std::string nginx_;
  TempDir dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// What a plain gst-launch-1.0 pipeline, apart from the SDK, receives of an RTMP stream: the
// decoded picture's size and the sound as 48 kHz mono.
struct ReceivedStream {
  int width = 0, height = 0;
  std::vector<int16_t> pcm;
  std::string log;
};

// Plays `url` until `buffers` FLV tags came (or the stream ended), at most `timeout`.
inline ReceivedStream ReceiveWithGstLaunch(const std::string& url, const TempDir& dir, int buffers,
                                           std::chrono::seconds timeout) {
  ReceivedStream out;
  const std::string launch = FindProgram("gst-launch-1.0"), wav = dir.file("gst-launch.wav");
  if (launch.empty()) return out;
  Process p({launch, "-v", "rtmp2src", "location=" + url, "num-buffers=" + std::to_string(buffers), "!",
             "flvdemux", "name=d", "d.video", "!", "queue", "!", "h264parse", "!", "avdec_h264", "!",
             "videoconvert", "!", "video/x-raw,format=I420", "!", "fakesink", "name=picture", "sync=false",
             "async=false", "d.audio", "!", "queue", "!", "aacparse", "!", "avdec_aac", "!", "audioconvert", "!",
             "audioresample", "!", "audio/x-raw,format=S16LE,rate=48000,channels=1", "!", "wavenc", "!",
             "filesink", "location=" + wav, "async=false"},
            dir.file("gst-launch.log"));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (p.running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  p.stop();
  out.log = ReadFile(dir.file("gst-launch.log"));
  std::smatch m;
  const std::regex caps("picture\\.GstPad:sink: caps = video/x-raw.*width=\\(int\\)([0-9]+), height=\\(int\\)([0-9]+)");
  if (std::regex_search(out.log, m, caps)) {
    out.width = std::stoi(m[1]);
    out.height = std::stoi(m[2]);
  }
  // wavenc's header is 44 bytes; the samples follow.
  const std::string bytes = ReadFile(wav);
  if (bytes.size() > 44) {
    out.pcm.resize((bytes.size() - 44) / 2);
    std::memcpy(out.pcm.data(), bytes.data() + 44, out.pcm.size() * 2);
  }
  return out;
}

}  // namespace qxtest
