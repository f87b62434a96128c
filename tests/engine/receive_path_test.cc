// The voice receive road on the real engine, fed by a party of the test's own on loopback: the
// party's stream (PCMU, two DTMF digits) and a flood beside it, from the party's own address
// or a stranger's, of random SSRCs, of a second well-formed stream or of the followed stream's
// own SSRC, in audio or telephone events, at 500 or 10,000 datagrams a second. Playout keeps
// the stream's length and only the followed stream's digits are heard; a peer that restarts its
// stream under a new SSRC is followed once the old one has gone quiet. And calls across a
// forwarder of the test's that holds each datagram 0 to 80 ms: the playout delay rises to the
// path's and falls back once the path calms, the call keeps its length and its tone, and few
// frames are concealed once the delay has adapted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <queue>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_fixture.h"
#include "engine/rtp_packet.h"
#include "engine/voice_codec.h"
#include "engine/tone_analysis.h"
#include "engine/voice_path.h"
#include "platform/socket_io.h"

namespace {

using qxtest::AudioCodec;
using qxtest::WaitUntil;
using Clock = std::chrono::steady_clock;

constexpr int kTePt = 101;
constexpr uint32_t kPartySsrc = 0x51A0'0001;

std::mutex g_mu;
std::string g_digits;
int OnDtmf(int, char digit) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_digits += digit;
  return 0;
}

// A UDP socket on a loopback port the kernel chose.
struct UdpSocket {
  qx::platform::UniqueFd fd{socket(AF_INET, SOCK_DGRAM, 0)};
  sockaddr_in at = {};
  UdpSocket() {
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&at), len), 0);
    EXPECT_EQ(getsockname(fd.get(), reinterpret_cast<sockaddr*>(&at), &len), 0);
  }
  int port() const { return ntohs(at.sin_port); }
  void SendTo(const std::vector<uint8_t>& packet, int port) const {
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    sendto(fd.get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
};

// One stream of the party: 20 ms PCMU frames of a 440 Hz tone, and RFC 4733 events in the same
// numbering (a start, two updates, three ends), as a peer sends them.
class PartyStream {
 public:
  explicit PartyStream(uint32_t ssrc, uint16_t first_seq, uint32_t first_ts)
      : ssrc_(ssrc), seq_(first_seq), ts_(first_ts), encoder_(qx::engine::MakeVoiceCodec(AudioCodec("PCMU", 8000, 0), false)) {}

  std::vector<uint8_t> Audio() {
    std::vector<int16_t> pcm(160);
    for (size_t k = 0; k < pcm.size(); ++k)
      pcm[k] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(frames_ * 160 + k) / 8000));
    std::vector<uint8_t> packet, payload;
    qx::engine::WriteRtpHeader(&packet, 0, frames_ == 0, seq_++, ts_, ssrc_);
    encoder_->Encode(pcm.data(), pcm.size(), &payload);
    packet.insert(packet.end(), payload.begin(), payload.end());
    ts_ += 160;
    ++frames_;
    return packet;
  }
  // The six packets of one digit's event, stamped at the current frame.
  std::vector<std::vector<uint8_t>> Digit(char digit) {
    std::vector<std::vector<uint8_t>> packets;
    for (int i = 0; i < 6; ++i) {
      qx::engine::TelephoneEvent event;
      event.event = static_cast<uint8_t>(qx::engine::DtmfEventOf(digit));
      event.end = i >= 3;
      event.volume = 10;
      event.duration = static_cast<uint16_t>(std::min(i, 3) * 400 + 160);
      std::vector<uint8_t> packet;
      qx::engine::WriteRtpHeader(&packet, kTePt, i == 0, seq_++, ts_, ssrc_);
      qx::engine::WriteTelephoneEvent(&packet, event);
      packets.push_back(std::move(packet));
    }
    return packets;
  }

 private:
  uint32_t ssrc_;
  uint16_t seq_;
  uint32_t ts_;
  int frames_ = 0;
  std::unique_ptr<qx::engine::VoiceCodec> encoder_;
};

enum class FloodSsrc { kRandom, kSecondStream, kFollowed };
enum class FloodKind { kAudio, kEvents, kMixed };

struct FloodRow {
  const char* what;
  bool from_party;  // else from a stranger's address
  FloodSsrc ssrc;
  FloodKind kind;
  int per_second;  // 0: no flood
};

class ReceivePath : public qxtest::EngineFixture {
 protected:
  // A receiving PCMU channel whose party is `party` (its negotiated address).
  void Receiver(const UdpSocket& party) {
    b_ = Channel(false, &pb_);
    const QXAudioCodec pcmu = AudioCodec("PCMU", 8000, 0);
    ASSERT_EQ(QXMedia_audio_set_send_destination(b_, party.port(), "127.0.0.1", -1, party.port() + 1, nullptr), 0);
    ASSERT_EQ(QXMedia_set_receive_playloadType_audio(b_, &pcmu), 0);
    ASSERT_EQ(QXMedia_set_recv_telephone_event_payload_type(b_, kTePt), 0);
    ASSERT_EQ(QXMedia_set_dtmf_cb(b_, OnDtmf), 0);
    ASSERT_EQ(QXMedia_audio_start_receive(b_), 0);
    ASSERT_EQ(QXMedia_audio_start_playout(b_), 0);
    std::lock_guard<std::mutex> lock(g_mu);
    g_digits.clear();
  }
  // Times the receiver of `channel` stopped for want of packets.
  static uint32_t Stops(int channel) {
    QXVoiceReceiveCounters v = {};
    QXEngineTest_voice_counters(channel, &v);
    return v.stopped;
  }
  // Playout has run out after the last packet (the receiver stops 200 ms after the last one it
  // heard, and had stopped `stops` times when the last was sent), within a bound.
  static QXVoiceReceiveCounters Finished(int channel, uint32_t stops) {
    QXVoiceReceiveCounters v = {};
    EXPECT_TRUE(WaitUntil([&] {
      QXEngineTest_voice_counters(channel, &v);
      return v.stopped > stops;
    }, 10000));
    return v;
  }
  std::string Digits() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_digits;
  }

  int b_ = -1, pb_ = 0;
};

// Datagrams the kernel dropped for want of room in the queue of the UDP socket bound to `port`
// (the last column of /proc/net/udp and udp6).
uint64_t KernelDrops(int port) {
  uint64_t drops = 0;
  for (const char* file : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, field, last;
      fields >> slot >> local;
      const size_t colon = local.rfind(':');
      if (colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
      while (fields >> field) last = field;
      drops += std::stoull(last);
    }
  }
  return drops;
}

// Paces 20 ms ticks from now, catching up at once after a stall (as a sender's clock does).
class Ticker {
 public:
  void Next() {
    next_ += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next_);
  }

 private:
  Clock::time_point next_ = Clock::now();
};

TEST_F(ReceivePath, AFloodBesideThePartysStreamCostsNoPlayoutAndDialsNoDigit) {
  const FloodRow rows[] = {
      {"no flood", true, FloodSsrc::kRandom, FloodKind::kMixed, 0},
      {"party address, random SSRCs, audio and events, 10,000/s", true, FloodSsrc::kRandom, FloodKind::kMixed, 10000},
      {"party address, random SSRCs, events, 500/s", true, FloodSsrc::kRandom, FloodKind::kEvents, 500},
      {"party address, a second stream in sequence, audio and events, 500/s", true, FloodSsrc::kSecondStream,
       FloodKind::kMixed, 500},
      {"party address, a second stream in sequence, audio, 10,000/s", true, FloodSsrc::kSecondStream, FloodKind::kAudio,
       10000},
      {"stranger, random SSRCs, audio and events, 10,000/s", false, FloodSsrc::kRandom, FloodKind::kMixed, 10000},
      {"stranger, the followed SSRC, audio and events, 10,000/s", false, FloodSsrc::kFollowed, FloodKind::kMixed,
       10000},
  };
  constexpr int kFrames = 150;  // 3 s
  for (const FloodRow& row : rows) {
    SCOPED_TRACE(row.what);
    UdpSocket party, stranger;
    Receiver(party);
    PartyStream stream(kPartySsrc, 1000, 160000);
    std::mt19937 random(99);
    uint16_t second_seq = 30000;
    uint32_t second_ts = 0;
    int flooded = 0;
    auto flood_packet = [&] {
      std::vector<uint8_t> packet;
      const bool event = row.kind == FloodKind::kEvents || (row.kind == FloodKind::kMixed && random() % 2);
      uint32_t ssrc = static_cast<uint32_t>(random());
      uint16_t seq = static_cast<uint16_t>(random());
      uint32_t ts = static_cast<uint32_t>(random());
      if (row.ssrc == FloodSsrc::kSecondStream) {
        ssrc = 0x0BAD'5EC0;
        seq = second_seq++;
        ts = second_ts += 160;
      } else if (row.ssrc == FloodSsrc::kFollowed) {
        ssrc = kPartySsrc;
      }
      qx::engine::WriteRtpHeader(&packet, event ? kTePt : 0, false, seq, ts, ssrc);
      if (event) {
        qx::engine::TelephoneEvent e;
        e.event = static_cast<uint8_t>(random() % 16);
        e.end = random() % 2;
        e.duration = 800;
        qx::engine::WriteTelephoneEvent(&packet, e);
      } else {
        for (int i = 0; i < 160; ++i) packet.push_back(static_cast<uint8_t>(random()));
      }
      return packet;
    };
    Ticker ticker;
    for (int frame = 0; frame < kFrames; ++frame) {
      party.SendTo(stream.Audio(), pb_);
      if (frame == 40 || frame == 100)
        for (const auto& p : stream.Digit(frame == 40 ? '5' : '9')) party.SendTo(p, pb_);
      for (int k = 0; k < row.per_second / 50; ++k, ++flooded) (row.from_party ? party : stranger).SendTo(flood_packet(), pb_);
      ticker.Next();
    }
    const QXVoiceReceiveCounters v = Finished(b_, Stops(b_));
    EXPECT_EQ(Digits(), "59") << "the followed stream's two digits, once each";
    // One timeline: the flood never reset the receiver.
    EXPECT_EQ(v.newSource, 1u);
    EXPECT_EQ(v.jumped, 0u);
    EXPECT_EQ(QXEngineTest_stream_changes(b_), 0);
    // The stream's length, with what stretching and compressing moved, then the 200 ms the
    // receiver fills before it stops; on a busy machine a frame or two may come too late.
    const double stream_ms = kFrames * 20.0;
    const double moved_ms = (static_cast<double>(v.stretchedUs) - static_cast<double>(v.compressedUs)) / 1000;
    const double played_ms = static_cast<double>(v.playedUs) / 1000;
    EXPECT_NEAR(played_ms - moved_ms, stream_ms + 200, 40) << "played " << played_ms << " ms, moved " << moved_ms;
    EXPECT_GE(moved_ms, -20 - played_ms / 100);
    // The filter turned away none of the party's packets: the followed stream lost only what the
    // kernel dropped for want of room in the socket's queue, which happens when a machine too
    // busy to read a flood as fast as it comes holds the I/O thread up.
    QXMediaStatistics stats = {};
    ASSERT_EQ(QXMedia_get_media_statistics(b_, false, &stats), 0);
    const uint64_t kernel_drops = KernelDrops(pb_);
    const uint64_t lost = stats.cumulativeLost;  // the record is packed: a copy, not a reference
    EXPECT_LE(lost, kernel_drops + 1) << "of the followed stream's packets";
    // Where the machine kept up (nothing dropped by the kernel, nothing reached the receiver too
    // late for its frame), every frame of the stream was decoded and playout never stopped.
    const bool kept_up = kernel_drops == 0 && v.lateDropped == 0;
    if (kept_up) {
      EXPECT_GE(v.decoded, static_cast<uint32_t>(kFrames - 3));
      EXPECT_EQ(v.resumed, 0u);
    }
    const int others = QXEngineTest_other_stream_packets(b_);
    if (row.from_party && row.per_second > 0) {
      // Turned away as another stream of the party's, most of them before SRTP would run.
      EXPECT_GE(others, flooded / 2) << others << " of " << flooded;
    } else {
      EXPECT_LE(others, 1) << "strangers are not the party: at most the party's first packet was held";
    }
    printf("%-72s played %.0f ms (moved %+.0f) of %.0f; decoded %u, concealed %u, late %u; other streams %d of %d; "
           "kernel drops %llu%s\n",
           row.what, played_ms, moved_ms, stream_ms, v.decoded, v.concealed + v.silenceFilled, v.lateDropped, others,
           flooded, static_cast<unsigned long long>(kernel_drops), kept_up ? "" : " (the machine fell behind)");
    QXMedia_delete_channel(&b_, false);
    channels_.clear();
  }
}

TEST_F(ReceivePath, APeerThatRestartsItsStreamIsFollowedOnceTheOldOneIsQuiet) {
  struct Row {
    const char* what;
    int flood_per_second;  // random SSRCs from the party's address
  } rows[] = {{"on a clean path", 0}, {"beside a flood of random SSRCs", 500}};
  constexpr int kFrames = 100;  // 2 s of each stream
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    UdpSocket party;
    Receiver(party);
    PartyStream first(kPartySsrc, 1000, 160000), second(0x0C0F'FEE0, 51000, 9000000);
    std::mt19937 random(5);
    Ticker ticker;
    for (int frame = 0; frame < 2 * kFrames; ++frame) {
      PartyStream& s = frame < kFrames ? first : second;
      party.SendTo(s.Audio(), pb_);
      if (frame == 30 || frame == kFrames + 60)
        for (const auto& p : s.Digit(frame == 30 ? '3' : '7')) party.SendTo(p, pb_);
      for (int k = 0; k < row.flood_per_second / 50; ++k) {
        std::vector<uint8_t> packet;
        qx::engine::WriteRtpHeader(&packet, 0, false, static_cast<uint16_t>(random()), static_cast<uint32_t>(random()),
                                   static_cast<uint32_t>(random()));
        packet.resize(packet.size() + 160, 0x7F);
        party.SendTo(packet, pb_);
      }
      ticker.Next();
    }
    const QXVoiceReceiveCounters v = Finished(b_, Stops(b_));
    EXPECT_EQ(Digits(), "37") << "each stream's digit, the second's heard once it was followed";
    EXPECT_EQ(QXEngineTest_stream_changes(b_), 1);
    EXPECT_EQ(v.newSource, 2u);
    // The second stream was taken after the first had been quiet 200 ms (ten frames), on its
    // second packet after that (its first is held and played), a flood costing it a few more.
    // Beyond those, only what a busy machine made late or the kernel dropped.
    const uint32_t lost_at_switch = 2 * kFrames - v.decoded;
    EXPECT_GE(lost_at_switch, 9u);
    EXPECT_LE(lost_at_switch, 16u + v.lateDropped + KernelDrops(pb_));
    printf("%-32s decoded %u of %d, concealed %u, other streams %d\n", row.what, v.decoded, 2 * kFrames,
           v.concealed + v.silenceFilled, QXEngineTest_other_stream_packets(b_));
    QXMedia_delete_channel(&b_, false);
    channels_.clear();
  }
}

// Holds each datagram that reaches one of its sockets for a time of its own, uniform in
// [0, max], then sends it on to that socket's destination port on loopback: packets overtake one
// another as on a jittery path.
class JitterForwarder {
 public:
  explicit JitterForwarder(std::vector<int> to_ports) : sockets_(to_ports.size()), to_(std::move(to_ports)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~JitterForwarder() {
    stop_ = true;
    thread_.join();
  }
  int port(size_t i) const { return sockets_[i].port(); }
  void SetMaxDelayMs(int ms) { max_delay_ms_ = ms; }

 private:
  struct Held {
    Clock::time_point due;
    size_t route;
    std::vector<uint8_t> data;
    bool operator>(const Held& o) const { return due > o.due; }
  };
  void Run() {
    std::mt19937 random(2024);
    std::priority_queue<Held, std::vector<Held>, std::greater<Held>> held;
    std::vector<pollfd> fds;
    for (const UdpSocket& s : sockets_) fds.push_back({s.fd.get(), POLLIN, 0});
    std::vector<uint8_t> buffer(2048);
    while (!stop_) {
      int wait_ms = 5;
      if (!held.empty()) {
        const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(held.top().due - Clock::now()).count();
        wait_ms = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(wait_ms, until)));
      }
      if (poll(fds.data(), fds.size(), wait_ms) > 0) {
        for (size_t i = 0; i < fds.size(); ++i) {
          if (!(fds[i].revents & POLLIN)) continue;
          const ssize_t got = recv(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
          if (got <= 0) continue;
          const int max = max_delay_ms_.load();
          const auto delay = std::chrono::microseconds(
              max > 0 ? std::uniform_int_distribution<int64_t>(0, max * 1000)(random) : 0);
          held.push({Clock::now() + delay, i, std::vector<uint8_t>(buffer.begin(), buffer.begin() + got)});
        }
      }
      while (!held.empty() && held.top().due <= Clock::now()) {
        sockets_[held.top().route].SendTo(held.top().data, to_[held.top().route]);
        held.pop();
      }
    }
  }

  std::vector<UdpSocket> sockets_;
  std::vector<int> to_;
  std::atomic<int> max_delay_ms_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What each receiving channel played, as the host's audio-data callback sees it (48 kHz).
std::mutex g_played_mu;
std::map<int, std::vector<int16_t>> g_played;
int OnPlayed(int channel, void* samples, int* length, int rate, int, bool send) {
  if (send || rate != 48000) return 0;
  const int16_t* pcm = static_cast<const int16_t*>(samples);
  std::lock_guard<std::mutex> lock(g_played_mu);
  g_played[channel].insert(g_played[channel].end(), pcm, pcm + *length / 2);
  return 0;
}

TEST_F(ReceivePath, AJitteryPathKeepsPlayoutWholeAndTheDelayFollowsIt) {
  struct Call {
    const char* codec;
    int rate, pt;
    int a = -1, b = -1, pa = 0, pb = 0;
    QXVoiceReceiveCounters adapted = {}, jittered = {}, calmed = {};
  } calls[] = {{"PCMU", 8000, 0}, {"opus", 16000, 122}};
  for (Call& c : calls) {
    c.a = Channel(false, &c.pa);
    c.b = Channel(false, &c.pb);
  }
  JitterForwarder path({calls[0].pb, calls[1].pb});
  path.SetMaxDelayMs(80);
  {
    std::lock_guard<std::mutex> lock(g_played_mu);
    g_played.clear();
  }
  for (size_t i = 0; i < 2; ++i) {
    Call& c = calls[i];
    const QXAudioCodec codec = AudioCodec(c.codec, c.rate, c.pt);
    // a sends to the forwarder, which b takes for its party.
    ASSERT_EQ(QXMedia_audio_set_send_destination(c.a, path.port(i), "127.0.0.1", -1, path.port(i) + 1, nullptr), 0);
    ASSERT_EQ(QXMedia_audio_set_send_destination(c.b, path.port(i), "127.0.0.1", -1, path.port(i) + 1, nullptr), 0);
    ASSERT_EQ(QXMedia_set_send_codec_audio(c.a, &codec), 0);
    ASSERT_EQ(QXMedia_set_receive_playloadType_audio(c.b, &codec), 0);
    ASSERT_EQ(QXMedia_set_audio_data_cb(c.b, OnPlayed), 0);
    ASSERT_EQ(QXMedia_audio_start_receive(c.b), 0);
    ASSERT_EQ(QXMedia_audio_start_send(c.a), 0);
  }
  // Each phase is measured by the receiver's own clock of the stream: the frames it decoded.
  auto after_frames = [&](Call& c, uint32_t frames, QXVoiceReceiveCounters* out) {
    EXPECT_TRUE(WaitUntil([&] {
      QXEngineTest_voice_counters(c.b, out);
      return out->decoded >= frames;
    }, static_cast<int>(frames) * 20 + 30000));
  };
  // 8 s of jitter: adapted after 3, then 5 s of it; then 8 s of a quiet path (the window's 5 s
  // and the compressing after it).
  for (Call& c : calls) after_frames(c, 150, &c.adapted);
  for (Call& c : calls) after_frames(c, 400, &c.jittered);
  path.SetMaxDelayMs(0);
  for (Call& c : calls) after_frames(c, 800, &c.calmed);
  uint32_t stops[2];
  for (size_t i = 0; i < 2; ++i) {
    stops[i] = Stops(calls[i].b);
    ASSERT_EQ(QXMedia_audio_stop_send(calls[i].a), 0);
  }
  for (size_t i = 0; i < 2; ++i) {
    Call& c = calls[i];
    SCOPED_TRACE(c.codec);
    const QXVoiceReceiveCounters end = Finished(c.b, stops[i]);
    QXMediaStatistics stats = {};
    ASSERT_EQ(QXMedia_get_media_statistics(c.b, false, &stats), 0);
    const uint32_t packets_received = stats.packetsReceived, lost = stats.cumulativeLost;
    std::vector<int16_t> played;
    {
      std::lock_guard<std::mutex> lock(g_played_mu);
      played = g_played[c.b];
    }
    // The delay rose to what 0 to 80 ms of jitter asks (its 98th percentile, 78 ms, and 6 ms of
    // margin; the machine's own scheduling adds some), and came back down once the path calmed.
    EXPECT_GE(c.adapted.latencyUs, 70'000u);
    EXPECT_LE(c.adapted.latencyUs, 130'000u);
    EXPECT_LE(c.calmed.latencyUs, 25'000u);
    // Few frames concealed once adapted: packets late for their frame, 5 s of 20 ms frames.
    const uint32_t late = c.jittered.lateDropped - c.adapted.lateDropped;
    EXPECT_LE(late, 8u) << "of 250 frames";
    // The call's length: the stream that came (first to last number), with what moving the delay
    // stretched or compressed, and the 200 ms filled before the receiver stops. Stretching is at
    // most the highest delay; compressing takes that back and at most a frame, 1 % of the call
    // and the first packet's extra delay (80 ms) more.
    const double stream_ms = (packets_received + lost) * 20.0;
    const double played_ms = static_cast<double>(played.size()) / 48.0;
    const double moved_ms = (static_cast<double>(end.stretchedUs) - static_cast<double>(end.compressedUs)) / 1000;
    EXPECT_NEAR(played_ms - moved_ms, stream_ms + 200, 60) << "played " << played_ms << " ms of a " << stream_ms
                                                           << " ms stream, moved " << moved_ms;
    EXPECT_LE(moved_ms, 130);
    EXPECT_GE(moved_ms, -20 - played_ms / 100 - 80);
    EXPECT_EQ(end.newSource, 1u);
    EXPECT_EQ(end.resumed, 0u);
    const qxtest::ToneFigures tone = qxtest::AnalyseTone(played, 48000, 48000);
    EXPECT_NEAR(tone.hz, 440, 10);
    printf("%s: latency %.1f ms adapted, %.1f calmed; late %u adapting, %u adapted; stretched %u (%.0f ms), "
           "compressed %u (%.0f ms); played %.0f ms of a %.0f ms stream; %.1f Hz\n",
           c.codec, c.adapted.latencyUs / 1000.0, c.calmed.latencyUs / 1000.0, c.adapted.lateDropped, late,
           end.stretched, end.stretchedUs / 1000.0, end.compressed, end.compressedUs / 1000.0, played_ms, stream_ms,
           tone.hz);
  }
}

}  // namespace
