// AcceptMeeting over a call machine that counts the accepts it is asked for: a missing record
// is -1, an accepted invitation is stored as a join by the host (201) under its call id with its
// conference id, and the call in progress is taken before the machine is asked: of several host
// threads answering the same invitation while the first accept is still in the machine, exactly
// one reaches it and the others get 170486.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/no_call_machine.h"
#include "events/client_voq.h"
#include "events/register/sn_mgr.h"
#include "qxsdk/qxsdk.h"

namespace {

using qxsdk::CClientVOQ;
using qxsdk::CSnMgr;

std::mutex g_mu;
std::condition_variable g_cv;
std::vector<std::string> g_accepted;
bool g_hold = false;  // while set, an accept waits in the machine until it is cleared

class CountingAccepts : public NoCallMachine {
 public:
  int acceptCall(const std::string& callId) override {
    std::unique_lock<std::mutex> lock(g_mu);
    g_accepted.push_back(callId);
    g_cv.notify_all();
    g_cv.wait_for(lock, std::chrono::seconds(30), [] { return !g_hold; });
    return 0;
  }
};

std::vector<std::string> Accepted() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_accepted;
}

MeetingIncomingRecord Invitation(const char* callId, const char* confId) {
  MeetingIncomingRecord r{};
  r.confType = 1;
  strcpy(r.callId, callId);
  strcpy(r.confId, confId);
  strcpy(r.caller, "alice");
  return r;
}

class AcceptMeetingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SetCallMachineFactory([](ServiceCore*) -> QXCallMachine* { return new CountingAccepts; });
    ASSERT_EQ(0, QXSDK_Initialize());
  }
  static void TearDownTestSuite() {
    QXSDK_UnInitialize();
    SetCallMachineFactory(nullptr);
  }
  void SetUp() override {
    CClientVOQ::GetInstance().SetInCall(false);
    std::lock_guard<std::mutex> lock(g_mu);
    g_accepted.clear();
    g_hold = false;
  }
  void TearDown() override { CClientVOQ::GetInstance().SetInCall(false); }
  // What the incoming-call handler stores for a meeting's call before the host sees it.
  static void Arrived(const char* callId) { CSnMgr::GetInstance().SetMediaCallInfo(callId, 1, "bob", "alice"); }
  static int StoredType(const char* callId, std::string* called) {
    qxsdk::SnRequestPtr info = CSnMgr::GetInstance().FindMediaCallInfo(callId, false);
    if (!info || !info->call) return -100;
    *called = info->call->called;
    return info->call->callType;
  }
};

TEST_F(AcceptMeetingTest, NoRecordIsMinusOneAndReachesNoMachine) {
  EXPECT_EQ(AcceptMeeting(nullptr), -1);
  EXPECT_TRUE(Accepted().empty());
  EXPECT_FALSE(CClientVOQ::GetInstance().IsInCall());
}

TEST_F(AcceptMeetingTest, AnAcceptedInvitationIsAHostJoinOfItsConference) {
  Arrived("meet-call-1");
  MeetingIncomingRecord r = Invitation("meet-call-1", "conf0000000001700000000000000101");
  ASSERT_EQ(AcceptMeeting(&r), 0);
  EXPECT_EQ(Accepted(), std::vector<std::string>{"meet-call-1"});
  std::string called;
  EXPECT_EQ(StoredType("meet-call-1", &called), 201);
  EXPECT_EQ(called, "conf0000000001700000000000000101");
  EXPECT_TRUE(CClientVOQ::GetInstance().IsInCall());

  // In that call, neither a second accept nor an ordinary call's answer goes out.
  Arrived("meet-call-2");
  MeetingIncomingRecord other = Invitation("meet-call-2", "conf0000000001700000000000000202");
  EXPECT_EQ(AcceptMeeting(&other), 170486);
  EXPECT_EQ(AcceptCall("meet-call-2"), 170486);
  EXPECT_EQ(Accepted().size(), 1u);
  EXPECT_EQ(StoredType("meet-call-2", &called), 1) << "a refused accept leaves the call's record as it came";
  EXPECT_TRUE(CClientVOQ::GetInstance().IsInCall());
}

TEST_F(AcceptMeetingTest, HostThreadsAnsweringAtOnceGetOneCall) {
  Arrived("meet-call-3");
  MeetingIncomingRecord r = Invitation("meet-call-3", "conf0000000001700000000000000303");
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_hold = true;  // the first accept stays in the machine until every other answer is in
  }
  constexpr int kThreads = 8;
  std::atomic<int> ready{0}, refused{0}, accepted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      const int ret = AcceptMeeting(&r);
      if (ret == 170486) ++refused;
      if (ret == 0) ++accepted;
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (refused.load() + accepted.load() < kThreads - 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_hold = false;
  }
  g_cv.notify_all();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 1);
  EXPECT_EQ(refused.load(), kThreads - 1);
  EXPECT_EQ(Accepted(), std::vector<std::string>{"meet-call-3"});
}

}  // namespace
