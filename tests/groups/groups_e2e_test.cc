// The whole life of groups on one devserver, with three clients: alice in this process through
// the exports, bob and carol as qxchat processes of their own. Every result reaches its host
// with the records of its request, every notice reaches each member it concerns once as the
// record of its audit type, and group messages reach every member once, in order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "events/register/sn_mgr.h"
#include "devserver/dev_groups.h"
#include "devserver/dev_messages.h"
#include "devserver/dev_server.h"
#include "devserver/login_service.h"
#include "group/CreateGroup.pb.h"
#include "group/GetOwnerGroups.pb.h"
#include "group/InviteJoinGroup.pb.h"
#include "group/SearchGroups.pb.h"
#include "group/SetGroupMemberRole.pb.h"
#include "group/SetGroupMessagRule.pb.h"
#include "login/MsgLite.pb.h"
#include "schema/coder.h"
#include "groups/group_host.h"
#include "qxsdk/qxsdk.h"
#include "support/testsupport.h"

namespace {

const char kApp[] = "app-groups";
const char kToken[] = "groups-token-5e1";
// An upper bound and not a delay: the waits return as soon as their condition holds.
constexpr int kWaitMs = 20000;

// Counts lines that contain the text, not occurrences within a line. A text that is only the start
// of a longer one matches both, so callers close their texts with a comma or bracket where that
// matters.
int Count(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// Waits for `text` among alice's host lines.
bool AliceSees(const std::string& text, int times = 1) {
  // Satisfied by at least this many lines. Where a test needs "exactly once" it compares the count
  // itself afterwards.
  return grouptest::WaitFor([&](const std::vector<std::string>& l) { return Count(l, text) >= times; }, kWaitMs);
}

// Stays -1 until a connection is reported with reason 200. It is global because the callback is a
// plain function pointer, and TearDown sets it back so that the next test does not take an old
// connection for its own.
std::atomic<int> g_connected{-1};

// A qxchat process: commands go in through a FIFO, its lines come out in a log file.
class Peer {
 public:
  // The FIFO and the data directory must exist before the process starts, since the shell opens
  // the FIFO as the input of the client. Opening a FIFO blocks until both ends are there, so the
  // process has to be started before this side opens the write end.
  Peer(const qxtest::TempDir& dir, const std::string& user, uint16_t port)
      : user_(user), fifo_(dir.file(user + ".in")), log_(dir.file(user + ".out")) {
    ::mkfifo(fifo_.c_str(), 0600);
    const std::string data = dir.file(user + "-data");
    ::mkdir(data.c_str(), 0700);
    // With exec the client replaces the shell, so the process held here is the client itself. The
    // quotes keep paths with spaces in one piece.
    const std::string cmd = "exec '" + qxtest::BinaryDir() + "/examples/qxchat' --server 127.0.0.1:" +
                            std::to_string(port) + " --user " + user + " --app " + kApp + " --token " + kToken +
                            " --data '" + data + "' --timeout 20 < '" + fifo_ + "'";
    process_ = std::make_unique<qxtest::Process>(std::vector<std::string>{"/bin/sh", "-c", cmd}, log_);
    // The close-on-exec flag keeps the write end out of a peer started later. Otherwise that
    // process would hold it open and closing it here would not end the input of this client.
    fd_ = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);  // returns once qxchat reads its end
  }
  // The quit command goes out before the members are destroyed, so the client is told to leave
  // before its process object is released.
  ~Peer() {
    // If the FIFO could not be opened there is nothing to write to or close.
    if (fd_ >= 0) {
      Command("quit");
      ::close(fd_);
    }
  }
  void Command(const std::string& line) {
    // The newline ends the command; the line is written in one call, and a partial write fails the
    // test.
    const std::string text = line + "\n";
    ASSERT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Reads the whole log again on each call, so results are complete but the cost grows with the
  // log.
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    std::string all = qxtest::ReadFile(log_);
    size_t pos = 0;
    while (pos < all.size()) {
      size_t end = all.find('\n', pos);
      if (end == std::string::npos) break;  // a line still being written
      out.push_back(all.substr(pos, end - pos));
      pos = end + 1;
    }
    return out;
  }
  bool Sees(const std::string& text, int times = 1) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // Polls the log because the client is another process and cannot signal the test directly. The
    // text is looked for before the deadline is, so a line that is already there is found without
    // waiting.
    while (Count(Lines(), text) < times) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // Looks once without waiting. It suits lines that a wait before it has already brought in, and
  // checks that something is absent.
  int Seen(const std::string& text) { return Count(Lines(), text); }
  std::string Log() { return qxtest::ReadFile(log_); }
  // Runs a command and waits for the line of its result.
  void Run(const std::string& line, const std::string& result) {
    // Counted before the command is sent, so an equal line from an earlier command does not pass
    // for this result. When bob asks to join a second time, the wait is for the second such line.
    const int before = Seen(result);
    Command(line);
    // A failure here leaves only this function; the test itself goes on to its next statement.
    ASSERT_TRUE(Sees(result, before + 1)) << user_ << ": " << line << " gave no " << result << ":\n" << Log();
  }

 private:
  std::string user_, fifo_, log_;
  std::unique_ptr<qxtest::Process> process_;
  int fd_ = -1;
};

class GroupsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The services are attached to the server before it starts, and the groups service is given
    // the message service, so it has to be built after it.
    messages_ = std::make_unique<qx::devserver::DevMessages>(&server_, dir_.file("messages.db"));
    groups_ = std::make_unique<qx::devserver::DevGroups>(&server_, messages_.get(), dir_.file("groups.db"));
    login_ = std::make_unique<qx::devserver::LoginService>(&server_);
    for (const char* user : {"alice", "bob", "carol"}) login_->AddAccount(kApp, user, kToken);
    messages_->FollowLogins(login_.get());
    ASSERT_TRUE(server_.Start());

    GeneralCallBackInterface general{};
    general.pfonConnectState = [](int state, int reason) {
      // Connection reports with another reason leave the value at -1, and the wait below then runs
      // into its limit and fails.
      if (reason == 200) g_connected = state;
    };
    MessageCallBackInterface message = grouptest::Table();
    SetGeneralCallBackFuction(&general);
    SetMessageCallBackFunction(&message);
    // The list of lines is shared by all tests of the process, so lines of an earlier test must go
    // before this one counts its own.
    grouptest::ClearLines();
    ASSERT_EQ(QXSDK_Initialize(), 0);
    const std::string config = dir_.file("sdk_server_config.xml");
    SetServerEnvType(0, config.c_str());
    ASSERT_EQ(SetServerAddress("127.0.0.1", server_.port(), "127.0.0.1", 1), 0);
    LoginInfo info{};
    info.authType = 1;
    info.userName = "alice";
    info.appId = kApp;
    info.token = kToken;
    info.timestamp = "20261227120000";
    ASSERT_EQ(Login(&info), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // A result of 0 from Login does not yet mean a connection; that is reported later through the
    // callback, so the requests of a test must wait for it.
    while (g_connected.load() < 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(g_connected.load(), 0);
  }
  void TearDown() override {
    // Takes things down against their dependencies: the clients quit while the server still
    // answers, then the SDK ends, then the groups service goes before the message service it
    // points to, and the server stops last.
    bob_.reset();
    carol_.reset();
    QXSDK_UnInitialize();
    g_connected = -1;
    groups_.reset();
    messages_.reset();
    server_.Stop();
  }
  void StartPeers() {
    // Both clients are started before either is waited for, so their logins overlap and cost the
    // time of the slower one.
    bob_ = std::make_unique<Peer>(dir_, "bob", server_.port());
    carol_ = std::make_unique<Peer>(dir_, "carol", server_.port());
    ASSERT_TRUE(bob_->Sees("pfonConnectState(state=")) << "bob did not log in:\n" << bob_->Log();
    ASSERT_TRUE(carol_->Sees("pfonConnectState(state=")) << "carol did not log in";
  }
  // The id of the group alice's last create result named.
  std::string CreateAndGetId(const char* name, bool discuss, int permission) {
    int serial = 0;
    // Uses checks that do not return, because the asserting kind works only in functions without a
    // result.
    EXPECT_EQ(CreateGroup(&serial, name, 0, "", "", 1, "welcome", permission, 0, "", discuss), 0);
    // The serial makes the line unique, so results of earlier creations are not picked up.
    const std::string head = "create(" + std::to_string(serial) + ",200,";
    EXPECT_TRUE(AliceSees(head));
    for (const std::string& l : grouptest::Lines()) {
      // Cuts out the text between the head and the next comma. In "create(7,200,g100001,..." the
      // head has 13 characters and the comma is at 20, which leaves the 7 characters of the id.
      if (l.compare(0, head.size(), head) == 0) return l.substr(head.size(), l.find(',', head.size()) - head.size());
    }
    // Reached when no result came. The caller notices because an empty text does not begin with a
    // g.
    return "";
  }

  // Declared first and so destroyed last, after the server and the services whose files lie in it.
  qxtest::TempDir dir_;
  qx::devserver::DevServer server_;
  std::unique_ptr<qx::devserver::DevMessages> messages_;
  std::unique_ptr<qx::devserver::DevGroups> groups_;
  std::unique_ptr<qx::devserver::LoginService> login_;
  std::unique_ptr<Peer> bob_, carol_;
};

TEST_F(GroupsE2E, TheWholeLifeOfAGroup) {
  StartPeers();
  // Create a public group that asks for confirmation of joins, and a discussion group.
  const std::string g = CreateAndGetId("Bob's team", false, 2);
  ASSERT_EQ(g.substr(0, 1), "g");
  EXPECT_TRUE(AliceSees("create(") && Count(grouptest::Lines(), ",Bob's team,welcome,0)") == 1);
  const std::string d = CreateAndGetId("chat", true, 1);
  EXPECT_TRUE(AliceSees(",chat,welcome,1)"));

  // Invitation without confirmation: bob is in at once.
  int s = 0;
  const char* bob[] = {"bob"};
  ASSERT_EQ(InviteJoinGroup(&s, g.c_str(), "come", bob, 1, 0), 0);
  EXPECT_TRUE(AliceSees("invite(" + std::to_string(s) + ",200," + g + ",0,1,bob)"));
  EXPECT_TRUE(bob_->Sees("kind=4 group=" + g + " name=Bob's team sender=alice member=bob"));

  // Invitation with confirmation: carol answers yes; bob hears she joined, alice the answer.
  const char* carol[] = {"carol"};
  // The last argument asks for confirmation, so carol first gets a question of kind 1 and is a
  // member only after her answer.
  ASSERT_EQ(InviteJoinGroup(&s, g.c_str(), "come", carol, 1, 1), 0);
  EXPECT_TRUE(carol_->Sees("kind=1 group=" + g + " name=Bob's team sender=alice member=carol"));
  carol_->Run("reply-invite " + g + " alice 1", "pfonReplyInviteJoinGroup(");
  EXPECT_TRUE(carol_->Sees("pfonReplyInviteJoinGroup(clientNo=") &&
              carol_->Seen("reason=200 group=" + g + " member=alice confirm=1") == 1);
  // The sender tells how someone came in: carol for an accepted invitation, alice where she let a
  // member in herself. The count at the end of the test relies on this.
  EXPECT_TRUE(bob_->Sees("kind=4 group=" + g + " name=Bob's team sender=carol member=carol"));
  // The notice lists the group, who was invited, who invited and the answer, here 1 for yes.
  EXPECT_TRUE(AliceSees("notice(7," + g + ",carol,alice,1)"));

  // Join requests: bob leaves, asks back, is refused, asks again and is let in.
  bob_->Run("quit-group " + g, "pfonQuitGroup(");
  EXPECT_EQ(bob_->Seen("reason=200 group=" + g), 1);
  // Sender, group, member and nickname; bob has no card yet, so the nickname equals the account.
  EXPECT_TRUE(AliceSees("notice(5,bob," + g + ",bob,bob)"));
  EXPECT_TRUE(carol_->Sees("kind=5 group=" + g + " name=Bob's team sender=bob member=bob"));
  bob_->Run("join " + g + " let me back", "pfonJoinGroup(");
  // The space before the text belongs to it: the client passes on everything after the group id.
  EXPECT_TRUE(AliceSees("notice(0,bob," + g + ",Bob's team, let me back,bob,bob,0)"));
  // 2 refuses and 1 accepts. The refusal uses up the request, so bob has to ask again before alice
  // can let him in.
  ASSERT_EQ(ReplyRequestJoinGroup(&s, g.c_str(), "bob", 2), 0);
  EXPECT_TRUE(AliceSees("replyJoin(" + std::to_string(s) + ",200," + g + ",bob,2)"));
  EXPECT_TRUE(bob_->Sees("kind=2 group=" + g + " name=Bob's team sender=alice member=bob"));
  bob_->Run("join " + g + " please", "pfonJoinGroup(");
  EXPECT_TRUE(AliceSees("notice(0,bob," + g + ",Bob's team, please,bob,bob,0)"));
  ASSERT_EQ(ReplyRequestJoinGroup(&s, g.c_str(), "bob", 1), 0);
  EXPECT_TRUE(AliceSees("replyJoin(" + std::to_string(s) + ",200," + g + ",bob,1)"));
  // The first such line came from the invitation, so two are needed here to know that the second
  // admission arrived. For carol one is enough, as she was not yet a member the first time.
  EXPECT_TRUE(bob_->Sees("kind=4 group=" + g + " name=Bob's team sender=alice member=bob", 2));
  EXPECT_TRUE(carol_->Sees("kind=4 group=" + g + " name=Bob's team sender=alice member=bob"));

  // Member cards: set by the owner, read back with the phone.
  MemberCardRecord card{};
  strcpy(card.member, "bob");
  strcpy(card.groupId, g.c_str());
  strcpy(card.display, "Bobby");
  strcpy(card.tel, "555");
  strcpy(card.remark, "plays bass");
  // The result line shows this 9 again, so the callback is handed the card that was passed in.
  card.role = 9;
  ASSERT_EQ(ModifyMemberCard(&s, &card), 0);
  EXPECT_TRUE(AliceSees("cardChange(" + std::to_string(s) + ",200,bob,Bobby,9)"));
  ASSERT_EQ(QueryGroupMemberCard(&s, g.c_str(), "bob"), 0);
  // Unlike the change result this is read from the server; the final 1 is the speak state.
  EXPECT_TRUE(AliceSees("card(" + std::to_string(s) + ",200,bob," + g + ",Bobby,555,plays bass,1)"));

  // Roles by the clamp: -5 goes as 1, 2 as 2, 7 as 3 (which the server refuses).
  ASSERT_EQ(SetGroupMemberRole(&s, g.c_str(), "carol", 2), 0);
  EXPECT_TRUE(AliceSees("role(" + std::to_string(s) + ",200)"));
  EXPECT_TRUE(bob_->Sees("kind=9 group=" + g + " name=Bob's team sender=alice member=carol"));
  ASSERT_EQ(SetGroupMemberRole(&s, g.c_str(), "carol", -5), 0);
  // The serial is new for each call, so this line cannot be the result of the role set before.
  EXPECT_TRUE(AliceSees("role(" + std::to_string(s) + ",200)"));
  ASSERT_EQ(SetGroupMemberRole(&s, g.c_str(), "carol", 7), 0);
  EXPECT_TRUE(AliceSees("role(" + std::to_string(s) + ",403)"));
  // Two changes were accepted, the 2 and the -5 that goes out as 1, so bob hears twice.
  EXPECT_TRUE(bob_->Sees("kind=9 group=" + g, 2));
  ASSERT_EQ(QueryGroupMember(&s, g.c_str(), "", 0), 0);
  // Members come in the order they joined. Bob was second at first but left and came back, so he
  // is now last, and his display name from the card stands in for his account.
  EXPECT_TRUE(AliceSees("members(" + std::to_string(s) + ",200," + g + ",3,alice/alice;carol/carol;bob/Bobby)"));

  // Speaking: a banned bob cannot send to the group; allowed again, his message reaches both.
  ASSERT_EQ(ForbidMemberSpeak(&s, g.c_str(), "bob", 1), 0);
  EXPECT_TRUE(AliceSees("ban(" + std::to_string(s) + ",200," + g + ",bob,1)"));
  EXPECT_TRUE(carol_->Sees("kind=10 group=" + g + " name=Bob's team sender=alice member=bob"));
  bob_->Run("send " + g + " muted?", "pfonSendTextMessage(");
  // The refusal comes as an ordinary send result with 403, so the client has to look at the reason
  // and not only at the arrival of a result.
  EXPECT_TRUE(bob_->Sees("pfonSendTextMessage(clientNo=") && bob_->Seen("reason=403 id=") == 1);
  ASSERT_EQ(ForbidMemberSpeak(&s, g.c_str(), "bob", 0), 0);
  EXPECT_TRUE(AliceSees("ban(" + std::to_string(s) + ",200," + g + ",bob,0)"));
  bob_->Run("send " + g + " hello group", "pfonSendTextMessage(");
  // The last number marks a group message, and the receiver is the group and not alice.
  EXPECT_TRUE(AliceSees("msg(bob," + g + ",hello group,1)"));
  EXPECT_TRUE(carol_->Sees("from=bob to=" + g + " text=hello group"));

  // Alice's messages reach bob and carol once each, in the order sent.
  for (int i = 1; i <= 3; ++i) {
    const std::string text = "note " + std::to_string(i);
    ASSERT_EQ(SendTextMessage(&s, g.c_str(), text.c_str(), 1, "", nullptr), 0);
    // Each result is awaited before the next send, which fixes the order that the peers are
    // compared against.
    EXPECT_TRUE(AliceSees("sent(" + std::to_string(s) + ",200)"));
  }
  for (Peer* p : {bob_.get(), carol_.get()}) {
    // Waiting for the last note first means the earlier ones should be in the log when it is read
    // once below.
    ASSERT_TRUE(p->Sees("text=note 3"));
    std::vector<std::string> got;
    for (const std::string& l : p->Lines()) {
      if (l.find("pfonReceiveMessage(") != std::string::npos && l.find("text=note ") != std::string::npos)
        got.push_back(l.substr(l.find("text=note ")));
    }
    // The list must match exactly, so a repeated, missing or swapped note fails. The tail is part
    // of the cut text and shows that the notes were not delivered as offline messages.
    EXPECT_EQ(got, (std::vector<std::string>{"text=note 1 offline=0)", "text=note 2 offline=0)",
                                             "text=note 3 offline=0)"}));
  }
  EXPECT_EQ(Count(grouptest::Lines(), "msg(bob," + g + ",hello group,1)"), 1);
  EXPECT_EQ(carol_->Seen("text=hello group"), 1);

  // Message rule: notices off for alice show in her group list; the discussion group has no rule.
  ASSERT_EQ(SetGroupMessageRule(&s, g.c_str(), false), 0);
  // The line repeats the host's false as 0, while the request carries it as 2; that 2 is what the
  // group list below shows.
  EXPECT_TRUE(AliceSees("rule(" + std::to_string(s) + ",200," + g + ",0)"));
  ASSERT_EQ(QueryOwnGroup(&s, "", 0, 0), 0);
  // Each entry is id, discussion flag and notice setting. Alice has two groups so far: the team
  // with 0 and 2, the chat with 1 and 1.
  EXPECT_TRUE(AliceSees("own(" + std::to_string(s) + ",200,2," + g + "/0/2;" + d + "/1/1)"));
  ASSERT_EQ(QueryGroupDetail(&s, g.c_str()), 0);
  EXPECT_TRUE(AliceSees("detail(" + std::to_string(s) + ",200," + g + ",Bob's team,3,0)"));

  // Search, plain and paged; the discussion group is never found.
  const std::string g2 = CreateAndGetId("team two", false, 1);
  ASSERT_EQ(SearchPublicGroups(&s, 1, "team"), 0);
  EXPECT_TRUE(AliceSees("search(" + std::to_string(s) + ",200,1,team,2," + g + ")"));
  ASSERT_EQ(SearchPublicGroupsPaging(&s, 1, "team", 2, 1), 0);
  // Page 2 with one entry per page gives a count of 1, the second of the two groups, and then the
  // page number.
  EXPECT_TRUE(AliceSees("searchPaging(" + std::to_string(s) + ",200,1,team,1,2)"));
  ASSERT_EQ(SearchPublicGroupsPaging(&s, 1, "chat", 1, 10), 0);
  // No hit is still a result of 200 with a count of 0.
  EXPECT_TRUE(AliceSees("searchPaging(" + std::to_string(s) + ",200,1,chat,0,1)"));

  // Removal and dismissal.
  ASSERT_EQ(DeleteGroupMember(&s, g.c_str(), "carol"), 0);
  EXPECT_TRUE(AliceSees("remove(" + std::to_string(s) + ",200," + g + ",carol)"));
  EXPECT_TRUE(carol_->Sees("kind=6 group=" + g + " name=Bob's team sender=alice member=carol"));
  // The one removed and those who stay both get the notice.
  EXPECT_TRUE(bob_->Sees("kind=6 group=" + g + " name=Bob's team sender=alice member=carol"));
  // Modification: the result hands back the host's record; bob hears of the new name.
  ModifyGroupInfo info{};
  strcpy(info.groupId, g.c_str());
  strcpy(info.groupName, "Bob's band");
  strcpy(info.declared, "louder");
  info.permission = 1;
  // Comes back unchanged in the result line, which shows that the record is the host's own and not
  // one made from the reply.
  info.reserved = 5;
  ASSERT_EQ(ModifyGroup(&s, &info), 0);
  EXPECT_TRUE(AliceSees("modify(" + std::to_string(s) + ",200," + g + ",Bob's band,5)"));
  EXPECT_TRUE(bob_->Sees("kind=8 group=" + g + " name=Bob's band sender=alice member=alice"));
  // Looked at only after bob has the notice. Carol was removed before the change and must not hear
  // the new name.
  EXPECT_EQ(carol_->Seen("name=Bob's band"), 0);
  ASSERT_EQ(DismissGroup(&s, g.c_str()), 0);
  EXPECT_TRUE(AliceSees("dismiss(" + std::to_string(s) + ",200," + g + ")"));
  // A dismissal concerns no single member, so that field is empty; the closing bracket in the text
  // makes sure of it. The new name shows that the change was stored.
  EXPECT_TRUE(bob_->Sees("kind=3 group=" + g + " name=Bob's band sender=alice member=)"));
  ASSERT_EQ(DismissGroup(&s, d.c_str()), 0);
  ASSERT_EQ(DismissGroup(&s, g2.c_str()), 0);
  EXPECT_TRUE(AliceSees("dismiss(" + std::to_string(s) + ",200," + g2 + ")"));

  // Each notice reached each member it concerns once.
  EXPECT_EQ(bob_->Seen("kind=4 group=" + g + " name=Bob's team sender=carol member=carol"), 1);
  EXPECT_EQ(bob_->Seen("kind=3 group=" + g), 1);
  EXPECT_EQ(carol_->Seen("kind=3 group=" + g), 0);  // removed before the dismissal
  EXPECT_EQ(carol_->Seen("kind=1 group=" + g), 1);
  EXPECT_EQ(carol_->Seen("kind=6 group=" + g), 1);
  EXPECT_EQ(Count(grouptest::Lines(), "notice(7," + g + ",carol,alice,1)"), 1);

  // Nothing is left in the register but the group sends, which wait for their expiry.
  qxsdk::CSnMgr::GetInstance().ExpireRequests(0);
  EXPECT_EQ(qxsdk::CSnMgr::GetInstance().RequestCount(), 0u);
}

TEST_F(GroupsE2E, RefusedRequestsLeaveNothingPending) {
  // The id has one character more than the 33 that a create reply may bring. Such texts must be
  // refused and not cut.
  const std::string long_id(34, 'g'), long_member(65, 'm');
  int s = 0;
  // Two codes are told apart: 170002 for a missing list or record, 170001 for a text that is too
  // long.
  EXPECT_EQ(InviteJoinGroup(&s, "g1", "", nullptr, 2, 0), 170002);
  EXPECT_EQ(ReplyRequestJoinGroup(&s, long_id.c_str(), "bob", 1), 170001);
  EXPECT_EQ(DeleteGroupMember(&s, "g1", long_member.c_str()), 170001);
  EXPECT_EQ(CreateGroup(&s, std::string(129, 'n').c_str(), 0, "", "", 0, "", 0, 0, "", false), 170001);
  EXPECT_EQ(ModifyGroup(&s, nullptr), 170002);
  // A value no call here has set, so the check after the refused call shows that the serial was
  // not written.
  s = 12345;
  EXPECT_EQ(ModifyMemberCard(&s, nullptr), -1);
  EXPECT_EQ(s, 12345);
  // Refused by the request manager: the record goes with the request.
  EXPECT_EQ(QuitGroup(&s, nullptr), 171130);
  EXPECT_EQ(JoinGroup(&s, "", "x"), 171130);
  EXPECT_EQ(QueryGroupMemberCard(&s, "g1", nullptr), 171130);
  // The refused calls returned at once, so the count is read without waiting; a record kept from
  // one of them would show here.
  EXPECT_EQ(qxsdk::CSnMgr::GetInstance().RequestCount(), 0u);
  // A NULL keyword searches with an empty one; a server refusal is a result like any other.
  ASSERT_EQ(SearchPublicGroups(&s, 1, nullptr), 0);
  // The line shows null although the request went out with an empty keyword: the host gets back
  // what it passed in. There is no hit, so the list is null as well.
  EXPECT_TRUE(AliceSees("search(" + std::to_string(s) + ",200,1,null,0,null)"));
  ASSERT_EQ(DismissGroup(&s, "g999"), 0);
  EXPECT_TRUE(AliceSees("dismiss(" + std::to_string(s) + ",404,g999)"));
  EXPECT_EQ(qxsdk::CSnMgr::GetInstance().RequestCount(), 0u);
}

// The inner message of the request alice's connection carried under `serial`.
template <class M>
bool SentAs(qx::devserver::DevServer& server, qx::devserver::ConnectionId id, int serial, M* out) {
  // Polls what the server received on this connection until a frame carries the serial. The frames
  // are envelopes, so the serial is read from the outer message and the request itself is decoded
  // from its data. The loop runs at least once.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  do {
    std::vector<std::string> frames;
    server.WaitForFrames(id, 0, 1000, &frames);
    for (const std::string& f : frames) {
      MsgLiteInner env;
      // The serial is signed at the host and unsigned on the wire, hence the cast. The first match
      // decides: if its data does not decode, the answer is false without further waiting.
      if (env.ParseFromString(f) && env.clientno() == static_cast<uint32_t>(serial))
        return TProtobufCoder::DecodeMessage(out, env.data()) == 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

TEST_F(GroupsE2E, ExportsFillTheirRequestsFromHostArguments) {
  // No peers are started in this test, so the last connection is the one alice made in SetUp.
  const auto id = login_->lastConnection();
  int s = 0;
  ASSERT_EQ(SearchPublicGroups(&s, 3, nullptr), 0);
  SearchGroupsInner search;
  ASSERT_TRUE(SentAs(server_, id, s, &search));
  EXPECT_EQ(search.username(), "alice");
  EXPECT_EQ(search.searchtype(), 3u);
  EXPECT_TRUE(search.has_keyword());  // a NULL keyword goes as an empty one
  // The plain search has no paging arguments and asks for page 1 with 10 entries.
  EXPECT_EQ(search.pageno(), 1u);
  EXPECT_EQ(search.pagesize(), 10u);
  ASSERT_EQ(SearchPublicGroupsPaging(&s, 0, "k", 0, 0), 0);
  ASSERT_TRUE(SentAs(server_, id, s, &search));
  EXPECT_TRUE(search.has_pageno() && search.has_pagesize());
  // Together with the presence checks, a sum of 0 shows that both zeros were sent as given and not
  // replaced by 1 and 10.
  EXPECT_EQ(search.pageno() + search.pagesize(), 0u);

  for (bool notice : {true, false}) {
    ASSERT_EQ(SetGroupMessageRule(&s, "g1", notice), 0);
    SetGroupMessageRuleInner rule;
    ASSERT_TRUE(SentAs(server_, id, s, &rule));
    // Switching notices off is sent as 2 and not as 0; the push number is 1 either way.
    EXPECT_EQ(rule.notice(), notice ? 1u : 2u);
    EXPECT_EQ(rule.push(), 1u);
  }

  const char* members[] = {"bob", "bob"};
  ASSERT_EQ(InviteJoinGroup(&s, "g1", nullptr, members, 2, 0), 0);
  InviteJoinGroupInner invite;
  ASSERT_TRUE(SentAs(server_, id, s, &invite));
  EXPECT_EQ(invite.members_size(), 2);
  // The builder would leave a null declaration out, so its presence shows that the export turns
  // null into an empty text first. The repeated name is sent twice.
  EXPECT_TRUE(invite.has_declared());
  EXPECT_TRUE(invite.has_confirm());

  ASSERT_EQ(QueryOwnGroup(&s, nullptr, 0, 0), 0);
  GetOwnerGroupsInner own;
  ASSERT_TRUE(SentAs(server_, id, s, &own));
  EXPECT_EQ(own.username(), "alice");
  // Null has the same effect as an empty border: the list starts at the beginning.
  EXPECT_FALSE(own.has_bordergroupid() || own.has_target());
  EXPECT_TRUE(own.has_pagesize());

  ASSERT_EQ(CreateGroup(&s, "plain", -1, nullptr, "", 0, nullptr, 0, 0, nullptr, false), 0);
  CreateGroupInner create;
  ASSERT_TRUE(SentAs(server_, id, s, &create));
  // Null and empty texts are mixed on purpose and both leave their fields out, as does the type of
  // -1. Scope and permission are sent although they are 0.
  EXPECT_FALSE(create.has_type() || create.has_province() || create.has_city() || create.has_declared() ||
               create.has_isdismiss() || create.has_groupdomain() || create.has_isdiscuss());
  EXPECT_TRUE(create.has_scope() && create.has_permission());

  ASSERT_EQ(SetGroupMemberRole(&s, "g1", "bob", -5), 0);
  SetGroupMemberRoleInner role;
  ASSERT_TRUE(SentAs(server_, id, s, &role));
  EXPECT_EQ(role.role(), 1u);
  EXPECT_TRUE(AliceSees("create("));
  // Any result code will do, hence the text that stops after the serial; by now s is the serial of
  // the role request.
  EXPECT_TRUE(AliceSees("role(" + std::to_string(s) + ","));
  qxsdk::CSnMgr::GetInstance().ExpireRequests(0);
  // The lines are ignored and the helper serves as a plain poll, because results still on their
  // way may take a moment to leave the register.
  EXPECT_TRUE(grouptest::WaitFor(
      [](const std::vector<std::string>&) { return qxsdk::CSnMgr::GetInstance().RequestCount() == 0; }, kWaitMs));
}

}  // namespace
