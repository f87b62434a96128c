// Customer-service requests by event, replies and pushes.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>

#include "login/DZREventData.pb.h"
#include "schema/customer_service.h"
#include "test_util.h"

namespace {

using namespace qx;
using schematest::Dump;
using schematest::Framed;
using schematest::Unframe;

// A row of the request tables. The dump is compared just for rows whose result is 0, so refused
// rows put an empty string there.
struct RequestCase {
  const char* what;
  int32_t event;
  std::string account;
  std::string content;
  std::string params;
  int result;
  const char* dump;
  // Comes last and has a default so that a row can leave it out; the accepted event 21 row is the
  // one that fills it in.
  std::string json_data = "";
};

// Runs the rows in order against the caller's keep, so a row can depend on what an earlier one
// stored there. Arguments and body are new for each row, which leaves the keep as the one thing
// carried over.
void RunRequests(SessionKeep& keep, const std::vector<RequestCase>& cases) {
  for (const auto& c : cases) {
    CustomerServiceArgs args;
    args.event = c.event;
    args.account = c.account;
    args.msg_content = c.content;
    args.parameter_json = c.params;
    args.msg_json_data = c.json_data;
    OutgoingBody body;
    // ASSERT leaves this helper at the first unexpected result, so later rows, which may build on
    // the keep, do not run. It does not end the calling test, which goes on after the call.
    ASSERT_EQ(BuildCustomerServiceRequest(keep, args, false, &body), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(body.type, 126u);
      // The dump lists the message as number=value pairs, so a field that should be absent fails
      // the row just as a missing one does.
      EXPECT_EQ(Dump(Unframe(body.data)), c.dump) << c.what;
    }
  }
}

// Nested messages appear in the dumps as their raw wire bytes. For event 3 with "hi", field 6
// reads 08 01 (its field 1, the message type, is 1) and then 12 02 with the text (its field 2, two
// bytes long). For event 53 the JSON gives msgType 7, so the second byte becomes 07.
TEST(CustomerService, RequestsByEvent) {
  SessionKeep keep;
  // In the common-key row ServiceCap 2.9 is cut to 22=2, queueType true becomes 18=1, and ccstype
  // 4 takes the place of the 0 that field 20 shows in the rows without that key. A CCSType of -1
  // is reread as unsigned 32 bits: 2^32 - 1 = 4294967295.
  RunRequests(keep, {
      {"event 98 alone", 98, "", "", "", 0, "1=98 20=0"},
      {"event 1 with its upgrade queue", 1, "a", "", R"({"serviceUpgradeQueueType":2})", 0,
       "1=1 5=\"a\" 20=0 26=2"},
      {"event 1 without a parameter JSON needs no upgrade queue", 1, "a", "", "", 0,
       "1=1 5=\"a\" 20=0"},
      {"event 1 with a parameter JSON lacking it", 1, "a", "", "{}", qx::err::kMissingArgument, ""},
      {"event 1 without account", 1, "", "", "", qx::err::kMissingArgument, ""},
      {"event 3: one message to the service account", 3, "svc", "hi", "", 0,
       "1=3 5=\"svc\" 6=\"\\x08\\x01\\x12\\x02hi\" 20=0"},
      {"event 53: the message type from the JSON, to the user account", 53, "u", "hi",
       R"({"msgType":7})", 0, "1=53 4=\"u\" 6=\"\\x08\\x07\\x12\\x02hi\" 20=0"},
      {"event 3 with empty content is refused before the event test", 3, "svc", "", "",
       qx::err::kMissingArgument, ""},
      {"event 70 without a parameter JSON has no agent id", 70, "u", "", "", 0, "1=70 4=\"u\" 20=0"},
      {"event 70 with a JSON lacking agentId", 70, "u", "", R"({"x":1})", qx::err::kMissingArgument, ""},
      {"event 70 with agentId", 70, "u", "", R"({"agentId":"ag"})", 0,
       "1=70 4=\"u\" 10=\"ag\" 20=0"},
      {"event 55 needs transAgentId with a JSON", 55, "u", "", R"({"transAgentId":"t"})", 0,
       "1=55 4=\"u\" 11=\"t\" 20=0"},
      {"event 133 without JSON", 133, "", "", "", qx::err::kMissingArgument, ""},
      {"event 133 with one key", 133, "", "", R"({"replyType":1})", qx::err::kMissingArgument, ""},
      {"event 133 with a number as language", 133, "", "", R"({"replyType":1,"replyLanguage":3})",
       qx::err::kMissingArgument, ""},
      {"event 133", 133, "", "", R"({"replyType":1,"replyLanguage":"en"})", 0,
       "1=133 20=0 27=\"\\x08\\x01\\x12\\x02en\""},
      {"event 21 needs its JSON data", 21, "", "", "", qx::err::kMissingArgument, ""},
      {"event 21 with JSON data", 21, "", "", "", 0, "1=21 19=\"{}\" 20=0", "{}"},
      {"common keys, matched without case", 60, "ignored", "",
       R"({"USERPHONE":"555","nickname":"n","ccstype":4,"ServiceCap":2.9,"chanType":"c","queueType":true})",
       0, "1=60 8=\"c\" 12=\"555\" 18=1 20=4 21=\"n\" 22=2"},
      {"a number where text belongs leaves it absent; text where a number belongs gives 0", 60, "",
       "", R"({"userPhone":5,"serviceCap":"x"})", 0, "1=60 20=0 22=0"},
      {"a JSON that does not parse counts as none", 1, "a", "", "{bad", 0, "1=1 5=\"a\" 20=0"},
      {"negative host CCS type goes out as its 32 bits", 60, "", "", R"({"CCSType":-1})", 0,
       "1=60 20=4294967295"},
  });
}

TEST(CustomerService, EventValidity) {
  SessionKeep keep;
  // Several of these sit right beside accepted events: 23 passes below but 24 does not, and 134
  // follows 133, which the table above accepts. Event 46 is refused as a request although the push
  // test reads it as a command.
  for (int32_t event : {0, 24, 46, 54, 62, 64, 134, -1}) {
    CustomerServiceArgs args;
    // Nothing but the event is set, so the expected code also shows that an unknown event is
    // reported as such and not as a missing argument.
    args.event = event;
    OutgoingBody body;
    EXPECT_EQ(BuildCustomerServiceRequest(keep, args, false, &body), qx::err::kUnknownCustomerServiceEvent)
        << event;
  }
  // These events go out with no account, content or parameter JSON at all.
  for (int32_t event : {23, 47, 60, 61}) {
    CustomerServiceArgs args;
    args.event = event;
    OutgoingBody body;
    EXPECT_EQ(BuildCustomerServiceRequest(keep, args, false, &body), 0) << event;
  }
}

// The row order matters here. Event 49 first fails because nothing is remembered, event 47 then
// stores "A1", and the next event 49 sends it as field 10 without any JSON of its own. Moving or
// dropping a row changes what the later ones find in the keep.
TEST(CustomerService, RememberedAgentId) {
  SessionKeep keep;
  // In field 13 of the second event 47 row, the "2" after \x02 is not a value but the byte 0x32,
  // the tag of nested field 6, followed by length 1 and "q". Event 92 shows that an agentId in the
  // request's own JSON counts at once: field 23 holds "A2", not the older "A1".
  RunRequests(keep, {
      {"event 49 without a remembered agent", 49, "", "", R"({"x":1})", qx::err::kMissingArgument, ""},
      {"event 47 without agent keys still carries agentInfo", 47, "", "", R"({"x":1})", 0,
       "1=47 13=\"\" 20=0"},
      {"event 47 remembers the agent", 47, "", "", R"({"agentId":"A1","imState":2,"queueType":"q"})",
       0, "1=47 13=\"\\x0A\\x02A1\\x10\\x022\\x01q\" 20=0"},
      {"event 49 then uses it", 49, "", "", "", 0, "1=49 10=\"A1\" 20=0"},
      {"event 92 puts it in ownAgentId, with both agents from the JSON", 92, "u", "",
       R"({"agentId":"A2","transAgentId":"T"})", 0,
       "1=92 4=\"u\" 10=\"A2\" 11=\"T\" 20=0 23=\"A2\""},
      {"a capitalised key counts", 65, "", "", R"({"AGENTID":"A3"})", 0, "1=65 10=\"A3\" 20=0"},
  });
  // The last row, event 65 with its key in capitals, replaced the earlier ids, so remembering is
  // not limited to event 47.
  EXPECT_EQ(keep.AgentId(), "A3");
}

TEST(CustomerService, ScrambledRequestReadsBack) {
  SessionKeep keep;
  CustomerServiceArgs args;
  args.event = 98;
  OutgoingBody body;
  ASSERT_EQ(BuildCustomerServiceRequest(keep, args, true, &body), 0);
  // The six framed bytes are filled up to eight, which is why the true length has to travel
  // separately in plain_len.
  EXPECT_EQ(body.data.size(), 8u);
  // The first byte counts the five that follow. 08 62 is field 1 with 0x62 = 98; A0 01 00 is field
  // 20 with value 0, its tag taking two bytes because 20 * 8 = 160 does not fit in seven bits.
  EXPECT_EQ(body.plain_len, 6u);  // 05 08 62 A0 01 00
  MsgLiteInner env;
  env.set_errorcode(200);
  env.set_clientno(4);
  env.set_data(body.data);
  env.set_plainlen(body.plain_len);
  const CustomerServiceReply reply = ReadCustomerServiceReply(env);
  EXPECT_EQ(reply.result, 200);
  EXPECT_EQ(reply.client_no, 4u);
  // The request has no counts, yet a JSON is expected because the event read back is 98. That
  // makes this check depend on the body having been unscrambled correctly, not just on the
  // envelope's error code.
  EXPECT_TRUE(reply.has_json);
}

// Wraps an unscrambled body, so plainlen stays unset. Replies are built with a client number and
// pushes without one.
MsgLiteInner Envelope(uint32_t error, const DZRDataInner& m, bool with_client_no) {
  MsgLiteInner env;
  env.set_type(126);
  if (with_client_no) env.set_clientno(8);
  env.set_errorcode(error);
  env.set_data(Framed(m));
  return env;
}

TEST(CustomerService, Replies) {
  DZRDataInner counts;
  counts.set_dzrevent(98);
  counts.set_queuecount(3);
  // Zero is set explicitly: a count that is present is reported even when it is 0, while the
  // message without counts below yields "{}".
  counts.set_idlecount(0);
  DZRDataInner none98;
  none98.set_dzrevent(98);
  DZRDataInner other;
  other.set_dzrevent(3);
  // Has a queue count too, so the missing JSON in its row is due to the event and not to a lack of
  // counts.
  other.set_queuecount(3);
  struct Case {
    const char* what;
    MsgLiteInner env;
    int result;
    const char* json;
  };
  MsgLiteInner broken = Envelope(200, other, true);
  // The frame itself is sound: 02 announces two bytes, and 10 01 is field 2 with value 1. Just the
  // required field 1 is absent, so it is the message parse that fails.
  broken.set_data(schematest::Bytes("02 10 01"));  // no dzrEvent
  const Case cases[] = {
      {"counts of event 98", Envelope(200, counts, true), 200, R"({"queuecount":3,"idlecount":0})"},
      {"event 98 without counts", Envelope(200, none98, true), 200, "{}"},
      {"other events carry no JSON", Envelope(200, other, true), 200, nullptr},
      {"server refusal", Envelope(500123, counts, true), 500123, nullptr},
      {"body without its required event", broken, qx::err::kCodingFailed, nullptr},
  };
  for (const auto& c : cases) {
    const CustomerServiceReply r = ReadCustomerServiceReply(c.env);
    EXPECT_EQ(r.result, c.result) << c.what;
    // Holds for refused and unreadable replies as well, since the number comes from the envelope
    // and not from the body. A failure can thus still be matched to its request.
    EXPECT_EQ(r.client_no, 8u) << c.what;
    // A null expectation means that no JSON is reported at all, which differs from an empty object
    // "{}".
    EXPECT_EQ(r.has_json, c.json != nullptr) << c.what;
    if (c.json) {
      EXPECT_EQ(schematest::Compact(r.json), c.json) << c.what;
    }
  }
}

// Compares JSON after parsing: the formatted print of the push is then free of layout.
std::string Reprint(const std::string& json) {
  // cJSON keeps numbers as doubles, so 9007199254740993 is rounded alike on both sides. This
  // comparison cannot notice a lost digit; the textual one in the push test does that.
  cJSON* root = cJSON_Parse(json.c_str());
  if (root == nullptr) return "unparsable: " + json;
  char* text = cJSON_PrintUnformatted(root);
  // The text is copied because the printed buffer is an allocation of its own, released separately
  // from the tree.
  std::string out = text;
  cJSON_free(text);
  cJSON_Delete(root);
  return out;
}

TEST(CustomerService, Pushes) {
  DZRDataInner msg3;
  msg3.set_dzrevent(3);
  msg3.set_osunityaccount("svc");
  msg3.set_useraccount("usr");
  msg3.set_msgdatecreated("d");
  auto* first = msg3.add_messages();
  first->set_msgtype(1);
  first->set_msgcontent("hi");
  first->set_mailtitle("t");
  msg3.add_messages()->set_msgtype(9);  // never reported
  // Copied from the event 3 message, so that the different msgSender in the expected JSON can come
  // from the event alone.
  DZRDataInner msg53 = msg3;
  msg53.set_dzrevent(53);
  // This is 2^53 + 1, the smallest positive integer a double cannot hold. A version that passed
  // through one would come out ending in 992.
  msg53.set_version(9007199254740993ULL);
  DZRDataInner empty3;
  empty3.set_dzrevent(3);
  DZRDataInner cmd46;
  cmd46.set_dzrevent(46);
  cmd46.set_osunityaccount("svc");
  cmd46.set_useraccount("usr");
  cmd46.set_ccstype(2);
  cmd46.set_msgjsondata("{}");
  // The result is set to 0 on purpose: it must be present for the message to parse, and it appears
  // in the JSON although it is zero.
  cmd46.mutable_agentstateopt()->set_optresult(0);
  // User data leaves as base64, "ud" becoming "dWQ=", and so does the JSON data, "{}" becoming
  // "e30=".
  cmd46.mutable_agentstateopt()->set_optuserdata("ud");
  cmd46.set_queuecount(1);
  DZRDataInner cmd47 = cmd46;
  cmd47.set_dzrevent(47);
  cmd47.clear_agentstateopt();
  DZRDataInner outside;
  outside.set_dzrevent(999);

  struct Case {
    const char* what;
    MsgLiteInner env;
    CustomerServicePush::Kind kind;
    uint64_t number;
    const char* json;
  };
  MsgLiteInner no_opt_result = Envelope(200, cmd46, false);
  {
    DZRDataInner bad = cmd46;
    // Takes away just the required field inside the nested message, which is enough to make the
    // whole push unreadable.
    bad.mutable_agentstateopt()->clear_optresult();
    no_opt_result.set_data(Framed(bad));
  }
  const Case cases[] = {
      {"message push of event 3: first item only, sender is the user", Envelope(200, msg3, false),
       CustomerServicePush::kMessage, 0,
       R"({"version":0,"msgContent":"aGk=","msgType":1,"mailTitle":"t","msgDateCreated":"d",)"
       R"("osUnityAccount":"svc","userAccount":"usr","msgSender":"usr","dzrEvent":3})"},
      {"message push of event 53: sender is the service, version exact",
       Envelope(200, msg53, false), CustomerServicePush::kMessage, 9007199254740993ULL,
       R"({"version":9007199254740993,"msgContent":"aGk=","msgType":1,"mailTitle":"t",)"
       R"("msgDateCreated":"d","osUnityAccount":"svc","userAccount":"usr","msgSender":"svc",)"
       R"("dzrEvent":53})"},
      {"message event without items reaches nobody", Envelope(200, empty3, false),
       CustomerServicePush::kNothing, 0, nullptr},
      {"command below 47: sender is the service", Envelope(200, cmd46, false),
       CustomerServicePush::kCommand, 46,
       R"({"event":46,"agentStateOpt":{"optResult":0,"optUserData":"dWQ="},)"
       R"("osUnityAccount":"svc","userAccount":"usr","msgSender":"svc","CCSType":2,)"
       R"("msgjsondata":"e30=","queuecount":1})"},
      {"command from 47: sender is the user", Envelope(200, cmd47, false),
       CustomerServicePush::kCommand, 47,
       R"({"event":47,"osUnityAccount":"svc","userAccount":"usr","msgSender":"usr","CCSType":2,)"
       R"("msgjsondata":"e30=","queuecount":1})"},
      {"an event outside the enumeration is a command", Envelope(200, outside, false),
       CustomerServicePush::kCommand, 999, R"({"event":999})"},
      {"agent state without its result does not parse", no_opt_result,
       CustomerServicePush::kNothing, 0, nullptr},
      {"error code", Envelope(201, cmd46, false), CustomerServicePush::kNothing, 0, nullptr},
  };
  for (const auto& c : cases) {
    const CustomerServicePush p = ReadCustomerServicePush(c.env);
    EXPECT_EQ(p.kind, c.kind) << c.what;
    // The number is the version for a message and the event otherwise. Rows that yield nothing
    // expect 0, so a dropped push must not leave its event behind, not even the 46 of the
    // error-code row.
    EXPECT_EQ(c.kind == CustomerServicePush::kMessage ? p.version : p.event, c.number) << c.what;
    if (c.json) {
      // Exact integer text survives in the printed form; the rest is compared after parsing.
      EXPECT_EQ(schematest::Compact(p.json), c.json) << c.what;
      EXPECT_EQ(Reprint(p.json), Reprint(c.json)) << c.what;
      // The two comparisons above disregard layout, so this one checks that the text handed on is
      // still the indented form.
      EXPECT_NE(p.json.find("\n\t"), std::string::npos) << "formatted: " << c.what;
    }
  }
}

TEST(CustomerService, ScrambledPushIsUnscrambled) {
  DZRDataInner cmd;
  cmd.set_dzrevent(100);
  OutgoingBody body;
  ASSERT_EQ(MakeBody(126, cmd, true, &body), 0);
  MsgLiteInner env;
  env.set_errorcode(200);
  env.set_data(body.data);
  env.set_plainlen(body.plain_len);
  const CustomerServicePush p = ReadCustomerServicePush(env);
  EXPECT_EQ(p.kind, CustomerServicePush::kCommand);
  EXPECT_EQ(p.event, 100u);
  // The frame is three bytes long and padded to eight, so the claimed length becomes 11, more than
  // the data holds. The push must then be dropped, not read past its end.
  env.set_plainlen(body.plain_len + 8);
  EXPECT_EQ(ReadCustomerServicePush(env).kind, CustomerServicePush::kNothing);
}

}  // namespace
