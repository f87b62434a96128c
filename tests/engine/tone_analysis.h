// Frequency and level of a recorded tone, for the engine's media tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace qxtest {

struct ToneFigures {
  double hz = 0;
  double rms = 0;  // of full scale
  size_t samples = 0;
};

// Over the samples after `skip`: the frequency from the count of rising zero crossings and
// the RMS level. Stretches of silence (lost packets) are left out.
inline ToneFigures AnalyseTone(const std::vector<int16_t>& pcm, int rate, size_t skip) {
  ToneFigures f;
  double sum = 0;
  size_t crossings = 0, counted = 0;
  size_t first = 0, last = 0;
  for (size_t i = skip + 1; i < pcm.size(); ++i) {
    if (pcm[i - 1] < 0 && pcm[i] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
    sum += static_cast<double>(pcm[i]) * pcm[i];
    ++counted;
  }
  if (crossings > 1) f.hz = static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
  if (counted) f.rms = std::sqrt(sum / counted) / 32768.0;
  f.samples = counted;
  return f;
}

// Power of one frequency over pcm[from, to) (Goertzel), relative to full scale.
inline double TonePower(const std::vector<int16_t>& pcm, int rate, double hz, size_t from, size_t to) {
  const double w = 2 * M_PI * hz / rate, coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = from; i < to && i < pcm.size(); ++i) {
    const double s0 = pcm[i] / 32768.0 + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double n = to > from ? static_cast<double>(to - from) : 1;
  return (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (n * n);
}

inline double Db(double ratio) { return 20 * std::log10(ratio); }

}  // namespace qxtest
