// The meeting and interphone builders and readers: the fields each request carries for given
// host arguments with their yes/no codes, the refusals (nothing built), the meeting-id and
// password rules, the invitation's member list, the exact JSON of each reply body, and every
// reader against truncated, oversized and garbage bodies.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "meeting/ControlInterphoneMicResp.pb.h"
#include "meeting/CreateInterphoneResp.pb.h"
#include "meeting/CreateMultimediaMeetingResp.pb.h"
#include "meeting/GetInterphoneMembersResp.pb.h"
#include "meeting/GetMeetingListResp.pb.h"
#include "meeting/GetMeetingMembersResp.pb.h"
#include "meeting/InviteJoinChatRoom.pb.h"
#include "schema/meeting_messages.h"
#include "test_util.h"

namespace {

using namespace qx::schema;
using schematest::Compact;
using schematest::Dump;
using schematest::Framed;
using schematest::Hex;
using schematest::Unframe;

// The room number sits at characters 14 to 29 of the service's ids.
const std::string kRoom = "1234567890123456";
// 14 characters before the room, 16 of the room and 2 after it make 32, the one length at which an
// id is cut.
const std::string kId32 = "conf2026122803" + kRoom + "01";
// The first 30 characters end exactly with the room number, so dropping the last two loses nothing
// of it.
const std::string kId30 = kId32.substr(0, 30);
// One character over the longest id that is sent unchanged, and one short of the form that is cut.
const std::string kId31 = kId30 + "0";
const std::string kId33 = kId32 + "9";

// Shows a framed body as "number=value" pairs, with texts in quotes and unprintable bytes as \x
// escapes. Numbers appear unsigned, so an argument of -1 reads 4294967295.
std::string Fields(const std::string& body) { return Dump(Unframe(body)); }

// Writes the low 7 bits first and sets the high bit on each byte that has a successor. For 300 the
// loop writes 0xAC (0x2C with the high bit) and leaves 2, giving AC 02. Zero skips the loop and
// still gives one byte.
std::string Varint(uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}

// Puts a correct length in front of raw bytes, whether or not they are a readable message. A test
// can so spoil the message while the frame stays right.
std::string Frame(const std::string& message) { return Varint(message.size()) + message; }

// Arguments with the texts a case is about; everything else as the host leaves it.
CreateMeetingArgs Create(const char* name, bool autoClose = false, bool autoDelete = false) {
  // What is not set here keeps the default of CreateMeetingArgs. In the expected texts those
  // defaults show as 0 in fields 1, 4, 6 and 9.
  CreateMeetingArgs a;
  a.meetingName = name;
  a.autoClose = autoClose;
  a.autoDelete = autoDelete;
  return a;
}
// The meeting type stays at its default and goes out as 1=0. An authority of 1 or 2 is needed for
// a request to be built; other values serve the refusal cases.
MemberStateArgs State(const char* id, const char* acc, int authority, bool isVoip = false) {
  MemberStateArgs a;
  a.meetingId = id;
  a.userAcc = acc;
  a.authority = authority;
  a.isVoip = isVoip;
  return a;
}
// `members` is the JSON text with the member list, not a single account. It may be null, which the
// refusal cases use.
InviteArgs Invite(const char* id, const char* members, bool isSpeak = false, bool isListen = false) {
  InviteArgs a;
  a.meetingId = id;
  a.membersJson = members;
  a.isSpeak = isSpeak;
  a.isListen = isListen;
  return a;
}

// ---- requests ----

TEST(MeetingRequests, EachRequestCarriesItsFieldsInNumberOrder) {
  // The interphone lambdas hold this array by reference, so it must outlive the table.
  const char* ab[] = {"a", "b"};
  // `fields` is the complete dump of the request, so a field too many fails a case just as a
  // missing one does.
  struct Case {
    const char* name;
    std::function<int(std::string*)> build;
    const char* fields;
  } cases[] = {
      {"create: a name, both flags false, nothing stored",
       [](std::string* b) {
         // The numbers 4, 6 and 9 are sent even when they are 0, whereas the texts that were not
         // given (fields 3, 5, 10 and 11) are left out altogether.
         CreateMeetingArgs a;
         a.voiceOrVideo = 1;
         a.meetingName = "team";
         return BuildCreateMeeting(a, b);
       },
       R"(1=1 2="team" 4=0 6=0 7=2 8=1 9=0)"},
      {"create: empty password, keywords, user data and domain stay out",
       [](std::string* b) {
         CreateMeetingArgs a;
         a.voiceOrVideo = 1;
         a.meetingName = "team";
         // Empty texts must give the same request as texts never set, so the expected fields equal
         // those of the case before.
         a.password = a.keywords = a.domain = a.asUserdata = "";
         return BuildCreateMeeting(a, b);
       },
       R"(1=1 2="team" 4=0 6=0 7=2 8=1 9=0)"},
      {"create: every field, voice mode -1, the domain as base64 only",
       [](std::string* b) {
         CreateMeetingArgs a;
         a.voiceOrVideo = 2;
         a.meetingName = "n";
         // The builder sends the password text as it gets it. Scrambling is a separate step, done
         // by ScrambledMeetingPassword.
         a.password = "cGFzc3dvcmQ=";
         a.keywords = "k";
         // The field is unsigned on the wire, so -1 turns into 4294967295 in field 6 and is not
         // refused.
         a.voiceMode = -1;
         a.square = 3;
         a.autoClose = true;
         a.autoDelete = true;
         // The 11 bytes of the domain become 16 characters of base64 in field 11; the plain text
         // appears in no field.
         a.domain = "example.com";
         a.callbackMode = 5;
         a.asUserdata = "u";
         return BuildCreateMeeting(a, b);
       },
       R"(1=2 2="n" 3="cGFzc3dvcmQ=" 4=3 5="k" 6=4294967295 7=1 8=2 9=5 10="u" 11="ZXhhbXBsZS5jb20=")"},
      {"member state: authority 2, no state or user data, not VoIP",
       [](std::string* b) {
         MemberStateArgs a;
         a.meetingType = 1;
         a.meetingId = "m1";
         // The authority goes into field 3 as it is. It is not a yes/no code, although it has the
         // same two values.
         a.authority = 2;
         a.userAcc = "bob";
         a.state = "";
         a.asUserdata = "";
         return BuildSetMemberState(a, b);
       },
       R"(1=1 2="m1" 3=2 4="bob" 7=1)"},
      {"member state: every field",
       [](std::string* b) {
         MemberStateArgs a;
         a.meetingType = 2;
         a.meetingId = "m1";
         a.authority = 1;
         a.userAcc = "bob";
         // The flag ends up in field 7 as 2, while field 1 also reads 2 only because the meeting
         // type is 2.
         a.isVoip = true;
         a.state = "mute";
         a.asUserdata = "x";
         return BuildSetMemberState(a, b);
       },
       R"(1=2 2="m1" 3=1 4="bob" 5="mute" 6="x" 7=2)"},
      {"speak/listen: option 0, not VoIP (account before the number)",
       [](std::string* b) { return BuildSetSpeakListen(1, "m1", "bob", false, 0, b); },
       R"(1=1 2="m1" 3="bob" 4=0 5=1)"},
      {"speak/listen: option -2 passes unchanged",
       [](std::string* b) { return BuildSetSpeakListen(1, "m1", "bob", true, -2, b); },
       R"(1=1 2="m1" 3="bob" 4=4294967294 5=2)"},
      {"share data", [](std::string* b) { return BuildShareData(1, "m1", "alice", b); },
       R"(1=1 2="m1" 3="alice")"},
      {"share data, type 0 still sent", [](std::string* b) { return BuildShareData(0, "m1", "alice", b); },
       R"(1=0 2="m1" 3="alice")"},
      {"meeting members", [](std::string* b) { return BuildQueryMeetingMembers(2, "m1", b); },
       R"(1=2 2="m1")"},
      {"interphone members", [](std::string* b) { return BuildQueryInterphoneMembers("i1", b); }, R"(1="i1")"},
      {"dismissal", [](std::string* b) { return BuildDismissMeeting(0, "m1", b); }, R"(1=0 2="m1")"},
      {"meeting list without keywords", [](std::string* b) { return BuildQueryMeetings(1, nullptr, b); }, "1=1"},
      {"meeting list, empty keywords", [](std::string* b) { return BuildQueryMeetings(1, "", b); }, "1=1"},
      {"meeting list with keywords", [](std::string* b) { return BuildQueryMeetings(2, "k", b); }, R"(1=2 2="k")"},
      {"invitation: every field; members as elements; field 7 never",
       [](std::string* b) {
         InviteArgs a;
         a.meetingId = "m1";
         // Each array element becomes one field 5 holding a small message of its own: 0A 01 61 is
         // the account "a", and 10 02 is the code for "isvoip":1. The second element, with 0, ends
         // in 10 01.
         a.membersJson = R"({"members":[{"useracc":"a","isvoip":1},{"useracc":"b","isvoip":0}]})";
         a.isSpeak = true;
         a.isListen = false;
         a.disNumber = "123";
         // Only this text is encoded: "hi" goes out as "aGk=" in field 8, while the two server
         // texts go into fields 9 and 10 as given.
         a.sdkUserData = "hi";
         a.serverUserData = "s";
         a.serverJsonData = "{}";
         return BuildInviteJoinMeeting(a, b);
       },
       R"(1=1 2="m1" 3=2 4=1 5="\x0A\x01a\x10\x02" 5="\x0A\x01b\x10\x01" 6="123" 8="aGk=" 9="s" 10="{}")"},
      {"invitation: empty texts stay out, an empty list carries no field 5",
       [](std::string* b) {
         InviteArgs a;
         a.meetingId = "m1";
         // An empty array is a valid list, unlike a text without "members", which is refused.
         a.membersJson = R"({"members":[]})";
         a.isSpeak = false;
         a.isListen = true;
         a.disNumber = a.sdkUserData = a.serverUserData = a.serverJsonData = "";
         return BuildInviteJoinMeeting(a, b);
       },
       R"(1=1 2="m1" 3=1 4=2)"},
      {"member removal, VoIP", [](std::string* b) { return BuildDeleteMeetingMember(1, "m1", "bob", true, b); },
       R"(1=1 2="m1" 3="bob" 4=2)"},
      {"member removal, a number", [](std::string* b) { return BuildDeleteMeetingMember(1, "m1", "139", false, b); },
       R"(1=1 2="m1" 3="139" 4=1)"},
      {"interphone: two members, mode 0", [&](std::string* b) { return BuildCreateInterphone(ab, 2, 0, b); },
       R"(1="a" 1="b")"},
      {"interphone: mode 2 after the members", [&](std::string* b) { return BuildCreateInterphone(ab, 2, 2, b); },
       R"(1="a" 1="b" 2=2)"},
      {"interphone: the first memberCount members, mode -1 left out",
       [&](std::string* b) { return BuildCreateInterphone(ab, 1, -1, b); }, R"(1="a")"},
      {"microphone taken", [](std::string* b) { return BuildControlInterphoneMic(true, "i1", b); },
       R"(1="i1" 2=1)"},
      {"microphone released", [](std::string* b) { return BuildControlInterphoneMic(false, "i1", b); },
       R"(1="i1" 2=2)"},
      // Publishing and its stop share one body; the envelope type tells them apart.
      {"video publishing: the id alone", [](std::string* b) { return BuildPublishVideo("m1", b); }, R"(1="m1")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body;
    // ASSERT ends the test at the first refused build, since there would be no frame for Fields to
    // open.
    ASSERT_EQ(c.build(&body), 0);
    EXPECT_EQ(Fields(body), c.fields);
  }
}

TEST(MeetingRequests, ExactBytesOfTheShortestForms) {
  std::string body;
  ASSERT_EQ(BuildQueryMeetings(1, nullptr, &body), 0);
  // 02 is the length of what follows, 08 is the tag of field 1 as a varint, and 01 is the type.
  EXPECT_EQ(Hex(body), "02 08 01");
  const char* ab[] = {"a", "b"};
  // The same string is used for each request. A builder must replace its content, because the
  // bytes left by the request before would otherwise show in the comparison.
  ASSERT_EQ(BuildCreateInterphone(ab, 2, 0, &body), 0);
  EXPECT_EQ(Hex(body), "06 0A 01 61 0A 01 62");
  ASSERT_EQ(BuildCreateInterphone(ab, 2, 2, &body), 0);
  // Each member takes three bytes, a tag, a length of 1 and the letter. Two members and the two
  // bytes of the mode make the leading 08.
  EXPECT_EQ(Hex(body), "08 0A 01 61 0A 01 62 10 02");
  ASSERT_EQ(BuildControlInterphoneMic(true, "i", &body), 0);
  EXPECT_EQ(Hex(body), "05 0A 01 69 10 01");
  ASSERT_EQ(BuildControlInterphoneMic(false, "i", &body), 0);
  EXPECT_EQ(Hex(body), "05 0A 01 69 10 02");
}

// Each yes/no flag of the requests with its two codes: 2 yes and 1 no, but autoClose and
// isControl 1 yes and 2 no. Every flag is always present.
TEST(MeetingRequests, YesNoFlagCodes) {
  // Both expected texts list the whole request, so a flag that also disturbed some other field
  // would be noticed.
  struct Case {
    const char* flag;
    std::function<int(bool, std::string*)> build;
    const char* yes;
    const char* no;
  } cases[] = {
      {"create autoClose", [](bool f, std::string* b) { return BuildCreateMeeting(Create("n", f), b); },
       R"(1=0 2="n" 4=0 6=0 7=1 8=1 9=0)", R"(1=0 2="n" 4=0 6=0 7=2 8=1 9=0)"},
      {"create autoDelete", [](bool f, std::string* b) { return BuildCreateMeeting(Create("n", false, f), b); },
       R"(1=0 2="n" 4=0 6=0 7=2 8=2 9=0)", R"(1=0 2="n" 4=0 6=0 7=2 8=1 9=0)"},
      {"member state isVoip", [](bool f, std::string* b) { return BuildSetMemberState(State("m", "u", 1, f), b); },
       R"(1=0 2="m" 3=1 4="u" 7=2)", R"(1=0 2="m" 3=1 4="u" 7=1)"},
      {"speak/listen isVoip", [](bool f, std::string* b) { return BuildSetSpeakListen(0, "m", "u", f, 3, b); },
       R"(1=0 2="m" 3="u" 4=3 5=2)", R"(1=0 2="m" 3="u" 4=3 5=1)"},
      {"removal isVoip", [](bool f, std::string* b) { return BuildDeleteMeetingMember(0, "m", "u", f, b); },
       R"(1=0 2="m" 3="u" 4=2)", R"(1=0 2="m" 3="u" 4=1)"},
      {"invitation isSpeak",
       [](bool f, std::string* b) { return BuildInviteJoinMeeting(Invite("m", R"({"members":[]})", f), b); },
       R"(1=1 2="m" 3=2 4=1)", R"(1=1 2="m" 3=1 4=1)"},
      {"invitation isListen",
       [](bool f, std::string* b) { return BuildInviteJoinMeeting(Invite("m", R"({"members":[]})", false, f), b); },
       R"(1=1 2="m" 3=1 4=2)", R"(1=1 2="m" 3=1 4=1)"},
      {"invited member isVoip (\"isvoip\" 1 or 0)",
       [](bool f, std::string* b) {
         // Here the flag is carried by the JSON text and not by an argument: 1 turns into code 2
         // and 0 into code 1, inside the element's own message.
         return BuildInviteJoinMeeting(
             Invite("m", f ? R"({"members":[{"useracc":"u","isvoip":1}]})" : R"({"members":[{"useracc":"u","isvoip":0}]})"),
             b);
       },
       R"(1=1 2="m" 3=1 4=1 5="\x0A\x01u\x10\x02")", R"(1=1 2="m" 3=1 4=1 5="\x0A\x01u\x10\x01")"},
      {"microphone isControl", [](bool f, std::string* b) { return BuildControlInterphoneMic(f, "m", b); },
       R"(1="m" 2=1)", R"(1="m" 2=2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    std::string body;
    ASSERT_EQ(c.build(true, &body), 0);
    EXPECT_EQ(Fields(body), c.yes);
    // The body still holds the "yes" request at this point and must be replaced completely by the
    // "no" one.
    ASSERT_EQ(c.build(false, &body), 0);
    EXPECT_EQ(Fields(body), c.no);
  }
}

TEST(MeetingRequests, RefusalsBuildNothing) {
  // The null and the empty entry stand second, after a usable one. The builder may therefore not
  // write the first member before it has found the bad one.
  const char* one[] = {"a"};
  const char* with_null[] = {"a", nullptr};
  const char* with_empty[] = {"a", ""};
  // One string serves all the cases through the reference captures, and it is never reset: a
  // refusal must leave it exactly as it was.
  std::string body = "untouched";
  // In this table 171130 stands for a text or list that is absent, empty or unusable, and 171145
  // for an authority other than 1 or 2. When both apply, as with an empty account and authority 3,
  // the text decides the code.
  struct Case {
    const char* name;
    std::function<int()> build;
    int code;
  } cases[] = {
      {"create without a name", [&] { return BuildCreateMeeting(CreateMeetingArgs{}, &body); }, 171130},
      {"create with an empty name", [&] { return BuildCreateMeeting(Create(""), &body); }, 171130},
      {"member state without an id", [&] { return BuildSetMemberState(State("", "bob", 1), &body); }, 171130},
      {"member state without an account", [&] { return BuildSetMemberState(State("m", nullptr, 1), &body); }, 171130},
      {"member state: the texts are tested before the authority",
       [&] { return BuildSetMemberState(State("m", "", 3), &body); }, 171130},
      {"member state with authority 0", [&] { return BuildSetMemberState(State("m", "bob", 0), &body); }, 171145},
      {"member state with authority 3", [&] { return BuildSetMemberState(State("m", "bob", 3), &body); }, 171145},
      {"member state with authority -1", [&] { return BuildSetMemberState(State("m", "bob", -1), &body); }, 171145},
      {"speak/listen without an id", [&] { return BuildSetSpeakListen(1, nullptr, "bob", true, 1, &body); }, 171130},
      {"speak/listen without an account", [&] { return BuildSetSpeakListen(1, "m", "", true, 1, &body); }, 171130},
      {"share data without an id", [&] { return BuildShareData(1, "", "alice", &body); }, 171130},
      {"share data without the account", [&] { return BuildShareData(1, "m", "", &body); }, 171130},
      {"members without an id", [&] { return BuildQueryMeetingMembers(1, nullptr, &body); }, 171130},
      {"interphone members without an id", [&] { return BuildQueryInterphoneMembers("", &body); }, 171130},
      {"dismissal without an id", [&] { return BuildDismissMeeting(1, "", &body); }, 171130},
      {"invitation without an id", [&] { return BuildInviteJoinMeeting(Invite("", R"({"members":[]})"), &body); },
       171130},
      {"invitation without a member text", [&] { return BuildInviteJoinMeeting(Invite("m", nullptr), &body); },
       171130},
      {"invitation with a text that is not JSON",
       [&] { return BuildInviteJoinMeeting(Invite("m", R"({"members":[)"), &body); }, 171130},
      {"invitation with text after the JSON",
       [&] { return BuildInviteJoinMeeting(Invite("m", R"({"members":[]} x)"), &body); }, 171130},
      {"invitation with an empty text", [&] { return BuildInviteJoinMeeting(Invite("m", ""), &body); }, 171130},
      {"invitation with an array", [&] { return BuildInviteJoinMeeting(Invite("m", "[]"), &body); }, 171130},
      {"invitation without \"members\"",
       [&] { return BuildInviteJoinMeeting(Invite("m", R"({"member":[]})"), &body); }, 171130},
      {"invitation whose \"members\" is no array",
       [&] { return BuildInviteJoinMeeting(Invite("m", R"({"members":{"useracc":"a"}})"), &body); }, 171130},
      {"removal without a member", [&] { return BuildDeleteMeetingMember(1, "m", "", true, &body); }, 171130},
      {"removal without an id", [&] { return BuildDeleteMeetingMember(1, nullptr, "bob", true, &body); }, 171130},
      {"interphone without members", [&] { return BuildCreateInterphone(nullptr, 1, 2, &body); }, 171130},
      {"interphone with count 0", [&] { return BuildCreateInterphone(one, 0, 2, &body); }, 171130},
      {"interphone with count -1", [&] { return BuildCreateInterphone(one, -1, 2, &body); }, 171130},
      {"interphone with a null member", [&] { return BuildCreateInterphone(with_null, 2, 2, &body); }, 171130},
      {"interphone with an empty member", [&] { return BuildCreateInterphone(with_empty, 2, 2, &body); }, 171130},
      {"microphone without an id", [&] { return BuildControlInterphoneMic(true, "", &body); }, 171130},
      {"video publishing without an id", [&] { return BuildPublishVideo(nullptr, &body); }, 171130},
      {"video publishing with an empty id", [&] { return BuildPublishVideo("", &body); }, 171130},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The build has to run before the body is looked at, so the two checks must stay in this
    // order.
    EXPECT_EQ(c.build(), c.code);
    EXPECT_EQ(body, "untouched");
  }
}

// ---- the meeting-id rule ----

TEST(MeetingId, OnlyTheServiceFormIsCutEveryOtherLongIdIsRefused) {
  // The five letters and the room make 21 characters. The next two ids put 9 and 11 digits between
  // them, for lengths of 30 and 32.
  const std::string nconf21 = "nconf" + kRoom;
  const std::string nconf30 = "nconf" + std::string(9, '7') + kRoom;
  const std::string nconf32 = "nconf" + std::string(11, '7') + kRoom;
  // This id has the same length and layout as the service's and differs only in its first four
  // letters, so length alone must not decide the cut.
  const std::string other32 = "meet2026122803" + kRoom + "01";
  // The comparison with "conf" ignores case, and the cut id keeps its capitals.
  const std::string upper32 = "CONF2026122803" + kRoom + "01";
  // The two functions differ on a long id of another form: MeetingIdForRequest refuses it with
  // 170001, while ConferenceIdOf, which has no code to return, gives it back whole. Null and empty
  // have codes of their own here, 170002 and 170097, whereas the builders answer 171130 for both.
  struct Case {
    const char* name;
    const char* id;
    int code;
    std::string sent;        // with code 0
    std::string conference;  // ConferenceIdOf, for a non-null id
  } cases[] = {
      {"30 characters", kId30.c_str(), 0, kId30, kId30},
      {"31 characters", kId31.c_str(), 170001, "", kId31},
      {"32 characters beginning \"conf\": the service form", kId32.c_str(), 0, kId30, kId30},
      {"the service form in capitals", upper32.c_str(), 0, upper32.substr(0, 30), upper32.substr(0, 30)},
      {"32 characters of another form", other32.c_str(), 170001, "", other32},
      {"33 characters beginning \"conf\"", kId33.c_str(), 170001, "", kId33},
      {"\"nconf\" and the room", nconf21.c_str(), 0, nconf21, nconf21},
      {"\"nconf\" id of 30 characters", nconf30.c_str(), 0, nconf30, nconf30},
      {"\"nconf\" id of 32 characters: its room would be cut", nconf32.c_str(), 170001, "", nconf32},
      {"a short id", "m1", 0, "m1", "m1"},
      {"empty", "", 170097, "", ""},
      {"null", nullptr, 170002, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sent = "untouched";
    EXPECT_EQ(MeetingIdForRequest(c.id, &sent), c.code);
    // On a refusal the output must keep its former value, so a caller cannot read a half-made id
    // from it.
    EXPECT_EQ(sent, c.code == 0 ? c.sent : "untouched");
    if (c.id != nullptr) {
      EXPECT_EQ(ConferenceIdOf(c.id), c.conference);
    }
  }
  // The cut id still names the same room, as the media side reads it.
  EXPECT_EQ(ShortenId(kId30), kRoom);
  EXPECT_EQ(ShortenId(kId32), kRoom);
  EXPECT_TRUE(IsServiceMeetingId(kId32));
  // An id that was already cut no longer counts as the service form. Applying the rule twice is
  // therefore harmless: the second time the 30 characters pass unchanged.
  EXPECT_FALSE(IsServiceMeetingId(kId30));
  // Its length is right, but it starts with "nconf", and a cut to 30 would take the last two
  // digits of the room.
  EXPECT_FALSE(IsServiceMeetingId(nconf32));
}

// Every builder that names a meeting applies the rule before it builds anything.
TEST(MeetingId, EveryBuilderSendsTheCutServiceIdAndRefusesOtherLongIds) {
  using Build = std::function<int(const char* id, std::string*)>;
  // All other arguments are valid, so the id alone can cause a refusal. These builders carry it in
  // field 2, which is what the search below relies on.
  const std::vector<std::pair<const char*, Build>> builders = {
      {"member state", [](const char* id, std::string* b) { return BuildSetMemberState(State(id, "bob", 1), b); }},
      {"speak/listen", [](const char* id, std::string* b) { return BuildSetSpeakListen(1, id, "bob", true, 1, b); }},
      {"share data", [](const char* id, std::string* b) { return BuildShareData(1, id, "alice", b); }},
      {"members", [](const char* id, std::string* b) { return BuildQueryMeetingMembers(1, id, b); }},
      {"dismissal", [](const char* id, std::string* b) { return BuildDismissMeeting(1, id, b); }},
      {"invitation",
       [](const char* id, std::string* b) { return BuildInviteJoinMeeting(Invite(id, R"({"members":[]})"), b); }},
      {"removal", [](const char* id, std::string* b) { return BuildDeleteMeetingMember(1, id, "bob", true, b); }},
  };
  for (const auto& [name, build] : builders) {
    SCOPED_TRACE(name);
    std::string body;
    ASSERT_EQ(build(kId32.c_str(), &body), 0);
    // The closing quote makes the match exact: an id sent with all 32 characters would not have a
    // quote after the 30th. The leading space keeps a field such as 12 from matching.
    EXPECT_NE(Fields(body).find(" 2=\"" + kId30 + "\""), std::string::npos) << Fields(body);
    // The successful build above has filled the body, so the marker is set again before the
    // refusals.
    body = "untouched";
    EXPECT_EQ(build(kId31.c_str(), &body), 170001);
    EXPECT_EQ(build(kId33.c_str(), &body), 170001);
    EXPECT_EQ(body, "untouched");
  }
  // The interphone and video-publishing requests carry the id as field 1.
  std::string body;
  // With the id in field 1 there is no space in front of it, so these requests are compared whole.
  ASSERT_EQ(BuildQueryInterphoneMembers(kId32.c_str(), &body), 0);
  EXPECT_EQ(Fields(body), "1=\"" + kId30 + "\"");
  ASSERT_EQ(BuildControlInterphoneMic(true, kId32.c_str(), &body), 0);
  EXPECT_EQ(Fields(body), "1=\"" + kId30 + "\" 2=1");
  ASSERT_EQ(BuildPublishVideo(kId32.c_str(), &body), 0);
  EXPECT_EQ(Fields(body), "1=\"" + kId30 + "\"");
  body = "untouched";
  EXPECT_EQ(BuildQueryInterphoneMembers(kId31.c_str(), &body), 170001);
  EXPECT_EQ(BuildControlInterphoneMic(false, kId33.c_str(), &body), 170001);
  EXPECT_EQ(BuildPublishVideo(kId31.c_str(), &body), 170001);
  EXPECT_EQ(BuildPublishVideo(kId33.c_str(), &body), 170001);
  EXPECT_EQ(body, "untouched");
}

// ---- password and invitation list ----

TEST(MeetingPassword, ScrambledInBlocksOfEightAndRefusedOver128Characters) {
  // `null` is a flag of its own because a std::string cannot hold a null pointer. The lengths
  // follow from whole blocks of 8: 9 characters fill 16 bytes, which base64 turns into 24, and 128
  // characters give 172. A password of exactly 8 adds no further block.
  struct Case {
    const char* name;
    std::string password;
    bool null;
    int code;
    size_t base64_length;  // with code 0
  } cases[] = {
      {"null", "", true, 0, 0},
      {"empty", "", false, 0, 0},
      {"3 characters: one block", "abc", false, 0, 12},
      {"8 characters: one block", "abcdefgh", false, 0, 12},
      {"9 characters: two blocks", "abcdefghi", false, 0, 24},
      {"128 characters", std::string(128, 'p'), false, 0, 172},
      {"129 characters", std::string(129, 'p'), false, 170001, 0},
      {"255 characters", std::string(255, 'p'), false, 170001, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "untouched";
    EXPECT_EQ(ScrambledMeetingPassword(c.null ? nullptr : c.password.c_str(), &out), c.code);
    if (c.code != 0) {
      EXPECT_EQ(out, "untouched");
      continue;
    }
    // For a null or empty password the expected length is 0, so the function must clear the
    // output, not merely leave it alone.
    EXPECT_EQ(out.size(), c.base64_length);
  }
  std::string three, other;
  ASSERT_EQ(ScrambledMeetingPassword("abc", &three), 0);
  ASSERT_EQ(ScrambledMeetingPassword("abd", &other), 0);
  // The lengths above would be the same for any content. This shows that the result depends on the
  // password down to its last character.
  EXPECT_NE(three, other);
}

TEST(InvitationMembers, BuiltWithEscapingAndReadBackByTheInvitation) {
  // The second account holds quotes and a key of its own. Without escaping it would end its string
  // early and bring a second "isvoip" into the element.
  const char* members[] = {"alice", R"(b","isvoip":0,"x":")", "13900000000"};
  std::string json;
  ASSERT_EQ(BuildInvitationMembers(members, 3, false, &json), 0);
  // The two kinds of code must not be mixed up: the JSON says 1 for VoIP, and the request built
  // from it below says 2.
  EXPECT_EQ(json, R"({"members":[{"useracc":"alice","isvoip":1},{"useracc":"b\",\"isvoip\":0,\"x\":\"","isvoip":1},)"
                  R"({"useracc":"13900000000","isvoip":1}]})");
  InviteArgs a;
  a.meetingId = "m1";
  a.membersJson = json.c_str();
  std::string body;
  ASSERT_EQ(BuildInviteJoinMeeting(a, &body), 0);
  InviteJoinChatRoomInner m;
  ASSERT_EQ(TProtobufCoder::DecodeMessage(&m, body), 0);
  ASSERT_EQ(m.members_size(), 3);
  // The account has gone through escaping, JSON parsing and protobuf and must come back character
  // for character.
  EXPECT_EQ(m.members(1).useracc(), members[1]);
  for (const auto& e : m.members()) EXPECT_EQ(e.isvoip(), 2u);

  // Telephone numbers ("landing") are not VoIP accounts.
  ASSERT_EQ(BuildInvitationMembers(members + 2, 1, true, &json), 0);
  EXPECT_EQ(json, R"({"members":[{"useracc":"13900000000","isvoip":0}]})");
  // The pointer has to be taken again: rewriting `json` ends the validity of what c_str() returned
  // before.
  a.membersJson = json.c_str();
  ASSERT_EQ(BuildInviteJoinMeeting(a, &body), 0);
  ASSERT_EQ(TProtobufCoder::DecodeMessage(&m, body), 0);
  ASSERT_EQ(m.members_size(), 4);  // decoding merges: the three above and this one
  EXPECT_EQ(m.members(3).isvoip(), 1u);

  // A null array is accepted as long as the count is 0. With a count of 1 it is refused below.
  ASSERT_EQ(BuildInvitationMembers(nullptr, 0, false, &json), 0);
  EXPECT_EQ(json, R"({"members":[]})");
  const char* with_null[] = {"a", nullptr};
  const char* with_empty[] = {"a", ""};
  json = "untouched";
  // A bad member gives 170002 here, while the invitation and interphone builders use 171130 for
  // bad lists.
  EXPECT_EQ(BuildInvitationMembers(with_null, 2, false, &json), 170002);
  EXPECT_EQ(BuildInvitationMembers(with_empty, 2, false, &json), 170002);
  EXPECT_EQ(BuildInvitationMembers(nullptr, 1, false, &json), 170002);
  EXPECT_EQ(json, "untouched");
}

TEST(InvitationMembers, EachElementWithAnAccountBecomesAMember) {
  // The JSON of this table comes from the host and may be loose. A missing "isvoip" means VoIP;
  // only 0, the text "0" and a fraction such as 0.5, which counts as 0, say otherwise. The text
  // "00" is not "0", and 1e400 overflows but is still not zero.
  struct Case {
    const char* name;
    const char* json;
    const char* members;  // the element fields
  } cases[] = {
      {"four elements: a; b with isvoip 0; no account; c with the text \"1\"",
       R"({"members":[{"useracc":"a"},{"useracc":"b","isvoip":0},{"isvoip":1},{"useracc":"c","isvoip":"1"}]})",
       R"(5="\x0A\x01a\x10\x02" 5="\x0A\x01b\x10\x01" 5="\x0A\x01c\x10\x02")"},
      {"the text \"0\" and the number 0.5 say not VoIP",
       R"({"members":[{"useracc":"a","isvoip":"0"},{"useracc":"b","isvoip":0.5}]})",
       R"(5="\x0A\x01a\x10\x01" 5="\x0A\x01b\x10\x01")"},
      {"any other value says VoIP",
       R"({"members":[{"useracc":"a","isvoip":-1},{"useracc":"b","isvoip":1e400},{"useracc":"c","isvoip":null},)"
       R"({"useracc":"d","isvoip":false},{"useracc":"e","isvoip":"00"}]})",
       R"(5="\x0A\x01a\x10\x02" 5="\x0A\x01b\x10\x02" 5="\x0A\x01c\x10\x02" 5="\x0A\x01d\x10\x02" 5="\x0A\x01e\x10\x02")"},
      {"accounts that are not texts, empty ones and elements that are not objects are skipped",
       R"({"members":[{"useracc":7},{"useracc":""},{"useracc":null},"a",3,[{"useracc":"x"}],{"useracc":"b"}]})",
       R"(5="\x0A\x01b\x10\x02")"},
      {"no element carries an account", R"({"members":[{},{"isvoip":0}]})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InviteArgs a;
    a.meetingId = "m";
    a.membersJson = c.json;
    std::string body;
    // Elements without a usable account are dropped without an error. Even when none is left, the
    // request is built and simply has no field 5.
    ASSERT_EQ(BuildInviteJoinMeeting(a, &body), 0);
    std::string expected = R"(1=1 2="m" 3=1 4=1)";
    // The separating space is added only when members follow, because the dump has none at its
    // end.
    if (*c.members != '\0') expected += std::string(" ") + c.members;
    EXPECT_EQ(Fields(body), expected);
  }
}

// ---- replies ----

GetMeetingMembersRespInner FullMembers() {
  // Three members cover full and partial presence: one with all its fields, one with only an
  // account and one with only a type.
  GetMeetingMembersRespInner m;
  m.set_voipprefix("v_");
  MeetingMemberInner* e = m.add_members();
  e->set_member("alice");
  e->set_type(1);
  e->set_videostate(2);
  e->set_videosource("10.0.0.1:5000");
  e->set_state("speak");
  e->set_datastate(3);
  e->set_datasource("10.0.0.1:5002");
  e->set_forbid("0");
  // This field is set so that the test can show it is not passed on: the expected JSON has no key
  // for it.
  e->set_spare9("s9");
  e->set_videocryptotype("AES_CM_128_HMAC_SHA1_80");
  e->set_videocryptokey("KEY");
  m.add_members()->set_member("bob");
  // The largest uint32 does not fit an int, so the JSON must carry it as an unsigned number and
  // not as -1.
  m.add_members()->set_type(4294967295u);
  return m;
}

GetInterphoneMembersRespInner FullInterphoneMembers() {
  GetInterphoneMembersRespInner m;
  m.set_voipprefix("v_");
  InterphoneMemberInner* e = m.add_members();
  e->set_member("a");
  // Type is set first here, but the expected JSON puts it last, after mic and online: the order of
  // the keys is the reader's own.
  e->set_type(1);
  e->set_mic(2);
  e->set_online(1);
  m.add_members()->set_member("b");
  return m;
}

GetMeetingListRespInner FullList() {
  GetMeetingListRespInner m;
  MeetingRoomInner* e = m.add_meetings();
  e->set_meetingid("m1");
  e->set_name("team");
  e->set_creator("alice");
  e->set_square(5);
  e->set_validate(1);
  e->set_keywords("k");
  // Zero is set on purpose. A field that is present is rendered even as 0, while the second room,
  // which never set it, gets no such key.
  e->set_joined(0);
  m.add_meetings()->set_meetingid("m2");
  return m;
}

TEST(MeetingReplies, BodiesToExactTextInTheHostsKeyOrder) {
  GetMeetingMembersRespInner prefix_only;
  // A prefix without members is treated like an empty answer: result 200 and no text, so the
  // prefix is not passed on.
  prefix_only.set_voipprefix("v_");
  GetMeetingMembersRespInner no_prefix;
  no_prefix.add_members()->set_member("bob");
  GetInterphoneMembersRespInner interphone_prefix_only;
  interphone_prefix_only.set_voipprefix("v_");
  CreateMultimediaMeetingRespInner created;
  // Requests cut this id to 30 characters, but the reply must hand on all 32.
  created.set_meetingid(kId32);
  CreateInterphoneRespInner interphone;
  interphone.set_interphoneid("i1");
  ControlInterphoneMicRespInner mic;
  mic.set_controller("alice");

  // A readable body with code 200 gives 200. With 403 the microphone reader keeps the server's
  // code even if the body does not read, as the "\x80" case shows, and adds the holder's name when
  // there is one.
  const struct Case {
    const char* name;
    UpwardReply (*read)(uint32_t, const std::string&);
    uint32_t errorCode;
    std::string body;
    int result;
    const char* text;  // JSON compared compactly, ids as they are; nullptr: no text
  } cases[] = {
      {"members, every field (9 not read)", ReadMeetingMembersReply, 200, Framed(FullMembers()), 200,
       R"({"voipprefix":"v_","members":[{"member":"alice","type":1,"videostate":2,"videosource":"10.0.0.1:5000",)"
       R"("videocryptotype":"AES_CM_128_HMAC_SHA1_80","videocryptokey":"KEY","datastate":3,)"
       R"("datasource":"10.0.0.1:5002","state":"speak","forbid":"0"},{"member":"bob"},{"type":4294967295}]})"},
      {"members without a prefix", ReadMeetingMembersReply, 200, Framed(no_prefix), 200,
       R"({"members":[{"member":"bob"}]})"},
      {"members: an empty list with a prefix", ReadMeetingMembersReply, 200, Framed(prefix_only), 200, nullptr},
      {"members: no body", ReadMeetingMembersReply, 200, "", 200, nullptr},
      {"interphone members", ReadInterphoneMembersReply, 200, Framed(FullInterphoneMembers()), 200,
       R"({"voipprefix":"v_","members":[{"member":"a","mic":2,"online":1,"type":1},{"member":"b"}]})"},
      {"interphone members: an empty list with a prefix", ReadInterphoneMembersReply, 200,
       Framed(interphone_prefix_only), 200, nullptr},
      {"meeting list, in field order", ReadMeetingListReply, 200, Framed(FullList()), 200,
       R"({"meetings":[{"meetingid":"m1","name":"team","creator":"alice","square":5,"validate":1,"keywords":"k",)"
       R"("joined":0},{"meetingid":"m2"}]})"},
      {"meeting list: zero bytes", ReadMeetingListReply, 200, Framed(GetMeetingListRespInner()), 200, nullptr},
      {"created meeting: the id as the service gave it", ReadCreateMeetingReply, 200, Framed(created), 200,
       kId32.c_str()},
      {"created interphone", ReadCreateInterphoneReply, 200, Framed(interphone), 200, "i1"},
      {"microphone holder", ReadControlMicReply, 200, Framed(mic), 200, "alice"},
      {"microphone: nobody named", ReadControlMicReply, 200, Framed(ControlInterphoneMicRespInner()), 200, nullptr},
      {"microphone: no body", ReadControlMicReply, 200, "", 200, nullptr},
      {"microphone taken by another: the refusal names the holder", ReadControlMicReply, 403, Framed(mic), 403,
       "alice"},
      {"microphone refused, nobody named", ReadControlMicReply, 403, Framed(ControlInterphoneMicRespInner()), 403,
       nullptr},
      {"microphone refused without a body", ReadControlMicReply, 403, "", 403, nullptr},
      {"microphone refused with a body that does not read", ReadControlMicReply, 403, "\x80", 403, nullptr},
      {"microphone refused, a holder's name holding a NUL", ReadControlMicReply, 403,
       Frame(std::string("\x0A\x03a\0b", 5)), 403, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const UpwardReply r = c.read(c.errorCode, c.body);
    EXPECT_EQ(r.result, c.result);
    // ASSERT, because the text is read further down and is meaningful only when has_json is set.
    ASSERT_EQ(r.has_json, c.text != nullptr);
    if (c.text == nullptr) continue;
    // The list readers return JSON, the others a bare id or name. The first character tells them
    // apart, so that only JSON is brought to its compact form.
    EXPECT_EQ(r.json[0] == '{' ? Compact(r.json) : r.json, c.text);
  }
  // The layout handed upward is cJSON's formatted one.
  const UpwardReply r = ReadMeetingListReply(200, Framed(FullList()));
  // Sixteen characters reach from the brace through the line break, the tab, the quoted key, the
  // colon and the second tab to the bracket. Compact removes this layout, so it needs a check of
  // its own.
  EXPECT_EQ(r.json.substr(0, 16), "{\n\t\"meetings\":\t[");
}

// Every reader against the bodies a broken or hostile server may send. A reader hands on
// either the server's reason with what it could read whole, or 171132 and no text.
TEST(MeetingReplies, TruncatedOversizedAndGarbageBodies) {
  // Each copy of the element is wrapped as one entry of field 1. For the account "a" that is 0A 03
  // 0A 01 61, five bytes a member.
  auto members = [](int n, const std::string& account) {
    std::string element = "\x0A" + Varint(account.size()) + account;  // member
    std::string list;
    for (int i = 0; i < n; ++i) list += "\x0A" + Varint(element.size()) + element;
    return Frame(list);
  };
  auto rooms = [](int n) {
    std::string list;
    // The explicit length fixes the entry at five bytes: a tag, the length 3, and the room's field
    // 1 with the one-letter id "m".
    for (int i = 0; i < n; ++i) list += std::string("\x0A\x03\x0A\x01m", 5);
    return Frame(list);
  };
  auto id = [](const std::string& text) { return Frame("\x0A" + Varint(text.size()) + text); };

  // Each row supplies what differs between the readers, and the table of damaged bodies below is
  // then built from it for every one of them.
  struct Reader {
    const char* name;
    UpwardReply (*read)(uint32_t, const std::string&);
    std::string valid;       // a whole body with a text
    int empty_result;        // for an empty body or one without field 1
    std::string with_nul;    // a text holding a NUL
    std::string oversized;   // one element or character too many
    std::string largest;     // the largest accepted
    bool refusal_text = false;  // a refusal with a whole body still hands its text on
  };
  // The lists accept 10000 elements and the two ids 128 characters. A reply to a creation is
  // useless without its id, so an empty body gives 171132 there and 200 for the others. The
  // microphone row has no size cases and leaves both bodies empty.
  const Reader readers[] = {
      {"members", ReadMeetingMembersReply, Framed(FullMembers()), 200, members(1, std::string("a\0b", 3)),
       members(10001, "a"), members(10000, "a")},
      {"interphone members", ReadInterphoneMembersReply, Framed(FullInterphoneMembers()), 200,
       members(2, std::string("a\0", 2)), members(10001, "a"), members(10000, "a")},
      {"meeting list", ReadMeetingListReply, Framed(FullList()), 200, Frame(std::string("\x0A\x04\x0A\x02m\0", 6)),
       rooms(10001), rooms(10000)},
      {"created meeting", ReadCreateMeetingReply, id(kId32), 171132, id(std::string("m1\0m2", 5)),
       id(std::string(129, 'm')), id(std::string(128, 'm'))},
      {"created interphone", ReadCreateInterphoneReply, id("i1"), 171132, id(std::string("\0i", 2)),
       id(std::string(129, 'i')), id(std::string(128, 'i'))},
      {"microphone", ReadControlMicReply, id("alice"), 200, id(std::string("al\0ice", 6)), "", "", true},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    // The table is inside the loop because most bodies are made from reader.valid. Field 1 with
    // the wrong wire type counts as unknown, hence the same result as no body. A 32-bit length
    // takes at most five bytes, so six are refused. The garbage has a correct length of 5, but its
    // tag never ends. 0x0C is field 1 with wire type 4, an end without a start.
    struct Kind {
      const char* name;
      uint32_t errorCode;
      std::string body;
      int result;
      bool text;
    } kinds[] = {
        {"whole", 200, reader.valid, 200, true},
        {"whole, bytes after the declared length are not read", 200, reader.valid + "\xFF\xFF", 200, true},
        {"the server's refusal with a body", 403, reader.valid, 403, reader.refusal_text},
        {"the server's refusal without a body", 500, "", 500, false},
        {"no body", 200, "", reader.empty_result, false},
        {"field 1 with the wrong wire type", 200, Frame("\x08\x01"), reader.empty_result, false},
        {"cut in its last field", 200, reader.valid.substr(0, reader.valid.size() - 1), 171132, false},
        {"a declared length one byte past the body", 200,
         Varint(Unframe(reader.valid).size() + 1) + Unframe(reader.valid), 171132, false},
        {"only a length prefix", 200, reader.valid.substr(0, 1), 171132, false},
        {"an unfinished length prefix", 200, "\x80", 171132, false},
        {"a length prefix of six bytes", 200, std::string("\x81\x81\x81\x81\x81\x01", 6), 171132, false},
        {"garbage", 200, std::string("\x05\xFF\xFF\xFF\xFF\xFF", 6), 171132, false},
        {"an end-group tag", 200, Frame("\x0C"), 171132, false},
        {"a text holding a NUL", 200, reader.with_nul, 171132, false},
    };
    for (const Kind& k : kinds) {
      SCOPED_TRACE(k.name);
      const UpwardReply r = reader.read(k.errorCode, k.body);
      EXPECT_EQ(r.result, k.result);
      // A wrong has_json matters as much as a wrong result: with 171132 no part of the body may be
      // handed on, not even the entries read before the damage.
      EXPECT_EQ(r.has_json, k.text);
    }
    // An empty body here means that the reader has no size cases.
    if (reader.oversized.empty()) continue;
    UpwardReply r = reader.read(200, reader.oversized);
    EXPECT_EQ(r.result, 171132) << "oversized";
    EXPECT_FALSE(r.has_json);
    // Checking both sides of the limit pins it exactly: 10000 passes and 10001 fails, and so do
    // 128 and 129 characters.
    r = reader.read(200, reader.largest);
    EXPECT_EQ(r.result, 200) << "largest";
    EXPECT_TRUE(r.has_json);
  }
}

TEST(MeetingReplies, AHundredThousandMembersAreRefusedWhole) {
  std::string list;
  // The entry has a text in field 1 inside field 1 of the body. All three list readers find their
  // elements there, so one body serves them all.
  for (int i = 0; i < 100000; ++i) list += std::string("\x0A\x03\x0A\x01m", 5);
  const std::string body = Frame(list);
  // 100000 entries of 5 bytes and a 3-byte length make 500003 bytes, below 1048576. The size of
  // the body is therefore no obstacle, and the number of elements must cause the refusal.
  EXPECT_LT(body.size(), 0x100000u);  // it fits one envelope of the link
  for (auto read : {ReadMeetingMembersReply, ReadInterphoneMembersReply, ReadMeetingListReply}) {
    const UpwardReply r = read(200, body);
    // The list is refused as a whole and not shortened to its first 10000 entries, so the host
    // never takes a part for the complete list.
    EXPECT_EQ(r.result, 171132);
    EXPECT_FALSE(r.has_json);
  }
}

}  // namespace
