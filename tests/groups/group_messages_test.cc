// The group builders and readers: which fields each request carries for given host arguments
// (the "when non-empty", "when given" and "always" rules and the omitted defaults), the
// refusals, and the exact JSON each reply body gives.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <functional>
#include <string>

#include "group/ConfirmInviteJoinGroup.pb.h"
#include "group/CreateGroup.pb.h"
#include "group/CreateGroupResp.pb.h"
#include "group/DeleteGroupMember.pb.h"
#include "group/ForbidMemberSpeak.pb.h"
#include "group/GetGroupDetailResp.pb.h"
#include "group/GetGroupMembers.pb.h"
#include "group/GetGroupMembersResp.pb.h"
#include "group/GetOwnerGroups.pb.h"
#include "group/GetOwnerGroupsResp.pb.h"
#include "group/InviteJoinGroup.pb.h"
#include "group/ModifyGroup.pb.h"
#include "group/ModifyMemberCard.pb.h"
#include "group/QueryGroupMemberCardResp.pb.h"
#include "group/SearchGroups.pb.h"
#include "group/SearchGroupsResp.pb.h"
#include "group/SetGroupMemberRole.pb.h"
#include "group/SetGroupMessagRule.pb.h"
#include "schema/coder.h"
#include "schema/group_messages.h"

namespace {

using namespace qx::schema;

// Decodes a built body back into its message, so the tests check fields and not bytes. A failed
// decode is recorded but does not stop the test; the caller then goes on with whatever m holds.
template <class M>
M Parse(const std::string& body) {
  M m;
  EXPECT_EQ(TProtobufCoder::DecodeMessage(&m, body), 0);
  return m;
}

// Encodes a message the way a reply body arrives, so the readers get input that went through the
// same coder. The result is copied into a string of its own because the coder ends with this
// function.
std::string Frame(const google::protobuf::MessageLite& m) {
  TProtobufCoder coder;
  EXPECT_EQ(coder.EncodeMessage(m), 0);
  return std::string(coder.Encoded());
}

// The reader's text in compact form, for comparison with the expected JSON.
std::string Compact(const std::string& json) {
  // Parsing and printing again drops white space but keeps the order of members, so the expected
  // texts below fix that order too. Text that does not parse comes back with a prefix, which makes
  // the comparison fail and shows the text. The printed buffer and the tree are separate
  // allocations, and each has its own release call.
  cJSON* root = cJSON_Parse(json.c_str());
  if (root == nullptr) return "unparsable: " + json;
  char* text = cJSON_PrintUnformatted(root);
  std::string out = text;
  cJSON_free(text);
  cJSON_Delete(root);
  return out;
}

TEST(GroupRequests, CreateFillsOnlyWhatItsRulesAsk) {
  // Each case pairs host arguments with a check on the decoded request. The arguments come from a
  // lambda that is called on the spot, so a case sets only the members it is about and leaves the
  // rest at their defaults.
  struct Case {
    const char* name;
    CreateGroupArgs args;
    std::function<void(const CreateGroupInner&)> check;
  } cases[] = {
      {"name and type -1: fields 1, 2, 6, 8 only",
       [] {
         CreateGroupArgs a;
         a.groupName = "team";
         a.type = -1;
         // Empty texts, not null ones: an empty province, city, declaration or domain must leave
         // its field out of a create request.
         a.province = "";
         a.city = "";
         a.declared = "";
         a.groupDomain = "";
         return a;
       }(),
       [](const CreateGroupInner& m) {
         EXPECT_EQ(m.username(), "alice");
         EXPECT_EQ(m.groupname(), "team");
         EXPECT_FALSE(m.has_type());
         EXPECT_FALSE(m.has_province() || m.has_city() || m.has_declared() || m.has_groupdomain());
         // Presence is checked apart from the value, because the getter of a missing field also
         // returns 0. Scope and permission have to be sent even when they are 0.
         EXPECT_TRUE(m.has_scope());
         EXPECT_EQ(m.scope(), 0u);
         EXPECT_TRUE(m.has_permission());
         EXPECT_EQ(m.permission(), 0u);
         EXPECT_FALSE(m.has_isdismiss());
         EXPECT_FALSE(m.has_isdiscuss());
       }},
      {"type 0 is sent, type -2 as 4294967294",
       [] {
         CreateGroupArgs a;
         a.groupName = "t";
         a.type = -2;
         // Only -1 means "no type". Any other negative number goes out as its unsigned 32-bit
         // value: -2 becomes 4294967296 - 2 = 4294967294.
         return a;
       }(),
       [](const CreateGroupInner& m) { EXPECT_EQ(m.type(), 4294967294u); }},
      {"isDismiss 3 and the discussion flag",
       [] {
         CreateGroupArgs a;
         a.groupName = "t";
         a.isDismiss = 3;
         a.isDiscuss = true;
         a.province = "p";
         a.city = "c";
         a.declared = "d";
         a.groupDomain = "dom";
         return a;
       }(),
       [](const CreateGroupInner& m) {
         EXPECT_EQ(m.isdismiss(), 3u);
         // The flag travels as the number 1. When it is false the field is left out, as the first
         // case shows.
         EXPECT_EQ(m.isdiscuss(), 1u);
         EXPECT_EQ(m.province(), "p");
         EXPECT_EQ(m.city(), "c");
         EXPECT_EQ(m.declared(), "d");
         EXPECT_EQ(m.groupdomain(), "dom");
       }},
      {"isDismiss -5 leaves field 9 out",
       [] {
         CreateGroupArgs a;
         a.groupName = "t";
         a.isDismiss = -5;
         // A negative number is dropped here instead of wrapping as the type does, so the two
         // fields follow different rules.
         return a;
       }(),
       [](const CreateGroupInner& m) { EXPECT_FALSE(m.has_isdismiss()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body;
    // Has to stop the test on failure, since the check below would otherwise decode a body that
    // was never built.
    ASSERT_EQ(BuildCreateGroup("alice", c.args, &body), 0);
    c.check(Parse<CreateGroupInner>(body));
  }
}

TEST(GroupRequests, RefusalsBuildNothing) {
  // One body serves all the cases and is never reset, so a builder that writes before it refuses
  // is caught by the comparison in the loop, and the cases after it fail as well.
  std::string body = "untouched";
  const char* one[] = {"bob"};
  // The builders take different arguments, so each call is wrapped in a lambda of one common
  // shape. The lambdas refer to body and must run while it is alive.
  struct Case {
    const char* name;
    std::function<int()> build;
  } cases[] = {
      {"create without name", [&] { return BuildCreateGroup("a", CreateGroupArgs{}, &body); }},
      {"create with empty name",
       [&] {
         CreateGroupArgs a;
         a.groupName = "";
         return BuildCreateGroup("a", a, &body);
       }},
      {"dismiss empty id", [&] { return BuildGroupOfAccount(group_type::kDismiss, "a", "", &body); }},
      {"quit null id", [&] { return BuildGroupOfAccount(group_type::kQuit, "a", nullptr, &body); }},
      {"join empty id", [&] { return BuildJoinGroup("a", "", "d", &body); }},
      {"reply join without member", [&] { return BuildReplyJoinGroup("a", "g1", "", 1, &body); }},
      {"invite null list", [&] { return BuildInviteJoinGroup("a", "g1", "", nullptr, 1, 0, &body); }},
      {"invite count 0", [&] { return BuildInviteJoinGroup("a", "g1", "", one, 0, 0, &body); }},
      {"reply invite without invitor", [&] { return BuildReplyInviteJoinGroup("g1", nullptr, 1, &body); }},
      {"detail empty id", [&] { return BuildGroupOfAccount(group_type::kDetail, "a", "", &body); }},
      {"modify null id", [&] { return BuildModifyGroup(ModifyGroupArgs{}, &body); }},
      {"members empty id", [&] { return BuildQueryGroupMembers("a", "", "", 10, &body); }},
      {"remove empty member", [&] { return BuildDeleteGroupMember("a", "g1", "", &body); }},
      {"card empty belong", [&] { return BuildQueryMemberCard("", "bob", &body); }},
      {"card empty member", [&] { return BuildQueryMemberCard("g1", "", &body); }},
      {"card change without member",
       [&] {
         // Only the group is set, so the refusal comes from the missing member and not from the
         // group.
         MemberCardArgs a;
         a.belong = "g1";
         return BuildModifyMemberCard(a, &body);
       }},
      {"ban empty member", [&] { return BuildForbidMemberSpeak("a", "g1", "", 1, &body); }},
      {"rule empty id", [&] { return BuildSetGroupMessageRule("", 1, 1, &body); }},
      {"role empty member", [&] { return BuildSetGroupMemberRole("g1", "", 2, &body); }},
      {"role empty id", [&] { return BuildSetGroupMemberRole("", "bob", 2, &body); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All these refusals share one code, whether the text is null or empty, the list is null or
    // its count is 0.
    EXPECT_EQ(c.build(), 171130);
    EXPECT_EQ(body, "untouched");
  }
}

TEST(GroupRequests, InvitationKeepsOrderAndDuplicatesAndTellsEmptyFromNullDeclaration) {
  // The array holds four names but the call passes a count of 3, so dave must not show up in the
  // request.
  const char* members[] = {"bob", "carol", "bob", "dave"};
  std::string body;
  ASSERT_EQ(BuildInviteJoinGroup("alice", "g1", "", members, 3, 0, &body), 0);
  auto m = Parse<InviteJoinGroupInner>(body);
  ASSERT_EQ(m.members_size(), 3);
  EXPECT_EQ(m.members(0), "bob");
  EXPECT_EQ(m.members(1), "carol");
  EXPECT_EQ(m.members(2), "bob");
  // An empty declaration is sent as an empty field, while the null one further down leaves the
  // field out. The create request treats the two alike, so the rule belongs to the builder and is
  // not a general one.
  EXPECT_TRUE(m.has_declared());
  EXPECT_EQ(m.declared(), "");
  EXPECT_TRUE(m.has_confirm());
  EXPECT_EQ(m.confirm(), 0u);
  ASSERT_EQ(BuildInviteJoinGroup("alice", "g1", nullptr, members, 1, 1, &body), 0);
  EXPECT_FALSE(Parse<InviteJoinGroupInner>(body).has_declared());
}

// The answer names the group, the one who invited and the decision. A refusal is the number 0 and
// has to be present, or the receiver could not tell it from a missing answer.
TEST(GroupRequests, AnswerToInvitationCarriesNoAccount) {
  std::string body;
  ASSERT_EQ(BuildReplyInviteJoinGroup("g1", "alice", 0, &body), 0);
  auto m = Parse<ConfirmInviteJoinGroupInner>(body);
  EXPECT_EQ(m.groupid(), "g1");
  EXPECT_EQ(m.invitor(), "alice");
  EXPECT_TRUE(m.has_confirm());
  EXPECT_EQ(m.confirm(), 0u);
}

TEST(GroupRequests, ListsAndSearchesFillTheirDefaults) {
  std::string body;
  // A page size of 0 is still sent in some form, whereas an empty border id and a target of 0
  // leave their fields out. Only the presence of the page size is asserted, not its value.
  ASSERT_EQ(BuildQueryOwnGroups("alice", "", 0, 0, &body), 0);
  auto own = Parse<GetOwnerGroupsInner>(body);
  EXPECT_EQ(own.username(), "alice");
  EXPECT_FALSE(own.has_bordergroupid());
  EXPECT_TRUE(own.has_pagesize());
  EXPECT_FALSE(own.has_target());
  ASSERT_EQ(BuildQueryOwnGroups("alice", "g7", 5, 2, &body), 0);
  own = Parse<GetOwnerGroupsInner>(body);
  EXPECT_EQ(own.bordergroupid(), "g7");
  EXPECT_EQ(own.target(), 2u);

  // The border member may be null as well as empty; a null one is simply not sent.
  ASSERT_EQ(BuildQueryGroupMembers("alice", "g1", nullptr, 0, &body), 0);
  auto members = Parse<GetGroupMembersInner>(body);
  EXPECT_EQ(members.groupid(), "g1");
  EXPECT_EQ(members.username(), "alice");
  EXPECT_FALSE(members.has_bordermember());
  EXPECT_TRUE(members.has_pagesize());

  // At this level a null keyword leaves the field out and an empty one sends it. The exports never
  // show the first form to the server, because they turn a null keyword into an empty one
  // beforehand.
  ASSERT_EQ(BuildSearchGroups("alice", 0, nullptr, 0, 0, &body), 0);
  auto search = Parse<SearchGroupsInner>(body);
  EXPECT_FALSE(search.has_keyword());
  EXPECT_TRUE(search.has_searchtype() && search.has_pageno() && search.has_pagesize());
  ASSERT_EQ(BuildSearchGroups("alice", 1, "", 1, 10, &body), 0);
  search = Parse<SearchGroupsInner>(body);
  EXPECT_TRUE(search.has_keyword());
  EXPECT_EQ(search.pageno(), 1u);
  EXPECT_EQ(search.pagesize(), 10u);
}

TEST(GroupRequests, ModificationSendsGivenTextsAndPositiveNumbersOnly) {
  ModifyGroupArgs a;
  a.groupId = "g1";
  // An empty name counts as given and is sent, while the province, which is not set, is left out.
  // This is how a host can clear a text without touching the others.
  a.groupName = "";
  a.type = 0;
  // The three numbers are tested as signed values, so 0 and -1 both mean "leave as it is" and -1
  // does not go out as 4294967295.
  a.scope = -1;
  a.permission = 0;
  std::string body;
  ASSERT_EQ(BuildModifyGroup(a, &body), 0);
  auto m = Parse<ModifyGroupInner>(body);
  // The request has no account field filled: the arguments carry only the group and its new
  // values.
  EXPECT_FALSE(m.has_username());
  EXPECT_TRUE(m.has_groupname());
  EXPECT_FALSE(m.has_province());
  EXPECT_FALSE(m.has_type() || m.has_scope() || m.has_permission());
  a.type = 2;
  a.scope = 1;
  a.permission = 3;
  // The same arguments are used again with the remaining texts given but empty, so now each of
  // them must be present.
  a.province = a.city = a.declared = a.groupDomain = "";
  ASSERT_EQ(BuildModifyGroup(a, &body), 0);
  m = Parse<ModifyGroupInner>(body);
  EXPECT_EQ(m.type(), 2u);
  EXPECT_EQ(m.scope(), 1u);
  EXPECT_EQ(m.permission(), 3u);
  EXPECT_TRUE(m.has_province() && m.has_city() && m.has_declared() && m.has_groupdomain());
}

TEST(GroupRequests, CardChangeSendsEveryGivenText) {
  MemberCardArgs a;
  a.belong = "g1";
  a.member = "bob";
  std::string body;
  ASSERT_EQ(BuildModifyMemberCard(a, &body), 0);
  auto m = Parse<ModifyMemberCardInner>(body);
  EXPECT_EQ(m.belong(), "g1");
  EXPECT_EQ(m.member(), "bob");
  EXPECT_FALSE(m.has_display() || m.has_phone() || m.has_mail() || m.has_remark());
  // Turns four texts that were not given into empty ones. The first build shows none of the
  // fields, this one all four.
  a.display = a.phone = a.mail = a.remark = "";
  ASSERT_EQ(BuildModifyMemberCard(a, &body), 0);
  m = Parse<ModifyMemberCardInner>(body);
  EXPECT_TRUE(m.has_display() && m.has_phone() && m.has_mail() && m.has_remark());
}

TEST(GroupRequests, BanRuleAndRoleNumbers) {
  std::string body;
  ASSERT_EQ(BuildForbidMemberSpeak("alice", "g1", "bob", 0, &body), 0);
  auto ban = Parse<ForbidMemberSpeakInner>(body);
  EXPECT_TRUE(ban.has_isban());
  EXPECT_EQ(ban.isban(), 0u);
  // The ban number is passed on without limits, so -1 wraps to 4294967295. The role further down
  // is limited instead.
  ASSERT_EQ(BuildForbidMemberSpeak("alice", "g1", "bob", -1, &body), 0);
  EXPECT_EQ(Parse<ForbidMemberSpeakInner>(body).isban(), 4294967295u);

  // The notice number comes before the push number; the two differ here so that a swap would show.
  ASSERT_EQ(BuildSetGroupMessageRule("g1", 2, 1, &body), 0);
  auto rule = Parse<SetGroupMessageRuleInner>(body);
  EXPECT_EQ(rule.groupid(), "g1");
  EXPECT_EQ(rule.notice(), 2u);
  EXPECT_EQ(rule.push(), 1u);

  // Roles are held within 1 to 3: -7 and 0 rise to 1, 2 stays, and 4 or 1000 fall to 3. The limit
  // is applied to the signed number; after a conversion to unsigned, -7 would be huge and end up
  // as 3.
  const struct {
    int given;
    uint32_t sent;
  } roles[] = {{-7, 1}, {-5, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {7, 3}, {1000, 3}};
  for (const auto& r : roles) {
    ASSERT_EQ(BuildSetGroupMemberRole("g1", "bob", r.given, &body), 0);
    EXPECT_EQ(Parse<SetGroupMemberRoleInner>(body).role(), r.sent) << "role " << r.given;
  }
}

TEST(GroupRequests, RemovalCarriesExactlyOneMember) {
  std::string body;
  ASSERT_EQ(BuildDeleteGroupMember("alice", "g1", "bob", &body), 0);
  auto m = Parse<DeleteGroupMemberInner>(body);
  // The field is a list on the wire, though the builder takes a single name, so the size is
  // checked before the entry is read.
  ASSERT_EQ(m.members_size(), 1);
  EXPECT_EQ(m.members(0), "bob");
  EXPECT_EQ(m.username(), "alice");
}

TEST(GroupReplies, BodiesToExactJson) {
  // Three entries for three cases: one with its fields filled, one with nothing but an id, and one
  // whose only field is a discussion flag of 2.
  GetOwnerGroupsRespInner own;
  GroupSimpleInfo* g = own.add_groups();
  g->set_groupid("g1");
  g->set_name("team");
  g->set_owner("alice");
  // The largest unsigned number must appear in the JSON as 4294967295 and not as -1.
  g->set_permission(4294967295u);
  g->set_isnotice(1);
  g->set_numbers(3);
  g->set_scope(2);
  g->set_createdate("1700000000000");
  g->set_isdiscuss(1);
  own.add_groups()->set_groupid("g2");
  // The flag counts as true only when it is 1. Both a 2 and a missing flag come out as false, and
  // unlike other missing fields the flag is written even then.
  own.add_groups()->set_isdiscuss(2);

  GetGroupDetailRespInner detail;
  detail.set_owner("alice");
  detail.set_name("team");
  detail.set_scope(6);
  detail.set_numbers(9);
  // The detail reader hands the remark on in base64: the two bytes 0x72 0x01 become "cgE=". The
  // card below has a remark that stays plain text.
  detail.set_remark("r\x01");
  detail.set_isdiscuss(2);

  SearchGroupsRespInner search;
  GroupSearchInfo* s = search.add_groups();
  s->set_groupid("g1");
  s->set_declared("hello");
  s->set_numbers(6);
  s->set_scope(7);
  // The extra number has no place in the expected JSON, and alone it is not enough to make a reply
  // with text.
  search.set_extra2(5);

  GetGroupMembersRespInner members;
  members.set_groupid("g1");
  // A member with only a name must give an object with only that name, while the next one has a
  // speak state of 0 that was set and therefore has to be written.
  members.add_members()->set_member("bob");
  GroupMemberInner* full = members.add_members();
  full->set_member("carol");
  full->set_nickname("Carol");
  full->set_speakstate(0);
  full->set_role(4294967295u);
  full->set_sex(2);

  QueryGroupMemberCardRespInner card;
  card.set_member("bob");
  card.set_groupid("g1");
  card.set_display("Bob");
  card.set_phone("123");
  card.set_mail("b@x");
  card.set_remark("plain remark");
  card.set_speakstate(1);
  card.set_role(2);

  GetGroupMembersRespInner named_but_empty;
  // A group id without any member gives no text at all, so the host sees an empty list and not an
  // object naming the group.
  named_but_empty.set_groupid("g1");
  SearchGroupsRespInner extras_only;
  extras_only.set_extra2(1);
  extras_only.set_extra3(2);

  // All readers share one signature, which is why a plain function pointer is enough and one loop
  // can run them.
  const struct Case {
    const char* name;
    UpwardReply (*read)(uint32_t, const std::string&);
    std::string body;
    int reason;
    const char* json;  // nullptr: no text
  } cases[] = {
      {"own groups", ReadOwnGroupsReply, Frame(own), 200,
       R"({"groups":[{"groupId":"g1","name":"team","owner":"alice","permission":4294967295,"isNotice":1,"scope":2,)"
       R"("numbers":3,"createdate":"1700000000000","isDiscuss":true},{"groupId":"g2","isDiscuss":false},)"
       R"({"isDiscuss":false}]})"},
      {"own groups, empty list", ReadOwnGroupsReply, Frame(GetOwnerGroupsRespInner()), 200, nullptr},
      {"detail", ReadGroupDetailReply, Frame(detail), 200,
       R"({"name":"team","owner":"alice","remark":"cgE=","scope":6,"numbers":9,"isDiscuss":false})"},
      {"detail without fields", ReadGroupDetailReply, Frame(GetGroupDetailRespInner()), 200, R"({"isDiscuss":false})"},
      {"search", ReadSearchGroupsReply, Frame(search), 200,
       R"({"groups":[{"groupId":"g1","declared":"hello","scope":7,"numbers":6}]})"},
      {"search with extras only", ReadSearchGroupsReply, Frame(extras_only), 200, nullptr},
      {"members", ReadGroupMembersReply, Frame(members), 200,
       R"({"groupid":"g1","members":[{"member":"bob"},{"nickName":"Carol","member":"carol","speakState":0,)"
       R"("role":4294967295,"sex":2}]})"},
      {"members, empty list naming the group", ReadGroupMembersReply, Frame(named_but_empty), 200, nullptr},
      {"card", ReadMemberCardReply, Frame(card), 200,
       R"({"display":"Bob","groupid":"g1","mail":"b@x","member":"bob","phone":"123","remark":"plain remark",)"
       R"("speakState":1,"role":2})"},
      {"card without fields", ReadMemberCardReply, Frame(QueryGroupMemberCardRespInner()), 200, "{}"},
      {"server refusal is not read", ReadGroupDetailReply, Frame(detail), 404, nullptr},
      {"empty body is not read", ReadMemberCardReply, "", 200, nullptr},
      {"undecodable body", ReadGroupMembersReply, std::string("\x05\xff\xff\xff", 4), 200, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpwardReply r = c.read(200, c.body);
    // The reason is both the code passed in and the result expected. For the refusal the first
    // read is thrown away and the body is read again with 404, which must yield 404 and no text
    // although the body itself is well formed.
    if (c.reason != 200) r = c.read(static_cast<uint32_t>(c.reason), c.body);
    // This case is found by its name: the server code is 200, yet the result must be the reader's
    // own 171132. Renaming the case means changing this line as well.
    if (std::string(c.name) == "undecodable body") {
      EXPECT_EQ(r.result, 171132);
    } else {
      EXPECT_EQ(r.result, c.reason);
    }
    // Checked in both directions, so text where none is expected fails too.
    EXPECT_EQ(r.has_json, c.json != nullptr);
    if (c.json != nullptr) {
      EXPECT_EQ(Compact(r.json), c.json);
    }
  }
}

TEST(GroupReplies, CreateReplyHandsOnTheNewIdOrFails) {
  // Calling the setter with an empty id still makes the field present, so "an empty id" and "no id
  // field" are different bodies with the same outcome.
  auto reply = [](const std::string& id) {
    CreateGroupRespInner m;
    m.set_groupid(id);
    return Frame(m);
  };
  // With server code 200 only a usable id succeeds; a missing, empty or undecodable one gives
  // 171132. Any other server code is the result as it stands, and an id in the body is ignored.
  // The bodies with a NUL inside give their length explicitly, because a plain literal would end
  // at the NUL.
  struct Case {
    const char* name;
    uint32_t errorCode;
    std::string body;
    int result;
    const char* id;  // nullptr: no id handed on
  } cases[] = {
      {"an id", 200, reply("g100001"), 200, "g100001"},
      {"an id of 33 characters", 200, reply(std::string(33, 'g')), 200, "ggggggggggggggggggggggggggggggggg"},
      {"no id field", 200, Frame(CreateGroupRespInner()), 171132, nullptr},
      {"no body at all", 200, "", 171132, nullptr},
      {"an empty id", 200, reply(""), 171132, nullptr},
      {"an id holding a NUL", 200, reply(std::string("g1\0g2", 5)), 171132, nullptr},
      {"a body that does not decode", 200, std::string("\x03\x0a\x05", 3), 171132, nullptr},
      {"a refusal without a body", 403, "", 403, nullptr},
      {"a refusal with an id", 403, reply("g1"), 403, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpwardReply r = ReadCreateGroupReply(c.errorCode, c.body);
    EXPECT_EQ(r.result, c.result);
    if (c.id == nullptr) {
      EXPECT_EQ(r.JsonOrNull(), nullptr);
    } else {
      // Stops before the line below would build a string from a null pointer.
      ASSERT_NE(r.JsonOrNull(), nullptr);
      EXPECT_EQ(std::string(r.JsonOrNull()), c.id);
    }
  }
}

}  // namespace
