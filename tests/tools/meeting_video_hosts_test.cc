// Video meetings end to end on qxchat hosts, the devserver's meeting service, calls and media
// server. Three hosts whose test cameras run at 320x240, 640x480 and 1280x720 each publish and
// each see both others at their sizes; a cancel ends that member's stream to the one who
// cancelled, an unpublish ends it for everyone with the notice. Sharing a screen: bob (a qxchat host on a private Xvfb screen of
// 640x480) joins alice's meeting to share (type 6), asks the meeting service to share and
// switches his screen on; the service names him his data source, his call machine registers
// there and sends his desktop stream, and a member channel of our engine in this process,
// asking the source for bob's picture as alice would, decodes frames of the screen's size.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <mutex>
#include <regex>
#include <string>

#include "devserver/conference_media_server.h"
#include "engine/engine_fixture.h"
#include "engine/qxmedia.h"
#include "support/xvfb.h"
#include "tools/meeting_hosts_fixture.h"

namespace {

using qxtest::WaitFor;

std::mutex g_mu;
std::map<std::pair<int, int>, int> g_frames;  // decoded frames by size
int g_answer = -1;

int OnFrame(int, const uint8_t*, int, int width, int height, int, int) {
  std::lock_guard<std::mutex> lock(g_mu);
  ++g_frames[{width, height}];
  return 0;
}
int OnSize(int, int, int) { return 0; }
int OnConf(int, int status, int) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_answer = status;
  return 0;
}

// The devserver as shipped: its meeting service, conference bridge and media server.
class MeetingVideoHosts : public qxtest::ProgramHostsFixture {
 protected:
  void TearDown() override {
    if (channel_ >= 0) QXMedia_delete_channel(&channel_, true);
    ProgramHostsFixture::TearDown();
    unsetenv("DISPLAY");  // the private screen is gone with its test
  }
  qx::devserver::ConferenceMediaServer& media() { return program_->media(); }
  qxdev::MeetingDirectory& directory() { return program_->meetings().directory(); }

  int channel_ = -1;
};

constexpr size_t kAlice = 0, kBob = 1, kCarol = 2;
const char kOk[] = "reason=(?:0|200) ";

TEST_F(MeetingVideoHosts, BobsScreenReachesAMemberAsHisDataSource) {
#if defined(__SANITIZE_THREAD__)
  // As test_engine_desktop: the screen capture's Xlib and XShm lock calls reach ThreadSanitizer
  // through tail calls that look like ours, which no suppression of the libraries can cover.
  GTEST_SKIP() << "the screen capture's Xlib is left out of the ThreadSanitizer run";
#endif
  qxtest::Xvfb x("640x480x24");
  if (x.display().empty()) GTEST_SKIP() << "Xvfb is not installed";
  setenv("DISPLAY", x.display().c_str(), 1);
  StartHost("alice", 440);
  StartHost("bob", 660);
  Say(kAlice, "meet create screens");
  const std::string id = Await("alice", std::string(R"(pfonCreateMultimediaMeeting\(.*)") + kOk + R"(id=(\S+) )");
  ASSERT_FALSE(id.empty());
  Say(kBob, "meet join " + id + " - 6");
  Await("bob", std::string(R"(pfonJoinMeeting\()") + kOk);
  Say(kBob, "share-meeting " + id);
  Await("bob", std::string(R"(pfonPublishShareData\(.*)") + kOk);
  // alice and bob both hear of bob's data source; his command is filed with his call until
  // his screen is switched on.
  Await("alice", R"(pfonReceiveVideoMeetingMessage\(var=601 .*who=bob )");
  Say(kBob, "share 0");
  Await("bob", R"(SetLocalShareDevice\(.*on\) -> 0)");

  // The source the service named (opening it again answers the same address).
  auto meeting = directory().Meeting(id);
  ASSERT_TRUE(meeting);
  const std::string address =
      media().Open(meeting->id, meeting->room, "bob", qx::devserver::SourceKind::kData, 120);
  const int source = std::stoi(address.substr(address.rfind(':') + 1));

  QXMediaTestDevices devices = {};
  devices.enabled = true;
  ASSERT_EQ(QXMedia_set_test_devices(&devices), 0);
  ASSERT_EQ(QXMedia_init_video(), 0);
  ASSERT_EQ(QXMedia_audio_create_channel(&channel_, true), 0);
  ASSERT_GT(qxtest::BindSomePorts(channel_, true), 0);
  QXVideoCodec vp8 = {120, "VP8", kQXVideoCodecVP8, 640, 480, 15, 600, 300, 900};
  ASSERT_EQ(QXMedia_video_set_send_destination(channel_, "127.0.0.1", source, nullptr, source + 1), 0);
  ASSERT_EQ(QXMedia_set_receive_codec_video(channel_, &vp8), 0);
  ASSERT_EQ(QXMedia_set_video_conf_cb(channel_, OnConf), 0);
  ASSERT_EQ(QXMedia_add_render(channel_, 0, OnSize), 0);
  ASSERT_EQ(QXMedia_set_i420_framecallback(channel_, OnFrame), 0);
  ASSERT_EQ(QXMedia_video_start_receive(channel_), 0);
  QXMemberVideoRequest request = {"alice", meeting->room.c_str(), "bob", "", 1, false};
  // Asked again every two seconds, as the call machine repeats an unanswered request: bob's
  // registration may come after the first one.
  int polls = 0;
  const bool seen = WaitFor([&] {
    {
      std::lock_guard<std::mutex> lock(g_mu);
      if (g_frames[{640, 480}] >= 5) return true;
    }
    if (polls++ % 20 == 0) QXMedia_video_send_member_request(channel_, &request, source, "127.0.0.1");
    return false;
  });
  std::lock_guard<std::mutex> lock(g_mu);
  EXPECT_EQ(g_answer, 0);
  EXPECT_TRUE(seen) << "frames of 640x480: " << g_frames[{640, 480}] << "\n" << Output("bob");
  for (auto& [size, count] : g_frames)
    EXPECT_TRUE(size == std::make_pair(640, 480)) << size.first << "x" << size.second << ": " << count;
}

TEST_F(MeetingVideoHosts, ThreeMembersSeeEachOtherAtTheirSizes) {
  const std::map<std::string, std::string> size = {{"alice", "320x240"}, {"bob", "640x480"}, {"carol", "1280x720"}};
  // The test camera's capabilities: 0 640x480, 1 1280x720, 2 320x240.
  const std::map<std::string, int> capability = {{"alice", 2}, {"bob", 0}, {"carol", 1}};
  const std::vector<std::string> users = {"alice", "bob", "carol"};
  for (const std::string& u : users) StartHost(u, 440);
  Say(kAlice, "meet create-video cams");
  const std::string id = Await("alice", std::string(R"(pfonCreateMultimediaMeeting\(.*)") + kOk + R"(id=(\S+) )");
  ASSERT_FALSE(id.empty());
  for (size_t i = 0; i < users.size(); ++i) {
    Say(i, "camera 0 " + std::to_string(capability.at(users[i])));
    Say(i, "meet join " + id + " - 2");
    Await(users[i], std::string(R"(pfonJoinMeeting\()") + kOk);
  }
  for (size_t i = 0; i < users.size(); ++i) {
    Say(i, "publish " + id);
    Await(users[i], std::string(R"(pfonPublishVideo\(.*)") + kOk);
  }
  for (size_t i = 0; i < users.size(); ++i)
    for (const std::string& other : users)
      if (other != users[i]) {
        Await(users[i], R"(pfonReceiveVideoMeetingMessage\(var=601 .*who=)" + other + " ");
        Say(i, "member-video " + other);
      }
  // Each sees both others, each at its own size, decoded at its end.
  for (const std::string& u : users)
    for (const std::string& other : users)
      if (other != u) {
        Await(u, R"(pfonRequestConferenceMemberVideo\(reason=200 .*member=)" + other + " ");
        Await(u, R"(pfonRemoteVideoRatio\(call=\S+ )" + size.at(other) + " type=1 member=" + other + R"(\))");
      }
  auto meeting = directory().Meeting(id);
  ASSERT_TRUE(meeting);
  for (const std::string& u : users)
    EXPECT_TRUE(WaitFor([&] { return media().Requesters(meeting->id, u, qx::devserver::SourceKind::kVideo) == 2; }))
        << u << " " << media().Requesters(meeting->id, u, qx::devserver::SourceKind::kVideo);

  // alice cancels carol: carol's stream goes to bob alone.
  Say(kAlice, "member-video-cancel carol");
  Await("alice", R"(pfonCancelConferenceMemberVideo\(.*member=carol )");
  EXPECT_TRUE(WaitFor([&] { return media().Requesters(meeting->id, "carol", qx::devserver::SourceKind::kVideo) == 1; }));
  // bob unpublishes: the others are told, their channels to his source close without their
  // asking, and nobody gets his stream any more.
  Say(kBob, "unpublish " + id);
  Await("alice", R"(pfonReceiveVideoMeetingMessage\(var=607 .*who=bob )");
  Await("carol", R"(pfonReceiveVideoMeetingMessage\(var=607 .*who=bob )");
  Await("alice", R"(pfonCancelConferenceMemberVideo\(.*member=bob )");
  Await("carol", R"(pfonCancelConferenceMemberVideo\(.*member=bob )");
  EXPECT_TRUE(WaitFor([&] { return media().Requesters(meeting->id, "bob", qx::devserver::SourceKind::kVideo) == 0; }));
  const uint64_t sent = media().Forwarded(meeting->id, "bob", qx::devserver::SourceKind::kVideo);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(media().Forwarded(meeting->id, "bob", qx::devserver::SourceKind::kVideo), sent);
  // carol leaves by the meeting's id: bob's channel to her source closes with her going.
  Say(kCarol, "meet exit " + id);
  Await("carol", "ExitMeeting\\(" + id + "\\) -> 0");
  Await("bob", R"(pfonReceiveVideoMeetingMessage\(var=603 .*who=carol)");
  Await("bob", R"(pfonCancelConferenceMemberVideo\(.*member=carol )");
}

// A source that refuses: the host hears the refusal at once, and nothing of the request stays
// (asked again, it is sent again and refused again, not held as a request already made).
TEST_F(MeetingVideoHosts, ARefusalIsReportedAtOnceAndLeavesNothingBehind) {
  media().SetFault("bob", qx::devserver::SourceKind::kVideo, qx::devserver::SourceFault::kRefuse);
  StartHost("alice", 440);
  StartHost("bob", 660);
  Say(kAlice, "meet create-video cams");
  const std::string id = Await("alice", std::string(R"(pfonCreateMultimediaMeeting\(.*)") + kOk + R"(id=(\S+) )");
  ASSERT_FALSE(id.empty());
  Say(kAlice, "meet join " + id + " - 2");
  Say(kBob, "meet join " + id + " - 2");
  Await("bob", std::string(R"(pfonJoinMeeting\()") + kOk);
  Say(kBob, "publish " + id);
  Await("alice", R"(pfonReceiveVideoMeetingMessage\(var=601 .*who=bob )");
  const std::regex refused(R"(pfonRequestConferenceMemberVideo\(reason=486 .*member=bob )");
  for (size_t n = 1; n <= 2; ++n) {
    Say(kAlice, "member-video bob");
    EXPECT_TRUE(WaitFor([&] { return Count(Output("alice"), refused) >= n; }, std::chrono::seconds(30)))
        << Output("alice");
  }
  EXPECT_EQ(Count(Output("alice"), std::regex(R"(RequestConferenceMemberVideo\(\S+ bob\) -> 0)")), 2u);
  EXPECT_EQ(Count(Output("alice"), std::regex(R"(pfonRemoteVideoRatio\()")), 0u);
}

}  // namespace
