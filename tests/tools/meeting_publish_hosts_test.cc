// Two qxchat hosts in a video meeting of the devserver, with nothing but qxchat's commands:
// alice publishes her video and bob is told (notice 601, alice named, her video on) while the
// media host opens her source; alice stops and bob gets 607; each result reaches alice's host
// with its serial, the server's reason and the meeting's id. Refusals reach the host with the
// server's code: a meeting that does not exist, a media host that refuses, a member no longer
// in the meeting.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "devserver/dev_meetings.h"
#include "tools/meeting_hosts_fixture.h"
#include "tools/recording_media_host.h"

namespace {

using qxtest::WaitFor;

class MeetingPublishHosts : public qxtest::MeetingHostsFixture {
 protected:
  void ServeMeetings() override {
    meetings_ = std::make_unique<qx::devserver::DevMeetings>(&server_, messages_.get(), dir_.file("meetings.db"));
    meetings_->service().SetMediaHost(&media_);
  }
  void TearDown() override {
    MeetingHostsFixture::TearDown();
    if (meetings_) meetings_->service().SetMediaHost(nullptr);
  }

  // Waits for a line of the host's output matching the pattern; its groups.
  std::smatch Await(const std::string& user, const std::string& pattern) {
    const std::regex re(pattern);
    std::smatch found;
    std::string& out = held_[user];
    const bool seen = WaitFor([&] {
      out = Output(user);
      return std::regex_search(out, found, re);
    }, std::chrono::seconds(60));
    EXPECT_TRUE(seen) << user << " never printed /" << pattern << "/\n" << out;
    return found;
  }

  std::map<std::string, std::string> held_;  // the output the last match was found in
  std::unique_ptr<qx::devserver::DevMeetings> meetings_;
  qxtest::RecordingMediaHost media_;
};

constexpr size_t kAlice = 0, kBob = 1;

TEST_F(MeetingPublishHosts, AlicePublishesBobIsToldAndTheRefusalsReachTheHost) {
  StartHost("alice", 440);
  StartHost("bob", 660);
  if (HasFatalFailure()) return;
  Say(kAlice, "meet create-video cams");
  const auto created = Await("alice", R"(pfonCreateMultimediaMeeting\(clientNo=\d+ reason=200 id=(\S+) name=cams)");
  ASSERT_GT(created.size(), 1u);
  const std::string id = created[1].str();
  const auto meeting = meetings_->directory().Meeting(id);
  ASSERT_TRUE(meeting.has_value());
  ASSERT_EQ(2u, meeting->kind);
  Say(kAlice, "meet invite " + id + " bob");
  Await("alice", R"(pfonInviteJoinMultiMediaMeeting\(clientNo=\d+ reason=200 )");

  Say(kAlice, "publish " + id);
  // The result names the request's serial, the server's reason and the meeting.
  auto sent = Await("alice", R"(PublishVideo -> 0 clientNo=(\d+))");
  ASSERT_GT(sent.size(), 1u);
  Await("alice", R"(pfonPublishVideo\(clientNo=)" + sent[1].str() + " reason=200 id=" + id + R"(\))");
  // The notice's states reach the host one above the service's codes (1 on: 2).
  Await("bob", R"(pfonReceiveVideoMeetingMessage\(var=601 type=\d+ room=)" + meeting->room +
                   " who=alice videostate=2 ");
  EXPECT_EQ(std::vector<std::string>{"open alice " + meeting->room}, media_.Take());
  std::string source = "none";
  for (const auto& m : meetings_->directory().Members(id))
    if (m.account == "alice") source = std::to_string(m.videoState) + " " + m.videoSource;
  EXPECT_EQ("1 10.1.2.3:40000", source);

  Say(kAlice, "unpublish " + id);
  sent = Await("alice", R"(UnpublishVideo -> 0 clientNo=(\d+))");
  ASSERT_GT(sent.size(), 1u);
  Await("alice", R"(pfonUnpublishVideo\(clientNo=)" + sent[1].str() + " reason=200 id=" + id + R"(\))");
  Await("bob", R"(pfonReceiveVideoMeetingMessage\(var=607 type=\d+ room=)" + meeting->room +
                   " who=alice videostate=1 ");
  // The host hears of the end once the notices are written: it may come after bob prints his.
  std::vector<std::string> closed;
  WaitFor([&] {
    for (std::string& c : media_.Take()) closed.push_back(std::move(c));
    return !closed.empty();
  }, std::chrono::seconds(20));
  EXPECT_EQ(std::vector<std::string>{"close alice " + meeting->room + " 10.1.2.3:40000"}, closed);

  // Refusals: each result reaches the host with the server's code and the request's meeting.
  struct Case {
    const char* name;
    size_t host;
    const char* before;  // a command of alice's first, with the meeting and bob after it
    std::string meeting;
    bool refuse;
    int reason;
  };
  const Case cases[] = {
      {"a meeting that does not exist", kAlice, nullptr, "conf0000009999700000000099990001", false, 404},
      {"the media host refuses", kBob, nullptr, id, true, 503},
      {"a member removed from the meeting", kBob, "meet kick ", id, false, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) {
      Say(kAlice, c.before + id + " bob");
      Await("alice", R"(pfonDeleteMemberMultiMediaMeeting\(clientNo=\d+ reason=200 )");
    }
    media_.Refuse(c.refuse);
    Say(c.host, "publish " + c.meeting);
    Await(c.host == kAlice ? "alice" : "bob",
          R"(pfonPublishVideo\(clientNo=\d+ reason=)" + std::to_string(c.reason) + " id=" + c.meeting.substr(0, 30) + R"(\))");
  }
  media_.Refuse(false);
  // Bob heard of alice's publishing and its end, and of nothing the refusals did; the host was
  // asked once more, by the refused opening.
  const std::regex told(R"(pfonReceiveVideoMeetingMessage\(var=60[17] )");
  const std::string bob = Output("bob");
  EXPECT_EQ(2, std::distance(std::sregex_iterator(bob.begin(), bob.end(), told), std::sregex_iterator())) << bob;
  EXPECT_EQ(std::vector<std::string>{"open bob " + meeting->room}, media_.Take());
}

}  // namespace
