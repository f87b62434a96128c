// Two call ends in network namespaces of their own, each behind a NAT namespace (nftables
// masquerade) on a shared "internet" where coturn answers: their host addresses cannot reach
// each other, so the agents must find the reflexive path, and the media they then send there
// arrives.
//
//   A 10.1.0.2 -- 10.1.0.1 natA 203.0.113.1 --+
//                                             br0 203.0.113.3 (coturn)
//   B 10.2.0.2 -- 10.2.0.1 natB 203.0.113.2 --+
//
// One engine serves both ends: the test thread enters a namespace to bind a channel's sockets,
// which stay in it.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/stun.h"
#include "netns.h"
#include "p2p_harness.h"
#include "support/testsupport.h"
#include "support/udp_end.h"

namespace qxtest {
namespace {

TEST(P2PBehindNat, TheReflexivePathIsChosenAndTheMediaMovesToIt) {
  Network network;
  std::string why;
  if (!network.Build(&why)) GTEST_SKIP() << why;
  const std::string turnserver = FindProgram("turnserver");
  if (turnserver.empty()) GTEST_SKIP() << "coturn is not installed";

  QXMediaTestDevices devices = {};
  devices.enabled = true;
  ASSERT_EQ(QXMedia_set_test_devices(&devices), 0);
  qx::call::LayerCallMedia media;
  ASSERT_EQ(media.layer().QXML_init_audio(), 0);
  {
    CallEnd a(media), b(media);
    std::unique_ptr<UdpEnd> probe;
    {
      InNamespace in(network.Name("a"));
      ASSERT_TRUE(in.ok());
      ASSERT_TRUE(a.Open(false));
      probe = std::make_unique<UdpEnd>(false);
    }
    {
      InNamespace in(network.Name("b"));
      ASSERT_TRUE(in.ok());
      ASSERT_TRUE(b.Open(false));
    }

    // coturn on the shared segment, asked through A's NAT until it answers.
    TempDir dir;
    const int stunPort = UnusedPort(SOCK_DGRAM);
    WriteFile(dir.file("turnserver.conf"), "listening-ip=203.0.113.3\nlistening-port=" + std::to_string(stunPort) +
                                               "\nstun-only\nno-tls\nno-dtls\nno-cli\nsimple-log\nlog-file=" +
                                               dir.file("turn.log") + "\npidfile=" + dir.file("turn.pid") + "\n");
    Process coturn({FindProgram("ip"), "netns", "exec", network.Name("net"), turnserver, "-c", dir.file("turnserver.conf")},
                   dir.file("turn.out"));
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    inet_pton(AF_INET, "203.0.113.3", &server.sin_addr);
    server.sin_port = htons(static_cast<uint16_t>(stunPort));
    ASSERT_TRUE(WaitUntil([&] {
      qx::StunMessageRecord m;
      qx::stunBuildBindingRequest(&m, {}, false, false, 0);
      uint8_t buf[64];
      size_t n = qx::stunWriteMessage(m, buf, sizeof buf, qx::stunText(""));
      probe->SendTo(server, std::vector<uint8_t>(buf, buf + n));
      std::vector<uint8_t> reply;
      sockaddr_in from = {};
      return probe->Receive(&reply, &from, 200);
    }, 15000)) << ReadFile(dir.file("turn.out"));

    qx::MediaSettings settings;
    ASSERT_EQ(settings.setStunServer("203.0.113.3", stunPort), 0);
    a.agent.init(a.Info(true, "10.1.0.2"), settings);
    b.agent.init(b.Info(false, "10.2.0.2"), settings);

    std::map<int, uint32_t> before;  // packets each end had received when the first path was chosen
    // The call starts on the SDP addresses: each other's host addresses, out of reach.
    QXAudioCodec pcmu = {};
    snprintf(pcmu.plname, sizeof pcmu.plname, "PCMU");
    pcmu.plfreq = 8000;
    pcmu.pacsize = 160;
    pcmu.channels = 1;
    for (auto [end, peerIp, peerPort] : {std::tuple<CallEnd*, const char*, int>{&a, "10.2.0.2", b.audioPort},
                                         {&b, "10.1.0.2", a.audioPort}}) {
      ASSERT_EQ(media.layer().QXML_audio_set_send_destination(end->audioChannel, peerPort, peerIp, -1, peerPort + 1, nullptr),
                0);
      ASSERT_EQ(media.layer().QXML_set_send_codec_audio(end->audioChannel, &pcmu), 0);
      ASSERT_EQ(media.layer().QXML_set_receive_playloadType_audio(end->audioChannel, &pcmu), 0);
      ASSERT_EQ(media.layer().QXML_audio_start_receive(end->audioChannel), 0);
      ASSERT_EQ(media.layer().QXML_audio_start_send(end->audioChannel), 0);
      // What the session does once a path is chosen: both ends send to the peer addresses.
      // Counted for both ends when the first one chooses: from then on its media may reach
      // the other end through the NATs before that end has chosen too.
      end->onChosen = [&media, end, &before, &a, &b] {
        if (before.empty())
          for (CallEnd* e : {&a, &b}) before[e->audioChannel] = PacketsReceived(e->audioChannel);
        qx::SendMediaToPeers(media, end->agent, end->audioChannel, -1, false);
      };
    }

    a.agent.start_gather_candidate();
    b.agent.start_gather_candidate();
    ASSERT_TRUE(RunUntilChosen(a, b, 40000)) << "states " << a.agent.state() << " " << b.agent.state();
    EXPECT_EQ(a.agent.ownReflexive(qx::kP2PAudioRtp).ip, "203.0.113.1");
    EXPECT_EQ(b.agent.ownReflexive(qx::kP2PAudioRtp).ip, "203.0.113.2");
    for (CallEnd* end : {&a, &b}) {
      CallEnd* other = end == &a ? &b : &a;
      EXPECT_EQ(end->agent.succeedType(), qx::kP2PReflexive);
      EXPECT_EQ(end->chosen.load(), qx::kP2PReflexive);
      EXPECT_EQ(end->agent.peerAddress(qx::kP2PAudioRtp).ip, other->agent.ownReflexive(qx::kP2PAudioRtp).ip);
      EXPECT_EQ(end->agent.peerAddress(qx::kP2PAudioRtp).port, other->agent.ownReflexive(qx::kP2PAudioRtp).port);
    }
    // Nothing came through on the SDP addresses; the media now reaches both ends through the NATs.
    EXPECT_EQ(before[a.audioChannel], 0u);
    EXPECT_EQ(before[b.audioChannel], 0u);
    EXPECT_TRUE(WaitUntil([&] {
      Pump(a, b);
      return PacketsReceived(a.audioChannel) > 20 && PacketsReceived(b.audioChannel) > 20;
    }, 15000)) << PacketsReceived(a.audioChannel) << " " << PacketsReceived(b.audioChannel);
  }
  media.layer().QXML_uninit_audio();
}

}  // namespace
}  // namespace qxtest
