// Two call machines calling each other through the devserver: each signal goes over a real
// loopback connection, is answered by the server and handed to the other side. On these real
// threads each side sees a call's events in the order its machine posted them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "call/call_codes.h"
#include "call_fixture.h"
#include "devserver/dev_calls.h"
#include "devserver/dev_server.h"
#include "wire_host.h"

using namespace calltest;

namespace {

// What one side's host saw of each call, and on which threads.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::vector<int>> codes;
  std::set<std::thread::id> threads;

  void Add(const CallEventRecord& r) {
    std::lock_guard<std::mutex> g(mu);
    codes[r.callId].push_back(r.code);
    threads.insert(std::this_thread::get_id());
    cv.notify_all();
  }
  std::vector<int> Of(const std::string& id) {
    std::lock_guard<std::mutex> g(mu);
    return codes[id];
  }
  bool WaitRelease(const std::string& id) {
    std::unique_lock<std::mutex> g(mu);
    return cv.wait_for(g, std::chrono::seconds(10), [&] {
      const auto& c = codes[id];
      return std::find(c.begin(), c.end(), static_cast<int>(kEvtHangup)) != c.end();
    });
  }
};

// The place of a progress code in a call's life; -1 for events outside that order.
int Rank(int code) {
  switch (code) {
    case kEvtIncomingCall: return 0;
    case kEvtProceeding: return 1;
    case kEvtAlerting: return 2;
    case kEvtAnswered: return 3;
    case kEvtHangup: return 4;
    default: return -1;
  }
}

std::string Show(const std::vector<int>& codes) {
  std::string out;
  for (int c : codes) out += std::to_string(c) + " ";
  return out;
}

// Answered once (at most once unless `answered`), released once, the release last of all, every
// progress event in order.
void ExpectInOrder(const std::vector<int>& codes, bool answered, const std::string& who, const std::string& id) {
  SCOPED_TRACE(who + " " + id + ": " + Show(codes));
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(kEvtHangup, codes.back()) << "nothing after the release";
  EXPECT_EQ(1, std::count(codes.begin(), codes.end(), static_cast<int>(kEvtHangup))) << "one release";
  const auto answers = std::count(codes.begin(), codes.end(), static_cast<int>(kEvtAnswered));
  if (answered)
    EXPECT_EQ(1, answers) << "answered once";
  else
    EXPECT_GE(1, answers) << "answered at most once";
  int last = -1;
  for (int c : codes) {
    const int rank = Rank(c);
    if (rank < 0) continue;
    EXPECT_GT(rank, last) << "event " << c << " out of order";
    last = rank;
  }
}

class DevserverCall : public ::testing::Test {
 protected:
  void SetUp() override {
    calls_ = std::make_unique<qx::devserver::DevCalls>(&server_);
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override {
    calls_.reset();
    server_.Stop();
  }
  qx::devserver::DevServer server_;
  std::unique_ptr<qx::devserver::DevCalls> calls_;
};

TEST_F(DevserverCall, AliceCallsBobWhoAnswersThenAliceHangsUp) {
  Side alice(server_, *calls_, "alice");
  Side bob(server_, *calls_, "bob");
  ASSERT_TRUE(alice.host.ok() && bob.host.ok());
  alice.machine->makeCall("call-1", 0, "bob", 0);

  ASSERT_TRUE(bob.WaitEvent(kEvtIncomingCall));
  EXPECT_STREQ("alice", bob.host.EventsOf(kEvtIncomingCall)[0].text1);
  ASSERT_TRUE(alice.WaitEvent(kEvtProceeding)) << "the server took the invite";
  bob.machine->alertingCall("call-1");
  ASSERT_TRUE(alice.WaitEvent(kEvtAlerting));
  bob.machine->acceptCall("call-1");
  ASSERT_TRUE(alice.WaitEvent(kEvtAnswered));
  ASSERT_TRUE(bob.WaitEvent(kEvtAnswered));

  alice.machine->releaseCall("call-1", 0, 0);
  ASSERT_TRUE(alice.WaitEvent(kEvtHangup));
  ASSERT_TRUE(bob.WaitEvent(kEvtHangup));
  EXPECT_EQ(0, alice.host.EventsOf(kEvtHangup)[0].param1);
  EXPECT_EQ(0, bob.host.EventsOf(kEvtHangup)[0].param1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((alice.machine->SessionCount() || bob.machine->SessionCount()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(0u, alice.machine->SessionCount()) << "the answer to the BYE ended the call";
  EXPECT_EQ(0u, bob.machine->SessionCount());
  EXPECT_EQ(1u, alice.host.EventsOf(kEvtHangup).size());
  EXPECT_EQ(1u, bob.host.EventsOf(kEvtHangup).size());
}

// Call events of the signals: trying, alerting, answer.
constexpr uint32_t kTrying = 13, kAlerting = 2, kAnswer = 4;

std::string ShowWrites(const std::vector<std::vector<uint32_t>>& writes) {
  std::string out;
  for (const auto& w : writes) {
    out += "[";
    for (uint32_t e : w) out += std::to_string(e) + " ";
    out += "] ";
  }
  return out;
}

TEST_F(DevserverCall, AHostAnsweringFromTheIncomingCallGetsTryingAlertingAndAnswerWrittenTogether) {
  Side alice(server_, *calls_, "alice");
  Side bob(server_, *calls_, "bob");
  ASSERT_TRUE(alice.host.ok() && bob.host.ok());
  // Long enough for a loaded machine's callback; the wait ends when the callback returns.
  bob.machine->SetSignalHoldForTesting(std::chrono::seconds(5));
  QXCallStateMachine* b = bob.machine.get();
  bob.host.onEvent = [b](const CallEventRecord& r) {
    if (r.code != kEvtIncomingCall) return;
    b->alertingCall(r.callId);
    b->acceptCall(r.callId);
  };
  for (const char* id : {"together-1", "together-2"}) {
    const size_t before = alice.host.EventsOf(kEvtAnswered).size();
    alice.machine->makeCall(id, 0, "bob", 0);
    ASSERT_TRUE(alice.WaitEvent(kEvtAnswered, before + 1)) << id;
    ASSERT_TRUE(bob.WaitEvent(kEvtAnswered, before + 1)) << id;
    alice.machine->releaseCall(id, 0, 0);
    ASSERT_TRUE(alice.WaitEvent(kEvtHangup, before + 1)) << id;
    ASSERT_TRUE(bob.WaitEvent(kEvtHangup, before + 1)) << id;
    ASSERT_TRUE(Within(10, [&] { return !alice.machine->SessionCount() && !bob.machine->SessionCount(); }));
  }
  const auto writes = bob.host.Writes();
  SCOPED_TRACE(ShowWrites(writes));
  const std::vector<uint32_t> setUp{kTrying, kAlerting, kAnswer};
  EXPECT_EQ(2, std::count(writes.begin(), writes.end(), setUp)) << "one write for each call's set-up";
}

TEST_F(DevserverCall, ATryingDoesNotWaitForAHostStillDecidingInItsCallback) {
  Side alice(server_, *calls_, "alice");
  Side bob(server_, *calls_, "bob");
  ASSERT_TRUE(alice.host.ok() && bob.host.ok());
  QXCallStateMachine* b = bob.machine.get();
  std::atomic<bool> tryingWhileDeciding{false};
  bob.host.onEvent = [&, b](const CallEventRecord& r) {
    if (r.code != kEvtIncomingCall) return;
    // The host takes its time; the caller hears the trying meanwhile.
    tryingWhileDeciding = Within(5, [&] {
      for (const SentSignal& s : bob.host.Sent())
        if (s.callEvent == kTrying) return true;
      return false;
    });
    b->alertingCall(r.callId);
    b->acceptCall(r.callId);
  };
  alice.machine->makeCall("deciding", 0, "bob", 0);
  ASSERT_TRUE(alice.WaitEvent(kEvtAnswered));
  EXPECT_TRUE(tryingWhileDeciding);
  const auto writes = bob.host.Writes();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(std::vector<uint32_t>{kTrying}, writes.front()) << ShowWrites(writes);
  alice.machine->releaseCall("deciding", 0, 0);
  ASSERT_TRUE(bob.WaitEvent(kEvtHangup));
}

TEST_F(DevserverCall, CallToAnAccountThatIsNotOnlineIsRefused) {
  Side alice(server_, *calls_, "alice");
  alice.machine->makeCall("call-2", 0, "carol", 0);
  ASSERT_TRUE(alice.WaitEvent(kEvtHangup));
  EXPECT_EQ(qx::call::kPeerReasonOffset + 480, alice.host.EventsOf(kEvtHangup)[0].param1);
}

TEST_F(DevserverCall, AnswerAndReleaseBackToBackFromEitherEndArriveInOrder) {
  constexpr int kCalls = 100;
  Seen aliceSeen, bobSeen;
  Side alice(server_, *calls_, "alice");
  Side bob(server_, *calls_, "bob");
  ASSERT_TRUE(alice.host.ok() && bob.host.ok());
  QXCallStateMachine* a = alice.machine.get();
  QXCallStateMachine* b = bob.machine.get();
  // Even calls: bob answers and hangs up in one breath, and alice gets the 200 and the BYE back
  // to back (bob's own answer is reported only if alice's ACK comes before his BYE goes). Odd
  // calls: alice hangs up the moment she hears the answer, so her ACK and BYE reach bob back to
  // back.
  auto bobHangsUp = [](const std::string& id) { return (std::stoi(id.substr(id.find('-') + 1)) % 2) == 0; };
  bob.host.onEvent = [&, b](const CallEventRecord& r) {
    bobSeen.Add(r);
    if (r.code != kEvtIncomingCall) return;
    b->alertingCall(r.callId);
    b->acceptCall(r.callId);
    if (bobHangsUp(r.callId)) b->PostCallMsgById(r.callId, CallMsg_User_BYE);  // behind the answer
  };
  alice.host.onEvent = [&, a](const CallEventRecord& r) {
    aliceSeen.Add(r);
    if (r.code == kEvtAnswered && !bobHangsUp(r.callId)) a->releaseCall(r.callId, 0, 0);
  };

  for (int i = 0; i < kCalls; ++i) {
    const std::string id = "order-" + std::to_string(i);
    a->makeCall(id, 0, "bob", 0);
    ASSERT_TRUE(aliceSeen.WaitRelease(id)) << id << ": " << Show(aliceSeen.Of(id));
    ASSERT_TRUE(bobSeen.WaitRelease(id)) << id << ": " << Show(bobSeen.Of(id));
    // The next call starts when both ends are idle again, so that none is refused as busy.
    ASSERT_TRUE(Within(10, [&] { return a->SessionCount() == 0 && b->SessionCount() == 0; })) << id;
  }
  for (int i = 0; i < kCalls; ++i) {
    const std::string id = "order-" + std::to_string(i);
    ExpectInOrder(aliceSeen.Of(id), true, "alice", id);
    ExpectInOrder(bobSeen.Of(id), !bobHangsUp(id), "bob", id);
  }

  // Each side delivered on one thread of its own, never its call-event thread.
  std::set<std::thread::id> notifiers;
  for (auto [machine, seen] : {std::pair{a, &aliceSeen}, std::pair{b, &bobSeen}}) {
    std::thread::id eventThread;
    machine->RunOnEventThread([&] {
      eventThread = std::this_thread::get_id();
      return 0;
    });
    std::lock_guard<std::mutex> g(seen->mu);
    EXPECT_EQ(1u, seen->threads.size());
    EXPECT_EQ(0u, seen->threads.count(eventThread));
    EXPECT_EQ(0u, seen->threads.count(std::this_thread::get_id()));
    notifiers.insert(seen->threads.begin(), seen->threads.end());
  }
  EXPECT_EQ(2u, notifiers.size());
}

}  // namespace
