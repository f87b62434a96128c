// Group results and notices in the client layer, fired through their client-layer slots as the
// core fires them: each result carries what its request stored, is delivered once, and leaves
// nothing in the register; each notice reaches the host as the record of its audit type.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "events/client_table.h"
#include "events/register/sn_mgr.h"
#include "events/client_voq.h"
#include "platform/clock.h"
#include "qxsdk/qxsdk.h"
#include "groups/group_host.h"

namespace qxsdk {
namespace {

class GroupEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MessageCallBackInterface m = grouptest::Table();
    CClientVOQ::GetInstance().SetMessageTable(m);
    // The register is shared by the whole process, so entries from an earlier test would upset the
    // counts.
    CSnMgr::GetInstance().ClearForTest();
    // Serials start at 501 in each test. The lambda holds the fixture's address, so TearDown must
    // take it out before the fixture is destroyed.
    CSnMgr::GetInstance().SetSerialSource([this] { return ++serial_; });
    FillClientCallBackInterface(&slots_);
  }
  void TearDown() override {
    CClientVOQ::GetInstance().StopDelivery();
    CSnMgr::GetInstance().SetSerialSource(nullptr);
    // Every scenario ends with nothing pending.
    EXPECT_EQ(CSnMgr::GetInstance().RequestCount(), 0u);
  }
  // Returns just the host calls caused by this one step. Old lines are cleared first, and the new
  // ones are read only after StopDelivery, by which time the host calls must be done. Tests call
  // this repeatedly, so a stop must not prevent later deliveries.
  std::vector<std::string> Fire(const std::function<void(ClientCallBackInterface&)>& fire) {
    grouptest::ClearLines();
    fire(slots_);
    CClientVOQ::GetInstance().StopDelivery();
    return grouptest::Lines();
  }
  CSnMgr& Mgr() { return CSnMgr::GetInstance(); }
  ClientCallBackInterface slots_{};
  int serial_ = 500;
};

TEST_F(GroupEventsTest, ResultsCarryWhatTheirRequestStored) {
  // A null and an empty entry among the invited. Both come back as null, and the count stays 3.
  const char* invited[] = {"b", nullptr, ""};
  MemberCardRecord card{};
  strcpy(card.member, "bob");
  strcpy(card.groupId, "g1");
  strcpy(card.display, "Bobby");
  card.role = 2;
  ModifyGroupInfo info{};
  strcpy(info.groupId, "g1");
  strcpy(info.groupName, "renamed");
  info.reserved = 7;
  // In want, '#' stands for the serial, which is known only once store has run. Cases whose store
  // returns 0 register nothing and fire with a fixed serial, such as 77. For a create that means
  // code 170098 and no record, while role and own-group results are delivered without any request.
  struct Case {
    const char* name;
    std::function<int()> store;  // the export's record; returns its serial (0: none)
    std::function<void(ClientCallBackInterface&, unsigned)> fire;
    std::vector<std::string> want;
  } cases[] = {
      {"create", [&] { return Mgr().AddCreateGroupRequest("team", 1, "", "", 1, "decl", 1, 0, "", 1); },
       [](auto& t, unsigned s) { t.onCreateGroup(s, 200, "g100001"); }, {"create(#,200,g100001,team,decl,1)"}},
      {"create with an id of 33 characters",
       [&] { return Mgr().AddCreateGroupRequest("team", 1, "", "", 1, "", 1, 0, "", 0); },
       [](auto& t, unsigned s) { t.onCreateGroup(s, 200, std::string(33, 'g').c_str()); },
       {"create(#,200," + std::string(33, 'g') + ",team,,0)"}},
      // A success without an id the record can hold is no success: the host gets no group.
      {"create with an id of 34 characters",
       [&] { return Mgr().AddCreateGroupRequest("team", 1, "", "", 1, "", 1, 0, "", 0); },
       [](auto& t, unsigned s) { t.onCreateGroup(s, 200, std::string(34, 'g').c_str()); },
       {"create(#,171132,,team,,0)"}},
      {"create with no id", [&] { return Mgr().AddCreateGroupRequest("team", 1, "", "", 1, "", 1, 0, "", 0); },
       [](auto& t, unsigned s) { t.onCreateGroup(s, 200, nullptr); }, {"create(#,171132,,team,,0)"}},
      {"create with an empty id", [&] { return Mgr().AddCreateGroupRequest("team", 1, "", "", 1, "", 1, 0, "", 0); },
       [](auto& t, unsigned s) { t.onCreateGroup(s, 200, ""); }, {"create(#,171132,,team,,0)"}},
      {"create refused", [&] { return Mgr().AddCreateGroupRequest("team", 1, "", "", 1, "", 1, 0, "", 0); },
       [](auto& t, unsigned s) { t.onCreateGroup(s, 520300, nullptr); }, {"create(#,520300,,team,,0)"}},
      {"create without a request", [] { return 0; }, [](auto& t, unsigned) { t.onCreateGroup(77, 200, "g9"); },
       {"create(77,170098,null)"}},
      {"dismiss", [&] { return Mgr().AddCharRequest("g1"); },
       [](auto& t, unsigned s) {
         // The first result takes the request out of the register, so the second finds nothing and
         // only one line is expected.
         t.onDismissGroup(s, 200);
         t.onDismissGroup(s, 200);  // a second result for the serial reaches no host function
       },
       {"dismiss(#,200,g1)"}},
      {"quit refused", [&] { return Mgr().AddCharRequest("g2"); }, [](auto& t, unsigned s) { t.onQuitGroup(s, 403); },
       {"quit(#,403,g2)"}},
      {"join", [&] { return Mgr().AddCharRequest("g3"); }, [](auto& t, unsigned s) { t.onJoinGroup(s, 200); },
       {"join(#,200,g3)"}},
      {"reply to an application", [&] { return Mgr().AddReplyJoinGroupRequest("g1", "carol", 0); },
       [](auto& t, unsigned s) { t.onReplyRequestJoinGroup(s, 200); }, {"replyJoin(#,200,g1,carol,0)"}},
      {"invitation", [&] { return Mgr().AddInviteJoinGroupRequest("g1", invited, 3, 1); },
       [](auto& t, unsigned s) { t.onInviteJoinGroup(s, 200); }, {"invite(#,200,g1,1,3,b;null;null)"}},
      {"reply to an invitation", [&] { return Mgr().AddReplyInviteRequest("g1", "u1", 1); },
       [](auto& t, unsigned s) { t.onReplyInviteJoinGroup(s, 200); }, {"replyInvite(#,200,g1,u1,1)"}},
      {"modify", [&] { return Mgr().AddModifyGroupRequest(info); },
       [](auto& t, unsigned s) { t.onModifyGroup(s, 200); }, {"modify(#,200,g1,renamed,7)"}},
      {"remove member", [&] { return Mgr().AddGroupMemberRequest("g1", "dave"); },
       [](auto& t, unsigned s) { t.onDeleteGroupMember(s, 200); }, {"remove(#,200,g1,dave)"}},
      {"card change", [&] { return Mgr().AddMemberCardRequest(card); },
       [](auto& t, unsigned s) { t.onModifyGroupMemberCard(s, 200); }, {"cardChange(#,200,bob,Bobby,2)"}},
      {"ban", [&] { return Mgr().AddForbidSpeakRequest("g1", "bob", 1); },
       [](auto& t, unsigned s) { t.onForbidMemberSpeakGroup(s, 200); }, {"ban(#,200,g1,bob,1)"}},
      {"message rule", [&] { return Mgr().AddMessageRuleRequest("g1", 1); },
       [](auto& t, unsigned s) { t.onSetGroupMessageRule(s, 200); }, {"rule(#,200,g1,1)"}},
      {"role", [] { return 0; }, [](auto& t, unsigned) { t.onSetGroupMemberRole(40, 200); }, {"role(40,200)"}},
      {"own groups", [] { return 0; },
       [](auto& t, unsigned) {
         // Flags come out as numbers: true gives 1, and an absent isNotice gives 0.
         t.onQueryOwnGroup(41, 200, R"({"groups":[{"groupId":"g1","isDiscuss":true,"isNotice":2},{"groupId":"g2","isDiscuss":false}]})");
       },
       {"own(41,200,2,g1/1/2;g2/0/0)"}},
      {"own groups without text", [] { return 0; }, [](auto& t, unsigned) { t.onQueryOwnGroup(42, 200, nullptr); },
       {"own(42,200,0,)"}},
      {"detail names the group of its request", [&] { return Mgr().AddCharRequest("g1"); },
       [](auto& t, unsigned s) { t.onQueryGroupDetail(s, 200, R"({"name":"team","numbers":3,"isDiscuss":true})"); },
       {"detail(#,200,g1,team,3,1)"}},
      {"detail that does not parse", [&] { return Mgr().AddCharRequest("g1"); },
       [](auto& t, unsigned s) { t.onQueryGroupDetail(s, 200, "{{"); }, {"detail(#,200,,,0,0)"}},
      {"card reads the phone", [&] { return Mgr().AddGroupMemberRequest("g1", "bob"); },
       [](auto& t, unsigned s) {
         // The text itself supplies every field expected here. In the next case it is unusable,
         // and only member and group are filled in, from the stored request.
         t.onQueryGroupMemberCard(s, 200, R"({"display":"B","groupid":"g1","member":"bob","phone":"555",)"
                                          R"("remark":"r","speakState":0})");
       },
       {"card(#,200,bob,g1,B,555,r,0)"}},
      {"card that does not parse falls back to the request", [&] { return Mgr().AddGroupMemberRequest("g1", "bob"); },
       [](auto& t, unsigned s) { t.onQueryGroupMemberCard(s, 171137, ""); }, {"card(#,171137,bob,g1,,,,0)"}},
      {"search", [&] { return Mgr().AddSearchGroupRequest(1, "team", 1, 10, 0); },
       [](auto& t, unsigned s) { t.onSearchPublicGroup(s, 200, R"({"groups":[{"groupId":"g5"}]})"); },
       {"search(#,200,1,team,1,g5)"}},
      {"paged search", [&] { return Mgr().AddSearchGroupRequest(2, "team", 3, 5, 1); },
       [](auto& t, unsigned s) { t.onSearchPublicGroup(s, 200, nullptr); }, {"searchPaging(#,200,2,team,0,3)"}},
      {"members", [&] { return Mgr().AddCharRequest("g1"); },
       [](auto& t, unsigned s) {
         // The second member has no nickName and is still listed, with an empty name after the
         // slash.
         t.onQueryGroupMember(s, 200, R"({"groupid":"g1","members":[{"nickName":"A","member":"a"},{"member":"b"}]})");
       },
       {"members(#,200,g1,2,a/A;b/)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The request has to be stored before the result is fired, since the result looks it up by
    // this serial.
    unsigned serial = static_cast<unsigned>(c.store());
    std::vector<std::string> want = c.want;
    // Works on a copy because the table is const here. Expectations without the mark, such as
    // "role(40,200)", stay as they are.
    for (std::string& w : want) {
      const size_t mark = w.find('#');
      if (mark != std::string::npos) w.replace(mark, 1, std::to_string(serial));
    }
    EXPECT_EQ(Fire([&](auto& t) { c.fire(t, serial); }), want);
    // Checked after each case so that a leftover request is reported under the name of its case,
    // and not just once in TearDown.
    EXPECT_EQ(Mgr().RequestCount(), 0u);
  }
}

TEST_F(GroupEventsTest, ACreateWhoseReplyComesAfterTheRegisterLetItGoGets170098) {
  // Has to exist before the request is stored, so that the request's age is measured on the clock
  // the test moves.
  qx::ScopedManualClock clock;
  unsigned serial = static_cast<unsigned>(Mgr().AddCreateGroupRequest("late", 0, "", "", 0, "", 0, 0, "", 0));
  // One millisecond past the maximum age. The late result is then treated like one that never had
  // a request: 170098 and no record, even though the core reported 200.
  clock->AdvanceMs(CSnMgr::kMaxAgeMs + 1);
  EXPECT_EQ(Fire([&](auto& t) { t.onCreateGroup(serial, 200, "g1"); }),
            std::vector<std::string>{"create(" + std::to_string(serial) + ",170098,null)"});
}

// One text carries the fields of all audit types, so the cases differ only in auditType and show
// which fields each record picks. The ext value is JSON inside a string, hence the escaped quotes.
// A non-empty extra must begin with a comma, because it is put right before the closing brace.
std::string NoticeJson(int audit, const std::string& extra = "") {
  return R"({"groupId":"g1","groupName":"Team","member":"bob","nickname":"Bob","admin":"alice",)"
         R"("declared":"hi","dateCreated":"1700","confirm":1,"ext":"{\"role\":2}","auditType":)" +
         std::to_string(audit) + extra + "}";
}

// Hands the message straight to the notice handler, without the version check that received
// messages go through. The sender set here is what fills "alice" in the records when the text
// names no admin.
void Notice(const std::string& userData) {
  MessageRecord msg{};
  msg.msgType = 9;
  strcpy(msg.sender, "alice");
  // The record was zeroed and the last byte is left alone, so even a text that is too long stays
  // terminated.
  strncpy(msg.userData, userData.c_str(), sizeof msg.userData - 1);
  CClientVOQ::GetInstance().HandleGroupNtyMsg(&msg);
}

TEST_F(GroupEventsTest, EveryAuditTypeGivesItsKindAndRecord) {
  // These sizes are the memory layout the host sees. A changed field or different padding stops
  // the build here, before a host could read a record wrongly.
  static_assert(sizeof(GroupNoticeRecord1) == 960 && sizeof(GroupNoticeRecord2) == 960, "kinds 0 and 1");
  static_assert(sizeof(GroupNoticeRecord3) == 956 && sizeof(GroupNoticeRecord4) == 249, "kinds 2 and 3");
  static_assert(sizeof(GroupNoticeRecord5) == 443 && sizeof(GroupNoticeRecord7) == 512, "kinds 4 to 7");
  static_assert(sizeof(GroupNoticeRecord10) == 1339 && sizeof(GroupNoticeRecord12) == 447, "kinds 8 to 10");
  static_assert(sizeof(ModifyGroupInfo) == 1332 && sizeof(MemberCardRecord) == 916, "host records");
  static_assert(offsetof(GroupNoticeRecord2, sender) == 4, "the invitation's confirm comes first");
  // The kind, the first number in each line, is not simply the audit type less one. That holds for
  // 1 to 8, but 9 and 11 give no event, so 10 becomes kind 8, 12 becomes 9 and 13 becomes 10. Type
  // 10 passes ext on as text, while 12 and 13 take the role out of it.
  const struct {
    int audit;
    const char* want;  // nullptr: no event
  } cases[] = {
      {1, "notice(0,alice,g1,Team,hi,Bob,bob,1)"},
      {2, "notice(1,1,alice,g1,bob,Bob)"},
      {3, "notice(2,alice,g1,bob,hi)"},
      {4, "notice(3,alice,g1,Team,1700)"},
      {5, "notice(4,alice,g1,bob,Bob)"},
      {6, "notice(5,alice,g1,bob,Bob)"},
      {7, "notice(6,g1,bob,alice,1)"},
      {8, "notice(7,g1,bob,alice,1)"},
      {9, nullptr},
      {10, "notice(8,g1,bob,{\"role\":2})"},
      {11, nullptr},
      {12, "notice(9,g1,bob,Bob,2)"},
      {13, "notice(10,g1,bob,Bob,2)"},
      {0, nullptr},
      {99, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.audit);
    auto lines = Fire([&](auto&) { Notice(NoticeJson(c.audit)); });
    // A null want means that the host must not be called at all, not that it gets an empty record.
    if (c.want == nullptr) {
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{c.want});
    }
  }
}

// The order of attempts matters: the text is read as JSON first, and single quotes are exchanged
// only when that fails. Exchanging them up front would break a valid text such as the one with
// "o'neil".
TEST_F(GroupEventsTest, NoticeTextsAreReadAsTheyStandAndCutToTheirFields) {
  // Not JSON as it stands: single quotes stand for double ones.
  EXPECT_EQ(Fire([](auto&) { Notice("{'groupId':'g7','member':'carol','nickname':'C','auditType':5}"); }),
            std::vector<std::string>{"notice(4,alice,g7,carol,C)"});
  // Valid JSON keeps its apostrophes.
  EXPECT_EQ(Fire([](auto&) { Notice(R"({"groupId":"g8","member":"o'neil","nickname":"O'Neil","auditType":6})"); }),
            std::vector<std::string>{"notice(5,alice,g8,o'neil,O'Neil)"});
  // The 100 characters of the member are cut to 64 and the 200 of the nickname to 128. The role
  // after them is still read, so a long field does not cost the rest of the notice.
  const std::string long_member(100, 'm'), long_nick(200, 'n');
  EXPECT_EQ(Fire([&](auto&) {
              Notice(R"({"groupId":"g1","member":")" + long_member + R"(","nickname":")" + long_nick +
                     R"(","ext":"{\"role\":3}","auditType":12})");
            }),
            std::vector<std::string>{"notice(9,g1," + long_member.substr(0, 64) + "," + long_nick.substr(0, 128) +
                                     ",3)"});
  // Neither an empty text nor one that stays unreadable after the quote exchange produces an
  // event.
  EXPECT_TRUE(Fire([](auto&) { Notice(""); }).empty());
  EXPECT_TRUE(Fire([](auto&) { Notice("not a notice"); }).empty());
}

TEST_F(GroupEventsTest, ATypeNineMessageInVersionOrderBecomesANotice) {
  CClientVOQ& c = CClientVOQ::GetInstance();
  // Both versions are set to 20, so the message with version 21 is the next in order and is
  // handled at once.
  c.SetNewVersion(20);
  c.SetLastFetchedVersion(20);
  // The notice travels as the message's domain, as it stands (not base64).
  std::string json = R"({"msgType":9,"msgSender":"alice","msgReceiver":"g1","msgDateCreated":"1700","version":21,)"
                     R"("msgDomain":"{\"groupId\":\"g1\",\"groupName\":\"Bob's team\",\"auditType\":4}"})";
  // The last field is empty because the domain has no dateCreated; the message's own
  // msgDateCreated of 1700 is not used in its place. The apostrophe in the group name survives
  // here too.
  EXPECT_EQ(Fire([&](auto& t) { t.onReceiveMessage(21, json.c_str()); }),
            std::vector<std::string>{"notice(3,alice,g1,Bob's team,)"});
  // A notice moves the fetched version on just as it reaches the host, from 20 to 21.
  EXPECT_EQ(c.GetLastFetchedVersion(), 21u);
}

}  // namespace
}  // namespace qxsdk
