// The peer-to-peer agent on the engine's sockets: the candidate message, answers it did not ask
// for, two ends on one machine with coturn (the host path wins), and the candidate-message
// reader's limits.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/stun.h"
#include "coturn.h"
#include "p2p_harness.h"
#include "support/udp_end.h"
#include "support/testsupport.h"

namespace qxtest {
namespace {

using qx::P2PAddress;
using qx::QXcallP2P;

// The STUN forms of UdpEnd's datagrams.
std::vector<uint8_t> Encode(const qx::StunMessageRecord& m) {
  uint8_t buf[2048];
  size_t n = qx::stunWriteMessage(m, buf, sizeof buf, qx::stunText(""));
  return std::vector<uint8_t>(buf, buf + n);
}
// False covers both a timeout and a datagram that does not parse as STUN. In the second case
// fromPort has already been written, so it means something only after true.
bool ReceiveStun(UdpEnd& end, qx::StunMessageRecord* msg, int* fromPort, int timeout_ms) {
  std::vector<uint8_t> data;
  sockaddr_in from = {};
  if (!end.Receive(&data, &from, timeout_ms)) return false;
  *fromPort = ntohs(from.sin_port);
  return qx::stunParseMessage_P2P(data.data(), data.size(), msg);
}
// Leaves from the end's own socket, so the receiver sees that end's port as the source. The agent
// compares the source with the server it asked, so who sends matters.
void SendStun(UdpEnd& end, const qx::StunMessageRecord& msg, int port) { end.SendTo(port, Encode(msg)); }
// A datagram handed to the agent as the engine's callback would, from 127.0.0.1:port.
void Inject(CallEnd& end, const std::vector<uint8_t>& bytes, int port) {
  // Calls the agent directly on the test thread with whatever source port is given. Its effect can
  // therefore be checked on the next line without waiting, which is what makes the "nothing was
  // learned" checks meaningful.
  end.agent.processReceiveStun(end.audioChannel, bytes.data(), static_cast<int>(bytes.size()), "127.0.0.1", port,
                               false, false);
}

// A success response with MAPPED-ADDRESS 203.0.113.7:port and the given transaction id.
qx::StunMessageRecord MappedResponse(const uint8_t* transactionId, uint16_t port) {
  qx::StunMessageRecord m;
  // The request builder only fills in the header here; the type is then overwritten to make it a
  // response. With a null transactionId the id the builder left stays in place.
  qx::stunBuildBindingRequest(&m, {}, false, false, 0);
  m.messageType = qx::kStunBindingResponse;
  if (transactionId) std::memcpy(m.transactionId, transactionId, 12);
  m.hasMappedAddress = true;
  // Family 1 is IPv4 in STUN address attributes.
  m.mappedAddress.family = 1;
  m.mappedAddress.port = port;
  // Host byte order, first octet highest: CB, 00, 71, 07 are 203, 0, 113, 7. The agent later
  // reports the same address as text.
  m.mappedAddress.address = 0xCB007107;  // 203.0.113.7
  return m;
}

// Brings up one engine with test devices for each test; gtest builds a new fixture object per
// test, so settings and layer are not carried over. Both ends of a test share media_.
class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    QXMediaTestDevices devices = {};
    devices.enabled = true;
    // Test devices are switched on before the audio and video parts are initialised. A failed
    // ASSERT here keeps the test body from running.
    ASSERT_EQ(QXMedia_set_test_devices(&devices), 0);
    ASSERT_EQ(media_.layer().QXML_init_audio(), 0);
    ASSERT_EQ(media_.layer().QXML_init_video(), 0);
  }
  void TearDown() override {
    // The CallEnd objects are locals of the test body, so they are already destroyed when the
    // engine is shut down here. Video goes first, the reverse of SetUp.
    media_.layer().QXML_uninit_video();
    media_.layer().QXML_uninit_audio();
  }
  qx::call::LayerCallMedia media_;
  qx::MediaSettings settings_;
};

// Walks a calling end through gathering, the candidate message and its first check, with plain
// sockets playing the server and the peer. The steps cannot be reordered: the false and the real
// answers are both made from the transaction id captured in the request before them.
TEST_F(Engine, OnlyAnswersToOurOwnRequestsTeach) {
  // The stranger sends nothing; it only holds a port that is certain to differ from the server's.
  UdpEnd server, stranger;
  CallEnd end(media_);
  ASSERT_TRUE(end.Open(false));
  ASSERT_EQ(settings_.setStunServer("127.0.0.1", server.port()), 0);
  qx::P2PCallInfo info = end.Info(true, "127.0.0.1");
  // Puts type 2 entries into the candidate message, hence the four candidates expected below for
  // an audio-only call. The binding request from the RTCP port goes out with or without it.
  info.audioRtcp = true;
  end.agent.init(info, settings_);
  end.agent.start_gather_candidate();
  EXPECT_EQ(end.agent.state(), qx::kP2PGathering);

  // One request per audio flow, from that flow's port, with one transaction id.
  qx::StunMessageRecord rtp, rtcp;
  int rtpPort = 0, rtcpPort = 0;
  ASSERT_TRUE(ReceiveStun(server, &rtp, &rtpPort, 5000));
  ASSERT_TRUE(ReceiveStun(server, &rtcp, &rtcpPort, 5000));
  // The two requests may be read in either order, so message and port are swapped together to keep
  // each pair intact. If neither came from the audio port, the port checks below fail.
  if (rtpPort != end.audioPort) std::swap(rtp, rtcp), std::swap(rtpPort, rtcpPort);
  EXPECT_EQ(rtpPort, end.audioPort);
  EXPECT_EQ(rtcpPort, end.audioPort + 1);
  EXPECT_EQ(rtp.messageType, qx::kStunBindingRequest);
  EXPECT_EQ(rtp.magicCookie, qx::kStunMagicCookie);
  // With one id for both flows, an answer can only be assigned by the socket it arrives on. That
  // is why port 40000 is sent to the RTP port and 40001 to the RTCP port further down.
  EXPECT_EQ(std::memcmp(rtp.transactionId, rtcp.transactionId, 12), 0);

  // An unknown transaction id from the server, the right id from another address, and an
  // answer that carries only XOR-MAPPED-ADDRESS: none of them teaches an address.
  uint8_t unknown[12];
  std::memcpy(unknown, rtp.transactionId, 12);
  // XOR with a nonzero value always changes the byte, so this id differs from the real one in its
  // last byte alone. A comparison that stopped short of 12 bytes would accept it.
  unknown[11] ^= 0x5A;
  auto bad = Encode(MappedResponse(unknown, 40000));
  Inject(end, bad, server.port());
  auto elsewhere = Encode(MappedResponse(rtp.transactionId, 40000));
  Inject(end, elsewhere, stranger.port());
  qx::StunMessageRecord xorOnly = MappedResponse(rtp.transactionId, 40000);
  xorOnly.hasMappedAddress = false;
  xorOnly.hasXorMappedAddress = true;
  // Borrows a filled-in address from a throwaway response; that response's id is not used.
  xorOnly.xorMappedAddress = MappedResponse(nullptr, 40000).mappedAddress;
  auto noMapped = Encode(xorOnly);
  Inject(end, noMapped, server.port());
  EXPECT_FALSE(end.agent.ownReflexive(qx::kP2PAudioRtp).known());

  // The server's real answers, through the engine's sockets and callback.
  SendStun(server, MappedResponse(rtp.transactionId, 40000), end.audioPort);
  SendStun(server, MappedResponse(rtcp.transactionId, 40001), end.audioPort + 1);
  // These answers come in through the engine's sockets, not on this thread, so the result has to
  // be polled. Both flows are awaited because either may be handled first.
  ASSERT_TRUE(WaitUntil([&] { return end.agent.ownReflexive(qx::kP2PAudioRtcp).known(); }, 5000));
  ASSERT_TRUE(WaitUntil([&] { return end.agent.ownReflexive(qx::kP2PAudioRtp).known(); }, 5000));
  EXPECT_EQ(end.agent.ownReflexive(qx::kP2PAudioRtp).ip, "203.0.113.7");
  EXPECT_EQ(end.agent.ownReflexive(qx::kP2PAudioRtp).port, 40000);
  EXPECT_EQ(end.agent.ownReflexive(qx::kP2PAudioRtcp).port, 40001);

  // Both flows known: the next step sends the candidate message.
  end.agent.OnTimer();
  // The test stands in for the call timer: a single tick with both addresses known moves the agent
  // from gathering to candidates sent.
  EXPECT_EQ(end.agent.state(), qx::kP2PCandidatesSent);
  ASSERT_EQ(end.sent.size(), 1u);
  cJSON* root = cJSON_Parse(end.sent[0].c_str());
  ASSERT_NE(root, nullptr);
  std::vector<std::string> keys;
  // cJSON keeps members in document order, so walking the list pins the order of the keys as well
  // as their presence. Adding, dropping or moving a key fails here.
  for (cJSON* k = root->child; k; k = k->next) keys.push_back(k->string);
  EXPECT_EQ(keys, (std::vector<std::string>{"callEvent", "caller", "called", "callid", "candidates"}));
  // The calling side sends event 1; the called side sends 2, as the one-machine test checks.
  EXPECT_EQ(cJSON_GetObjectItem(root, "callEvent")->valueint, 1);
  EXPECT_STREQ(cJSON_GetObjectItem(root, "called")->valuestring, "1002");
  EXPECT_STREQ(cJSON_GetObjectItem(root, "callid")->valuestring, "call-p2prelay");
  // Network 1 is a host address and 2 a reflexive one; type 1 is audio RTP and 2 audio RTCP. The
  // host entries come first, and within each network the types ascend.
  struct Want {
    int network, type, port;
    const char* ip;
  } want[] = {{1, 1, end.audioPort, "127.0.0.1"},
              {1, 2, end.audioPort + 1, "127.0.0.1"},
              {2, 1, 40000, "203.0.113.7"},
              {2, 2, 40001, "203.0.113.7"}};
  cJSON* list = cJSON_GetObjectItem(root, "candidates");
  ASSERT_EQ(cJSON_GetArraySize(list), 4);
  for (int i = 0; i < 4; ++i) {
    cJSON* c = cJSON_GetArrayItem(list, i);
    std::vector<std::string> ckeys;
    for (cJSON* k = c->child; k; k = k->next) ckeys.push_back(k->string);
    EXPECT_EQ(ckeys, (std::vector<std::string>{"network", "type", "port", "ip"}));
    EXPECT_EQ(cJSON_GetObjectItem(c, "network")->valueint, want[i].network) << i;
    EXPECT_EQ(cJSON_GetObjectItem(c, "type")->valueint, want[i].type) << i;
    EXPECT_EQ(cJSON_GetObjectItem(c, "port")->valueint, want[i].port) << i;
    EXPECT_STREQ(cJSON_GetObjectItem(c, "ip")->valuestring, want[i].ip) << i;
  }
  cJSON_Delete(root);

  // The peer's host candidate is a socket of ours; once acknowledged, checks go to it.
  UdpEnd peer;
  const std::string candidates = "{\"callEvent\":2,\"candidates\":[{\"network\":1,\"type\":1,\"port\":" +
                                 std::to_string(peer.port()) + ",\"ip\":\"127.0.0.1\"}]}";
  // A usable message also returns -1, so the result does not tell whether the candidate was taken.
  // The check that reaches the peer socket below does.
  EXPECT_EQ(end.agent.received_remote_candidate(candidates.c_str()), -1);
  EXPECT_EQ(end.agent.onCallCommandAnswer(end.agent.candidateSerial(), 200), 0);
  // Answers are matched by serial: one that belongs to no command of this agent is turned down
  // with -1.
  EXPECT_EQ(end.agent.onCallCommandAnswer(end.agent.candidateSerial() + 100, 200), -1);
  qx::StunMessageRecord check;
  int checkFrom = 0;
  // Checks begin only 2 s after the acknowledgement, and this test runs on real time. Each round
  // ticks the agent and then listens for 50 ms, so the first rounds normally come back empty.
  ASSERT_TRUE(WaitUntil([&] {
    end.agent.OnTimer();
    return ReceiveStun(peer, &check, &checkFrom, 50);
  }, 10000));
  EXPECT_EQ(end.agent.state(), qx::kP2PChecking);
  EXPECT_EQ(checkFrom, end.audioPort);
  ASSERT_TRUE(check.hasResponseAddress);
  // RESPONSE-ADDRESS names the candidate being checked, here the peer's own address, and not a
  // place to send the answer to.
  EXPECT_EQ(check.responseAddress.port, peer.port());
  EXPECT_EQ(check.responseAddress.address, 0x7F000001u);
  EXPECT_TRUE(check.hasPriority);
  // PRIORITY carries the candidate list the check belongs to, 1 being the host list.
  EXPECT_EQ(check.priority, 1u);
  EXPECT_TRUE(check.hasIceControlling);
  EXPECT_TRUE(check.hasFingerprint);

  // A check answer with another transaction id confirms nothing; the real one does.
  auto answer = [&](const uint8_t* id) {
    // A check answer has no mapped address, so the port 0 passed here is never sent. Instead it
    // echoes the checked address in REFLECTED-FROM and the list number in PRIORITY.
    qx::StunMessageRecord a = MappedResponse(id, 0);
    a.hasMappedAddress = false;
    a.hasReflectedFrom = true;
    a.reflectedFrom = check.responseAddress;
    a.hasPriority = true;
    a.priority = 1;
    return Encode(a);
  };
  std::memcpy(unknown, check.transactionId, 12);
  // Changes the first byte this time, where the gathering case changed the last.
  unknown[0] ^= 1;
  auto forged = answer(unknown);
  Inject(end, forged, peer.port());
  EXPECT_FALSE(end.agent.candidates(qx::kP2PHost)[0].confirmed);
  auto real = answer(check.transactionId);
  Inject(end, real, peer.port());
  EXPECT_TRUE(end.agent.candidates(qx::kP2PHost)[0].confirmed);
  // The two flags record the two directions: confirmed means our check was answered, checkedByPeer
  // that the peer's check reached us. The first alone leaves the agent checking.
  EXPECT_FALSE(end.agent.candidates(qx::kP2PHost)[0].checkedByPeer);
  EXPECT_EQ(end.agent.state(), qx::kP2PChecking);  // the peer has not checked us yet
}

// Covers the called side answering a check. The peer announces the socket "candidate" but checks
// from "other", so the socket that receives the answer shows which address the agent used.
TEST_F(Engine, PeerChecksAreAnsweredToTheCandidateNotTheSource) {
  UdpEnd server, candidate, other;
  CallEnd end(media_);
  ASSERT_TRUE(end.Open(false));
  ASSERT_EQ(settings_.setStunServer("127.0.0.1", server.port()), 0);
  end.agent.init(end.Info(false, "127.0.0.1"), settings_);
  end.agent.start_gather_candidate();
  qx::StunMessageRecord req;
  int from = 0;
  // Takes whichever flow's request is read first; one learned address is enough here.
  ASSERT_TRUE(ReceiveStun(server, &req, &from, 5000));
  SendStun(server, MappedResponse(req.transactionId, 40000), from);
  // Turns the source port into the flow number: the RTP port itself gives 1, and the port above it
  // gives 2 for RTCP.
  ASSERT_TRUE(WaitUntil([&] { return end.agent.ownReflexive(from - end.audioPort + 1).known(); }, 5000));
  // Skips sending our own candidate message and its acknowledgement, which this test does not
  // need.
  end.agent.setState(qx::kP2PCandidatesSent);
  const std::string json = "{\"candidates\":[{\"network\":1,\"type\":1,\"port\":" + std::to_string(candidate.port()) +
                           ",\"ip\":\"127.0.0.1\"}]}";
  // Must precede the checks, since the agent answers to an entry of this list and marks that entry
  // as checked.
  end.agent.received_remote_candidate(json.c_str());

  auto checkFor = [&](uint32_t responseAddress, uint16_t responsePort, uint32_t priority) {
    qx::StunMessageRecord c;
    qx::stunBuildBindingRequest(&c, {}, false, false, 0);
    c.hasResponseAddress = true;
    c.responseAddress.family = 1;
    c.responseAddress.address = responseAddress;
    c.responseAddress.port = responsePort;
    c.hasPriority = true;
    c.priority = priority;
    c.hasIceControlling = true;
    return c;
  };
  // Its own address as RESPONSE-ADDRESS: a loop, not answered; PRIORITY 3: no such list.
  Inject(end, Encode(checkFor(0x7F000001, uint16_t(other.port()), 1)), other.port());
  // Port 5000 is not the source port here, so the loop rule does not apply and the list number is
  // the only ground for refusal.
  Inject(end, Encode(checkFor(0x7F000001, 5000, 3)), other.port());
  EXPECT_FALSE(end.agent.candidates(qx::kP2PHost)[0].checkedByPeer);

  // A check from an address that is not the candidate: the answer goes to the candidate.
  const qx::StunMessageRecord check = checkFor(0x7F000001, uint16_t(end.audioPort), 1);
  SendStun(other, check, end.audioPort);
  qx::StunMessageRecord answer;
  int answerFrom = 0;
  ASSERT_TRUE(ReceiveStun(candidate, &answer, &answerFrom, 5000));
  EXPECT_EQ(answerFrom, end.audioPort);
  EXPECT_EQ(answer.messageType, qx::kStunBindingResponse);
  EXPECT_EQ(std::memcmp(answer.transactionId, check.transactionId, 12), 0);
  ASSERT_TRUE(answer.hasReflectedFrom);
  // Echoes the RESPONSE-ADDRESS of the check, which is the agent's own audio port. The asking side
  // finds its candidate's answer by this and the transaction id.
  EXPECT_EQ(answer.reflectedFrom.port, end.audioPort);
  EXPECT_EQ(answer.priority, 1u);
  EXPECT_TRUE(answer.hasIceControlled);  // the answering side
  EXPECT_TRUE(answer.hasFingerprint);
  EXPECT_TRUE(end.agent.candidates(qx::kP2PHost)[0].checkedByPeer);
}

// Needs no initialised engine, because the end is never opened and only the message reader runs.
TEST(CandidateMessage, KeepsFourOfEachKindAndSurvivesGarbage) {
  qx::call::LayerCallMedia media;
  CallEnd end(media);
  std::string json = "{\"candidates\":[";
  // Types run 1, 2, 3, 4, 1, 2 on ports 5000 to 5005. The first four fill the host list; the last
  // two are dropped and replace nothing, as the ports checked below show.
  for (int i = 0; i < 6; ++i) {
    json += "{\"network\":1,\"type\":" + std::to_string(i % 4 + 1) + ",\"port\":" + std::to_string(5000 + i) +
            ",\"ip\":\"10.0.0." + std::to_string(i) + "\"},";
  }
  // Three odd entries: a network without a list, one with no network at all, and a reflexive one
  // lacking type and port whose ip is 300 characters long. Only the last is kept.
  json += "{\"network\":3,\"type\":1,\"port\":1,\"ip\":\"x\"},{\"type\":1},{\"network\":2,\"ip\":\"" +
          std::string(300, 'a') + "\"}]}";
  EXPECT_EQ(end.agent.received_remote_candidate(json.c_str()), -1);
  auto host = end.agent.candidates(qx::kP2PHost);
  ASSERT_EQ(host.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(host[i].port, 5000 + i);
    EXPECT_EQ(host[i].type, i + 1);
    EXPECT_EQ(std::string(host[i].ip), "10.0.0." + std::to_string(i));
  }
  auto reflexive = end.agent.candidates(qx::kP2PReflexive);
  EXPECT_EQ(reflexive[0].network, 2);
  // An overlong ip is cut to 127 characters, and the entry is not refused for it.
  EXPECT_EQ(std::strlen(reflexive[0].ip), 127u);
  // Network 0 marks a slot that holds no candidate.
  EXPECT_EQ(reflexive[1].network, 0);
  // Broken JSON, wrong types at each level and numbers far outside the range of int. Good input
  // gives -1 too, so what counts is that the reader gets through every text.
  for (const char* text : {"", "{", "[1,2]", "{\"candidates\":{}}", "{\"candidates\":[null,1,\"x\"]}",
                           "{\"candidates\":[{\"network\":1e300,\"port\":-1e300,\"type\":1e300}]}"}) {
    EXPECT_EQ(end.agent.received_remote_candidate(text), -1) << text;
  }
  EXPECT_EQ(end.agent.received_remote_candidate(nullptr), -1);
}

// ---------------------------------------------------------------------------------------------

TEST_F(Engine, OnOneMachineTheHostCandidatesWin) {
  UdpEnd probe;
  Coturn stun;
  if (!stun.Start("127.0.0.1", probe.fd())) GTEST_SKIP() << "coturn is not available";
  // The server is given by name here, so this test also depends on localhost being resolved.
  ASSERT_EQ(settings_.setStunServer("localhost", stun.port()), 0);
  CallEnd a(media_), b(media_);
  // Opened with video, so a path has to serve the audio and the video ports.
  ASSERT_TRUE(a.Open(true));
  ASSERT_TRUE(b.Open(true));
  a.agent.init(a.Info(true, "127.0.0.1"), settings_);
  b.agent.init(b.Info(false, "127.0.0.1"), settings_);
  a.agent.start_gather_candidate();
  b.agent.start_gather_candidate();
  ASSERT_TRUE(RunUntilChosen(a, b, 30000)) << "states " << a.agent.state() << " " << b.agent.state();
  // coturn saw our loopback ports: both kinds work, and the host list is asked first.
  EXPECT_EQ(a.agent.ownReflexive(qx::kP2PAudioRtp).ip, "127.0.0.1");
  // No NAT rewrites ports on loopback, so the server reports the bound port itself. Host and
  // reflexive candidates are then the same addresses, and only succeedType tells which list won.
  EXPECT_EQ(a.agent.ownReflexive(qx::kP2PVideoRtp).port, a.videoPort);
  for (CallEnd* end : {&a, &b}) {
    CallEnd* other = end == &a ? &b : &a;
    EXPECT_EQ(end->agent.succeedType(), qx::kP2PHost);
    // The agent's own record and the value handed to the session hook must agree.
    EXPECT_EQ(end->chosen.load(), qx::kP2PHost);
    EXPECT_EQ(end->agent.peerAddress(qx::kP2PAudioRtp).port, other->audioPort);
    EXPECT_EQ(end->agent.peerAddress(qx::kP2PVideoRtp).port, other->videoPort);
    EXPECT_EQ(end->agent.peerAddress(qx::kP2PAudioRtp).ip, "127.0.0.1");
  }
  cJSON* root = cJSON_Parse(b.sent.at(0).c_str());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(cJSON_GetObjectItem(root, "callEvent")->valueint, 2);
  // Two networks times two flows; RTCP is not listed because audioRtcp was not set.
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(root, "candidates")), 4);  // types 1 and 3 of each kind
  cJSON_Delete(root);
}

}  // namespace
}  // namespace qxtest
