#include "engine/voice_path.h"

#include <algorithm>

namespace qx::engine {

VoiceSender::VoiceSender(std::unique_ptr<VoiceCodec> codec, int payload_type, uint32_t first_timestamp,
                         int red_payload_type)
    : codec_(std::move(codec)),
      resampler_(kHubRate, codec_->encode_rate()),
      payload_type_(static_cast<uint8_t>(payload_type & 0x7F)),
      red_payload_type_(red_payload_type),
      timestamp_(first_timestamp) {}

void VoiceSender::Feed(const int16_t* pcm, size_t frames, const SendFn& send) {
  resampler_.Process(pcm, frames, &pending_);
  const size_t packet = codec_->packet_frames();
  const uint32_t step = static_cast<uint32_t>(packet * codec_->clock_rate() / codec_->encode_rate());
  size_t at = 0;
  for (; pending_.size() - at >= packet; at += packet) {
    if (codec_->Encode(pending_.data() + at, packet, &payload_) && !payload_.empty()) {
      packet_.clear();
      if (red_payload_type_ < 0) {
        WriteRtpHeader(&packet_, payload_type_, talkspurt_, 0, timestamp_, 0);
      } else {
        // RFC 2198: the previous payload (when it was the packet just before, one step back,
        // and fits a block) goes first under a 4-byte header, then the primary's 1-byte header
        // and the primary.
        WriteRtpHeader(&packet_, static_cast<uint8_t>(red_payload_type_ & 0x7F), talkspurt_, 0, timestamp_, 0);
        const uint32_t offset = step;
        const bool redundant = !previous_.empty() && offset < 0x4000 && previous_.size() < 0x400;
        if (redundant) {
          packet_.push_back(static_cast<uint8_t>(0x80 | payload_type_));
          packet_.push_back(static_cast<uint8_t>(offset >> 6));
          packet_.push_back(static_cast<uint8_t>((offset & 0x3F) << 2 | previous_.size() >> 8));
          packet_.push_back(static_cast<uint8_t>(previous_.size()));
        }
        packet_.push_back(payload_type_);
        if (redundant) packet_.insert(packet_.end(), previous_.begin(), previous_.end());
        previous_ = payload_;
      }
      packet_.insert(packet_.end(), payload_.begin(), payload_.end());
      send(packet_.data(), packet_.size());
      talkspurt_ = false;
    } else {
      talkspurt_ = true;  // left out as silence: the next packet starts a talkspurt
      previous_.clear();
    }
    timestamp_ += step;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(at));
}

// ---------------------------------------------------------------------------------------------

VoiceReceiver::VoiceReceiver(std::unique_ptr<VoiceCodec> codec, int payload_type, int red_payload_type,
                             PlayFn play)
    : codec_(std::move(codec)),
      resampler_(codec_->decode_rate(), kHubRate),
      payload_type_(payload_type),
      red_payload_type_(red_payload_type),
      play_(std::move(play)),
      frame_ts_(static_cast<int64_t>(codec_->packet_frames()) * codec_->clock_rate() / codec_->encode_rate()) {}

void VoiceReceiver::Stop() {
  if (player_.load() == std::this_thread::get_id()) {
    stopped_ = true;  // from the host's callback during playout, which holds the lock already
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  stopped_ = true;
}

VoiceReceiver::Counters VoiceReceiver::counters() {
  std::lock_guard<std::mutex> lock(mu_);
  Counters c = counters_;
  c.latency_us = latency_us_;
  return c;
}

void VoiceReceiver::Reset() {
  buffer_.clear();
  playing_ = false;
  empty_frames_ = 0;
}

void VoiceReceiver::Insert(const RtpHeader& h, const uint8_t* packet, uint64_t now_us) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopped_) return;
  if (!have_source_ || h.ssrc != ssrc_) {
    // A new source starts a new timeline.
    have_source_ = true;
    ssrc_ = h.ssrc;
    last_ts_ = h.timestamp;
    have_floor_ = false;
    ++counters_.new_source;
    Reset();
  }
  const int64_t ts = last_ts_ + static_cast<int32_t>(h.timestamp - static_cast<uint32_t>(last_ts_));
  last_ts_ = std::max(last_ts_, ts);
  const int64_t clock = codec_->clock_rate();
  if (!playing_) {
    playing_ = true;
    // Within a second below where playout stopped, the timeline carries on from there.
    const bool carry_on = have_floor_ && ts < floor_ts_ && floor_ts_ - ts <= clock;
    if (have_floor_) ++counters_.resumed;
    if (carry_on) ++counters_.carried_on;
    play_ts_ = start_ts_ = carry_on ? floor_ts_ : ts;
    start_us_ = now_us + latency_us_;
    empty_frames_ = 0;
    have_floor_ = false;
  } else if (ts < play_ts_) {
    // Late: played over already. Make room for the delay this path has shown.
    ++counters_.late_dropped;
    if (play_ts_ - ts < clock && latency_us_ < kMaxLatencyUs) {
      latency_us_ += 20000;
      start_us_ += 20000;
    }
  } else if (ts - play_ts_ > clock * static_cast<int64_t>(latency_us_ + 1000000) / 1000000) {
    // Far ahead of playout (a jump in the sender's clock): start over from this packet.
    ++counters_.jumped;
    Reset();
    playing_ = true;
    play_ts_ = start_ts_ = ts;
    start_us_ = now_us + latency_us_;
  }
  const uint8_t* payload = packet + h.header_length;
  size_t len = h.payload_length;
  if (h.payload_type == payload_type_) {
    InsertPayload(ts, payload, len, true);
    return;
  }
  if (h.payload_type != red_payload_type_) return;
  // RFC 2198: 4-byte headers of the redundant blocks, a 1-byte header of the primary, then the
  // blocks in that order. A block of another payload type is skipped.
  struct Block {
    int pt;
    uint32_t offset;
    size_t len;
  };
  Block blocks[8];
  size_t count = 0, at = 0;
  while (true) {
    if (at >= len || count == 8) return;
    if (!(payload[at] & 0x80)) {
      blocks[count++] = {payload[at] & 0x7F, 0, 0};
      ++at;
      break;
    }
    if (at + 4 > len) return;
    blocks[count++] = {payload[at] & 0x7F,
                       static_cast<uint32_t>(payload[at + 1] << 6 | payload[at + 2] >> 2),
                       static_cast<size_t>((payload[at + 2] & 0x03) << 8 | payload[at + 3])};
    at += 4;
  }
  size_t redundant = 0;
  for (size_t i = 0; i + 1 < count; ++i) redundant += blocks[i].len;
  if (at + redundant > len) return;
  blocks[count - 1].len = len - at - redundant;
  for (size_t i = 0; i < count; ++i) {
    if (blocks[i].pt == payload_type_ && blocks[i].len > 0)
      InsertPayload(ts - blocks[i].offset, payload + at, blocks[i].len, i + 1 == count);
    at += blocks[i].len;
  }
}

void VoiceReceiver::InsertPayload(int64_t ts, const uint8_t* data, size_t len, bool primary) {
  if (ts < play_ts_) return;
  if (buffer_.size() >= 256) return;  // a flood cannot grow the buffer without end
  auto it = buffer_.find(ts);
  if (it != buffer_.end() && !primary) return;  // a redundant copy never replaces the real one
  buffer_[ts].assign(data, data + len);
}

uint64_t VoiceReceiver::Pull(uint64_t now_us, uint32_t* decoded) {
  *decoded = 0;
  std::lock_guard<std::mutex> lock(mu_);
  if (stopped_ || !playing_) return 100000;
  const int64_t clock = codec_->clock_rate();
  const int decode_rate = codec_->decode_rate();
  // Silence longer than this (hold, the end of the call, DTX) stops playout until packets come.
  constexpr int kMaxEmptyFrames = 10, kConcealedEmptyFrames = 3;
  auto due = [&] { return start_us_ + static_cast<uint64_t>((play_ts_ - start_ts_) * 1000000 / clock); };
  // A frame due within a few milliseconds plays now: the thread is awake for a packet anyway,
  // and packets and frames keep the same rhythm.
  constexpr uint64_t kEarlyUs = 4000;
  for (int n = 0; now_us + kEarlyUs >= due(); ++n) {
    if (n == 25) {
      // Far behind (the thread was held up): carry on from now rather than burst.
      start_ts_ = play_ts_;
      start_us_ = now_us;
      ++counters_.catch_ups;
      break;
    }
    while (!buffer_.empty() && buffer_.begin()->first < play_ts_) buffer_.erase(buffer_.begin());
    pcm_.clear();
    auto it = buffer_.begin();
    if (it != buffer_.end() && it->first == play_ts_) {
      codec_->Decode(it->second.data(), it->second.size(), &pcm_);
      ++*decoded;
      ++counters_.decoded;
      buffer_.erase(it);
      empty_frames_ = 0;
      if (!pcm_.empty())
        frame_ts_ = static_cast<int64_t>(pcm_.size()) * clock / decode_rate;
      else
        codec_->Conceal(static_cast<size_t>(frame_ts_ * decode_rate / clock), &pcm_);
    } else if (it != buffer_.end() || empty_frames_ < kMaxEmptyFrames) {
      int64_t gap = frame_ts_;
      if (it != buffer_.end()) gap = std::min(gap, it->first - play_ts_);
      const size_t frames = static_cast<size_t>(gap * decode_rate / clock);
      // With nothing buffered the stream may have ended: past a few frames the concealment's
      // fading tail gives way to plain silence, which keeps the timeline for a late resumption.
      if (it != buffer_.end() || empty_frames_ < kConcealedEmptyFrames) {
        codec_->Conceal(frames, &pcm_);
        // Opus conceals in whole 2.5 ms steps: a packet off that grid (a sender whose stamps
        // moved by a few samples) would be played over and dropped, and every packet after it.
        if (it != buffer_.end() && pcm_.size() > frames) pcm_.resize(frames);
      } else
        pcm_.assign(frames, 0);
      if (it == buffer_.end()) {
        ++empty_frames_;
        ++counters_.silence_filled;
      } else {
        ++counters_.concealed;
      }
    } else {
      have_floor_ = true;
      floor_ts_ = play_ts_;
      ++counters_.stopped;
      Reset();
      return 100000;
    }
    play_ts_ += std::max<int64_t>(1, static_cast<int64_t>(pcm_.size()) * clock / decode_rate);
    counters_.played_us += static_cast<uint64_t>(pcm_.size()) * 1000000 / static_cast<uint64_t>(decode_rate);
    out_.clear();
    resampler_.Process(pcm_.data(), pcm_.size(), &out_);
    player_.store(std::this_thread::get_id());
    play_(&out_);
    player_.store(std::thread::id());
    if (stopped_) return 100000;
  }
  uint64_t next = due() - kEarlyUs;
  return next > now_us ? next - now_us : 0;
}

}  // namespace qx::engine
