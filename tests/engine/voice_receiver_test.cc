// The voice receiver's playout on a clock moved by hand, with the real PCMU codec: a stream is
// played for its own length, and a sender that stalls and then sends its backlog at once is
// not played twice over (once concealed while it was missing, once more when it came); an opus
// stream whose timestamps move off the 2.5 ms grid of opus's concealment is still decoded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/rtp_packet.h"
#include "engine/voice_codec.h"
#include "engine/voice_path.h"

namespace {

using qx::engine::VoiceReceiver;

constexpr int kPt = 0;
constexpr uint64_t kFrameUs = 20000;
constexpr size_t kFrameOut = 960;  // 20 ms at the hub's 48 kHz

struct StallCase {
  const char* what;
  int packets;      // 20 ms packets the sender sends in all
  int stall_from;   // the first packet held back
  int stall_ms;     // how long the sender is silent before it sends what it held back at once
};

// Runs the receiver over the stream; the milliseconds of sound it played.
double PlayedMs(const StallCase& c) {
  QXAudioCodec pcmu{};
  pcmu.pltype = kPt;
  std::strcpy(pcmu.plname, "PCMU");
  pcmu.plfreq = 8000;
  pcmu.pacsize = 160;
  pcmu.channels = 1;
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
      receiver.Insert(h, packet.data(), now);
      ++next;
      wake = now;  // a packet wakes the I/O thread, which plays what is due
    }
    if (now >= wake) {
      uint32_t decoded = 0;
      wake = now + receiver.Pull(now, &decoded);
    }
  }
  return static_cast<double>(played) / kFrameOut * 20.0;
}

TEST(VoiceReceiver, PlaysTheSendersLengthThroughStalls) {
  // The stream's own length, and at the end at most the 200 ms the receiver fills before it
  // takes the stream as ended.
  const StallCase cases[] = {
      {"steady", 200, 0, 0},
      {"a 100 ms stall: what comes late was played over", 200, 50, 100},
      {"a 300 ms stall, longer than the receiver waits before it stops", 200, 50, 300},
      {"a 600 ms stall", 200, 50, 600},
  };
  for (const StallCase& c : cases) {
    SCOPED_TRACE(c.what);
    const double ms = PlayedMs(c);
    const double length = c.packets * 20.0;
    EXPECT_GE(ms, length - 20.0);
    EXPECT_LE(ms, length + 200.0);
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
      receiver.Insert(h, packet.data(), now);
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

}  // namespace
