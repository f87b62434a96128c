/*
 * Runs DevMessages inside a live DevServer and talks to it through raw client connections, so
 * requests, answers and pushes cross a real socket. Session() puts a connection online directly
 * instead of going through a login, and the tests then read frames from the clients and look into
 * the store.
 */
#include "devserver/dev_messages.h"

#include <gtest/gtest.h>

#include <memory>

#include "login/MultiDeviceNotify.pb.h"
#include "login/PushMsg.pb.h"
#include "login/SendMsg.pb.h"
#include "messages/raw_client.h"
#include "schema/coder.h"
#include "support/testsupport.h"

namespace {

using qx::devserver::Connection;
using qx::devserver::ConnectionId;

MsgLiteInner Envelope(uint32_t type, uint32_t serial, const google::protobuf::MessageLite& inner) {
  return qxtest::InnerEnvelope(type, serial, inner);
}

template <typename T>
T Inner(const MsgLiteInner& env) {
  T m;
  EXPECT_EQ(TProtobufCoder::DecodeMessage(&m, env.data()), 0);
  return m;
}

class DevMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxdev::MessageServiceOptions options;
    // Bodies stay plain, because Inner() decodes env.data() directly and does no unscrambling.
    options.scramble_bodies = false;
    messages_ = std::make_unique<qx::devserver::DevMessages>(&server_, dir_.file("store.db"), options);
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override {
    // DevMessages holds a pointer to the server, so it goes first, while the server is still
    // running.
    messages_.reset();
    server_.Stop();
  }
  // A raw connection logged in as `account`.
  std::unique_ptr<qxtest::RawClient> Session(const std::string& account, uint32_t device = 1) {
    auto client = std::make_unique<qxtest::RawClient>(server_.port());
    EXPECT_TRUE(client->ok());
    // The id is taken to belong to the client just created, so clients have to connect one at a
    // time. An id of 0 means no connection came in time.
    ConnectionId id = server_.WaitForConnection(2000);
    EXPECT_NE(id, 0u);
    server_.WithConnection(id, [&](Connection& c) { messages_->SessionOnline(c, account, device, 5); });
    return client;
  }

  qxtest::TempDir dir_;
  qx::devserver::DevServer server_;
  std::unique_ptr<qx::devserver::DevMessages> messages_;
};

TEST_F(DevMessagesTest, SendReachesTheReceiverOverTheWire) {
  auto alice = Session("alice");
  auto bob = Session("bob");
  SendMsgInner m;
  m.set_msgreceiver("bob");
  m.set_msgcontent("over the wire");
  ASSERT_TRUE(alice->Send(Envelope(29, 77, m)));

  MsgLiteInner reply, push;
  ASSERT_TRUE(alice->Receive(&reply));
  EXPECT_EQ(reply.clientno(), 77u);
  EXPECT_EQ(reply.errorcode(), 200u);
  ASSERT_TRUE(bob->Receive(&push));
  EXPECT_EQ(push.type(), 19u);
  EXPECT_EQ(Inner<PushMsgInner>(push).msgcontent(), "over the wire");
  EXPECT_EQ(messages_->store().LastVersion("bob"), 1u);
}

TEST_F(DevMessagesTest, DevicesOfAnAccountHearOfEachOtherComingAndGoing) {
  auto first = Session("alice", 1);
  {
    auto second = Session("alice", 3);
    MsgLiteInner notice;
    ASSERT_TRUE(first->Receive(&notice));
    EXPECT_EQ(notice.type(), 11u);
    // The list names all devices online, including the one being told.
    EXPECT_EQ(Inner<MultiDeviceNotifyInner>(notice).devices_size(), 2);
  }
  // Leaving the block destroyed the second client; its closed connection brings the new list, now
  // holding only device 1.
  MsgLiteInner gone;
  ASSERT_TRUE(first->Receive(&gone)) << "closing the second session is pushed too";
  auto devices = Inner<MultiDeviceNotifyInner>(gone);
  ASSERT_EQ(devices.devices_size(), 1);
  EXPECT_EQ(devices.devices(0).devicetype(), 1u);
}

TEST_F(DevMessagesTest, ConnectionsWithoutLoginAreNotServed) {
  qxtest::RawClient stranger(server_.port());
  ASSERT_NE(server_.WaitForConnection(2000), 0u);
  SendMsgInner m;
  m.set_msgreceiver("bob");
  ASSERT_TRUE(stranger.Send(Envelope(29, 1, m)));
  MsgLiteInner env;
  // The 200 ms wait also gives the server time to act on the request before the store is checked.
  EXPECT_FALSE(stranger.Receive(&env, 200));
  EXPECT_EQ(messages_->store().LastVersion("bob"), 0u);
}

}  // namespace
