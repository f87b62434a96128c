// The devserver's envelope layer, its answers and its binary, through the real transport.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "devserver/dev_envelope.h"
#include "platform/clock.h"
#include "login/Logout.pb.h"
#include "platform/socket_io.h"
#include "schema/coder.h"
#include "support/testsupport.h"
#include "transport_fixture.h"

namespace qxtest {
namespace {

using qx::devserver::Connection;
using qx::devserver::EnvelopeRouter;

// Returns the length head and the envelope together, which is why callers hand the result to the
// sender as it is, while a text such as the garbage below has to pass through Frame first. The
// bytes are copied into a string because the coder ends with this function.
std::string Encode(const MsgLiteInner& envelope) {
  TProtobufCoder coder;
  EXPECT_EQ(qx::kOk, coder.EncodeMessage(envelope));
  return std::string(coder.Encoded());
}

class Envelopes : public TransportTest {
 protected:
  // Built on the base fixture's server, which as a base member is constructed before the router
  // and outlives it.
  EnvelopeRouter router_{&server_};
};

TEST_F(Envelopes, HandlersAnswerByTypeAndPushesReachTheClient) {
  // The inner message is decoded and encoded again, so the one answer exercises both directions.
  // ReplyTo has to carry over the request's type and serial, which the test reads back as 21 and
  // 77.
  router_.On(21, [](Connection& c, const MsgLiteInner& request) {
    MsgLiteInner reply = EnvelopeRouter::ReplyTo(request, 200);
    LogoutInner inner;
    EXPECT_TRUE(EnvelopeRouter::GetInner(request, &inner));
    EXPECT_TRUE(EnvelopeRouter::SetInner(&reply, inner));
    EnvelopeRouter::Send(c, reply);
  });
  int unhandled = 0;
  // The counter is a plain int written on the server's thread, so the check below reads it through
  // RunOnServerThread instead of directly.
  router_.OnUnhandled([&](Connection&, const MsgLiteInner&) { ++unhandled; });

  MsgLiteInner request;
  request.set_type(21);
  request.set_clientno(77);
  LogoutInner logout;
  ASSERT_TRUE(EnvelopeRouter::SetInner(&request, logout));
  const std::string frame = Encode(request);
  ASSERT_EQ(0, send_message_hvk(frame.data(), static_cast<int>(frame.size()), "127.0.0.1", server_.port(), 1,
                                0, "", 0, 0, "", ""));
  // WaitFrames counts from the start of the test, since nothing clears the events in between: the
  // first reply is frame 1, the repeated request's reply is 2 and the push is 3.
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
  // The head is valid, so the frame gets through the splitter and fails only as an envelope: the
  // low three bits of 0xff give wire type 7, which protobuf does not define.
  const std::string garbage = Frame("\xff\xff\xff\xff garbage");
  ASSERT_EQ(0, send_message_hvk(garbage.data(), static_cast<int>(garbage.size()), "127.0.0.1", server_.port(),
                                0, 0, "", 0, 0, "", ""));
  // The first request again. Its reply comes after the two odd frames on the same stream, so once
  // it has arrived both have been dealt with and the counters can be checked.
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

TEST(DevServerAnswers, EchoesMixedWithRepliesKeepTheirBytesAndOrderWhenTheClientReadsLate) {
  // Each frame is answered with a reply of the server's own and the frame itself, sent from the
  // read buffer. The client writes a burst before it reads anything, through a small receive
  // buffer, so the answers of a batch fill the socket and the rest must wait as a copy.
  qx::devserver::DevServerOptions options;
  options.record_frames = false;
  qx::devserver::DevServer server(options);
  constexpr int kFrames = 160;  // 10 MiB of answers: more than the socket buffers take
  // Raised on the server's thread and polled from the test's, hence atomic.
  std::atomic<int> handled{0};
  server.AddFrameHandler([&](Connection& c, const uint8_t* frame, size_t size) {
    // SendFrame puts a head before the two bytes, whereas SendRaw passes on bytes that already
    // have theirs. The expected stream below is built the same way.
    c.SendFrame("ok", 2);
    c.SendRaw(frame, size);
    ++handled;
    return true;
  });
  ASSERT_TRUE(server.Start());
  qx::platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Set before connecting, because TCP settles its window scale in the handshake.
  const int small = 64 * 1024;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  // Without a limit, a lost answer would leave the final read loop waiting forever.
  const timeval bound{10, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(server.port());
  ASSERT_EQ(0, ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)));

  std::string burst, expected;
  for (int i = 0; i < kFrames; ++i) {
    // The number in front tells apart frames whose filler is the same: frames 1 and 27 are both
    // filled with 'b'.
    const std::string frame = TransportTest::Frame(std::to_string(i) + std::string(64 * 1024, static_cast<char>('a' + i % 26)));
    burst += frame;
    expected += TransportTest::Frame("ok") + frame;
  }
  // Nothing is read until the whole burst is out, so this succeeds only if the server goes on
  // reading while its own answers are stuck.
  ASSERT_TRUE(qx::platform::SendAll(fd.get(), burst.data(), burst.size(), 10000));
  // Reading starts only after the last frame is handled. An earlier read would drain the socket
  // and might spare the server the backlog this test is about.
  ASSERT_TRUE(Eventually([&] { return handled == kFrames; })) << "only " << handled << " frames handled";
  std::string got(expected.size(), '\0');
  size_t have = 0;
  while (have < got.size()) {
    const ssize_t n = qx::platform::RecvSome(fd.get(), &got[have], got.size() - have);
    ASSERT_GT(n, 0) << "after " << have << " of " << got.size() << " bytes";
    have += static_cast<size_t>(n);
  }
  // Compared as a bool, since EXPECT_EQ would print megabytes on a mismatch.
  EXPECT_TRUE(got == expected) << "answers lost, doubled or out of order";
}

TEST(DevServerBinary, ListensAndAnswersHeartbeats) {
  TempDir dir;
  const std::string binary = BinaryDir() + "/tools/devserver/devserver";
  // Port 0 lets the system pick a free port, so parallel runs do not collide.
  Process server({binary, "--port", "0"}, dir.file("out.txt"));
  // It prints its port once it listens.
  std::string out;
  // Waits up to 500 times 10 ms, five seconds, for the newline; stopping at "port=" alone could
  // catch the number half written.
  for (int i = 0; i < 500 && out.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    out = ReadFile(dir.file("out.txt"));
  }
  const size_t at = out.find("port=");
  ASSERT_NE(std::string::npos, at) << out;
  const int port = std::atoi(out.c_str() + at + 5);
  ASSERT_GT(port, 0);

  // With a manual clock the heartbeat interval passes only when the loop below advances it, 1000
  // ms at a time, to match the interval set here.
  qx::ScopedManualClock clock;
  transport_hvk_setKeepAliveInterval(1000);
  ASSERT_EQ(0, init_transport_hvk(&TransportEvents::Callbacks()));
  // The event store is shared, and the loop compares total trace counts, so leftovers from an
  // earlier test would satisfy it too soon.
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
  // The interval outlives this test, so it is put back for those that follow.
  transport_hvk_setKeepAliveInterval(15000);
  EXPECT_EQ(0, server.stop()) << "ends cleanly on SIGTERM";
}

}  // namespace
}  // namespace qxtest
