/*
 * Calls MessageService directly, with no network: sessions are plain numbers, requests go in
 * through Handle, and the frames the service sends out are decoded and collected per session.
 * Tests bring sessions online first, then use Take to read and clear what a session received.
 * Frames left from an earlier step would upset the counts, so they are taken before the step under
 * test. Many expectations rest on versions being numbered separately for each receiver, starting
 * at 1.
 */
#include "devserver/message_service.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/scrambler.h"
#include "login/ConfirmMsg.pb.h"
#include "login/GetUserState.pb.h"
#include "login/GetUserStateResp.pb.h"
#include "login/MsgLite.pb.h"
#include "login/MsgOperation.pb.h"
#include "login/MultiDeviceNotify.pb.h"
#include "login/PublishPresence.pb.h"
#include "login/PublishPresenceResp.pb.h"
#include "login/PushMsg.pb.h"
#include "login/PushMsgNotify.pb.h"
#include "login/QueryMsgReceipt.pb.h"
#include "login/QueryMsgReceiptResp.pb.h"
#include "login/SendMsg.pb.h"
#include "login/SyncMsg.pb.h"
#include "login/SyncMsgResp.pb.h"
#include "schema/coder.h"
#include "support/full_disk.h"
#include "support/testsupport.h"

namespace {

using qxdev::MessageService;

std::string Encode(const google::protobuf::MessageLite& m) {
  TProtobufCoder coder;
  EXPECT_EQ(coder.EncodeMessage(m), 0);
  return std::string(coder.Encoded());
}

// A non-zero plainlen marks a scrambled body and gives its length without the padding; zero means
// the data is plain. Request() fills the envelope by the same rule.
template <typename T>
T DecodeBody(const MsgLiteInner& env) {
  std::string body = env.data();
  if (env.plainlen() != 0) body = qx::UnscrambleMessageBody(env.data(), env.plainlen());
  T m;
  EXPECT_EQ(TProtobufCoder::DecodeMessage(&m, body), 0);
  return m;
}

class MessageServiceTest : public ::testing::Test {
 protected:
  MessageServiceTest()
      : store_(dir_.file("store.db")),
        service_(&store_, [this](MessageService::SessionId s, const std::string& frame) {
          MsgLiteInner env;
          EXPECT_EQ(TProtobufCoder::DecodeMessage(&env, frame), 0);
          frames_[s].push_back(env);
          return true;
        }) {}

  MsgLiteInner Request(uint32_t type, uint32_t serial, const std::string& body, bool scramble = false) {
    MsgLiteInner env;
    env.set_type(type);
    env.set_clientno(serial);
    if (scramble) {
      env.set_data(qx::ScrambleMessageBody(body));
      env.set_plainlen(static_cast<uint32_t>(body.size()));
    } else if (!body.empty()) {
      env.set_data(body);
    }
    return env;
  }
  // The frames a session received since the last call.
  std::vector<MsgLiteInner> Take(MessageService::SessionId s) {
    std::vector<MsgLiteInner> out;
    // Swapping with an empty vector hands over the frames and clears the session in one step. A
    // session that got nothing simply yields an empty vector.
    out.swap(frames_[s]);
    return out;
  }
  // Sends a scrambled text and returns the answer. The sender must have no frames waiting, since
  // exactly one is expected; if none came, an empty envelope is returned so that the caller's
  // checks fail without reading past the end.
  MsgLiteInner Send(MessageService::SessionId s, const std::string& to, const std::string& text, uint32_t serial) {
    SendMsgInner m;
    m.set_msgreceiver(to);
    m.set_msgcontent(text);
    EXPECT_TRUE(service_.Handle(s, Request(29, serial, Encode(m), true)));
    auto got = Take(s);
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? MsgLiteInner() : got[0];
  }

  // The order of these members matters, as they are built from top to bottom and destroyed in
  // reverse. The folder must exist before the store opens its file there, and store_ and frames_
  // must outlive service_, which uses both.
  qxtest::TempDir dir_;
  qxdev::MessageStore store_;
  std::map<MessageService::SessionId, std::vector<MsgLiteInner>> frames_;
  MessageService service_;
};

TEST_F(MessageServiceTest, SendIsStoredAnsweredAndPushedToEverySessionOfTheReceiver) {
  service_.SessionOnline(1, "alice", 1, 5);
  service_.SessionOnline(2, "bob", 1, 5);
  service_.SessionOnline(3, "bob", 2, 1);
  // Bob's second session coming online sends a device notice to his first, which would otherwise
  // be counted with the pushes.
  Take(1), Take(2), Take(3);

  MsgLiteInner reply = Send(1, "bob", "hello bob", 41);
  EXPECT_EQ(reply.type(), 29u);
  EXPECT_EQ(reply.clientno(), 41u);
  EXPECT_EQ(reply.errorcode(), 200u);
  EXPECT_EQ(DecodeBody<PushMsgNotifyInner>(reply).version(), 1u);

  for (MessageService::SessionId s : {2, 3}) {
    auto pushed = Take(s);
    ASSERT_EQ(pushed.size(), 1u);
    // A push carries no clientno, while an answer repeats the serial of its request; that is how
    // the two are told apart.
    EXPECT_FALSE(pushed[0].has_clientno());
    EXPECT_EQ(pushed[0].type(), 19u);
    EXPECT_EQ(pushed[0].data().size() % 8, 0u);
    EXPECT_NE(pushed[0].plainlen(), 0u) << "pushes are scrambled";
    PushMsgInner m = DecodeBody<PushMsgInner>(pushed[0]);
    EXPECT_EQ(m.version(), 1u);
    EXPECT_EQ(m.msgcontent(), "hello bob");
    EXPECT_EQ(m.msgsender(), "alice");
    // The request set no type, and the push leaves the field out as well.
    EXPECT_FALSE(m.has_msgtype());
  }
  EXPECT_TRUE(Take(1).empty()) << "the sender gets no push of its own message";
}

// A message the store cannot keep (a full disk) is answered as failed and reaches nobody; the
// server stays up and the next message is kept under the version the failed one did not take.
TEST_F(MessageServiceTest, ASendTheStoreCannotKeepIsAnsweredAsFailed) {
  service_.SessionOnline(1, "alice", 1, 5);
  service_.SessionOnline(2, "bob", 1, 5);
  Take(1), Take(2);
  {
    // The disk counts as full only until the end of this block. The text of 1 MiB needs far more
    // room than the nearly empty store already has, so the write has to fail.
    qxtest::FullDisk full(dir_.file("store.db"));
    MsgLiteInner reply = Send(1, "bob", std::string(1 << 20, 'x'), 7);
    EXPECT_EQ(reply.clientno(), 7u);
    EXPECT_EQ(reply.errorcode(), qxdev::kServerStoreFailed);
  }
  EXPECT_TRUE(Take(2).empty()) << "nothing pushed of a message not kept";
  MsgLiteInner reply = Send(1, "bob", "after", 8);
  EXPECT_EQ(reply.errorcode(), 200u);
  EXPECT_EQ(DecodeBody<PushMsgNotifyInner>(reply).version(), 1u);
  EXPECT_EQ(Take(2).size(), 1u);
}

TEST_F(MessageServiceTest, OfflineReceiverSyncsUpToTenVersions) {
  service_.SessionOnline(1, "alice", 1, 5);
  // The texts m0 to m11 get versions 1 to 12, so version v holds m(v - 1): asking for 3, 4 and 5
  // ends with m4.
  for (int i = 0; i < 12; ++i) Send(1, "bob", "m" + std::to_string(i), 100 + i);
  service_.SessionOnline(7, "bob", 1, 5);
  Take(7);

  SyncMsgInner sync;
  sync.set_version("3,4,5");
  ASSERT_TRUE(service_.Handle(7, Request(27, 9, Encode(sync))));
  auto got = Take(7);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].errorcode(), 200u);
  SyncMsgRespInner resp = DecodeBody<SyncMsgRespInner>(got[0]);
  ASSERT_EQ(resp.messages_size(), 3);
  EXPECT_EQ(resp.messages(0).version(), 3u);
  EXPECT_EQ(resp.messages(2).msgcontent(), "m4");

  // Eleven versions are one too many, even though all eleven exist. The others are an empty list,
  // an empty item, a wrong separator, a non-number and a number beyond 64 bits. Each must still be
  // answered, or the client would wait for nothing.
  const char* refused[] = {"1,2,3,4,5,6,7,8,9,10,11", "", "1,,2", "1;2", "x", "99999999999999999999999"};
  for (const char* text : refused) {
    sync.set_version(text);
    service_.Handle(7, Request(27, 10, Encode(sync)));
    auto r = Take(7);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].errorcode(), qxdev::kServerBadRequest) << text;
  }
}

TEST_F(MessageServiceTest, ScrambledBodiesWithBadLengthsAreRefused) {
  service_.SessionOnline(1, "alice", 1, 5);
  SendMsgInner m;
  m.set_msgreceiver("bob");
  m.set_msgcontent("x");
  const std::string body = Encode(m);
  struct Case {
    uint32_t plain_len;
    std::string data;
  };
  const std::string scrambled = qx::ScrambleMessageBody(body);
  const Case cases[] = {
      {static_cast<uint32_t>(scrambled.size() + 1), scrambled},  // longer than the data
      {static_cast<uint32_t>(body.size()), scrambled.substr(1)},  // not whole blocks
      {1, scrambled + std::string(8, '\0')},                      // more than one block of padding
  };
  for (const Case& c : cases) {
    // Length and data are set by hand, because Request() would work out a length that fits. In the
    // last case the data is at least 16 bytes for a claimed length of 1, which leaves 15 or more
    // bytes of padding where 8 is the most allowed.
    MsgLiteInner req = Request(29, 5, "");
    req.set_data(c.data);
    req.set_plainlen(c.plain_len);
    service_.Handle(1, req);
    auto r = Take(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].errorcode(), qxdev::kServerBadRequest);
  }
  // Version 0 means that nothing was ever stored for bob, so the refused sends left no trace.
  EXPECT_EQ(store_.LastVersion("bob"), 0u);
}

TEST_F(MessageServiceTest, WithdrawDeleteConfirmAndReceipts) {
  service_.SessionOnline(1, "alice", 1, 5);
  service_.SessionOnline(2, "bob", 1, 5);
  Take(2);
  Send(1, "bob", "first", 1);
  Send(1, "bob", "second", 2);
  auto pushes = Take(2);
  ASSERT_EQ(pushes.size(), 2u);
  // The id comes from bob's push, and alice uses the same one below to withdraw the message.
  const std::string first_id = DecodeBody<PushMsgInner>(pushes[0]).msgid();

  // Empty strings and a type of 0 leave their fields unset. The result is the code of the first
  // answer, or 0 if there was none, which no check accepts.
  auto operate = [&](MessageService::SessionId s, const std::string& version, const std::string& id, uint32_t type) {
    MsgOperationInner op;
    if (!version.empty()) op.set_version(version);
    if (!id.empty()) op.set_msgid(id);
    if (type) op.set_type(type);
    service_.Handle(s, Request(72, 3, Encode(op)));
    auto r = Take(s);
    return r.empty() ? 0u : r[0].errorcode();
  };
  // Only the sender may withdraw; to anyone else the message is reported as not found.
  EXPECT_EQ(operate(2, "", first_id, 1), qxdev::kServerNotFound) << "the receiver cannot withdraw";
  EXPECT_EQ(operate(1, "", first_id, 1), 200u);
  auto notice = Take(2);
  ASSERT_EQ(notice.size(), 1u);
  EXPECT_EQ(DecodeBody<PushMsgInner>(notice[0]).msgtype(), qxdev::kWithdrawNoticeType);
  // The notice takes a version of its own in bob's sequence: the two texts are 1 and 2, so it is
  // 3.
  EXPECT_EQ(DecodeBody<PushMsgInner>(notice[0]).version(), 3u);
  // Without a type the operation deletes by version from bob's own messages. The second try finds
  // nothing, which shows that the first one took effect.
  EXPECT_EQ(operate(2, "2", "", 0), 200u);
  EXPECT_EQ(operate(2, "2", "", 0), qxdev::kServerNotFound);

  SyncMsgInner sync;
  sync.set_version("1,2,3");
  service_.Handle(2, Request(27, 4, Encode(sync)));
  SyncMsgRespInner after = DecodeBody<SyncMsgRespInner>(Take(2)[0]);
  // The deleted version 2 is left out without an error. Version 1 keeps its place but has lost its
  // text, and version 3 is the notice.
  ASSERT_EQ(after.messages_size(), 2);
  EXPECT_EQ(after.messages(0).msgtype(), qxdev::kWithdrawNoticeType);
  EXPECT_FALSE(after.messages(0).has_msgcontent());
  EXPECT_EQ(after.messages(1).version(), 3u);

  // This text becomes version 4, so confirming 3 leaves one message on each side of the line
  // between read and unread.
  Send(1, "bob", "third", 5);
  Take(2);
  ConfirmMsgInner confirm;
  confirm.set_version(3);
  service_.Handle(2, Request(15, 6, Encode(confirm)));
  EXPECT_TRUE(Take(2).empty()) << "confirmations get no answer";
  EXPECT_EQ(service_.last_confirmed("bob"), 3u);

  // at(0) throws when no answer came, which fails the test instead of reading from an empty
  // vector.
  auto receipts = [&](MessageService::SessionId s, const std::string& id, const std::string& version) {
    QueryMsgReceiptInner q;
    if (!id.empty()) q.set_messageid(id);
    if (!version.empty()) q.set_version(version);
    service_.Handle(s, Request(79, 7, Encode(q)));
    return Take(s).at(0);
  };
  QueryMsgReceiptRespInner read = DecodeBody<QueryMsgReceiptRespInner>(receipts(2, "", "3"));
  ASSERT_EQ(read.haveread_size(), 1);
  EXPECT_EQ(read.haveread(0).useracc(), "bob");
  EXPECT_EQ(read.unread_size(), 0);
  QueryMsgReceiptRespInner unread = DecodeBody<QueryMsgReceiptRespInner>(receipts(2, "", "4"));
  ASSERT_EQ(unread.unread_size(), 1);
  service_.SessionOnline(3, "eve", 1, 5);
  // Eve is neither sender nor receiver, and gets the same code as for a message that does not
  // exist.
  EXPECT_EQ(receipts(3, first_id, "").errorcode(), qxdev::kServerNotFound) << "strangers see nothing";
}

TEST_F(MessageServiceTest, PresenceReachesOtherAccountsAndDevicesTheirOwnAccount) {
  service_.SessionOnline(1, "alice", 1, 5);
  service_.SessionOnline(2, "bob", 1, 5);
  // Another account coming online is not announced by itself; it takes a published presence, as
  // below.
  EXPECT_TRUE(Take(1).empty());
  service_.SessionOnline(3, "alice", 2, 1);
  auto devices = Take(1);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].type(), 11u);
  EXPECT_EQ(DecodeBody<MultiDeviceNotifyInner>(devices[0]).devices_size(), 2);
  EXPECT_TRUE(Take(2).empty());

  PublishPresenceInner p;
  p.set_type(1);
  p.set_subtype(2);
  p.set_network(5);
  p.set_userdata("busy");
  service_.Handle(2, Request(12, 8, Encode(p)));
  EXPECT_EQ(Take(2).at(0).errorcode(), 200u);
  // Session 3 was not cleared after it came online, so a single frame here also shows that a new
  // device gets no notice about itself.
  for (MessageService::SessionId s : {1, 3}) {
    auto got = Take(s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type(), 17u);
    PublishPresenceRespInner r = DecodeBody<PublishPresenceRespInner>(got[0]);
    ASSERT_EQ(r.friends_size(), 1);
    EXPECT_EQ(r.friends(0).useracc(), "bob");
    EXPECT_EQ(r.friends(0).userdata(), "busy");
  }

  GetUserStateInner q;
  q.add_members("bob");
  // Carol was never online, yet she gets an entry of her own, with state 0, instead of being left
  // out.
  q.add_members("carol");
  service_.Handle(1, Request(71, 9, Encode(q)));
  GetMultiUserStateRespInner states = DecodeBody<GetMultiUserStateRespInner>(Take(1).at(0));
  ASSERT_EQ(states.users_size(), 2);
  EXPECT_EQ(states.users(0).state(), 1u);
  EXPECT_EQ(states.users(1).state(), 0u);

  // Going offline is announced to the account's remaining session, whose list shrinks from two
  // devices to one.
  service_.SessionOffline(3);
  EXPECT_EQ(DecodeBody<MultiDeviceNotifyInner>(Take(1).at(0)).devices_size(), 1);
}

TEST_F(MessageServiceTest, UnknownSessionsAndTypesAreLeftToTheServer) {
  // False tells the caller that the request was not taken. Type 29 is served for known sessions,
  // so here it is the unknown session 99 that counts; below, the session is known and the types
  // are not served. A malformed request of a served type gets an error answer instead.
  EXPECT_FALSE(service_.Handle(99, Request(29, 1, "")));
  service_.SessionOnline(1, "alice", 1, 5);
  EXPECT_FALSE(service_.Handle(1, Request(20, 1, "")));
  EXPECT_FALSE(service_.Handle(1, Request(3, 1, "")));
}

}  // namespace
