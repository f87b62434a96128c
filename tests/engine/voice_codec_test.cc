// The sine and cosine the resampler's filter and the test tone are built from, against libm's
// over a table of angles, and the resampler they shape: a tone inside the pass band keeps its
// level through 8 to 48 kHz and back, one above the lower rate's Nyquist frequency is removed.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/voice_codec.h"

namespace {

using qx::engine::Cosine;
using qx::engine::Resampler;
using qx::engine::Sine;

TEST(VoiceCodecMath, SineAndCosineAgreeWithLibm) {
  const double angles[] = {0,          1e-9,      -1e-9,     0.5,        M_PI / 6,  M_PI / 4, M_PI / 2,
                           M_PI / 2 + 1e-7, 2.5, M_PI,      -M_PI,      3 * M_PI / 2, 4.0, -2.0,
                           2 * M_PI,   7.0,       -7.0,      100.0,      -1000.5,   12345.678, 2 * M_PI * 880 * 0.999};
  for (double x : angles) {
    EXPECT_NEAR(std::sin(x), Sine(x), 1e-12) << "sin " << x;
    EXPECT_NEAR(std::cos(x), Cosine(x), 1e-12) << "cos " << x;
  }
  for (int i = -4000; i <= 4000; ++i) {  // a sweep over many turns, both signs
    const double x = i * 0.0251;
    ASSERT_NEAR(std::sin(x), Sine(x), 1e-12) << x;
    ASSERT_NEAR(std::cos(x), Cosine(x), 1e-12) << x;
  }
}

// The RMS of `pcm` after its first `skip` samples (the filter's delay).
double Rms(const std::vector<int16_t>& pcm, size_t skip) {
  double sum = 0;
  for (size_t i = skip; i < pcm.size(); ++i) sum += static_cast<double>(pcm[i]) * pcm[i];
  return std::sqrt(sum / static_cast<double>(pcm.size() - skip));
}

std::vector<int16_t> Tone(double hz, int rate, size_t n, double amplitude) {
  std::vector<int16_t> pcm(n);
  for (size_t i = 0; i < n; ++i) pcm[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
  return pcm;
}

// Fed in 20 ms frames, as the voice path does.
std::vector<int16_t> Resample(Resampler* r, const std::vector<int16_t>& in, size_t frame) {
  std::vector<int16_t> out;
  for (size_t at = 0; at + frame <= in.size(); at += frame) r->Process(in.data() + at, frame, &out);
  return out;
}

TEST(VoiceCodecMath, ResamplerKeepsThePassBandAndRemovesWhatWouldAlias) {
  const double amplitude = 10000, rms = amplitude / std::sqrt(2.0);
  Resampler up(8000, 48000), down(48000, 8000);
  ASSERT_TRUE(up.valid());
  ASSERT_TRUE(down.valid());
  const std::vector<int16_t> at48 = Resample(&up, Tone(1000, 8000, 8000, amplitude), 160);
  ASSERT_EQ(48000u, at48.size());
  EXPECT_NEAR(rms, Rms(at48, 480), rms * 0.03) << "a 1 kHz tone up to 48 kHz";
  const std::vector<int16_t> back = Resample(&down, at48, 960);
  ASSERT_EQ(8000u, back.size());
  EXPECT_NEAR(rms, Rms(back, 80), rms * 0.05) << "and back to 8 kHz";

  Resampler down2(48000, 8000);
  const std::vector<int16_t> high = Resample(&down2, Tone(6000, 48000, 48000, amplitude), 960);
  EXPECT_LT(Rms(high, 80), rms * 0.01) << "6 kHz has no place at 8 kHz";
}

}  // namespace
