// A channel's voice without pipelines: the sender encodes the microphone's frames and
// packetises them on the microphone's thread; the receiver keeps a jitter buffer that the
// engine's I/O thread fills from the socket and plays out at a delay that follows the path's
// jitter, concealing what never came so that playout keeps the call's length.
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

// Plays out the party's voice with as little delay as its path allows. Each packet's delay
// (its arrival less its timestamp) goes into a window of the last kWindow; the delay playout
// aims at covers all but the latest few of them (about the 98th percentile) with a little
// headroom, and, for a stream that carries RED, the distance to a lost packet's copy. Playout
// starts a frame behind the first packet; it rises to a higher aim at once, by stretching the
// frames it plays (a pitch period repeated, any length of silence), and falls by compressing
// them the same way, at most every other frame unless they are silent. A frame that never came
// is concealed in its place, so loss costs no delay; a late packet is dropped and raises the
// aim. Compression takes back what stretching added, and beyond it at most a frame
// (kCreditUs), 1 % of what was played and what a slow first packet put on the delay: playout is
// never shorter than the stream by more, so a stalled sender's backlog is heard at its own pace
// rather than hurried through.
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
    uint32_t stretched = 0;       // frames stretched to raise the delay
    uint32_t compressed = 0;      // frames compressed to lower it
    uint64_t played_us = 0;       // the length of all that was played
    uint64_t stretched_us = 0;    // what stretching added to it
    uint64_t compressed_us = 0;   // what compressing took from it
    uint64_t latency_us = 0;      // how long the quickest recent packet waits before it plays
  };

  // Receives 48 kHz PCM of each frame played out, on the I/O thread.
  using PlayFn = std::function<void(std::vector<int16_t>* pcm)>;
  VoiceReceiver(std::unique_ptr<VoiceCodec> codec, int payload_type, int red_payload_type, PlayFn play);

  // An RTP packet of the voice or RED payload type, header already read, that arrived at
  // `arrival_us` and reaches the receiver at `now_us` (the clock Pull is given): a packet late
  // for its frame tells the delay by the latter, which covers the wait in the socket's queue.
  void Insert(const RtpHeader& header, const uint8_t* packet, uint64_t arrival_us, uint64_t now_us);
  // Plays out what is due by now; the microseconds until the next frame is due. Returns how
  // many payloads reached the decoder in *decoded.
  uint64_t Pull(uint64_t now_us, uint32_t* decoded);
  // After it returns nothing more is played.
  void Stop();
  Counters counters();

  // A frame due within this plays now: the thread is awake for a packet anyway, and packets and
  // frames keep the same rhythm.
  static constexpr uint64_t kEarlyUs = 4000;
  // ... and one whose packet is here already plays within this, when a packet wakes the thread:
  // the packet and its frame take one wake-up, not two a few milliseconds apart. Pushed to a
  // device at most this early, the frames stay well inside an audio sink's drift tolerance.
  static constexpr uint64_t kReadyEarlyUs = 10000;
  static constexpr uint64_t kStartUs = 20000;   // the first packet waits a frame
  static constexpr uint64_t kHeadroomUs = 2000;  // beyond the delays the window has seen
  static constexpr uint64_t kMaxLatencyUs = 200000;  // above the quickest packet of the window
  static constexpr uint64_t kCreditUs = kStartUs;
  static constexpr size_t kWindow = 250;  // 5 s of 20 ms packets

 private:
  void InsertPayload(int64_t timestamp, const uint8_t* data, size_t len, bool primary);
  void Reset();
  int64_t TsUs(int64_t ts) const { return ts * 1000000 / clock_; }
  // A packet's delay joins the window, and the aim follows it.
  void RecordDelay(int64_t delay_us);
  void ClearDelays() { delays_count_ = 0; }
  // Stretches or compresses the decoded frame in pcm_ towards the aim.
  void Adapt();

  std::mutex mu_;  // the I/O thread's, against Stop
  bool stopped_ = false;
  std::atomic<std::thread::id> player_{};  // the thread inside play_, if any
  std::unique_ptr<VoiceCodec> codec_;
  Resampler resampler_;
  const int payload_type_, red_payload_type_;
  const int64_t clock_;
  PlayFn play_;

  bool have_source_ = false;
  uint32_t ssrc_ = 0;
  int64_t last_ts_ = 0;  // unwrapped RTP timestamp of the newest packet
  std::map<int64_t, std::vector<uint8_t>> buffer_;
  bool playing_ = false;
  int64_t play_ts_ = 0;  // the timestamp played next
  int64_t offset_us_ = 0;  // the frame of timestamp ts is due at TsUs(ts) + offset_us_
  int64_t frame_ts_;  // the length of a packet, in timestamp units
  int empty_frames_ = 0;  // frames concealed in a row with nothing buffered
  // Where playout stopped when the stream went quiet: what a stalled sender sends late below
  // it was played over already and is not played a second time, nor taken for the path's delay.
  bool have_floor_ = false, have_backlog_floor_ = false;
  int64_t floor_ts_ = 0, backlog_floor_ts_ = 0;

  int64_t delays_[kWindow];  // arrival less TsUs(timestamp), a ring
  int64_t sorted_[kWindow];  // the same delays, least first
  size_t delays_count_ = 0, delays_next_ = 0;
  int64_t aim_us_ = 0;        // the offset playout aims at
  int64_t redundancy_us_ = 0;  // how far behind its packet RED carries a payload (RFC 2198)
  int64_t quickest_us_ = 0;   // the window's least delay
  int64_t lengthened_us_ = 0;  // what stretching added less what compressing took
  // A fresh timeline's first delay, and the least since: how much slower the first packet was.
  bool have_start_delay_ = false;
  int64_t start_delay_us_ = 0, quickest_since_start_us_ = 0;
  int since_adapted_ = 0;      // frames played since the last compression

  std::vector<int16_t> pcm_, out_, scratch_;
  Counters counters_;
};

}  // namespace qx::engine
