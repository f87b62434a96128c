// Three qxchat hosts with tone microphones (440, 660 and 880 Hz, the real media engine on its
// test devices) call a meeting id on an in-test devserver, which answers the calls itself and
// mixes them in its conference bridge: each speaker file holds the other two tones and never
// its own, a speak right taken is gone from the others' files within a second, a hang-up
// leaves the bridge, and a member removed from the meeting has its call released; with G.711
// and with the hosts held to opus (whose timestamps the hosts play out exactly).
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "devserver/conference_bridge.h"
#include "tools/meeting_hosts_fixture.h"
#include "tools/test_roster.h"

namespace {

using qx::devserver::RosterMeeting;
using qxtest::WaitFor;

struct CodecRow {
  const char* name;
  const char* flag;      // qxchat's --audio-codec, or none
  const char* encoding;  // what the bridge must have taken
};

class MeetingCallHosts : public qxtest::MeetingHostsFixture, public ::testing::WithParamInterface<CodecRow> {
 protected:
  void ServeMeetings() override {
    ASSERT_TRUE(bridge_.Start());
    calls_->ServeMeetings(&roster_, &bridge_);
    roster_.Set([](RosterMeeting& m) {
      for (const char* user : {"alice", "bob", "carol"}) m.members.push_back({user, true, true});
    });
  }
  void TearDown() override {
    MeetingHostsFixture::TearDown();
    bridge_.Stop();
  }
  std::string HostFlags() override {
    return *GetParam().flag ? std::string("--audio-codec ") + GetParam().flag + " " : std::string();
  }
  // What the bridge sent and took tells a mix never sent from one the host did not play.
  std::string Explain(const std::string& user) override {
    return "; the bridge sent it " + std::to_string(bridge_.PacketsSent(qxtest::kTestMeeting, user)) +
           " packets and took " + std::to_string(bridge_.PacketsReceived(qxtest::kTestMeeting, user));
  }

  qxtest::TestRoster roster_;
  qx::devserver::ConferenceBridge bridge_{&roster_};
};

TEST_P(MeetingCallHosts, ThreeHostsMeetHearEachOtherLoseASpeakerAndLeave) {
  StartHost("alice", 440);
  StartHost("bob", 660);
  StartHost("carol", 880);
  for (size_t i = 0; i < 3; ++i) Say(i, std::string("call ") + qxtest::kTestMeeting);
  for (const Host& h : hosts_)
    ASSERT_TRUE(WaitFor([&] { return bridge_.PacketsReceived(qxtest::kTestMeeting, h.user) > 0; }))
        << h.user << "'s call did not reach the bridge\n" << Output(h.user);
  for (const Host& h : hosts_) EXPECT_EQ(bridge_.Encoding(qxtest::kTestMeeting, h.user), GetParam().encoding) << h.user;
  ExpectHearsOnly("alice", {660, 880});
  ExpectHearsOnly("bob", {440, 880});
  ExpectHearsOnly("carol", {440, 660});

  // Bob's voice goes: within a second it is gone from what alice and carol hear.
  const double mark_a = Heard("alice"), mark_c = Heard("carol");
  roster_.Set([](RosterMeeting& m) { m.members[1].speak = false; });
  ExpectChangeHeard("alice", mark_a, {880});
  ExpectChangeHeard("carol", mark_c, {440});

  // Alice hangs up: her leg leaves the bridge.
  Say(0, "hangup");
  EXPECT_TRUE(WaitFor([&] { return bridge_.legs() == 2; })) << Output("alice");
  // Carol is removed from the meeting: the devserver releases her call.
  roster_.Set([](RosterMeeting& m) { m.members.erase(m.members.begin() + 2); });
  EXPECT_TRUE(WaitFor([&] { return bridge_.legs() == 1; }));
  Say(2, "wait released 30");
  EXPECT_TRUE(WaitFor([&] {
    const std::string out = Output("carol");
    return out.find("wait released: seen") != std::string::npos || out.find("wait released: the call ended") != std::string::npos;
  })) << Output("carol");
  for (size_t i = 0; i < 3; ++i) Say(i, "quit");
}

INSTANTIATE_TEST_SUITE_P(Codecs, MeetingCallHosts,
                         ::testing::Values(CodecRow{"G711", "", "PCMU"}, CodecRow{"Opus16k", "OPUS16K", "OPUS"},
                                           CodecRow{"Opus48k", "OPUS48K", "OPUS"}),
                         [](const ::testing::TestParamInfo<CodecRow>& row) { return std::string(row.param.name); });

}  // namespace
