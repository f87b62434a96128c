#include "engine/voice_path.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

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
      clock_(codec_->clock_rate()),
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
  c.latency_us = delays_count_ > 0 && offset_us_ > quickest_us_ ? static_cast<uint64_t>(offset_us_ - quickest_us_) : 0;
  return c;
}

void VoiceReceiver::Reset() {
  buffer_.clear();
  playing_ = false;
  empty_frames_ = 0;
}

void VoiceReceiver::RecordDelay(int64_t delay_us) {
  // The window in arrival order and, beside it, in order of delay: the oldest delay leaves the
  // sorted copy and the new one joins it, a short move of a few hundred bytes per packet.
  int64_t* const end = sorted_ + delays_count_;
  if (delays_count_ == kWindow) {
    int64_t* leaving = std::lower_bound(sorted_, end, delays_[delays_next_]);
    std::copy(leaving + 1, end, leaving);
  } else {
    ++delays_count_;
  }
  int64_t* const last = sorted_ + delays_count_ - 1;
  int64_t* at = std::upper_bound(sorted_, last, delay_us);
  std::copy_backward(at, last, last + 1);
  *at = delay_us;
  delays_[delays_next_] = delay_us;
  delays_next_ = (delays_next_ + 1) % kWindow;
  // All but the latest delays_count_ / 50: a lone packet held up far longer than the rest is
  // concealed rather than paid for by every packet after it.
  const size_t skip = delays_count_ / 50;
  quickest_us_ = sorted_[0];
  quickest_since_start_us_ = std::min(quickest_since_start_us_, delay_us);
  aim_us_ = std::min(sorted_[delays_count_ - 1 - skip] + static_cast<int64_t>(kEarlyUs + kHeadroomUs) + redundancy_us_,
                     quickest_us_ + static_cast<int64_t>(kMaxLatencyUs));
}

void VoiceReceiver::Insert(const RtpHeader& h, const uint8_t* packet, uint64_t arrival_us, uint64_t now_us) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopped_) return;
  if (!have_source_ || h.ssrc != ssrc_) {
    // A new source starts a new timeline, with its own delays.
    have_source_ = true;
    ssrc_ = h.ssrc;
    last_ts_ = h.timestamp;
    have_floor_ = have_backlog_floor_ = false;
    ++counters_.new_source;
    Reset();
    ClearDelays();
  }
  const int64_t ts = last_ts_ + static_cast<int32_t>(h.timestamp - static_cast<uint32_t>(last_ts_));
  last_ts_ = std::max(last_ts_, ts);
  const int64_t now = static_cast<int64_t>(arrival_us);
  const int64_t delay = now - TsUs(ts);
  // Playout (re)starts with the frame it plays first due a frame from now, or, when this
  // source's delays are known, as late as they ask. A fresh timeline's first packet may have
  // been slower than those after it: what that put on the delay compressing may take back.
  auto start = [&] {
    const int64_t first = now - TsUs(play_ts_);
    const bool known = delays_count_ > 0;
    offset_us_ = known ? std::max(aim_us_, first + static_cast<int64_t>(kEarlyUs + kHeadroomUs))
                       : first + static_cast<int64_t>(kStartUs);
    if (!known) {
      have_start_delay_ = true;
      start_delay_us_ = quickest_since_start_us_ = delay;
    }
  };
  if (!playing_) {
    playing_ = true;
    // Within a second below where playout stopped, the timeline carries on from there.
    const bool carry_on = have_floor_ && ts < floor_ts_ && floor_ts_ - ts <= clock_;
    if (have_floor_) ++counters_.resumed;
    if (carry_on) ++counters_.carried_on;
    play_ts_ = carry_on ? floor_ts_ : ts;
    have_backlog_floor_ = carry_on;
    backlog_floor_ts_ = floor_ts_;
    start();
    if (!carry_on) RecordDelay(delay);
    empty_frames_ = 0;
    have_floor_ = false;
  } else if (ts < play_ts_) {
    // Late: played over already. Unless it is a stalled sender's backlog, the path (or the
    // queue it waited in for a busy I/O thread) delays packets this much and playout aims higher.
    ++counters_.late_dropped;
    const int64_t reached = std::max(delay, static_cast<int64_t>(now_us) - TsUs(ts));
    if (!have_backlog_floor_ || ts >= backlog_floor_ts_) RecordDelay(reached);
  } else if (ts - play_ts_ > clock_ * static_cast<int64_t>(kMaxLatencyUs + 1000000) / 1000000) {
    // Far ahead of playout (a jump in the sender's clock): start over from this packet.
    ++counters_.jumped;
    Reset();
    ClearDelays();
    have_backlog_floor_ = false;
    playing_ = true;
    play_ts_ = ts;
    start();
    RecordDelay(delay);
  } else {
    RecordDelay(delay);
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
    if (blocks[i].pt == payload_type_ && blocks[i].len > 0) {
      InsertPayload(ts - blocks[i].offset, payload + at, blocks[i].len, i + 1 == count);
      // A lost packet's copy comes this much after it: playout waits for it.
      redundancy_us_ = std::max(redundancy_us_, std::min<int64_t>(TsUs(blocks[i].offset), kMaxLatencyUs / 2));
    }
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

namespace {

// Where a stretch of `span` samples at `at` repeats itself best, `lag` samples away (forward
// when `forward`, else back), for lags from lo to hi: the largest lag whose normalised
// correlation comes within 10 % of the best, searched on every `step`-th sample and lag first.
// The lag and its correlation.
std::pair<size_t, double> BestLag(const int16_t* x, size_t at, size_t span, bool forward, size_t lo, size_t hi,
                                  size_t step) {
  auto correlation = [&](size_t lag, size_t stride) {
    const int16_t* a = x + at;
    const int16_t* b = forward ? x + at + lag : x + at - lag;
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < span; i += stride) {
      ab += static_cast<double>(a[i]) * b[i];
      aa += static_cast<double>(a[i]) * a[i];
      bb += static_cast<double>(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : (aa == bb ? 1.0 : 0.0);
  };
  double best = -2;
  std::vector<std::pair<size_t, double>> coarse;
  for (size_t lag = lo; lag <= hi; lag += step) {
    const double c = correlation(lag, step);
    coarse.emplace_back(lag, c);
    best = std::max(best, c);
  }
  size_t pick = lo;
  for (const auto& [lag, c] : coarse)
    if (c >= best - 0.1 * std::fabs(best)) pick = lag;
  std::pair<size_t, double> refined{pick, correlation(pick, 1)};
  for (size_t lag = pick > lo + step ? pick - step : lo; lag <= std::min(hi, pick + step); ++lag) {
    const double c = correlation(lag, 1);
    if (c > refined.second) refined = {lag, c};
  }
  return refined;
}

}  // namespace

void VoiceReceiver::Adapt() {
  ++since_adapted_;
  const int rate = codec_->decode_rate();
  const size_t n = pcm_.size();
  const size_t fade = static_cast<size_t>(rate) / 200;  // 5 ms cross-fade
  const size_t shortest = static_cast<size_t>(rate) / 400;  // 2.5 ms: below a voice's pitch period
  if (n < fade + shortest) return;
  const size_t longest = n - fade;
  const int64_t us_per_sample_x1000 = 1000000000LL / rate;
  auto samples = [&](int64_t us) { return static_cast<size_t>(us * 1000 / us_per_sample_x1000); };
  int peak = 0;
  for (int16_t v : pcm_) peak = std::max(peak, std::abs(static_cast<int>(v)));
  const bool silent = peak < 100;  // below -50 dBFS
  const size_t step = std::max<size_t>(1, static_cast<size_t>(rate) / 8000);
  constexpr int64_t kDeadbandUs = 500, kHysteresisUs = 4000;
  const int64_t deficit = aim_us_ - offset_us_;
  size_t lag = 0;
  bool stretch = false;
  if (deficit > kDeadbandUs) {
    // Behind the aim: repeat a period now (late packets are being concealed meanwhile).
    const size_t want = std::min(longest, std::max(shortest, samples(deficit)));
    lag = silent ? want : BestLag(pcm_.data(), n - fade, fade, false, shortest, want, step).first;
    stretch = true;
  } else if (-deficit > kHysteresisUs && (silent || since_adapted_ >= 2)) {
    const int64_t slow_start = have_start_delay_ ? std::max<int64_t>(0, start_delay_us_ - quickest_since_start_us_) : 0;
    const int64_t credit = static_cast<int64_t>(kCreditUs + counters_.played_us / 100) + slow_start;
    const int64_t room = std::min(-deficit, lengthened_us_ + credit);
    const size_t want = std::min(longest, samples(room));
    if (want < shortest && !(silent && want > 0)) return;
    if (silent) {
      lag = want;
    } else {
      const auto [best, c] = BestLag(pcm_.data(), 0, fade, true, shortest, want, step);
      if (c < 0.5) return;  // nothing periodic here to take out unheard: try a later frame
      lag = best;
    }
  } else {
    return;
  }
  // The frame keeps its first and last samples, so it still meets its neighbours: a stretch
  // cross-fades its end into the stretch a lag earlier, which then runs out to the end again; a
  // compression cross-fades its start into the stretch a lag later.
  scratch_.clear();
  if (stretch) {
    scratch_.assign(pcm_.begin(), pcm_.end() - static_cast<ptrdiff_t>(fade));
    for (size_t i = 0; i < fade; ++i) {
      const double w = (static_cast<double>(i) + 0.5) / static_cast<double>(fade);
      scratch_.push_back(static_cast<int16_t>(std::lround(pcm_[n - fade + i] * (1 - w) + pcm_[n - fade - lag + i] * w)));
    }
    scratch_.insert(scratch_.end(), pcm_.end() - static_cast<ptrdiff_t>(lag), pcm_.end());
  } else {
    for (size_t i = 0; i < fade; ++i) {
      const double w = (static_cast<double>(i) + 0.5) / static_cast<double>(fade);
      scratch_.push_back(static_cast<int16_t>(std::lround(pcm_[i] * (1 - w) + pcm_[lag + i] * w)));
    }
    scratch_.insert(scratch_.end(), pcm_.begin() + static_cast<ptrdiff_t>(lag + fade), pcm_.end());
    since_adapted_ = 0;
  }
  pcm_.swap(scratch_);
  const int64_t changed_us = static_cast<int64_t>(lag) * 1000000 / rate;
  if (stretch) {
    offset_us_ += changed_us;
    lengthened_us_ += changed_us;
    ++counters_.stretched;
    counters_.stretched_us += static_cast<uint64_t>(changed_us);
  } else {
    offset_us_ -= changed_us;
    lengthened_us_ -= changed_us;
    ++counters_.compressed;
    counters_.compressed_us += static_cast<uint64_t>(changed_us);
  }
}

uint64_t VoiceReceiver::Pull(uint64_t now_us, uint32_t* decoded) {
  *decoded = 0;
  std::lock_guard<std::mutex> lock(mu_);
  if (stopped_ || !playing_) return 100000;
  const int decode_rate = codec_->decode_rate();
  const int64_t now = static_cast<int64_t>(now_us);
  // Silence longer than this (hold, the end of the call, DTX) stops playout until packets come.
  constexpr int kMaxEmptyFrames = 10, kConcealedEmptyFrames = 3;
  auto due = [&] { return TsUs(play_ts_) + offset_us_; };
  // The next frame's payload is here: nothing is gained by waiting for its time.
  auto here = [&] {
    while (!buffer_.empty() && buffer_.begin()->first < play_ts_) buffer_.erase(buffer_.begin());
    return !buffer_.empty() && buffer_.begin()->first == play_ts_;
  };
  for (int n = 0; now + static_cast<int64_t>(kEarlyUs) >= due() ||
                  (now + static_cast<int64_t>(kReadyEarlyUs) >= due() && here());
       ++n) {
    if (n == 25) {
      // Far behind (the thread was held up): carry on from now rather than burst.
      offset_us_ = now - TsUs(play_ts_);
      ++counters_.catch_ups;
      break;
    }
    while (!buffer_.empty() && buffer_.begin()->first < play_ts_) buffer_.erase(buffer_.begin());
    pcm_.clear();
    bool good = false;
    auto it = buffer_.begin();
    if (it != buffer_.end() && it->first == play_ts_) {
      codec_->Decode(it->second.data(), it->second.size(), &pcm_);
      ++*decoded;
      ++counters_.decoded;
      buffer_.erase(it);
      empty_frames_ = 0;
      good = !pcm_.empty();
      if (good)
        frame_ts_ = static_cast<int64_t>(pcm_.size()) * clock_ / decode_rate;
      else
        codec_->Conceal(static_cast<size_t>(frame_ts_ * decode_rate / clock_), &pcm_);
    } else if (it != buffer_.end() || empty_frames_ < kMaxEmptyFrames) {
      int64_t gap = frame_ts_;
      if (it != buffer_.end()) gap = std::min(gap, it->first - play_ts_);
      const size_t frames = static_cast<size_t>(gap * decode_rate / clock_);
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
    play_ts_ += std::max<int64_t>(1, static_cast<int64_t>(pcm_.size()) * clock_ / decode_rate);
    if (good) Adapt();
    counters_.played_us += static_cast<uint64_t>(pcm_.size()) * 1000000 / static_cast<uint64_t>(decode_rate);
    out_.clear();
    resampler_.Process(pcm_.data(), pcm_.size(), &out_);
    player_.store(std::this_thread::get_id());
    play_(&out_);
    player_.store(std::thread::id());
    if (stopped_) return 100000;
  }
  const int64_t next = due() - static_cast<int64_t>(kEarlyUs);
  return next > now ? static_cast<uint64_t>(next - now) : 0;
}

}  // namespace qx::engine
