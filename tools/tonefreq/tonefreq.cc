// tonefreq: the frequency of the tone in a 16-bit PCM WAV file (the speaker file of the media
// engine's test devices), from the rising zero crossings of its sounding stretches.
//
// Usage: tonefreq FILE [EXPECTED_HZ]
// Prints "FILE: NNN.N Hz over S.S s". Exit status: 0 when a tone of at least half a second was
// found (and, given EXPECTED_HZ, lies within 2 % of it), 1 otherwise, 2 for an unreadable file.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: tonefreq FILE [EXPECTED_HZ]\n");
    return 2;
  }
  Wav wav;
  if (!ReadWav(argv[1], &wav)) {
    fprintf(stderr, "tonefreq: %s is not a 16-bit PCM WAV file\n", argv[1]);
    return 2;
  }
  // Blocks of 10 ms: only those that sound count (silence before the answer, lost packets).
  const size_t block = static_cast<size_t>(wav.rate / 100);
  const double floor = 0.02 * 32768;
  size_t crossings = 0, sounding = 0;
  for (size_t at = 0; block > 0 && at + block <= wav.samples.size(); at += block) {
    double sum = 0;
    size_t rising = 0;
    for (size_t i = at; i < at + block; ++i) {
      sum += static_cast<double>(wav.samples[i]) * wav.samples[i];
      if (i > 0 && wav.samples[i - 1] < 0 && wav.samples[i] >= 0) ++rising;
    }
    if (std::sqrt(sum / static_cast<double>(block)) < floor) continue;
    crossings += rising;
    sounding += block;
  }
  const double seconds = static_cast<double>(sounding) / wav.rate;
  const double hz = seconds > 0 ? static_cast<double>(crossings) / seconds : 0;
  printf("%s: %.1f Hz over %.1f s\n", argv[1], hz, seconds);
  if (seconds < 0.5) return 1;
  if (argc == 3) {
    const double want = atof(argv[2]);
    if (std::fabs(hz - want) > 0.02 * want) return 1;
  }
  return 0;
}
