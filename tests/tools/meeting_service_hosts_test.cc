// Three qxchat hosts with tone microphones (alice 440, bob 660, carol 880 Hz) meet through the
// devserver's meeting service and conference bridge with nothing but qxchat's meeting
// commands: a voice meeting with a password that alice joins at once, bob invited (he accepts
// the incoming meeting), carol joining by id; each hears the other two and never itself; bob's
// speak right taken is gone from alice's and carol's sound within a second; carol removed is
// told her meeting ended and bob gets the notice. Then an interphone of the three, where only
// the floor holder is heard, a take while another holds the floor is refused naming the holder,
// and the sound follows the floor. Every meeting call ends once.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tools/meeting_hosts_fixture.h"

namespace {

using qxtest::WaitFor;

class MeetingServiceHosts : public qxtest::MeetingServiceHostsFixture {
 protected:
  // Meeting calls report their end as pfonExitMeeting (or pfonExitInterphoneMeeting).
  size_t Ends(const std::string& user) { return Count(Output(user), std::regex(R"(pfonExit(Interphone)?Meeting\()")); }
};

constexpr size_t kAlice = 0, kBob = 1, kCarol = 2;
const char kOk[] = "reason=(?:0|200) ";

TEST_F(MeetingServiceHosts, VoiceMeetingThenInterphoneOfThreeHosts) {
  StartHost("alice", 440);
  StartHost("bob", 660);
  StartHost("carol", 880);

  Say(kAlice, "meet create tones secret-word");
  const std::string id = Await("alice", std::string(R"(pfonCreateMultimediaMeeting\(.*)") + kOk + R"(id=(\S+) )");
  ASSERT_FALSE(id.empty());
  Say(kAlice, "meet invite " + id + " bob");
  Await("bob", R"(pfonMeetingIncoming\()");
  Say(kBob, "meet accept");
  Say(kCarol, "meet join " + id + " secret-word");
  Await("bob", std::string(R"(pfonJoinMeeting\()") + kOk);
  Await("carol", std::string(R"(pfonJoinMeeting\()") + kOk);
  ExpectHearsOnly("alice", {660, 880});
  ExpectHearsOnly("bob", {440, 880});
  ExpectHearsOnly("carol", {440, 660});

  // Bob listens only: within a second of the server taking the change his tone is gone from
  // alice's and carol's files. The second counts from the server's answer: the host's command
  // on its way there is no part of the bridge's time, and on a busy machine it takes most of one.
  Say(kAlice, "meet mute " + id + " bob");
  Await("alice", std::string(R"(pfonSetMeetingSpeakListen\(.*)") + kOk);
  const double mark_a = Heard("alice"), mark_c = Heard("carol");
  ExpectChangeHeard("alice", mark_a, {880});
  ExpectChangeHeard("carol", mark_c, {440});

  // Carol is removed: her meeting ends, bob is told who left (303).
  Say(kAlice, "meet kick " + id + " carol");
  Await("alice", std::string(R"(pfonDeleteMemberMultiMediaMeeting\(.*)") + kOk);
  Await("carol", R"(pfonExitMeeting\()");
  Await("bob", R"(pfonReceiveVoiceMeetingMessage\(var=303 .*who=carol)");

  Say(kAlice, "meet dismiss " + id);
  Await("alice", std::string(R"(pfonDismissMultiMediaMeeting\(.*)") + kOk);
  for (const char* user : {"alice", "bob"}) EXPECT_TRUE(WaitFor([&] { return Ends(user) >= 1; })) << Output(user);

  // The interphone: alice creates it and is in its call, bob and carol join by its id.
  Say(kAlice, "meet interphone bob carol");
  const std::string phone = Await("alice", std::string(R"(pfonCreateInterphoneMeeting\(.*)") + kOk + R"(id=([^ )]+))");
  ASSERT_FALSE(phone.empty());
  for (size_t host : {kBob, kCarol}) {
    Await(hosts_[host].user, R"(pfonReceiveInterphoneMeetingMessage\(var=201 )");
    Say(host, "meet join " + phone);
  }
  Say(kAlice, "meet mic take " + phone);
  Await("alice", std::string(R"(pfonControlInterphoneMic\(.*)") + kOk + ".*take=1");
  ExpectHearsOnly("bob", {440});
  ExpectHearsOnly("carol", {440});
  ExpectHearsOnly("alice", {});
  // carol's take is refused and names who holds the floor.
  Say(kCarol, "meet mic take " + phone);
  Await("carol", R"(pfonControlInterphoneMic\(.*reason=403 controller=alice .*take=1)");
  // The floor passes to bob: the tone heard follows it.
  Say(kAlice, "meet mic release " + phone);
  Await("alice", std::string(R"(pfonControlInterphoneMic\(.*)") + kOk + ".*take=0");
  Say(kBob, "meet mic take " + phone);
  Await("bob", std::string(R"(pfonControlInterphoneMic\(.*)") + kOk + ".*take=1");
  ExpectHearsOnly("alice", {660});
  ExpectHearsOnly("carol", {660});

  // alice dismisses it; once the hosts have quit, each saw each of its two calls end once.
  Say(kAlice, "meet dismiss " + phone);
  for (const Host& h : hosts_) EXPECT_TRUE(WaitFor([&] { return Ends(h.user) >= 2; })) << Output(h.user);
  for (size_t i = 0; i < hosts_.size(); ++i) Say(i, "quit");
  for (Host& h : hosts_) EXPECT_TRUE(WaitFor([&] { return !h.process->running(); })) << h.user << " did not quit";
  for (const Host& h : hosts_) EXPECT_EQ(Ends(h.user), 2u) << Output(h.user);
}

// bob, invited, accepts the meeting's call, which the invitation names in the service's own
// form; he leaves by the id every callback reports (the creation's), and alice is told.
TEST_F(MeetingServiceHosts, AnInvitedMemberLeavesByTheIdTheCallbacksReport) {
  StartHost("alice", 440);
  StartHost("bob", 660);
  Say(kAlice, "meet create tones");
  const std::string id = Await("alice", std::string(R"(pfonCreateMultimediaMeeting\(.*)") + kOk + R"(id=(\S+) )");
  ASSERT_EQ(id.size(), 30u);
  Say(kAlice, "meet invite " + id + " bob");
  const std::string invited = Await("bob", R"(pfonMeetingIncoming\(.*conf=(\S+) )");
  EXPECT_EQ(invited.substr(0, 30), id);
  Say(kBob, "meet accept");
  Await("alice", R"(pfonReceiveVoiceMeetingMessage\(var=301 .*who=bob)");
  Say(kBob, "meet exit " + id);
  Await("bob", "ExitMeeting\\(" + id + "\\) -> 0");
  Await("bob", R"(pfonExitMeeting\()");
  Await("alice", R"(pfonReceiveVoiceMeetingMessage\(var=302 .*who=bob)");
  EXPECT_EQ(Ends("alice"), 0u);
}

}  // namespace
