// The meeting exports that no other test drives end to end, in one table run by qxchat hosts
// (alice, bob, carol: each a host of the public C interface alone) against the devserver as
// shipped: the settings for the next creation and the next invitation reach the server with
// that one request only, the meeting query finds by kind and keywords, ExitMeeting ends the
// meeting's call and nothing else (the creator's, and an invited member's by the id every
// callback gives), a member's picture is moved to another window and every
// picture of a meeting is released, a shared screen is stopped, and an interphone is created
// with a creation mode of the host's whose floor, once taken, is refused to another member with
// the holder named. Each row is one export's case: the host's command, what the hosts print
// after it, and what the devserver then holds.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "devserver/conference_media_server.h"
#include "support/xvfb.h"
#include "tools/meeting_hosts_fixture.h"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using qx::devserver::SourceKind;
using qxtest::WaitFor;

constexpr size_t kAlice = 0, kBob = 1, kCarol = 2;

class MeetingExportsHosts : public qxtest::ProgramHostsFixture {
 public:
  // What the rows' checks read of the devserver.
  qxdev::MeetingDirectory& directory() { return program_->meetings().directory(); }
  qx::devserver::ConferenceMediaServer& media() { return program_->media(); }

  // The meeting the test named `name` as the devserver holds it.
  qxdev::MeetingInfo Meeting(const std::string& name) {
    auto m = directory().Meeting(vars_[name]);
    EXPECT_TRUE(m) << name << " " << vars_[name];
    return m ? *m : qxdev::MeetingInfo();
  }
  std::optional<qxdev::MeetingMemberInfo> Member(const std::string& name, const std::string& account) {
    for (const auto& m : directory().Members(vars_[name]))
      if (m.account == account) return m;
    return std::nullopt;
  }
  bool Joined(const std::string& name, const std::string& account) {
    auto m = Member(name, account);
    return m && m->joined;
  }
  int Requesters(const std::string& name, const std::string& account) {
    return media().Requesters(Meeting(name).id, account, SourceKind::kVideo);
  }
 protected:
  // "{name}" in text replaced by what the test captured under that name.
  std::string Fill(std::string text) {
    for (const auto& [name, value] : vars_)
      for (size_t at; (at = text.find("{" + name + "}")) != std::string::npos;)
        text.replace(at, name.size() + 2, value);
    return text;
  }

  std::map<std::string, std::string> vars_;
};

// What a host prints after a row's command; its first group, when `capture` is given, is kept
// under that name for the rows that follow.
struct Printed {
  size_t host;
  std::string pattern;
  std::string capture;
};

struct Row {
  const char* what;
  size_t host;
  std::string command;
  std::vector<Printed> printed;
  // What the devserver holds afterwards (waited for where it follows the host's print).
  std::function<void(MeetingExportsHosts&)> check;
};

TEST_F(MeetingExportsHosts, EachExportsCaseThroughTheShippedDevserver) {
  for (const char* user : {"alice", "bob", "carol"}) StartHost(user, 440);
  if (HasFatalFailure()) return;
  const std::string ok = "reason=(?:0|200) ";
  const std::string id30 = "(conf[0-9]{26})";  // a meeting's id as the hosts are handed it

  const std::vector<Row> rows = {
      {"SetMultiMediaMeetingBeforeCreate with values is stored and answers 0",
       kAlice,
       "meet before-create 1 note-for-server example.org",
       {{kAlice, R"(SetMultiMediaMeetingBeforeCreate\(1 note-for-server example.org\) -> 0)", ""}},
       nullptr},
      {"the next creation carries the callback mode, the server's user data and the domain",
       kAlice,
       "meet create-video cams",
       {{kAlice, R"(pfonCreateMultimediaMeeting\(clientNo=\d+ )" + ok + "id=" + id30 + " name=cams ", "cams"}},
       [](MeetingExportsHosts& t) {
         const qxdev::MeetingInfo m = t.Meeting("cams");
         EXPECT_EQ(m.kind, 2u);
         EXPECT_EQ(m.callbackMode, 1u);
         EXPECT_EQ(m.userData, "note-for-server");
         EXPECT_EQ(m.domain, "example.org");
       }},
      {"the settings served that one creation: the one after carries none",
       kAlice,
       "meet create plain",
       {{kAlice, R"(pfonCreateMultimediaMeeting\(clientNo=\d+ )" + ok + "id=" + id30 + " name=plain ", "plain"}},
       [](MeetingExportsHosts& t) {
         const qxdev::MeetingInfo m = t.Meeting("plain");
         EXPECT_EQ(m.kind, 1u);
         EXPECT_EQ(m.callbackMode, 0u);
         EXPECT_EQ(m.userData, "");
         EXPECT_EQ(m.domain, "");
         // The creator joined at once: its call is in the meeting.
         EXPECT_TRUE(WaitFor([&] { return t.Joined("plain", "alice"); }));
       }},
      {"QueryMultiMediaMeetings of every kind by keyword: the one meeting named so",
       kCarol,
       "meet meetings cams 0",
       {{kCarol, R"(pfonQueryMultiMediaMeetings\(clientNo=\d+ )" + ok + R"(count=1\))", ""},
        {kCarol, R"(  meeting={cams} type=0 name=cams creator=alice keywords= square=0 password=0 joined=0)", ""}},
       nullptr},
      {"QueryMultiMediaMeetings of voice meetings without keywords: the voice meeting, its creator joined",
       kCarol,
       "meet meetings - 1",
       {{kCarol, R"(pfonQueryMultiMediaMeetings\(clientNo=\d+ )" + ok + R"(count=1\))", ""},
        {kCarol, R"(  meeting={plain} type=1 name=plain creator=alice keywords= square=0 password=0 joined=1)", ""}},
       nullptr},
      {"QueryMultiMediaMeetings of video meetings without keywords: the video meeting",
       kCarol,
       "meet meetings - 2",
       {{kCarol, R"(pfonQueryMultiMediaMeetings\(clientNo=\d+ )" + ok + R"(count=1\))", ""},
        {kCarol, R"(  meeting={cams} type=2 name=cams )", ""}},
       nullptr},
      {"QueryMultiMediaMeetings with keywords no meeting holds: none",
       kCarol,
       "meet meetings no-such-words 0",
       {{kCarol, R"(pfonQueryMultiMediaMeetings\(clientNo=\d+ )" + ok + R"(count=0\))", ""}},
       nullptr},
      {"setMultimediaMeetingBeforeInviteJoin is stored and answers 0",
       kAlice,
       "meet before-invite note-for-invitees",
       {{kAlice, R"(setMultimediaMeetingBeforeInviteJoin\(note-for-invitees\) -> 0)", ""}},
       nullptr},
      {"the next invitation carries the server's user data; bob is called and accepts",
       kAlice,
       "meet invite {plain} bob",
       {{kAlice, R"(pfonInviteJoinMultiMediaMeeting\(clientNo=\d+ )" + ok + "id={plain} count=1", ""},
        {kBob, R"(pfonMeetingIncoming\()", ""}},
       [](MeetingExportsHosts& t) {
         auto bob = t.Member("plain", "bob");
         ASSERT_TRUE(bob);
         EXPECT_EQ(bob->inviteData, "note-for-invitees");
       }},
      {"bob accepts the invitation",
       kBob,
       "meet accept",
       {{kBob, R"(pfonJoinMeeting\()" + ok, ""}},
       [](MeetingExportsHosts& t) { EXPECT_TRUE(WaitFor([&] { return t.Joined("plain", "bob"); })); }},
      {"the setting served that one invitation: the one after carries none",
       kAlice,
       "meet invite {plain} dave",
       {{kAlice, R"(pfonInviteJoinMultiMediaMeeting\(clientNo=\d+ )" + ok + "id={plain} count=1", ""}},
       [](MeetingExportsHosts& t) {
         auto dave = t.Member("plain", "dave");
         ASSERT_TRUE(dave);
         EXPECT_TRUE(dave->invited);
         EXPECT_EQ(dave->inviteData, "");
       }},
      {"ExitMeeting of a meeting whose call this is not: -1, and the call goes on",
       kAlice,
       "meet exit {cams}",
       {{kAlice, R"(ExitMeeting\({cams}\) -> -1)", ""}},
       [](MeetingExportsHosts& t) { EXPECT_TRUE(t.Joined("plain", "alice")); }},
      {"ExitMeeting with the id the callbacks gave ends the meeting's call; bob is told",
       kAlice,
       "meet exit {plain}",
       {{kAlice, R"(ExitMeeting\({plain}\) -> 0)", ""},
        {kAlice, R"(pfonExitMeeting\(id=)", ""},
        {kBob, R"(pfonReceiveVoiceMeetingMessage\(var=302 .*who=alice)", ""}},
       [](MeetingExportsHosts& t) {
         EXPECT_TRUE(WaitFor([&] { return !t.Joined("plain", "alice"); }));
         EXPECT_TRUE(t.Joined("plain", "bob"));
       }},
      {"ExitMeeting with no call left: -1",
       kAlice,
       "meet exit {plain}",
       {{kAlice, R"(ExitMeeting\({plain}\) -> -1)", ""}},
       nullptr},
      {"ExitMeeting by bob, who came in by the invitation, with the id the callbacks gave: his call ends",
       kBob,
       "meet exit {plain}",
       {{kBob, R"(ExitMeeting\({plain}\) -> 0)", ""}, {kBob, R"(pfonExitMeeting\(id=)", ""}},
       [](MeetingExportsHosts& t) { EXPECT_TRUE(WaitFor([&] { return !t.Joined("plain", "bob"); })); }},
      {"ReleaseVideoConference of a meeting with no member picture: 171558",
       kAlice,
       "member-video-release {cams}",
       {{kAlice, R"(ReleaseVideoConference\({cams}\) -> 171558)", ""}},
       nullptr},
      {"alice joins the video meeting", kAlice, "meet join {cams} - 2", {{kAlice, R"(pfonJoinMeeting\()" + ok, ""}},
       nullptr},
      {"carol joins the video meeting", kCarol, "meet join {cams} - 2", {{kCarol, R"(pfonJoinMeeting\()" + ok, ""}},
       nullptr},
      {"carol publishes her video; alice is told where it comes from",
       kCarol,
       "publish {cams}",
       {{kCarol, R"(pfonPublishVideo\(clientNo=\d+ )" + ok, ""},
        {kAlice, R"(pfonReceiveVideoMeetingMessage\(var=601 .*who=carol )", ""}},
       nullptr},
      {"alice asks for carol's picture and gets it",
       kAlice,
       "member-video carol",
       {{kAlice, R"(pfonRequestConferenceMemberVideo\(reason=200 .*member=carol )", ""}},
       [](MeetingExportsHosts& t) { EXPECT_TRUE(WaitFor([&] { return t.Requesters("cams", "carol") == 1; })); }},
      {"ResetVideoConfWindow of that picture: 0, and carol's stream still comes",
       kAlice,
       "member-video-reset carol 0",
       {{kAlice, R"(ResetVideoConfWindow\(\S+, carol, 0\) -> 0)", ""}},
       [](MeetingExportsHosts& t) {
         const uint64_t before = t.media().Forwarded(t.Meeting("cams").id, "carol", SourceKind::kVideo);
         EXPECT_TRUE(WaitFor([&] {
           return t.media().Forwarded(t.Meeting("cams").id, "carol", SourceKind::kVideo) > before + 10;
         }));
         EXPECT_EQ(t.Requesters("cams", "carol"), 1);
       }},
      {"ResetVideoConfWindow of a member no notice named: -6",
       kAlice,
       "member-video-reset nobody 0",
       {{kAlice, R"(ResetVideoConfWindow\(\S+, nobody, 0\) -> -6)", ""}},
       nullptr},
      {"PublishShareData: carol is told of alice's data source",
       kAlice,
       "share-meeting {cams}",
       {{kAlice, R"(pfonPublishShareData\(clientNo=\d+ )" + ok + "id={cams}", ""},
        {kCarol, R"(pfonReceiveVideoMeetingMessage\(var=601 .*who=alice .*datastate=2 )", ""}},
       nullptr},
      {"UnpublishShareData answers with the meeting's id; carol is told the sharing ended",
       kAlice,
       "share-meeting {cams} off",
       {{kAlice, R"(pfonUnpublishShareData\(clientNo=\d+ )" + ok + "id={cams}", ""},
        {kCarol, R"(pfonReceiveVideoMeetingMessage\(var=601 .*who=alice .*datastate=1 )", ""}},
       [](MeetingExportsHosts& t) {
         auto alice = t.Member("cams", "alice");
         ASSERT_TRUE(alice);
         EXPECT_EQ(alice->dataState, 0u);
         EXPECT_EQ(alice->dataSource, "");
       }},
      {"ReleaseVideoConference called by the host ends carol's picture",
       kAlice,
       "member-video-release",
       {{kAlice, R"(ReleaseVideoConference\(\S+\) -> 0)", ""}},
       [](MeetingExportsHosts& t) { EXPECT_TRUE(WaitFor([&] { return t.Requesters("cams", "carol") == 0; })); }},
      {"ReleaseVideoConference once more: none left, 171558",
       kAlice,
       "member-video-release",
       {{kAlice, R"(ReleaseVideoConference\(\S+\) -> 171558)", ""}},
       nullptr},
      {"alice asks for carol's picture again",
       kAlice,
       "member-video carol",
       {{kAlice, R"(pfonRequestConferenceMemberVideo\(reason=200 .*member=carol )", ""}},
       [](MeetingExportsHosts& t) { EXPECT_TRUE(WaitFor([&] { return t.Requesters("cams", "carol") == 1; })); }},
      {"ExitMeeting ends the video meeting's call and the member picture with it",
       kAlice,
       "meet exit {cams}",
       {{kAlice, R"(ExitMeeting\({cams}\) -> 0)", ""}, {kAlice, R"(pfonExitMeeting\(id=)", ""}},
       [](MeetingExportsHosts& t) {
         EXPECT_TRUE(WaitFor([&] { return t.Requesters("cams", "carol") == 0; }));
         EXPECT_TRUE(WaitFor([&] { return !t.Joined("cams", "alice"); }));
         EXPECT_TRUE(t.Joined("cams", "carol"));
       }},
      {"CreateInterphoneMeetingBackground with mode 1: the interphone keeps the host's mode",
       kAlice,
       "meet interphone-mode 1 bob carol",
       {{kAlice, R"(pfonCreateInterphoneMeeting\(clientNo=\d+ )" + ok + R"(id=([^ )]+))", "phone"},
        {kCarol, R"(pfonReceiveInterphoneMeetingMessage\(var=201 .*id={phone})", ""}},
       [](MeetingExportsHosts& t) {
         const qxdev::MeetingInfo m = t.Meeting("phone");
         EXPECT_EQ(m.kind, 3u);
         EXPECT_EQ(m.createMode, 1u);
         EXPECT_EQ(m.creator, "alice");
       }},
      {"alice takes the interphone's floor",
       kAlice,
       "meet mic take {phone}",
       {{kAlice, R"(pfonControlInterphoneMic\(clientNo=\d+ )" + ok + "controller=alice id={phone30}\\d* take=1", ""}},
       [](MeetingExportsHosts& t) { EXPECT_EQ(t.Meeting("phone").floor, "alice"); }},
      {"carol's take while alice holds the floor is refused and names alice",
       kCarol,
       "meet mic take {phone}",
       {{kCarol, R"(pfonControlInterphoneMic\(clientNo=\d+ reason=403 controller=alice id={phone30}\d* take=1)", ""}},
       [](MeetingExportsHosts& t) { EXPECT_EQ(t.Meeting("phone").floor, "alice"); }},
      {"carol's release of a floor she does not hold is refused and names alice",
       kCarol,
       "meet mic release {phone}",
       {{kCarol, R"(pfonControlInterphoneMic\(clientNo=\d+ reason=403 controller=alice id={phone30}\d* take=0)", ""}},
       nullptr},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<size_t> marks;
    for (const Host& h : hosts_) marks.push_back(Output(h.user).size());
    Say(row.host, Fill(row.command));
    for (const Printed& p : row.printed) {
      const std::string& user = hosts_[p.host].user;
      const std::regex re(Fill(p.pattern));
      std::smatch m;
      std::string out;
      const bool seen = WaitFor([&] {
        out = Output(user).substr(marks[p.host]);
        return std::regex_search(out, m, re);
      });
      ASSERT_TRUE(seen) << user << " never printed /" << Fill(p.pattern) << "/ after " << Fill(row.command)
                        << "\n" << out;
      if (!p.capture.empty()) {
        vars_[p.capture] = m[1].str();
        vars_[p.capture + "30"] = m[1].str().substr(0, 30);
      }
    }
    if (row.check) row.check(*this);
    if (HasFatalFailure()) return;
  }
}

// True when some pixel of the window is not black (what the picture draws).
bool Drawn(Display* d, Window w) {
  XImage* image = XGetImage(d, w, 0, 0, 160, 120, AllPlanes, ZPixmap);
  if (!image) return false;
  bool lit = false;
  for (int y = 0; y < image->height && !lit; y += 4)
    for (int x = 0; x < image->width && !lit; x += 4) lit = XGetPixel(image, x, y) != 0;
  XDestroyImage(image);
  return lit;
}

// ResetVideoConfWindow moves a running member picture: drawn into the first window, then, once
// reset, into the second while the first is drawn no more (cleared, it stays black while the
// second is drawn again). The windows are the test's own on a private X screen.
TEST_F(MeetingExportsHosts, ResetVideoConfWindowMovesTheMembersPicture) {
#if defined(__SANITIZE_THREAD__)
  // As the three-party test: the picture drawn through Xlib is left out of the ThreadSanitizer run.
  GTEST_SKIP() << "pictures drawn into X windows are left out of the ThreadSanitizer run";
#endif
  qxtest::Xvfb x("800x600x24");
  if (x.display().empty()) GTEST_SKIP() << "Xvfb is not installed";
  setenv("DISPLAY", x.display().c_str(), 1);
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  Window windows[2];
  for (int i = 0; i < 2; ++i) {
    windows[i] = XCreateSimpleWindow(d, DefaultRootWindow(d), i * 400, 0, 320, 240, 0, 0, 0);
    XMapWindow(d, windows[i]);
  }
  XSync(d, False);
  auto drawn = [&](int i) {
    return WaitFor([&] { return Drawn(d, windows[i]); }, std::chrono::seconds(60));
  };
  auto clear = [&](int i) {
    XClearWindow(d, windows[i]);
    XSync(d, False);
  };

  StartHost("alice", 440);
  StartHost("carol", 880);
  if (HasFatalFailure()) {
    XCloseDisplay(d);
    return;
  }
  const size_t alice = 0, carol = 1;
  Say(alice, "meet create-video cams");
  const std::string id =
      Await("alice", R"(pfonCreateMultimediaMeeting\(clientNo=\d+ reason=(?:0|200) id=(\S+) name=cams )");
  ASSERT_FALSE(id.empty());
  for (size_t host : {alice, carol}) {
    Say(host, "meet join " + id + " - 2");
    Await(hosts_[host].user, R"(pfonJoinMeeting\(reason=(?:0|200) )");
  }
  Say(carol, "publish " + id);
  Await("alice", R"(pfonReceiveVideoMeetingMessage\(var=601 .*who=carol )");
  Say(alice, "member-video carol " + std::to_string(windows[0]));
  Await("alice", R"(pfonRequestConferenceMemberVideo\(reason=200 .*member=carol )");
  EXPECT_TRUE(drawn(0)) << Output("alice");

  Say(alice, "member-video-reset carol " + std::to_string(windows[1]));
  Await("alice", R"(ResetVideoConfWindow\(\S+, carol, \d+\) -> 0)");
  EXPECT_TRUE(drawn(1)) << Output("alice");
  // Frames drawn into the second window after the first was cleared: none went to the first.
  clear(0);
  clear(1);
  EXPECT_TRUE(drawn(1));
  EXPECT_FALSE(Drawn(d, windows[0]));

  for (size_t i = 0; i < hosts_.size(); ++i) Say(i, "quit");
  for (Host& h : hosts_) EXPECT_TRUE(WaitFor([&] { return !h.process->running(); })) << h.user << " did not quit";
  XCloseDisplay(d);
  unsetenv("DISPLAY");
}

}  // namespace
