// A call through the media layer and the real engine: once the peer's answer names an address,
// the call's audio goes there as RTP in the negotiated payload type; the hang-up stops it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "call/call_media_layer.h"
#include "call/call_session.h"
#include "call_fixture.h"
#include "media/media_layer.h"
#include "platform/clock.h"

using namespace calltest;

namespace {

class UdpPeer {
 public:
  UdpPeer() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~UdpPeer() { close(fd_); }
  int port() const { return port_; }
  // The next datagram within `ms`; empty on time-out.
  std::string Receive(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return std::string();
    char buf[2048];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(CallEngine, AnsweredCallSendsRtpToThePeer) {
  auto media = std::make_unique<LayerCallMedia>();
  QXMediaTestDevices devices = {};
  devices.enabled = true;
  devices.toneHz = 440;
  ASSERT_EQ(0, media->layer().QXML_set_test_devices(&devices));
  RecordingHost host;
  QXCallStateMachine m(&host, std::move(media));
  m.SetInlineEvents(true);
  m.setLocalUserId("alice");
  m.SetLocalIP("127.0.0.1");
  m.InitManual();

  UdpPeer peer;
  m.makeCall("c1", 0, "bob", 0);
  m.RunQueue();
  ASSERT_EQ(1u, host.Sent().size()) << "the engine gave the call its channel and receiver";

  CallMsg ok(CallMsg_User_200OK);
  ok.m_callId = "c1";
  ok.m_Caller = "bob";
  ok.m_Called = "alice";
  ok.m_pData = std::make_unique<qx::SdpSession>();
  ok.m_pData->parse("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=peer\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                    std::to_string(peer.port()) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n");
  const std::string f = PeerFrame(ok);
  m.TcpProtolBufEventReport(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()));
  m.RunQueue();
  ASSERT_EQ(1u, host.EventsOf(kEvtAnswered).size());

  std::string rtp;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (rtp.size() < 12 && std::chrono::steady_clock::now() < deadline) rtp = peer.Receive(200);
  ASSERT_GE(rtp.size(), 12u) << "no RTP reached the peer";
  EXPECT_EQ(0x80, static_cast<unsigned char>(rtp[0]) & 0xC0) << "RTP version 2";
  EXPECT_EQ(0, static_cast<unsigned char>(rtp[1]) & 0x7F) << "PCMU, as negotiated";

  m.releaseCall("c1", 0, 0);
  m.RunQueue();
  CallMsg byeOk(CallMsg_User_200OK);
  byeOk.m_callId = "c1";
  const std::string g = PeerFrame(byeOk);
  m.TcpProtolBufEventReport(reinterpret_cast<const uint8_t*>(g.data()), static_cast<int>(g.size()));
  m.RunQueue();
  EXPECT_EQ(0u, m.SessionCount());
  ASSERT_EQ(1u, host.EventsOf(kEvtHangup).size());
  // Drained and quiet: nothing more is sent once the call is over.
  while (!peer.Receive(300).empty()) {
  }
  EXPECT_TRUE(peer.Receive(500).empty());
}

}  // namespace
