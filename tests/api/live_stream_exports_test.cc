// The live-stream exports in this process: without a core each answers 171003; with one,
// handles are the SDK's small integers (171500 for any other), the profile comes from the camera
// list, the two stubs answer -1, and a push and a play through nginx-rtmp report their states
// and the played size to the host's VoIP table under those handles.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/qxlog.h"
#include "qxsdk/qxsdk.h"
#include "support/nginx_rtmp.h"
#include "support/testsupport.h"

namespace {

struct Row {
  const char* what;
  std::function<int()> call;
};

TEST(LiveStreamExports, WithoutACoreEveryOneAnswersNoCore) {
  int handle = -7;
  const Row rows[] = {
      {"CreateLiveStream", [&] { return CreateLiveStream(0, &handle); }},
      {"PlayLiveStream", [] { return PlayLiveStream(1, "rtmp://127.0.0.1/live/a", 0); }},
      {"PushLiveStream", [] { return PushLiveStream(1, "rtmp://127.0.0.1/live/a", 0); }},
      {"StopLiveStream", [] { return StopLiveStream(1); }},
      {"ReleaseLiveStream", [] { return ReleaseLiveStream(1); }},
      {"SetVideoProfileLiveStream", [] { return SetVideoProfileLiveStream(1, 0, 0); }},
      {"SetLiveStreamBeauty", [] { return SetLiveStreamBeauty(1, true); }},
  };
  for (const Row& r : rows) EXPECT_EQ(171003, r.call()) << r.what;
  EXPECT_EQ(handle, -7);
}

struct HostReports {
  std::mutex mu;
  std::vector<std::pair<int, int>> statuses;  // handle, status
  std::vector<std::pair<int, std::string>> sizes;
  bool Has(int handle, int status) {
    std::lock_guard<std::mutex> lock(mu);
    for (const auto& s : statuses)
      if (s.first == handle && s.second == status) return true;
    return false;
  }
  bool HasSize(int handle, const std::string& size) {
    std::lock_guard<std::mutex> lock(mu);
    for (const auto& s : sizes)
      if (s.first == handle && s.second == size) return true;
    return false;
  }
};
HostReports g_host;

bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class LiveStreamExportsWithCore : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QX_MEDIA_TEST_DEVICES", "1", 1);
    setenv("QX_MEDIA_TEST_TONE_HZ", "440", 1);
    SetQXLogFolder(dir_.path() + "/");
    SetQXLogEnabled(true);
    ASSERT_EQ(QXSDK_Initialize(), 0);
    VoIPCallBackInterface v{};
    v.pfonLiveStreamNetworkStatus = [](int h, int s) {
      std::lock_guard<std::mutex> lock(g_host.mu);
      g_host.statuses.push_back({h, s});
    };
    v.pfonLiveStreamVideoResolution = [](int h, int w, int hh) {
      std::lock_guard<std::mutex> lock(g_host.mu);
      g_host.sizes.push_back({h, std::to_string(w) + "x" + std::to_string(hh)});
    };
    ASSERT_EQ(SetVoIPCallBackFuction(&v), 0);
  }
  void TearDown() override { QXSDK_UnInitialize(); }

  std::string SdkLog() { return qxtest::ReadFolder(dir_.path()); }

  qxtest::TempDir dir_;
};

TEST_F(LiveStreamExportsWithCore, HandlesProfilesAndStubs) {
  int a = 0, b = 0;
  ASSERT_EQ(CreateLiveStream(0, &a), 0);
  ASSERT_EQ(CreateLiveStream(1, &b), 0);
  EXPECT_GT(a, 0);
  EXPECT_NE(a, b);
  // The test camera's list: 640x480, 1280x720, 320x240.
  EXPECT_EQ(SetVideoProfileLiveStream(a, 0, 2), 0);
  EXPECT_EQ(SetVideoProfileLiveStream(a, 0, 3), 171500) << "no fourth capability";
  EXPECT_EQ(SetVideoProfileLiveStream(a, 1, 0), 171500) << "no second camera";
  EXPECT_EQ(SetLiveStreamBeauty(a, true), 0);
  EXPECT_EQ(SetLiveStreamBeauty(a, false), 0);
  EXPECT_EQ(SelectLiveStreamShareWindow(a, 0, 0), -1);
  EXPECT_EQ(SetLiveStreamVideoSource(a, 1), -1);
  // The engine refuses what is not an RTMP URL, through the SDK too.
  EXPECT_EQ(PushLiveStream(a, "http://127.0.0.1/live/a", 0), -171612);
  EXPECT_EQ(PlayLiveStream(b, "rtmp://127.0.0.1", 0), -171612);
  EXPECT_EQ(StopLiveStream(a), 0);
  EXPECT_EQ(ReleaseLiveStream(a), 0);
  // Handles the SDK does not know, and one released.
  for (int unknown : {a, 0, -1, b + 1000}) {
    EXPECT_EQ(PlayLiveStream(unknown, "rtmp://127.0.0.1/live/a", 0), 171500) << unknown;
    EXPECT_EQ(PushLiveStream(unknown, "rtmp://127.0.0.1/live/a", 0), 171500) << unknown;
    EXPECT_EQ(StopLiveStream(unknown), 171500) << unknown;
    EXPECT_EQ(ReleaseLiveStream(unknown), 171500) << unknown;
    EXPECT_EQ(SetVideoProfileLiveStream(unknown, 0, 0), 171500) << unknown;
    EXPECT_EQ(SetLiveStreamBeauty(unknown, true), 171500) << unknown;
  }
  EXPECT_EQ(CreateLiveStream(0, nullptr), 171500);
  EXPECT_EQ(ReleaseLiveStream(b), 0);
}

TEST_F(LiveStreamExportsWithCore, StatesAndSizeReachTheHostUnderItsHandles) {
  qxtest::RtmpServer server;
  if (!server.installed()) GTEST_SKIP() << "nginx or its RTMP module is not installed";
  ASSERT_TRUE(server.Start()) << server.log();
  int push = 0, play = 0;
  ASSERT_EQ(CreateLiveStream(0, &push), 0);
  ASSERT_EQ(CreateLiveStream(0, &play), 0);
  ASSERT_EQ(SetVideoProfileLiveStream(push, 0, 2), 0);
  // nginx asks for no authentication: the credentials only must not show.
  const std::string url = "rtmp://carol:pa55-phrase@127.0.0.1:" + std::to_string(server.port()) + "/live/exports";
  ASSERT_EQ(PushLiveStream(push, url.c_str(), 0), 0);
  EXPECT_TRUE(WaitFor([&] { return g_host.Has(push, QXSDK_LIVE_STREAM_CONNECTED); })) << server.log();
  ASSERT_EQ(PlayLiveStream(play, server.Url("exports").c_str(), 0), 0);
  EXPECT_TRUE(WaitFor([&] { return g_host.HasSize(play, "320x240"); })) << server.log();
  EXPECT_TRUE(g_host.Has(play, QXSDK_LIVE_STREAM_CONNECTING));
  EXPECT_TRUE(g_host.Has(play, QXSDK_LIVE_STREAM_CONNECTED));
  EXPECT_EQ(StopLiveStream(push), 0);
  EXPECT_TRUE(WaitFor([&] { return g_host.Has(play, QXSDK_LIVE_STREAM_LOST); }));
  EXPECT_EQ(ReleaseLiveStream(push), 0);
  EXPECT_EQ(ReleaseLiveStream(play), 0);
  const std::string log = SdkLog();
  EXPECT_NE(log.find("PushLiveStream"), std::string::npos);
  EXPECT_NE(log.find("/live/exports"), std::string::npos);
  EXPECT_EQ(log.find("pa55-phrase"), std::string::npos) << log;
}

}  // namespace
