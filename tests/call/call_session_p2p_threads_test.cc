// The session's agent reached from every thread at once while its call ends: candidate pushes
// (signalling response thread), acknowledgements, received STUN and chosen paths (engine
// threads), the call-timer thread's steps and the host's hang-up. Runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "call/call_p2p.h"
#include "call/call_session.h"
#include "call/call_session_p2p.h"
#include "call_fixture.h"

using namespace calltest;

namespace {

// Three threads keep calling into the machine and its session's agent while the main thread hangs
// up and waits for the session to go. They are stopped only 50 ms after the session count reaches
// zero, so their calls also land on a call that no longer exists. The test holds its own shared
// pointer to the session's P2P part, which is how the agent's state can still be read after the
// machine has dropped it.
TEST(SessionP2PThreads, EveryThreadMayReachTheAgentWhileTheCallEnds) {
  auto media = std::make_unique<RecordingMedia>();
  media->withP2P = true;
  RecordingHost host;
  host.p2pResult = 0;
  QXCallStateMachine machine(&host, std::move(media));
  machine.setLocalUserId("alice");
  machine.SetLocalIP("10.0.0.1");
  machine.setStunServer("127.0.0.1", 3478);
  machine.setNetworkType(1);
  ASSERT_EQ(0, machine.Init());

  machine.makeCall("c1", 0, "bob", 0);
  ASSERT_TRUE(Within(20, [&] { return machine.HasSession("c1"); }));
  FromPeer(machine, CallMsg_User_180Ring, 0, nullptr);
  FromPeer(machine, CallMsg_User_200OK, 0, PeerSdp(20000));
  ASSERT_TRUE(Within(20, [&] { return machine.CurrentP2P() != nullptr; }));
  // This reference is taken while the call is up and keeps the object alive past the session; the
  // checks after the join depend on it.
  std::shared_ptr<SessionP2P> p2p = machine.CurrentP2P();

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    const char* json =
        R"({"callEvent":2,"callid":"c1","candidates":[{"network":1,"type":1,"port":20000,"ip":"10.0.0.2"}]})";
    while (!stop) machine.PushRemoteCandidate(json);
  });
  threads.emplace_back([&] {
    for (uint32_t serial = 1; !stop; ++serial) machine.OnP2PCandidateAnswer(serial, 200);
  });
  threads.emplace_back([&] {
    // Only eight of the twenty bytes are listed; the language fills the rest with zeros, and
    // sizeof passes all twenty.
    const uint8_t junk[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
    while (!stop) {
      // The shared pointer held by the if keeps the agent alive for the length of this one call,
      // even if the session ends meanwhile. After the end it is null and the step is skipped.
      if (auto current = machine.CurrentP2P())
        current->agent.processReceiveStun(0, junk, sizeof junk, "10.0.0.2", 20000, false, false);
      p2p->onP2PPathChosen(qx::kP2PHost, true);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  machine.releaseCall("c1", 0, 0);
  ASSERT_TRUE(Within(20, [&] { return !host.EventsOf(kEvtHangup).empty(); }));
  // The peer's answer to the hang-up comes before the wait for a session count of zero.
  FromPeer(machine, CallMsg_User_200OK, 0, nullptr);
  ASSERT_TRUE(Within(20, [&] { return machine.SessionCount() == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  for (auto& t : threads) t.join();

  EXPECT_EQ(1u, host.EventsOf(kEvtHangup).size());
  EXPECT_EQ(qx::kP2PStopped, p2p->agent.state()) << "the talk's end stopped the search";
  EXPECT_EQ(nullptr, machine.CurrentP2P());
  // The count is taken after the join, so a difference after the next call could not come from a
  // worker thread.
  const size_t queued = host.P2PSent().size();
  p2p->agent.send_local_candidate_reconnect();
  EXPECT_EQ(queued, host.P2PSent().size()) << "an agent outliving its call reaches no machine";
  machine.StopThreads();
}

}  // namespace
