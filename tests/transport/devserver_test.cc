// The devserver's envelope layer and its binary, through the real transport.
#include <chrono>
#include <thread>

#include "devserver/dev_envelope.h"
#include "platform/clock.h"
#include "login/Logout.pb.h"
#include "schema/coder.h"
#include "support/testsupport.h"
#include "transport_fixture.h"

namespace qxtest {
namespace {

using qx::devserver::Connection;
using qx::devserver::EnvelopeRouter;

std::string Encode(const MsgLiteInner& envelope) {
  TProtobufCoder coder;
  EXPECT_EQ(qx::kOk, coder.EncodeMessage(envelope));
  return std::string(coder.Encoded());
}

class Envelopes : public TransportTest {
 protected:
  EnvelopeRouter router_{&server_};
};

TEST_F(Envelopes, HandlersAnswerByTypeAndPushesReachTheClient) {
  router_.On(21, [](Connection& c, const MsgLiteInner& request) {
    MsgLiteInner reply = EnvelopeRouter::ReplyTo(request, 200);
    LogoutInner inner;
    EXPECT_TRUE(EnvelopeRouter::GetInner(request, &inner));
    EXPECT_TRUE(EnvelopeRouter::SetInner(&reply, inner));
    EnvelopeRouter::Send(c, reply);
  });
  int unhandled = 0;
  router_.OnUnhandled([&](Connection&, const MsgLiteInner&) { ++unhandled; });

  MsgLiteInner request;
  request.set_type(21);
  request.set_clientno(77);
  LogoutInner logout;
  ASSERT_TRUE(EnvelopeRouter::SetInner(&request, logout));
  const std::string frame = Encode(request);
  ASSERT_EQ(0, send_message_hvk(frame.data(), static_cast<int>(frame.size()), "127.0.0.1", server_.port(), 1,
                                0, "", 0, 0, "", ""));
  ASSERT_TRUE(events_.WaitFrames(1, 2000));
  MsgLiteInner reply;
  const std::string body = events_.frames()[0];
  ASSERT_TRUE(reply.ParseFromString(body));
  EXPECT_EQ(21u, reply.type());
  EXPECT_EQ(77u, reply.clientno());
  EXPECT_EQ(200u, reply.errorcode());

  // An envelope of a type nobody handles, and a frame that is no envelope at all.
  MsgLiteInner other;
  other.set_type(999);
  const std::string other_frame = Encode(other);
  ASSERT_EQ(0, send_message_hvk(other_frame.data(), static_cast<int>(other_frame.size()), "127.0.0.1",
                                server_.port(), 0, 0, "", 0, 0, "", ""));
  const std::string garbage = Frame("\xff\xff\xff\xff garbage");
  ASSERT_EQ(0, send_message_hvk(garbage.data(), static_cast<int>(garbage.size()), "127.0.0.1", server_.port(),
                                0, 0, "", 0, 0, "", ""));
  ASSERT_EQ(0, send_message_hvk(frame.data(), static_cast<int>(frame.size()), "127.0.0.1", server_.port(), 0,
                                0, "", 0, 0, "", ""));
  ASSERT_TRUE(events_.WaitFrames(2, 2000)) << "the connection survives a frame that does not decode";
  EXPECT_EQ(1, router_.undecodable());
  server_.RunOnServerThread([&] { EXPECT_EQ(1, unhandled); });

  MsgLiteInner push;
  push.set_type(30);
  router_.PushAll(push);
  ASSERT_TRUE(events_.WaitFrames(3, 2000));
  MsgLiteInner got;
  ASSERT_TRUE(got.ParseFromString(events_.frames()[2]));
  EXPECT_EQ(30u, got.type());
  EXPECT_FALSE(got.has_clientno()) << "a push carries no serial";
}

TEST(DevServerBinary, ListensAndAnswersHeartbeats) {
  TempDir dir;
  const std::string binary = BinaryDir() + "/tools/devserver/devserver";
  Process server({binary, "--port", "0"}, dir.file("out.txt"));
  // It prints its port once it listens.
  std::string out;
  for (int i = 0; i < 500 && out.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    out = ReadFile(dir.file("out.txt"));
  }
  const size_t at = out.find("port=");
  ASSERT_NE(std::string::npos, at) << out;
  const int port = std::atoi(out.c_str() + at + 5);
  ASSERT_GT(port, 0);

  qx::ScopedManualClock clock;
  transport_hvk_setKeepAliveInterval(1000);
  ASSERT_EQ(0, init_transport_hvk(&TransportEvents::Callbacks()));
  TransportEvents::Get().Clear();
  const std::string frame = TransportTest::Frame("hello");
  EXPECT_EQ(0, send_message_hvk(frame.data(), static_cast<int>(frame.size()), "127.0.0.1", port, 1, 0, "", 0, 0,
                                "", ""));
  // Five passes: each answer resets the count, so the connection stays.
  for (int i = 0; i < 5; ++i) {
    clock->AdvanceMs(1000);
    eXosip_keepalive(1);
    // The next pass only once this one is answered: unanswered passes close the connection.
    EXPECT_TRUE(Eventually([&] { return TracesWith(TransportEvents::Get(), "keep alive received") > i; }));
  }
  EXPECT_TRUE(TransportEvents::Get().errors().empty());
  EXPECT_EQ(0, send_message_hvk(frame.data(), static_cast<int>(frame.size()), "127.0.0.1", port, 0, 0, "", 0, 0,
                                "", ""));
  quit_transport_hvk();
  transport_hvk_setKeepAliveInterval(15000);
  EXPECT_EQ(0, server.stop()) << "ends cleanly on SIGTERM";
}

}  // namespace
}  // namespace qxtest
