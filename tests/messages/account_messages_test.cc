/*
 * Checks the functions that build account request bodies and those that turn reply bodies into
 * results, by exact bytes and exact JSON text. Builder cases compare a hex dump, or a decimal
 * refusal code, with a literal. Reader cases go the other way: a protobuf message is filled,
 * serialized and given its length prefix, then passed with an error code to a reader through one
 * table runner. Expected JSON is compared character for character, so key order, tabs and line
 * breaks are part of what is pinned down. Field presence matters throughout, since an unset field
 * and one set to zero give different output.
 */
#include "schema/account_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "login/GetRedpacketTokenResp.pb.h"
#include "login/GetTopContactResp.pb.h"
#include "login/GetUserStateResp.pb.h"
#include "login/MultiDeviceNotify.pb.h"
#include "login/PersonInfoResp.pb.h"
#include "login/PublishPresenceResp.pb.h"
#include "login/QueryMsgReceiptResp.pb.h"

namespace {

namespace s = qx::schema;

// The loop variable is unsigned so that bytes from 0x80 up shift and index as 8 to 15; a signed
// char could give a negative index. The space goes before each byte except the first, so the dump
// has no trailing blank.
std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// The envelope body form: varint length, then the message.
std::string Framed(const std::string& msg) {
  // Writes seven bits at a time, lowest first, with the top bit set while more follow: a length of
  // 300 becomes AC 02. The loop tests at the end so that an empty message still gets its single 00
  // length byte, which the readers treat differently from a body with no bytes.
  std::string out;
  size_t n = msg.size();
  do {
    unsigned char b = n & 0x7f;
    n >>= 7;
    out += static_cast<char>(n ? (b | 0x80) : b);
  } while (n);
  return out + msg;
}
std::string Body(const google::protobuf::MessageLite& m) { return Framed(m.SerializeAsString()); }

// Results of a builder as "code: bytes" so a table row reads at a glance.
std::string Built(int rc, const std::string& body) {
  // The body arrives by reference and is read only here, after the builder in the same argument
  // list has run. Taken by value, it could be copied before the builder filled it. On a refusal
  // the body is ignored, so bytes left by an earlier case don't show up.
  if (rc != 0) return std::to_string(rc);
  return Hex(body);
}

TEST(AccountBuilders, ExactBytesOrRefusal) {
  std::string b;
  const char* ab[] = {"a", "b"};
  const char* aa[] = {"a", "a"};
  // One null entry refuses the whole request, even though the entry before it is usable.
  const char* with_null[] = {"a", nullptr};
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  };
  // In the profile update a null text is left out but an empty one is sent as a zero-length field,
  // and sex -1 means absent while 0 is sent. Hence three empty texts with sex 1 give eight bytes:
  // 0A 00, 10 01, 1A 00, 22 00. Elsewhere empty counts as missing: an empty account is refused and
  // empty userdata is dropped. Presence type -1 travels as the unsigned 4294967295, a five-byte
  // varint, which brings that body to 13 (0D). Top contact sends 1 for on and 2 for off, not 0.
  const Case cases[] = {
      {"profile: three empty texts, sex 1", Built(s::BuildSetPersonInfo("", 1, "", "", &b), b),
       "08 0A 00 10 01 1A 00 22 00"},
      {"profile: empty texts, sex -1", Built(s::BuildSetPersonInfo("", -1, "", "", &b), b), "06 0A 00 1A 00 22 00"},
      {"profile: only sex 0", Built(s::BuildSetPersonInfo(nullptr, 0, nullptr, nullptr, &b), b), "02 10 00"},
      {"profile: nothing given", Built(s::BuildSetPersonInfo(nullptr, -1, nullptr, nullptr, &b), b), "171130"},
      {"profile query", Built(s::BuildGetPersonInfo("bob", &b), b), "05 0A 03 62 6F 62"},
      {"profile query: empty", Built(s::BuildGetPersonInfo("", &b), b), "171130"},
      {"profile query: null", Built(s::BuildGetPersonInfo(nullptr, &b), b), "171130"},
      {"user state a, b", Built(s::BuildGetUserState(ab, 2, &b), b), "06 0A 01 61 0A 01 62"},
      {"user state: duplicates kept", Built(s::BuildGetUserState(aa, 2, &b), b), "06 0A 01 61 0A 01 61"},
      {"user state: count 0", Built(s::BuildGetUserState(ab, 0, &b), b), "171130"},
      {"user state: null array", Built(s::BuildGetUserState(nullptr, 1, &b), b), "171130"},
      {"user state: a null member", Built(s::BuildGetUserState(with_null, 2, &b), b), "171130"},
      {"presence 1, 2, LAN", Built(s::BuildPublishPresence(1, 2, 5, nullptr, &b), b), "06 08 01 10 02 18 05"},
      {"presence zeros, empty userdata", Built(s::BuildPublishPresence(0, 0, 5, "", &b), b), "06 08 00 10 00 18 05"},
      {"presence type -1", Built(s::BuildPublishPresence(static_cast<uint32_t>(-1), 0, 5, "u", &b), b),
       "0D 08 FF FF FF FF 0F 10 00 18 05 22 01 75"},
      {"top contact off", Built(s::BuildSetTopContact("a", false, &b), b), "05 0A 01 61 10 02"},
      {"top contact on", Built(s::BuildSetTopContact("a", true, &b), b), "05 0A 01 61 10 01"},
      {"top contact: empty", Built(s::BuildSetTopContact("", true, &b), b), "171130"},
      {"receipt: id wins over version", Built(s::BuildQueryMsgReceipt("id", "5", &b), b), "04 0A 02 69 64"},
      {"receipt: version only", Built(s::BuildQueryMsgReceipt("", "5", &b), b), "03 12 01 35"},
      {"receipt: neither", Built(s::BuildQueryMsgReceipt(nullptr, "", &b), b), "171130"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

struct ReaderCase {
  const char* what;
  // The readers run through this table share one signature, so pushes and replies can stand in the
  // same list.
  s::UpwardReply (*reader)(uint32_t, const std::string&);
  uint32_t error_code;
  std::string body;
  // The code the reader should report: the incoming error code passed through, or 171132 when the
  // body can't be decoded.
  int result;
  const char* json;  // null: no JSON text
};

void RunReaders(const std::vector<ReaderCase>& cases) {
  for (const ReaderCase& c : cases) {
    s::UpwardReply r = c.reader(c.error_code, c.body);
    EXPECT_EQ(r.result, c.result) << c.what;
    if (c.json) {
      EXPECT_TRUE(r.has_json) << c.what;
      EXPECT_EQ(r.json, c.json) << c.what;
    } else {
      EXPECT_FALSE(r.has_json) << c.what << ": " << r.json;
      // Absent JSON must read as a null pointer, which callers can tell apart from an empty text.
      EXPECT_EQ(r.JsonOrNull(), nullptr);
    }
  }
}

// The prefix promises five bytes and only two follow, so decoding fails at the outer length,
// before the message is looked at.
const std::string kGarbage = "\x05\x0A\x09";          // a length longer than the body
// Here the outer length, 3, is right and the fault lies inside: field 1 announces five bytes and
// has one. Together the two constants cover both stages of decoding.
const std::string kBadInner = Framed("\x0A\x05\x01");  // field 1 cut short

TEST(AccountReaders, ProfileReplies) {
  PersonInfoRespInner full;
  // The largest 64-bit value; passing it through a double would round it and change the printed
  // digits.
  full.set_version(18446744073709551615ull);
  full.set_nickname("n");
  // Zero is set explicitly, so the key must appear as 0 in the JSON, unlike in the message below
  // that never sets it.
  full.set_sex(0);
  full.set_birth("b");
  full.set_sign("s");
  PersonInfoRespInner nick;
  nick.set_nickname("only");
  // A framed empty message yields an empty object, while a body with no bytes yields no JSON at
  // all, both with code 200. With 404 the body is decodable but still ignored.
  RunReaders({
      {"all five, key order", s::ReadGetPersonInfoReply, 200, Body(full), 200,
       "{\n\t\"nickname\":\t\"n\",\n\t\"birth\":\t\"b\",\n\t\"sign\":\t\"s\",\n\t\"sex\":\t0,\n"
       "\t\"version\":\t18446744073709551615\n}"},
      {"nickname alone", s::ReadGetPersonInfoReply, 200, Body(nick), 200, "{\n\t\"nickname\":\t\"only\"\n}"},
      {"no field present", s::ReadGetPersonInfoReply, 200, Framed(""), 200, "{\n}"},
      {"server error", s::ReadGetPersonInfoReply, 404, Body(full), 404, nullptr},
      {"empty body", s::ReadGetPersonInfoReply, 200, "", 200, nullptr},
      {"undecodable", s::ReadGetPersonInfoReply, 200, kGarbage, 171132, nullptr},
      {"bad inner message", s::ReadGetPersonInfoReply, 200, kBadInner, 171132, nullptr},
  });

  // The reply to a profile update returns its version in the result struct rather than as JSON, so
  // it needs its own table.
  struct VersionCase {
    uint32_t code;
    std::string body;
    int result;
    uint64_t version;
  };
  PersonInfoRespInner v;
  // 2 to the power 32, whose low 32 bits are all zero: a version cut to 32 bits would come back as
  // 0 and fail the first case.
  v.set_version(4294967296ull);
  const VersionCase versions[] = {
      {200, Body(v), 200, 4294967296ull},
      {200, Body(nick), 200, 0},
      {200, kGarbage, 171132, 0},
      {500, Body(v), 500, 0},
  };
  for (const VersionCase& c : versions) {
    s::UpwardReply r = s::ReadSetPersonInfoReply(c.code, c.body);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.version, c.version);
    EXPECT_FALSE(r.has_json);
  }
}

TEST(AccountReaders, UserStateReplies) {
  GetMultiUserStateRespInner two;
  auto* u1 = two.add_users();
  u1->set_useracc("a");
  u1->set_network(1);
  u1->set_state(2);
  u1->set_device(3);
  // Only the state is set, and to zero, so this entry must print that one key and omit the other
  // three.
  two.add_users()->set_state(0);
  // The reader also accepts one bare account as the message and reports it as a list of one. An
  // empty list still gives JSON with an empty array here, unlike the device, presence and contact
  // readers below.
  GetUserStateRespInner single;
  single.set_useracc("solo");
  single.set_network(5);
  single.set_state(1);
  single.set_device(9);
  RunReaders({
      {"two users", s::ReadGetUserStateReply, 200, Body(two), 200,
       "{\n\t\"users\":\t[{\n\t\t\t\"useracc\":\t\"a\",\n\t\t\t\"network\":\t1,\n\t\t\t\"state\":\t2,\n"
       "\t\t\t\"device\":\t3\n\t\t}, {\n\t\t\t\"state\":\t0\n\t\t}]\n}"},
      {"a single account as the body", s::ReadGetUserStateReply, 200, Body(single), 200,
       "{\n\t\"users\":\t[{\n\t\t\t\"useracc\":\t\"solo\",\n\t\t\t\"network\":\t5,\n\t\t\t\"state\":\t1,\n"
       "\t\t\t\"device\":\t9\n\t\t}]\n}"},
      {"empty list", s::ReadGetUserStateReply, 200, Framed(""), 200, "{\n\t\"users\":\t[]\n}"},
      {"neither form", s::ReadGetUserStateReply, 200, kBadInner, 171132, nullptr},
      {"server error", s::ReadGetUserStateReply, 171146, Body(two), 171146, nullptr},
  });
}

TEST(AccountReaders, DevicesPresenceContactsTokens) {
  MultiDeviceNotifyInner devices;
  auto* d = devices.add_devices();
  d->set_state("1");
  d->set_devicetype(2);
  // With no state set, the entry keeps just its deviceType key.
  devices.add_devices()->set_devicetype(7);

  PublishPresenceRespInner friends;
  auto* f = friends.add_friends();
  f->set_useracc("a");
  f->set_nickname("A");
  f->set_type(1);
  f->set_subtype(2);
  f->set_network(5);
  // This timestamp is text and stays quoted in the JSON, whereas the token's timestamp below is a
  // 64-bit number printed bare.
  f->set_timestamp("1700000000");
  f->set_userdata("u");
  friends.add_friends()->set_useracc("b");

  GetTopContactRespInner contacts;
  for (const char* c : {"x", "y", "z"}) contacts.add_contacts(c);

  GetRedpacketRespInner token;
  token.set_redpackettoken("tok");
  token.set_timestamp(4294967296ull);
  GetRedpacketRespInner only_token;
  only_token.set_redpackettoken("t");
  // The token is the required part: a time by itself gives no JSON, while a token by itself does.
  GetRedpacketRespInner only_time;
  only_time.set_timestamp(5);

  RunReaders({
      {"devices: deviceType before state", s::ReadMultiDeviceNotify, 200, Body(devices), 200,
       "{\n\t\"devices\":\t[{\n\t\t\t\"deviceType\":\t2,\n\t\t\t\"state\":\t\"1\"\n\t\t}, {\n"
       "\t\t\t\"deviceType\":\t7\n\t\t}]\n}"},
      {"devices: empty list", s::ReadMultiDeviceNotify, 200, Framed(""), 200, nullptr},
      {"devices: undecodable", s::ReadMultiDeviceNotify, 200, kBadInner, 171132, nullptr},
      {"presence: full and minimal friend", s::ReadPresencePush, 200, Body(friends), 200,
       "{\n\t\"friends\":\t[{\n\t\t\t\"useracc\":\t\"a\",\n\t\t\t\"nickName\":\t\"A\",\n\t\t\t\"type\":\t1,\n"
       "\t\t\t\"subType\":\t2,\n\t\t\t\"network\":\t5,\n\t\t\t\"timestamp\":\t\"1700000000\",\n"
       "\t\t\t\"userdata\":\t\"u\"\n\t\t}, {\n\t\t\t\"useracc\":\t\"b\"\n\t\t}]\n}"},
      {"presence: empty list", s::ReadPresencePush, 200, Framed(""), 200, nullptr},
      {"presence: error code", s::ReadPresencePush, 500, Body(friends), 500, nullptr},
      {"top contacts in order", s::ReadGetTopContactReply, 200, Body(contacts), 200,
       "{\n\t\"contacts\":\t[\"x\", \"y\", \"z\"]\n}"},
      {"top contacts: none", s::ReadGetTopContactReply, 200, Framed(""), 200, nullptr},
      {"top contacts: undecodable", s::ReadGetTopContactReply, 200, kGarbage, 171132, nullptr},
      {"token and 64-bit time", s::ReadRedpacketTokenReply, 200, Body(token), 200,
       "{\n\t\"redPacketToken\":\t\"tok\",\n\t\"timestamp\":\t4294967296\n}"},
      {"token alone", s::ReadRedpacketTokenReply, 200, Body(only_token), 200, "{\n\t\"redPacketToken\":\t\"t\"\n}"},
      {"time without token", s::ReadRedpacketTokenReply, 200, Body(only_time), 200, nullptr},
  });
}

TEST(AccountReaders, Receipts) {
  // The unread list stays empty, and its key must then be missing from the JSON rather than hold
  // an empty array.
  QueryMsgReceiptRespInner read_only;
  auto* r = read_only.add_haveread();
  r->set_useracc("b");
  r->set_time("12:00");
  QueryMsgReceiptRespInner mixed;
  // A time is printed only beside an account, so this entry comes out as an empty object, yet it
  // keeps its place in the list.
  mixed.add_unread()->set_time("no account");
  mixed.add_unread()->set_useracc("c");
  mixed.add_haveread()->set_useracc("d");
  RunReaders({
      {"have read only", s::ReadMsgReceiptReply, 200, Body(read_only), 200,
       "{\n\t\"haveread\":\t[{\n\t\t\t\"useracc\":\t\"b\",\n\t\t\t\"time\":\t\"12:00\"\n\t\t}]\n}"},
      {"time without account, account without time", s::ReadMsgReceiptReply, 200, Body(mixed), 200,
       "{\n\t\"unread\":\t[{\n\t\t}, {\n\t\t\t\"useracc\":\t\"c\"\n\t\t}],\n\t\"haveread\":\t[{\n"
       "\t\t\t\"useracc\":\t\"d\"\n\t\t}]\n}"},
      {"both empty", s::ReadMsgReceiptReply, 200, Framed(""), 200, nullptr},
      {"undecodable", s::ReadMsgReceiptReply, 200, kBadInner, 171132, nullptr},
      {"error code", s::ReadMsgReceiptReply, 403, Body(read_only), 403, nullptr},
  });
}

}  // namespace
