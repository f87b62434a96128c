// Three qxchat hosts with tone microphones (440, 660 and 880 Hz, the real media engine on its
// test devices) call a meeting id on an in-test devserver, which answers the calls itself and
// mixes them in its conference bridge: each speaker file holds the other two tones and never
// its own, a speak right taken is gone from the others' files within a second, a hang-up
// leaves the bridge, and a member removed from the meeting has its call released.
#include <gtest/gtest.h>

#include <string>

#include "devserver/conference_bridge.h"
#include "tools/meeting_hosts_fixture.h"
#include "tools/test_roster.h"

namespace {

using qx::devserver::RosterMeeting;
using qxtest::WaitFor;

class MeetingCallHosts : public qxtest::MeetingHostsFixture {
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

  qxtest::TestRoster roster_;
  qx::devserver::ConferenceBridge bridge_{&roster_};
};

TEST_F(MeetingCallHosts, ThreeHostsMeetHearEachOtherLoseASpeakerAndLeave) {
  StartHost("alice", 440);
  StartHost("bob", 660);
  StartHost("carol", 880);
  for (size_t i = 0; i < 3; ++i) Say(i, std::string("call ") + qxtest::kTestMeeting);
  for (const Host& h : hosts_)
    ASSERT_TRUE(WaitFor([&] { return bridge_.PacketsReceived(qxtest::kTestMeeting, h.user) > 0; }))
        << h.user << "'s call did not reach the bridge\n" << Output(h.user);
  ExpectHearsOnly("alice", {660, 880});
  ExpectHearsOnly("bob", {440, 880});
  ExpectHearsOnly("carol", {440, 660});

  // Bob's voice goes: within a second it is gone from what alice and carol hear.
  const double mark_a = Heard("alice"), mark_c = Heard("carol");
  roster_.Set([](RosterMeeting& m) { m.members[1].speak = false; });
  ExpectHearsOnlyWithinASecond("alice", mark_a, {880});
  ExpectHearsOnlyWithinASecond("carol", mark_c, {440});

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

}  // namespace
