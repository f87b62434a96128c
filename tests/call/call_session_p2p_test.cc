// The session's use of its peer-to-peer agent, stepped by hand on an injected clock with the
// recording engine: when a talk starts one, how candidate pushes and acknowledgements reach it,
// its 60 s bound, the peer's path re-offer, reconnects and the end of the call.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <string>
#include <thread>

#include "call/call_p2p.h"
#include "call/call_session.h"
#include "call/call_session_p2p.h"
#include "call_fixture.h"
#include "platform/clock.h"

using namespace calltest;

namespace {

// VideoSdp, the candidate messages and the re-offer's rport spell out 20000 themselves, so a
// change here has to be made there too.
constexpr int kPeerPort = 20000;  // PeerSdp's audio port at 10.0.0.2
constexpr uint32_t kReconnectNotice = 20;  // the wire's call event of a reconnect notice

// Plays one call, "c1", between the local user alice and the peer bob. Events and timers are
// handled when Run is called, so a test can look at the state before and after each step. Outgoing
// and Incoming bring the call to the talk from either side.
class P2PTalk {
 public:
  explicit P2PTalk(int networkType = 5) {
    auto media = std::make_unique<RecordingMedia>();
    media->withP2P = true;
    // The pointer is taken before the move, after which the machine owns the engine. It is valid
    // only as long as the machine lives.
    engine = media.get();
    host.p2pResult = 0;
    machine = std::make_unique<QXCallStateMachine>(&host, std::move(media));
    machine->SetInlineEvents(true);
    machine->setLocalUserId("alice");
    machine->SetLocalIP("10.0.0.1");
    machine->setStunServer("127.0.0.1", 3478);
    machine->setNetworkType(networkType);
    // The machine is started last, when the user, local address, STUN server and network type that
    // a call depends on are already in place.
    machine->InitManual();
  }
  void Run() {
    // Timers come first, so that anything they put in the queue is handled in the same step.
    machine->ProcessTimer();
    machine->RunQueue();
  }
  void Peer(uint32_t id, std::unique_ptr<qx::SdpSession> sdp = nullptr) {
    FromPeer(*machine, id, 0, std::move(sdp));
    Run();
  }
  void Outgoing(int callType) {
    machine->makeCall("c1", callType, "bob", 0);
    Run();
    Peer(CallMsg_User_180Ring);
    // Call type 1 is the video call, so only then does bob's answer describe a video stream as
    // well.
    Peer(CallMsg_User_200OK, callType == 1 ? VideoSdp() : PeerSdp(kPeerPort));
  }
  static std::unique_ptr<qx::SdpSession> VideoSdp() {
    auto sdp = std::make_unique<qx::SdpSession>();
    sdp->parse("v=0\r\no=- 1 1 IN IP4 10.0.0.2\r\ns=peer\r\nc=IN IP4 10.0.0.2\r\nt=0 0\r\nm=audio 20000 RTP/AVP 0\r\n"
               "a=rtpmap:0 PCMU/8000\r\na=sendrecv\r\nm=video 20002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
               "a=sendrecv\r\n");
    return sdp;
  }
  // The callee's way to the talk: invite, alerting, acceptance and the caller's ACK. Each step is
  // run before the next, because each builds on the state the one before it leaves.
  void Incoming() {
    Peer(CallMsg_User_Invite, PeerSdp(kPeerPort));
    machine->alertingCall("c1");
    Run();
    machine->acceptCall("c1");
    Run();
    Peer(CallMsg_User_ACK);
  }
  QXcallsession* session() { return machine->FindSession("c1"); }
  // Null when the call is gone or has no agent. The returned pointer shares ownership, so a test
  // that keeps it can still read the agent after the session has ended.
  std::shared_ptr<SessionP2P> p2p() { return session() ? session()->m_pCallP2P : nullptr; }
  std::vector<CallEventRecord> Moves() { return host.EventsOf(kEvtMediaDestinationChanged); }

  // Members are destroyed in reverse order, so the machine goes first, while the host it points to
  // and the manual clock still exist. Keep it declared last.
  qx::ScopedManualClock clock;
  RecordingHost host;
  RecordingMedia* engine = nullptr;
  std::unique_ptr<QXCallStateMachine> machine;
};

// A re-offer of the peer's path: its audio section carries candidates and the P2P mark.
std::unique_ptr<qx::SdpSession> P2PReoffer() {
  auto sdp = std::make_unique<qx::SdpSession>();
  sdp->parse("v=0\r\no=- 1 1 IN IP4 10.0.0.2\r\ns=peer\r\nc=IN IP4 10.0.0.2\r\nt=0 0\r\nm=audio " +
             std::to_string(kPeerPort) +
             " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
             "a=candidate:2 1 UDP 2 198.51.100.2 40000 typ srflx raddr 10.0.0.2 rport 20000\r\n"
             "a=remote-candidates:1 198.51.100.1 41000 2 198.51.100.1 41001\r\n"
             "a=CallSecondTalk:P2P\r\na=sendrecv\r\n");
  return sdp;
}

bool MarksP2P(const SentSignal& s) {
  // Only the audio section is searched, as that is where the mark is written.
  for (const auto& a : s.data.sdp().audioattrs())
    if (a.name() == "CallSecondTalk" && a.value() == "P2P") return true;
  return false;
}

// Each case after the first two changes one condition that keeps the agent from starting: the
// network, the call type, the NAT option or a relay. All of them must still reach the talk, since
// the agent is an extra and not a requirement.
TEST(SessionP2P, StartsForOneToOneVoiceAndVideoCallsOnWifiOrLanOnly) {
  struct Case {
    const char* name;
    int callType, network;
    bool nat, relay, started;
  } cases[] = {
      {"voice on a LAN", 0, 5, true, false, true},   {"video on Wi-Fi", 1, 1, true, false, true},
      {"voice on 4G", 0, 2, true, false, false},     {"early-media call", 2, 5, true, false, false},
      {"NAT traversal off", 0, 5, false, false, false},
      {"through a SOCKS5 relay", 0, 5, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    P2PTalk t(c.network);
    // The options are set before the call is made, because the decision to start an agent falls
    // when the talk begins.
    t.machine->options().setNatTraversal(c.nat);
    if (c.relay) t.host.proxy.host = "127.0.0.1";
    t.Outgoing(c.callType);
    ASSERT_TRUE(t.session());
    ASSERT_EQ(stVoipTalking, t.session()->currentState);
    ASSERT_EQ(c.started, t.p2p() != nullptr);
    if (!c.started) continue;
    EXPECT_EQ(qx::kP2PGathering, t.p2p()->agent.state());
    EXPECT_EQ(t.session()->m_TimerId, t.p2p()->agent.timerId()) << "the search's bound is the session's timer";
    // One timer in all confirms that the search did not add a second one beside the session's.
    EXPECT_EQ(1u, t.machine->TimerCount());
  }
}

TEST(SessionP2P, CandidatePushesReachTheirCallsAgentOnTheCallEventThreadOnly) {
  P2PTalk t;
  t.Outgoing(0);
  ASSERT_TRUE(t.p2p());
  // The %s is filled with a call id by push below, so the same message can be sent for our call
  // and for a foreign one.
  const std::string candidates =
      "{\"callEvent\":2,\"caller\":\"bob\",\"called\":\"alice\",\"callid\":\"%s\",\"candidates\":"
      "[{\"network\":1,\"type\":1,\"port\":20000,\"ip\":\"10.0.0.2\"}]}";
  auto push = [&](const char* callId) {
    // The finished text is far shorter than 512 characters, and snprintf would cut a longer one
    // rather than write past the end.
    char json[512];
    std::snprintf(json, sizeof json, candidates.c_str(), callId);
    t.machine->PushRemoteCandidate(json);
  };
  // The transport hands on only the current call's peer's candidates.
  EXPECT_TRUE(t.machine->IsCurrentCallPeer("bob"));
  EXPECT_FALSE(t.machine->IsCurrentCallPeer("carol"));
  EXPECT_FALSE(t.machine->IsCurrentCallPeer("alice"));
  push("another-call");
  EXPECT_EQ(0u, t.machine->QueueSize()) << "a candidate message of no call of ours queues nothing";
  // The push only queues the message. The agent's candidate port is still 0 until Run handles the
  // queue, which keeps the agent's data on one thread.
  push("c1");
  EXPECT_EQ(0, t.p2p()->agent.candidates(qx::kP2PHost)[0].port) << "not taken on the pushing thread";
  t.Run();
  EXPECT_EQ(20000, t.p2p()->agent.candidates(qx::kP2PHost)[0].port);
  EXPECT_STREQ("10.0.0.2", t.p2p()->agent.candidates(qx::kP2PHost)[0].ip);

  // The peer's reconnect notice before any path was negotiated moves nothing.
  t.machine->PushRemoteCandidate("{\"callEvent\":3,\"callid\":\"c1\"}");
  t.Run();
  EXPECT_TRUE(t.Moves().empty());
  EXPECT_EQ(stVoipTalking, t.session()->currentState);
}

// Commands are matched by serial. A known serial gives 0 and an unknown one -1, and the code that
// comes with it moves the agent only when it answers the candidate command, not the reconnect.
TEST(SessionP2P, AcknowledgementsReachTheAgentThatSentTheCommand) {
  P2PTalk t;
  EXPECT_EQ(-1, t.machine->OnP2PCandidateAnswer(1, 200)) << "no current call";
  t.Outgoing(0);
  // The reference outlives the temporary pointer because the session holds the agent too, and the
  // call lasts to the end of this test.
  qx::QXcallP2P& agent = t.p2p()->agent;
  ASSERT_EQ(0, agent.send_local_candidate());
  ASSERT_EQ(1u, t.host.P2PSent().size());
  // A copy, since more commands are recorded later and the first serial is needed again after
  // them.
  const auto sent = t.host.P2PSent()[0];
  EXPECT_EQ("bob", sent.receiver);
  cJSON* root = cJSON_Parse(sent.json.c_str());
  ASSERT_TRUE(root);
  EXPECT_EQ(1, cJSON_GetObjectItem(root, "callEvent")->valueint) << "the offering side";
  EXPECT_STREQ("c1", cJSON_GetObjectItem(root, "callid")->valuestring);
  // This item belongs to root, so it must not be used after root is deleted and needs no deletion
  // of its own.
  const cJSON* host = cJSON_GetArrayItem(cJSON_GetObjectItem(root, "candidates"), 0);
  EXPECT_STREQ("10.0.0.1", cJSON_GetObjectItem(host, "ip")->valuestring) << "the host candidate: the local address";
  cJSON_Delete(root);

  EXPECT_EQ(-1, t.machine->OnP2PCandidateAnswer(sent.serial + 100, 200)) << "not a serial of ours";
  EXPECT_EQ(0, t.machine->OnP2PCandidateAnswer(sent.serial, 200));
  EXPECT_EQ(qx::kP2PCandidatesSent, agent.state());
  agent.send_local_candidate_reconnect();
  EXPECT_EQ(0, t.machine->OnP2PCandidateAnswer(t.host.P2PSent().back().serial, 480)) << "the reconnect's: ours";
  EXPECT_EQ(qx::kP2PCandidatesSent, agent.state()) << "and nothing done";
  // The first command's serial is still known after its 200, so a later 408 for it reaches the
  // agent and stops it.
  EXPECT_EQ(0, t.machine->OnP2PCandidateAnswer(sent.serial, 408));
  EXPECT_EQ(qx::kP2PStopped, agent.state()) << "refused: the call stays on its description's addresses";
}

TEST(SessionP2P, TheSearchEndsAfterSixtySecondsAndWithTheCall) {
  P2PTalk t;
  t.Outgoing(0);
  std::shared_ptr<SessionP2P> p2p = t.p2p();
  // The clock stops one second short of the bound here, and the next step of 1200 ms brings it to
  // 60200 ms, just past it.
  t.clock->AdvanceMs(59000);
  t.Run();
  EXPECT_NE(qx::kP2PTimedOut, p2p->agent.state());
  t.clock->AdvanceMs(1200);
  t.Run();
  EXPECT_EQ(qx::kP2PTimedOut, p2p->agent.state());
  EXPECT_EQ(stVoipTalking, t.session()->currentState) << "the call goes on without a path";
  EXPECT_TRUE(t.host.EventsOf(kEvtHangup).empty());

  // The search has already timed out, so it is set running again by hand; otherwise the BYE would
  // have no active search to stop.
  p2p->agent.setState(qx::kP2PChecking);
  t.Peer(CallMsg_User_BYE);
  EXPECT_EQ(nullptr, t.session());
  EXPECT_EQ(qx::kP2PStopped, p2p->agent.state()) << "leaving the talk stops the search";
}

TEST(SessionP2P, ThePeersPathReofferIsAnsweredAndTheMediaMoveOnlyToAKnownPath) {
  P2PTalk t;
  t.Incoming();
  ASSERT_TRUE(t.p2p());
  EXPECT_TRUE(t.machine->IsCurrentCallPeer("bob")) << "the caller is the callee's peer";
  EXPECT_FALSE(t.machine->IsCurrentCallPeer("alice"));
  // Kept for comparison, as the re-offer must replace the search's timer and not let the old one
  // run on.
  const int searchTimer = t.p2p()->agent.timerId();
  t.host.Clear();
  t.Peer(CallMsg_User_Invite, P2PReoffer());
  const auto sent = t.host.Sent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_TRUE(MarksP2P(sent[0])) << "the answer carries the path lines";
  EXPECT_TRUE(t.Moves().empty()) << "our checks have no peer address yet";
  // Reading the re-offer's candidates marks them in this field. Back at 0, the mark is used up and
  // cannot make a later re-offer look like a path re-offer.
  EXPECT_EQ(0, t.session()->m_P2PReinvite.load());
  EXPECT_NE(searchTimer, t.p2p()->agent.timerId()) << "a new 60 s bound";
  EXPECT_EQ(t.session()->m_TimerId, t.p2p()->agent.timerId());

  // Our agent's choice, from its own thread; with no peer address the media stay where the
  // description put them, and the host hears it.
  t.p2p()->onP2PPathChosen(qx::kP2PHost, false);
  EXPECT_TRUE(t.Moves().empty());
  t.Run();
  ASSERT_EQ(1u, t.Moves().size());
  EXPECT_EQ(0, t.Moves()[0].param1);
  EXPECT_STREQ("10.0.0.2", t.Moves()[0].text1);
  EXPECT_EQ(kPeerPort, t.Moves()[0].param2);
  EXPECT_EQ(0, t.Moves()[0].param3);

  // The local address changed: the peer hears of it, the media go back to the description, the
  // agent tells the peer to look again, and the search starts again from the new address.
  const size_t commands = t.host.P2PSent().size();
  t.host.Clear();
  t.machine->SetLocalIP("10.0.0.9");
  t.Run();
  ASSERT_FALSE(t.host.SentEvents().empty());
  EXPECT_EQ(kReconnectNotice, t.host.SentEvents()[0]);
  // Asserted and not just expected, since the next line reads the first move.
  ASSERT_EQ(1u, t.Moves().size());
  EXPECT_EQ(0, t.Moves()[0].param3) << "back on the description's addresses";
  ASSERT_EQ(commands + 1, t.host.P2PSent().size());
  cJSON* root = cJSON_Parse(t.host.P2PSent().back().json.c_str());
  ASSERT_TRUE(root);
  EXPECT_EQ(3, cJSON_GetObjectItem(root, "callEvent")->valueint);
  // The notice only tells the peer to look again. Addresses follow once the new search has
  // gathered them.
  EXPECT_EQ(nullptr, cJSON_GetObjectItem(root, "candidates"));
  EXPECT_EQ("bob", t.host.P2PSent().back().receiver) << "to the caller, not to ourselves";
  cJSON_Delete(root);
  EXPECT_EQ(qx::kP2PGathering, t.p2p()->agent.state());
  EXPECT_EQ("10.0.0.9", t.p2p()->agent.localHostIp());
}

// Same change of address as in the test before, but with no path chosen. The peer gets the one
// notice, while the media, the agent's commands and its local address stay as they were.
TEST(SessionP2P, ANewAddressBeforeAnyPathIsOnlyAnnounced) {
  P2PTalk t;
  t.Outgoing(0);
  t.host.Clear();
  const size_t commands = t.host.P2PSent().size();
  t.machine->SetLocalIP("10.0.0.9");
  t.Run();
  EXPECT_EQ(std::vector<uint32_t>{kReconnectNotice}, t.host.SentEvents());
  EXPECT_TRUE(t.Moves().empty());
  EXPECT_EQ(commands, t.host.P2PSent().size());
  EXPECT_EQ("10.0.0.1", t.p2p()->agent.localHostIp()) << "the running search is left alone";
}

TEST(SessionP2P, TheStunHostIsLookedUpOffTheCallEventThread) {
  P2PTalk t;
  // A numeric address needs no lookup and is there at once, so it can be checked without waiting.
  t.machine->setStunServer("192.0.2.7", 3479);
  EXPECT_EQ(std::make_pair(std::string("192.0.2.7"), 3479), t.machine->StunServerForAgents());
  t.machine->setStunServer("localhost", 3478);
  // The lookup runs on a real thread, which the manual clock does not drive, so the wait uses the
  // steady clock. It polls every 5 ms and gives up after 10 s, when the check after the loop
  // reports the failure.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (t.machine->StunServerForAgents().first != "127.0.0.1" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ("127.0.0.1", t.machine->StunServerForAgents().first) << "looked up on a thread of its own";
  // A name that resolves to nothing stays as it is: its agents find no server.
  t.machine->setStunServer("no-such-host.invalid", 3478);
  EXPECT_EQ("no-such-host.invalid", t.machine->StunServerForAgents().first);
  // Gives the lookup time to fail, so that the second check can catch a failed result replacing
  // the name.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ("no-such-host.invalid", t.machine->StunServerForAgents().first);
}

}  // namespace
