// Three qxchat hosts with tone microphones (alice 440, bob 660, carol 880 Hz) on a devserver
// that carries calls through its three-party bridge: alice calls bob, each hears the other;
// alice brings carol in, and each speaker file then holds the other two tones and never its
// own; both are told carol arrived (601) and, when she hangs up, that she left (602), and the
// call of two goes on; its end closes the room.
#include <string>

#include "devserver/conference_media_server.h"
#include "support/testsupport.h"
#include "tools/meeting_hosts_fixture.h"

namespace {

using qxtest::WaitFor;

class ThreePartyHosts : public qxtest::MeetingHostsFixture {
 protected:
  void ServeMeetings() override {
    ASSERT_TRUE(media_.Start());
    ASSERT_TRUE(calls_->AnchorCalls(&media_));
  }
  void TearDown() override {
    MeetingHostsFixture::TearDown();
    media_.Stop();
  }
  std::string HostFlags() override { return "--auto-answer 1 "; }
  size_t Releases(const std::string& user) { return Count(Output(user), std::regex(R"(pfnonCallEvents\(event=released)")); }
  qx::devserver::ConferenceMediaServer media_;
};

constexpr size_t kAlice = 0, kCarol = 2;
const char kOk[] = "reason=(?:0|200)\\)";

TEST_F(ThreePartyHosts, ACallOfTwoBringsInAThirdAndEachHearsTheOtherTwo) {
  StartHost("alice", 440);
  StartHost("bob", 660);
  StartHost("carol", 880);
  Say(kAlice, "call bob");
  Say(kAlice, "wait answered 90");
  ExpectHearsOnly("alice", {660});
  ExpectHearsOnly("bob", {440});

  Say(kAlice, "conf-invite carol");
  Await("alice", std::string(R"(pfonInviteJoinThreePartConf\(clientNo=\d+ )") + kOk);
  Await("carol", R"(pfonCallIncoming\(call=)");
  // carol's call carries her camera to the media server's source: a video call.
  Await("carol", R"(pfnonCallEvents\(event=answered .*type=1 )");
  for (const char* user : {"alice", "bob"}) Await(user, R"(pfonReceiveThreePartConfNotification\(var=601 member=carol\))");
  ExpectHearsOnly("alice", {660, 880});
  ExpectHearsOnly("bob", {440, 880});
  ExpectHearsOnly("carol", {440, 660});

  // carol leaves: both are told, and the two hear each other alone again.
  Say(kCarol, "hangup");
  for (const char* user : {"alice", "bob"}) Await(user, R"(pfonReceiveThreePartConfNotification\(var=602 member=carol\))");
  ExpectHearsOnly("alice", {660});
  ExpectHearsOnly("bob", {440});
  EXPECT_EQ(calls_->three_party_rooms(), 1u);

  Say(kAlice, "hangup");
  EXPECT_TRUE(WaitFor([&] { return calls_->three_party_rooms() == 0; }));
  for (size_t i = 0; i < hosts_.size(); ++i) Say(i, "quit");
  for (Host& h : hosts_) EXPECT_TRUE(WaitFor([&] { return !h.process->running(); })) << h.user << " did not quit";
  // Each call ended once on each side.
  for (const Host& h : hosts_) EXPECT_EQ(Releases(h.user), 1u) << Output(h.user);
}

}  // namespace
