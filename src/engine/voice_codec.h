// Voice codecs called directly on 20 ms frames, the integer-ratio resampler between a codec's
// rate and the hubs' 48 kHz, and the waveform concealment of lost G.711 packets. A call's audio
// goes through these without a framework in between: per frame the work is a few microseconds,
// less than handing the frame from one pipeline thread to the next would cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/qxmedia.h"

namespace qx::engine {

class VoiceCodec {
 public:
  virtual ~VoiceCodec() = default;
  // The PCM rates the codec is fed at and decodes to, and its RTP clock.
  virtual int encode_rate() const = 0;
  virtual int decode_rate() const = 0;
  virtual int clock_rate() const = 0;
  // The packet length to send, in samples at encode_rate().
  virtual size_t packet_frames() const = 0;
  // One packet's PCM (a whole number of the codec's frames) to its payload; an empty payload
  // means nothing need go out (opus DTX). False on failure.
  virtual bool Encode(const int16_t* pcm, size_t frames, std::vector<uint8_t>* payload) = 0;
  // A payload to PCM appended to *pcm; false when it is not one the codec reads.
  virtual bool Decode(const uint8_t* payload, size_t len, std::vector<int16_t>* pcm) = 0;
  // Appends `frames` samples standing in for a packet that never came.
  virtual void Conceal(size_t frames, std::vector<int16_t>* pcm) = 0;
};

// The codec of an engine codec entry, or null when it has no direct implementation here.
// `dtx`: opus leaves silence out.
std::unique_ptr<VoiceCodec> MakeVoiceCodec(const QXAudioCodec& codec, bool dtx);
// The codec's packet length in milliseconds: its pacsize at its rate, 20 outside 10 to 120.
int PacketMs(const QXAudioCodec& codec);

// sin and cos without libm, whose tables for them lie spread over 250 KB of read-only pages
// that a process would map in whole 64 KiB runs for a filter's taps or a test tone. Within
// 1e-12 of libm's for |x| up to 1e5.
double Sine(double x);
double Cosine(double x);

// Polyphase windowed-sinc resampling by an integer ratio (8 and 16 kHz to and from 48 kHz);
// the filter state runs on from one call to the next.
class Resampler {
 public:
  Resampler(int from, int to);
  // Appends the resampled `frames` to *out.
  void Process(const int16_t* in, size_t frames, std::vector<int16_t>* out);
  bool valid() const { return up_ > 0 && down_ > 0 && (up_ == 1 || down_ == 1); }

 private:
  int up_ = 0, down_ = 0;
  size_t taps_per_phase_ = 0;
  // Q14 taps in the order of the input they meet (oldest first), phase-major when
  // interpolating: integer dot products over contiguous samples, which the compiler vectorises.
  std::vector<int16_t> taps_;
  std::vector<int16_t> window_;  // the input the filter still reaches, then the new input
  size_t phase_ = 0;             // decimation: input samples since the last output
};

// Waveform repetition over the last pitch period (after ITU-T G.711 Appendix I): the lost span
// continues the signal's period, fades after 20 ms, and the next good frame is cross-faded in.
class Concealer {
 public:
  explicit Concealer(int rate);
  // A decoded frame, in place (smoothed when it ends a concealed stretch).
  void Good(int16_t* pcm, size_t frames);
  void Fill(size_t frames, std::vector<int16_t>* out);

 private:
  int16_t Next();
  void FindPeriod();

  int rate_;
  size_t max_period_, min_period_, window_;
  std::vector<int16_t> history_;  // the latest good (or concealed) samples, oldest first
  size_t period_ = 0;
  std::vector<int16_t> period_buf_;  // the last period before the loss
  size_t pos_ = 0;                   // its next sample
  size_t lost_samples_ = 0;  // of the current concealed stretch; 0 when none
};

}  // namespace qx::engine
