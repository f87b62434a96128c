// Call events fired through their client-layer slots, as the core fires them: what reaches the
// host's VoIP and meeting tables, once per call, and the client's call state around them; the
// call exports' refusals and the user-data lookup behind GetCallData.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "events/client_table.h"
#include "events/client_voq.h"
#include "events/register/sn_mgr.h"
#include "qxsdk/qxsdk.h"

namespace qxsdk {
namespace {

// Guards g_lines: Record appends under it from whichever thread runs a host callback, and the
// fixture's Lines() empties the list under it.
std::mutex g_mu;
// One line for each host call, in order of arrival. It sits at file scope because the table
// callbacks capture nothing and so can't hold a pointer to the fixture. Tests compare the whole
// list, so an extra, missing or reordered call fails them.
std::vector<std::string> g_lines;

void Record(std::string line) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_lines.push_back(std::move(line));
}

// Joins event, call type, call id, caller and called party with bars, so "3|0|c1|alice|bob" is
// event 3 of a type 0 call from alice to bob. A null record is a valid input, as progress of an
// unknown call hands the host one; the strings inside a record are not checked.
std::string Event(const VoIPCallEventRecord* e) {
  if (e == nullptr) return "null";
  return std::to_string(e->event) + "|" + std::to_string(e->callType) + "|" + e->callId + "|" +
         e->caller + "|" + e->called;
}

// Each callback records its own field name before its arguments, so an event routed to the wrong
// field shows up in the comparison. Fields not set here stay null through the v{} initialisation.
VoIPCallBackInterface VoIPTable() {
  VoIPCallBackInterface v{};
  v.pfnonCallEvents = [](int r, VoIPCallEventRecord* e) {
    Record("pfnonCallEvents(" + std::to_string(r) + "," + Event(e) + ")");
  };
  v.pfonCallIncoming = [](IncomingCallRecord* in) {
    Record("pfonCallIncoming(" + std::to_string(in->callType) + "," + in->callId + "," + in->caller + "," +
           in->nickname + "," + in->tel + ")");
  };
  // The 7 is an arbitrary answer, there so that a test can see the host's return value come back
  // out of the slot. The key is recorded as a number, '#' as 35.
  v.pfonDtmfReceived = [](const char* id, int d) -> int {
    Record("pfonDtmfReceived(" + std::string(id) + "," + std::to_string(d) + ")");
    return 7;
  };
  v.pfonSwitchCallMediaTypeRequest = [](const char* id, int video, int r) {
    Record("pfonSwitchCallMediaTypeRequest(" + std::string(id) + "," + std::to_string(video) + "," +
           std::to_string(r) + ")");
  };
  v.pfonSwitchCallMediaTypeResponse = [](const char* id, int video, int r) {
    Record("pfonSwitchCallMediaTypeResponse(" + std::string(id) + "," + std::to_string(video) + "," +
           std::to_string(r) + ")");
  };
  // The last argument has no counterpart in the slot calls of these tests, which pass three
  // values; the host is expected to receive 0 for it.
  v.pfonCallPaused = [](const char* id, int t, int r, int x) {
    Record("pfonCallPaused(" + std::string(id) + "," + std::to_string(t) + "," + std::to_string(r) + "," +
           std::to_string(x) + ")");
  };
  v.pfonCallResumed = [](const char* id, int t, int r, int x) {
    Record("pfonCallResumed(" + std::string(id) + "," + std::to_string(t) + "," + std::to_string(r) + "," +
           std::to_string(x) + ")");
  };
  v.pfonRemoteVideoRatio = [](const char* id, int w, int h, int t, const char* m) {
    Record("pfonRemoteVideoRatio(" + std::string(id) + "," + std::to_string(w) + "x" + std::to_string(h) + "," +
           std::to_string(t) + "," + m + ")");
  };
  v.pfonReceiveThreePartConfNotification = [](ThreePartConfNoticeRecord* n, void*) {
    Record("pfonReceiveThreePartConfNotification(" + std::to_string(n->var) + "," + n->member + ")");
  };
  v.pfonRequestThreeConfMemberVideo = [](int r, const char* c, const char* m, int t, int x) {
    Record("pfonRequestThreeConfMemberVideo(" + std::to_string(r) + "," + c + "," + m + "," + std::to_string(t) +
           "," + std::to_string(x) + ")");
  };
  v.pfonCancelThreeConfMemberVideo = [](int r, const char* c, const char* m, int t, int x) {
    Record("pfonCancelThreeConfMemberVideo(" + std::to_string(r) + "," + c + "," + m + "," + std::to_string(t) +
           "," + std::to_string(x) + ")");
  };
  v.pfonInviteJoinThreePartConf = [](unsigned c, int r, void*) {
    Record("pfonInviteJoinThreePartConf(" + std::to_string(c) + "," + std::to_string(r) + ")");
  };
  return v;
}

// The counterpart of VoIPTable for conference calls. Recording both tables into the same list lets
// a test prove that an event reached one table and not the other, and in what order.
MeetingCallBackInterface MeetingTable() {
  MeetingCallBackInterface m{};
  m.pfonMeetingIncoming = [](MeetingIncomingRecord* in) {
    Record("pfonMeetingIncoming(" + std::to_string(in->confType) + "," + in->callId + "," + in->caller + ")");
  };
  m.pfonJoinMeeting = [](int r, const char* id) { Record("pfonJoinMeeting(" + std::to_string(r) + "," + id + ")"); };
  m.pfonExitMeeting = [](const char* id) { Record("pfonExitMeeting(" + std::string(id) + ")"); };
  m.pfonExitInterphoneMeeting = [](const char* id) { Record("pfonExitInterphoneMeeting(" + std::string(id) + ")"); };
  // The first argument is unsigned, so the cast makes the value used when no creation is waiting
  // read as -1 instead of 4294967295. The id is null in that case too, and appending a null
  // pointer to a string would be undefined, hence the "null" text.
  m.pfonCreateInterphoneMeeting = [](unsigned c, int r, const char* id) {
    Record("pfonCreateInterphoneMeeting(" + std::to_string(static_cast<int>(c)) + "," + std::to_string(r) + "," +
           (id ? id : "null") + ")");
  };
  m.pfonRequestConferenceMemberVideo = [](int r, const char* c, const char* who, int t) {
    Record("pfonRequestConferenceMemberVideo(" + std::to_string(r) + "," + c + "," + who + "," + std::to_string(t) +
           ")");
  };
  m.pfonCancelConferenceMemberVideo = [](int r, const char* c, const char* who, int t) {
    Record("pfonCancelConferenceMemberVideo(" + std::to_string(r) + "," + c + "," + who + "," + std::to_string(t) +
           ")");
  };
  return m;
}

// Fires events by calling the slots directly, with no core running. The client and the call
// records are process-wide singletons, so each test begins by resetting what an earlier one may
// have left.
class ClientCallEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VoIPCallBackInterface v = VoIPTable();
    MeetingCallBackInterface m = MeetingTable();
    SetVoIPCallBackFuction(&v);
    SetMeetingCallBackFuction(&m);
    CSnMgr::GetInstance().ClearForTest();
    client().Meetings().Clear();
    // This account name is the "bob" that the expected lines show as the called party of an
    // incoming call.
    client().SetUserName("bob");
    client().SetInCall(false);
    FillClientCallBackInterface(&slots_);
    // Drains and discards whatever an earlier test left queued or recorded, so the first Lines()
    // of a test holds that test's calls alone.
    Lines();
  }
  void TearDown() override { client().StopDelivery(); }
  static CClientVOQ& client() { return CClientVOQ::GetInstance(); }
  // The host calls the slots' work made, queued ones delivered.
  std::vector<std::string> Lines() {
    // Delivery is finished before the mutex is taken. A callback still to be delivered needs g_mu
    // inside Record, so draining the queue with the mutex held could never complete.
    client().StopDelivery();
    std::lock_guard<std::mutex> lock(g_mu);
    std::vector<std::string> out;
    // The swap leaves g_lines empty, so each call returns just what was recorded since the
    // previous one. Tests use this to check an event sequence in stages.
    out.swap(g_lines);
    return out;
  }
  // Filled afresh by SetUp; calling a member stands in for the core firing that event.
  ClientCallBackInterface slots_;
};

// Follows one call through ring, answer and release. The second slot argument, -1, goes with an
// ordinary call; the conference test passes 1 there and its call reaches the meeting table
// instead.
TEST_F(ClientCallEventsTest, AnIncomingCallIsReportedWithTheRemoteCallerAndReleasedOnce) {
  slots_.onIncomingCallReceived(0, -1, "c1", "alice");
  EXPECT_EQ(Lines(), std::vector<std::string>{"pfonCallIncoming(0,c1,alice,,)"});
  // PlayingSound is 1 for the ring of an incoming call, 2 for ring-back and 0 for silence.
  EXPECT_EQ(client().PlayingSound(), 1);
  // Sets the flag by hand, as there is no core to accept through. Without it the last check would
  // pass even if the release never cleared the flag.
  client().SetInCall(true);  // AcceptCall
  slots_.onCallAnswered("c1");
  EXPECT_EQ(client().PlayingSound(), 0);
  slots_.onCallReleased("c1", 0, 6, 0);
  // The first release has already dropped the record of c1, so this one finds nothing to report:
  // 175486 must not appear below.
  slots_.onCallReleased("c1", 175486, 6, 0);  // a late second release of the same call
  // Event 3 is the answer and 4 the release. A release reason of 0 is reported as result 200,
  // while a non-zero reason is passed on as it is, as the outgoing call test shows with 175486.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"pfnonCallEvents(200,3|0|c1|alice|bob)",
                                               "pfnonCallEvents(200,4|0|c1|alice|bob)"}));
  EXPECT_FALSE(client().IsInCall());
}

TEST_F(ClientCallEventsTest, AnAnswerAfterItsCallsReleaseLeavesTheClientAsTheReleaseLeftIt) {
  // In records made this way the third argument comes back as the called party and the fourth is
  // the other side: "carol", "bob" is reported as bob|carol.
  CSnMgr::GetInstance().SetMediaCallInfo("gone", 0, "carol", "bob");
  slots_.onCallReleased("gone", 0, 6, 0);
  // The next call rings while the late answer of the released one comes in.
  slots_.onIncomingCallReceived(0, -1, "next", "dave");
  EXPECT_EQ(client().PlayingSound(), 1);
  // The record of "gone" no longer exists, so this answer must change nothing. Acting on it would
  // silence the ring of "next" and store the id of a dead call as the answered one.
  slots_.onCallAnswered("gone");
  EXPECT_EQ(client().PlayingSound(), 1) << "the ring of the call in progress plays on";
  EXPECT_EQ(client().AnsweredCallId(), "");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"pfnonCallEvents(200,4|0|gone|bob|carol)",
                                               "pfonCallIncoming(0,next,dave,,)"}));
  // Ends the ringing call, since SetUp has no explicit reset of the playing sound, and the Lines()
  // after it throws the resulting report away.
  slots_.onCallReleased("next", 0, 1, 0);
  Lines();
}

// Events 0, 1 and 4 are proceeding, alerting and released. The record has to exist before the
// first slot fires, because the slots receive just the call id and take type and parties from the
// record.
TEST_F(ClientCallEventsTest, AnOutgoingCallReportsProgressWithTheOwnAccountAsCaller) {
  CSnMgr::GetInstance().SetMediaCallInfo("c2", 1, "carol", "bob");
  slots_.onCallProceeding("c2");
  slots_.onCallAlerting("c2");
  EXPECT_EQ(client().PlayingSound(), 2);  // ring-back for a call type below 2
  // Releasing while the ring-back still plays also has to stop it; the sound is checked after the
  // report.
  slots_.onCallReleased("c2", 175486, 3, 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"pfnonCallEvents(200,0|1|c2|bob|carol)",
                                               "pfnonCallEvents(200,1|1|c2|bob|carol)",
                                               "pfnonCallEvents(175486,4|1|c2|bob|carol)"}));
  EXPECT_EQ(client().PlayingSound(), 0);

  // Type 2 is the boundary case: alerting is still reported to the host as event 1, but no
  // ring-back starts.
  CSnMgr::GetInstance().SetMediaCallInfo("c3", 2, "carol", "bob");
  slots_.onCallAlerting("c3");
  EXPECT_EQ(client().PlayingSound(), 0);
  EXPECT_EQ(Lines(), std::vector<std::string>{"pfnonCallEvents(200,1|2|c3|bob|carol)"});
}

// With no record there is nothing to describe, so the host gets code 170098 and a null record in
// place of an event. Both slots behave alike, and a host callback must allow for the null.
TEST_F(ClientCallEventsTest, ProgressOfAnUnknownCallIsANoRecordResult) {
  slots_.onCallProceeding("nobody");
  slots_.onCallAlerting("nobody");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"pfnonCallEvents(170098,null)", "pfnonCallEvents(170098,null)"}));
}

// The in-call flag decides here: the second call gets no record, no ring and no host report. Its
// release then finds no record, which is what keeps it from touching the call that is up.
TEST_F(ClientCallEventsTest, ACallDuringACallIsNotRecordedAndItsReleaseLeavesTheCallInProgress) {
  CSnMgr::GetInstance().SetMediaCallInfo("up", 0, "carol", "bob");
  client().SetInCall(true);
  slots_.onIncomingCallReceived(0, -1, "second", "dave");
  EXPECT_EQ(client().PlayingSound(), 0);
  EXPECT_FALSE(CSnMgr::GetInstance().FindMediaCallInfo("second", false));
  // The busy refusal's release: nothing to report, and the call that is up stays up.
  slots_.onCallReleased("second", 171505, 1, 0);
  EXPECT_TRUE(Lines().empty());
  // Clearing the flag on the release of an unrecorded call would let another call in on top of
  // "up".
  EXPECT_TRUE(client().IsInCall());
  EXPECT_TRUE(CSnMgr::GetInstance().FindMediaCallInfo("up", false));
}

TEST_F(ClientCallEventsTest, ConferenceCallsGoToTheMeetingTable) {
  // The 1 marks a conference call and reaches the host as confType.
  slots_.onIncomingCallReceived(0, 1, "m1", "server");
  // For a meeting record the third argument is the conference id, and this is what the host sees:
  // room7 is reported, never the call id m2.
  CSnMgr::GetInstance().SetMediaCallInfo("m2", 201, "room7", "bob");
  slots_.onCallAnswered("m2");
  slots_.onCallProceeding("m2");  // meeting calls have no progress report
  // m2 was answered, so its release is reported as leaving the meeting even with the non-zero
  // reason 171504; pfonExitMeeting carries no reason.
  slots_.onCallReleased("m2", 171504, 6, 0);
  CSnMgr::GetInstance().SetMediaCallInfo("m3", 201, "room8", "bob");
  slots_.onCallReleased("m3", 0, 6, 0);  // a normal end of a meeting call never answered says nothing
  // An answered meeting call that ends normally ends the meeting for the host.
  CSnMgr::GetInstance().SetMediaCallInfo("m4", 201, "room9", "bob");
  // m4 differs from m3 in this answer alone, and that is why the same release with reason 0 now
  // gives pfonExitMeeting.
  slots_.onCallAnswered("m4");
  slots_.onCallReleased("m4", 0, 6, 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"pfonMeetingIncoming(1,m1,server)", "pfonJoinMeeting(200,room7)",
                                               "pfonExitMeeting(room7)", "pfonJoinMeeting(200,room9)",
                                               "pfonExitMeeting(room9)"}));
}

// Meeting calls (200 joined on creation, 201 joined, 202 being left, 203 an interphone) reach
// the meeting table alone: none gives a call event. Leaving by ExitMeeting, as a dismissal
// does, is one pfonExitMeeting, an interphone's too; an interphone whose call ends without our
// leaving it, with no creation waiting, is pfonExitInterphoneMeeting and then pfonExitMeeting.
TEST_F(ClientCallEventsTest, MeetingCallsGiveNoCallEvents) {
  // Shared by the three interphone rows: answered or not, and with reason 0 or 171504, the end is
  // reported the same way and in this order.
  const std::vector<std::string> interphone_ended = {"pfonExitInterphoneMeeting(conf9)", "pfonExitMeeting(conf9)"};
  struct Case {
    int type;
    bool answered;
    int reason;
    std::vector<std::string> lines;
  } cases[] = {
      {200, false, 0, {}},
      {201, false, 0, {}},
      {203, false, 0, interphone_ended},
      {202, false, 0, {"pfonExitMeeting(conf9)"}},
      {203, true, 0, interphone_ended},
      {203, true, 171504, interphone_ended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + (c.answered ? " answered" : "") + " reason " + std::to_string(c.reason));
    CSnMgr::GetInstance().SetMediaCallInfo("mc", c.type, "conf9", nullptr);
    // A call of type 202 is already being left, so no progress is fired for it. For the others
    // these two slots must add no line, which the next Lines() call verifies.
    if (c.type != 202) {
      slots_.onCallProceeding("mc");
      slots_.onCallAlerting("mc");
    }
    // Only interphone rows are answered. With no creation waiting, the answer is reported as a
    // failed creation: -1 for the missing request, 170098 and a null id. Reading the lines here
    // keeps them out of the release check.
    if (c.answered) {
      slots_.onCallAnswered("mc");
      EXPECT_EQ(Lines(), std::vector<std::string>{"pfonCreateInterphoneMeeting(-1,170098,null)"});
    }
    slots_.onCallReleased("mc", c.reason, 6, 0);
    EXPECT_EQ(Lines(), c.lines);
  }
}

TEST_F(ClientCallEventsTest, InCallEventsReachTheirHostFields) {
  // The host's 7 can come back only if the slot calls the host directly and waits for it, so this
  // event can't be queued.
  EXPECT_EQ(slots_.onDtmfReceived("c1", '#'), 7);
  slots_.onSwitchCallMediaTypeRequest("c1", 1, 200);
  slots_.onSwitchCallMediaTypeResponse("c1", 0, 171508);
  slots_.onCallPaused("c1", 0, 200);
  slots_.onCallResumed("c1", 0, 200);
  // With type 0 the member is reported empty even though "x$y" was given. The two type 1 calls
  // after it keep the member: the part after the '$' in "pre$carol", or the whole of "dave" when
  // there is no '$'.
  slots_.onRemoteVideoRatio("c1", 640, 480, 0, "x$y", "", 0);
  slots_.onRemoteVideoRatio("conf", 320, 240, 1, "pre$carol", "", 0);
  slots_.onRemoteVideoRatio("conf", 320, 240, 1, "dave", "", 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "pfonDtmfReceived(c1,35)",
                         "pfonSwitchCallMediaTypeRequest(c1,1,200)",
                         "pfonSwitchCallMediaTypeResponse(c1,0,171508)",
                         "pfonCallPaused(c1,0,200,0)",
                         "pfonCallResumed(c1,0,200,0)",
                         "pfonRemoteVideoRatio(c1,640x480,0,)",
                         "pfonRemoteVideoRatio(conf,320x240,1,carol)",
                         "pfonRemoteVideoRatio(conf,320x240,1,dave)",
                     }));
}

// A member video's outcome under the conference's short id reaches the host under the meeting's
// own id, with the member as the host named it; from the member's data source it is its shared
// screen (type 2).
TEST_F(ClientCallEventsTest, MemberVideoOutcomesNameTheMeetingAndTheMember) {
  // The meeting's record: its id, and carol's sources as a video notice gives them (its room is
  // the id's characters 14 to 21, as the media layer names it).
  slots_.onReceiveMultimediaMeetingMessage(
      601, R"({"var":601,"who":"$carol","chatroomid":"m0000000000000123456789","roomid":"12345678",)"
           R"("videostate":2,"videosource":"10.0.0.5:4000","datastate":2,"datasource":"10.0.0.5:4002"})");
  // Port 4000 matches carol's videosource, giving type 1; port 4002 in the next call matches her
  // datasource, giving type 2. The failed result -1 is passed through and named in the same way as
  // a success.
  slots_.onRequestConferenceMemberVideo(200, "12345678", "m0000000000000123456789$carol", "10.0.0.5", 4000);
  slots_.onRequestConferenceMemberVideo(-1, "12345678", "m0000000000000123456789$carol", "10.0.0.5", 4002);
  slots_.onCancelConferenceMemberVideo(200, "12345678", "m0000000000000123456789$carol", 7, "10.0.0.5", 4000);
  // No meeting is known by this id, so it is reported unchanged, the member as given and the type
  // as 1.
  slots_.onCancelConferenceMemberVideo(200, "unknown", "dave", 7, "10.0.0.9", 4000);
  // The slot passes type 1 in both ratio calls. The address decides what is reported: 4002 is the
  // data source and becomes 2, 4000 stays 1.
  slots_.onRemoteVideoRatio("12345678", 640, 480, 1, "m0000000000000123456789$carol", "10.0.0.5", 4002);
  slots_.onRemoteVideoRatio("12345678", 320, 240, 1, "m0000000000000123456789$carol", "10.0.0.5", 4000);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "pfonRequestConferenceMemberVideo(200,m0000000000000123456789,carol,1)",
                         "pfonRequestConferenceMemberVideo(-1,m0000000000000123456789,carol,2)",
                         "pfonCancelConferenceMemberVideo(200,m0000000000000123456789,carol,1)",
                         "pfonCancelConferenceMemberVideo(200,unknown,dave,1)",
                         "pfonRemoteVideoRatio(m0000000000000123456789,640x480,2,carol)",
                         "pfonRemoteVideoRatio(m0000000000000123456789,320x240,1,carol)",
                     }));
}

// A three-party conference's member video: pending from its own export, or from the address
// its notice gave; it goes to the VoIP table's fields.
TEST_F(ClientCallEventsTest, AThreePartyMemberVideoOutcomeGoesToTheVoIPTable) {
  // Before the conference's notice the room is nobody's: the outcome is a meeting's.
  slots_.onRequestConferenceMemberVideo(200, "r1", "pre$carol", "10.0.0.7", 6000);
  slots_.onReceiveThreePartConfNotification(601, R"({"who":"pre$carol","roomid":"r1","videosource":"10.0.0.7:6000"})");
  slots_.onRequestConferenceMemberVideo(200, "r1", "pre$carol", "10.0.0.7", 6000);
  slots_.onCancelConferenceMemberVideo(200, "r1", "pre$carol", 0, "10.0.0.7", 6000);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "pfonRequestConferenceMemberVideo(200,r1,carol,1)",
                         "pfonReceiveThreePartConfNotification(601,carol)",
                         "pfonRequestThreeConfMemberVideo(200,r1,carol,1,0)",
                         "pfonCancelThreeConfMemberVideo(200,r1,carol,1,0)",
                     }));
}

// Besides the unhandled 603, text that is not JSON and a null message are dropped without reaching
// the host. The invitation result fired last shows that later events still get through.
TEST_F(ClientCallEventsTest, ThreePartyNoticesOf601And602Only) {
  slots_.onReceiveThreePartConfNotification(601, R"({"who":"pre$carol","roomid":"r","cryptokey":"k"})");
  slots_.onReceiveThreePartConfNotification(602, R"({"who":"dave"})");
  slots_.onReceiveThreePartConfNotification(603, R"({"who":"erin"})");
  slots_.onReceiveThreePartConfNotification(601, "{not json");
  slots_.onReceiveThreePartConfNotification(601, nullptr);
  slots_.onInviteJoinThreePartConf(9, 200);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"pfonReceiveThreePartConfNotification(601,carol)",
                                               "pfonReceiveThreePartConfNotification(602,dave)",
                                               "pfonInviteJoinThreePartConf(9,200)"}));
}

// The last row with a given key wins, so "a=1;b=2;a=3" gives 3, and the closing semicolon is
// optional. "el" occurs inside "tel" but is no key: the code is 0 and the buffer stays untouched,
// so a code of 0 alone doesn't prove a value was written. "confid" occurs nowhere and gives
// 170005.
TEST(CallData, PairsOfTheUserData) {
  struct Case {
    const char* data;
    const char* key;
    int code;
    const char* value;  // what the buffer holds afterwards; it starts as "unchanged"
  } cases[] = {
      {"tel=13800001111;nickname=Bob;", "tel", 0, "13800001111"},
      {"tel=13800001111;nickname=Bob;", "nickname", 0, "Bob"},
      {"tel=13800001111;nickname=Bob;", "el", 0, "unchanged"},
      {"tel=13800001111;nickname=Bob;", "confid", 170005, "unchanged"},
      {"a=1;b=2", "b", 0, "2"},
      {"a=1;b=2;a=3", "a", 0, "3"},
      {"a=", "a", 0, ""},
      {"", "a", 170005, "unchanged"},
  };
  for (const auto& c : cases) {
    char buffer[64];
    // Refilled for each row, so an untouched buffer can be told from one that received an empty
    // value, as "a=" produces. CallDataValue is given no buffer size; the 64 bytes must hold the
    // longest value in the table.
    strcpy(buffer, "unchanged");
    EXPECT_EQ(CallDataValue(c.data, c.key, buffer), c.code) << c.data << " " << c.key;
    EXPECT_STREQ(buffer, c.value) << c.data << " " << c.key;
  }
}

// The exports run while the table is being initialised, in row order, and the loop only compares
// the stored codes. All are refused with 170002 although no core exists, so the arguments are
// checked before the core is needed.
TEST(CallExports, RefusedArguments) {
  const char* id = nullptr;
  char value[8];
  struct Case {
    const char* name;
    int code;
    int want;
  } cases[] = {
      {"MakeCall without an out-parameter", MakeCall(nullptr, 0, "bob"), 170002},
      {"MakeCall without a called party", MakeCall(&id, 0, nullptr), 170002},
      {"MakeCall to an empty party", MakeCall(&id, 0, ""), 170002},
      {"AcceptCall", AcceptCall(nullptr), 170002},
      {"ReleaseCall", ReleaseCall(nullptr, 0), 170002},
      {"PauseCall", PauseCall(nullptr), 170002},
      {"ResumeCall", ResumeCall(nullptr), 170002},
      {"SendDTMF", SendDTMF(nullptr, '1'), 170002},
      {"GetCallType", GetCallType(nullptr), 170002},
      {"RequestSwitchCallMediaType", RequestSwitchCallMediaType(nullptr, 1), 170002},
      {"ResponseSwitchCallMediaType", ResponseSwitchCallMediaType(nullptr, 1), 170002},
      {"GetCallData without a key", GetCallData(nullptr, value), 170002},
      {"GetCallData without a buffer", GetCallData("tel", nullptr), 170002},
      {"SetRing", SetRing(nullptr), 170002},
      {"SetRingback", SetRingback(nullptr), 170002},
  };
  for (const auto& c : cases) EXPECT_EQ(c.code, c.want) << c.name;
  // A refused MakeCall must not leave the client marked as in a call, or later calls would be
  // turned away with 170486.
  EXPECT_FALSE(CClientVOQ::GetInstance().IsInCall());
}

TEST(CallExports, WithoutACoreAFailedCallLeavesRoomForTheNext) {
  const char* id = nullptr;
  EXPECT_EQ(MakeCall(&id, 0, "bob"), 171003);
  EXPECT_FALSE(CClientVOQ::GetInstance().IsInCall());
  // Repeating the call is the real check: 171003 again means the first failure gave back the
  // in-call mark, where a leftover mark would give 170486.
  EXPECT_EQ(MakeCall(&id, 0, "bob"), 171003);  // not 170486
  // An id without a record is refused with 171500 before the missing core matters. Once the record
  // of c1 exists, the same export gets as far as the core and returns 171003.
  EXPECT_EQ(AcceptCall("never-reported"), 171500);
  CSnMgr::GetInstance().SetMediaCallInfo("c1", 0, "bob", "alice");
  EXPECT_EQ(AcceptCall("c1"), 171003);
  EXPECT_FALSE(CClientVOQ::GetInstance().IsInCall());
  EXPECT_EQ(GetCurrentCall(), nullptr);
  // Setting the ring needs no core: the path is stored and can be read back. The test creates no
  // such file.
  EXPECT_EQ(SetRing("/tmp/ring.wav"), 0);
  EXPECT_EQ(CClientVOQ::GetInstance().RingFile(), "/tmp/ring.wav");
}

// Both exports would fail with 171003 here for want of a core, so getting 170486 shows that the
// in-call check comes first. The record of c1 rules out 171500 as the answer from AcceptCall.
TEST(CallExports, ACallInProgressRefusesAnother) {
  CSnMgr::GetInstance().SetMediaCallInfo("c1", 0, "bob", "alice");
  CClientVOQ::GetInstance().SetInCall(true);
  const char* id = nullptr;
  EXPECT_EQ(MakeCall(&id, 0, "bob"), 170486);
  EXPECT_EQ(AcceptCall("c1"), 170486);
  // This test has no fixture to reset the shared client, so the flag is cleared by hand; left set,
  // it would make later MakeCall checks see 170486.
  CClientVOQ::GetInstance().SetInCall(false);
}

}  // namespace
}  // namespace qxsdk
