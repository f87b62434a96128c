// Meeting results and notices fired through their client-layer slots, as the core fires them,
// reach the host's meeting table with the records built from the pending requests; the exports
// refuse what they must before a serial is taken.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "events/client_table.h"
#include "events/client_voq.h"
#include "events/json_parse.h"
#include "events/register/sn_mgr.h"
#include "qxsdk/qxsdk.h"

namespace qxsdk {
namespace {

// Drives the meeting slots that FillClientCallBackInterface fills and checks what comes out at the
// host's callback table. A test registers a request with CSnMgr, fires the matching slot with the
// serial it got, and compares the text lines the callbacks wrote with the expected ones. The
// callbacks run on another thread, so the lines are kept under g_mu and Delivered() drains the
// dispatcher before it reads them. CClientVOQ and CSnMgr are singletons that outlive a test, which
// is why SetUp clears their tables and requests. Some tests also look into the meeting records or
// call the exports directly.
std::mutex g_mu;
std::vector<std::string> g_lines;
// Holds the thread of the latest callback, since Note overwrites it each time; the creation test
// compares it with its own thread.
std::thread::id g_thread;

// Takes the lock because the dispatcher's thread appends here while the test's thread clears and
// copies the lines.
void Note(const std::string& s) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_lines.push_back(s);
  g_thread = std::this_thread::get_id();
}
// Building a std::string from a null pointer is undefined, so null becomes a visible "(null)"; the
// expected lines can then tell a null text from an empty one.
std::string S(const char* s) { return s ? s : "(null)"; }
std::string N(long v) { return std::to_string(v); }

// The lambdas capture nothing, so they convert to the plain function pointers of the table; the
// braces on t leave every callback not set here null.
MeetingCallBackInterface Table() {
  MeetingCallBackInterface t{};
  t.pfonCreateMultimediaMeeting = [](unsigned c, int r, MeetingResultRecord* m) {
    // The serial arrives unsigned. Without the cast, the -1 of a result with no request would
    // print as 4294967295 where long has 64 bits.
    Note("create " + N(static_cast<int>(c)) + " " + N(r) + " " +
         (m ? S(m->meetingId) + "|" + m->meetingName + "|" + m->keywords + "|" + N(m->meetingType) : "(null)"));
  };
  t.pfonCreateInterphoneMeeting = [](unsigned c, int r, const char* id) {
    Note("interphone " + N(static_cast<int>(c)) + " " + N(r) + " " + S(id));
  };
  t.pfonQueryMeetingMembers = [](unsigned, int r, const char* id, int n, MeetingMemberRecord* m) {
    std::string s = "members " + N(r) + " " + S(id) + " " + N(n);
    // The array is read only up to the count, so a null list with count 0 is never touched.
    for (int i = 0; i < n; ++i) s += " " + std::string(m[i].member) + "/" + N(m[i].isVoipAccount) + "/" + N(m[i].meetingType);
    Note(s);
  };
  t.pfonQueryMultiMediaMeetings = [](unsigned, int r, int n, MeetingResultRecord* m) {
    std::string s = "meetings " + N(r) + " " + N(n);
    for (int i = 0; i < n; ++i) s += " " + std::string(m[i].meetingId) + "/" + N(m[i].meetingType);
    Note(s);
  };
  t.pfonDismissMultiMediaMeeting = [](unsigned, int r, const char* id) { Note("dismiss " + N(r) + " " + S(id)); };
  t.pfonDeleteMemberMultiMediaMeeting = [](unsigned, int r, MeetingMemberOpRecord* m) {
    Note("delete " + N(r) + " " +
         (m ? std::string(m->meetingId) + "|" + m->member + "|" + N(m->meetingType) + "|" + N(m->isVoIP) : "(null)"));
  };
  t.pfonInviteJoinMultiMediaMeeting = [](unsigned, int r, MeetingInvitationRecord* m) {
    std::string s = "invite " + N(r);
    if (m) {
      s += " " + std::string(m->meetingId) + "|" + N(m->memberCount) + "|" + N(m->isSpeak) + "|" + N(m->isListen);
      // Entries can be null one by one, which S prints as "(null)"; the check on m->members covers
      // a record that has a count but no array.
      for (int i = 0; i < m->memberCount && m->members; ++i) s += "|" + S(m->members[i]);
    }
    Note(s);
  };
  t.pfonSetMeetingMemberState = [](unsigned, int r, MeetingMemberStateRecord* m) {
    Note("state " + N(r) + " " +
         (m ? std::string(m->meetingId) + "|" + m->member + "|" + N(m->authority) + "|" + S(m->state) : "(null)"));
  };
  t.pfonSetMeetingSpeakListen = [](unsigned, int r, SpeakListenRecord* m) {
    Note("speak " + N(r) + " " +
         (m ? std::string(m->meetingId) + "|" + m->member + "|" + N(m->option) + "|" + N(m->isVoIP) : "(null)"));
  };
  t.pfonPublishShareData = [](unsigned, int r, const char* id) { Note("share " + N(r) + " " + S(id)); };
  t.pfonUnpublishShareData = [](unsigned, int r, const char* id) { Note("unshare " + N(r) + " " + S(id)); };
  t.pfonPublishVideo = [](unsigned, int r, const char* id) { Note("video " + N(r) + " " + S(id)); };
  // Both texts come separately from the control value, so a result without its request shows as
  // "(null) (null) 0".
  t.pfonControlInterphoneMic = [](unsigned, int r, const char* c, const char* id, int control) {
    Note("mic " + N(r) + " " + S(c) + " " + S(id) + " " + N(control));
  };
  t.pfonReceiveInterphoneMeetingMessage = [](InterphoneMeetingMsgRecord* m) {
    Note("inotice " + N(m->var) + " " + m->interphoneid + " " + m->who + " " + m->receiver);
  };
  t.pfonReceiveVoiceMeetingMessage = [](VoiceMeetingMsgRecord* m) {
    Note("vnotice " + N(m->var) + " " + m->chatroomid + " " + m->who + " " + N(m->isVoipAccount));
  };
  t.pfonReceiveVideoMeetingMessage = [](VideoMeetingMsgRecord* m) {
    Note("wnotice " + N(m->var) + " " + m->roomid + " " + m->who + " " + N(m->videostate) + " " + m->userdata);
  };
  return t;
}

class MeetingEvents : public ::testing::Test {
 protected:
  // Puts the shared singletons into a known state: this table, no call, no pending requests, no
  // meeting records. Leftovers of an earlier test would otherwise change counts such as
  // RequestCount or be found by a meeting id.
  void SetUp() override {
    FillClientCallBackInterface(&slots_);
    CClientVOQ::GetInstance().SetMeetingTable(Table());
    CClientVOQ::GetInstance().SetInCall(false);
    CSnMgr::GetInstance().ClearForTest();
    CClientVOQ::GetInstance().Meetings().Clear();
    // The counter is a static local, so it runs on from test to test instead of restarting: its
    // first value is 101. Expected lines therefore print the serial variable and not a fixed
    // number.
    CSnMgr::GetInstance().SetSerialSource([] {
      static std::atomic<int> next{100};
      return ++next;
    });
    std::lock_guard<std::mutex> lock(g_mu);
    g_lines.clear();
  }
  // Drains before taking the lock: the callbacks need g_mu in Note, so holding it while waiting
  // would block them. The lines are copied, not cleared, so a second call returns the earlier ones
  // too.
  std::vector<std::string> Delivered() {
    CClientVOQ::GetInstance().Dispatcher().Drain();
    std::lock_guard<std::mutex> lock(g_mu);
    return g_lines;
  }
  ClientCallBackInterface slots_;
};

using Texts = std::vector<std::string>;

// The slots get little more than a serial and a code, so the ids, members and options in the
// expected lines can come only from the registered requests.
TEST_F(MeetingEvents, SimpleResultsCarryTheirRequestsRecords) {
  CSnMgr& mgr = CSnMgr::GetInstance();
  // The empty name in the middle keeps its place and reaches the host as a null entry: the count
  // stays 3 and the line reads bob|(null)|carol.
  const char* members[] = {"bob", "", "carol"};
  int del = mgr.AddDeleteMeetingMemberRequest(1, "conf7", "bob", 1);
  int inv = mgr.AddInviteMeetingRequest("conf7", members, 3, 1, 0);
  int st = mgr.AddMeetingMemberStateRequest(1, "conf7", 2, "carol", 0, "away");
  // The last argument, 3, is the option the host sees; its result below fails with 171132 and
  // still carries the whole record.
  int sp = mgr.AddSpeakListenRequest(1, "conf7", "bob", 1, 3);
  // Three requests hold the same id and differ only in serial, so each of the share, unshare and
  // dismiss results must find its own.
  int sh = mgr.AddCharRequest("conf7");
  int un = mgr.AddCharRequest("conf7");
  int dis = mgr.AddCharRequest("conf7");
  // The request gives the meeting and the control value, while "bob" comes with the result itself:
  // "mic 200 bob conf9 1".
  int mic = mgr.AddInterphoneMicRequest("conf9", 1);
  slots_.onDeleteMemberMultiMediaMeeting(del, 200);
  slots_.onInviteJoinMultiMediaMeeting(inv, 200);
  slots_.onSetConfMemberState(st, 200);
  slots_.onSetSpeakListen(sp, 171132);
  slots_.onPublishShareData(sh, 200);
  slots_.onUnpublishShareData(un, 200);
  slots_.onDismissMultiMediaMeeting(dis, 200);
  slots_.onControlInterphoneMic(mic, 200, "bob");
  EXPECT_EQ(Delivered(), (Texts{"delete 200 conf7|bob|1|1", "invite 200 conf7|3|1|0|bob|(null)|carol",
                            "state 200 conf7|carol|2|away", "speak 171132 conf7|bob|3|1", "share 200 conf7",
                            "unshare 200 conf7", "dismiss 200 conf7", "mic 200 bob conf9 1"}));
  // Each result, the failed one included, takes its request out; one left behind would stay
  // registered with nothing to remove it.
  EXPECT_EQ(mgr.RequestCount(), 0u);
}

// The code 200 passed in is replaced, and the host gets a null record or id, or a count of 0.
TEST_F(MeetingEvents, ResultsWithoutTheirRequestGive170098) {
  // Serials nothing registered: every result, publishing and the floor included, says so.
  slots_.onDeleteMemberMultiMediaMeeting(901, 200);
  slots_.onPublishVideo(902, 200);
  // Even the "bob" handed to the slot is withheld from the host when the request is unknown.
  slots_.onControlInterphoneMic(903, 200, "bob");
  slots_.onPublishShareData(904, 200);
  slots_.onQueryMultiMediaMeetings(905, 200, "{}");
  // The host is given -1 as the serial here, not the 906 that was reported.
  slots_.onCreateMultimediaMeeting(906, 200, "conf1");
  EXPECT_EQ(Delivered(), (Texts{"delete 170098 (null)", "video 170098 (null)", "mic 170098 (null) (null) 0",
                            "share 170098 (null)", "meetings 170098 0", "create -1 170098 (null)"}));
}

TEST_F(MeetingEvents, CreationResultsAreQueuedWithTheRequestedMeeting) {
  CSnMgr& mgr = CSnMgr::GetInstance();
  // The seventh argument is 0 in both requests, so no join follows the creation; the next test
  // passes 1 there.
  int failed = mgr.AddMeetingRequest("alice", 1, "weekly", "plans", 0, 0, 0, 0, "", nullptr);
  int made = mgr.AddMeetingRequest("alice", 1, "daily", "sync", 0, 0, 0, 0, "", nullptr);
  // With no id from the service the record still names the requested meeting, and its id is empty:
  // "|weekly|plans|1".
  slots_.onCreateMultimediaMeeting(failed, 171132, nullptr);
  // The id has 32 characters; the host is given the first 30, so the closing "12" is missing from
  // the expected line.
  const std::string id32 = "conf0123456789ABCDEFGHIJKLMNOP12";
  slots_.onCreateMultimediaMeeting(made, 200, id32.c_str());
  EXPECT_EQ(Delivered(), (Texts{"create " + N(failed) + " 171132 |weekly|plans|1",
                            "create " + N(made) + " 200 " + id32.substr(0, 30) + "|daily|sync|1"}));
  // Delivered by the dispatcher, not on the core's thread that reported it.
  EXPECT_NE(g_thread, std::this_thread::get_id());
  // The meeting's record knows the service's own id under the conference id.
  std::optional<MeetingRecord> meeting = CClientVOQ::GetInstance().Meetings().Find(id32.substr(0, 30));
  ASSERT_TRUE(meeting);
  // The record keeps all 32 characters although it was looked up by the 30 the host knows.
  EXPECT_EQ(meeting->serviceId, id32);
  EXPECT_EQ(mgr.RequestCount(), 0u);
}

TEST_F(MeetingEvents, AFailedJoinAfterCreationIsReportedThroughTheCreation) {
  CSnMgr& mgr = CSnMgr::GetInstance();
  // A call is up: the creator's join cannot start, and nothing else would report the creation.
  CClientVOQ::GetInstance().SetInCall(true);
  // The 1 in seventh place makes the creator join once the meeting exists.
  int serial = mgr.AddMeetingRequest("alice", 1, "n", "k", 0, 0, 1, 0, "", nullptr);
  slots_.onCreateMultimediaMeeting(serial, 200, "conf5");
  // The interphone meeting tries to join without that argument being set, and its null texts are
  // accepted.
  int inter = mgr.AddMeetingRequest("alice", 3, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr);
  slots_.onCreateInterphoneMeeting(inter, 200, "conf6");
  // The 200 of the creation is replaced by the join's 170486, but the new id is still passed, so
  // the host learns which meeting now exists.
  EXPECT_EQ(Delivered(), (Texts{"create " + N(serial) + " 170486 conf5|n|k|1", "interphone " + N(inter) + " 170486 conf6"}));
  EXPECT_EQ(mgr.RequestCount(), 0u);
  // The flag lives in the singleton, so it is put back for tests that do not run this fixture's
  // SetUp.
  CClientVOQ::GetInstance().SetInCall(false);
}

TEST_F(MeetingEvents, JoinRefusalsComeBeforeAnyCall) {
  CClientVOQ& c = CClientVOQ::GetInstance();
  // Declared before the rows because one of them keeps a pointer into it, which must stay valid
  // through the loop.
  const std::string long_password(129, 'p');
  // A null id and an empty id are different errors, 170002 and 170097, and the call check applies
  // to a row whose id and password are otherwise accepted.
  struct Row {
    const char* id;
    const char* password;
    bool inCall;
    int code;
  } rows[] = {
      {nullptr, "", false, 170002},
      {"", "", false, 170097},
      {"conf1", long_password.c_str(), false, 170001},
      {"conf1", "", true, 170486},
  };
  for (const Row& r : rows) {
    c.SetInCall(r.inCall);
    EXPECT_EQ(c.HandleJoinMeeting(1, r.id, r.password, 201), r.code) << (r.id ? r.id : "null");
    // A refusal must leave the call flag as it was. If it were left set with no call behind it,
    // later joins would be refused with 170486.
    EXPECT_EQ(c.IsInCall(), r.inCall);
  }
  c.SetInCall(false);
  EXPECT_EQ(JoinMeeting(1, "conf1", long_password.c_str()), 170001);
  EXPECT_EQ(CreateMultimediaMeeting(nullptr, 1, "n", long_password.c_str(), "", 0, 0, false, false, false), 170001);
  // A request registered before the refusal would stay for good, since no result would ever arrive
  // to take it out.
  EXPECT_EQ(CSnMgr::GetInstance().RequestCount(), 0u);
}

TEST_F(MeetingEvents, ExitAndDismissTouchOnlyThatMeetingsCall) {
  // No call at all, and a call of another meeting: -1, and the call's record stays as it was.
  EXPECT_EQ(ExitMeeting("conf1"), -1);
  // Makes a call that belongs to conf2, so the next exit from conf1 finds a call but not the right
  // one.
  CSnMgr::GetInstance().SetMediaCallInfo("call-9", 201, "conf2", nullptr);
  EXPECT_EQ(ExitMeeting("conf1"), -1);
  SnRequestPtr info = CSnMgr::GetInstance().FindMediaCallInfo("call-9", false);
  // Both the request and its call part can be null, and the next line reads through both.
  ASSERT_TRUE(info && info->call);
  EXPECT_EQ(info->call->callType, 201);
}

TEST_F(MeetingEvents, NextRequestSettingsServeOneRequest) {
  CClientVOQ& c = CClientVOQ::GetInstance();
  MeetingCreateSettings s;
  s.callbackMode = 2;
  s.serverUserData = "u";
  s.domain = "d";
  c.SetMeetingCreateSettings(s);
  c.SetMeetingInviteData("i");
  // Taking the settings also resets them; otherwise the callback mode, user data and domain of one
  // meeting would carry over to the next one created.
  MeetingCreateSettings first = c.TakeMeetingCreateSettings();
  EXPECT_EQ(first.callbackMode, 2);
  EXPECT_EQ(first.domain, "d");
  EXPECT_EQ(c.TakeMeetingInviteData(), "i");
  // The second take gives the defaults: mode 0 and empty texts.
  MeetingCreateSettings second = c.TakeMeetingCreateSettings();
  EXPECT_EQ(second.callbackMode, 0);
  EXPECT_TRUE(second.serverUserData.empty() && second.domain.empty());
  EXPECT_TRUE(c.TakeMeetingInviteData().empty());
}

TEST_F(MeetingEvents, NoticesByTypeWithEachElementsOwnKeys) {
  // The three ids differ so that the line shows which key was read. The nested "custom" object
  // comes before the real "who" and "videostate" with other values, so a search by text or through
  // nested objects would pick the wrong ones.
  const char* notice =
      "{\"type\":1,\"Receiver\":\"bob0123456789abcdefghij\",\"interphoneid\":\"conf3\",\"chatroomid\":\"conf4\","
      "\"roomid\":\"conf5\",\"custom\":{\"who\":\"mallory\",\"videostate\":\"9\"},\"who\":\"app$8613800000000\","
      "\"videostate\":2147483647,\"userdata\":\"ud\"}";
  // Of the six types, 205 goes to the interphone callback, 301 to the voice one and 601 to the
  // video one; 207, 300 and 610 reach none of them.
  for (unsigned var : {205u, 207u, 300u, 301u, 601u, 610u}) slots_.onReceiveMultimediaMeetingMessage(var, notice);
  // Text that does not parse and a null text are dropped with no callback.
  slots_.onReceiveMultimediaMeetingMessage(301, "{not json");
  slots_.onReceiveMultimediaMeetingMessage(301, nullptr);
  // The account is what follows the "$" of "app$8613800000000", and the voice notice marks it as a
  // VoIP account. The receiver's 23 characters are cut to 20.
  EXPECT_EQ(Delivered(), (Texts{"inotice 205 conf3 8613800000000 bob0123456789abcdefg",
                            "vnotice 301 conf4 8613800000000 1", "wnotice 601 conf5 8613800000000 2147483647 ud"}));
}

// The join data is a list of key=value; pairs, so ';' and '=' are taken out of the phone and
// nickname: "555;confpwd=x" becomes "555confpwdx" and cannot open a second confpwd pair. The
// password keeps its "==", and empty values keep their keys.
TEST(MeetingJoinData, OwnNicknameAndPhoneCannotAddKeys) {
  struct Row {
    const char* phone;
    const char* nickname;
    const char* want;
  } rows[] = {
      {"555", "ann", "tel=555;nickname=ann;confpwd=PW==;"},
      {"555;confpwd=x", "ann", "tel=555confpwdx;nickname=ann;confpwd=PW==;"},
      {"", "a=b;confpwd=evil;", "tel=;nickname=abconfpwdevil;confpwd=PW==;"},
      {"", "", "tel=;nickname=;confpwd=PW==;"},
  };
  for (const Row& r : rows) EXPECT_EQ(MeetingJoinUserData(r.phone, r.nickname, "PW=="), r.want) << r.nickname;
}

TEST_F(MeetingEvents, VideoStatesBeyondInt32AreClamped) {
  // The service's 32-bit state plus one reaches 4294967296; the record's int32 holds its most.
  struct Row {
    // Kept as text so that it goes into the JSON as an unquoted number, exactly as written.
    const char* value;
    int32_t want;
  } rows[] = {{"4294967296", INT32_MAX}, {"2147483648", INT32_MAX}, {"1", 1}, {"0", 0}, {"-5", -5}};
  // Converting a double beyond int32 is undefined in C++, so the value has to be limited before
  // the conversion; 2147483648 is the first one too large, and -5 passes unchanged.
  for (const Row& r : rows) {
    const std::string json = std::string("{\"roomid\":\"conf5\",\"videostate\":") + r.value +
                             ",\"datastate\":" + r.value + "}";
    cJSON* root = cJSON_Parse(json.c_str());
    ASSERT_NE(root, nullptr);
    VideoMeetingMsgRecord m{};
    std::string prefix;
    ASSERT_TRUE(CJsonParse::JsonToVideoMeetingMsg(602, root, &m, &prefix));
    cJSON_Delete(root);
    EXPECT_EQ(m.videostate, r.want) << r.value;
    EXPECT_EQ(m.datastate, r.want) << r.value;
  }
}

TEST_F(MeetingEvents, APublishingNoticeKeepsTheMembersVideoSourceUnderTheRoom) {
  // As the transport hands on the service's 601 and 607 for alice (states one above the wire's).
  slots_.onReceiveMultimediaMeetingMessage(
      601, "{\"var\":601,\"who\":\"$alice\",\"chatroomid\":\"conf0000000001700000000000000101\","
           "\"roomid\":\"7000000000000001\",\"videostate\":2,\"videosource\":\"10.1.2.3:40000\",\"datastate\":1}");
  // Looks the member up by the room and returns a copy. No meeting and no such member both give an
  // empty optional, while a member whose source has ended still gives a record.
  auto sources = [](const char* account) -> std::optional<MemberVideoRecord> {
    std::optional<MeetingRecord> m = CClientVOQ::GetInstance().Meetings().Find("7000000000000001");
    if (!m || !m->members.count(account)) return std::nullopt;
    return m->members.at(account).sources;
  };
  ASSERT_TRUE(sources("alice"));
  // Each call returns a temporary, so the address is copied into a string before the temporary
  // goes.
  EXPECT_EQ(std::string(sources("alice")->vIP), "10.1.2.3");
  EXPECT_EQ(sources("alice")->vPort, 40000);
  // A member named without the VoIP form keeps no source.
  slots_.onReceiveMultimediaMeetingMessage(
      601, "{\"var\":601,\"who\":\"bob\",\"roomid\":\"7000000000000001\",\"videosource\":\"10.1.2.3:40002\"}");
  // Without the "$" the source is not stored, though the notice itself still reaches the host, as
  // the last lines show.
  EXPECT_FALSE(sources("bob"));
  // Her video's end leaves her no source to ask for.
  slots_.onReceiveMultimediaMeetingMessage(
      607, "{\"var\":607,\"who\":\"$alice\",\"roomid\":\"7000000000000001\",\"videostate\":1,\"datastate\":1}");
  // This notice carries the room alone, without the chatroomid of the first, and must still reach
  // the same record. The member stays in it; what goes is the port.
  ASSERT_TRUE(sources("alice"));
  EXPECT_EQ(sources("alice")->vPort, 0);
  // The bob notice has no videostate, which gives 0, and the missing userdata leaves each line
  // ending in a space.
  EXPECT_EQ(Delivered(), (Texts{"wnotice 601 7000000000000001 alice 2 ", "wnotice 601 7000000000000001 bob 0 ",
                            "wnotice 607 7000000000000001 alice 1 "}));
}

TEST_F(MeetingEvents, ListsFillTheMeetingsRecords) {
  CSnMgr& mgr = CSnMgr::GetInstance();
  int q = mgr.AddQueryMeetingsRequest(2, "k");
  // The ids have 30, 31, 32 and 33 characters. The one of 32 is cut to 30 for the host; the others
  // arrive whole.
  const std::string ids[] = {std::string(30, 'a'), "conf" + std::string(27, 'b'), "conf" + std::string(28, 'c'),
                             "conf" + std::string(29, 'd')};
  std::string json = "{\"meetings\":[";
  for (const auto& id : ids) json += "{\"meetingId\":\"" + id + "\"},";
  // Each id adds a trailing comma, which JSON does not allow at the end of a list, so the last one
  // is overwritten by the closing bracket.
  json.back() = ']';
  json += "}";
  slots_.onQueryMultiMediaMeetings(q, 200, json.c_str());
  int m = mgr.AddQueryMeetingMembersRequest(2, "conf5");
  slots_.onQueryMeetingMembers(
      m, 200,
      "{\"voipprefix\":\"px\",\"members\":[{\"member\":\"86138000000001\",\"videoSource\":\"10.0.0.1:9000\"},"
      "{\"member\":\"abcde\",\"videoSource\":\"10.0.0.2:9000\"}]}");
  // The type 2 behind each entry comes from the requests, as the lists do not hold it; the long
  // number counts as a VoIP account and "abcde" does not.
  EXPECT_EQ(Delivered(), (Texts{"meetings 200 4 " + ids[0] + "/2 " + ids[1] + "/2 " + ids[2].substr(0, 30) + "/2 " + ids[3] + "/2",
                            "members 200 conf5 2 86138000000001/1/2 abcde/0/2"}));
  // The members' list does not name its meeting, so the record is filed under the id of the
  // request.
  std::optional<MeetingRecord> conf5 = CClientVOQ::GetInstance().Meetings().Find("conf5");
  ASSERT_TRUE(conf5);
  ASSERT_TRUE(conf5->members.count("86138000000001"));
  EXPECT_EQ(std::string(conf5->members.at("86138000000001").sources.vIP), "10.0.0.1");
  EXPECT_EQ(conf5->members.at("86138000000001").sources.vPort, 9000);
  // A member that is no VoIP account is reported to the host but not kept, even with a video
  // source.
  EXPECT_FALSE(conf5->members.count("abcde"));
  EXPECT_EQ(conf5->prefix, "px");
  // A later list without the prefix leaves it; one without the first member says it left.
  int again = mgr.AddQueryMeetingMembersRequest(2, "conf5");
  // A list replaces the members known so far instead of adding to them, whereas the missing prefix
  // changes nothing.
  slots_.onQueryMeetingMembers(again, 200, "{\"members\":[{\"member\":\"86138000000002\"}]}");
  // Called for the drain; the lines are not looked at.
  Delivered();
  conf5 = CClientVOQ::GetInstance().Meetings().Find("conf5");
  ASSERT_TRUE(conf5);
  EXPECT_EQ(conf5->prefix, "px");
  EXPECT_FALSE(conf5->members.count("86138000000001"));
  EXPECT_TRUE(conf5->members.count("86138000000002"));
  // The host holds the 30-character form, and the record found by it must still give the full
  // 32-character id.
  std::optional<MeetingRecord> listed = CClientVOQ::GetInstance().Meetings().Find(ids[2].substr(0, 30));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->serviceId, ids[2]);
}

}  // namespace
}  // namespace qxsdk
