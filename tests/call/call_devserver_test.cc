// Two call machines calling each other through the devserver: each signal goes over a real
// loopback connection, is answered by the server and handed to the other side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "call/call_codes.h"
#include "call_fixture.h"
#include "devserver/dev_calls.h"
#include "devserver/dev_server.h"
#include "wire_host.h"

using namespace calltest;

namespace {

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

TEST_F(DevserverCall, CallToAnAccountThatIsNotOnlineIsRefused) {
  Side alice(server_, *calls_, "alice");
  alice.machine->makeCall("call-2", 0, "carol", 0);
  ASSERT_TRUE(alice.WaitEvent(kEvtHangup));
  EXPECT_EQ(qx::call::kPeerReasonOffset + 480, alice.host.EventsOf(kEvtHangup)[0].param1);
}

}  // namespace
