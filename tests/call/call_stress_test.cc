// Fifty scripted calls at once on the machine's real threads: host threads make, answer and
// release calls while a scripted peer answers what the machine sends, and a ReleaseAllCalls
// lands in the middle. Every call must end with exactly one release, no signal may leave for
// a call whose session is gone, and the queue, timers and sessions must be empty at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>

#include "call/call_session.h"
#include "call_fixture.h"
#include "platform/clock.h"

using namespace calltest;

namespace {

constexpr uint32_t INV = 1, ACK = 6, BYE = 7, CANCEL = 8;
constexpr int kCalls = 50;
constexpr int kThreads = 5;
// Generous: a loaded machine under a sanitizer is slow, but a lost signal must still fail.
constexpr auto kBound = std::chrono::seconds(20);

// Records, as each signal leaves, whether its call still had a session, and lets the scripted
// peer wait for the signal it answers (a peer cannot answer what it has not received).
class StressHost : public RecordingHost {
 public:
  void PutCallPacket(const ProtoMessageItem& packet, bool front) override {
    RecordingHost::PutCallPacket(packet, front);
    const SentSignal s = Sent().back();  // signals leave from the call-event thread only
    QXCallStateMachine* m = machine.load();
    const bool orphan = m && !m->HasSession(s.callId);
    std::lock_guard<std::mutex> g(mu_);
    if (orphan) orphans.push_back(s.callId + " event " + std::to_string(s.callEvent));
    seen_.emplace_back(s.callId, s.callEvent);
    cv_.notify_all();
  }
  bool WaitSent(const std::string& callId, uint32_t event) {
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, kBound, [&] {
      return std::find(seen_.begin(), seen_.end(), std::make_pair(callId, event)) != seen_.end();
    });
  }
  std::vector<std::string> Orphans() {
    std::lock_guard<std::mutex> g(mu_);
    return orphans;
  }
  std::atomic<QXCallStateMachine*> machine{nullptr};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> orphans;
  std::vector<std::pair<std::string, uint32_t>> seen_;
};

template <typename Pred>
bool WaitUntil(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The kinds of call, by call number modulo their count. All are outgoing: an incoming call
// during a call is refused busy.
enum Kind { kReleasedHere, kReleasedByPeer, kRefused, kCancelled, kBusy, kLeftForReleaseAll, kKinds };

class Stress {
 public:
  Stress() {
    machine = std::make_unique<QXCallStateMachine>(&host, std::make_unique<RecordingMedia>());
    machine->setLocalUserId("alice");
    machine->SetLocalIP("10.0.0.1");
    host.machine = machine.get();
    machine->Init();
  }
  void Peer(const std::string& callId, uint32_t userId, int32_t status = 0, bool sdp = false) {
    CallMsg m(userId, status);
    m.m_callId = callId;
    m.m_Caller = "bob";
    m.m_Called = "alice";
    if (sdp) m.m_pData = PeerSdp(20000);
    const std::string f = PeerFrame(m);
    machine->TcpProtolBufEventReport(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()));
  }
  void Expect(const std::string& callId, uint32_t event) {
    if (!host.WaitSent(callId, event)) ADD_FAILURE() << callId << ": signal " << event << " never sent";
  }
  // Brings the call to the state where its end is scripted.
  void Start(int i) {
    const std::string id = "call" + std::to_string(i);
    machine->makeCall(id, 0, "bob", 0);
    Expect(id, INV);
    switch (i % kKinds) {
      case kReleasedHere:
      case kReleasedByPeer:
      case kLeftForReleaseAll:
        Peer(id, CallMsg_User_180Ring);
        Peer(id, CallMsg_User_200OK, 0, true);
        Expect(id, ACK);
        break;
      case kCancelled:
      case kBusy:
        Peer(id, CallMsg_User_180Ring);
        break;
    }
  }
  // Ends it (a ReleaseAllCalls may have ended it already).
  void End(int i) {
    const std::string id = "call" + std::to_string(i);
    switch (i % kKinds) {
      case kReleasedHere:
        machine->releaseCall(id, 0, 0);
        Expect(id, BYE);
        Peer(id, CallMsg_User_200OK);
        break;
      case kCancelled:
        machine->releaseCall(id, 0, 0);
        Expect(id, CANCEL);
        Peer(id, CallMsg_User_200OK);
        break;
      case kReleasedByPeer:
        Peer(id, CallMsg_User_BYE);
        break;
      case kBusy:
        Peer(id, CallMsg_User_Refuse, 486);
        break;
      case kRefused:
        Peer(id, CallMsg_User_Refuse, 603);
        break;
    }
  }

  qx::ScopedManualClock clock;  // no state timer may end a call while the test runs
  StressHost host;
  std::unique_ptr<QXCallStateMachine> machine;
};

TEST(CallStress, FiftyCallsFromSeveralThreadsWithAReleaseAllInTheMiddle) {
  Stress s;
  std::atomic<int> started{0}, ended{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = t; i < kCalls; i += kThreads) {
        s.Start(i);
        ++started;
      }
      // Every call is under way before any ends, so that the ReleaseAllCalls meets all kinds.
      WaitUntil([&] { return started == kCalls; });
      for (int i = t; i < kCalls; i += kThreads) {
        s.End(i);
        ++ended;
      }
    });
  ASSERT_TRUE(WaitUntil([&] { return ended >= kCalls / 4; }));
  s.machine->ReleaseAllCalls();
  for (auto& t : threads) t.join();

  // Late peer signals of ended calls are still queued: wait for the machine to settle.
  EXPECT_TRUE(WaitUntil([&] { return s.machine->SessionCount() == 0 && s.machine->QueueSize() == 0; }))
      << s.machine->SessionCount() << " sessions, " << s.machine->QueueSize() << " messages left";
  EXPECT_TRUE(WaitUntil([&] { return s.host.EventsOf(kEvtHangup).size() >= kCalls; }));
  EXPECT_EQ(0u, s.machine->TimerCount());
  EXPECT_EQ("", s.machine->CurrentCallId());
  const auto start = std::chrono::steady_clock::now();
  s.machine->StopThreads();
  // Both loops leave at once when asked; a loop that already left (or never ran) makes the
  // stop wait out its whole 3 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  s.host.machine = nullptr;
  // The machine waits for its notifier threads as it goes, so every release is in by now.
  s.machine.reset();

  std::map<std::string, int> releases;
  for (const auto& e : s.host.EventsOf(kEvtHangup)) ++releases[e.callId];
  EXPECT_EQ(static_cast<size_t>(kCalls), releases.size());
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(1, releases["call" + std::to_string(i)]) << "call" << i;
  for (const auto& o : s.host.Orphans()) ADD_FAILURE() << "signal after its session ended: " << o;
}

TEST(CallStress, AHostsLateReleaseOfALongEndedCallIsNoSecondRelease) {
  // Many calls end, then the host releases the first of them again: the machine must still
  // know it ended and report nothing.
  constexpr int kEnded = 200;
  Stress s;
  for (int n = 0; n < kEnded; ++n) {
    s.Start(n * kKinds);  // every one released here
    s.End(n * kKinds);
  }
  ASSERT_TRUE(WaitUntil([&] { return s.host.EventsOf(kEvtHangup).size() >= static_cast<size_t>(kEnded); }));
  s.machine->releaseCall("call0", 0, 0);
  // The call-event thread takes its work in order: once a later call has ended, the late
  // release has been handled.
  const int later = kEnded * kKinds;
  s.Start(later);
  s.End(later);
  ASSERT_TRUE(WaitUntil([&] { return s.host.EventsOf(kEvtHangup).size() >= static_cast<size_t>(kEnded + 1); }));
  s.machine->StopThreads();
  s.host.machine = nullptr;
  s.machine.reset();

  std::map<std::string, int> releases;
  for (const auto& e : s.host.EventsOf(kEvtHangup)) ++releases[e.callId];
  EXPECT_EQ(1, releases["call0"]);
  EXPECT_EQ(static_cast<size_t>(kEnded + 1), releases.size());
}

}  // namespace
