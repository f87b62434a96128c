// The devserver's side of meeting calls on the wire: an invitation rings a typed call from the
// meeting with "confid=" in its user data and a PCMU offer; its answer joins the bridge (mixes
// reach the answer's port) and is acknowledged; a member removed from the meeting has its call
// released; calls the bridge cannot take are refused with a cause.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "call/CallEventData.pb.h"
#include "devserver/conference_bridge.h"
#include "devserver/dev_calls.h"
#include "devserver/dev_server.h"
#include "login/MsgLite.pb.h"
#include "schema/coder.h"
#include "support/testsupport.h"
#include "support/udp_end.h"
#include "tools/test_roster.h"
#include "tools/wire_session.h"

namespace {

using qxtest::PcmuOffer;
using qxtest::WireSession;
using Clock = std::chrono::steady_clock;
using qx::devserver::RosterMeeting;

class MeetingCallWire : public ::testing::Test {
 protected:
  void SetUp() override {
    calls_ = std::make_unique<qx::devserver::DevCalls>(&server_);
    ASSERT_TRUE(bridge_.Start());
    calls_->ServeMeetings(&roster_, &bridge_);
    roster_.Set([](RosterMeeting& m) {
      for (const char* user : {"alice", "bob"}) m.members.push_back({user, true, true});
    });
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override {
    server_.Stop();
    bridge_.Stop();
  }
  bool WaitFor(const std::function<bool()>& what) {
    return qxtest::WaitUntil(what, std::chrono::seconds(30), std::chrono::milliseconds(20));
  }

  qx::devserver::DevServer server_;
  std::unique_ptr<qx::devserver::DevCalls> calls_;
  qxtest::TestRoster roster_;
  qx::devserver::ConferenceBridge bridge_{&roster_};
};

TEST_F(MeetingCallWire, AnInvitationRingsATypedCallThatJoinsOnItsAnswerAndEndsOnRemoval) {
  WireSession bob(server_, *calls_, "bob");
  RosterMeeting meeting;
  ASSERT_TRUE(roster_.Find(qxtest::kTestMeeting, &meeting));
  calls_->RingIntoMeeting(meeting, "bob");

  CallEventDataInner invite;
  ASSERT_TRUE(bob.Expect(1, &invite));
  ASSERT_TRUE(invite.has_calltype()) << "a meeting's invitation is typed";
  EXPECT_EQ(invite.calltype(), 0u);
  EXPECT_EQ(invite.caller(), qxtest::kTestMeeting);
  EXPECT_EQ(invite.called(), "bob");
  EXPECT_NE(invite.userdata().find(std::string("confid=") + qxtest::kTestMeeting), std::string::npos) << invite.userdata();
  ASSERT_TRUE(invite.has_sdp());
  ASSERT_EQ(invite.sdp().audiomedia().formats_size(), 1);
  EXPECT_EQ(invite.sdp().audiomedia().formats(0).format(), "0");
  const int bridge_port = std::atoi(invite.sdp().audiomedia().port().c_str());
  EXPECT_GT(bridge_port, 0);

  qxtest::UdpEnd ear;
  CallEventDataInner ok;
  ok.set_callevent(4);
  ok.set_callid(invite.callid());
  PcmuOffer(static_cast<uint16_t>(ear.port()), ok.mutable_sdp());
  bob.Send(ok);
  CallEventDataInner ack;
  ASSERT_TRUE(bob.Expect(6, &ack));
  EXPECT_EQ(ack.callid(), invite.callid());
  std::vector<uint8_t> packet;
  sockaddr_in from{};
  ASSERT_TRUE(ear.Receive(&packet, &from, 20000)) << "the answered leg is sent its mix";
  EXPECT_EQ(ntohs(from.sin_port), bridge_port) << "from the port the offer named";
  EXPECT_EQ(packet[1] & 0x7f, 0);

  roster_.Set([](RosterMeeting& m) { m.members.erase(m.members.begin() + 1); });
  CallEventDataInner release;
  ASSERT_TRUE(bob.Expect(7, &release));
  EXPECT_EQ(release.callid(), invite.callid());
  EXPECT_TRUE(WaitFor([&] { return bridge_.legs() == 0; }));
}

TEST_F(MeetingCallWire, CallsTheBridgeCannotTakeAreRefusedWithACause) {
  WireSession alice(server_, *calls_, "alice");
  WireSession mallory(server_, *calls_, "mallory");
  qxtest::UdpEnd ear;
  struct Case {
    const char* name;
    WireSession* who;
    std::function<void(CallEventDataInner&)> shape;
    const char* cause;
  } cases[] = {
      {"a caller who is no member and has no password", &mallory, [](CallEventDataInner&) {}, "403"},
      {"no offer", &alice, [](CallEventDataInner& s) { s.clear_sdp(); }, "488"},
      {"SRTP only", &alice, [](CallEventDataInner& s) { s.mutable_sdp()->mutable_audiomedia()->set_proto("RTP/SAVP"); }, "488"},
      {"no codec the bridge takes", &alice,
       [](CallEventDataInner& s) { s.mutable_sdp()->mutable_audiomedia()->mutable_formats(0)->set_format("18"); }, "488"},
      {"a port out of range", &alice, [](CallEventDataInner& s) { s.mutable_sdp()->mutable_audiomedia()->set_port("70000"); }, "488"},
  };
  int n = 0;
  for (const Case& c : cases) {
    CallEventDataInner invite;
    invite.set_callevent(1);
    invite.set_callid("refused-" + std::to_string(++n));
    invite.set_called(qxtest::kTestMeeting);
    PcmuOffer(static_cast<uint16_t>(ear.port()), invite.mutable_sdp());
    c.shape(invite);
    c.who->Send(invite);
    CallEventDataInner reject;
    ASSERT_TRUE(c.who->Expect(10, &reject)) << c.name;
    EXPECT_EQ(reject.callid(), invite.callid()) << c.name;
    EXPECT_EQ(reject.cause(), c.cause) << c.name;
  }
  EXPECT_EQ(bridge_.legs(), 0u);

  // A member's good offer is answered with one codec and the leg's port; its release leaves.
  CallEventDataInner invite;
  invite.set_callevent(1);
  invite.set_callid("good");
  invite.set_called(std::string(qxtest::kTestMeeting).substr(0, 30));  // the form requests carry
  PcmuOffer(static_cast<uint16_t>(ear.port()), invite.mutable_sdp());
  auto* sdp = invite.mutable_sdp();
  sdp->mutable_audiomedia()->clear_formats();
  for (const char* f : {"111", "8", "0"}) sdp->mutable_audiomedia()->add_formats()->set_format(f);
  auto* opus = sdp->add_audioattrs();
  opus->set_name("rtpmap");
  opus->set_payloadtype(111);
  opus->set_encodingname("opus");
  opus->set_clockrate(48000);
  alice.Send(invite);
  CallEventDataInner answer;
  ASSERT_TRUE(alice.Expect(4, &answer));
  ASSERT_TRUE(answer.has_sdp());
  ASSERT_EQ(answer.sdp().audiomedia().formats_size(), 1);
  EXPECT_EQ(answer.sdp().audiomedia().formats(0).format(), "8") << "G.711 first: the mix is narrow-band";
  EXPECT_EQ(bridge_.legs(), 1u);
  CallEventDataInner bye;
  bye.set_callevent(7);
  bye.set_callid("good");
  alice.Send(bye);
  CallEventDataInner bye_ok;
  ASSERT_TRUE(alice.Expect(4, &bye_ok));
  EXPECT_TRUE(WaitFor([&] { return bridge_.legs() == 0; }));
}

// An invitation is typed as the member's own join would be: meeting type 1 (voice) and 3
// (interphone) both give call type 0, a voice call, which a callee takes with its audio. Type 4
// would reach the callee as a screen-share call without audio.
TEST_F(MeetingCallWire, AnInterphonesInvitationIsAVoiceCallAsAVoiceMeetingsIs) {
  WireSession bob(server_, *calls_, "bob");
  for (bool interphone : {false, true}) {
    roster_.Set([&](RosterMeeting& m) { m.interphone = interphone; });
    RosterMeeting meeting;
    ASSERT_TRUE(roster_.Find(qxtest::kTestMeeting, &meeting));
    calls_->RingIntoMeeting(meeting, "bob");
    CallEventDataInner invite;
    ASSERT_TRUE(bob.Expect(1, &invite)) << interphone;
    ASSERT_TRUE(invite.has_calltype()) << interphone;
    EXPECT_EQ(invite.calltype(), 0u) << (interphone ? "interphone" : "voice meeting");
    ASSERT_TRUE(invite.has_sdp());
    EXPECT_EQ(invite.sdp().audiomedia().formats_size(), 1) << "offered with its audio";
  }
}

}  // namespace
