// Two qxchat hosts and Debian's nginx-rtmp: alice pushes her test camera (320x240) and a 440 Hz
// tone, bob plays the stream and sees that size and hears the tone, and a plain gst-launch-1.0
// pipeline receives the same; alice stopping gives bob "lost"; nginx stopped in the middle is
// reported on both sides and neither host hangs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../engine/tone_analysis.h"
#include "engine/wav_file.h"
#include "support/nginx_rtmp.h"
#include "support/testsupport.h"

namespace {

std::string Binary(const std::string& relative) {
  const char* dir = std::getenv("QX_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/" + relative;
}

class LiveStreamHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.installed()) GTEST_SKIP() << "nginx or its RTMP module is not installed";
    ASSERT_TRUE(server_.Start()) << server_.log();
    devserver_ = std::make_unique<qxtest::Process>(
        std::vector<std::string>{Binary("tools/devserver/devserver"), "--port", "0"}, dir_.file("devserver.out"));
    const std::regex port_line("devserver port=([0-9]+)");
    ASSERT_TRUE(Until([&] {
      std::smatch m;
      const std::string out = qxtest::ReadFile(dir_.file("devserver.out"));
      if (std::regex_search(out, m, port_line)) port_ = m[1];
      return !port_.empty() || !devserver_->running();
    }) && !port_.empty()) << qxtest::ReadFile(dir_.file("devserver.out"));
  }
  void TearDown() override {
    for (auto& [user, fd] : scripts_) close(fd);
  }

  // Bounded by the clock: a busy machine stretches every sleep.
  static bool Until(const std::function<bool()>& done, int seconds = 90) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // qxchat as `user`, logged in, reading its commands from a pipe that Say writes.
  std::unique_ptr<qxtest::Process> Host(const std::string& user, const std::string& extra) {
    const std::string in = dir_.file(user + ".in");
    if (mkfifo(in.c_str(), 0600) != 0) return nullptr;
    scripts_[user] = open(in.c_str(), O_RDWR | O_CLOEXEC);
    const std::string command = "exec '" + Binary("examples/qxchat") + "' --server 127.0.0.1:" + port_ + " --user " +
                                user + " --data '" + dir_.path() + "' --timeout 60 " + extra + " <'" + in + "'";
    auto host = std::make_unique<qxtest::Process>(std::vector<std::string>{"/bin/sh", "-c", command},
                                                  dir_.file(user + ".out"));
    EXPECT_TRUE(Until([&] { return Out(user).find("pfonConnectState(state=0") != std::string::npos || !host->running(); }))
        << Out(user);
    return host;
  }
  void Say(const std::string& user, const std::string& commands) {
    const std::string text = commands + "\n";
    EXPECT_EQ(static_cast<ssize_t>(text.size()), write(scripts_[user], text.data(), text.size())) << user;
  }
  std::string Out(const std::string& user) { return qxtest::ReadFile(dir_.file(user + ".out")); }
  bool Shows(const std::string& user, const std::string& text) {
    return Until([&] { return Out(user).find(text) != std::string::npos; });
  }
  // Asks the host to quit; true when it has ended within the bound.
  bool Quits(const std::string& user, qxtest::Process& host) {
    Say(user, "quit");
    return Until([&] { return !host.running(); }, 60);
  }

  qxtest::RtmpServer server_;
  qxtest::TempDir dir_;
  std::unique_ptr<qxtest::Process> devserver_;
  std::string port_;
  std::map<std::string, int> scripts_;
};

TEST_F(LiveStreamHosts, BobPlaysAlicesCameraAndToneAndHearsHerStop) {
  auto alice = Host("alice", "--mic-tone 440");
  auto bob = Host("bob", "--mic-tone 880 --speaker-file '" + dir_.file("bob.wav") + "'");
  // alice's URL carries a user and password that nginx does not ask for: they must not show.
  const std::string url = "rtmp://alice:n0t-for-logs@127.0.0.1:" + std::to_string(server_.port()) + "/live/alice";
  Say("alice", "live-push " + url + " 0 2");  // the test camera's third format: 320x240
  ASSERT_TRUE(Shows("alice", "pfonLiveStreamNetworkStatus(1 status=2)")) << Out("alice") << server_.log();
  EXPECT_NE(Out("alice").find("SetVideoProfileLiveStream(1 camera=0 capability=2) -> 0"), std::string::npos)
      << Out("alice");
  Say("bob", "live-play " + server_.Url("alice"));
  EXPECT_TRUE(Shows("bob", "pfonLiveStreamVideoResolution(1 320x240)")) << Out("bob");
  Say("bob", "listen 3 60");
  EXPECT_TRUE(Shows("bob", "listen 3.0: heard")) << Out("bob");
  qx::engine::WavData wav;
  ASSERT_TRUE(qx::engine::ReadWav(dir_.file("bob.wav"), &wav));
  EXPECT_NEAR(qxtest::AnalyseTone(wav.samples, wav.rate, static_cast<size_t>(wav.rate)).hz, 440, 5);

  // The same stream, received by GStreamer alone.
  const qxtest::ReceivedStream plain = qxtest::ReceiveWithGstLaunch(server_.Url("alice"), dir_, 250, std::chrono::seconds(60));
  EXPECT_EQ(plain.width, 320) << plain.log;
  EXPECT_EQ(plain.height, 240);
  ASSERT_GT(plain.pcm.size(), 48000u);
  EXPECT_NEAR(qxtest::AnalyseTone(plain.pcm, 48000, 12000).hz, 440, 5);

  Say("alice", "live-stop");
  EXPECT_TRUE(Shows("bob", "pfonLiveStreamNetworkStatus(1 status=3)")) << Out("bob");
  EXPECT_TRUE(Quits("alice", *alice)) << Out("alice");
  Say("bob", "live-stop");
  EXPECT_TRUE(Quits("bob", *bob)) << Out("bob");
  // The hosts' outputs, SDK logs and traces.
  EXPECT_EQ(qxtest::ReadFolder(dir_.path()).find("n0t-for-logs"), std::string::npos);
}

TEST_F(LiveStreamHosts, NginxStoppedInTheMiddleIsReportedOnBothSidesAndNothingHangs) {
  auto alice = Host("alice", "--mic-tone 440");
  auto bob = Host("bob", "--mic-tone 880");
  Say("alice", "live-push " + server_.Url("middle") + " 0 2");
  ASSERT_TRUE(Shows("alice", "pfonLiveStreamNetworkStatus(1 status=2)")) << Out("alice");
  Say("bob", "live-play " + server_.Url("middle"));
  ASSERT_TRUE(Shows("bob", "pfonLiveStreamVideoResolution(1 320x240)")) << Out("bob");
  server_.Stop();
  EXPECT_TRUE(Shows("alice", "pfonLiveStreamNetworkStatus(1 status=3)")) << Out("alice");
  EXPECT_TRUE(Shows("bob", "pfonLiveStreamNetworkStatus(1 status=3)")) << Out("bob");
  // Both release their stream and leave in time.
  Say("alice", "live-stop");
  Say("bob", "live-stop");
  EXPECT_TRUE(Shows("alice", "ReleaseLiveStream(1) -> 0")) << Out("alice");
  EXPECT_TRUE(Shows("bob", "ReleaseLiveStream(1) -> 0")) << Out("bob");
  EXPECT_TRUE(Quits("alice", *alice)) << Out("alice");
  EXPECT_TRUE(Quits("bob", *bob)) << Out("bob");
}

}  // namespace
