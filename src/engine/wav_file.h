// 16-bit PCM WAV files: the test speaker and the recordings write them, the test microphone and
// the ring player read them. The writer keeps the header's sizes right after every write, so
// the file is complete whenever someone reads it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qx::engine {

class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter() { Close(); }
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  bool Open(const std::string& path, int rate, int channels);
  bool Write(const int16_t* samples, size_t count);  // count: samples over all channels
  void Close();
  bool is_open() const { return file_ != nullptr; }

 private:
  void UpdateHeader();
  FILE* file_ = nullptr;
  uint32_t data_bytes_ = 0;
};

struct WavData {
  int rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved
};
// Reads a 16-bit PCM WAV file; false for anything else.
bool ReadWav(const std::string& path, WavData* out);

}  // namespace qx::engine
