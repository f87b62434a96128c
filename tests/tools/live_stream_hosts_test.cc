// Two qxchat hosts and Debian's nginx-rtmp: alice pushes her test camera (320x240) and a 440 Hz
// tone, bob plays the stream, sees that size and hears the tone, and a plain gst-launch-1.0
// pipeline receives the same; alice stopping gives bob "lost"; nginx stopped in the middle is
// reported on both sides and neither host hangs.
#include <string>

#include "support/nginx_rtmp.h"
#include "support/testsupport.h"
#include "tools/meeting_hosts_fixture.h"

namespace {

using qxtest::WaitFor;

constexpr size_t kAlice = 0, kBob = 1;

class LiveStreamHosts : public qxtest::MeetingHostsFixture {
 protected:
  void ServeMeetings() override {
    if (!rtmp_.installed()) GTEST_SKIP() << "nginx or its RTMP module is not installed";
    ASSERT_TRUE(rtmp_.Start()) << rtmp_.log();
  }
  void StartBoth() {
    StartHost("alice", 440);
    StartHost("bob", 880);
  }
  // alice's push of the test camera's third format (320x240), connected.
  void Push(const std::string& url) {
    Say(kAlice, "live-push " + url + " 0 2");
    Await("alice", R"(SetVideoProfileLiveStream\(1 camera=0 capability=2\) -> (0))");
    Await("alice", R"(pfonLiveStreamNetworkStatus\(1 status=(2)\))");
  }
  void QuitAll() {
    for (size_t i = 0; i < hosts_.size(); ++i) Say(i, "quit");
    for (Host& h : hosts_) EXPECT_TRUE(WaitFor([&] { return !h.process->running(); })) << h.user << " did not quit";
  }

  qxtest::RtmpServer rtmp_;
};

TEST_F(LiveStreamHosts, BobPlaysAlicesCameraAndToneAndHearsHerStop) {
  StartBoth();
  // A user and password in the URL that nginx does not ask for: they must show nowhere.
  Push("rtmp://alice:n0t-for-logs@127.0.0.1:" + std::to_string(rtmp_.port()) + "/live/alice");
  Say(kBob, "live-play " + rtmp_.Url("alice"));
  Await("bob", R"(pfonLiveStreamVideoResolution\(1 (320x240)\))");
  ExpectHearsOnly("bob", {440});

  // The same stream, received by GStreamer alone.
  const qxtest::ReceivedStream plain = qxtest::ReceiveWithGstLaunch(rtmp_.Url("alice"), dir_, 250, std::chrono::seconds(60));
  EXPECT_EQ(plain.width, 320) << plain.log;
  EXPECT_EQ(plain.height, 240);
  ASSERT_GT(plain.pcm.size(), 48000u);
  const auto levels = qxtest::ToneLevels(dir_.file("gst-launch.wav"), 0.5, 1.5);
  EXPECT_TRUE(HoldsOnly(levels, {440})) << qxtest::ShowLevels(levels);

  Say(kAlice, "live-stop");
  Await("bob", R"(pfonLiveStreamNetworkStatus\(1 status=(3)\))");
  Say(kBob, "live-stop");
  QuitAll();
  EXPECT_EQ(qxtest::ReadFolder(dir_.path()).find("n0t-for-logs"), std::string::npos);
}

TEST_F(LiveStreamHosts, NginxStoppedInTheMiddleIsReportedOnBothSidesAndNothingHangs) {
  StartBoth();
  Push(rtmp_.Url("middle"));
  Say(kBob, "live-play " + rtmp_.Url("middle"));
  Await("bob", R"(pfonLiveStreamVideoResolution\(1 (320x240)\))");
  rtmp_.Stop();
  for (const char* user : {"alice", "bob"}) Await(user, R"(pfonLiveStreamNetworkStatus\(1 status=(3)\))");
  // Both release their stream and leave in time.
  Say(kAlice, "live-stop");
  Say(kBob, "live-stop");
  for (const char* user : {"alice", "bob"}) Await(user, R"(ReleaseLiveStream\(1\) -> (0))");
  QuitAll();
}

}  // namespace
