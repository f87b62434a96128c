// Instant-message requests, and the sync reply and pushes turned into upward JSON.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "login/PushMsg.pb.h"
#include "login/PushMsgNotify.pb.h"
#include "login/SendMsg.pb.h"
#include "login/SyncMsgResp.pb.h"
#include "schema/instant_message.h"
#include "test_util.h"

namespace {

using namespace qx;
using schematest::Compact;
using schematest::Deflate;
using schematest::Dump;
using schematest::Framed;
using schematest::Unframe;

// Smallest set of arguments that is accepted; the cases change one or two fields from here. The
// text counts as given even when it is empty, which is what separates an empty content field from
// an absent one.
SendMessageArgs Text(const std::string& text, uint32_t type = 1) {
  SendMessageArgs a;
  a.has_text = true;
  a.text = text;
  a.receiver = "u";
  a.msg_type = type;
  return a;
}

TEST(InstantMessage, SendRequests) {
  struct Case {
    const char* what;
    SendMessageArgs args;
    int result;
    const char* dump;
  };
  SendMessageArgs no_text = Text("");
  // The text is empty in both cases, so the flag alone decides that field 3 is left out.
  no_text.has_text = false;
  SendMessageArgs options = Text("x", 11);
  // Options are sent as base64: "opt" becomes "b3B0" in field 11. Without them the same type 11
  // loses its type field and goes out like type 1.
  options.options = "opt";
  SendMessageArgs domain = Text("x");
  domain.domain = "ud";
  domain.anonymous = true;
  // A candidate travels in the domain field, with "P2P" as its options, sent as "UDJQ". Its text
  // is empty but given, so field 3 is still written.
  SendMessageArgs candidate = Text("", 13);
  candidate.domain = "cand";
  candidate.options = "P2P";
  SendMessageArgs nobody = Text("x");
  nobody.receiver.clear();
  const Case cases[] = {
      {"text abc to u, type 1 absent", Text("abc"), 0, "3=\"abc\" 5=\"u\""},
      {"empty text gives an empty content", Text(""), 0, "3=\"\" 5=\"u\""},
      {"no text gives no content", no_text, 0, "5=\"u\""},
      {"type 11 without options goes out as a text", Text("x", 11), 0, "3=\"x\" 5=\"u\""},
      {"type 11 with options", options, 0, "1=11 3=\"x\" 5=\"u\" 11=\"b3B0\""},
      {"type 12 is kept", Text("x", 12), 0, "1=12 3=\"x\" 5=\"u\""},
      {"user data and anonymity", domain, 0, "3=\"x\" 5=\"u\" 6=\"ud\" 10=1"},
      {"candidate message", candidate, 0, "1=13 3=\"\" 5=\"u\" 6=\"cand\" 11=\"UDJQ\""},
      {"text read up to its NUL", Text(std::string("ab\0cd", 5)), 0, "3=\"ab\" 5=\"u\""},
      {"no receiver", nobody, qx::err::kMissingArgument, ""},
  };
  for (const auto& c : cases) {
    OutgoingBody body;
    ASSERT_EQ(BuildSendMessage(c.args, 6, false, &body), c.result) << c.what;
    // A refused request has no body to look at.
    if (c.result != 0) continue;
    EXPECT_EQ(body.type, 29u);
    EXPECT_EQ(Dump(Unframe(body.data)), c.dump) << c.what;
  }
}

TEST(InstantMessage, LongTextsAreCompressed) {
  OutgoingBody body;
  // 200 bytes is the longest text that stays plain; one more byte turns compression on. The
  // receiver tells the two apart by whether the uncompressed length is present.
  ASSERT_EQ(BuildSendMessage(Text(std::string(200, 'a')), 6, false, &body), 0);
  SendMsgInner m;
  ASSERT_TRUE(m.ParseFromString(Unframe(body.data)));
  EXPECT_EQ(m.msgcontent(), std::string(200, 'a'));
  EXPECT_FALSE(m.has_uncompresslen());

  ASSERT_EQ(BuildSendMessage(Text(std::string(201, 'a')), 6, false, &body), 0);
  // Parsing clears the message first, so the same object can be used again without a length left
  // over from the earlier body.
  ASSERT_TRUE(m.ParseFromString(Unframe(body.data)));
  ASSERT_TRUE(m.has_uncompresslen());
  EXPECT_EQ(m.uncompresslen(), 201u);
  // One byte more than expected, so that a text one byte too long would still inflate and then
  // fail the comparison below instead of failing inside zlib.
  std::string text(202, '\0');
  // Goes in as the capacity of the buffer and comes back as the number of bytes written, which is
  // why the text is cut to it afterwards.
  uLongf size = text.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(&text[0]), &size,
                       reinterpret_cast<const Bytef*>(m.msgcontent().data()), m.msgcontent().size()),
            Z_OK);
  EXPECT_EQ(text.substr(0, size), std::string(201, 'a'));

  // A level zlib refuses leaves the text plain and without its length.
  ASSERT_EQ(BuildSendMessage(Text(std::string(300, 'a')), 42, false, &body), 0);
  ASSERT_TRUE(m.ParseFromString(Unframe(body.data)));
  EXPECT_EQ(m.msgcontent().size(), 300u);
  EXPECT_FALSE(m.has_uncompresslen());
}

TEST(InstantMessage, ScrambledSend) {
  OutgoingBody body;
  ASSERT_EQ(BuildSendMessage(Text("abc"), 6, true, &body), 0);
  // One length byte, five bytes for field 3 (tag, length, "abc") and three for field 5 (tag,
  // length, "u") make nine; type 1 takes no room because it is left out. Scrambling fills this up
  // to 16.
  EXPECT_EQ(body.plain_len, 9u);
  EXPECT_EQ(body.data.size(), 16u);
}

TEST(InstantMessage, OperationsSyncAndConfirm) {
  struct Case {
    const char* what;
    // Wrapping each call in a function lets builders with different parameters share one loop. The
    // body type is compared just for accepted rows, so the refused ones carry 0.
    std::function<int(OutgoingBody*)> build;
    int result;
    uint32_t type;
    const char* dump;
  };
  // A message id such as "20200101|7" yields the part after the bar, "7", as its version.
  // Operation 0 does not appear in the dump while operation 1 is written as 3=1; a confirmed
  // version, in contrast, is written even when it is 0. 4294967296 is 2^32, the first value that
  // 32 bits would lose.
  const Case cases[] = {
      {"delete by version",
       [](OutgoingBody* b) { return BuildMessageOperation(VersionOfMessageId("20200101|7"), "", 0, b); },
       0, 72, "1=\"7\""},
      {"withdraw by id", [](OutgoingBody* b) { return BuildMessageOperation("", "m", 1, b); }, 0, 72,
       "2=\"m\" 3=1"},
      {"operation without either", [](OutgoingBody* b) { return BuildMessageOperation("", "", 1, b); },
       qx::err::kMissingArgument, 0, ""},
      {"sync of three versions", [](OutgoingBody* b) { return BuildSyncRequest("5,6,7", b); }, 0, 27,
       "1=\"5,6,7\""},
      {"sync without versions", [](OutgoingBody* b) { return BuildSyncRequest("", b); },
       qx::err::kMissingArgument, 0, ""},
      {"confirm version 0 is written", [](OutgoingBody* b) { return BuildConfirmVersion(0, b); }, 0,
       15, "1=0"},
      {"confirm a 64-bit version",
       [](OutgoingBody* b) { return BuildConfirmVersion(4294967296ULL, b); }, 0, 15, "1=4294967296"},
  };
  for (const auto& c : cases) {
    OutgoingBody body;
    ASSERT_EQ(c.build(&body), c.result) << c.what;
    if (c.result != 0) continue;
    EXPECT_EQ(body.type, c.type) << c.what;
    // Zero marks a body that was not scrambled; these builders take no scramble argument.
    EXPECT_EQ(body.plain_len, 0u) << c.what;
    EXPECT_EQ(Dump(Unframe(body.data)), c.dump) << c.what;
  }
  // Without a bar the whole id serves as the version.
  EXPECT_EQ(VersionOfMessageId("nobar"), "nobar");
}

TEST(InstantMessage, SyncVersionLists) {
  struct Case {
    uint64_t first, last;
    bool ok;
    const char* list;
  };
  // A last version of 0 means just the first one. A list stops at ten entries, so 5 to 20 ends at
  // 14, and a last below the first is refused with an empty list. The row at the top of the 64-bit
  // range matters because a counter stepping past the final value would wrap to 0 and never exceed
  // it.
  const Case cases[] = {
      {5, 7, true, "5,6,7"},
      {5, 0, true, "5"},
      {5, 5, true, "5"},
      {5, 20, true, "5,6,7,8,9,10,11,12,13,14"},
      {7, 5, false, ""},
      {18446744073709551614ULL, 18446744073709551615ULL, true,
       "18446744073709551614,18446744073709551615"},
  };
  for (const auto& c : cases) {
    std::string list;
    EXPECT_EQ(SyncVersionList(c.first, c.last, &list), c.ok) << c.first << ".." << c.last;
    EXPECT_EQ(list, c.list);
  }
}

// Builds the envelope through MakeBody, so the readers are tested on the framing and scrambling
// that requests use.
MsgLiteInner Envelope(uint32_t type, const google::protobuf::MessageLite& body, bool scramble,
                      uint32_t error = 200) {
  OutgoingBody out;
  // EXPECT is needed because ASSERT can be used just in functions that return void.
  EXPECT_EQ(MakeBody(type, body, scramble, &out), 0);
  MsgLiteInner env;
  env.set_type(type);
  env.set_errorcode(error);
  env.set_data(out.data);
  // An unscrambled body has length 0 here, and the field is then left absent instead of being sent
  // as 0.
  if (out.plain_len) env.set_plainlen(out.plain_len);
  return env;
}

TEST(InstantMessage, SyncReplies) {
  struct Case {
    const char* what;
    std::function<void(InstantMessage*)> fill;
    int result;
    // Null means that the JSON text is not compared; the row still expects a list to be present.
    const char* message_json;
  };
  const Case cases[] = {
      {"bare message: empty content, type 1, event 0", [](InstantMessage*) {}, 200,
       R"({"msgContent":"","msgType":1,"dzrEvent":0})"},
      {"every key in order, version exact",
       [](InstantMessage* m) {
         // The setters run in a different order from the expected keys, which shows that the order
         // comes from the reader. The value is 2^53 + 1, which would change if it passed through a
         // double.
         m->set_version(9007199254740993ULL);
         m->set_msgsendernick("nick");
         m->set_extopts("b3B0");
         m->set_msgfilesize("12");
         m->set_dzrevent(5);
         // Present but zero, which must count as not compressed: the content "hi" is expected as
         // plain text, "aGk=" in base64.
         m->set_uncompresslen(0);
         m->set_msgdatecreated("d");
         m->set_msgfileurl("url");
         m->set_msgfilename("f");
         m->set_msgdomain("dom");
         m->set_msgreceiver("r");
         m->set_msgsender("s");
         m->set_msgcontent("hi");
         m->set_msgid("id");
         m->set_msgtype(2);
       },
       200,
       R"({"msgContent":"aGk=","msgDateCreated":"d","msgDomain":"ZG9t","msgFileName":"f",)"
       R"("msgFileUrl":"url","msgFileSize":"12","msgId":"id","msgReceiver":"r","msgSender":"s",)"
       R"("msgSenderNick":"nick","extOpts":"b3B0","msgType":2,"dzrEvent":5,)"
       R"("version":9007199254740993})"},
      {"type 9 hands its domain on as text",
       [](InstantMessage* m) {
         // Under this type the domain is passed on as it is, with just its quotes escaped for
         // JSON, whereas the type 2 row above expects base64 ("dom" as "ZG9t").
         m->set_msgtype(9);
         m->set_msgdomain("{\"a\":1}");
       },
       200, R"({"msgContent":"","msgDomain":"{\"a\":1}","msgType":9,"dzrEvent":0})"},
      {"compressed content is inflated",
       [](InstantMessage* m) {
         m->set_msgcontent(Deflate("hello"));
         m->set_uncompresslen(5);
       },
       200, R"({"msgContent":"aGVsbG8=","msgType":1,"dzrEvent":0})"},
      {"content that does not inflate is listed with an empty text",
       [](InstantMessage* m) {
         // Not a zlib stream. The message stays in the list with an empty content while the
         // overall result reports the failure, so a caller must not take a failed result to mean
         // that there is no list.
         m->set_msgcontent("zz");
         m->set_uncompresslen(5);
       },
       qx::err::kInflateFailed, R"({"msgContent":"","msgType":1,"dzrEvent":0})"},
      {"a length beyond the inflate limit is an inflate failure",
       [](InstantMessage* m) {
         m->set_msgcontent(Deflate("hello"));
         // The compressed data is sound, so the claimed length of 2^32 - 1 bytes alone causes the
         // failure.
         m->set_uncompresslen(4294967295u);
       },
       qx::err::kInflateFailed, nullptr},
  };
  for (const auto& c : cases) {
    SyncMsgRespInner reply;
    c.fill(reply.add_messages());
    // Both forms of the body must give the same outcome.
    for (bool scramble : {false, true}) {
      MsgLiteInner env = Envelope(27, reply, scramble);
      env.set_clientno(11);
      const SyncOutcome o = ReadSyncReply(env);
      EXPECT_EQ(o.client_no, 11u);
      EXPECT_EQ(o.result, c.result) << c.what;
      EXPECT_EQ(o.count, 1) << c.what;
      ASSERT_TRUE(o.has_json) << c.what;
      if (c.message_json) {
        EXPECT_EQ(Compact(o.json), std::string(R"({"messages":[)") + c.message_json + "]}")
            << c.what;
      }
    }
  }
}

TEST(InstantMessage, SyncReplyWithoutMessages) {
  SyncMsgRespInner empty;
  SyncOutcome o = ReadSyncReply(Envelope(27, empty, false));
  EXPECT_EQ(o.result, 200);
  EXPECT_FALSE(o.has_json);
  EXPECT_EQ(o.count, 0);
  // The server's error code is handed on unchanged as the result, with nothing counted.
  MsgLiteInner refused = Envelope(27, empty, false, 404);
  o = ReadSyncReply(refused);
  EXPECT_EQ(o.result, 404);
  EXPECT_EQ(o.count, 0);
  MsgLiteInner bad = Envelope(27, empty, false);
  // The prefix announces five bytes but two follow, and those open a nine-byte field that has no
  // content.
  bad.set_data(schematest::Bytes("05 0A 09"));
  EXPECT_EQ(ReadSyncReply(bad).result, qx::err::kCodingFailed);
  // Two messages keep their order.
  SyncMsgRespInner two;
  two.add_messages()->set_msgid("a");
  two.add_messages()->set_msgid("b");
  o = ReadSyncReply(Envelope(27, two, false));
  EXPECT_EQ(o.count, 2);
  EXPECT_LT(o.json.find("\"a\""), o.json.find("\"b\""));
}

TEST(InstantMessage, VersionPush) {
  PushMsgNotifyInner push;
  // Starts at 1 so that the 0 expected next proves the reader wrote it: a push without a version
  // succeeds and reads as 0.
  uint64_t version = 1;
  ASSERT_TRUE(ReadVersionPush(Envelope(18, push, false), &version));
  EXPECT_EQ(version, 0u);
  // The largest 64-bit value, sent scrambled, must arrive unchanged.
  push.set_version(18446744073709551615ULL);
  ASSERT_TRUE(ReadVersionPush(Envelope(18, push, true), &version));
  EXPECT_EQ(version, 18446744073709551615ULL);
  EXPECT_FALSE(ReadVersionPush(Envelope(18, push, false, 500), &version));
}

TEST(InstantMessage, MessagePushes) {
  struct Case {
    const char* what;
    std::function<void(PushMsgInner*)> fill;
    // Tells whether a push is a message with a version, a message without one, a candidate and
    // nothing else, or dropped. A push can be a message and a candidate at once, so the candidate
    // is checked separately.
    MessagePushOutcome::Delivery delivery;
    const char* json;
    const char* candidate;
  };
  const Case cases[] = {
      {"no type means 1, no event means no key",
       [](PushMsgInner* m) { m->set_version(4294967296ULL); }, MessagePushOutcome::kWithVersion,
       R"({"version":4294967296,"msgContent":"","msgType":1})", nullptr},
      {"key order of a pushed message",
       [](PushMsgInner* m) {
         m->set_extopts("b3B0");
         // Set to 0 explicitly, so the key appears in the JSON; the row above leaves it unset and
         // has no such key. Sync replies differ, as they report event 0 even when the field is
         // absent.
         m->set_dzrevent(0);
         m->set_msgsendernick("n");
         m->set_msgsender("s");
         m->set_msgcontent("hi");
       },
       MessagePushOutcome::kWithoutVersion,
       R"({"msgContent":"aGk=","msgSender":"s","msgSenderNick":"n","msgType":1,"dzrEvent":0,)"
       R"("extOpts":"b3B0"})",
       nullptr},
      {"candidate in any case of P2P goes to the call layer with its sender",
       [](PushMsgInner* m) {
         m->set_msgtype(13);
         // Options arrive as base64 and are decoded before the comparison, which ignores case.
         m->set_extopts(Base64EncodeString("p2p"));
         m->set_msgdomain("cand");
         m->set_msgsender("peer");
       },
       MessagePushOutcome::kCandidateOnly, nullptr, "cand"},
      {"a candidate with a version is also a message",
       [](PushMsgInner* m) {
         // The version is what turns this from a candidate alone into a message as well.
         m->set_version(3);
         m->set_msgtype(13);
         m->set_extopts(Base64EncodeString("P2P"));
         m->set_msgdomain("cand");
       },
       MessagePushOutcome::kWithVersion, nullptr, "cand"},
      {"P2P under another type is an ordinary message",
       [](PushMsgInner* m) {
         m->set_extopts(Base64EncodeString("P2P"));
         m->set_msgdomain("cand");
       },
       MessagePushOutcome::kWithoutVersion, nullptr, nullptr},
      {"type 13 with other options is an ordinary message",
       [](PushMsgInner* m) {
         m->set_msgtype(13);
         // The options must match as a whole; beginning with "P2P" is not enough.
         m->set_extopts(Base64EncodeString("P2Px"));
         m->set_msgdomain("cand");
       },
       MessagePushOutcome::kWithoutVersion, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    PushMsgInner m;
    c.fill(&m);
    const MessagePushOutcome o = ReadMessagePush(Envelope(19, m, true));
    EXPECT_EQ(o.delivery, c.delivery) << c.what;
    // A push that was read well reports 0, not the envelope's 200 as a sync reply does.
    EXPECT_EQ(o.result, 0) << c.what;
    if (c.json) {
      EXPECT_EQ(Compact(o.json), c.json) << c.what;
    }
    EXPECT_EQ(o.has_candidate, c.candidate != nullptr) << c.what;
    if (c.candidate) {
      EXPECT_EQ(o.candidate, c.candidate) << c.what;
      // Compared with the push itself, so the candidate row without a sender expects an empty one.
      EXPECT_EQ(o.candidate_sender, m.msgsender()) << c.what;
    }
  }
  PushMsgInner failing;
  failing.set_version(1);
  // Cannot be inflated. The push is still delivered with its version, and the failure shows just
  // in the result.
  failing.set_msgcontent("zz");
  failing.set_uncompresslen(9);
  const MessagePushOutcome o = ReadMessagePush(Envelope(19, failing, false));
  EXPECT_EQ(o.delivery, MessagePushOutcome::kWithVersion);
  EXPECT_EQ(o.result, qx::err::kInflateFailed);
  EXPECT_EQ(ReadMessagePush(Envelope(19, failing, false, 201)).delivery,
            MessagePushOutcome::kDropped);

  // Decoded one after another into one outcome, as the response thread does, in both orders
  // and with a failed inflate and a refused envelope among them: each push reads as it does
  // alone, nothing of the one before is left behind.
  std::vector<MsgLiteInner> envelopes;
  for (const auto& c : cases) {
    PushMsgInner m;
    c.fill(&m);
    envelopes.push_back(Envelope(19, m, true));
  }
  envelopes.push_back(Envelope(19, failing, false));
  envelopes.push_back(Envelope(19, failing, false, 201));
  std::vector<MsgLiteInner> reversed(envelopes.rbegin(), envelopes.rend());
  // Eight envelopes followed by the same eight backwards make sixteen, so entries i and 15 - i are
  // equal. Each neighbouring pair is decoded in both orders, which would expose a field that is
  // set by one kind of push and not cleared by the next.
  envelopes.insert(envelopes.end(), reversed.begin(), reversed.end());
  MessagePushOutcome reused;
  for (size_t i = 0; i < envelopes.size(); ++i) {
    // Decoded into a new outcome each time, this is the reference the reused one has to equal.
    const MessagePushOutcome fresh = ReadMessagePush(envelopes[i]);
    ReadMessagePush(envelopes[i], true, &reused);
    EXPECT_EQ(reused.delivery, fresh.delivery) << i;
    EXPECT_EQ(reused.result, fresh.result) << i;
    EXPECT_EQ(reused.version, fresh.version) << i;
    EXPECT_EQ(reused.json, fresh.json) << i;
    EXPECT_EQ(reused.content, fresh.content) << i;
    // Protobuf messages have no equality operator, so their serialized bytes are compared; a field
    // left over from an earlier push would show up there.
    EXPECT_EQ(reused.message.SerializeAsString(), fresh.message.SerializeAsString()) << i;
    EXPECT_EQ(reused.has_candidate, fresh.has_candidate) << i;
    EXPECT_EQ(reused.candidate, fresh.candidate) << i;
    EXPECT_EQ(reused.candidate_sender, fresh.candidate_sender) << i;
  }
}

}  // namespace
