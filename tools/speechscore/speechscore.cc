// speechscore: how far a degraded recording of speech lies from its reference, as the modified
// Bark spectral distortion (MBSD; Yang, Dixon and Yantorno 1997): both are taken to 16 kHz
// (wideband), aligned in time and level, and for each frame where the reference speaks the
// loudness difference of every critical band is summed where it exceeds the band's noise
// masking threshold (Johnston 1988). 0 is transparent; larger is worse.
//
// Usage: speechscore REFERENCE.wav DEGRADED.wav
// Prints "mbsd M.MMM frames N delay_ms D". The degraded file may start later than the
// reference (a call's delay) and drift by whole packets (a jitter buffer's growth); each second
// of the reference is aligned on its own around the delay of the whole.
// Exit status: 0, or 2 for an unreadable file or one too short or too quiet to score.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Wideband by default; --super takes 32 kHz and the bands to 15.5 kHz.
int kRate = 16000;
size_t kFrame = 512;  // 32 ms
size_t kHop = kFrame / 2;

uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A 16-bit PCM WAV file's first channel, as doubles, and its rate.
bool ReadWav(const char* path, std::vector<double>* out, int* rate) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) != 0 || memcmp(b.data() + 8, "WAVE", 4) != 0) return false;
  int bits = 0, channels = 0;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = Le32(&b[at + 4]);
    const size_t body = at + 8;
    if (memcmp(&b[at], "fmt ", 4) == 0 && body + 16 <= b.size()) {
      channels = Le16(&b[body + 2]);
      *rate = static_cast<int>(Le32(&b[body + 4]));
      bits = Le16(&b[body + 14]);
    } else if (memcmp(&b[at], "data", 4) == 0) {
      if (bits != 16 || channels < 1 || *rate < 8000) return false;
      // A file still being written may say less or more than it holds.
      const size_t end = std::min(b.size(), body + static_cast<size_t>(size));
      const size_t frame = 2 * static_cast<size_t>(channels);
      for (size_t p = body; p + frame <= end; p += frame) out->push_back(static_cast<int16_t>(Le16(&b[p])));
      return true;
    }
    at = body + size + (size & 1);
  }
  return false;
}

double Sinc(double x) { return x == 0 ? 1 : std::sin(kPi * x) / (kPi * x); }

// Band-limited interpolation to kRate: a Kaiser-windowed sinc of 24 zero crossings a side,
// its cut-off at 95 % of the lower Nyquist frequency.
std::vector<double> ToWideband(const std::vector<double>& in, int rate) {
  if (rate == kRate) return in;
  const double ratio = static_cast<double>(kRate) / rate, cutoff = 0.95 * std::min(1.0, ratio);
  const int half = static_cast<int>(std::ceil(24 / cutoff));
  const double beta = 8.6;
  const auto bessel = [](double x) {  // I0
    double sum = 1, term = 1;
    for (int k = 1; k < 30; ++k) {
      term *= (x / (2 * k)) * (x / (2 * k));
      sum += term;
    }
    return sum;
  };
  // The kernel tabled at 1/256 of an input sample.
  constexpr int kSteps = 256;
  std::vector<double> kernel(static_cast<size_t>(2 * half * kSteps + 2));
  const double norm = bessel(beta);
  for (size_t i = 0; i < kernel.size(); ++i) {
    const double d = static_cast<double>(i) / kSteps - half, r = d / half;
    kernel[i] = r <= -1 || r >= 1 ? 0 : cutoff * Sinc(cutoff * d) * bessel(beta * std::sqrt(1 - r * r)) / norm;
  }
  std::vector<double> out(static_cast<size_t>(static_cast<double>(in.size()) * ratio));
  for (size_t k = 0; k < out.size(); ++k) {
    const double t = static_cast<double>(k) / ratio;  // in input samples
    const long centre = static_cast<long>(std::floor(t));
    double acc = 0;
    for (long n = centre - half + 1; n <= centre + half; ++n) {
      if (n < 0 || n >= static_cast<long>(in.size())) continue;
      const double pos = (t - static_cast<double>(n) + half) * kSteps;
      const size_t i = static_cast<size_t>(pos);
      const double w = pos - static_cast<double>(i);
      acc += in[static_cast<size_t>(n)] * (kernel[i] * (1 - w) + kernel[i + 1] * w);
    }
    out[k] = acc;
  }
  return out;
}

// Normalised correlation of ref[from, from + n) with deg shifted by `lag` (deg index = ref + lag).
double Correlation(const std::vector<double>& ref, const std::vector<double>& deg, size_t from, size_t n, long lag) {
  double cross = 0, er = 0, ed = 0;
  for (size_t i = from; i < from + n && i < ref.size(); ++i) {
    const long j = static_cast<long>(i) + lag;
    if (j < 0 || j >= static_cast<long>(deg.size())) continue;
    const double d = deg[static_cast<size_t>(j)];
    cross += ref[i] * d;
    er += ref[i] * ref[i];
    ed += d * d;
  }
  return er > 0 && ed > 0 ? cross / std::sqrt(er * ed) : 0;
}

// The lag of the whole: first on 2 ms energy envelopes up to 3 s either way, then by samples.
long GlobalLag(const std::vector<double>& ref, const std::vector<double>& deg) {
  const size_t step = 32;
  const auto envelope = [&](const std::vector<double>& x) {
    std::vector<double> e(x.size() / step);
    for (size_t k = 0; k < e.size(); ++k) {
      double s = 0;
      for (size_t i = 0; i < step; ++i) s += x[k * step + i] * x[k * step + i];
      e[k] = std::sqrt(s / step);
    }
    return e;
  };
  const std::vector<double> er = envelope(ref), ed = envelope(deg);
  const long reach = 3 * kRate / static_cast<long>(step);
  long best_lag = 0;
  double best = -2;
  for (long lag = -reach; lag <= reach; ++lag) {
    const double c = Correlation(er, ed, 0, er.size(), lag);
    if (c > best) {
      best = c;
      best_lag = lag;
    }
  }
  long coarse = best_lag * static_cast<long>(step), fine = coarse;
  best = -2;
  for (long lag = coarse - 2 * static_cast<long>(step); lag <= coarse + 2 * static_cast<long>(step); ++lag) {
    const double c = Correlation(ref, deg, 0, ref.size(), lag);
    if (c > best) {
      best = c;
      fine = lag;
    }
  }
  return fine;
}

// Radix-2 FFT in place.
void Fft(std::vector<std::complex<double>>* a) {
  const size_t n = a->size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap((*a)[i], (*a)[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w(std::cos(-2 * kPi / len), std::sin(-2 * kPi / len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> wk(1);
      for (size_t k = 0; k < len / 2; ++k, wk *= w) {
        const std::complex<double> u = (*a)[i + k], v = (*a)[i + k + len / 2] * wk;
        (*a)[i + k] = u + v;
        (*a)[i + k + len / 2] = u - v;
      }
    }
  }
}

// Zwicker's critical band edges: 21 bands of one Bark each to 7.7 kHz, 24 to 15.5 kHz.
constexpr double kEdges[] = {0,    100,  200,  300,  400,  510,  630,  770,  920,  1080, 1270,  1480, 1720,
                             2000, 2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500};
size_t kBands = 21;

// Digital full scale is taken as 105 dB SPL once both signals sit at -26 dBov of speech.
constexpr double kFullScaleDb = 105;
constexpr double kSpeechLevelDb = -26;

struct Band {
  size_t lo, hi;       // FFT bins [lo, hi)
  double centre;       // Hz
  double equal_loud;   // the 40-phon equal-loudness weight (power), relative to 1 kHz
  double quiet;        // the threshold in quiet, dB SPL
};

// Makhoul and Cosell's approximation of the 40 dB equal-loudness curve (as in PLP).
double EqualLoudness(double hz) {
  const double w2 = (2 * kPi * hz) * (2 * kPi * hz);
  return (w2 + 56.8e6) * w2 * w2 / ((w2 + 6.3e6) * (w2 + 6.3e6) * (w2 + 0.38e9));
}

// Terhardt's threshold in quiet.
double QuietDb(double hz) {
  const double f = std::max(hz, 50.0) / 1000;
  return 3.64 * std::pow(f, -0.8) - 6.5 * std::exp(-0.6 * (f - 3.3) * (f - 3.3)) + 1e-3 * f * f * f * f;
}

std::vector<Band> MakeBands() {
  std::vector<Band> bands(kBands);
  const double bin = static_cast<double>(kRate) / kFrame, at_1k = EqualLoudness(1000);
  for (size_t i = 0; i < kBands; ++i) {
    bands[i].lo = std::max<size_t>(1, static_cast<size_t>(std::ceil(kEdges[i] / bin)));
    bands[i].hi = static_cast<size_t>(std::ceil(kEdges[i + 1] / bin));
    bands[i].centre = (kEdges[i] + kEdges[i + 1]) / 2;
    bands[i].equal_loud = EqualLoudness(bands[i].centre) / at_1k;
    bands[i].quiet = QuietDb(bands[i].centre);
  }
  return bands;
}

// Schroeder's spreading function between bands i and j (power).
double Spread(double dz) {
  const double x = dz + 0.474;
  return std::pow(10, (15.81 + 7.5 * x - 17.5 * std::sqrt(1 + x * x)) / 10);
}

// Loudness in sone of a band power in dB SPL, after the equal-loudness weight (phon).
double Sone(double db, const Band& b) {
  const double phon = db + 10 * std::log10(b.equal_loud);
  if (phon >= 40) return std::pow(2, (phon - 40) / 10);
  return phon > 0 ? std::pow(phon / 40, 2.642) : 0;
}

struct FrameLoudness {
  std::vector<double> loud;       // per band, sone
  std::vector<double> mask_loud;  // the loudness of each band's noise masking threshold
  double power = 0;               // the frame's mean power
};

FrameLoudness Analyse(const std::vector<double>& x, long at, double gain, const std::vector<Band>& bands) {
  std::vector<std::complex<double>> buf(kFrame);
  double power = 0;
  for (size_t i = 0; i < kFrame; ++i) {
    const long j = at + static_cast<long>(i);
    const double v = j >= 0 && j < static_cast<long>(x.size()) ? x[static_cast<size_t>(j)] * gain : 0;
    power += v * v;
    buf[i] = v * (0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / kFrame));
  }
  Fft(&buf);
  // Power spectrum scaled so that a full-scale sine reads 0 dB (Hann's gain of a half).
  std::vector<double> spectrum(kFrame / 2);
  const double scale = 16.0 / (kFrame * kFrame) / (32768.0 * 32768.0);
  for (size_t k = 0; k < spectrum.size(); ++k) spectrum[k] = std::norm(buf[k]) * scale;
  FrameLoudness f;
  f.power = power / kFrame;
  std::vector<double> bark(kBands, 0.0);
  double log_sum = 0, sum = 0;
  size_t bins = 0;
  for (size_t i = 0; i < kBands; ++i) {
    for (size_t k = bands[i].lo; k < bands[i].hi; ++k) {
      bark[i] += spectrum[k];
      log_sum += std::log(spectrum[k] + 1e-20);
      sum += spectrum[k];
      ++bins;
    }
  }
  // Tonality from the spectral flatness: 1 for a pure tone (-60 dB and below), 0 for noise.
  const double sfm_db = 10 * std::log10(std::exp(log_sum / bins) / (sum / bins + 1e-20) + 1e-20);
  const double alpha = std::min(1.0, std::max(0.0, sfm_db / -60));
  f.loud.resize(kBands);
  f.mask_loud.resize(kBands);
  for (size_t i = 0; i < kBands; ++i) {
    double spread = 0;
    for (size_t j = 0; j < kBands; ++j) spread += Spread(static_cast<double>(i) - static_cast<double>(j)) * bark[j];
    const double offset = alpha * (14.5 + static_cast<double>(i + 1)) + (1 - alpha) * 5.5;
    const double spread_db = 10 * std::log10(spread + 1e-20) + kFullScaleDb;
    const double mask_db = std::max(spread_db - offset, bands[i].quiet);
    f.loud[i] = Sone(spread_db, bands[i]);
    f.mask_loud[i] = Sone(mask_db, bands[i]);
  }
  return f;
}

// The gain that puts a signal's speech (its frames within 40 dB of its loudest) at kSpeechLevelDb.
double LevelGain(const std::vector<double>& x) {
  std::vector<double> powers;
  for (size_t at = 0; at + kFrame <= x.size(); at += kHop) {
    double p = 0;
    for (size_t i = 0; i < kFrame; ++i) p += x[at + i] * x[at + i];
    powers.push_back(p / kFrame);
  }
  if (powers.empty()) return 0;
  const double loudest = *std::max_element(powers.begin(), powers.end());
  double sum = 0;
  size_t n = 0;
  for (double p : powers)
    if (p > loudest * 1e-4) {
      sum += p;
      ++n;
    }
  if (sum <= 0) return 0;
  return std::pow(10, kSpeechLevelDb / 20) * 32768 / std::sqrt(sum / n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "--super") == 0) {
    kRate = 32000;
    kFrame = 1024;
    kHop = kFrame / 2;
    kBands = 24;
    ++argv;
    --argc;
  }
  if (argc != 3) {
    fprintf(stderr, "usage: speechscore REFERENCE.wav DEGRADED.wav\n");
    return 2;
  }
  std::vector<double> ref_in, deg_in;
  int ref_rate = 0, deg_rate = 0;
  if (!ReadWav(argv[1], &ref_in, &ref_rate) || !ReadWav(argv[2], &deg_in, &deg_rate)) {
    fprintf(stderr, "speechscore: %s or %s is not a 16-bit PCM WAV file\n", argv[1], argv[2]);
    return 2;
  }
  const std::vector<double> ref = ToWideband(ref_in, ref_rate), deg = ToWideband(deg_in, deg_rate);
  const double ref_gain = LevelGain(ref), deg_gain = LevelGain(deg);
  if (ref.size() < static_cast<size_t>(kRate) || deg.size() < static_cast<size_t>(kRate) || ref_gain <= 0 || deg_gain <= 0) {
    fprintf(stderr, "speechscore: %s or %s holds less than a second of sound\n", argv[1], argv[2]);
    return 2;
  }
  const long global = GlobalLag(ref, deg);
  // Each second of the reference finds its own lag within 40 ms of the whole's, where its
  // correlation stands clear; otherwise it keeps the whole's.
  const size_t block = kRate;
  std::vector<long> lags;
  for (size_t from = 0; from < ref.size(); from += block) {
    long best_lag = global;
    double best = Correlation(ref, deg, from, block, global) + 0.05;
    for (long lag = global - kRate * 4 / 100; lag <= global + kRate * 4 / 100; ++lag) {
      const double c = Correlation(ref, deg, from, block, lag);
      if (c > best) {
        best = c;
        best_lag = lag;
      }
    }
    lags.push_back(best_lag);
  }
  const std::vector<Band> bands = MakeBands();
  // The reference speaks in frames within 35 dB of its loudest.
  std::vector<FrameLoudness> ref_frames;
  double loudest = 0;
  for (size_t at = 0; at + kFrame <= ref.size(); at += kHop) {
    ref_frames.push_back(Analyse(ref, static_cast<long>(at), ref_gain, bands));
    loudest = std::max(loudest, ref_frames.back().power);
  }
  double total = 0;
  size_t frames = 0;
  for (size_t f = 0; f < ref_frames.size(); ++f) {
    if (ref_frames[f].power < loudest * std::pow(10, -3.5)) continue;
    const size_t at = f * kHop;
    const long lag = lags[std::min(lags.size() - 1, (at + kFrame / 2) / block)];
    const FrameLoudness d = Analyse(deg, static_cast<long>(at) + lag, deg_gain, bands);
    double distortion = 0;
    for (size_t i = 0; i < kBands; ++i) {
      const double diff = std::fabs(ref_frames[f].loud[i] - d.loud[i]);
      if (diff > ref_frames[f].mask_loud[i]) distortion += diff;
    }
    total += distortion;
    ++frames;
  }
  if (frames == 0) {
    fprintf(stderr, "speechscore: %s holds no speech\n", argv[1]);
    return 2;
  }
  printf("mbsd %.3f frames %zu delay_ms %.1f\n", total / frames, frames, 1000.0 * global / kRate);
  return 0;
}
