// tonefreq: the frequency of the tone in a 16-bit PCM WAV file (the speaker file of the media
// engine's test devices), from the rising zero crossings of its sounding stretches; or the
// level of each of several frequencies, for files that hold a mix of tones.
//
// Usage: tonefreq FILE [EXPECTED_HZ]
// Prints "FILE: NNN.N Hz over S.S s". Exit status: 0 when a tone of at least half a second was
// found (and, given EXPECTED_HZ, lies within 2 % of it), 1 otherwise, 2 for an unreadable file.
//
// Usage: tonefreq FILE --levels HZ[,HZ...] [--from S] [--to S] [--window S]
// The level of each frequency over the file, or over its part from S to S seconds, as the dBFS
// of a sine (a full-scale sine is 0, silence -120). Prints one line per frequency,
// "HZ Hz: -L.L dBFS"; with --window, one line per window instead, "T.TT s HZ:-L.L HZ:-L.L ...".
// Exit status: 0, or 2 for an unreadable file or arguments it cannot measure.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

struct Wav {
  int rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // first channel only
};

bool ReadWav(const char* path, Wav* out) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) != 0 || memcmp(b.data() + 8, "WAVE", 4) != 0) return false;
  int bits = 0;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = Le32(&b[at + 4]);
    const size_t body = at + 8;
    if (memcmp(&b[at], "fmt ", 4) == 0 && body + 16 <= b.size()) {
      out->channels = Le16(&b[body + 2]);
      out->rate = static_cast<int>(Le32(&b[body + 4]));
      bits = Le16(&b[body + 14]);
    } else if (memcmp(&b[at], "data", 4) == 0) {
      if (bits != 16 || out->channels < 1 || out->rate < 1) return false;
      // A file still being written may say less or more than it holds.
      const size_t end = std::min(b.size(), body + static_cast<size_t>(size));
      const size_t frame = 2 * static_cast<size_t>(out->channels);
      for (size_t p = body; p + frame <= end; p += frame) {
        out->samples.push_back(static_cast<int16_t>(Le16(&b[p])));
      }
      return true;
    }
    at = body + size + (size & 1);
  }
  return false;
}

constexpr double kPi = 3.14159265358979323846;
constexpr double kSilenceDb = -120;

// The amplitude of `hz` in samples [at, at + n): Goertzel under a Hann window, which keeps
// tones a few hundred Hz apart from leaking into each other's measure (at 100 ms blocks the
// leakage of a tone 200 Hz away is below -80 dB).
double Amplitude(const std::vector<int16_t>& s, size_t at, size_t n, double hz, int rate) {
  const double w = 2 * kPi * hz / rate;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0, gain = 0;
  for (size_t i = 0; i < n; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / static_cast<double>(n));
    gain += hann;
    const double s0 = s[at + i] * hann + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double re = s1 - s2 * std::cos(w), im = s2 * std::sin(w);
  return gain > 0 ? 2 * std::sqrt(re * re + im * im) / gain : 0;
}

// The level of `hz` over the blocks of [from, to): the root mean square of their amplitudes.
double LevelDb(const Wav& wav, size_t from, size_t to, size_t block, double hz) {
  double sum = 0;
  size_t blocks = 0;
  for (size_t at = from; at + block <= to; at += block, ++blocks) {
    const double a = Amplitude(wav.samples, at, block, hz, wav.rate);
    sum += a * a;
  }
  if (blocks == 0 || sum <= 0) return kSilenceDb;
  return std::max(kSilenceDb, 20 * std::log10(std::sqrt(sum / static_cast<double>(blocks)) / 32768));
}

bool ParseNumber(const char* text, double* out) {
  char* end = nullptr;
  *out = strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(*out);
}

int Levels(const char* path, const Wav& wav, int argc, char** argv) {
  std::vector<double> freqs;
  double from = 0, to = -1, window = 0;
  for (int i = 0; i < argc; ++i) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) {
      fprintf(stderr, "tonefreq: %s wants a value\n", opt.c_str());
      return 2;
    }
    const char* value = argv[++i];
    double v = 0;
    if (opt == "--levels") {
      const std::string list = value;
      for (size_t start = 0;;) {
        const size_t comma = list.find(',', start);
        const std::string piece = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!ParseNumber(piece.c_str(), &v) || v <= 0 || v >= wav.rate / 2.0) {
          fprintf(stderr, "tonefreq: %s holds no frequency below half the rate of %s\n", value, path);
          return 2;
        }
        freqs.push_back(v);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if ((opt == "--from" || opt == "--to" || opt == "--window") && ParseNumber(value, &v) && v >= 0) {
      (opt == "--from" ? from : opt == "--to" ? to : window) = v;
    } else {
      fprintf(stderr, "tonefreq: %s %s is not understood\n", opt.c_str(), value);
      return 2;
    }
  }
  if (freqs.empty()) {
    fprintf(stderr, "tonefreq: --levels names no frequency\n");
    return 2;
  }
  const size_t total = wav.samples.size();
  const auto sample = [&](double seconds) {
    return std::min(total, static_cast<size_t>(seconds * wav.rate + 0.5));
  };
  const size_t begin = sample(from), end = to < 0 ? total : sample(to);
  const size_t block = static_cast<size_t>(wav.rate / 10);
  if (window <= 0) {
    for (double hz : freqs) printf("%g Hz: %.1f dBFS\n", hz, LevelDb(wav, begin, end, block, hz));
    return 0;
  }
  const size_t step = std::max(block, sample(window));
  for (size_t at = begin; at + step <= end; at += step) {
    printf("%.2f s", static_cast<double>(at) / wav.rate);
    for (double hz : freqs) printf(" %g:%.1f", hz, LevelDb(wav, at, at + step, block, hz));
    printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool levels = argc >= 3 && strncmp(argv[2], "--", 2) == 0;
  if (argc < 2 || (!levels && argc > 3)) {
    fprintf(stderr, "usage: tonefreq FILE [EXPECTED_HZ]\n"
                    "       tonefreq FILE --levels HZ[,HZ...] [--from S] [--to S] [--window S]\n");
    return 2;
  }
  Wav wav;
  if (!ReadWav(argv[1], &wav)) {
    fprintf(stderr, "tonefreq: %s is not a 16-bit PCM WAV file\n", argv[1]);
    return 2;
  }
  if (levels) return Levels(argv[1], wav, argc - 2, argv + 2);
  // Blocks of 10 ms: only those that sound count (silence before the answer, lost packets).
  // Within each run of sounding blocks the rising crossings from its first to its last span
  // whole cycles: measured over that span, not over the blocks (the first and last of a run
  // may sound for a millisecond only), a stream broken by gaps reads as the tone it carries.
  const size_t block = static_cast<size_t>(wav.rate / 100);
  const double floor = 0.02 * 32768;
  size_t sounding = 0, cycles = 0, span = 0;
  // A crossing counts once the wave went well below zero before it: the faint ringing where a
  // stream resumes (a few samples of +-100) is no cycle of the tone.
  const double hysteresis = floor / 2;
  size_t run_crossings = 0, first = 0, last = 0;
  bool armed = false;
  const auto end_run = [&] {
    armed = false;
    if (run_crossings >= 2) {
      cycles += run_crossings - 1;
      span += last - first;
    }
    run_crossings = 0;
  };
  for (size_t at = 0; block > 0 && at + block <= wav.samples.size(); at += block) {
    double sum = 0;
    for (size_t i = at; i < at + block; ++i) sum += static_cast<double>(wav.samples[i]) * wav.samples[i];
    if (std::sqrt(sum / static_cast<double>(block)) < floor) {
      end_run();
      continue;
    }
    sounding += block;
    for (size_t i = at; i < at + block; ++i) {
      if (wav.samples[i] < -hysteresis) {
        armed = true;
      } else if (armed && wav.samples[i] >= 0) {
        armed = false;
        if (run_crossings++ == 0) first = i;
        last = i;
      }
    }
  }
  end_run();
  const double seconds = static_cast<double>(sounding) / wav.rate;
  const double hz = span > 0 ? static_cast<double>(cycles) * wav.rate / static_cast<double>(span) : 0;
  printf("%s: %.1f Hz over %.1f s\n", argv[1], hz, seconds);
  if (seconds < 0.5) return 1;
  if (argc == 3) {
    const double want = atof(argv[2]);
    if (std::fabs(hz - want) > 0.02 * want) return 1;
  }
  return 0;
}
