// Call-family requests and replies over a real connection: answers to call signals go back to
// the call machine as connector messages, the server's media command for the own account
// reaches it, and the call-back, conference and REST requests reach the server.
#include <gtest/gtest.h>

#include <functional>

#include "core_fixture.h"
#include "core/voq_client_calls.h"
#include "meeting/SipMessageCmdData.pb.h"
#include "platform/clock.h"
#include "schema/coder.h"
#include "transport/service_manage_envelope.h"

using namespace coretest;
using qx::devserver::ReplyScript;

namespace {

// Runs call requests through a logged-in session and a local connector, and watches both far ends:
// the recording call machine for what the core hands it, and the recorder for what the client
// layer is told. Some tests go over the wire, others call slots of the core's callback table
// directly to raise an event. Set-up has to see a successful connect before a test sends, and it
// hooks up the observer of replies last.
class CallRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<SdkSession>();
    ASSERT_EQ(0, setServerAddress(5003002, "127.0.0.1", connector_.port(), "127.0.0.1", 1, nullptr, 0));
    session_->Login(3, 1);
    ASSERT_TRUE(Recorder::Get().WaitConnect(200));
    ObserveReplies(session_->core().get());
  }
  void SendCall(const char* callId) { QueueCallSignal(session_->core().get(), callId); }
  int Count(const std::string& what, const std::string& text, int value) {
    int n = 0;
    for (const auto& c : RecordingCallMachine::calls()) n += c.what == what && c.text == text && c.value == value;
    return n;
  }
  // An event matches on its whole triple: json holds a label such as "threepart:" or
  // "released:c1", next to the serial and the outcome. The same label with another outcome does
  // not count, so a negative check rules out just the triple it names.
  bool Has(const std::string& what, uint32_t serial, int reason) {
    for (const auto& e : Recorder::Get().events())
      if (e.kind == HostEvent::kCall && e.json == what && e.serial == serial && e.reason == reason) return true;
    return false;
  }
  // A failed ASSERT leaves this helper and not the calling test, which goes on to its own checks.
  void PushCommand(const SipMessageCmdDataInner& m) {
    ASSERT_TRUE(connector_.server->Send(connector_.login->lastConnection(), CommandPushBytes(m)));
  }

  Connector connector_;
  std::unique_ptr<SdkSession> session_;
};

TEST_F(CallRequestsTest, AnswersToCallSignalsBecomeConnectorMessages) {
  SendCall("call-ok");
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return Count("post", "call-ok", 200) == 1; }));
  // Scripted after call-ok has its answer, so the 500 can fall on call-no alone. A refusal posts
  // 203, and the 500 is recorded separately as a status.
  connector_.login->ScriptReply(127, {ReplyScript::kReply, 500, 0});
  SendCall("call-no");
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return Count("post", "call-no", 203) == 1; }));
  // The service's code of the refusal travels with it.
  EXPECT_EQ(1, Count("post status", "call-no", 500));
}

TEST_F(CallRequestsTest, MediaCommandForTheOwnAccountReachesTheCallMachine) {
  RecordingCallMachine::Clear();
  SipMessageCmdDataInner conf;
  conf.set_var(601);
  conf.set_who(std::string("x,") + kUser);
  conf.set_calltype(1);  // a three-party conference notice: not for the call machine
  PushCommand(conf);
  // Only an exact name of the list is ours, also behind its VoIP prefix.
  for (const std::string& who : {std::string("somebody-else"), std::string("x,") + kUser + "2",
                                 std::string("mal") + kUser, std::string("pre$") + kUser + "x"}) {
    // Near misses: a different name, the own name with a 2 behind it, with "mal" in front but no
    // $, and with a proper prefix but an x behind. A plain substring search would let the last
    // three through. The notice after these has "8613$" before the name, where the part behind the
    // $ is what has to match.
    SipMessageCmdDataInner other;
    other.set_var(601);
    other.set_who(who);
    PushCommand(other);
  }
  SipMessageCmdDataInner prefixed;
  prefixed.set_var(601);
  prefixed.set_who(std::string("bob,8613$") + kUser);
  prefixed.set_roomid("r0");
  PushCommand(prefixed);
  SipMessageCmdDataInner mine;
  mine.set_var(601);
  mine.set_who(std::string("x,") + kUser);
  mine.set_roomid("r1");
  PushCommand(mine);
  // The prefixed notice and the last one reach the call machine, in order, and nothing else.
  ASSERT_TRUE(Recorder::Get().WaitFor([&] {
    int sips = 0;
    for (const auto& x : RecordingCallMachine::calls()) sips += x.what == "sip";
    // At least two, not exactly two, so a surplus notice ends the wait and fails the checks below
    // instead of running into the timeout. A near miss let through would stand ahead of r0, so the
    // count or the room ids give it away.
    return sips >= 2;
  }, 3000));
  std::vector<RecordingCallMachine::Call> sips;
  for (const auto& x : RecordingCallMachine::calls())
    if (x.what == "sip") sips.push_back(x);
  ASSERT_EQ(2u, sips.size());
  EXPECT_EQ(601, sips[0].value);
  EXPECT_NE(std::string::npos, sips[0].text.find("\"r0\""));
  EXPECT_NE(std::string::npos, sips[1].text.find("\"r1\""));
}

TEST_F(CallRequestsTest, CallBackConferenceAndRestRequestsAreSentAndAnswered) {
  QXserviceManage* m = session_->core()->serviceManage();
  uint32_t a = 0, b = 0, c = 0, d = 0;
  // Refused on the spot for its empty caller, without a request going out: the server counts one
  // type-56 request at the end, the one from the next call.
  EXPECT_EQ(171130, m->AsynMakeCallBack(&a, "", "bob", nullptr, nullptr, nullptr, 0));
  ASSERT_EQ(0, m->AsynMakeCallBack(&a, "alice", "bob", nullptr, nullptr, "u", 60));
  ASSERT_EQ(0, m->AsynInviteJoinThreePartConf(&b, "sid", "carol", nullptr));
  ASSERT_EQ(0, m->AsynSendCmdToRest(&c, 7, "", nullptr));
  const uint8_t stats[] = {1, 2, 3};
  EXPECT_EQ(171130, m->AsynReportMediaStatistics(&d, nullptr, 3));
  ASSERT_EQ(0, m->AsynReportMediaStatistics(&d, stats, 3));
  ASSERT_TRUE(Recorder::Get().WaitFor([&] {
    return !Recorder::Get().repliesFor(a).empty() && !Recorder::Get().repliesFor(b).empty() &&
           !Recorder::Get().repliesFor(c).empty() && !Recorder::Get().repliesFor(d).empty();
  }));
  EXPECT_EQ(56, Recorder::Get().repliesFor(a)[0].type);
  EXPECT_EQ(300, Recorder::Get().repliesFor(b)[0].type);
  EXPECT_EQ(125, Recorder::Get().repliesFor(c)[0].type);
  EXPECT_EQ(128, Recorder::Get().repliesFor(d)[0].type);
  EXPECT_EQ(1, connector_.login->requests(56));
  EXPECT_EQ(1, connector_.login->requests(300));
  // The answers reach the client layer's members.
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return Has("callback:", a, 200) && Has("threepart:", b, 200) &&
                                                   Has("rest:", c, 200); }));
}

TEST_F(CallRequestsTest, CallEventsReachTheClientLayerButInternalCallsStayQuiet) {
  ServiceCore* core = session_->core().get();
  const ServiceCoreCallbacks& t = core->callbackTable();
  t.incoming_call(core, 0, 1, "c1", "bob");
  t.call_answered(core, "c1", 0);
  t.call_answered(core, "c2", 1);
  t.call_released(core, "c2", 0, 10, 107, 1);
  t.call_released(core, "c1", 175486, 8, 10, 0);
  // The release of c1 is raised last. Once it is seen, events of c2, raised earlier with the
  // internal flag 1, would have been recorded too, and that gives the two EXPECT_FALSE checks
  // their meaning.
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return Has("released:c1", 0, 175486); }));
  EXPECT_TRUE(Has("incoming:c1/bob", 0, 0));
  EXPECT_TRUE(Has("answered:c1", 0, 0));
  EXPECT_FALSE(Has("answered:c2", 0, 0));
  EXPECT_FALSE(Has("released:c2", 0, 0));
}

// A member video's outcome reaches the client layer's members by who asked: the host's own
// request (internalUsed 0) members 67 and 68 with 0 as 200, the system's SSRC form (1) member
// 127, anything else nobody.
TEST_F(CallRequestsTest, MemberVideoOutcomesReachTheClientByWhoAsked) {
  ServiceCore* core = session_->core().get();
  const ServiceCoreCallbacks& t = core->callbackTable();
  // The value after the member is the outcome and the one after the port is internalUsed. Outcome
  // 0 reaches the client as 200, while the -1 of the next call stays -1. For m2 internalUsed is 1
  // and the 2 behind it arrives as the serial; m3 has internalUsed 2 and is dropped.
  t.conference_RequestConferenceMemberVideo(core, "8800", "c$bob", 0, "10.0.0.5", 4000, 0, -1, "", "");
  t.conference_RequestConferenceMemberVideo(core, "8800", "c$bob", -1, "10.0.0.5", 4000, 0, -1, "", "");
  t.conference_RequestConferenceMemberVideo(core, "8800", "m2", 0, "", 0, 1, 2, "8800", "m2");
  t.conference_RequestConferenceMemberVideo(core, "8800", "m3", 0, "", 0, 2, 1, "8800", "m3");
  t.conference_CancelConferenceMemberVideo(core, "8800", "c$bob", 0, 7, "10.0.0.5", 4000, 0, -1, "", "");
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return Has("member cancel:8800/c$bob@10.0.0.5:4000", 7, 200); }));
  EXPECT_TRUE(Has("member video:8800/c$bob@10.0.0.5:4000", 0, 200));
  EXPECT_TRUE(Has("member video:8800/c$bob@10.0.0.5:4000", 0, -1));
  EXPECT_TRUE(Has("internal member video:8800/m2", 2, 200));
  EXPECT_FALSE(Has("internal member video:8800/m3", 1, 200));
}

// The inner request hands the machine its arguments by meaning, and nothing travels back but
// the outcome.
TEST_F(CallRequestsTest, AMemberVideoRequestReachesTheMachineByMeaning) {
  RecordingCallMachine::Clear();
  ASSERT_EQ(0, requestConferenceMemberVideo("8800", "c2NyYW1ibGVk", "c$bob", 42, "10.0.0.5", 4000, nullptr, nullptr, 2));
  RecordingCallMachine::Call call;
  ASSERT_TRUE(RecordingCallMachine::WaitFor("member video", 3000, &call));
  // The texts and numbers come through unchanged and in the caller's order, with the closing 2 of
  // the request recorded as the value.
  EXPECT_EQ(call.text, "8800|c2NyYW1ibGVk|c$bob|42|10.0.0.5|4000|0");
  EXPECT_EQ(call.value, 2);
}

TEST_F(CallRequestsTest, HoldAndResumeKeepTheReasonCallControlGives) {
  ServiceCore* core = session_->core().get();
  const ServiceCoreCallbacks& t = core->callbackTable();
  t.call_Paused(core, "c1", 0, 0);
  // The 1 after the call id makes this "resumed by peer". Unlike the member video outcomes, the
  // reason 0 is passed on as 0 and not turned into 200.
  t.call_Resumed(core, "c1", 1, 0);
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return Has("resumed by peer:c1", 0, 0); }));
  EXPECT_TRUE(Has("paused:c1", 0, 0));
  EXPECT_FALSE(Has("paused:c1", 0, 200));
}

TEST_F(CallRequestsTest, ConferenceInvitationNeedsTheServerCallId) {
  uint32_t serial = 0;
  // The core knows no call by this id and so has no server call id to put in the request. It
  // answers 171030 itself, and the server's count of type-300 requests stays at 0.
  EXPECT_EQ(171030, session_->core()->tolvane_inviteJoinThreePartConf(&serial, "no-such-call", "carol", "C"));
  EXPECT_EQ(0, connector_.login->requests(300));
}

// Every slot of the core's table is set once the SDK is initialised; the ones reached by
// nothing (conference, chat rooms) still log, and take null texts.
TEST_F(CallRequestsTest, NoSlotOfTheCoreTableIsNullAndTheMeetingSlotsReachTheClient) {
  ServiceCore* core = session_->core().get();
  const ServiceCoreCallbacks& t = core->callbackTable();
  // Walking the table as an array of pointers works as long as it holds nothing but function
  // pointers; a member of another kind would upset the slot count and the null check.
  void* const* slots = reinterpret_cast<void* const*>(&t);
  for (size_t i = 0; i < sizeof t / sizeof(void*); ++i) EXPECT_NE(nullptr, slots[i]) << "slot " << i;

  struct Row {
    const char* slot;
    std::function<int()> call;
  };
  // The slot text is just a label for the failure message, since each call goes by member name; a
  // slot that moves in the table needs its label changed by hand.
  const Row rows[] = {
      {"38", [&] { return t.receiveMultimediaMeeting_message_cb(core, 1, nullptr); }},
      {"45", [&] { return t.queryInterphoneMembers_state_cb(core, 2, 580001, nullptr); }},
      {"56", [&] { return t.queryofflinecall_state_cb(core, 3, 0); }},
      {"98", [&] { return t.conference_RequestConferenceMemberVideo(core, nullptr, nullptr, 0, nullptr, 0, 0, 0,
                                                                    nullptr, nullptr); }},
      {"99", [&] { return t.conference_CancelConferenceMemberVideo(core, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0,
                                                                   nullptr, nullptr); }},
      {"104", [&] { return t.Conference_ReceivedNotification_cb(core, 4, nullptr); }},
      {"111", [&] { return t.Conference_Lock_cb(core, 5, nullptr, 0, nullptr); }},
      {"135", [&] { return t.Conference_AutoShareDoc_cb(core, 6, 0, 1, 2, 3, 4); }},
      {"142", [&] { return t.Conference_CallLkolmLoadPngImage_cb(core, 7, 1, 0, 2, 3); }},
      {"143", [&] { return t.receive_chatroom_push_nover_message(core, nullptr); }},
      {"145", [&] { return t.chatroom_enter_cb(core, 8, 0, nullptr); }},
      {"153", [&] { return t.chatroom_updateMyChatroomMemberInfo_cb(core, 9, 0); }},
  };
  for (const Row& r : rows) EXPECT_EQ(0, r.call()) << "slot " << r.slot;

  t.createMultimediaMeeting_state_cb(core, 21, 200, nullptr);
  t.LiveStream_NetworkStatus(core, 22, 3);
  // Checked without a wait, so the events have to be recorded by the time the slot returns.
  EXPECT_TRUE(Has("meeting:", 21, 200)) << "a null meeting id reaches the client as the empty text";
  EXPECT_TRUE(Has("livestream:", 22, 3));
}

}  // namespace
