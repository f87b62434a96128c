// Frequency and level of a recorded tone, for the engine's media tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxtest {

struct ToneFigures {
  double hz = 0;
  double rms = 0;  // of full scale
  size_t samples = 0;
};

// Over the samples after `skip`: the RMS level, and the frequency as the median over 50 ms
// windows of the rate of rising zero crossings, so that a stretch of silence or concealment
// (lost or late packets) spoils only its own windows; windows without the tone are left out.
inline ToneFigures AnalyseTone(const std::vector<int16_t>& pcm, int rate, size_t skip) {
  ToneFigures f;
  double sum = 0;
  size_t counted = 0;
  for (size_t i = skip; i < pcm.size(); ++i) {
    sum += static_cast<double>(pcm[i]) * pcm[i];
    ++counted;
  }
  if (counted) f.rms = std::sqrt(sum / counted) / 32768.0;
  f.samples = counted;
  const size_t window = rate > 20 ? static_cast<size_t>(rate / 20) : 1;
  std::vector<double> rates;
  for (size_t from = skip; from + window <= pcm.size(); from += window) {
    size_t crossings = 0, first = 0, last = 0;
    double energy = 0;
    for (size_t i = from + 1; i < from + window; ++i) {
      energy += static_cast<double>(pcm[i]) * pcm[i];
      if (pcm[i - 1] < 0 && pcm[i] >= 0) {
        if (crossings == 0) first = i;
        last = i;
        ++crossings;
      }
    }
    const double kQuiet = 0.01 * 32768;  // RMS below 1 % of full scale: no tone here
    if (crossings >= 3 && energy / static_cast<double>(window) > kQuiet * kQuiet)
      rates.push_back(static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first));
  }
  if (!rates.empty()) {
    std::nth_element(rates.begin(), rates.begin() + static_cast<std::ptrdiff_t>(rates.size() / 2), rates.end());
    f.hz = rates[rates.size() / 2];
  }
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
