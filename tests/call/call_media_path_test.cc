// A call's media path on the real engine against a stranger on the call's ports: alice's call
// to bob, whose answer names 127.0.0.1 and bob's port, while bob streams a 660 Hz PCMU tone.
// Whatever a third address sends (telephone events, noise in the call's payload type, RTCP,
// garbage) never reaches the host or the speaker and is counted as dropped; a party behind a NAT
// is latched onto by its first packets; and the media time-out hears only the party.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../engine/tone_analysis.h"
#include "call/MediaStatisticsData.pb.h"
#include "call/call_codes.h"
#include "call/call_media_layer.h"
#include "call/call_session.h"
#include "call_fixture.h"
#include "engine/qxmedia.h"
#include "engine/rtp_packet.h"
#include "engine/wav_file.h"
#include "schema/coder.h"
#include "support/testsupport.h"
#include "support/udp_end.h"

using namespace calltest;
using qxtest::UdpEnd;

namespace {

// The number alice's offer gives telephone events, which bob keeps in his answer (RFC 3264 6.1):
// each side sends its digits under it.
constexpr int kTelephoneEventPt = 106;
constexpr double kPartyHz = 660;
constexpr double kPartyLevel = 0.3;  // of full scale

// G.711 mu-law of one sample.
uint8_t MuLaw(int16_t sample) {
  constexpr int kBias = 0x84, kClip = 32635;
  int s = sample;
  const int sign = s < 0 ? 0x80 : 0;
  if (s < 0) s = -s;
  if (s > kClip) s = kClip;
  s += kBias;
  int exponent = 7;
  for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  const int mantissa = (s >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | exponent << 4 | mantissa));
}

// One RTP source: its own socket, SSRC, numbering and clock (8 kHz).
class RtpSource {
 public:
  explicit RtpSource(uint32_t ssrc) : ssrc_(ssrc) { sockets_.push_back(std::make_unique<UdpEnd>()); }
  UdpEnd& socket() {
    std::lock_guard<std::mutex> g(mu_);
    return *sockets_.back();
  }
  uint32_t ssrc() const { return ssrc_; }
  void Send(int port, const std::vector<uint8_t>& packet) {
    std::lock_guard<std::mutex> g(mu_);
    sockets_.back()->SendTo(port, packet);
  }
  // The same stream goes on from another port (a new path, a NAT's new mapping).
  void Move() {
    std::lock_guard<std::mutex> g(mu_);
    sockets_.push_back(std::make_unique<UdpEnd>());
  }

  // The numbering and the clock are shared with a Talker's thread: each packet takes them whole.
  std::vector<uint8_t> Packet(int pt, const std::vector<uint8_t>& payload, bool marker = false) {
    std::lock_guard<std::mutex> g(clock_mu_);
    return PacketLocked(pt, payload, marker);
  }
  // The next 20 ms of the tone.
  std::vector<uint8_t> ToneFrame() {
    std::lock_guard<std::mutex> g(clock_mu_);
    std::vector<uint8_t> payload(160);
    for (size_t i = 0; i < payload.size(); ++i, ++phase_)
      payload[i] = MuLaw(static_cast<int16_t>(kPartyLevel * 32767 * std::sin(2 * M_PI * kPartyHz * phase_ / 8000)));
    std::vector<uint8_t> p = PacketLocked(0, payload, false);
    ts_ += 160;
    return p;
  }
  // One whole digit as its own event: a start and an end packet, then a new time stamp.
  std::vector<uint8_t> EventPacket(int digit, bool end) {
    std::lock_guard<std::mutex> g(clock_mu_);
    return EventPacketLocked(digit, end);
  }
  // Both packets of a digit at once, so that a tone frame sent between them cannot move the end
  // to a time stamp of its own (a second digit to the receiver).
  std::pair<std::vector<uint8_t>, std::vector<uint8_t>> Digit(int digit) {
    std::lock_guard<std::mutex> g(clock_mu_);
    std::vector<uint8_t> start = EventPacketLocked(digit, false);
    return {std::move(start), EventPacketLocked(digit, true)};
  }

 private:
  std::vector<uint8_t> PacketLocked(int pt, const std::vector<uint8_t>& payload, bool marker) {
    std::vector<uint8_t> p;
    qx::engine::WriteRtpHeader(&p, static_cast<uint8_t>(pt), marker, seq_++, ts_, ssrc_);
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
  }
  std::vector<uint8_t> EventPacketLocked(int digit, bool end) {
    qx::engine::TelephoneEvent e;
    e.event = static_cast<uint8_t>(digit);
    e.end = end;
    e.volume = 10;
    e.duration = end ? 800 : 160;
    std::vector<uint8_t> payload;
    qx::engine::WriteTelephoneEvent(&payload, e);
    std::vector<uint8_t> p = PacketLocked(kTelephoneEventPt, payload, !end);
    if (end) ts_ += 1600;
    return p;
  }

  std::mutex clock_mu_;  // seq_, ts_, phase_
  std::mutex mu_;
  std::vector<std::unique_ptr<UdpEnd>> sockets_;
  uint32_t ssrc_;
  uint16_t seq_ = 1000;
  uint32_t ts_ = 50000;
  uint64_t phase_ = 0;
};

// Sends the party's tone every 20 ms until stopped.
class Talker {
 public:
  Talker(RtpSource* source, int port) : source_(source), port_(port) {
    thread_ = std::thread([this] {
      auto next = std::chrono::steady_clock::now();
      while (!stop_) {
        source_->Send(port_, source_->ToneFrame());
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~Talker() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  RtpSource* source_;
  int port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class MediaPath : public ::testing::Test {
 protected:
  void SetUp() override {
    QXMediaTestDevices devices = {};
    devices.enabled = true;
    devices.toneHz = 440;
    speaker_ = dir_.file("speaker.wav");
    devices.speakerWav = speaker_.c_str();
    m = EngineMachine(&host, devices,
                      [](QXCallStateMachine& machine) { machine.settings().setMediaPacketTimeout(kTimeoutSeconds); });
    ASSERT_NE(nullptr, m);
  }
  void TearDown() override {
    if (m->HasSession("c1")) {
      m->releaseCall("c1", 0, 0);
      m->RunQueue();
    }
  }

  // bob's description: 127.0.0.1 and `bobPort`, PCMU and telephone events.
  static std::string PartySdp(int bobPort) {
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=peer\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
           std::to_string(bobPort) + " RTP/AVP 0 " + std::to_string(kTelephoneEventPt) + "\r\na=rtpmap:0 PCMU/8000\r\n" +
           "a=rtpmap:" + std::to_string(kTelephoneEventPt) + " telephone-event/8000\r\na=sendrecv\r\n";
  }
  // alice calls bob, whose answer names `bobPort` (PCMU and telephone events); alice's port.
  int Call(int bobPort) {
    m->makeCall("c1", 0, "bob", 0);
    m->RunQueue();
    CallMsg ok(CallMsg_User_200OK);
    ok.m_callId = "c1";
    ok.m_Caller = "bob";
    ok.m_Called = "alice";
    ok.m_pData = std::make_unique<qx::SdpSession>();
    ok.m_pData->parse(PartySdp(bobPort));
    const std::string f = PeerFrame(ok);
    m->TcpProtolBufEventReport(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()));
    m->RunQueue();
    QXcallsession* s = m->FindSession("c1");
    if (!s || host.EventsOf(kEvtAnswered).size() != 1) return -1;
    channel_ = s->m_audio.channel;
    return s->m_audio.localPort;
  }

  // bob calls alice, offering PCMU and telephone events on `bobPort`, and alice answers; her
  // port, with bob's ACK still to come.
  int Answer(int bobPort) {
    auto offer = std::make_unique<qx::SdpSession>();
    offer->parse(PartySdp(bobPort));
    FromPeer(*m, CallMsg_User_Invite, 0, std::move(offer));
    m->RunQueue();
    m->alertingCall("c1");
    m->RunQueue();
    m->acceptCall("c1");
    m->RunQueue();
    QXcallsession* s = m->FindSession("c1");
    if (!s || s->currentState != stSend200WaitACK) return -1;
    channel_ = s->m_audio.channel;
    return s->m_audio.localPort;
  }
  void Acknowledge() {
    FromPeer(*m, CallMsg_User_ACK, 0, nullptr);
    m->RunQueue();
  }

  // Datagrams of the call's channel dropped as not from its party, from the statistics report.
  int Dropped() {
    char* data = nullptr;
    int length = 0;
    if (QXMedia_getStatsReports(1, "c1", &data, &length) != 0) return -1;
    MediaStatisticsDataInner report;
    const int decoded = TProtobufCoder::DecodeMessage(&report, data, length);
    QXMedia_deletePbData(data);
    if (decoded != 0) return -1;
    for (const auto& stats : report.statistics())
      for (const auto& r : stats.audioreceiver())
        if (r.stat1() == channel_) return r.stat6();
    return -1;
  }
  bool DroppedReaches(int count) {
    return Within(10, [&] { return Dropped() >= count; });
  }

  std::vector<int16_t> Speaker(int* rate) {
    qx::engine::WavData wav;
    if (!qx::engine::ReadWav(speaker_, &wav) || wav.channels != 1) return {};
    *rate = wav.rate;
    return wav.samples;
  }
  // Whether the speaker holds the party's tone alone over [from, end): its frequency within 2 %
  // and its level within 3 dB (noise of any kind moves both).
  void ExpectCleanTone(size_t from, const char* what) {
    int rate = 0;
    std::vector<int16_t> pcm = Speaker(&rate);
    ASSERT_GT(pcm.size(), from + static_cast<size_t>(rate) / 2) << what << ": too little was played";
    pcm.erase(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(from));
    const qxtest::ToneFigures f = qxtest::AnalyseTone(pcm, rate, 0);
    EXPECT_NEAR(f.hz, kPartyHz, kPartyHz * 0.02) << what;
    EXPECT_NEAR(qxtest::Db(f.rms / (kPartyLevel / std::sqrt(2.0))), 0, 3) << what;
  }
  size_t SpeakerLength() {
    int rate = 0;
    return Speaker(&rate).size();
  }
  // Waits until the speaker has played `seconds` more than it had.
  bool SpeakerGrows(size_t from, double seconds) {
    return Within(15, [&] {
      int rate = 0;
      const size_t n = Speaker(&rate).size();
      return rate > 0 && n >= from + static_cast<size_t>(seconds * rate);
    });
  }
  size_t Digits() { return host.Digits().size(); }

  static constexpr int kTimeoutSeconds = 3;
  RecordingHost host;
  std::unique_ptr<QXCallStateMachine> m;
  qxtest::TempDir dir_;
  std::string speaker_;
  int channel_ = -1;
};

// What a stranger sends: the port (0 RTP, 1 RTCP) and the i-th datagram.
struct ForeignRow {
  const char* name;
  int portOffset;
  std::function<std::vector<uint8_t>(RtpSource&, std::mt19937&, int)> datagram;
};

std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

std::vector<uint8_t> SenderReport(RtpSource& s, uint32_t about) {
  qx::engine::SenderInfo info;
  info.ntp = 0x1234567800000000ULL;
  info.packets = 10;
  info.octets = 1600;
  qx::engine::RtcpReportBlock block;
  block.ssrc = about;
  block.fraction_lost = 200;
  block.last_sr = 1;
  std::vector<uint8_t> p;
  qx::engine::WriteRtcpReport(&p, s.ssrc(), &info, &block);
  return p;
}

const ForeignRow kForeignRows[] = {
    {"telephone events", 0,
     [](RtpSource& s, std::mt19937&, int i) { return s.EventPacket(i % 10, i % 2 == 1); }},
    {"telephone events on the RTCP port", 1,
     [](RtpSource& s, std::mt19937&, int i) { return s.EventPacket(i % 10, i % 2 == 1); }},
    {"noise in the call's payload type", 0,
     [](RtpSource& s, std::mt19937& rng, int) { return s.Packet(0, RandomBytes(rng, 160)); }},
    {"the party's tone from elsewhere", 0, [](RtpSource& s, std::mt19937&, int) { return s.ToneFrame(); }},
    {"RTCP reports", 1, [](RtpSource& s, std::mt19937&, int) { return SenderReport(s, 0); }},
    {"RTCP reports on the RTP port", 0, [](RtpSource& s, std::mt19937&, int) { return SenderReport(s, 0); }},
    {"garbage", 0, [](RtpSource&, std::mt19937& rng, int) { return RandomBytes(rng, 1 + rng() % 300); }},
    {"garbage on the RTCP port", 1, [](RtpSource&, std::mt19937& rng, int) { return RandomBytes(rng, 1 + rng() % 300); }},
};

TEST_F(MediaPath, NothingAStrangerSendsReachesTheHostOrTheSpeaker) {
  RtpSource bob(0xB0B);
  const int port = Call(bob.socket().port());
  ASSERT_GT(port, 0);
  Talker talk(&bob, port);
  const size_t start = SpeakerLength();
  ASSERT_TRUE(SpeakerGrows(start, 1.0)) << "bob's tone is not played";
  ExpectCleanTone(start, "bob alone");

  std::mt19937 rng(7);
  RtpSource stranger(0x5757);
  constexpr int kPerRow = 100;
  for (const ForeignRow& row : kForeignRows) {
    SCOPED_TRACE(row.name);
    const int before = Dropped();
    ASSERT_GE(before, 0) << "no receiver statistics for the call";
    const size_t from = SpeakerLength();
    for (int i = 0; i < kPerRow; ++i) {
      stranger.socket().SendTo(port + row.portOffset, row.datagram(stranger, rng, i));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(DroppedReaches(before + kPerRow)) << "dropped " << Dropped() - before;
    EXPECT_EQ(before + kPerRow, Dropped()) << "each of the stranger's datagrams counts once";
    ASSERT_TRUE(SpeakerGrows(from, 1.2));
    ExpectCleanTone(from, row.name);
    EXPECT_EQ(0u, Digits()) << "a stranger's digit reached the host";
  }
  EXPECT_TRUE(m->HasSession("c1"));
}

// The same telephone events from bob himself are his digits: the rows above fail for the
// filter, not for a deaf DTMF reader.
TEST_F(MediaPath, ThePartysOwnDigitsReachTheHost) {
  RtpSource bob(0xB0B);
  const int port = Call(bob.socket().port());
  ASSERT_GT(port, 0);
  for (int i = 0; i < 3; ++i) bob.socket().SendTo(port, bob.ToneFrame());
  bob.socket().SendTo(port, bob.EventPacket(5, false));
  bob.socket().SendTo(port, bob.EventPacket(5, true));
  ASSERT_TRUE(Within(10, [&] { return Digits() >= 1; }));
  const auto digits = host.Digits();
  EXPECT_EQ('5', digits[0].second);
  EXPECT_EQ("c1", digits[0].first);
}

// bob sits behind a NAT: his packets come from another port than his answer names. The first
// in-sequence packets of his SSRC latch the call onto that source; a stranger stays out.
TEST_F(MediaPath, APartyBehindANatIsLatchedOntoAndStrangersStayOut) {
  UdpEnd named;  // the address in bob's answer, which never sends
  RtpSource bob(0xB0B);
  const int port = Call(named.port());
  ASSERT_GT(port, 0);
  Talker talk(&bob, port);
  const size_t start = SpeakerLength();
  ASSERT_TRUE(SpeakerGrows(start, 1.5)) << "bob's tone from his NAT's address is not played";
  ExpectCleanTone(start, "bob through his NAT");

  const auto digit = bob.Digit(7);  // the Talker goes on meanwhile
  bob.socket().SendTo(port, digit.first);
  bob.socket().SendTo(port, digit.second);
  ASSERT_TRUE(Within(10, [&] { return Digits() >= 1; })) << "bob's digit from his NAT's address is lost";

  RtpSource stranger(0x5757);
  const int before = Dropped();
  for (int i = 0; i < 20; ++i) {
    stranger.socket().SendTo(port, stranger.EventPacket(1, i % 2 == 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(DroppedReaches(before + 20));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(1u, Digits()) << "a stranger's digit reached the host";
}

// bob's stream turns up at a new address halfway (he took a direct path, or his NAT mapped him
// anew): the same SSRC, its numbering carrying on. The call follows it without a gap or a drop.
TEST_F(MediaPath, ThePartysStreamIsFollowedToANewAddress) {
  RtpSource bob(0xB0B);
  const int port = Call(bob.socket().port());
  ASSERT_GT(port, 0);
  Talker talk(&bob, port);
  ASSERT_TRUE(SpeakerGrows(SpeakerLength(), 1.0));
  const int before = Dropped();
  bob.Move();
  const size_t from = SpeakerLength();
  ASSERT_TRUE(SpeakerGrows(from, 1.5)) << "bob's tone from his new address is not played";
  ExpectCleanTone(from, "bob after the move");
  EXPECT_EQ(before, Dropped());
}

// bob falls silent while a stranger keeps sending, in the call's payload type and in sequence:
// the call still ends on the media time-out, with its reason.
TEST_F(MediaPath, TheMediaTimeOutFiresWhileAStrangerKeepsSending) {
  RtpSource bob(0xB0B);
  const int port = Call(bob.socket().port());
  ASSERT_GT(port, 0);
  {
    Talker talk(&bob, port);
    ASSERT_TRUE(SpeakerGrows(SpeakerLength(), 0.5));
  }
  const auto silent = std::chrono::steady_clock::now();
  RtpSource stranger(0x5757);
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    while (!stop) {
      stranger.socket().SendTo(port, stranger.ToneFrame());
      stranger.socket().SendTo(port + 1, SenderReport(stranger, 0));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const bool ended = Within(kTimeoutSeconds + 15, [&] {
    m->RunQueue();
    return !host.EventsOf(kEvtHangup).empty();
  });
  const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - silent).count();
  stop = true;
  flood.join();
  ASSERT_TRUE(ended) << "the stranger kept the call alive";
  EXPECT_GE(after, kTimeoutSeconds - 0.5);
  const auto hangups = host.EventsOf(kEvtHangup);
  ASSERT_EQ(1u, hangups.size());
  EXPECT_EQ(qx::call::ERR_CALL_NO_MEDIA_PACKETS, hangups[0].param1);
}

// bob has alice's answer and talks at once (he may, RFC 3264 section 6) while his ACK is late:
// alice plays his first words and hears his digit before the ACK, and the talk goes on after it.
TEST_F(MediaPath, TheCalleeHearsTheCallerFromItsAnswerOn) {
  RtpSource bob(0xB0B);
  const int port = Answer(bob.socket().port());
  ASSERT_GT(port, 0);
  Talker talk(&bob, port);
  const size_t start = SpeakerLength();
  ASSERT_TRUE(SpeakerGrows(start, 1.0)) << "bob's words before his ACK are lost";
  ExpectCleanTone(start, "before the ACK");
  const auto digit = bob.Digit(5);
  bob.socket().SendTo(port, digit.first);
  bob.socket().SendTo(port, digit.second);
  ASSERT_TRUE(Within(10, [&] { return Digits() >= 1; })) << "bob's digit before his ACK is lost";
  EXPECT_EQ('5', host.Digits()[0].second);
  EXPECT_TRUE(host.EventsOf(kEvtAnswered).empty()) << "answered before the ACK";

  Acknowledge();
  EXPECT_EQ(1u, host.EventsOf(kEvtAnswered).size());
  const size_t from = SpeakerLength();
  ASSERT_TRUE(SpeakerGrows(from, 1.0)) << "the ACK broke bob's stream";
  ExpectCleanTone(from, "after the ACK");
  EXPECT_EQ(1u, Digits());
  EXPECT_EQ(0, Dropped());
}

// A caller silent while his ACK is late is the ACK timer's to judge: the media time-out watches
// the talk, from the ACK on.
TEST_F(MediaPath, TheMediaTimeOutCountsFromTheAck) {
  RtpSource bob(0xB0B);
  const int port = Answer(bob.socket().port());
  ASSERT_GT(port, 0);
  const auto answered = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - answered < std::chrono::seconds(kTimeoutSeconds + 1)) {
    m->RunQueue();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(host.EventsOf(kEvtHangup).empty()) << "released before the ACK";
  Acknowledge();
  const auto acked = std::chrono::steady_clock::now();
  ASSERT_TRUE(Within(kTimeoutSeconds + 15, [&] {
    m->RunQueue();
    return !host.EventsOf(kEvtHangup).empty();
  }));
  EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - acked).count(), kTimeoutSeconds - 0.5);
  const auto hangups = host.EventsOf(kEvtHangup);
  ASSERT_EQ(1u, hangups.size());
  EXPECT_EQ(qx::call::ERR_CALL_NO_MEDIA_PACKETS, hangups[0].param1);
}

}  // namespace
