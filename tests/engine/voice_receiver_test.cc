// The voice receiver's playout on a clock moved by hand, with the real PCMU codec: a stream is
// played for its own length, and a sender that stalls and then sends its backlog at once is
// not played twice over (once concealed while it was missing, once more when it came); an opus
// stream whose timestamps move off the 2.5 ms grid of opus's concealment is still decoded. The
// playout delay follows the path: low on a quiet one, as high as a jittery one needs and no
// higher once it calms, loss costing no delay, and the tone it plays moving smoothly through
// each change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "engine/rtp_packet.h"
#include "engine/voice_codec.h"
#include "engine/voice_path.h"

namespace {

using qx::engine::VoiceReceiver;

constexpr int kPt = 0;
constexpr uint64_t kFrameUs = 20000;
constexpr size_t kFrameOut = 960;  // 20 ms at the hub's 48 kHz

QXAudioCodec Pcmu() {
  QXAudioCodec pcmu{};
  pcmu.pltype = kPt;
  std::strcpy(pcmu.plname, "PCMU");
  pcmu.plfreq = 8000;
  pcmu.pacsize = 160;
  pcmu.channels = 1;
  return pcmu;
}

struct StallCase {
  const char* what;
  int packets;      // 20 ms packets the sender sends in all
  int stall_from;   // the first packet held back
  int stall_ms;     // how long the sender is silent before it sends what it held back at once
};

// Runs the receiver over the stream; the milliseconds of sound it played, and its counters.
double PlayedMs(const StallCase& c, VoiceReceiver::Counters* counters) {
  const QXAudioCodec pcmu = Pcmu();
  size_t played = 0;
  VoiceReceiver receiver(qx::engine::MakeVoiceCodec(pcmu, false), kPt, -1,
                         [&](std::vector<int16_t>* pcm) { played += pcm->size(); });
  std::vector<uint8_t> payload(160, 0x55);
  auto arrival = [&](int i) -> uint64_t {
    uint64_t at = static_cast<uint64_t>(i) * kFrameUs;
    const uint64_t resume = static_cast<uint64_t>(c.stall_from) * kFrameUs + static_cast<uint64_t>(c.stall_ms) * 1000;
    if (c.stall_ms > 0 && i >= c.stall_from && at < resume) at = resume;
    return at;
  };
  const uint64_t end = arrival(c.packets - 1) + 2000000;
  int next = 0;
  uint64_t wake = 0;
  for (uint64_t now = 0; now <= end; now += 1000) {
    while (next < c.packets && arrival(next) <= now) {
      std::vector<uint8_t> packet;
      qx::engine::WriteRtpHeader(&packet, kPt, next == 0, static_cast<uint16_t>(next),
                                 static_cast<uint32_t>(next * 160), 0x1234);
      packet.insert(packet.end(), payload.begin(), payload.end());
      qx::engine::RtpHeader h;
      EXPECT_TRUE(qx::engine::ParseRtpHeader(packet.data(), packet.size(), &h));
      receiver.Insert(h, packet.data(), now, now);
      ++next;
      wake = now;  // a packet wakes the I/O thread, which plays what is due
    }
    if (now >= wake) {
      uint32_t decoded = 0;
      wake = now + receiver.Pull(now, &decoded);
    }
  }
  *counters = receiver.counters();
  return static_cast<double>(played) / kFrameOut * 20.0;
}

TEST(VoiceReceiver, PlaysTheSendersLengthThroughStalls) {
  // The stream's own length, and at the end at most the 200 ms the receiver fills before it
  // takes the stream as ended; besides that, only what moving the delay stretched or compressed,
  // and compressing never more than a frame and 1 % of the stream beyond what was stretched.
  const StallCase cases[] = {
      {"steady", 200, 0, 0},
      {"a 100 ms stall: what comes late was played over", 200, 50, 100},
      {"a 300 ms stall, longer than the receiver waits before it stops", 200, 50, 300},
      {"a 600 ms stall", 200, 50, 600},
  };
  for (const StallCase& c : cases) {
    SCOPED_TRACE(c.what);
    VoiceReceiver::Counters counters;
    const double ms = PlayedMs(c, &counters);
    const double length = c.packets * 20.0;
    const double moved = (static_cast<double>(counters.stretched_us) - static_cast<double>(counters.compressed_us)) / 1000;
    EXPECT_GE(ms - moved, length - 20.0);
    EXPECT_LE(ms - moved, length + 200.0);
    EXPECT_GE(moved, -20.0 - ms / 100);
    EXPECT_LE(moved, VoiceReceiver::kMaxLatencyUs / 1000.0);
  }
}

// Opus packets (the real codec, 20 ms of a tone each) whose timestamps step by 960 but move by
// `shift` at packet 50 (a sender that restamped its stream); how many reached the decoder.
uint32_t OpusDecoded(int packets, int64_t shift) {
  QXAudioCodec opus{};
  opus.pltype = 122;
  std::strcpy(opus.plname, "opus");
  opus.plfreq = 16000;
  opus.pacsize = 320;
  opus.channels = 1;
  auto encoder = qx::engine::MakeVoiceCodec(opus, false);
  VoiceReceiver receiver(qx::engine::MakeVoiceCodec(opus, false), 122, -1, [](std::vector<int16_t>*) {});
  uint32_t decoded_total = 0;
  uint64_t wake = 0;
  int next = 0;
  for (uint64_t now = 0; now <= static_cast<uint64_t>(packets) * kFrameUs + 500000; now += 1000) {
    if (next < packets && static_cast<uint64_t>(next) * kFrameUs <= now) {
      std::vector<int16_t> pcm(320);
      for (size_t k = 0; k < pcm.size(); ++k)
        pcm[k] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(next * 320 + k) / 16000));
      std::vector<uint8_t> payload;
      EXPECT_TRUE(encoder->Encode(pcm.data(), pcm.size(), &payload));
      const int64_t ts = static_cast<int64_t>(next) * 960 + (next >= 50 ? shift : 0);
      std::vector<uint8_t> packet;
      qx::engine::WriteRtpHeader(&packet, 122, next == 0, static_cast<uint16_t>(next), static_cast<uint32_t>(ts), 0x4321);
      packet.insert(packet.end(), payload.begin(), payload.end());
      qx::engine::RtpHeader h;
      EXPECT_TRUE(qx::engine::ParseRtpHeader(packet.data(), packet.size(), &h));
      receiver.Insert(h, packet.data(), now, now);
      ++next;
      wake = now;
    }
    if (now >= wake) {
      uint32_t decoded = 0;
      wake = now + receiver.Pull(now, &decoded);
      decoded_total += decoded;
    }
  }
  return decoded_total;
}

TEST(VoiceReceiver, DecodesOpusWhoseTimestampsMoveOffTheConcealmentGrid) {
  // A shift of whole 2.5 ms steps, and shifts of a few samples either side of the grid.
  for (int64_t shift : {0, 1200, 48, 1000, 600}) {
    SCOPED_TRACE(shift);
    // The frame the shift lands in may be concealed in part; every other packet is decoded.
    EXPECT_GE(OpusDecoded(150, shift), 148u);
  }
}

// A 440 Hz PCMU stream over a path of the test's making: `delay_ms(i)` is how long packet i
// takes (negative: lost), and the receiver is pulled whenever a packet lands or a frame is due,
// as the I/O thread does. The output (48 kHz) is kept.
class Path {
 public:
  using DelayFn = std::function<double(int packet)>;
  // `queue_ms(i)`: how long packet i then waits in the socket's queue for a busy I/O thread.
  explicit Path(DelayFn delay_ms, DelayFn queue_ms = [](int) { return 0.0; })
      : delay_ms_(std::move(delay_ms)), queue_ms_(std::move(queue_ms)) {
    const QXAudioCodec pcmu = Pcmu();
    encoder_ = qx::engine::MakeVoiceCodec(pcmu, false);
    receiver_ = std::make_unique<VoiceReceiver>(qx::engine::MakeVoiceCodec(pcmu, false), kPt, -1,
                                                [this](std::vector<int16_t>* pcm) {
                                                  out.insert(out.end(), pcm->begin(), pcm->end());
                                                });
  }

  // Sends packets [sent_, packets) as their times come and runs the clock to `until_us`.
  void Run(int packets, uint64_t until_us) {
    for (int i = scheduled_; i < packets; ++i) {
      const double d = delay_ms_(i);
      if (d < 0) continue;
      const uint64_t arrival = static_cast<uint64_t>(i) * kFrameUs + static_cast<uint64_t>(d * 1000);
      arrivals_.push_back({arrival + static_cast<uint64_t>(queue_ms_(i) * 1000), {i, arrival}});
    }
    scheduled_ = std::max(scheduled_, packets);
    std::sort(arrivals_.begin() + static_cast<std::ptrdiff_t>(next_), arrivals_.end());
    for (; now_ <= until_us; now_ += 250) {
      while (next_ < arrivals_.size() && arrivals_[next_].first <= now_) {
        const auto [i, arrival] = arrivals_[next_++].second;
        std::vector<int16_t> pcm(160);
        for (size_t k = 0; k < pcm.size(); ++k)
          pcm[k] = static_cast<int16_t>(kAmplitude * std::sin(2 * M_PI * 440 * static_cast<double>(i * 160 + k) / 8000));
        std::vector<uint8_t> packet;
        qx::engine::WriteRtpHeader(&packet, kPt, i == 0, static_cast<uint16_t>(i), static_cast<uint32_t>(i * 160), 0x77);
        std::vector<uint8_t> payload;
        encoder_->Encode(pcm.data(), pcm.size(), &payload);
        packet.insert(packet.end(), payload.begin(), payload.end());
        qx::engine::RtpHeader h;
        EXPECT_TRUE(qx::engine::ParseRtpHeader(packet.data(), packet.size(), &h));
        receiver_->Insert(h, packet.data(), arrival, now_);
        wake_ = now_;
      }
      if (now_ >= wake_) {
        uint32_t decoded = 0;
        wake_ = now_ + receiver_->Pull(now_, &decoded);
      }
    }
  }
  VoiceReceiver::Counters counters() { return receiver_->counters(); }

  static constexpr double kAmplitude = 12000;
  std::vector<int16_t> out;

 private:
  DelayFn delay_ms_, queue_ms_;
  std::unique_ptr<qx::engine::VoiceCodec> encoder_;
  std::unique_ptr<VoiceReceiver> receiver_;
  std::vector<std::pair<uint64_t, std::pair<int, uint64_t>>> arrivals_;  // reached; packet, arrived
  size_t next_ = 0;
  int scheduled_ = 0;
  uint64_t now_ = 0, wake_ = 0;
};

// The largest step from one output sample to the next: a 440 Hz tone at kAmplitude moves at most
// 2 pi 440 / 48000 of it per sample; a cut or a jump between two stretches of it, many times that.
double LargestStep(const std::vector<int16_t>& pcm, size_t from) {
  double step = 0;
  for (size_t i = std::max<size_t>(from, 1); i < pcm.size(); ++i)
    step = std::max(step, std::fabs(static_cast<double>(pcm[i]) - pcm[i - 1]));
  return step / Path::kAmplitude;
}

struct JitterCase {
  const char* what;
  std::function<double(int, std::mt19937&)> delay_ms;  // of packet i; negative: lost
  double latency_min_ms, latency_max_ms;  // once adapted (after 3 s)
  double settled_ms;    // ... and 13 s after the path calmed (0: it does not change)
  int late_at_most;     // packets late in the 4 s after adapting
};

TEST(VoiceReceiver, PlayoutDelayFollowsThePathsJitter) {
  constexpr int kPackets = 1000;  // 20 s; packets from 350 on take the quickest path
  const double kQuietDelay = 1;
  const JitterCase cases[] = {
      // Arrival to play of the quickest packets: the window's delay, 4 ms of early play and 2 ms
      // of headroom, and up to 4 ms more before compressing is worth it.
      {"a quiet path", [&](int, std::mt19937&) { return kQuietDelay; }, 0, 10, 0, 0},
      {"delays of 0 to 80 ms", [](int, std::mt19937& g) { return std::uniform_real_distribution<>(0, 80)(g); },
       70, 95, 10, 10},
      {"10 % loss", [&](int, std::mt19937& g) { return std::uniform_int_distribution<>(0, 9)(g) == 0 ? -1 : kQuietDelay; },
       0, 10, 0, 0},
      {"30 % loss and delays of 0 to 40 ms",
       [](int, std::mt19937& g) {
         return std::uniform_int_distribution<>(0, 9)(g) < 3 ? -1 : std::uniform_real_distribution<>(0, 40)(g);
       },
       30, 55, 10, 10},
      // A lone packet held up is concealed, not waited for by every packet after it.
      {"one packet in a hundred held up 150 ms",
       [&](int i, std::mt19937&) { return i % 100 == 37 ? 150 : kQuietDelay; }, 0, 10, 0, 5},
  };
  for (const JitterCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::mt19937 random(12345);
    std::vector<double> delays(kPackets);
    for (int i = 0; i < kPackets; ++i) delays[i] = i < 350 || c.settled_ms == 0 ? c.delay_ms(i, random) : kQuietDelay;
    Path path([&](int i) { return delays[i]; });
    path.Run(150, 3'000'000);
    const auto adapted = path.counters();
    EXPECT_GE(adapted.latency_us, c.latency_min_ms * 1000);
    EXPECT_LE(adapted.latency_us, c.latency_max_ms * 1000);
    path.Run(350, 7'000'000);
    const auto steady = path.counters();
    EXPECT_LE(static_cast<int>(steady.late_dropped - adapted.late_dropped), c.late_at_most);
    path.Run(kPackets, 22'000'000);
    const auto end = path.counters();
    if (c.settled_ms > 0) {
      EXPECT_LE(end.latency_us, c.settled_ms * 1000);
    }
    // The stream's length: what never came is concealed in its place, what stretching added to
    // raise the delay compressing takes back as it falls, never more than a frame beyond it;
    // then the 200 ms the receiver fills before it takes the stream as ended.
    const double played_ms = static_cast<double>(path.out.size()) / kFrameOut * 20.0;
    const double stream_ms = kPackets * 20.0;
    const double lengthened_ms = (static_cast<double>(end.stretched_us) - static_cast<double>(end.compressed_us)) / 1000;
    const double slow_start = delays[0] - *std::min_element(delays.begin(), delays.end());
    EXPECT_GE(lengthened_ms, -20.0 - played_ms / 100 - slow_start);
    EXPECT_NEAR(played_ms, stream_ms + 200 + lengthened_ms, 20.0);
    EXPECT_LE(played_ms, stream_ms + 200 + 100);
    EXPECT_LT(LargestStep(path.out, 0), 0.25) << "no click where the delay moved or a packet was concealed";
    printf("%-40s latency %5.1f ms adapted, %5.1f at the end; late %u; stretched %u (%llu ms), compressed %u (%llu ms); "
           "played %.0f of %.0f ms; largest step %.3f; resumed %u stopped %u catch-ups %u jumped %u\n",
           c.what, adapted.latency_us / 1000.0, end.latency_us / 1000.0, end.late_dropped, end.stretched,
           static_cast<unsigned long long>(end.stretched_us / 1000), end.compressed,
           static_cast<unsigned long long>(end.compressed_us / 1000), played_ms, stream_ms, LargestStep(path.out, 0),
           end.resumed, end.stopped, end.catch_ups, end.jumped);
  }
}

TEST(VoiceReceiver, StartsAFrameBehindTheFirstPacketAndCompressesTheStartUp) {
  Path path([](int) { return 1.0; });
  // The first packet came at 1 ms: due a frame later, and a frame due within kEarlyUs plays.
  const uint64_t plays_us = 1000 + VoiceReceiver::kStartUs - VoiceReceiver::kEarlyUs;
  path.Run(2, plays_us - 1000);
  EXPECT_TRUE(path.out.empty());
  path.Run(2, plays_us + 1000);
  EXPECT_FALSE(path.out.empty());
  path.Run(100, 2'000'000);
  const auto c = path.counters();
  EXPECT_LE(c.latency_us, 10'000u);
  EXPECT_GT(c.compressed_us, 0u);
  EXPECT_LE(c.compressed_us, VoiceReceiver::kCreditUs) << "no more than the start-up's frame is taken";
  EXPECT_EQ(c.late_dropped, 0u);
}

// The path is quick, but from 2 s on the I/O thread comes to each packet 30 ms after the kernel
// took it in (a flood beside it): the packets late for their frame raise the delay to cover the
// wait. Packets in time tell the path's own delay, so the window forgets the wait after 5 s and
// a few packets are late again before the delay rises once more.
TEST(VoiceReceiver, AWaitInTheSocketsQueueRaisesTheDelayLikeThePathsOwn) {
  Path path([](int) { return 1.0; }, [](int i) { return i >= 100 ? 30.0 : 0.0; });
  path.Run(100, 2'000'000);
  const auto before = path.counters();
  EXPECT_LE(before.latency_us, 10'000u);
  path.Run(150, 3'000'000);
  const auto adapted = path.counters();
  EXPECT_GE(adapted.latency_us, 30'000u) << "the delay (from arrival) covers the queue's wait";
  EXPECT_LE(adapted.latency_us, 45'000u);
  EXPECT_LE(adapted.late_dropped - before.late_dropped, 10u) << "the delay rose at the first late packets";
  path.Run(600, 12'000'000);
  const auto end = path.counters();
  EXPECT_LE(end.late_dropped - adapted.late_dropped, 20u) << "of 450 packets";
  const double played_ms = static_cast<double>(path.out.size()) / kFrameOut * 20.0;
  const double moved_ms = (static_cast<double>(end.stretched_us) - static_cast<double>(end.compressed_us)) / 1000;
  EXPECT_NEAR(played_ms - moved_ms, 600 * 20.0, 20.0) << "what was late was concealed in its place";
  printf("queue wait: latency %.1f ms adapted; late %u adapting, %u after\n", adapted.latency_us / 1000.0,
         adapted.late_dropped - before.late_dropped, end.late_dropped - adapted.late_dropped);
}

}  // namespace
