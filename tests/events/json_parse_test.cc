/*
 * Feeds literal JSON to the deep lookup, the printer and the record converters, then compares the
 * resulting nodes, text and fields. Some converters take a tree already parsed, held here by a
 * small owning wrapper, while others take raw text and parse it themselves. Message inputs add a
 * second layer: content, domain and options travel as base64, and the last two may hold JSON of
 * their own. The cases therefore also pin how number text is read, where long strings are cut and
 * which values decide the session and message ids.
 */
#include "events/json_parse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "events/client_voq.h"
#include "foundation/base64.h"

namespace qxsdk {
namespace {

// Owns a parsed tree for one scope. Nodes returned by a lookup point into that tree, so they must
// not be used after the wrapper is gone. The root is null when the text does not parse, which is
// why the tests check it first.
struct JsonDoc {
  explicit JsonDoc(const std::string& text) : root(cJSON_Parse(text.c_str())) {}
  ~JsonDoc() { cJSON_Delete(root); }
  cJSON* root;
};

std::string B64(const std::string& s) { return Base64EncodeString(s); }

// The first match in document order wins, not the shallowest. In the first case the search enters
// "a" and finds "nested" before it reaches the sibling "name" at the top. A node is tested before
// its children, so {"key":{"key":"inner"}} yields the outer object, which is then read as its
// printed text.
TEST(JsonLookup, DepthFirstCaseInsensitivePreOrder) {
  struct Case {
    const char* json;
    const char* key;
    const char* want;  // nullptr: not found
  } cases[] = {
      {R"({"a":{"name":"nested"},"name":"direct"})", "name", "nested"},
      {R"({"GROUPID":"g1"})", "groupId", "g1"},
      {R"({"list":[{"x":1},{"key":"in array"}]})", "key", "in array"},
      {R"({"key":{"key":"inner"}})", "key", "{\n\t\"key\":\t\"inner\"\n}"},
      {R"({"other":1})", "key", nullptr},
      {R"([])", "key", nullptr},
  };
  for (const auto& c : cases) {
    JsonDoc doc(c.json);
    ASSERT_NE(doc.root, nullptr) << c.json;
    const cJSON* found = cJSON_GetObjectItemDeep(doc.root, c.key);
    if (c.want == nullptr) {
      EXPECT_EQ(found, nullptr) << c.json;
    } else {
      ASSERT_NE(found, nullptr) << c.json;
      EXPECT_EQ(CJsonParse::GetNodeString(found), c.want) << c.json;
    }
  }
}

// An empty object closes one tab shallower than a filled one at the same depth. In {"a":{"b":{}}}
// the empty value of "b" closes after one tab, and so does the filled value of "a" that encloses
// it. Quotes and backslashes inside strings come out bare, so this output need not parse again as
// JSON.
TEST(JsonLookup, UnescapedPrinterLayout) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {R"(true)", "true"},
      {R"(null)", "null"},
      {R"(3)", "3"},
      {R"(3.5)", "3.5"},
      {R"([])", "[]"},
      {R"([1,"a",[2]])", "[1, \"a\", [2]]"},
      {R"({})", "{\n}"},
      {R"({"a":{}})", "{\n\t\"a\":\t{\n}\n}"},
      {R"({"a":{"b":{}}})", "{\n\t\"a\":\t{\n\t\t\"b\":\t{\n\t}\n\t}\n}"},
      {R"({"q":"say \"hi\" \\ now"})", "{\n\t\"q\":\t\"say \"hi\" \\ now\"\n}"},
      {R"({"a":1,"b":[true,false]})", "{\n\t\"a\":\t1,\n\t\"b\":\t[true, false]\n}"},
  };
  for (const auto& c : cases) {
    JsonDoc doc(c.json);
    ASSERT_NE(doc.root, nullptr) << c.json;
    char* text = cJSON_PrintUnescaped(doc.root);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), c.want) << c.json;
    // The printed text belongs to the caller. The comparison above is an EXPECT, so this release
    // is reached even when the layout differs.
    cJSON_free(text);
  }
}

TEST(JsonRecords, NumbersTextsAndCuts) {
  // int32 as atoi reads the text, uint64 as strtoull, texts cut to the field less one.
  std::string nick(200, 'n');
  // Values of other JSON types go through their text: true becomes "true", which reads as 0, 3.7
  // stops at the point and gives 3, and "12abc" gives 12.
  std::string json = R"({"users":[{"useracc":"u1","network":"12abc","state":true,"device":3.7},)"
                     R"({"useracc":")" + nick + R"(","network":-5}]})";
  std::vector<UserStateRecord> list;
  ASSERT_TRUE(CJsonParse::JsonToUserStateList(json.c_str(), &list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ(list[0].useracc, "u1");
  // The unary plus passes a promoted copy, so the macro's reference parameters do not bind to the
  // record's field itself.
  EXPECT_EQ(+list[0].network, 12);
  EXPECT_EQ(+list[0].state, 0);
  EXPECT_EQ(+list[0].device, 3);
  EXPECT_EQ(strlen(list[1].useracc), 128u);
  EXPECT_EQ(+list[1].network, -5);

  PersonInfoRecord p;
  JsonDoc doc(R"({"version":"18446744073709551615","sex":"2","nickname":"nick","birth":"2000",)"
              R"("sign":{"x":1}})");
  ASSERT_TRUE(CJsonParse::JsonToPersonInfo(doc.root, &p));
  EXPECT_EQ(+p.version, UINT64_MAX);
  EXPECT_EQ(+p.sex, 2);
  EXPECT_STREQ(p.nickName, "nick");
  // An object where a string is expected is stored as its printed layout.
  EXPECT_STREQ(p.sign, "{\n\t\"x\":\t1\n}");
}

TEST(JsonRecords, BadInputIsRefusedAndLeavesTheListAlone) {
  const char* inputs[] = {nullptr, "", "{", "[1,2", "\xff\xfe", "{\"users\":", "nonsense"};
  for (const char* in : inputs) {
    // Starting with one element makes both mistakes visible: clearing the list would leave 0,
    // appending would leave 2.
    std::vector<UserStateRecord> users(1);
    EXPECT_FALSE(CJsonParse::JsonToUserStateList(in, &users)) << (in ? in : "null");
    EXPECT_EQ(users.size(), 1u);
    MessageRecord m;
    EXPECT_FALSE(CJsonParse::JsonTextToMessage(in, LocalUser{}, &m));
    DzrCmdRecord d;
    EXPECT_FALSE(CJsonParse::JsonToDzrCmdMessage(in, &d));
    EXPECT_EQ(CJsonParse::GetOriginFileLen(in), 0u);
  }
  // No list key: an empty list and success.
  std::vector<DeviceStateRecord> devices;
  EXPECT_TRUE(CJsonParse::JsonToDeviceStateList("{\"other\":[]}", &devices));
  EXPECT_TRUE(devices.empty());
}

TEST(JsonMessages, FieldsDomainOptionsAndSession) {
  const LocalUser self{"alice", ""};
  struct Case {
    std::string json;
    const char* sessionId;
    int isGroup;
    const char* receiver;
    const char* userData;
  } cases[] = {
      // Sent by the logged-in user: the session is the receiver.
      {R"({"msgType":1,"msgSender":"alice","msgReceiver":"bob","msgDomain":")" + B64("dom") + R"("})",
       "bob", 0, "bob", "dom"},
      // Received from another user: the session is the sender.
      {R"({"msgType":1,"msgSender":"carol","msgReceiver":"alice"})", "carol", 0, "alice", ""},
      // A group receiver.
      {R"({"msgType":1,"msgSender":"carol","msgReceiver":"g42"})", "g42", 1, "g42", ""},
      // An operation notice consumes its domain; "groupid" replaces the receiver.
      {R"({"msgType":21,"msgSender":"carol","msgReceiver":"alice","msgDomain":")" +
           B64(R"({"msgId":"m9","groupid":"G7"})") + R"("})",
       "G7", 1, "G7", ""},
  };
  // In the notice case "G7" replaces "alice" as receiver, and the session and group flag follow
  // the new value although carol is the sender. Its userData stays empty, while the plain message
  // keeps its decoded "dom".
  for (const auto& c : cases) {
    MessageRecord m;
    ASSERT_TRUE(CJsonParse::JsonTextToMessage(c.json.c_str(), self, &m)) << c.json;
    EXPECT_STREQ(m.sessionId, c.sessionId) << c.json;
    EXPECT_EQ(+m.isGroup, c.isGroup) << c.json;
    EXPECT_STREQ(m.receiver, c.receiver) << c.json;
    EXPECT_STREQ(m.userData, c.userData) << c.json;
  }

  std::string content(5000, 'c');
  std::string json = R"({"msgType":"1","msgContent":")" + B64(content) +
                     R"(","msgDateCreated":"1700","version":42,"msgFileSize":"2048",)"
                     R"("extOpts":")" + B64(R"({"isat":1,"title":"T","originFileLen":"99"})") +
                     R"(","dzrEvent":53})";
  MessageRecord m;
  int32_t dzr = 0;
  ASSERT_TRUE(CJsonParse::JsonTextToMessage(json.c_str(), self, &m, &dzr));
  // 5000 decoded characters are cut to 4096.
  EXPECT_EQ(strlen(m.content), 4096u);
  // The id joins the creation date and version with a bar.
  EXPECT_STREQ(m.msgId, "1700|42");
  EXPECT_EQ(+m.fileSize, 2048u);
  EXPECT_EQ(+m.isAt, 1);
  EXPECT_STREQ(m.title, "T");
  EXPECT_EQ(+m.originFileLen, 99u);
  EXPECT_EQ(dzr, 53);

  // Without date and version the id is a lone bar; bad base64 decodes to nothing.
  ASSERT_TRUE(CJsonParse::JsonTextToMessage(R"({"msgContent":"@@@","extOpts":"%%"})", self, &m));
  EXPECT_STREQ(m.msgId, "|");
  EXPECT_STREQ(m.content, "");
  // The same record was filled just before with content and isAt 1, so the empty content and this
  // 0 also show that nothing carries over from the earlier message.
  EXPECT_EQ(+m.isAt, 0);
}

// With both ids available, type 21 prefers the carried msgId, while 24 and 25 build date|version.
// Type 24 goes back to msgId when deviceno equals the local mac. The built form needs both parts:
// a date alone gives an empty id.
TEST(JsonMessages, ServerMessageIdOfOperationNotices) {
  const std::string mac = "AA:BB:CC:DD:EE:FF";
  struct Case {
    int type;
    std::string domain;
    const char* want;
  } cases[] = {
      {24, R"({"deviceno":"other","dateCreated":"d1","version":"7","msgId":"m1"})", "d1|7"},
      // A notice from this very device keeps the id it carries.
      {24, R"({"deviceno":"AA:BB:CC:DD:EE:FF","dateCreated":"d1","version":"7","msgId":"m1"})", "m1"},
      {25, R"({"dateCreated":"d1","version":"7","msgId":"m1"})", "d1|7"},
      {21, R"({"dateCreated":"d1","version":"7","msgId":"m1"})", "m1"},
      {21, R"({"dateCreated":"d1","version":"7"})", "d1|7"},
      {21, R"({"dateCreated":"d1"})", ""},
  };
  for (const auto& c : cases) {
    std::string json = "{\"msgType\":" + std::to_string(c.type) + ",\"msgDomain\":\"" +
                       B64(c.domain) + "\"}";
    MessageRecord m;
    ASSERT_TRUE(CJsonParse::JsonTextToMessage(json.c_str(), LocalUser{"", mac}, &m));
    EXPECT_STREQ(m.serverMsgId, c.want) << c.domain;
    EXPECT_STREQ(m.userData, "") << c.domain;
  }
}

TEST(JsonMessages, ReceivedListAndFieldCopies) {
  std::string json = R"({"messages":[{"version":"18446744073709551615","msgType":1,"msgData":"raw",)"
                     R"("msgCompressLen":5,"dzrEvent":3,"msgSender":"s"},{"version":2}]})";
  std::vector<ReceivedMessageRecord> list;
  ASSERT_TRUE(CJsonParse::JsonToReceivedMessageList(json.c_str(), LocalUser{}, &list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(+list[0].version, UINT64_MAX);
  EXPECT_STREQ(list[0].msgData, "raw");
  EXPECT_EQ(+list[0].msgCompressLen, 5);
  EXPECT_EQ(+list[0].dzrEvent, 3);

  MessageRecord m;
  CJsonParse::ReceivedToMessage(list[0], &m);
  EXPECT_STREQ(m.sender, "s");
  EXPECT_EQ(+m.reserved, 0);
  ReceivedMessageRecord back;
  CJsonParse::MessageToReceived(m, 77, &back);
  // The version comes from the argument, not from the UINT64_MAX of the record first converted.
  // The event number 3 does not survive the round trip either and ends as 0.
  EXPECT_EQ(+back.version, 77u);
  EXPECT_STREQ(back.sender, "s");
  EXPECT_EQ(+back.dzrEvent, 0);
}

TEST(JsonRecords, ConnectInfoAndCustomerServiceCommand) {
  JsonDoc doc(R"({"linkid":"L7","authState":1,"version":"9223372036854775809","historyver":5,)"
              R"("softVersion":"5.3","updateMode":2,"kickoffText":"bye"})");
  ConnectInfoRecord info;
  ASSERT_TRUE(CJsonParse::JsonToConnectInfo(doc.root, &info));
  EXPECT_EQ(info.linkid, "L7");
  EXPECT_EQ(+info.authState, 1);
  // This value is two above the largest signed 64-bit number, so a signed read could not return
  // it.
  EXPECT_EQ(+info.version, 9223372036854775809ull);
  EXPECT_EQ(+info.historyver, 5u);
  EXPECT_EQ(info.kickoffText, "bye");

  DzrCmdRecord cmd;
  ASSERT_TRUE(CJsonParse::JsonToDzrCmdMessage(
      R"({"osUnityAccount":"os","userAccount":"ua","nickName":"nn","queueType":4})", &cmd));
  EXPECT_STREQ(cmd.osUnityAccount, "os");
  EXPECT_EQ(+cmd.queueType, 4);
  EXPECT_EQ(+cmd.event, 0);
  EXPECT_EQ(CJsonParse::GetOriginFileLen(R"({"originFileLen":"123"})"), 123u);
}

}  // namespace
}  // namespace qxsdk
