/*
 * Turns 16-bit mono speech into RTP payloads and back, fills gaps left by lost packets and
 * converts between sample rates. MakeVoiceCodec picks a codec by its payload name, and the caller
 * then passes it packets of packet_frames() samples at encode_rate(). Decoding and concealment
 * append to the caller's buffer. Both share state inside the codec, so they must be called in the
 * order of the stream. Opus and G.729 conceal inside their libraries, while G.711 has no such
 * memory and uses the Concealer. The Resampler likewise carries samples from call to call, so each
 * stream needs its own.
 */
#include "engine/voice_codec.h"

#include <strings.h>

#include <algorithm>
#include <cmath>

#include "engine/codec_libraries.h"

namespace qx::engine {

namespace {

// ITU-T G.711 by its segment arithmetic.
uint8_t LinearToUlaw(int16_t sample) {
  // The clip is 32767 - 0x84, so that adding the bias cannot pass 15 bits. The bias also ensures
  // that bit 7 or a higher one is set, which is where the exponent search ends.
  constexpr int kBias = 0x84, kClip = 32635;
  int pcm = sample;
  int sign = 0;
  if (pcm < 0) {
    pcm = -pcm;
    sign = 0x80;
  }
  pcm = std::min(pcm, kClip) + kBias;
  int exponent = 7;
  for (int mask = 0x4000; !(pcm & mask) && exponent > 0; --exponent, mask >>= 1) {
  }
  // The four bits below the leading one. For 1000: 1132 after the bias, leading bit 0x400,
  // exponent 3, mantissa 1, so 0x31 is inverted to 0xCE.
  int mantissa = (pcm >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | exponent << 4 | mantissa));
}

int16_t UlawToLinear(uint8_t code) {
  int u = ~code & 0xFF;
  // Rebuilds the middle of the step with the bias still in, which the next line takes off. 0xCE
  // inverts to 0x31, giving (8 + 132) << 3 = 1120 and so 988 for the original 1000.
  int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
  return static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

uint8_t LinearToAlaw(int16_t sample) {
  // A-law works on 13 bits. The mask holds the sign bit, set for positive samples, together with
  // the inversion of every other bit that the standard asks for.
  int pcm = sample >> 3;
  int mask;
  if (pcm >= 0) {
    mask = 0xD5;
  } else {
    mask = 0x55;
    // Maps -1 to 0 and -4096 to 4095, so both signs share the same segment table without overflow.
    pcm = -pcm - 1;
  }
  static const int kSegmentEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  int segment = 0;
  while (segment < 8 && pcm > kSegmentEnd[segment]) ++segment;
  if (segment >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  // The two lowest segments have the same step size, so both shift by 1. For 1000: 125 after the
  // shift, segment 2, mantissa 15, so 0x2F becomes 0xFA on the wire.
  int code = segment << 4 | ((segment < 2 ? pcm >> 1 : pcm >> segment) & 0x0F);
  return static_cast<uint8_t>(code ^ mask);
}

int16_t AlawToLinear(uint8_t code) {
  int a = code ^ 0x55;
  // The added 8 puts the result in the middle of its step, and 0x100 more restores the leading bit
  // from segment 1 up. 0xFA gives 0x2F with the sign set, (240 + 264) << 1 = 1008.
  int t = (a & 0x0F) << 4;
  int segment = (a & 0x70) >> 4;
  if (segment == 0)
    t += 8;
  else if (segment == 1)
    t += 0x108;
  else
    t = (t + 0x108) << (segment - 1);
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

// One byte a sample in both laws, so payload length and sample count are equal. Decoding reads a
// table filled once for the chosen law, while encoding computes each sample.
class G711 : public VoiceCodec {
 public:
  G711(bool ulaw, int packet_ms) : ulaw_(ulaw), concealer_(8000), packet_(8 * static_cast<size_t>(packet_ms)) {
    for (int i = 0; i < 256; ++i)
      table_[i] = ulaw ? UlawToLinear(static_cast<uint8_t>(i)) : AlawToLinear(static_cast<uint8_t>(i));
  }
  int encode_rate() const override { return 8000; }
  int decode_rate() const override { return 8000; }
  int clock_rate() const override { return 8000; }
  size_t packet_frames() const override { return packet_; }
  bool Encode(const int16_t* pcm, size_t frames, std::vector<uint8_t>* payload) override {
    payload->resize(frames);
    for (size_t i = 0; i < frames; ++i) (*payload)[i] = ulaw_ ? LinearToUlaw(pcm[i]) : LinearToAlaw(pcm[i]);
    return true;
  }
  bool Decode(const uint8_t* payload, size_t len, std::vector<int16_t>* pcm) override {
    size_t at = pcm->size();
    pcm->resize(at + len);
    for (size_t i = 0; i < len; ++i) (*pcm)[at + i] = table_[payload[i]];
    // Good sees every decoded packet: it keeps the recent signal for a later loss, and just after
    // a loss it also blends the start of this packet in place.
    concealer_.Good(pcm->data() + at, len);
    return true;
  }
  void Conceal(size_t frames, std::vector<int16_t>* pcm) override { concealer_.Fill(frames, pcm); }

 private:
  bool ulaw_;
  int16_t table_[256];
  Concealer concealer_;
  size_t packet_;
};

class Opus : public VoiceCodec {
 public:
  Opus(const OpusApi& lib, const QXAudioCodec& codec, bool dtx) : lib_(lib) {
    // Rates other than 8 and 16 kHz are encoded at 48 kHz, so a codec given with 44100 makes
    // encode_rate() 48000.
    rate_ = codec.plfreq == 8000 || codec.plfreq == 16000 ? codec.plfreq : 48000;
    int ms = PacketMs(codec);
    // Other packet lengths, such as 30 or 120 ms, fall back to 20, which makes 960 samples at 48
    // kHz.
    if (ms != 10 && ms != 20 && ms != 40 && ms != 60) ms = 20;
    packet_ = static_cast<size_t>(rate_ / 1000 * ms);
    // The settings come from speech through a call scored by tools/speechscore: at 48 kHz and
    // 32 kb/s or more, CELT alone at complexity 4 costs a sixth of hybrid SILK+CELT at 10,
    // scores better on the whole band and about as well within 8 kHz, and its restricted low
    // delay mode looks ahead 2.5 ms instead of 6.5; below that rate, at 8 or 16 kHz and with DTX
    // (CELT's silent frames are 3 bytes, never the 1 of SILK's), SILK at complexity 5 scores as
    // complexity 10 does at half its cost.
    int bitrate = codec.rate > 0 ? codec.rate : (rate_ == 8000 ? 16000 : rate_ == 16000 ? 24000 : 32000);
    const bool celt = rate_ == 48000 && bitrate >= 32000 && !dtx;
    int error = 0;
    encoder_ = lib_.encoder_create(rate_, 1, celt ? OPUS_APPLICATION_RESTRICTED_LOWDELAY : OPUS_APPLICATION_VOIP,
                                   &error);
    // Decoding runs at 48 kHz whatever rate we encode at, since an Opus decoder can give out any
    // stream at its own rate.
    decoder_ = lib_.decoder_create(48000, 1, &error);
    // ok() is then false and MakeVoiceCodec discards the object; the destructor frees whichever
    // half was created.
    if (!encoder_ || !decoder_) return;
    lib_.encoder_ctl(encoder_, OPUS_SET_BITRATE(bitrate));
    lib_.encoder_ctl(encoder_, OPUS_SET_COMPLEXITY(celt ? 4 : 5));
    if (!celt) lib_.encoder_ctl(encoder_, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    lib_.encoder_ctl(encoder_, OPUS_SET_DTX(dtx ? 1 : 0));
    dtx_ = dtx;
  }
  ~Opus() override {
    if (encoder_) lib_.encoder_destroy(encoder_);
    if (decoder_) lib_.decoder_destroy(decoder_);
  }
  bool ok() const { return encoder_ && decoder_; }
  int encode_rate() const override { return rate_; }
  int decode_rate() const override { return 48000; }
  int clock_rate() const override { return 48000; }
  size_t packet_frames() const override { return packet_; }
  bool Encode(const int16_t* pcm, size_t frames, std::vector<uint8_t>* payload) override {
    payload->resize(1275);
    int n = lib_.encode(encoder_, pcm, static_cast<int>(frames), payload->data(), 1275);
    if (n < 0) return false;
    // A DTX frame of one or two bytes need not go out.
    payload->resize(dtx_ && n <= 2 ? 0 : static_cast<size_t>(n));
    return true;
  }
  bool Decode(const uint8_t* payload, size_t len, std::vector<int16_t>* pcm) override {
    // 5760 samples are 120 ms at 48 kHz, the longest an Opus packet can last.
    return Run(payload, len, 5760, pcm);
  }
  void Conceal(size_t frames, std::vector<int16_t>* pcm) override {
    // The decoder's own concealment, in whole 2.5 ms steps.
    frames = std::max<size_t>(120, frames / 120 * 120);
    // Run leaves the buffer at its old length when it fails, so silence of the same length takes
    // the place of the concealment.
    if (!Run(nullptr, 0, frames, pcm)) pcm->resize(pcm->size() + frames, 0);
  }

 private:
  bool Run(const uint8_t* payload, size_t len, size_t max, std::vector<int16_t>* pcm) {
    size_t at = pcm->size();
    // Makes room for the longest result, then trims to what the decoder really wrote. After an
    // error that is nothing, and earlier samples in the buffer stay as they were.
    pcm->resize(at + max);
    int n = lib_.decode(decoder_, payload, static_cast<opus_int32>(len), pcm->data() + at,
                        static_cast<int>(max), 0);
    pcm->resize(at + static_cast<size_t>(std::max(n, 0)));
    return n > 0;
  }

  const OpusApi& lib_;
  int rate_ = 48000;
  size_t packet_ = 960;
  bool dtx_ = false;
  OpusEncoder* encoder_ = nullptr;
  OpusDecoder* decoder_ = nullptr;
};

// G.729 Annex A through bcg729: 10 ms frames of 10 bytes, 2-byte comfort-noise frames (Annex B).
class G729 : public VoiceCodec {
 public:
  G729(const Bcg729Api& lib, int packet_ms)
      : lib_(lib),
        packet_(80 * static_cast<size_t>(std::max(1, packet_ms / 10))),
        encoder_(lib_.encoder_init(0)),
        decoder_(lib_.decoder_init()) {}
  ~G729() override {
    if (encoder_) lib_.encoder_close(encoder_);
    if (decoder_) lib_.decoder_close(decoder_);
  }
  bool ok() const { return encoder_ && decoder_; }
  int encode_rate() const override { return 8000; }
  int decode_rate() const override { return 8000; }
  int clock_rate() const override { return 8000; }
  size_t packet_frames() const override { return packet_; }
  bool Encode(const int16_t* pcm, size_t frames, std::vector<uint8_t>* payload) override {
    payload->clear();
    // Only whole 10 ms frames of 80 samples are encoded, and a shorter rest is left out. packet_
    // is a multiple of 80 for this reason: 25 ms gives 160 samples.
    for (size_t at = 0; at + 80 <= frames; at += 80) {
      uint8_t bits[10];
      uint8_t length = 0;
      lib_.encode(encoder_, pcm + at, bits, &length);
      payload->insert(payload->end(), bits, bits + length);
    }
    return true;
  }
  bool Decode(const uint8_t* payload, size_t len, std::vector<int16_t>* pcm) override {
    for (size_t pos = 0; pos < len;) {
      size_t left = len - pos;
      // A payload is a run of 10-byte speech frames, which a 2-byte comfort-noise frame may close:
      // 22 bytes decode as 10, 10 and 2, giving 240 samples. A single leftover byte ends the loop.
      uint8_t length = left >= 10 ? 10 : 2;
      if (left < length) break;
      pcm->resize(pcm->size() + 80);
      lib_.decode(decoder_, payload + pos, length, 0, length == 2, 1, pcm->data() + pcm->size() - 80);
      pos += length;
    }
    return true;
  }
  void Conceal(size_t frames, std::vector<int16_t>* pcm) override {
    // Fills in steps of whole frames and at least one, so the result may be longer than asked: 100
    // samples become 160.
    for (size_t done = 0; done < std::max<size_t>(frames, 80); done += 80) {
      pcm->resize(pcm->size() + 80);
      lib_.decode(decoder_, nullptr, 0, 1, 0, 0, pcm->data() + pcm->size() - 80);
    }
  }

 private:
  // Declared ahead of the two contexts because members are initialised in this order and both are
  // created through lib_.
  const Bcg729Api& lib_;
  size_t packet_;
  bcg729EncoderChannelContextStruct* encoder_;
  bcg729DecoderChannelContextStruct* decoder_;
};

}  // namespace

// Derives the packet length from samples per packet and the codec's rate: 960 at 48000 is 20 ms.
// Missing values and lengths outside 10 to 120 ms give 20, so 40 samples at 8000, which are 5 ms,
// become 20 as well.
int PacketMs(const QXAudioCodec& codec) {
  if (codec.pacsize > 0 && codec.plfreq > 0) {
    int ms = codec.pacsize * 1000 / codec.plfreq;
    if (ms >= 10 && ms <= 120) return ms;
  }
  return 20;
}

// Names are compared without regard to case. Null comes back for an unknown name, and also when a
// codec's library is absent or fails to create its contexts, so callers have to check.
std::unique_ptr<VoiceCodec> MakeVoiceCodec(const QXAudioCodec& codec, bool dtx) {
  if (strcasecmp(codec.plname, "PCMU") == 0) return std::make_unique<G711>(true, PacketMs(codec));
  if (strcasecmp(codec.plname, "PCMA") == 0) return std::make_unique<G711>(false, PacketMs(codec));
  if (strcasecmp(codec.plname, "opus") == 0 && OpusLibrary()) {
    auto opus = std::make_unique<Opus>(*OpusLibrary(), codec, dtx);
    if (opus->ok()) return opus;
  }
  if (strcasecmp(codec.plname, "G729") == 0 && Bcg729Library()) {
    auto g729 = std::make_unique<G729>(*Bcg729Library(), PacketMs(codec));
    if (g729->ok()) return g729;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------

double Sine(double x) {
  // Into [-pi, pi] by whole turns, into [-pi/2, pi/2] by sin(pi - x) = sin(x); there the Taylor
  // series to the x^19 term is exact to double precision.
  constexpr double kPi = 3.14159265358979323846, kTwoPi = 2 * kPi;
  const double turns = x / kTwoPi;
  // The cast cuts toward zero, so adding half a turn with the matching sign rounds to the nearest
  // one. For x = 7, 1.11 turns round to 1, which leaves about 0.717.
  x -= kTwoPi * static_cast<double>(static_cast<long long>(turns + (turns >= 0 ? 0.5 : -0.5)));
  if (x > kPi / 2)
    x = kPi - x;
  else if (x < -kPi / 2)
    x = -kPi - x;
  const double x2 = x * x;
  double term = x, sum = x;
  for (int n = 3; n <= 19; n += 2) {
    // Each term comes from the one before, without powers or factorials: dividing by 2*3 and then
    // 4*5 gives x^3/6 and x^5/120 with alternating signs.
    term *= -x2 / ((n - 1) * n);
    sum += term;
  }
  return sum;
}

double Cosine(double x) { return Sine(x + 3.14159265358979323846 / 2); }

// Handles only rates where one is a whole multiple of the other. For 44100 and 48000 it returns
// without setting a ratio or filter. Equal rates need no filter, and Process then just copies.
Resampler::Resampler(int from, int to) {
  if (from <= 0 || to <= 0) return;
  if (to % from == 0) {
    up_ = to / from;
    down_ = 1;
  } else if (from % to == 0) {
    up_ = 1;
    down_ = from / to;
  } else {
    return;
  }
  const int factor = std::max(up_, down_);
  if (factor == 1) return;
  // 16 taps a phase, a Blackman window and the pass band to 90 % of the lower Nyquist rate.
  taps_per_phase_ = 16;
  const size_t n = taps_per_phase_ * static_cast<size_t>(factor);
  // From 8 to 48 kHz the factor is 6 and the cutoff 0.075 of 48 kHz, 3600 Hz.
  const double cutoff = 0.45 / factor;  // of the higher rate
  std::vector<double> h(n);
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    double x = static_cast<double>(i) - (static_cast<double>(n) - 1) / 2;
    double sinc = x == 0 ? 2 * cutoff : Sine(2 * M_PI * cutoff * x) / (M_PI * x);
    double w = 0.42 - 0.5 * Cosine(2 * M_PI * i / (n - 1)) + 0.08 * Cosine(4 * M_PI * i / (n - 1));
    h[i] = sinc * w;
    sum += h[i];
  }
  // Q14 fixed point, where 16384 stands for 1. Dot shifts the sum back by the same 14 bits.
  auto q14 = [](double v) { return static_cast<int16_t>(std::lround(v * 16384)); };
  taps_.resize(n);
  if (up_ > 1) {
    // Output k*up+p is the sum over j of h[p + j*up] * x[k - j]: phase p's taps, oldest input first.
    for (int p = 0; p < up_; ++p)
      for (size_t j = 0; j < taps_per_phase_; ++j)
        taps_[static_cast<size_t>(p) * taps_per_phase_ + (taps_per_phase_ - 1 - j)] =
            q14(h[static_cast<size_t>(p) + j * up_] * up_ / sum);
    // Starts with silence of one sample less than a filter span, so that the first input already
    // completes a window. Process keeps this length from call to call.
    window_.assign(taps_per_phase_ - 1, 0);
  } else {
    for (size_t i = 0; i < n; ++i) taps_[n - 1 - i] = q14(h[i] / sum);
    window_.assign(n - 1, 0);
  }
}

namespace {

int16_t Dot(const int16_t* x, const int16_t* taps, size_t n) {
  int32_t acc = 0;
  for (size_t j = 0; j < n; ++j) acc += static_cast<int32_t>(x[j]) * taps[j];
  // 8192 is half a unit in Q14 and makes the shift round. The clamp is needed because the filter's
  // negative taps can push loud signals past 16 bits.
  acc = (acc + 8192) >> 14;
  return static_cast<int16_t>(std::clamp<int32_t>(acc, -32768, 32767));
}

}  // namespace

void Resampler::Process(const int16_t* in, size_t frames, std::vector<int16_t>* out) {
  if (!valid()) return;
  if (up_ == 1 && down_ == 1) {
    out->insert(out->end(), in, in + frames);
    return;
  }
  const size_t keep = window_.size();
  window_.insert(window_.end(), in, in + frames);
  const int16_t* x = window_.data();
  size_t at = out->size();
  if (up_ > 1) {
    const size_t span = taps_per_phase_;
    out->resize(at + frames * static_cast<size_t>(up_));
    int16_t* o = out->data() + at;
    for (size_t k = 0; k < frames; ++k)
      for (int p = 0; p < up_; ++p) *o++ = Dot(x + k, &taps_[static_cast<size_t>(p) * span], span);
  } else {
    const size_t span = taps_.size();
    const size_t step = static_cast<size_t>(down_);
    // Input k (of this call) ends a window when phase_ + k + 1 reaches a multiple of down.
    size_t first = (step - 1 - phase_ % step) % step;
    // Windows continue across calls. From 48 to 8 kHz a first call of 160 samples gives 26 outputs
    // at k = 5, 11, ... 155 and leaves phase_ at 4, so the next call starts at k = 1.
    for (size_t k = first; k < frames; k += step) out->push_back(Dot(x + k + keep + 1 - span, taps_.data(), span));
    phase_ = (phase_ + frames) % step;
  }
  // Keeps the newest samples as the start of the next call's windows, also when this call brought
  // fewer than that.
  window_.erase(window_.begin(), window_.end() - static_cast<ptrdiff_t>(keep));
}

// ---------------------------------------------------------------------------------------------

Concealer::Concealer(int rate)
    : rate_(rate),
      max_period_(static_cast<size_t>(rate) * 15 / 1000),
      min_period_(static_cast<size_t>(rate) * 25 / 10000),
      window_(static_cast<size_t>(rate) / 100),
      history_(max_period_ + window_, 0) {}

// At 8 kHz lags run from 20 to 120 samples over a window of 80. The history holds 200, just enough
// for the longest lag to reach back to its first sample.
void Concealer::FindPeriod() {
  // The lag whose past best matches the last 10 ms, by normalised correlation; for a steady
  // tone it is the whole number of cycles that fits the range with the least remainder.
  const size_t end = history_.size();
  double best = 0;
  period_ = max_period_;
  for (size_t lag = min_period_; lag <= max_period_; ++lag) {
    // Starting the energy at 1 avoids dividing by zero in silence. No lag scores there, and the
    // longest period stays.
    double cross = 0, energy = 1;
    for (size_t i = end - window_; i < end; ++i) {
      double past = history_[i - lag];
      cross += history_[i] * past;
      energy += past * past;
    }
    double score = cross > 0 ? cross * cross / energy : 0;
    if (score > best) {
      best = score;
      period_ = lag;
    }
  }
  period_buf_.assign(history_.end() - static_cast<ptrdiff_t>(period_), history_.end());
  pos_ = 0;
}

int16_t Concealer::Next() {
  // The period repeats from where it stood before the loss; past 20 ms it fades by a fifth
  // every 10 ms.
  int16_t s = period_buf_[pos_];
  pos_ = (pos_ + 1) % period_buf_.size();
  const size_t full = static_cast<size_t>(rate_) / 50;
  double gain = 1;
  if (lost_samples_ > full)
    gain = std::max(0.0, 1.0 - 0.2 * static_cast<double>(lost_samples_ - full) / (rate_ / 100));
  ++lost_samples_;
  return static_cast<int16_t>(s * gain);
}

void Concealer::Fill(size_t frames, std::vector<int16_t>* out) {
  // Only the first call of a loss looks for the period. Further calls carry on from the same
  // position and gain, so a long loss sounds the same however it is divided into calls.
  if (lost_samples_ == 0) FindPeriod();
  out->reserve(out->size() + frames);
  for (size_t i = 0; i < frames; ++i) out->push_back(Next());
}

void Concealer::Good(int16_t* pcm, size_t frames) {
  if (lost_samples_ > 0) {
    // Cross-fade from the repetition into the real signal over a quarter period (at least 1 ms).
    const size_t fade = std::min(frames, std::max(period_ / 4, static_cast<size_t>(rate_) / 1000));
    for (size_t i = 0; i < fade; ++i) {
      // The weight of the real signal rises evenly without reaching 0 or 1: with a fade of 25
      // samples it goes from 1/26 to 25/26. Next still advances the repetition and its fading
      // here, so lost_samples_ is cleared only afterwards.
      double w = static_cast<double>(i + 1) / (fade + 1);
      pcm[i] = static_cast<int16_t>(std::lround(w * pcm[i] + (1 - w) * Next()));
    }
    lost_samples_ = 0;
  }
  // The history keeps its fixed length, on which FindPeriod's indices depend. A packet of 160
  // samples at 8 kHz pushes out the oldest 160 of 200, and a longer one may replace them all.
  if (frames >= history_.size()) {
    history_.assign(pcm + frames - history_.size(), pcm + frames);
  } else {
    history_.erase(history_.begin(), history_.begin() + static_cast<ptrdiff_t>(frames));
    history_.insert(history_.end(), pcm, pcm + frames);
  }
}

}  // namespace qx::engine
