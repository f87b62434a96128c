// A pushed message reaches the host as one record whichever road built it: straight from the
// decoded push, or from the push's JSON text. The record holds what the message rules give for
// each kind of message, to the byte.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "events/client_table.h"
#include "events/client_voq.h"
#include "foundation/base64.h"
#include "login/MsgLite.pb.h"
#include "login/PushMsg.pb.h"
#include "schema/body.h"
#include "schema/instant_message.h"

namespace qxsdk {
namespace {

// What reached the host: the callback and the bytes of its record.
struct Delivered {
  std::string callback;
  // A copy of the whole record, taken during the callback, because its storage is reused for later
  // records. Bytes after a text's closing NUL are kept too, so leftovers show up in a comparison.
  std::vector<char> bytes;
};
// Guards g_delivered, which the callbacks fill on dispatcher threads while the test's thread
// clears and reads it.
std::mutex g_mu;
std::vector<Delivered> g_delivered;
// A host that writes over the texts of each record it is given, past their ends.
bool g_scribble = false;

// Copies the record as raw bytes, so R has to be a plain struct; a text held through a pointer
// would be copied as the pointer alone.
template <class R>
void Keep(const char* callback, const R* record) {
  std::lock_guard<std::mutex> g(g_mu);
  const char* p = reinterpret_cast<const char*>(record);
  g_delivered.push_back({callback, std::vector<char>(p, p + sizeof(R))});
}

void Install() {
  GeneralCallBackInterface g{};
  MessageCallBackInterface m{};
  m.pfonReceiveMessage = [](MessageRecord* r) {
    // Keeps the record before any scribbling, so the saved bytes are those that were delivered.
    Keep("pfonReceiveMessage", r);
    if (g_scribble) {
      // Leaves an empty text followed by 2999 bytes of 'x', so a later record that relied on the
      // old text's length to clear its storage would carry them along.
      memset(r->content, 'x', 3000);
      r->content[0] = '\0';
      // Fills the sender to its last byte with no closing NUL, so the next record must write its
      // own end.
      memset(r->sender, 'y', sizeof r->sender);
      memset(r->msgId, 'z', 40);
    }
  };
  m.pfonReceiveFile = [](MessageRecord* r) { Keep("pfonReceiveFile", r); };
  m.pfonOnReceiveOperateNoticeMessage = [](MessageRecord* r) { Keep("pfonOnReceiveOperateNoticeMessage", r); };
  m.pfonReceiveServerUndefineMessage = [](MessageRecord* r) { Keep("pfonReceiveServerUndefineMessage", r); };
  m.pfonReceiveDzrMessage = [](MessageRecord* r) { Keep("pfonReceiveDzrMessage", r); };
  // Audit type 1 (kind 0) is the notice the group-notice case sends.
  m.pfonReceiveGroupNoticeMessage = [](GroupNoticeMessage* r) {
    // The notice is cast according to its kind, so the cast to GroupNoticeRecord1 is made for kind
    // 0 alone; other kinds are not recorded.
    if (r->kind == 0) Keep("pfonReceiveGroupNoticeMessage", static_cast<const GroupNoticeRecord1*>(r->notice));
  };
  SetGeneralCallBackFuction(&g);
  SetMessageCallBackFunction(&m);
}

// Wraps the push the way ReadMessagePush takes it: encoded as a body of type 19 inside an envelope
// with the same type and code 200. The check is an EXPECT because ASSERT cannot be used in a
// function that returns a value.
MsgLiteInner Envelope(const PushMsgInner& push) {
  qx::OutgoingBody body;
  EXPECT_EQ(qx::MakeBody(19, push, false, &body), 0);
  MsgLiteInner env;
  env.set_type(19);
  env.set_errorcode(200);
  env.set_data(body.data);
  return env;
}

// compressBound gives the largest possible size, and compress2 writes the real one back into size;
// without the resize the data would end in unused zero bytes.
std::string Deflated(const std::string& text) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(text.data()),
                      static_cast<uLong>(text.size()), 6),
            Z_OK);
  out.resize(size);
  return out;
}

// A text push from carol to alice (the login user), version 41 unless a case says otherwise.
PushMsgInner Text(const std::string& content) {
  // No message type is set here; the first case shows that the record then has type 1.
  PushMsgInner m;
  m.set_version(41);
  m.set_msgsender("carol");
  m.set_msgreceiver("alice");
  m.set_msgcontent(content);
  m.set_msgdatecreated("20261228101500");
  return m;
}

// Reads up to the first NUL, so the checks compare texts and not array addresses.
std::string Field(const char* f) { return std::string(f); }
// A packed record's number, by value (gtest would bind a reference to the unaligned field).
template <class T>
T V(T v) {
  return v;
}

class PushedRecordTest : public ::testing::Test {
 protected:
  // The login name decides the session: for a message from carol it is carol, for one that alice
  // sent it is the receiver.
  void SetUp() override {
    Install();
    CClientVOQ::GetInstance().SetUserName("alice");
  }
  void TearDown() override { CClientVOQ::GetInstance().StopDelivery(); }

  // The push delivered by one road as the next message in order; what reached the host.
  std::vector<Delivered> Deliver(const PushMsgInner& push, bool through_text) {
    // Sends one push down the chosen road and returns everything the host got for it. It can be
    // called repeatedly, also with the same push, because the version state and the list are reset
    // each time.
    CClientVOQ& c = CClientVOQ::GetInstance();
    {
      std::lock_guard<std::mutex> g(g_mu);
      g_delivered.clear();
    }
    // Makes this push the next version expected: for version 41 the last fetched one becomes 40.
    // Without it, sending the same push down the second road would no longer be in order.
    c.SetLastFetchedVersion(push.version() - 1);
    // The flag picks the road: true gives JSON text for the client slot, false leaves the text
    // empty and the outcome itself is handed over.
    qx::MessagePushOutcome o = qx::ReadMessagePush(Envelope(push), through_text);
    EXPECT_EQ(o.delivery, qx::MessagePushOutcome::kWithVersion);
    if (through_text) {
      ClientCallBackInterface t{};
      FillClientCallBackInterface(&t);
      t.onReceiveMessage(o.version, o.json.c_str());
    } else {
      EXPECT_TRUE(o.json.empty());
      c.onReceivePushedMessage(&o);
    }
    // Comes before the list is read, since the callbacks run on other threads and the record may
    // not have arrived yet.
    c.StopDelivery();
    std::lock_guard<std::mutex> g(g_mu);
    return g_delivered;
  }
};

TEST_F(PushedRecordTest, EveryKindOfMessageGetsTheRecordItsRulesGive) {
  const std::string long_text(300, 'w');
  // Each case builds its push, names the callback it must reach and checks the record. The direct
  // road is checked against these rules, and the text road then has to give the same bytes.
  struct Case {
    const char* what;
    std::function<PushMsgInner()> push;
    const char* callback;
    std::function<void(const MessageRecord&)> check;
    // False for a case where the text road cannot give the same record; that road is then not run.
    bool text_road_agrees = true;
  } cases[] = {
      {"a text to the user", [] { return Text("hello"); }, "pfonReceiveMessage",
       [](const MessageRecord& r) {
         EXPECT_EQ(V(r.msgType), 1);
         EXPECT_EQ(Field(r.content), "hello");
         EXPECT_EQ(Field(r.sender), "carol");
         EXPECT_EQ(Field(r.receiver), "alice");
         EXPECT_EQ(Field(r.sessionId), "carol");
         EXPECT_EQ(V(r.isGroup), 0);
         EXPECT_EQ(Field(r.dateCreated), "20261228101500");
         // The message id is made of the date, a bar and the version.
         EXPECT_EQ(Field(r.msgId), "20261228101500|41");
         EXPECT_EQ(Field(r.userData), "");
       }},
      {"the user's own text to bob: the session is the receiver",
       [] {
         // Sender and login user are the same here, so the session is named after bob, the other
         // side.
         PushMsgInner m = Text("to bob");
         m.set_msgsender("alice");
         m.set_msgreceiver("bob");
         m.set_msgsendernick("Alice A.");
         return m;
       },
       "pfonReceiveMessage",
       [](const MessageRecord& r) {
         EXPECT_EQ(Field(r.sessionId), "bob");
         EXPECT_EQ(Field(r.senderNickName), "Alice A.");
       }},
      {"a group text",
       [] {
         // The receiver G100 makes this a group message, and the session is the group instead of
         // the sender.
         PushMsgInner m = Text("to all");
         m.set_msgreceiver("G100");
         return m;
       },
       "pfonReceiveMessage",
       [](const MessageRecord& r) {
         EXPECT_EQ(V(r.isGroup), 1);
         EXPECT_EQ(Field(r.sessionId), "G100");
       }},
      {"user data and options",
       [] {
         // The options travel as base64 of a JSON object. originFileLen is a string in it, "77",
         // and becomes a number in the record.
         PushMsgInner m = Text("see");
         m.set_msgtype(11);
         m.set_msgdomain("the user's data");
         m.set_extopts(Base64EncodeString(
             R"({"isat":1,"isSave":2,"isOfflinePush":3,"isHint":4,"isSyncMsg":5,"url":"http://u/1",)"
             R"("title":"T","imagePath":"/p.png","desc":"D","originFileLen":"77"})"));
         return m;
       },
       "pfonReceiveMessage",
       [](const MessageRecord& r) {
         EXPECT_EQ(V(r.msgType), 11);
         EXPECT_EQ(Field(r.userData), "the user's data");
         EXPECT_EQ(V(r.isAt), 1);
         EXPECT_EQ(V(r.isSave), 2);
         EXPECT_EQ(V(r.isOfflinePush), 3);
         EXPECT_EQ(V(r.isHint), 4);
         EXPECT_EQ(V(r.isSyncMsg), 5);
         EXPECT_EQ(Field(r.url), "http://u/1");
         EXPECT_EQ(Field(r.title), "T");
         EXPECT_EQ(Field(r.imagePath), "/p.png");
         EXPECT_EQ(Field(r.desc), "D");
         EXPECT_EQ(V(r.originFileLen), 77u);
       }},
      {"options that are no JSON leave the option fields empty",
       [] {
         // This is valid base64 whose content does not parse; the message is still delivered, just
         // without options.
         PushMsgInner m = Text("x");
         m.set_extopts(Base64EncodeString("isat=1"));
         return m;
       },
       "pfonReceiveMessage", [](const MessageRecord& r) { EXPECT_EQ(V(r.isAt), 0); }},
      {"a compressed text",
       [long_text] {
         // The uncompressed length, 300, is sent along with the deflated content, and the host
         // gets the inflated text.
         PushMsgInner m = Text(Deflated(long_text));
         m.set_uncompresslen(static_cast<uint32_t>(long_text.size()));
         return m;
       },
       "pfonReceiveMessage", [long_text](const MessageRecord& r) { EXPECT_EQ(Field(r.content), long_text); }},
      {"a text that fails to inflate is delivered empty",
       [] {
         // A length is given but the content is no zlib stream. The host gets an empty text, not
         // the raw bytes and not silence.
         PushMsgInner m = Text("not deflate data");
         m.set_uncompresslen(100);
         return m;
       },
       "pfonReceiveMessage", [](const MessageRecord& r) { EXPECT_EQ(Field(r.content), ""); }},
      {"a text ends at its first NUL", [] { return Text(std::string("ab\0cd", 5)); }, "pfonReceiveMessage",
       [](const MessageRecord& r) {
         EXPECT_EQ(Field(r.content), "ab");
         // Index 3 would hold 'c' if all five bytes had been copied, so this shows that the copy
         // stops at the NUL.
         EXPECT_EQ(r.content[3], '\0');
       }},
      {"a text beyond the record is cut to 4096 bytes", [] { return Text(std::string(5000, 'x')); },
       "pfonReceiveMessage", [](const MessageRecord& r) { EXPECT_EQ(Field(r.content), std::string(4096, 'x')); }},
      {"a long date: the record's is cut, the message id keeps it whole",
       [] {
         // The date has 26 characters. The record's field takes 20 of them, ending at the dot,
         // while the message id is built from the uncut date.
         PushMsgInner m = Text("d");
         m.set_msgdatecreated("2026-12-28 10:15:00.123456");
         return m;
       },
       "pfonReceiveMessage",
       [](const MessageRecord& r) {
         EXPECT_EQ(Field(r.dateCreated), "2026-12-28 10:15:00.");
         EXPECT_EQ(Field(r.msgId), "2026-12-28 10:15:00.123456|41");
       }},
      {"a date that fills the message id: the id is the date cut to 64, with no bar",
       [] {
         // The 70 characters are cut to 64, which leaves no room for the bar or the version.
         PushMsgInner m = Text("d");
         m.set_msgdatecreated(std::string(70, '7'));
         return m;
       },
       "pfonReceiveMessage", [](const MessageRecord& r) { EXPECT_EQ(Field(r.msgId), std::string(64, '7')); }},
      {"a date that nearly fills the message id: the version is cut to what is left",
       [] {
         // 62 characters and the bar make 63, so one digit of version 41 still fits and the id
         // ends in "|4".
         PushMsgInner m = Text("d");
         m.set_msgdatecreated(std::string(62, '7'));
         return m;
       },
       "pfonReceiveMessage", [](const MessageRecord& r) { EXPECT_EQ(Field(r.msgId), std::string(62, '7') + "|4"); }},
      {"no date: the message id is the bar and the version",
       [] {
         PushMsgInner m = Text("d");
         m.clear_msgdatecreated();
         return m;
       },
       "pfonReceiveMessage", [](const MessageRecord& r) { EXPECT_EQ(Field(r.msgId), "|41"); }},
      {"a message type beyond int32 is held at its largest",
       [] {
         // 4000000000 wrapped into an int32 would be -294967296; it is held at 2147483647 instead.
         PushMsgInner m = Text("t");
         m.set_msgtype(4000000000u);
         return m;
       },
       "pfonReceiveMessage", [](const MessageRecord& r) { EXPECT_EQ(V(r.msgType), 2147483647); }},
      {"a file: the thumbnail suffix goes, the size is read",
       [] {
         PushMsgInner m = Text("");
         m.set_msgtype(2);
         m.set_msgfilename("a.png");
         m.set_msgfileurl("http://f/a_thum");
         m.set_msgfilesize("1234");
         return m;
       },
       "pfonReceiveFile",
       [](const MessageRecord& r) {
         EXPECT_EQ(V(r.msgType), 2);
         EXPECT_EQ(Field(r.fileName), "a.png");
         EXPECT_EQ(Field(r.fileUrl), "http://f/a");
         EXPECT_EQ(V(r.fileSize), 1234u);
       }},
      {"an operation notice 21 takes the message id and the group of its domain",
       [] {
         // The domain is read as JSON and used up, so the user data stays empty. Its groupid
         // replaces alice as receiver, which also makes the record a group one with g5 as session.
         // The date and version in it are not used, as the msgId names the message.
         PushMsgInner m = Text("");
         m.set_msgtype(21);
         m.set_msgdomain(R"({"msgId":"m-7","groupid":"g5","version":"3","dateCreated":"d1"})");
         return m;
       },
       "pfonOnReceiveOperateNoticeMessage",
       [](const MessageRecord& r) {
         EXPECT_EQ(Field(r.serverMsgId), "m-7");
         EXPECT_EQ(Field(r.receiver), "g5");
         EXPECT_EQ(V(r.isGroup), 1);
         EXPECT_EQ(Field(r.sessionId), "g5");
         EXPECT_EQ(Field(r.userData), "");
       }},
      {"an operation notice 24 from another device names the date and version",
       [] {
         // With another device's number in the domain, the message is named by "d1|9" from its
         // date and version, and the msgId m-8 is passed over.
         PushMsgInner m = Text("");
         m.set_msgtype(24);
         m.set_msgdomain(R"({"msgId":"m-8","version":"9","dateCreated":"d1","deviceno":"other"})");
         return m;
       },
       "pfonOnReceiveOperateNoticeMessage", [](const MessageRecord& r) { EXPECT_EQ(Field(r.serverMsgId), "d1|9"); }},
      {"an operation notice whose domain is no JSON keeps it as user data",
       [] {
         // A domain that does not parse is not lost: it is kept as user data, and the server
         // message id stays empty.
         PushMsgInner m = Text("");
         m.set_msgtype(25);
         m.set_msgdomain("plain");
         return m;
       },
       "pfonOnReceiveOperateNoticeMessage",
       [](const MessageRecord& r) {
         EXPECT_EQ(Field(r.userData), "plain");
         EXPECT_EQ(Field(r.serverMsgId), "");
       }},
      {"a server-defined message",
       [] {
         PushMsgInner m = Text("custom");
         m.set_msgtype(30);
         return m;
       },
       "pfonReceiveServerUndefineMessage", [](const MessageRecord& r) { EXPECT_EQ(Field(r.content), "custom"); }},
      {"a customer-service message (event 53)",
       [] {
         // The event alone picks the callback here; no message type is set.
         PushMsgInner m = Text("service");
         m.set_dzrevent(53);
         return m;
       },
       "pfonReceiveDzrMessage", [](const MessageRecord& r) { EXPECT_EQ(Field(r.content), "service"); }},
      // The text road reads a version through a double, which writes one of 10^15 or more with
      // an exponent; the message id takes the version's own digits.
      {"a version beyond 10^15 keeps its digits in the message id",
       [] {
         // A double holds whole numbers exactly only up to 2^53, about 9 * 10^15, so these 19
         // digits would not survive the text road.
         PushMsgInner m = Text("far");
         m.set_version(1234567890123456789ull);
         return m;
       },
       "pfonReceiveMessage",
       [](const MessageRecord& r) { EXPECT_EQ(Field(r.msgId), "20261228101500|1234567890123456789"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PushMsgInner push = c.push();
    const std::vector<Delivered> direct = Deliver(push, false);
    // Stops the test before direct[0] is read; it also catches a push delivered twice.
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct[0].callback, c.callback);
    ASSERT_EQ(direct[0].bytes.size(), sizeof(MessageRecord));
    MessageRecord record;
    // Copied into a real record because the byte vector holds no MessageRecord that could be read
    // in place.
    memcpy(&record, direct[0].bytes.data(), sizeof record);
    c.check(record);
    if (!c.text_road_agrees) continue;
    const std::vector<Delivered> text = Deliver(push, true);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0].callback, direct[0].callback);
    // Compares every byte, so what lies behind a text's closing NUL has to agree as well.
    EXPECT_TRUE(text[0].bytes == direct[0].bytes) << "the two roads give different records";
  }
}

// A group notice (type 9) keeps its domain as it came: both roads give the host one notice.
TEST_F(PushedRecordTest, AGroupNoticeIsTheSameOnBothRoads) {
  // Uses auditType 1 because the callback set by Install records that kind of notice alone;
  // another type would leave both lists empty.
  PushMsgInner m = Text("");
  m.set_msgtype(9);
  m.set_msgdomain(R"({"auditType":1,"groupId":"g9","member":"bob","dateCreated":"d","groupName":"nine"})");
  const std::vector<Delivered> direct = Deliver(m, false);
  const std::vector<Delivered> text = Deliver(m, true);
  ASSERT_EQ(direct.size(), 1u);
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(direct[0].callback, "pfonReceiveGroupNoticeMessage");
  EXPECT_TRUE(text[0].bytes == direct[0].bytes);
}

// Storage handed back by delivered records is reused zeroed: a record built after a long one
// holds nothing of it.
TEST_F(PushedRecordTest, AShortRecordAfterALongOneHoldsNothingOfIt) {
  // Fills the content to its full 4096 bytes, so the storage handed back has a non-zero byte
  // everywhere in the text.
  std::vector<Delivered> first = Deliver(Text(std::string(4096, 'L')), false);
  PushMsgInner m = Text("s");
  m.set_version(42);
  std::vector<Delivered> second = Deliver(m, false);
  ASSERT_EQ(second.size(), 1u);
  MessageRecord r;
  memcpy(&r, second[0].bytes.data(), sizeof r);
  EXPECT_EQ(Field(r.content), "s");
  // Starts at the closing NUL behind "s" and runs to the end of the field; a single 'L' left over
  // fails it.
  for (size_t i = 1; i < sizeof r.content; ++i) ASSERT_EQ(r.content[i], '\0') << i;
}

// One dispatcher thread reuses one record for the texts it delivers in a row: each must be
// byte for byte the record a zeroed one gives (the text road builds into fresh storage), also
// after a long message with every text field filled, and after a host that wrote over a
// record past its texts' ends.
TEST_F(PushedRecordTest, TextsDeliveredInARowEachGetTheirOwnRecord) {
  // Fills the text fields with long values, so that a field not cleared for the next, shorter
  // message shows up as leftover bytes.
  PushMsgInner full = Text(std::string(4096, 'L'));
  full.set_msgsendernick(std::string(128, 'N'));
  full.set_msgdomain(std::string(4096, 'D'));
  // With 62 characters of date the message id also reaches its full 64.
  full.set_msgdatecreated(std::string(62, '7'));
  full.set_extopts(Base64EncodeString("{\"isat\":1,\"isSave\":1,\"isHint\":1,\"url\":\"" + std::string(4000, 'u') +
                                      "\",\"title\":\"" + std::string(512, 't') + "\",\"imagePath\":\"" +
                                      std::string(4000, 'i') + "\",\"desc\":\"" + std::string(4000, 'd') +
                                      "\",\"originFileLen\":\"77\"}"));
  // One conversation: one lane, one dispatcher thread.
  std::vector<PushMsgInner> row = {full, Text("s"), Text(""), full, Text("after the scribbles"), Text("t")};
  // Gives an id as short as "1|42" right after the full one of 64 characters, so the most leftover
  // bytes could remain.
  row[1].set_msgdatecreated("1");
  std::vector<std::vector<char>> expected;
  for (size_t i = 0; i < row.size(); ++i) {
    // The versions run from 41 to 46 without a gap and are stored in the row, so the second pass
    // sends the same messages and the ids match.
    row[i].set_version(41 + i);
    // The expected bytes come from the text road, one delivery at a time.
    std::vector<Delivered> one = Deliver(row[i], true);
    ASSERT_EQ(one.size(), 1u) << i;
    expected.push_back(one[0].bytes);
  }

  CClientVOQ& c = CClientVOQ::GetInstance();
  {
    std::lock_guard<std::mutex> g(g_mu);
    g_delivered.clear();
  }
  // Set once, since the six pushes follow each other from version 41.
  c.SetLastFetchedVersion(40);
  for (size_t i = 0; i < row.size(); ++i) {
    // Switched while nothing is pending, as the callback reads it on another thread. The host
    // writes over records 3 and 4 after they are kept, so 4 and 5 are the ones built after its
    // writes.
    g_scribble = i == 3 || i == 4;
    qx::MessagePushOutcome o = qx::ReadMessagePush(Envelope(row[i]), false);
    c.onReceivePushedMessage(&o);
    // Each waits for the one before, so the host's writes come between them.
    for (int n = 0; n < 5000 && c.Dispatcher().Pending() != 0; ++n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  c.StopDelivery();
  g_scribble = false;
  std::lock_guard<std::mutex> g(g_mu);
  // Checked before the loop, which indexes both lists by the same i.
  ASSERT_EQ(g_delivered.size(), row.size());
  for (size_t i = 0; i < row.size(); ++i) {
    SCOPED_TRACE(i);
    // Records 0 to 3 must match to the byte, 3 included because it was kept before the host wrote
    // over it. From 4 on only the texts are compared.
    if (i >= 4) {
      // After a host's writes the texts still end where they end; what the host wrote past
      // them is its own.
      MessageRecord got, want;
      memcpy(&got, g_delivered[i].bytes.data(), sizeof got);
      memcpy(&want, expected[i].data(), sizeof want);
      EXPECT_EQ(Field(got.content), Field(want.content));
      // The host filled the whole sender field with 'y', so a missing closing NUL would show here.
      EXPECT_EQ(Field(got.sender), Field(want.sender));
      // The host put 40 bytes of 'z' here, more than the id of record 5 needs, so that id must
      // bring its own end.
      EXPECT_EQ(Field(got.msgId), Field(want.msgId));
      EXPECT_EQ(Field(got.receiver), Field(want.receiver));
      EXPECT_EQ(Field(got.userData), Field(want.userData));
      continue;
    }
    EXPECT_TRUE(g_delivered[i].bytes == expected[i]) << "the record differs from a fresh one";
  }
}

}  // namespace
}  // namespace qxsdk
