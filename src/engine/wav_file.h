// 16-bit PCM WAV files: the test speaker and the recordings write them, the test microphone and
// the ring player read them. The writer keeps the header's sizes right after every write that
// reaches the file, so the file is complete whenever someone reads it; a writer opened to write
// behind keeps up to that many samples in memory first, one write and one header update for
// many frames instead of three system calls each.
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

  // `behind`: samples over all channels that may wait in memory; 0 writes each Write through.
  bool Open(const std::string& path, int rate, int channels, size_t behind = 0);
  bool Write(const int16_t* samples, size_t count);  // count: samples over all channels
  // What waits goes to the file, and the header's sizes with it.
  bool Flush();
  void Close();
  bool is_open() const { return file_ != nullptr; }

 private:
  void UpdateHeader();
  bool WriteThrough(const int16_t* samples, size_t count);
  FILE* file_ = nullptr;
  uint32_t data_bytes_ = 0;
  size_t behind_ = 0;
  std::vector<int16_t> waiting_;
};

struct WavData {
  int rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved
};
// Reads a 16-bit PCM WAV file; false for anything else.
bool ReadWav(const std::string& path, WavData* out);

}  // namespace qx::engine
