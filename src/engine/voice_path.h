// A channel's voice without pipelines: the sender encodes the microphone's frames and
// packetises them on the microphone's thread; the receiver keeps a jitter buffer that the
// engine's I/O thread fills from the socket and plays out on a 20 ms clock, concealing what
// never came so that playout keeps the call's length.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/rtp_packet.h"
#include "engine/voice_codec.h"

namespace qx::engine {

constexpr int kHubRate = 48000;

class VoiceSender {
 public:
  // Receives a whole RTP packet whose sequence number and SSRC the channel fills in.
  using SendFn = std::function<void(const uint8_t* packet, size_t len)>;
  // `red_payload_type` >= 0: each packet also carries the previous one's payload (RFC 2198,
  // distance 1) under that payload type.
  VoiceSender(std::unique_ptr<VoiceCodec> codec, int payload_type, uint32_t first_timestamp,
              int red_payload_type = -1);
  // 48 kHz microphone frames; one caller at a time.
  void Feed(const int16_t* pcm, size_t frames, const SendFn& send);

 private:
  std::unique_ptr<VoiceCodec> codec_;
  Resampler resampler_;
  uint8_t payload_type_;
  int red_payload_type_;
  uint32_t timestamp_;
  // The last payload sent, for RED; emptied by a packet left out, so it is always one step back.
  std::vector<uint8_t> previous_;
  bool talkspurt_ = true;  // the next packet starts one (RTP marker)
  std::vector<int16_t> pending_;
  std::vector<uint8_t> payload_, packet_;
};

class VoiceReceiver {
 public:
  // What playout did, for the statistics and the tests: frames are packets' lengths.
  struct Counters {
    uint32_t decoded = 0;         // frames decoded from a payload
    uint32_t concealed = 0;       // frames concealed before a packet already buffered
    uint32_t silence_filled = 0;  // frames played with nothing buffered (the stream may have ended)
    uint32_t late_dropped = 0;    // packets that came after their time had been played
    uint32_t new_source = 0;      // timelines started by a new SSRC
    uint32_t resumed = 0;         // timelines started by packets after playout had stopped
    uint32_t carried_on = 0;      // ... of those, carried on from where playout stopped
    uint32_t jumped = 0;          // timelines started over by a packet far ahead of playout
    uint32_t stopped = 0;         // times playout stopped for want of packets
    uint32_t catch_ups = 0;       // times playout was too far behind the clock and carried on from now
    uint64_t played_us = 0;       // the length of all that was played
    uint64_t latency_us = 0;      // the latency playout has grown to
  };

  // Receives 48 kHz PCM of each frame played out, on the I/O thread.
  using PlayFn = std::function<void(std::vector<int16_t>* pcm)>;
  VoiceReceiver(std::unique_ptr<VoiceCodec> codec, int payload_type, int red_payload_type, PlayFn play);

  // An RTP packet of the voice or RED payload type, header already read.
  void Insert(const RtpHeader& header, const uint8_t* packet, uint64_t now_us);
  // Plays out what is due by now; the microseconds until the next frame is due. Returns how
  // many payloads reached the decoder in *decoded.
  uint64_t Pull(uint64_t now_us, uint32_t* decoded);
  // After it returns nothing more is played.
  void Stop();
  Counters counters();

  static constexpr uint64_t kLatencyUs = 40000;
  static constexpr uint64_t kMaxLatencyUs = 200000;

 private:
  void InsertPayload(int64_t timestamp, const uint8_t* data, size_t len, bool primary);
  void Reset();

  std::mutex mu_;  // the I/O thread's, against Stop
  bool stopped_ = false;
  std::atomic<std::thread::id> player_{};  // the thread inside play_, if any
  std::unique_ptr<VoiceCodec> codec_;
  Resampler resampler_;
  const int payload_type_, red_payload_type_;
  PlayFn play_;

  bool have_source_ = false;
  uint32_t ssrc_ = 0;
  int64_t last_ts_ = 0;  // unwrapped RTP timestamp of the newest packet
  std::map<int64_t, std::vector<uint8_t>> buffer_;
  bool playing_ = false;
  int64_t play_ts_ = 0;  // the timestamp played next
  int64_t start_ts_ = 0;
  uint64_t start_us_ = 0;  // when start_ts_ is due
  uint64_t latency_us_ = kLatencyUs;
  int64_t frame_ts_;  // the length of a packet, in timestamp units
  int empty_frames_ = 0;  // frames concealed in a row with nothing buffered
  // Where playout stopped when the stream went quiet: what a stalled sender sends late below
  // it was played over already and is not played a second time.
  bool have_floor_ = false;
  int64_t floor_ts_ = 0;
  std::vector<int16_t> pcm_, out_;
  Counters counters_;
};

}  // namespace qx::engine
