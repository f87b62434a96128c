// The agent's gates and states, and the agent entered from the four threads that reach it in a call, all at once, against the
// recording engine (so the ThreadSanitizer run sees only our code): every entry goes through the
// agent's lock, and sends and the session hook run outside it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "call/call_p2p.h"
#include "call/call_media_layer.h"
#include "media/media_layer.h"
#include "media/media_settings.h"
#include "media/stun.h"
#include "media/recording_engine.h"
#include "platform/clock.h"

namespace {

class Link : public qx::P2PSessionLink {
 public:
  explicit Link(qx::QXcallP2P** agent) : agent_(agent) {}
  uint32_t nextSerial() override { return ++serial_; }
  int sendCallCommand(uint32_t, const std::string& json, const std::string&) override {
    std::lock_guard<std::mutex> lock(mu_);
    last_ = json;
    ++commands;
    return result;
  }
  std::string last() {
    std::lock_guard<std::mutex> lock(mu_);
    return last_;
  }
  std::atomic<int> result{0};
  void onP2PPathChosen(int, bool) override {
    // The session reads the agent from here: it must not be locked.
    (*agent_)->peerAddress(qx::kP2PAudioRtp);
    ++chosen;
  }
  std::atomic<int> commands{0}, chosen{0};

 private:
  qx::QXcallP2P** agent_;
  std::atomic<uint32_t> serial_{0};
  std::mutex mu_;
  std::string last_;
};

std::vector<uint8_t> Check(uint16_t port, uint32_t priority) {
  qx::StunMessageRecord m;
  qx::stunBuildBindingRequest(&m, {}, false, false, 0);
  m.hasResponseAddress = true;
  m.responseAddress.family = 1;
  m.responseAddress.address = 0x7F000001;
  m.responseAddress.port = port;
  m.hasPriority = true;
  m.priority = priority;
  uint8_t buf[256];
  size_t n = qx::stunWriteMessage(m, buf, sizeof buf, qx::stunText(""));
  return std::vector<uint8_t>(buf, buf + n);
}

// One agent on the recording engine's channels 0 (audio) and 1 (video), STUN at 127.0.0.1.
struct Rig {
  explicit Rig(bool video) {
    settings.setStunServer("127.0.0.1", 3478);
    info.video = video;
    info.audioChannel = 0;
    info.videoChannel = video ? 1 : -1;
    info.localAudioPort = 9080;
    info.localVideoPort = video ? 9082 : -1;
    info.localHostIp = "127.0.0.1";
    agent.init(info, settings);
  }
  qx::call::LayerCallMedia media;
  qx::MediaSettings settings;
  qx::QXcallP2P* self = &agent;  // for the link's hook; the agent is built before it is read
  Link link{&self};
  qx::QXcallP2P agent{media, link};
  qx::P2PCallInfo info;
};

TEST(P2PThreads, FourThreadsAtOnce) {
  Rig rig(true);
  qx::QXcallP2P& agent = rig.agent;
  const qx::P2PCallInfo& info = rig.info;
  qx::MediaSettings& settings = rig.settings;
  Link& link = rig.link;
  agent.start_gather_candidate();

  std::atomic<bool> stop{false};
  std::atomic<int> rounds[4] = {};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // call-timer thread
    while (!stop) {
      agent.OnTimer();
      ++rounds[0];
    }
  });
  threads.emplace_back([&] {  // engine STUN callback
    const auto host = Check(9080, 1), bad = Check(9080, 7);
    while (!stop) {
      agent.processReceiveStun(0, host.data(), int(host.size()), "127.0.0.1", 5000, false, false);
      agent.processReceiveStun(1, bad.data(), int(bad.size()), "127.0.0.1", 5002, false, true);
      ++rounds[1];
    }
  });
  threads.emplace_back([&] {  // signalling response thread
    const char* json =
        "{\"candidates\":[{\"network\":1,\"type\":1,\"port\":5000,\"ip\":\"127.0.0.1\"},"
        "{\"network\":1,\"type\":3,\"port\":5002,\"ip\":\"127.0.0.1\"}]}";
    while (!stop) {
      agent.received_remote_candidate(json);
      agent.onCallCommandAnswer(agent.candidateSerial(), 200);
      ++rounds[2];
    }
  });
  threads.emplace_back([&] {  // call-event thread
    for (int i = 0; !stop; ++i) {
      agent.setState(i % 4);
      agent.send_local_candidate_reconnect();
      if (i % 16 == 0) {
        agent.uninit();
        agent.init(info, settings);
      }
      agent.start_gather_candidate();
      (void)agent.candidates(qx::kP2PHost);
      (void)agent.ownReflexive(qx::kP2PVideoRtp);
      ++rounds[3];
    }
  });
  // Until every thread has been through its entries often enough to meet the others.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto done = [&] {
    for (auto& r : rounds)
      if (r < 500) return false;
    return true;
  };
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_TRUE(done());
  EXPECT_GT(link.commands.load(), 0);
}

// Datagrams the agent handed to the engine since the last reset.
int Sends() {
  int n = 0;
  for (const std::string& call : qxtest::EngineCalls()) {
    n += call.rfind("QXMedia_sendRaw(", 0) == 0 || call.rfind("QXMedia_sendUDPPacket(", 0) == 0;
  }
  return n;
}

TEST(P2PGates, GatheringEveryThreeSecondsChecksTwoSecondsAfterTheAcknowledgement) {
  qx::ScopedManualClock clock;
  Rig rig(false);
  qx::QXcallP2P& agent = rig.agent;
  qxtest::ResetEngine();

  agent.start_gather_candidate();
  EXPECT_EQ(Sends(), 2);  // audio RTP and RTCP, RTCP even without an RTCP candidate
  clock->AdvanceMs(2900);
  agent.start_gather_candidate();
  EXPECT_EQ(Sends(), 2);
  clock->AdvanceMs(100);
  agent.start_gather_candidate();
  EXPECT_EQ(Sends(), 4);

  // Candidates sent by hand; the peer's single host candidate is checked only from 2 s after
  // the acknowledgement with 200, and then at most every 2 s.
  agent.setState(qx::kP2PGathering);
  EXPECT_EQ(agent.send_local_candidate(), 0);
  EXPECT_EQ(agent.state(), qx::kP2PCandidatesSent);
  EXPECT_EQ(agent.send_local_candidate(), -1);  // only from the gathering state
  agent.received_remote_candidate("{\"candidates\":[{\"network\":1,\"type\":1,\"port\":5000,\"ip\":\"127.0.0.1\"}]}");
  qxtest::ResetEngine();
  clock->AdvanceMs(10000);
  agent.start_connectivity();
  EXPECT_EQ(Sends(), 0);
  EXPECT_EQ(agent.state(), qx::kP2PCandidatesSent);
  agent.onCallCommandAnswer(agent.candidateSerial(), 200);
  clock->AdvanceMs(1900);
  agent.start_connectivity();
  EXPECT_EQ(Sends(), 0);
  clock->AdvanceMs(100);
  agent.start_connectivity();
  EXPECT_EQ(Sends(), 1);
  EXPECT_EQ(agent.state(), qx::kP2PChecking);
  clock->AdvanceMs(1000);
  agent.start_connectivity();
  EXPECT_EQ(Sends(), 1);

  // An acknowledgement other than 200 stops the agent; nothing but uninit leaves that state.
  agent.onCallCommandAnswer(agent.candidateSerial(), 480);
  EXPECT_EQ(agent.state(), qx::kP2PStopped);
  agent.OnTimer();
  EXPECT_EQ(agent.state(), qx::kP2PStopped);
  agent.uninit();
  EXPECT_EQ(agent.state(), qx::kP2PIdle);
  EXPECT_EQ(agent.succeedType(), -1);
}

TEST(P2PStates, CommandsThatAreNotSentStopTheAgent) {
  Rig rig(false);
  // The reconnect message goes out in any state, without candidates; its answer changes nothing.
  EXPECT_EQ(rig.agent.send_local_candidate_reconnect(), 0);
  const std::string reconnect = rig.link.last();
  EXPECT_NE(reconnect.find("\"callEvent\":\t3"), std::string::npos) << reconnect;
  EXPECT_EQ(reconnect.find("candidates"), std::string::npos);
  const uint32_t reconnectSerial = 1;  // the link's first serial
  EXPECT_EQ(rig.agent.onCallCommandAnswer(reconnectSerial, 500), 0);
  EXPECT_EQ(rig.agent.state(), qx::kP2PIdle);
  EXPECT_EQ(rig.agent.onCallCommandAnswer(0, 200), -1);

  // A candidate message the signalling layer would not take.
  rig.link.result = -1;
  rig.agent.setState(qx::kP2PGathering);
  EXPECT_EQ(rig.agent.send_local_candidate(), -1);
  EXPECT_EQ(rig.agent.state(), qx::kP2PStopped);
  rig.agent.setState(qx::kP2PChecking);
  EXPECT_EQ(rig.agent.send_local_candidate_reconnect(), -1);
  EXPECT_EQ(rig.agent.state(), qx::kP2PStopped);
}

TEST(P2PStart, OnlyOneToOneCallsOnWifiWithTraversalOn) {
  qx::MediaSettings on, off;
  off.setNatTraversal(false);
  struct Case {
    const qx::MediaSettings* settings;
    int callType;
    bool conference, wifi, want;
  } cases[] = {
      {&on, 0, false, true, true},  {&on, 1, false, true, true},   {&on, 2, false, true, false},
      {&on, 0, true, true, false},  {&on, 0, false, false, false}, {&off, 0, false, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qx::QXcallP2P::ShouldStart(*c.settings, c.callType, c.conference, c.wifi), c.want)
        << c.callType << c.conference << c.wifi;
  }
}

}  // namespace
