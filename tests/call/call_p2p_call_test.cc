// Two call machines on the real engine calling each other through the devserver with NAT
// traversal on and coturn as the STUN server: the agents trade candidates as messages, find a
// path, the caller re-offers it, both sides move their media there and tell the host. On one
// machine the host path wins; behind two NATs the reflexive one does, and the media, which the
// description's private addresses never carried, arrive.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "call/call_media_layer.h"
#include "call/call_p2p.h"
#include "call/call_session.h"
#include "call/call_session_p2p.h"
#include "coturn.h"
#include "devserver/dev_messages.h"
#include "media/media_layer.h"
#include "netns.h"
#include "wire_host.h"

using namespace calltest;

namespace {

constexpr const char* kCall = "call-p2p";

class EngineSide {
 public:
  EngineSide(qx::devserver::DevServer& server, qx::devserver::DevCalls& calls, qx::devserver::DevMessages& messages,
             const std::string& account, int stunPort, int toneHz, const std::string& stunHost = "127.0.0.1",
             const std::string& localIp = "127.0.0.1", const std::string& netns = "")
      : host(server.port()) {
    const auto id = server.WaitForConnection(2000);
    server.WithConnection(id, [&](qx::devserver::Connection& c) {
      calls.SessionOnline(c, account);
      messages.SessionOnline(c, account, 1, 5);
    });
    auto media = std::make_unique<LayerCallMedia>();
    QXMediaTestDevices devices = {};
    devices.enabled = true;
    devices.toneHz = toneHz;
    media->layer().QXML_set_test_devices(&devices);
    machine = std::make_unique<QXCallStateMachine>(&host, std::move(media));
    machine->setLocalUserId(account.c_str());
    machine->SetLocalIP(localIp.c_str());
    machine->setNetworkType(5);  // a LAN: peer-to-peer is tried
    machine->setStunServer(stunHost, stunPort);
    if (netns.empty()) {
      machine->Init();
    } else {
      // The machine's steps run on a thread in the namespace, so the call's sockets are bound there.
      machine->SetInlineEvents(true);
      machine->InitManual();
      driver_ = std::thread([this, netns] {
        qxtest::InNamespace in(netns);
        inNamespace_ = in.ok();
        while (driving_) {
          machine->ProcessTimer();
          machine->RunQueue();
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      });
    }
    host.Start(machine.get());
  }
  ~EngineSide() {
    host.Stop();
    driving_ = false;
    if (driver_.joinable()) driver_.join();
    machine.reset();
  }
  bool inNamespace() const { return inNamespace_; }
  bool WaitEvent(int code, size_t count = 1, int seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (host.EventsOf(code).size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // The call's audio channel and local port (the session lives until the call ends).
  std::pair<int, int> Audio() {
    QXcallsession* s = machine->FindSession(kCall);
    return s ? std::make_pair(s->m_audio.channel.load(), static_cast<int>(s->m_audio.localPort)) : std::make_pair(-1, 0);
  }
  int VideoPort() {
    QXcallsession* s = machine->FindSession(kCall);
    return s ? s->m_video.localPort : 0;
  }
  uint32_t PacketsReceived() {
    QXMediaStatistics st = {};
    QXMedia_get_media_statistics(Audio().first, false, &st);
    return st.packetsReceived;
  }
  // The signals this side sent whose description marks a peer-to-peer path.
  std::vector<SentSignal> SentP2P();

  WireHost host;
  std::unique_ptr<QXCallStateMachine> machine;

 private:
  std::thread driver_;
  std::atomic<bool> driving_{true};
  std::atomic<bool> inNamespace_{false};
};

// Whether the audio section of a signal's description has that attribute with a value that holds `part`.
bool HasAttribute(const CallEventDataInner& data, const std::string& name, const std::string& part) {
  for (const auto& a : data.sdp().audioattrs())
    if (a.name() == name && a.value().find(part) != std::string::npos) return true;
  return false;
}

std::vector<SentSignal> EngineSide::SentP2P() {
  std::vector<SentSignal> out;
  for (const SentSignal& s : host.Sent())
    if (s.hasSdp && HasAttribute(s.data, "CallSecondTalk", "P2P")) out.push_back(s);
  return out;
}

class P2PCall : public ::testing::Test {
 protected:
  void SetUp() override {
    calls_ = std::make_unique<qx::devserver::DevCalls>(&server_);
    qxdev::MessageServiceOptions options;
    options.scramble_bodies = false;
    messages_ = std::make_unique<qx::devserver::DevMessages>(&server_, dir_.file("store.db"), options);
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override {
    messages_.reset();
    calls_.reset();
    server_.Stop();
  }
  qxtest::TempDir dir_;
  qx::devserver::DevServer server_;
  std::unique_ptr<qx::devserver::DevCalls> calls_;
  std::unique_ptr<qx::devserver::DevMessages> messages_;
};

// Alice calls Bob; Bob answers. Both sides wait for their call to be answered (a video call's
// set-up starts cameras and pipelines: many seconds on a busy machine).
void Connect(EngineSide& alice, EngineSide& bob, int callType = 0) {
  constexpr int kSetUpSeconds = 40;
  alice.machine->makeCall(kCall, callType, "bob", 0);
  ASSERT_TRUE(bob.WaitEvent(kEvtIncomingCall, 1, kSetUpSeconds));
  bob.machine->alertingCall(kCall);
  ASSERT_TRUE(alice.WaitEvent(kEvtAlerting, 1, kSetUpSeconds));
  bob.machine->acceptCall(kCall);
  ASSERT_TRUE(alice.WaitEvent(kEvtAnswered, 1, kSetUpSeconds));
  ASSERT_TRUE(bob.WaitEvent(kEvtAnswered, 1, kSetUpSeconds));
}

TEST_F(P2PCall, TheHostPathIsChosenAndTheMediaMoveThere) {
  qxtest::UdpEnd probe;
  qxtest::Coturn stun;
  if (!stun.Start("127.0.0.1", probe.fd())) GTEST_SKIP() << "coturn is not available";
  EngineSide alice(server_, *calls_, *messages_, "alice", stun.port(), 440);
  EngineSide bob(server_, *calls_, *messages_, "bob", stun.port(), 880);
  ASSERT_TRUE(alice.host.ok() && bob.host.ok());

  Connect(alice, bob);
  if (HasFatalFailure()) return;

  // Gathering (3 s gaps), checks (2 s after the acknowledgement) and the re-offer: seconds.
  ASSERT_TRUE(alice.WaitEvent(kEvtMediaDestinationChanged, 1, 40)) << "alice never moved her media";
  ASSERT_TRUE(bob.WaitEvent(kEvtMediaDestinationChanged, 1, 20)) << "bob never moved his media";
  EXPECT_GE(alice.host.p2pSent.load(), 1);
  EXPECT_GE(bob.host.p2pSent.load(), 1);

  for (EngineSide* side : {&alice, &bob}) {
    EngineSide* peer = side == &alice ? &bob : &alice;
    const CallEventRecord moved = side->host.EventsOf(kEvtMediaDestinationChanged).at(0);
    EXPECT_STREQ(kCall, moved.callId);
    EXPECT_EQ(0, moved.param1) << "audio";
    EXPECT_STREQ("127.0.0.1", moved.text1);
    EXPECT_EQ(peer->Audio().second, moved.param2) << "the peer's host candidate: its own audio port";
    EXPECT_EQ(1, moved.param3) << "the direct path";
  }

  // The caller's re-offer and the callee's answer carried the path over the devserver.
  const auto offers = alice.SentP2P();
  ASSERT_EQ(1u, offers.size()) << "one re-offer of the path";
  const std::string alicePort = std::to_string(alice.Audio().second);
  const std::string bobPort = std::to_string(bob.Audio().second);
  // coturn on loopback sees the host address: the reflexive candidate is it too.
  EXPECT_TRUE(HasAttribute(offers[0].data, "candidate",
                           "2 1 UDP 2 127.0.0.1 " + alicePort + " typ srflx raddr 127.0.0.1 rport " + alicePort));
  EXPECT_TRUE(HasAttribute(offers[0].data, "remote-candidates", "1 127.0.0.1 " + bobPort + " "));
  const auto answers = bob.SentP2P();
  ASSERT_EQ(1u, answers.size()) << "one answer to it";
  EXPECT_TRUE(HasAttribute(answers[0].data, "candidate", "2 1 UDP 2 127.0.0.1 " + bobPort));

  // The media keep arriving at the address each side moved to.
  for (EngineSide* side : {&alice, &bob}) {
    const uint32_t before = side->PacketsReceived();
    EXPECT_TRUE(qxtest::WaitUntil([&] { return side->PacketsReceived() > before + 10; }, 10000));
  }

  alice.machine->releaseCall(kCall, 0, 0);
  ASSERT_TRUE(alice.WaitEvent(kEvtHangup));
  ASSERT_TRUE(bob.WaitEvent(kEvtHangup));
  EXPECT_EQ(1u, alice.host.EventsOf(kEvtMediaDestinationChanged).size());
  EXPECT_EQ(1u, bob.host.EventsOf(kEvtMediaDestinationChanged).size());
}

TEST_F(P2PCall, AVideoCallMovesItsAudioAndItsVideo) {
  qxtest::UdpEnd probe;
  qxtest::Coturn stun;
  if (!stun.Start("127.0.0.1", probe.fd())) GTEST_SKIP() << "coturn is not available";
  EngineSide alice(server_, *calls_, *messages_, "alice", stun.port(), 440);
  EngineSide bob(server_, *calls_, *messages_, "bob", stun.port(), 880);
  Connect(alice, bob, 1);
  if (HasFatalFailure()) return;

  ASSERT_TRUE(alice.WaitEvent(kEvtMediaDestinationChanged, 2, 40));
  ASSERT_TRUE(bob.WaitEvent(kEvtMediaDestinationChanged, 2, 20));
  for (EngineSide* side : {&alice, &bob}) {
    EngineSide* peer = side == &alice ? &bob : &alice;
    const auto moved = side->host.EventsOf(kEvtMediaDestinationChanged);
    ASSERT_EQ(2u, moved.size());
    EXPECT_EQ(0, moved[0].param1) << "the audio";
    EXPECT_EQ(peer->Audio().second, moved[0].param2);
    EXPECT_EQ(1, moved[1].param1) << "then the video";
    EXPECT_EQ(peer->VideoPort(), moved[1].param2) << "the peer's video port";
    EXPECT_EQ(1, moved[0].param3);
    EXPECT_EQ(1, moved[1].param3);
  }
  // The call's camera is not started here, so only the audio shows the new path carries media.
  for (EngineSide* side : {&alice, &bob}) {
    const uint32_t before = side->PacketsReceived();
    EXPECT_TRUE(qxtest::WaitUntil([&] { return side->PacketsReceived() > before + 10; }, 10000));
  }
  alice.machine->releaseCall(kCall, 0, 0);
  ASSERT_TRUE(bob.WaitEvent(kEvtHangup));
}

TEST_F(P2PCall, BehindTwoNatsTheReflexivePathCarriesTheMedia) {
  qxtest::Network network;
  std::string why;
  if (!network.Build(&why)) GTEST_SKIP() << why;
  std::unique_ptr<qxtest::UdpEnd> probe;
  {
    qxtest::InNamespace in(network.Name("a"));
    ASSERT_TRUE(in.ok());
    probe = std::make_unique<qxtest::UdpEnd>(false);
  }
  qxtest::Coturn stun;
  if (!stun.Start("203.0.113.3", probe->fd(), {qxtest::FindProgram("ip"), "netns", "exec", network.Name("net")}))
    GTEST_SKIP() << "coturn is not available";
  std::mutex mu;  // outlives the sides, whose hosts report to it
  std::map<std::string, uint32_t> before;
  EngineSide alice(server_, *calls_, *messages_, "alice", stun.port(), 440, "203.0.113.3", "10.1.0.2",
                   network.Name("a"));
  EngineSide bob(server_, *calls_, *messages_, "bob", stun.port(), 880, "203.0.113.3", "10.2.0.2",
                 network.Name("b"));
  ASSERT_TRUE(qxtest::WaitUntil([&] { return alice.inNamespace() && bob.inNamespace(); }, 5000));

  // What each side had received when the first of them moved: only the description's private
  // addresses, which lead nowhere, had carried media until then.
  for (EngineSide* side : {&alice, &bob}) {
    side->host.onEvent = [&](const CallEventRecord& r) {
      std::lock_guard<std::mutex> g(mu);
      if (r.code != kEvtMediaDestinationChanged || !before.empty()) return;
      before["alice"] = alice.PacketsReceived();
      before["bob"] = bob.PacketsReceived();
    };
  }
  Connect(alice, bob);
  if (HasFatalFailure()) return;

  ASSERT_TRUE(alice.WaitEvent(kEvtMediaDestinationChanged, 1, 40)) << "alice never moved her media";
  ASSERT_TRUE(bob.WaitEvent(kEvtMediaDestinationChanged, 1, 20)) << "bob never moved his media";
  for (auto [side, peerNat] : {std::pair<EngineSide*, const char*>{&alice, "203.0.113.2"}, {&bob, "203.0.113.1"}}) {
    const CallEventRecord moved = side->host.EventsOf(kEvtMediaDestinationChanged).at(0);
    EXPECT_STREQ(peerNat, moved.text1) << "the peer's address as its NAT shows it";
    EXPECT_EQ(1, moved.param3);
  }
  {
    std::lock_guard<std::mutex> g(mu);
    EXPECT_EQ(0u, before["alice"]);
    EXPECT_EQ(0u, before["bob"]);
  }
  EXPECT_TRUE(qxtest::WaitUntil([&] { return alice.PacketsReceived() > 20 && bob.PacketsReceived() > 20; }, 15000))
      << alice.PacketsReceived() << " " << bob.PacketsReceived();

  alice.machine->releaseCall(kCall, 0, 0);
  ASSERT_TRUE(alice.WaitEvent(kEvtHangup));
  ASSERT_TRUE(bob.WaitEvent(kEvtHangup));
}

}  // namespace
