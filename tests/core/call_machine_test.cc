// What the core tells the call machine: call signalling pushed by the server (straight from the
// transport thread), call signalling that was not sent or not answered, the local identities
// and address, calls ended with the session, and the media engine's trace switch.
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "foundation/trace.h"
#include "login/MsgLite.pb.h"
#include "platform/clock.h"
#include "schema/coder.h"
#include "transport/service_manage_envelope.h"

using namespace coretest;
using qx::devserver::ReplyScript;

namespace {


// Logs a session in to a local connector and compares what reaches a recording call machine with
// what the server did or failed to do. Time comes from a hand-moved clock, installed before the
// session starts. Pushed frames are recorded as reports, while the fate of the session's own
// signals is recorded as posts with a code, 202 for expired and 201 for not sent.
class CallMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.AdvanceMs(1000000);
    qx::InstallClock(&clock_);
    session_ = std::make_unique<SdkSession>();
    ASSERT_EQ(0, setServerAddress(5003002, "127.0.0.1", connector_.port(), "127.0.0.1", 1, nullptr, 0));
    session_->Login(3, 1);
    ASSERT_TRUE(Recorder::Get().WaitConnect(200));
  }
  void TearDown() override {
    // The session goes before the clock is taken away, since its threads could otherwise still be
    // running when the time source changes under them.
    session_.reset();
    qx::InstallClock(nullptr);
  }
  void SendCall(const char* callId) { QueueCallSignal(session_->core().get(), callId); }
  int Posts(const std::string& callId, int msg) {
    int n = 0;
    for (const auto& c : RecordingCallMachine::calls()) n += c.what == "post" && c.text == callId && c.value == msg;
    return n;
  }

  qx::ManualClock clock_;
  Connector connector_;
  std::unique_ptr<SdkSession> session_;
};

TEST_F(CallMachineTest, LoginNamesTheLocalUserAndTheConnectionItsAddress) {
  RecordingCallMachine::Call c;
  ASSERT_TRUE(RecordingCallMachine::WaitFor("user", 1000, &c));
  EXPECT_EQ(kUser, c.text);
  ASSERT_TRUE(RecordingCallMachine::WaitFor("ip", 1000, &c));
  EXPECT_EQ("127.0.0.1", c.text);
}

TEST_F(CallMachineTest, PushedCallSignallingGoesStraightToTheCallMachine) {
  const std::string push = EnvelopeBytes(127, false, 0, 200);
  ASSERT_TRUE(connector_.server->Send(connector_.login->lastConnection(), push));
  RecordingCallMachine::Call c;
  ASSERT_TRUE(RecordingCallMachine::WaitFor("report", 2000, &c));
  EXPECT_EQ(push, c.text) << "the raw frame, head included";
  // It never reached the response queue, so no handler saw it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(Recorder::Get().repliesFor(0).empty());
}

TEST_F(CallMachineTest, UnansweredCallSignallingIsReportedAsExpired) {
  connector_.login->ScriptReply(127, {ReplyScript::kNoReply, 200, 0});
  SendCall("call-expire");
  // Wait until the server has the signal before moving the clock: one sent after the jump would
  // count its time from there and not expire.
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return connector_.login->requests(127) == 1; }));
  clock_.AdvanceMs(61000);
  session_->core()->serviceManage()->WakeResponseThread();
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return Posts("call-expire", 202) == 1; }));
}

TEST_F(CallMachineTest, CallSignallingCutOffByANewLoginIsReportedAsNotSent) {
  connector_.login->ScriptReply(127, {ReplyScript::kNoReply, 200, 0});
  SendCall("call-cut");
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return connector_.login->requests(127) == 1; }));
  // The server received call-cut, but with its reply held back the signal is still open when the
  // second login comes, and it counts as not sent: 201, not 202.
  session_->Login(3, 2);
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return Posts("call-cut", 201) == 1; }));
  // No local reply stands in for it.
  for (const auto& r : Recorder::Get().replies()) EXPECT_NE(127, r.type);
}

TEST_F(CallMachineTest, KickOffEndsEveryCall) {
  // Drops what set-up recorded, so a release noted earlier cannot satisfy the wait below.
  RecordingCallMachine::Clear();
  ASSERT_TRUE(connector_.login->PushKickOff(connector_.login->lastConnection()));
  ASSERT_TRUE(RecordingCallMachine::WaitFor("release"));
}

TEST_F(CallMachineTest, HighTraceLevelsSwitchTheMediaTraceOn) {
  qxtest::TempDir dir;
  const std::string file = dir.file("trace.log");
  ASSERT_EQ(0, setTraceFlag(true, file.c_str(), 20, "", "", -1, -1, 0, 0));
  RecordingCallMachine::Call c;
  ASSERT_TRUE(RecordingCallMachine::WaitFor("trace on", 1000, &c));
  EXPECT_EQ(file + "_qxmediaConsole.log", c.text);
  EXPECT_EQ(20, c.value);
  ASSERT_EQ(0, setTraceFlag(false, "", 13, "", "", -1, -1, 0, 0));
  EXPECT_TRUE(RecordingCallMachine::WaitFor("trace off", 1000));
  // The level is a global that outlives the test, so it is put back for the tests that follow.
  g_traceLevel = 13;
  OpenTraceFile();
}

}  // namespace
