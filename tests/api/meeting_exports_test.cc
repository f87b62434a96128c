// The meeting exports against a running core and the devserver's meeting service: each result
// reaches the host's meeting table with the record built from its request, and the register
// holds nothing afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devserver/dev_meetings.h"
#include "devserver/dev_messages.h"
#include "devserver/dev_server.h"
#include "devserver/login_service.h"
#include "events/register/sn_mgr.h"
#include "foundation/qxlog.h"
#include "qxsdk/qxsdk.h"
#include "recording_host.h"
#include "support/testsupport.h"

namespace {

using qxtest::RecordingHost;

const char kApp[] = "app-meeting";
const char kToken[] = "M33ting-Token-41";

std::mutex g_mu;
std::vector<std::string> g_lines;

// The table's callbacks and the test's own thread share g_lines, so each access takes g_mu.
void Note(std::string s) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_lines.push_back(std::move(s));
}
std::string N(long v) { return std::to_string(v); }
std::string S(const char* s) { return s ? s : "(null)"; }

// The first line beginning with prefix, waited for (bounded).
std::string WaitFor(const std::string& prefix, int ms = 15000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    {
      // The lock is dropped before the sleep below, otherwise callbacks could not add the awaited
      // line.
      std::lock_guard<std::mutex> lock(g_mu);
      // Lines are never removed and the oldest match wins. A test that triggers the same kind of
      // callback twice would get the first result again.
      for (const auto& l : g_lines)
        if (l.compare(0, prefix.size(), prefix) == 0) return l;
    }
    // The deadline is checked after a scan, so the list is read at least once even with a bound of
    // 0. An empty string means the line did not come.
    if (std::chrono::steady_clock::now() > end) return std::string();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string g_meeting;  // the created meeting's id, as the host got it

// Builds the callback table. The lambdas capture nothing, as they must convert to plain function
// pointers, and therefore report through the globals above. Value initialisation leaves the
// entries not set here null.
MeetingCallBackInterface Table() {
  MeetingCallBackInterface t{};
  t.pfonCreateMultimediaMeeting = [](unsigned, int r, MeetingResultRecord* m) {
    // Stored before Note takes the lock. Once WaitFor has found the "create" line under the same
    // mutex, the test's thread can read g_meeting without a race; noting first would break that.
    if (m && r == 200) g_meeting = m->meetingId;
    Note("create " + N(r) + " " + (m ? std::string(m->meetingName) + "|" + m->keywords + "|" + N(m->hasPassword) +
                                           "|" + N(m->meetingType) + "|" + N(std::string(m->meetingId).size())
                                     : "(null)"));
  };
  t.pfonQueryMeetingMembers = [](unsigned, int r, const char* id, int n, MeetingMemberRecord* m) {
    std::string s = "members " + N(r) + " " + S(id) + " " + N(n);
    for (int i = 0; i < n; ++i) s += " " + std::string(m[i].member);
    Note(s);
  };
  t.pfonInviteJoinMultiMediaMeeting = [](unsigned, int r, MeetingInvitationRecord* m) {
    // The first member is read only when the count is above zero, so an empty invitation prints
    // "(null)" instead of reading past the array.
    Note("invite " + N(r) + " " + (m ? N(m->memberCount) + "|" + S(m->memberCount > 0 ? m->members[0] : nullptr) +
                                           "|" + N(m->isSpeak) + "|" + N(m->isListen)
                                     : "(null)"));
  };
  t.pfonSetMeetingSpeakListen = [](unsigned, int r, SpeakListenRecord* m) {
    Note("speak " + N(r) + " " + (m ? std::string(m->member) + "|" + N(m->option) : "(null)"));
  };
  t.pfonSetMeetingMemberState = [](unsigned, int r, MeetingMemberStateRecord* m) {
    Note("state " + N(r) + " " + (m ? std::string(m->member) + "|" + N(m->authority) + "|" + S(m->state) : "(null)"));
  };
  t.pfonDeleteMemberMultiMediaMeeting = [](unsigned, int r, MeetingMemberOpRecord* m) {
    Note("delete " + N(r) + " " + (m ? std::string(m->member) + "|" + N(m->meetingType) + "|" + N(m->isVoIP) : "(null)"));
  };
  t.pfonDismissMultiMediaMeeting = [](unsigned, int r, const char* id) { Note("dismiss " + N(r) + " " + S(id)); };
  t.pfonQueryMultiMediaMeetings = [](unsigned, int r, int n, MeetingResultRecord*) {
    Note("meetings " + N(r) + " " + N(n));
  };
  return t;
}

// Polls up to 400 times with 5 ms pauses, about two seconds, because a request's entry may leave
// the register slightly after its callback was seen.
bool RegisterDrains() {
  for (int i = 0; i < 400; ++i) {
    if (qxsdk::CSnMgr::GetInstance().RequestCount() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(MeetingExports, ALifeOfAMeetingThroughTheDevserver) {
  qxtest::TempDir dir;
  qx::devserver::DevServer server;
  qx::devserver::DevMessages messages(&server, dir.file("store.db"));
  qx::devserver::DevMeetings meetings(&server, &messages, dir.file("meetings.db"));
  qx::devserver::LoginService login(&server);
  login.AddAccount(kApp, "alice", kToken);
  login.AddAccount(kApp, "bob", kToken);
  // Connected before the server starts, so the login below cannot come ahead of it.
  messages.FollowLogins(&login);
  ASSERT_TRUE(server.Start());
  SetQXLogFolder(dir.path() + "/");
  SetQXLogEnabled(true);
  RecordingHost::Install();
  RecordingHost::Clear();
  ASSERT_EQ(QXSDK_Initialize(), 0);
  MeetingCallBackInterface table = Table();
  ASSERT_EQ(SetMeetingCallBackFuction(&table), 0);
  ASSERT_EQ(SetServerAddress("127.0.0.1", server.port(), "127.0.0.1", 1), 0);
  LoginInfo info = qxtest::TokenLogin("alice", kApp, kToken);
  ASSERT_EQ(Login(&info), 0);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // rfind with position 0 matches only at the start of a line, so this looks for a line that
  // begins with the successful connect state.
  auto connected = [] {
    for (const auto& l : RecordingHost::Lines())
      if (l.rfind("pfonConnectState(0,200)", 0) == 0) return true;
    return false;
  };
  while (!connected() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(connected());

  // The settings serve this one creation; the creator does not join (no call here).
  ASSERT_EQ(SetMultiMediaMeetingBeforeCreate(0, "", ""), 0);
  int serial = 0;
  ASSERT_EQ(CreateMultimediaMeeting(&serial, 1, "weekly", "pw", "plans", 0, 0, false, false, false), 0);
  // The expected text gives name, keywords, password flag 1 because "pw" was set, and meeting type
  // 1. The id's length follows, and the prefix leaves it open.
  EXPECT_NE(WaitFor("create 200 weekly|plans|1|1|"), "");
  ASSERT_FALSE(g_meeting.empty());
  EXPECT_LE(g_meeting.size(), 30u);
  // Points into g_meeting, so it stays valid only while that string isn't assigned again. The
  // later creation is refused before any callback, which keeps it so.
  const char* id = g_meeting.c_str();

  ASSERT_EQ(QueryMeetingMembers(&serial, 1, id), 0);
  EXPECT_NE(WaitFor("members 200 " + g_meeting), "");

  const char* invitees[] = {"bob"};
  ASSERT_EQ(InviteJoinMultiMediaMeeting(&serial, id, invitees, 1, false, true, false, "", ""), 0);
  // One member, bob, then the speak and listen flags: the true and false passed in the request
  // come back as 1 and 0.
  EXPECT_EQ(WaitFor("invite "), "invite 200 1|bob|1|0");

  ASSERT_EQ(SetMeetingSpeakListen(&serial, 1, id, "bob", true, 2), 0);
  EXPECT_EQ(WaitFor("speak "), "speak 200 bob|2");
  ASSERT_EQ(SetMeetingMemberState(&serial, 1, id, 2, "bob", true, "busy", ""), 0);
  EXPECT_EQ(WaitFor("state "), "state 200 bob|2|busy");

  ASSERT_EQ(DeleteMemberMultiMediaMeeting(&serial, 1, id, "bob", true), 0);
  // Meeting type 1 and the true at the end of the request, shown as isVoIP 1.
  EXPECT_EQ(WaitFor("delete "), "delete 200 bob|1|1");

  // Not in that meeting's call: dismissing ends the meeting and touches no call.
  ASSERT_EQ(DismissMultiMediaMeeting(&serial, 1, id), 0);
  EXPECT_EQ(WaitFor("dismiss "), "dismiss 200 " + g_meeting);

  // Refusals before any serial: an over-long id, a password over 128 characters, a NULL member.
  const std::string long_password(129, 'p');
  // The count passed below is 1, so the refusal comes from the null entry and not from an empty
  // list.
  const char* nobody[] = {nullptr};
  EXPECT_EQ(QueryMeetingMembers(&serial, 1, std::string(31, 'x').c_str()), 170001);
  EXPECT_EQ(CreateMultimediaMeeting(&serial, 1, "n", long_password.c_str(), "", 0, 0, false, false, false), 170001);
  EXPECT_EQ(InviteJoinMultiMediaMeeting(&serial, id, nobody, 1, false, true, true, "", ""), 170002);
  const struct {
    const char* id;
    int code;
  } video_refusals[] = {{nullptr, 170002}, {"", 170097}, {"conf0000000001700000000000000101x", 170001}};
  for (const auto& r : video_refusals) {
    // A value no call would give as a serial, set again for each row, so that any write to it by a
    // refused call shows up.
    serial = -7;
    EXPECT_EQ(PublishVideo(&serial, r.id), r.code) << (r.id ? r.id : "null");
    EXPECT_EQ(UnpublishVideo(&serial, r.id), r.code) << (r.id ? r.id : "null");
    EXPECT_EQ(serial, -7) << "no serial is taken";
  }
  // Checked while the core still runs: neither the answered nor the refused requests may have left
  // an entry behind.
  EXPECT_TRUE(RegisterDrains());
  QXSDK_UnInitialize();
  server.Stop();
}

}  // namespace
