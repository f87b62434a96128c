// The member-video request text a channel sends the conference media server, and the reader
// of that server's answer: exact forms, the 511-byte bound, what a log line may show, garbage.
#include <gtest/gtest.h>

#include <string>

#include "engine/engine_codes.h"
#include "engine/member_video.h"

namespace {

using qx::engine::BuildMemberVideoRequest;
using qx::engine::MemberVideoAnswer;
using qx::engine::MemberVideoRequest;
using qx::engine::ReadMemberVideoAnswer;

// Sets no password, which the sent text shows as an empty conf_pass; tests change only the fields
// they are about.
MemberVideoRequest Request(int req_type) {
  MemberVideoRequest r;
  r.client_id = "web_1001";
  r.conference = "8800";
  r.member = "1002";
  r.req_type = req_type;
  return r;
}

// Kinds 1, 3 and 0 are accepted; 2 is refused among the bad values below. An empty password does
// not drop its field: conf_pass: stays, with nothing after the colon.
TEST(MemberVideoRequestText, TheThreeKindsCarryTheirType) {
  struct Case {
    int req_type;
    const char* text;
  } cases[] = {
      {1, "quorvellanzq[client_id:web_1001,conf_id:8800,member_id:1002,conf_pass:,req_type:1]"},
      {3, "quorvellanzq[client_id:web_1001,conf_id:8800,member_id:1002,conf_pass:,req_type:3]"},
      {0, "quorvellanzq[client_id:web_1001,conf_id:8800,member_id:1002,conf_pass:,req_type:0]"},
  };
  for (const Case& c : cases) {
    std::string text;
    ASSERT_EQ(BuildMemberVideoRequest(Request(c.req_type), false, &text), 0);
    EXPECT_EQ(text, c.text);
  }
}

TEST(MemberVideoRequestText, EncodedIdsAndAPlainPasswordAndTheLogForm) {
  MemberVideoRequest r = Request(1);
  r.password = "s3cret";
  r.encode_ids = true;
  std::string text, logged;
  ASSERT_EQ(BuildMemberVideoRequest(r, false, &text), 0);
  // base64 of web_1001, 8800 and 1002; the password as it is.
  EXPECT_EQ(text, "quorvellanzq[client_id:d2ViXzEwMDE=,conf_id:ODgwMA==,member_id:MTAwMg==,"
                  "conf_pass:s3cret,req_type:1]");
  // The second argument picks the log form, which leaves out the whole conf_pass field rather than
  // blanking its value. The ids stay encoded as in the sent text.
  ASSERT_EQ(BuildMemberVideoRequest(r, true, &logged), 0);
  EXPECT_EQ(logged, "quorvellanzq[client_id:d2ViXzEwMDE=,conf_id:ODgwMA==,member_id:MTAwMg==,req_type:1]");
}

TEST(MemberVideoRequestText, LongTextsAndBadValuesAreRefusedNotCut) {
  // A request text holds at most 511 bytes: with an empty member id, the member has this much room.
  constexpr size_t kTextMax = 511;
  // The fixed part is 78 bytes, so room is 511 - 78 = 433. It is measured with an empty password
  // and a one-digit req_type, so bytes put into another field must come off room.
  const size_t fixed = std::string("quorvellanzq[client_id:web_1001,conf_id:8800,member_id:,conf_pass:,req_type:1]").size();
  const size_t room = kTextMax - fixed;
  // A member of 433 bytes makes exactly 511 and one of 434 is too long. With the four-byte member
  // 1002 the password may take 429, again 511 in all, and 430 is refused. The last five rows are
  // bad values, among them characters that shape the text itself: the comma in a,req_type:0 would
  // add a second req_type field.
  struct Case {
    std::string member;
    std::string password;
    int req_type;
    int code;
  } cases[] = {
      {std::string(room, 'm'), "", 1, 0},
      {std::string(room + 1, 'm'), "", 1, qx::engine::kEngineRequestTooLong},
      {"1002", std::string(room - 4, 'p'), 1, 0},
      {"1002", std::string(room - 3, 'p'), 1, qx::engine::kEngineRequestTooLong},
      {std::string(5000, 'm'), "", 0, qx::engine::kEngineRequestTooLong},
      {"", "", 1, qx::engine::kEngineBadArgument},
      {"1002", "", 2, qx::engine::kEngineBadArgument},
      {"1002", "a,req_type:0", 1, qx::engine::kEngineBadArgument},
      {"10]02", "", 1, qx::engine::kEngineBadArgument},
      {"1002", "line\nbreak", 1, qx::engine::kEngineBadArgument},
  };
  for (const Case& c : cases) {
    MemberVideoRequest r = Request(c.req_type);
    r.member = c.member;
    r.password = c.password;
    // A marker value: a refused request must leave the output string as it was, with no partial
    // text in it.
    std::string text = "untouched";
    EXPECT_EQ(BuildMemberVideoRequest(r, false, &text), c.code) << c.member.size() << " " << c.password;
    if (c.code == 0) {
      EXPECT_LE(text.size(), kTextMax);
    } else {
      EXPECT_EQ(text, "untouched");
    }
  }
}

// The ids come back just as they stand in the text, ODgwMA== included, so matching them against a
// request in plain or base64 form is left to the caller.
TEST(MemberVideoAnswerReader, WellFormedAnswers) {
  struct Case {
    const char* text;
    const char* conference;
    const char* member;
    int result;
    int payload;
  } cases[] = {
      {"quorvellanzq[conf_id:8800,member_id:1002,result:0,payload:120]", "8800", "1002", 0, 120},
      {"quorvellanzq[conf_id:ODgwMA==,member_id:MTAwMg==,result:-3,payload:0]", "ODgwMA==", "MTAwMg==", -3, 0},
      {"quorvellanzq[conf_id:c,member_id:m,result:404,payload:96]", "c", "m", 404, 96},
  };
  for (const Case& c : cases) {
    MemberVideoAnswer a;
    const std::string t = c.text;
    ASSERT_TRUE(ReadMemberVideoAnswer(reinterpret_cast<const uint8_t*>(t.data()), t.size(), &a)) << t;
    EXPECT_EQ(a.conference, c.conference);
    EXPECT_EQ(a.member, c.member);
    EXPECT_EQ(a.result, c.result);
    EXPECT_EQ(a.payload_type, c.payload);
  }
}

// The reader wants the exact prefix, field order and closing bracket, and nothing after it: the
// row built with length 64 is the 62-byte answer followed by two NUL bytes. The payload must fit
// RTP's seven bits, so 128 is refused, and a ten-digit result is refused although 1234567890 would
// fit an int.
TEST(MemberVideoAnswerReader, GarbageIsNotAnAnswer) {
  const std::string good = "quorvellanzq[conf_id:8800,member_id:1002,result:0,payload:120]";
  std::vector<std::string> bad = {
      "",
      "quorvellanzq",
      "quorvellanzq[",
      "quorvellanzq[]",
      "Quorvellanzq[conf_id:8800,member_id:1002,result:0,payload:120]",
      "quorvellanzq(conf_id:8800,member_id:1002,result:0,payload:120)",
      "quorvellanzq[conf_id:8800,member_id:1002,result:0,payload:120",
      "quorvellanzq[conf_id:8800,member_id:1002,result:0,payload:120]x",
      std::string("quorvellanzq[conf_id:8800,member_id:1002,result:0,payload:120]\0", 64),
      "quorvellanzq[member_id:1002,conf_id:8800,result:0,payload:120]",
      "quorvellanzq[conf_id:,member_id:1002,result:0,payload:120]",
      "quorvellanzq[conf_id:8800,member_id:,result:0,payload:120]",
      "quorvellanzq[conf_id:8800,member_id:1002,result:,payload:120]",
      "quorvellanzq[conf_id:8800,member_id:1002,result:0,payload:128]",
      "quorvellanzq[conf_id:8800,member_id:1002,result:0,payload:-1]",
      "quorvellanzq[conf_id:8800,member_id:1002,result:1234567890,payload:120]",
      "quorvellanzq[conf_id:8800,member_id:1002,result:0x1,payload:120]",
      "quorvellanzq[conf_id:8800,member_id:1002,result:0,payload:120,extra:1]",
      "quorvellanzq[conf_id:88:00,member_id:1002,result:0,payload:120]",
      "quorvellanzq[conf_id:8800,member_id:10\n02,result:0,payload:120]",
      "quorvellanzq[client_id:web_1001,conf_id:8800,member_id:1002,conf_pass:,req_type:1]",
      "quorvellanzq[conf_id:" + std::string(500, '8') + ",member_id:1002,result:0,payload:120]",
  };
  // Adds each proper prefix of the good answer, 0 to 61 bytes long; the full 62 bytes are left out
  // because they would be accepted.
  for (size_t cut = 0; cut < good.size(); ++cut) bad.push_back(good.substr(0, cut));
  for (const std::string& t : bad) {
    MemberVideoAnswer a;
    // A refused text must not overwrite the result the caller already holds.
    a.result = 77;
    EXPECT_FALSE(ReadMemberVideoAnswer(reinterpret_cast<const uint8_t*>(t.data()), t.size(), &a)) << t;
    EXPECT_EQ(a.result, 77);
  }
}

}  // namespace
