// Live streams against Debian's nginx-rtmp: the test camera and tone pushed and played back by
// the engine and by a plain gst-launch-1.0 pipeline, the network states on both sides when the
// push stops or the server goes away, the threads ended by release, and the refusals.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_fixture.h"
#include "engine/tone_analysis.h"
#include "engine/wav_file.h"
#include "foundation/error_codes.h"
#include "support/nginx_rtmp.h"
#include "support/trace_capture.h"
#include "support/xvfb.h"

namespace {

using qxtest::WaitUntil;

// What the engine reported, per handle.
struct Reports {
  std::mutex mu;
  std::map<void*, std::vector<int>> statuses;
  std::map<void*, std::pair<int, int>> sizes;
  bool Has(void* h, int status) {
    std::lock_guard<std::mutex> lock(mu);
    for (int s : statuses[h])
      if (s == status) return true;
    return false;
  }
  std::vector<int> Of(void* h) {
    std::lock_guard<std::mutex> lock(mu);
    return statuses[h];
  }
  std::pair<int, int> Size(void* h) {
    std::lock_guard<std::mutex> lock(mu);
    return sizes[h];
  }
};
Reports g_reports;

int OnStatus(void* h, int status) {
  std::lock_guard<std::mutex> lock(g_reports.mu);
  g_reports.statuses[h].push_back(status);
  return 0;
}
int OnSize(void* h, int w, int hh) {
  std::lock_guard<std::mutex> lock(g_reports.mu);
  g_reports.sizes[h] = {w, hh};
  return 0;
}

std::string ThreadNames() {
  std::string names;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names += qxtest::ReadFile(std::string("/proc/self/task/") + e->d_name + "/comm");
    closedir(d);
  }
  return names;
}

// The process's threads, without GLib's and GStreamer's process-wide ones (the worker, idle pool
// threads, the system clock's, the settings worker GIO starts for proxies), which outlive every
// pipeline.
int Threads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string name = qxtest::ReadFile(std::string("/proc/self/task/") + e->d_name + "/comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      if (name == "gmain" || name == "gdbus" || name == "dconf worker" || name == "GstSystemClock" ||
          name.rfind("pool", 0) == 0)
        continue;
      ++n;
    }
    closedir(d);
  }
  return n;
}

constexpr int kConnectMs = 30000;  // a sanitized engine on a busy machine starts slowly

class LiveStreams : public qxtest::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    if (!server_.installed()) GTEST_SKIP() << "nginx or its RTMP module is not installed";
    ASSERT_TRUE(server_.Start()) << server_.log();
    // A sanitizer's own helper thread starts with the process's first thread: before any count.
    std::thread([] {}).join();
    // The camera list is read once; the test camera is its first entry.
    ASSERT_GT(QXMdeia_num_of_capture_devices(), 0);
  }
  void TearDown() override {
    for (void* h : handles_) QXMedia_releaseLiveStream(h);
    EngineFixture::TearDown();
  }

  void* Stream() {
    void* h = QXMedia_createLiveStream(0);
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(QXMedia_setLiveStreamNetworkCallBack(h, &OnStatus), 0);
    handles_.push_back(h);
    return h;
  }
  void Forget(void* h) { handles_.erase(std::remove(handles_.begin(), handles_.end(), h), handles_.end()); }

  // A push of the test camera at 320x240 and the test tone, connected.
  void* Push(const std::string& name) {
    void* h = Stream();
    EXPECT_EQ(QXMedia_setVideoProfileLiveStream(h, 0, QXCaptureCapability{320, 240, 15}, 300), 0);
    EXPECT_EQ(QXMedia_pushLiveStream(h, server_.Url(name).c_str(), 0), 0);
    EXPECT_TRUE(WaitUntil([&] { return g_reports.Has(h, kQXLiveStreamConnected); }, kConnectMs))
        << server_.log();
    return h;
  }
  void* Play(const std::string& name) {
    void* h = Stream();
    EXPECT_EQ(QXMedia_playLiveStream(h, server_.Url(name).c_str(), 0, &OnSize), 0);
    EXPECT_TRUE(WaitUntil([&] { return g_reports.Has(h, kQXLiveStreamConnected); }, kConnectMs))
        << server_.log();
    return h;
  }

  qxtest::RtmpServer server_;
  std::vector<void*> handles_;
};

TEST_F(LiveStreams, PushedCameraAndToneArePlayedBackHereAndByPlainGstreamer) {
  const int threads_before = Threads();
  void* push = Push("cam");
  void* play = Play("cam");
  EXPECT_TRUE(WaitUntil([&] { return g_reports.Size(play) == std::make_pair(320, 240); }, kConnectMs))
      << g_reports.Size(play).first << "x" << g_reports.Size(play).second;
  // Two seconds of sound in the speaker, the first half second skipped (the decoder's start).
  qx::engine::WavData wav;
  ASSERT_TRUE(WaitUntil([&] { return qx::engine::ReadWav(speaker_, &wav) && wav.samples.size() > 48000 * 5 / 2; },
                        kConnectMs));
  const qxtest::ToneFigures heard = qxtest::AnalyseTone(wav.samples, 48000, 24000);
  EXPECT_NEAR(heard.hz, 440, 5);
  EXPECT_GT(heard.rms, 0.05);

  // The same stream as GStreamer alone receives it.
  qxtest::TempDir dir;
  const qxtest::ReceivedStream plain = qxtest::ReceiveWithGstLaunch(server_.Url("cam"), dir, 250, std::chrono::seconds(60));
  EXPECT_EQ(plain.width, 320) << plain.log;
  EXPECT_EQ(plain.height, 240);
  ASSERT_GT(plain.pcm.size(), 48000u);
  EXPECT_NEAR(qxtest::AnalyseTone(plain.pcm, 48000, 12000).hz, 440, 5);

  // The push stops: the player hears its stream is gone and stops by itself.
  EXPECT_EQ(QXMedia_stopLiveStream(push), 0);
  EXPECT_TRUE(WaitUntil([&] { return g_reports.Has(play, kQXLiveStreamLost); }, kConnectMs));
  EXPECT_FALSE(g_reports.Has(push, kQXLiveStreamLost)) << "a stop by the host is no loss";
  EXPECT_EQ(QXMedia_releaseLiveStream(push), 0);
  EXPECT_EQ(QXMedia_releaseLiveStream(play), 0);
  Forget(push);
  Forget(play);
  EXPECT_TRUE(WaitUntil([&] { return Threads() <= threads_before; }, 10000))
      << Threads() << " threads, " << threads_before << " before:\n" << ThreadNames();
}

TEST_F(LiveStreams, ServerGoingAwayEndsBothSidesAndEveryThread) {
  const int threads_before = Threads();
  void* push = Push("gone");
  void* play = Play("gone");
  ASSERT_TRUE(WaitUntil([&] { return g_reports.Size(play).first > 0; }, kConnectMs));
  server_.Stop();
  // Both hear of it within the engine's bound on a silent connection, and end by themselves.
  EXPECT_TRUE(WaitUntil([&] { return g_reports.Has(push, kQXLiveStreamLost); }, 25000));
  EXPECT_TRUE(WaitUntil([&] { return g_reports.Has(play, kQXLiveStreamLost); }, 25000));
  const auto released = std::chrono::steady_clock::now();
  EXPECT_EQ(QXMedia_releaseLiveStream(push), 0);
  EXPECT_EQ(QXMedia_releaseLiveStream(play), 0);
  Forget(push);
  Forget(play);
  EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::seconds(5));
  EXPECT_TRUE(WaitUntil([&] { return Threads() <= threads_before; }, 10000))
      << Threads() << " threads, " << threads_before << " before:\n" << ThreadNames();
  EXPECT_EQ(g_reports.Of(push).front(), kQXLiveStreamConnecting);
}

// A stream whose media is slow to come (a player before its publisher, an encoder starting on a
// busy machine) is not lost: its connection's own commands moved its bytes long before.
TEST_F(LiveStreams, APlayerWaitsForItsPublisherLongerThanAStall) {
  void* play = Play("late");
  // Longer than the 10 s a running stream's bytes may stand still.
  EXPECT_FALSE(WaitUntil([&] { return g_reports.Has(play, kQXLiveStreamLost); }, 12000));
  void* push = Push("late");
  EXPECT_TRUE(WaitUntil([&] { return g_reports.Size(play) == std::make_pair(320, 240); }, kConnectMs))
      << g_reports.Size(play).first << "x" << g_reports.Size(play).second;
  EXPECT_FALSE(g_reports.Has(play, kQXLiveStreamLost));
  EXPECT_FALSE(g_reports.Has(push, kQXLiveStreamLost));
}

TEST_F(LiveStreams, NoServerFailsAndCredentialsStayOutOfTheLogs) {
  qxtest::TraceCapture trace;
  std::vector<std::string> engine_lines;
  static std::mutex lines_mu;
  static std::vector<std::string>* lines = &engine_lines;
  QXMedia_set_trace(nullptr, 0);
  QXMedia_set_trace_sink([](int, const char* line) {
    std::lock_guard<std::mutex> lock(lines_mu);
    lines->push_back(line);
  }, 0);
  const uint16_t closed = qxtest::FreeTcpPort();  // nothing listens there
  void* h = Stream();
  const std::string url = "rtmp://alice:s3cr3t-word@127.0.0.1:" + std::to_string(closed) + "/live/x";
  EXPECT_EQ(QXMedia_pushLiveStream(h, url.c_str(), 0), 0);
  EXPECT_TRUE(WaitUntil([&] { return g_reports.Has(h, kQXLiveStreamFailed); }, kConnectMs));
  EXPECT_FALSE(g_reports.Has(h, kQXLiveStreamConnected));
  // The same with a server that rejects nothing but is asked by name and password.
  void* p = Stream();
  const std::string play_url = "rtmp://bob:an0ther-word@127.0.0.1:" + std::to_string(closed) + "/live/x";
  EXPECT_EQ(QXMedia_playLiveStream(p, play_url.c_str(), 0, &OnSize), 0);
  EXPECT_TRUE(WaitUntil([&] { return g_reports.Has(p, kQXLiveStreamFailed); }, kConnectMs));
  QXMedia_un_trace();
  std::string all = trace.All();
  {
    std::lock_guard<std::mutex> lock(lines_mu);
    for (const auto& l : engine_lines) all += l + "\n";
  }
  EXPECT_NE(all.find("127.0.0.1:" + std::to_string(closed)), std::string::npos) << all;
  EXPECT_EQ(all.find("s3cr3t-word"), std::string::npos) << all;
  EXPECT_EQ(all.find("an0ther-word"), std::string::npos) << all;
  EXPECT_EQ(all.find("alice"), std::string::npos) << all;
}

TEST_F(LiveStreams, AScreenGoesOutInsteadOfTheCameraAndSettingsApplyToARunningPush) {
#if defined(__SANITIZE_THREAD__)
  // As test_engine_desktop: Xlib's lock calls reach ThreadSanitizer through tail calls that look
  // like ours, which no suppression of the library can cover.
  GTEST_SKIP() << "the screen capture's Xlib is left out of the ThreadSanitizer run";
#endif
  qxtest::Xvfb x("640x480x24");
  if (x.display().empty()) GTEST_SKIP() << "Xvfb is not installed";
  setenv("DISPLAY", x.display().c_str(), 1);
  qxtest::TraceCapture trace;
  void* push = Stream();
  ASSERT_EQ(QXMedia_setVideoProfileLiveStream(push, 0, QXCaptureCapability{320, 240, 10}, 0), 0);
  ASSERT_EQ(QXMedia_SelectShareWindow(push, 0, 0), 0);
  ASSERT_EQ(QXMedia_SetLiveVideoSource(push, kQXLiveSourceShare), 0);
  ASSERT_EQ(QXMedia_pushLiveStream(push, server_.Url("screen").c_str(), 0), 0);
  EXPECT_TRUE(WaitUntil([&] { return g_reports.Has(push, kQXLiveStreamConnected); }, kConnectMs)) << server_.log();
  EXPECT_TRUE(trace.Has("live push 320x240@10 150 kbit/s share")) << trace.All();
  void* play = Play("screen");
  EXPECT_TRUE(WaitUntil([&] { return g_reports.Size(play) == std::make_pair(320, 240); }, kConnectMs));
  // The beauty filter changes in place; the source starts the push again, on a new connection.
  EXPECT_EQ(QXMedia_enableLiveStreamBeauty(push), 0);
  EXPECT_EQ(QXMedia_SetLiveVideoSource(push, kQXLiveSourceCamera), 0);
  EXPECT_TRUE(WaitUntil([&] {
    const std::vector<int> s = g_reports.Of(push);
    return std::count(s.begin(), s.end(), kQXLiveStreamConnected) == 2;
  }, kConnectMs));
  EXPECT_TRUE(trace.Has("live push 320x240@10 150 kbit/s camera")) << trace.All();
  EXPECT_FALSE(g_reports.Has(push, kQXLiveStreamLost));
  EXPECT_EQ(QXMedia_disableLiveStreamBeauty(push), 0);
  unsetenv("DISPLAY");
}

// A report may release its stream (the watcher lets itself go) while the host stops it too.
std::atomic<void*> g_release_on_failure{nullptr};
std::atomic<int> g_released_by_report{0};
int ReleaseOnFailure(void* h, int status) {
  OnStatus(h, status);
  if (status == kQXLiveStreamFailed && h == g_release_on_failure.load())
    g_released_by_report = QXMedia_releaseLiveStream(h) == 0 ? 1 : -1;
  return 0;
}

TEST_F(LiveStreams, AReportMayReleaseItsOwnStream) {
  const int threads_before = Threads();
  void* h = QXMedia_createLiveStream(0);
  g_release_on_failure = h;
  g_released_by_report = 0;
  ASSERT_EQ(QXMedia_setLiveStreamNetworkCallBack(h, &ReleaseOnFailure), 0);
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(qxtest::FreeTcpPort()) + "/live/x";
  ASSERT_EQ(QXMedia_pushLiveStream(h, url.c_str(), 0), 0);
  // The host stops and starts it a few times meanwhile; whichever comes first, nothing waits on
  // the other.
  // A call that comes after the release finds no stream. The last push stays to fail.
  for (int i = 0; i < 2 && g_released_by_report == 0; ++i) {
    const int stopped = QXMedia_stopLiveStream(h);
    const int pushed = stopped == 0 ? QXMedia_pushLiveStream(h, url.c_str(), 0) : stopped;
    if (pushed != 0) {
      EXPECT_EQ(pushed, qx::err::kEngineNoStream);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(WaitUntil([&] { return g_released_by_report != 0; }, kConnectMs));
  EXPECT_EQ(g_released_by_report, 1);
  EXPECT_EQ(QXMedia_stopLiveStream(h), qx::err::kEngineNoStream);
  EXPECT_TRUE(WaitUntil([&] { return Threads() <= threads_before; }, 10000))
      << Threads() << " threads, " << threads_before << " before:\n" << ThreadNames();
}

TEST_F(LiveStreams, RefusalsComeBeforeAnyNetworkStep) {
  void* h = Stream();
  const std::string port = std::to_string(server_.port());
  struct Case {
    const char* url;
    int want;
  } cases[] = {
      {nullptr, qx::err::kEngineBadArgument},
      {"", qx::err::kEngineBadStreamUrl},
      {"http://127.0.0.1/live/x", qx::err::kEngineBadStreamUrl},
      {"rtmps://127.0.0.1/live/x", qx::err::kEngineBadStreamUrl},
      {"rtmpx://127.0.0.1/live/x", qx::err::kEngineBadStreamUrl},
      {"rtmp://", qx::err::kEngineBadStreamUrl},
      {"rtmp://127.0.0.1", qx::err::kEngineBadStreamUrl},
      {"rtmp://127.0.0.1/live", qx::err::kEngineBadStreamUrl},
      {"rtmp://127.0.0.1/live/", qx::err::kEngineBadStreamUrl},
      {"rtmp:///live/x", qx::err::kEngineBadStreamUrl},
      {"rtmp://user:pw@/live/x", qx::err::kEngineBadStreamUrl},
      {"rtmp://127.0.0.1//x", qx::err::kEngineBadStreamUrl},
      {"rtmp://127.0.0.1/live/a b", qx::err::kEngineBadStreamUrl},
      {"rtmp://127.0.0.1/live/a\"b", qx::err::kEngineBadStreamUrl},
      {"rtmp://127.0.0.1/live/a\nb", qx::err::kEngineBadStreamUrl},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QXMedia_pushLiveStream(h, c.url, 0), c.want) << (c.url ? c.url : "null");
    EXPECT_EQ(QXMedia_playLiveStream(h, c.url, 0, &OnSize), c.want) << (c.url ? c.url : "null");
  }
  const std::string too_long = server_.Url(std::string(2100, 'a'));
  EXPECT_EQ(QXMedia_pushLiveStream(h, too_long.c_str(), 0), qx::err::kEngineBadStreamUrl);
  // Nothing went near the network: no state was reported, and the server saw nobody.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(g_reports.Of(h).empty());
  EXPECT_EQ(server_.log().find("connect:"), std::string::npos) << server_.log();

  // Profiles the encoder cannot take.
  const QXCaptureCapability bad[] = {{0, 240, 15}, {320, 0, 15}, {321, 240, 15}, {320, 241, 15}, {320, 240, 0}};
  for (const auto& cap : bad)
    EXPECT_EQ(QXMedia_setVideoProfileLiveStream(h, 0, cap, 0), qx::err::kEngineBadArgument) << cap.width;
  EXPECT_EQ(QXMedia_setVideoProfileLiveStream(h, -1, QXCaptureCapability{320, 240, 15}, 0), qx::err::kEngineBadArgument);
  EXPECT_EQ(QXMedia_SelectShareWindow(h, 2, 1), qx::err::kEngineBadArgument);
  EXPECT_EQ(QXMedia_SelectShareWindow(h, 1, 0), qx::err::kEngineBadArgument);
  EXPECT_EQ(QXMedia_SetLiveVideoSource(h, 2), qx::err::kEngineBadArgument);
  // A camera the list does not hold.
  EXPECT_EQ(QXMedia_setVideoProfileLiveStream(h, 7, QXCaptureCapability{320, 240, 15}, 0), 0);
  EXPECT_EQ(QXMedia_pushLiveStream(h, server_.Url("none").c_str(), 0), qx::err::kEngineNoDevice);

  // Handles the engine does not know, and a handle used after its release.
  void* gone = QXMedia_createLiveStream(0);
  EXPECT_EQ(QXMedia_releaseLiveStream(gone), 0);
  for (void* unknown : {static_cast<void*>(nullptr), gone, reinterpret_cast<void*>(uintptr_t{0xdead0000})}) {
    EXPECT_EQ(QXMedia_playLiveStream(unknown, server_.Url("x").c_str(), 0, &OnSize), qx::err::kEngineNoStream);
    EXPECT_EQ(QXMedia_pushLiveStream(unknown, server_.Url("x").c_str(), 0), qx::err::kEngineNoStream);
    EXPECT_EQ(QXMedia_stopLiveStream(unknown), qx::err::kEngineNoStream);
    EXPECT_EQ(QXMedia_releaseLiveStream(unknown), qx::err::kEngineNoStream);
    EXPECT_EQ(QXMedia_setVideoProfileLiveStream(unknown, 0, QXCaptureCapability{320, 240, 15}, 0),
              qx::err::kEngineNoStream);
    EXPECT_EQ(QXMedia_setLiveStreamNetworkCallBack(unknown, &OnStatus), qx::err::kEngineNoStream);
    EXPECT_EQ(QXMedia_SelectShareWindow(unknown, 0, 0), qx::err::kEngineNoStream);
    EXPECT_EQ(QXMedia_SetLiveVideoSource(unknown, 0), qx::err::kEngineNoStream);
    EXPECT_EQ(QXMedia_enableLiveStreamBeauty(unknown), qx::err::kEngineNoStream);
    EXPECT_EQ(QXMedia_disableLiveStreamBeauty(unknown), qx::err::kEngineNoStream);
  }
}

}  // namespace
