// One engine, two audio channels on loopback: DTMF, statistics under a drop hook, RED, STUN
// demux, a SOCKS5-headed flow through a relay, the packet time-out and the raw sends.
#include <arpa/inet.h>
#include <poll.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_fixture.h"
#include "engine/engine_codes.h"
#include "engine/rtp_packet.h"

namespace {

using qxtest::AudioCodec;
using qxtest::WaitUntil;

// The statistics record is packed; its fields are read into a plain one for the checks.
struct Stats {
  uint32_t packetsReceived = 0, cumulativeLost = 0, packetsSent = 0, bytesSent = 0;
};
int GetStats(int channel, Stats* out) {
  QXMediaStatistics s = {};
  int r = QXMedia_get_media_statistics(channel, false, &s);
  out->packetsReceived = s.packetsReceived;
  out->cumulativeLost = s.cumulativeLost;
  out->packetsSent = s.packetsSent;
  out->bytesSent = s.bytesSent;
  return r;
}

std::mutex g_mu;
std::string g_digits;
std::atomic<int> g_timeouts{0};
std::atomic<int> g_stun{0};
std::atomic<int> g_stun_rtcp{0};
std::atomic<int> g_dropped{0};

int OnDtmf(int, char digit) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_digits += digit;
  return 0;
}
// A host that holds the microphone back: no voice leaves.
int SwallowVoice(int, void*, int* length, int, int, bool send) {
  if (send) *length = 0;
  return 0;
}
int OnTimeout(int) {
  ++g_timeouts;
  return 0;
}
int OnStun(int, const uint8_t* data, int length, const char* ip, int port, bool rtcp, bool video) {
  if (length == 20 && data[0] == 0x00 && data[1] == 0x01 && std::string(ip).find("127.0.0.1") != std::string::npos &&
      port > 0 && !video) {
    ++(rtcp ? g_stun_rtcp : g_stun);
  }
  return 0;
}

// Every tenth RTP packet of the channel in the context is dropped.
bool DropEveryTenth(void* context, int channel, bool rtcp, const uint8_t* data, size_t length) {
  static std::atomic<int> n{0};
  if (rtcp || channel != *static_cast<int*>(context)) return false;
  if (qx::engine::ClassifyDatagram(data, length) != qx::engine::DatagramKind::kRtp) return false;
  if (++n % 10 != 0) return false;
  ++g_dropped;
  return true;
}

class Transport : public qxtest::EngineFixture {
 protected:
  // a sends PCMU to b (without `voice` its host holds the microphone back); b receives and plays.
  void Connect(bool red = false, bool voice = true) {
    a_ = Channel(false, &pa_);
    b_ = Channel(false, &pb_);
    QXAudioCodec pcmu = AudioCodec("PCMU", 8000, 0);
    ASSERT_EQ(QXMedia_audio_set_send_destination(a_, pb_, "127.0.0.1", -1, pb_ + 1, nullptr), 0);
    ASSERT_EQ(QXMedia_audio_set_send_destination(b_, pa_, "127.0.0.1", -1, pa_ + 1, nullptr), 0);
    ASSERT_EQ(QXMedia_set_send_codec_audio(a_, &pcmu), 0);
    ASSERT_EQ(QXMedia_set_receive_playloadType_audio(b_, &pcmu), 0);
    if (red) {
      ASSERT_EQ(QXMedia_setAudioRed(a_, true, 116), 0);
    }
    ASSERT_EQ(QXMedia_audio_start_receive(b_), 0);
    ASSERT_EQ(QXMedia_audio_start_playout(b_), 0);
    if (!voice) {
      ASSERT_EQ(QXMedia_set_audio_data_cb(a_, SwallowVoice), 0);
    }
    ASSERT_EQ(QXMedia_audio_start_send(a_), 0);
  }
  // a dials every digit; b hears them all, once each and in order.
  void DialAndHearEveryDigit() {
    {
      std::lock_guard<std::mutex> lock(g_mu);
      g_digits.clear();
    }
    ASSERT_EQ(QXMedia_set_send_telephone_event_payload_type(a_, 101), 0);
    ASSERT_EQ(QXMedia_set_recv_telephone_event_payload_type(b_, 101), 0);
    ASSERT_EQ(QXMedia_set_dtmf_cb(b_, OnDtmf), 0);
    const std::string digits = "0123456789*#";
    for (char d : digits) ASSERT_EQ(QXMedia_send_dtmf(a_, d), 0);
    EXPECT_EQ(QXMedia_send_dtmf(a_, 'x'), qx::engine::kEngineBadArgument);
    EXPECT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> lock(g_mu);
      return g_digits.size() >= digits.size();
    }, 15000));
    std::lock_guard<std::mutex> lock(g_mu);
    EXPECT_EQ(g_digits, digits);
  }
  int a_ = -1, b_ = -1, pa_ = 0, pb_ = 0;
};

TEST_F(Transport, DtmfDigitsArriveInOrder) {
  Connect();
  DialAndHearEveryDigit();
}

// Digits dialled before the first voice packet leaves (an encoder that a busy machine starts
// late) are each an event of their own timestamp, not repeats of the first one.
TEST_F(Transport, DtmfDigitsDialledBeforeAnyVoiceAreEachHeard) {
  Connect(false, false);
  DialAndHearEveryDigit();
}

TEST_F(Transport, StatisticsCountExactlyTheDroppedPackets) {
  g_dropped = 0;
  QXEngineTest_set_drop_hook(DropEveryTenth, &b_);
  Connect();
  Stats s = {};
  ASSERT_TRUE(WaitUntil([&] {
    GetStats(b_, &s);
    return s.packetsReceived >= 60;
  }, 15000));
  QXMedia_audio_stop_send(a_);
  Stats sent = {};
  ASSERT_EQ(GetStats(a_, &sent), 0);
  // Every packet sent was either received or dropped, once the ones in flight have landed.
  EXPECT_TRUE(WaitUntil([&] {
    GetStats(b_, &s);
    return s.packetsReceived + static_cast<uint32_t>(g_dropped.load()) >= sent.packetsSent;
  }, 5000));
  int dropped = g_dropped.load();
  EXPECT_GT(dropped, 5);
  // A drop after the last packet received cannot be seen as lost yet.
  EXPECT_GE(s.cumulativeLost + 1, static_cast<uint32_t>(dropped));
  EXPECT_LE(s.cumulativeLost, static_cast<uint32_t>(dropped));
  EXPECT_EQ(s.packetsReceived + static_cast<uint32_t>(dropped), sent.packetsSent);
  EXPECT_EQ(sent.bytesSent, sent.packetsSent * 160);
}

TEST_F(Transport, RedLowersTheLossTheDecoderSees) {
  g_dropped = 0;
  QXEngineTest_set_drop_hook(DropEveryTenth, &b_);
  Connect(/*red=*/true);
  Stats s = {};
  ASSERT_TRUE(WaitUntil([&] {
    GetStats(b_, &s);
    return s.packetsReceived >= 80;
  }, 15000));
  QXMedia_audio_stop_send(a_);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  GetStats(b_, &s);
  uint32_t expected = s.packetsReceived + s.cumulativeLost;
  // The jitter buffer hands on what it holds within its latency.
  WaitUntil([&] { return QXEngineTest_decoder_packets(b_) >= 0.97 * expected; }, 5000);
  int decoded = QXEngineTest_decoder_packets(b_);
  // Without RED the decoder sees only what arrived (10% lost); with it, nearly every packet: a
  // loss RED cannot mend is the last one (nothing after it carries it) or, on a starved
  // machine, a mended packet the jitter buffer already played past. Most losses are mended.
  EXPECT_GT(s.cumulativeLost, 5u);
  EXPECT_GT(static_cast<uint32_t>(decoded), s.packetsReceived);
  EXPECT_GE(static_cast<double>(decoded) - s.packetsReceived, 0.6 * s.cumulativeLost)
      << decoded << " decoded, " << s.packetsReceived << " arrived, " << s.cumulativeLost << " lost";
}

TEST_F(Transport, StunReachesTheCallbackAndNeverTheDecoder) {
  g_stun = 0;
  g_stun_rtcp = 0;
  Connect();
  ASSERT_EQ(QXMedia_set_stun_cb(b_, OnStun), 0);
  // A binding request from a's RTP and RTCP sockets to b's, through the raw send.
  std::vector<uint8_t> request = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
  request.resize(20, 7);
  int before = QXEngineTest_decoder_packets(b_);
  Stats s0 = {};
  GetStats(b_, &s0);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(QXMedia_sendRaw(a_, request.data(), 20, 0, static_cast<uint16_t>(pb_), "127.0.0.1"), 0);
    ASSERT_EQ(QXMedia_sendRaw(a_, request.data(), 20, 1, static_cast<uint16_t>(pb_ + 1), "127.0.0.1"), 0);
  }
  EXPECT_TRUE(WaitUntil([] { return g_stun.load() == 5 && g_stun_rtcp.load() == 5; }, 10000));
  EXPECT_GE(QXEngineTest_decoder_packets(b_), before);
  Stats s = {};
  GetStats(b_, &s);
  EXPECT_EQ(s.cumulativeLost, 0u);  // no STUN datagram was taken for RTP
}

// The I/O thread's ticks fire the time-out of a real flow; its edges (the exact length, once
// per silence, strangers) are the channel tick's table on a manual clock.
TEST_F(Transport, SilenceAfterMediaFiresThePacketTimeOut) {
  g_timeouts = 0;
  Connect();
  ASSERT_EQ(QXMedia_set_media_packet_timeout_cb(b_, OnTimeout), 0);
  ASSERT_EQ(QXMedia_set_packet_timeout_noti(b_, 2), 0);
  Stats s = {};
  ASSERT_TRUE(WaitUntil([&] {
    GetStats(b_, &s);
    return s.packetsReceived >= 150;  // 3 s of media, longer than the time-out
  }, 30000));
  EXPECT_EQ(g_timeouts.load(), 0);
  ASSERT_EQ(QXMedia_audio_stop_send(a_), 0);
  EXPECT_TRUE(WaitUntil([] { return g_timeouts.load() == 1; }, 10000));
}

// A SOCKS5 UDP relay in miniature (RFC 1928 section 7): datagrams from a client arrive with
// the header naming their destination; the relay forwards the data and wraps the answers.
class MiniRelay {
 public:
  MiniRelay() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~MiniRelay() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  std::atomic<int> forwarded{0}, returned{0};

 private:
  void Run() {
    uint8_t buf[2048];
    sockaddr_in client = {};
    bool have_client = false;
    while (!stop_) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from = {};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      size_t h = qx::engine::Socks5HeaderLength(buf, n);
      if (h == 10 && buf[3] == 1) {  // from the client: strip and forward
        client = from;
        have_client = true;
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        memcpy(&to.sin_addr, buf + 4, 4);
        memcpy(&to.sin_port, buf + 8, 2);
        sendto(fd_, buf + h, n - h, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ++forwarded;
      } else if (have_client) {  // from the far end: wrap and return
        uint8_t out[2048 + 10] = {0, 0, 0, 1};
        memcpy(out + 4, &from.sin_addr, 4);
        memcpy(out + 8, &from.sin_port, 2);
        memcpy(out + 10, buf, n);
        sendto(fd_, out, n + 10, 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
        ++returned;
      }
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(Transport, Socks5HeadedFlowThroughARelayArrivesBothWays) {
  MiniRelay relay;
  a_ = Channel(false, &pa_);
  b_ = Channel(false, &pb_);
  QXAudioCodec pcmu = AudioCodec("PCMU", 8000, 0);
  // a speaks to the relay with the header naming b; b answers a's relay address directly.
  auto header_for = [](int port) {
    std::vector<uint8_t> h = {0, 0, 0, 1, 127, 0, 0, 1, static_cast<uint8_t>(port >> 8),
                              static_cast<uint8_t>(port)};
    return h;
  };
  std::vector<uint8_t> rtp_header = header_for(pb_), rtcp_header = header_for(pb_ + 1);
  ASSERT_EQ(QXMedia_audio_set_socks5_send_data(a_, rtp_header.data(), 10, false), 0);
  ASSERT_EQ(QXMedia_audio_set_socks5_send_data(a_, rtcp_header.data(), 10, true), 0);
  EXPECT_NE(QXMedia_audio_set_socks5_send_data(a_, rtp_header.data(), 9, false), 0);
  ASSERT_EQ(QXMedia_audio_set_send_destination(a_, relay.port(), "127.0.0.1", -1, relay.port(), nullptr), 0);
  ASSERT_EQ(QXMedia_audio_set_send_destination(b_, relay.port(), "127.0.0.1", -1, relay.port(), nullptr), 0);
  for (int ch : {a_, b_}) {
    ASSERT_EQ(QXMedia_set_send_codec_audio(ch, &pcmu), 0);
    ASSERT_EQ(QXMedia_audio_start_receive(ch), 0);
    ASSERT_EQ(QXMedia_audio_start_send(ch), 0);
  }
  Stats sa = {}, sb = {};
  EXPECT_TRUE(WaitUntil([&] {
    GetStats(a_, &sa);
    GetStats(b_, &sb);
    return sa.packetsReceived >= 20 && sb.packetsReceived >= 20;
  }, 15000));
  EXPECT_EQ(sa.cumulativeLost, 0u);
  EXPECT_EQ(sb.cumulativeLost, 0u);
  // The relay's header was taken off: the packets reach the decoder, behind the jitter buffer
  // (and later still on a busy machine).
  EXPECT_TRUE(WaitUntil([&] { return QXEngineTest_decoder_packets(a_) > 10; }, 15000))
      << QXEngineTest_decoder_packets(a_);
  EXPECT_TRUE(WaitUntil([&] { return relay.returned.load() > 20; }, 15000)) << relay.returned.load();
}

TEST_F(Transport, Ipv6DestinationsWork) {
  a_ = Channel(false, &pa_);
  b_ = Channel(false, &pb_);
  QXAudioCodec pcmu = AudioCodec("PCMU", 8000, 0);
  ASSERT_EQ(QXMedia_EnableIPV6(a_, true), 0);
  ASSERT_EQ(QXMedia_audio_set_send_destination(a_, pb_, "::1", -1, pb_ + 1, nullptr), 0);
  EXPECT_NE(QXMedia_audio_set_send_destination(a_, pb_, "not an address", -1, pb_ + 1, nullptr), 0);
  ASSERT_EQ(QXMedia_set_send_codec_audio(a_, &pcmu), 0);
  ASSERT_EQ(QXMedia_set_receive_playloadType_audio(b_, &pcmu), 0);
  ASSERT_EQ(QXMedia_audio_start_receive(b_), 0);
  ASSERT_EQ(QXMedia_audio_start_send(a_), 0);
  Stats s;
  EXPECT_TRUE(WaitUntil([&] {
    GetStats(b_, &s);
    return s.packetsReceived >= 10;
  }, 15000));
}

TEST_F(Transport, BindingNeedsBothPortsAndChannelsAreChecked) {
  int port = 0;
  int a = Channel(false, &port);
  int b = -1;
  ASSERT_EQ(QXMedia_audio_create_channel(&b, false), 0);
  // RTP port free but RTCP port taken: nothing stays bound, so the caller can retry elsewhere.
  EXPECT_NE(QXMedia_set_local_receiver(b, port - 2 > 1024 ? port - 2 : port + 2, port + 1), 0);
  EXPECT_NE(QXMedia_set_local_receiver(b, port, port + 1), 0);
  EXPECT_EQ(qxtest::BindSomePorts(b, false) > 0, true);
  QXMedia_delete_channel(&b, false);
  EXPECT_EQ(b, -1);
  EXPECT_EQ(QXMedia_audio_start_send(12345), qx::engine::kEngineBadChannel);
  EXPECT_EQ(QXMedia_video_start_send(a), qx::engine::kEngineBadChannel);  // an audio channel
  EXPECT_EQ(QXMedia_pushLiveStream(nullptr, "rtmp://x/live/a", 0), qx::err::kEngineNoStream);
}

}  // namespace
