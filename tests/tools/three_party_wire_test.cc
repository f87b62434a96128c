// The devserver's three-party calls on the wire: a voice call between two accounts is carried
// through a room of the devserver's bridge (each party is offered its leg, one codec, and hears
// the room from it), the answer names the room as "servercallid="; request 300 is answered by
// its checks (a table), the member it names is rung from the requester, its answer joins the
// room and both parties are told (601, call type 1), its hang-up too (602); the call's end
// closes the room. A video call is left peer to peer. With a conference media server the
// member's call carries its camera to a source the 601 names, closed when it leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "call/ThreePartConf.pb.h"
#include "devserver/conference_media_server.h"
#include "devserver/dev_calls.h"
#include "devserver/dev_server.h"
#include "meeting/SipMessageCmdData.pb.h"
#include "support/testsupport.h"
#include "support/udp_end.h"
#include "tools/wire_session.h"

namespace {

using qxtest::PcmuOffer;
using qxtest::UdpEnd;
using qxtest::WireSession;

// The callevent numbers these tests send and wait for. kOk serves twice: it answers an invite, and
// it also confirms a release.
constexpr uint32_t kInvite = 1, kOk = 4, kAck = 6, kRelease = 7;

// For states that no message announces, such as a room or source being gone: the condition gets up
// to 30 seconds to come true.
bool WaitFor(const std::function<bool()>& what) {
  return qxtest::WaitUntil(what, std::chrono::seconds(30), std::chrono::milliseconds(20));
}

// The SDP carries the port as text. A missing or non-numeric port comes out as 0, which is why a
// leg's port is also checked to be above 0.
int AudioPort(const CallEventDataInner& s) { return std::atoi(s.sdp().audiomedia().port().c_str()); }

// A datagram reaches `ear` from the port within the time.
bool Hears(UdpEnd& ear, int from_port) {
  std::vector<uint8_t> packet;
  sockaddr_in from{};
  // Packets from other ports are dropped and the wait goes on, so only the deadline ends it. The
  // steady clock keeps that deadline fixed if the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline)
    if (ear.Receive(&packet, &from, 1000) && ntohs(from.sin_port) == from_port) return true;
  return false;
}

// Sends request 300 and returns the errorcode of its reply. An empty call or member leaves that
// field unset, which is how the "no member" case is made. Without a reply the result is 0, which
// matches none of the codes the tests expect.
uint32_t InviteCode(WireSession& s, const std::string& call, const std::string& member) {
  ThreePartConfInner request;
  if (!call.empty()) request.set_callsid(call);
  if (!member.empty()) request.set_member(member);
  const uint32_t serial = s.Request(300, qxtest::Encode(request));
  MsgLiteInner reply;
  // The serial ties the reply to this request, so that the answer to another 300 on the same
  // session is not taken for it.
  auto answer = [serial](const MsgLiteInner& e) { return e.type() == 300 && e.clientno() == serial; };
  return s.Next(answer, &reply) ? reply.errorcode() : 0;
}

// The next three-party notice pushed to the session.
bool Notice(WireSession& s, SipMessageCmdDataInner* out) {
  // False both when no envelope of type 129 arrives and when its data does not decode;
  // DecodeMessage returns 0 on success.
  MsgLiteInner env;
  if (!s.Next([](const MsgLiteInner& e) { return e.type() == 129; }, &env)) return false;
  return TProtobufCoder::DecodeMessage(out, env.data()) == 0;
}

// Runs a devserver with its calls anchored in the three-party bridge. Derived fixtures choose
// through WithMedia() whether a conference media server takes part; the tests speak to the server
// through one WireSession per account.
class ThreePartyWire : public ::testing::Test {
 protected:
  // The order matters: the media server runs before the calls are given it, and the calls are
  // anchored before the server starts. WithMedia() is asked here and not in a constructor, where a
  // derived class's override would not be reached.
  void SetUp() override {
    calls_ = std::make_unique<qx::devserver::DevCalls>(&server_);
    ASSERT_TRUE(!WithMedia() || media_.Start());
    ASSERT_TRUE(calls_->AnchorCalls(WithMedia() ? &media_ : nullptr));
    ASSERT_TRUE(server_.Start());
  }
  // The server stops before the media server its calls may be using.
  void TearDown() override {
    server_.Stop();
    media_.Stop();
  }
  virtual bool WithMedia() { return false; }

  // alice calls bob and he answers: the room's id.
  std::string Talking(WireSession& alice, WireSession& bob) {
    // One message is used throughout: bob's received invite is turned into his answer, and alice's
    // received answer is read for the room. An empty result means that a step failed or the answer
    // named no room, so callers check it first.
    CallEventDataInner s;
    s.set_callevent(kInvite);
    s.set_callid("call-1");
    s.set_caller("alice");
    s.set_called("bob");
    PcmuOffer(static_cast<uint16_t>(alice_ear_.port()), s.mutable_sdp());
    alice.Send(s);
    if (!bob.Expect(kInvite, &s)) return {};
    s.set_callevent(kOk);
    PcmuOffer(static_cast<uint16_t>(bob_ear_.port()), s.mutable_sdp());
    bob.Send(s);
    if (!alice.Expect(kOk, &s)) return {};
    const size_t at = s.userdata().find("servercallid=");
    // "servercallid=" is 13 characters long. In "servercallid=dev3p1;" it is found at 0 and the
    // semicolon at 19, so 19 - 0 - 13 = 6 characters are taken from position 13: "dev3p1". With no
    // semicolon the length becomes huge and substr stops at the end of the string.
    return at == std::string::npos ? std::string() : s.userdata().substr(at + 13, s.userdata().find(';', at) - at - 13);
  }

  qx::devserver::DevServer server_;
  qx::devserver::ConferenceMediaServer media_;
  // Declared after the server and the media server because it holds pointers to them: members are
  // destroyed in reverse order, so this goes first.
  std::unique_ptr<qx::devserver::DevCalls> calls_;
  UdpEnd alice_ear_, bob_ear_;
};

class ThreePartyMediaWire : public ThreePartyWire {
 protected:
  bool WithMedia() override { return true; }
};

TEST_F(ThreePartyWire, ACallGoesThroughItsRoomAndBringsInAThird) {
  // dave is online from the start, so his later refusal as a fourth comes from the full room and
  // not from his absence; erin has no session at all.
  WireSession alice(server_, *calls_, "alice"), bob(server_, *calls_, "bob"), carol(server_, *calls_, "carol"),
      dave(server_, *calls_, "dave");
  UdpEnd alice_ear, bob_ear, carol_ear;

  CallEventDataInner invite;
  invite.set_callevent(kInvite);
  invite.set_callid("call-1");
  invite.set_caller("alice");
  invite.set_called("bob");
  PcmuOffer(static_cast<uint16_t>(alice_ear.port()), invite.mutable_sdp());
  alice.Send(invite);
  CallEventDataInner got;
  ASSERT_TRUE(bob.Expect(kInvite, &got));
  ASSERT_EQ(got.sdp().audiomedia().formats_size(), 1);
  EXPECT_EQ(got.sdp().audiomedia().formats(0).format(), "0");
  const int bob_leg = AudioPort(got);
  EXPECT_GT(bob_leg, 0);
  EXPECT_NE(bob_leg, alice_ear.port()) << "bob is offered the room's leg, not alice's port";
  // The room exists as soon as bob is rung, before he answers.
  EXPECT_EQ(calls_->three_party_rooms(), 1u);

  CallEventDataInner ok;
  ok.set_callevent(kOk);
  ok.set_callid("call-1");
  PcmuOffer(static_cast<uint16_t>(bob_ear.port()), ok.mutable_sdp());
  bob.Send(ok);
  ASSERT_TRUE(alice.Expect(kOk, &got));
  const int alice_leg = AudioPort(got);
  EXPECT_NE(alice_leg, bob_ear.port());
  const std::string data = got.userdata();
  const size_t at = data.find("servercallid=");
  ASSERT_NE(at, std::string::npos) << data;
  const std::string room = data.substr(at + 13, data.find(';', at) - at - 13);
  ASSERT_FALSE(room.empty());
  // The test has sent no audio of its own, so these packets show that the room sends to each party
  // unprompted, and from the very port its SDP offered.
  EXPECT_TRUE(Hears(bob_ear, bob_leg)) << "bob hears the room from his leg";
  EXPECT_TRUE(Hears(alice_ear, alice_leg)) << "alice hears the room from hers";

  struct Case {
    const char* name;
    WireSession* from;
    std::string call, member;
    uint32_t want;
  } cases[] = {
      {"no such room", &alice, "dev3p-none", "carol", 404},
      {"not a party of the call", &dave, room, "carol", 403},
      {"no member", &alice, room, "", 400},
      {"a party of the call", &alice, room, "bob", 486},
      {"a member not online", &alice, room, "erin", 480},
      {"carol", &alice, room, "carol", 200},
      {"a fourth", &bob, room, "dave", 486},
  };
  // The rows run in order against one room and depend on it: carol's 200 takes the third place, so
  // dave gets 486 in the next row although carol has not answered yet.
  for (const Case& c : cases) EXPECT_EQ(InviteCode(*c.from, c.call, c.member), c.want) << c.name;

  ASSERT_TRUE(carol.Expect(kInvite, &got));
  EXPECT_EQ(got.caller(), "alice");
  EXPECT_EQ(got.called(), "carol");
  EXPECT_FALSE(got.has_calltype()) << "a plain call";
  EXPECT_NE(got.userdata().find("servercallid=" + room), std::string::npos);
  const int carol_leg = AudioPort(got);
  // carol's leg is a call with its own id, taken from her invite. Answering with "call-1" would
  // name the call between alice and bob instead.
  ok.set_callid(got.callid());
  PcmuOffer(static_cast<uint16_t>(carol_ear.port()), ok.mutable_sdp());
  carol.Send(ok);
  ASSERT_TRUE(carol.Expect(kAck, &got));
  EXPECT_TRUE(Hears(carol_ear, carol_leg));
  for (WireSession* party : {&alice, &bob}) {
    SipMessageCmdDataInner n;
    ASSERT_TRUE(Notice(*party, &n));
    EXPECT_EQ(n.var(), 601u);
    EXPECT_EQ(n.calltype(), 1u);
    EXPECT_EQ(n.who(), room + "$carol");
    EXPECT_EQ(n.roomid(), room);
  }

  CallEventDataInner bye;
  bye.set_callevent(kRelease);
  // Only carol's own call is released here; "call-1" stays up, and the room with it.
  bye.set_callid(ok.callid());
  carol.Send(bye);
  ASSERT_TRUE(carol.Expect(kOk, &got)) << "the BYE is answered";
  for (WireSession* party : {&alice, &bob}) {
    SipMessageCmdDataInner n;
    ASSERT_TRUE(Notice(*party, &n));
    EXPECT_EQ(n.var(), 602u);
    EXPECT_EQ(n.who(), room + "$carol");
  }
  // Once carol has gone the room takes another.
  EXPECT_EQ(InviteCode(alice, room, "dave"), 200u);
  ASSERT_TRUE(dave.Expect(kInvite, &got));
  // dave never answers, so the release he gets below ends a call that is still ringing.
  const std::string dave_call = got.callid();

  // The call's end closes the room and releases dave's call.
  bye.set_callid("call-1");
  alice.Send(bye);
  ASSERT_TRUE(bob.Expect(kRelease, &got));
  ASSERT_TRUE(dave.Expect(kRelease, &got));
  EXPECT_EQ(got.callid(), dave_call);
  EXPECT_TRUE(WaitFor([&] { return calls_->three_party_rooms() == 0; }));
  EXPECT_EQ(InviteCode(alice, room, "carol"), 404u);
}

TEST_F(ThreePartyWire, AVideoCallStaysPeerToPeer) {
  WireSession alice(server_, *calls_, "alice"), bob(server_, *calls_, "bob");
  CallEventDataInner invite;
  invite.set_callevent(kInvite);
  invite.set_callid("call-v");
  invite.set_caller("alice");
  invite.set_called("bob");
  PcmuOffer(40000, invite.mutable_sdp());
  auto* video = invite.mutable_sdp()->mutable_videomedia();
  video->set_media("video");
  video->set_port("40002");
  video->set_proto("RTP/AVP");
  video->add_formats()->set_format("120");
  alice.Send(invite);
  CallEventDataInner got;
  ASSERT_TRUE(bob.Expect(kInvite, &got));
  // alice's own port reaches bob unchanged, where a voice call would have shown him a leg of the
  // room. Nothing needs to listen on 40000, as no media is sent.
  EXPECT_EQ(AudioPort(got), 40000);
  EXPECT_EQ(calls_->three_party_rooms(), 0u);
}

}  // namespace

namespace {

TEST_F(ThreePartyMediaWire, TheMembersCameraGoesToASourceTheNoticeNames) {
  WireSession alice(server_, *calls_, "alice"), bob(server_, *calls_, "bob"), carol(server_, *calls_, "carol");
  const std::string room = Talking(alice, bob);
  ASSERT_FALSE(room.empty());
  ASSERT_EQ(InviteCode(alice, room, "carol"), 200u);
  CallEventDataInner got;
  ASSERT_TRUE(carol.Expect(kInvite, &got));
  ASSERT_TRUE(got.sdp().has_videomedia()) << "the member's call carries its camera";
  const std::string source_port = got.sdp().videomedia().port();
  EXPECT_EQ(got.sdp().videomedia().formats(0).format(), "120");
  // The source is opened when carol is rung, before she answers, since her invite must already
  // carry its port.
  EXPECT_EQ(media_.sources(), 1u);

  UdpEnd carol_ear, carol_camera;
  CallEventDataInner ok;
  ok.set_callevent(kOk);
  ok.set_callid(got.callid());
  PcmuOffer(static_cast<uint16_t>(carol_ear.port()), ok.mutable_sdp());
  auto* video = ok.mutable_sdp()->mutable_videomedia();
  video->set_media("video");
  video->set_port(std::to_string(carol_camera.port()));
  video->set_proto("RTP/AVP");
  video->add_formats()->set_format("120");
  carol.Send(ok);
  ASSERT_TRUE(carol.Expect(kAck, &got));
  for (WireSession* party : {&alice, &bob}) {
    SipMessageCmdDataInner n;
    ASSERT_TRUE(Notice(*party, &n));
    EXPECT_EQ(n.var(), 601u);
    // The address in the notice must end in the port that carol was offered for her camera, so
    // both parties are pointed to the source she sends to.
    EXPECT_EQ(n.videosource(), "127.0.0.1:" + source_port);
  }

  CallEventDataInner bye;
  bye.set_callevent(kRelease);
  bye.set_callid(ok.callid());
  carol.Send(bye);
  ASSERT_TRUE(carol.Expect(kOk, &got));
  // alice and bob are still in their call here, so it is carol's release alone that closes the
  // source.
  EXPECT_TRUE(WaitFor([&] { return media_.sources() == 0; })) << "the source closes with the member's call";
}

}  // namespace
