/*
 * Writes and reads 16-bit PCM WAV files. The writer puts down a 44-byte header with a data size of
 * zero, then appends samples, either at once or gathered in waiting_, and each append ends by
 * patching the header's two sizes. Open has to succeed before Write or Flush can, and Close
 * flushes what still waits. The reader loads the whole file and walks its chunks until it meets
 * the samples.
 */
#include "engine/wav_file.h"

#include <unistd.h>

#include <cstring>

namespace qx::engine {

namespace {

void Le32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
void Le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint32_t Rd32(const uint8_t* p) {
  // The top byte is widened first: as a promoted int, a value of 128 or more shifted by 24 would
  // not fit.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

bool WavWriter::Open(const std::string& path, int rate, int channels, size_t behind) {
  // Comes before behind_ and waiting_ are reset, so samples still waiting go to the file they were
  // meant for.
  Close();
  behind_ = behind;
  waiting_.clear();
  waiting_.reserve(behind);
  file_ = fopen(path.c_str(), "wb");
  if (!file_) return false;
  uint8_t h[44];
  memcpy(h, "RIFF", 4);
  Le32(h + 4, 36);
  memcpy(h + 8, "WAVEfmt ", 8);
  Le32(h + 16, 16);
  Le16(h + 20, 1);
  Le16(h + 22, static_cast<uint16_t>(channels));
  Le32(h + 24, static_cast<uint32_t>(rate));
  Le32(h + 28, static_cast<uint32_t>(rate * channels * 2));
  Le16(h + 32, static_cast<uint16_t>(channels * 2));
  Le16(h + 34, 16);
  memcpy(h + 36, "data", 4);
  Le32(h + 40, 0);
  data_bytes_ = 0;
  if (fwrite(h, 1, sizeof h, file_) != sizeof h) {
    Close();
    return false;
  }
  fflush(file_);
  return true;
}

bool WavWriter::Write(const int16_t* samples, size_t count) {
  if (!file_) return false;
  if (behind_ == 0) return WriteThrough(samples, count);
  waiting_.insert(waiting_.end(), samples, samples + count);
  // With behind_ at 960, a first Write of 480 samples only waits and the second flushes both, so a
  // disk error shows up at the flushing call.
  return waiting_.size() < behind_ || Flush();
}

bool WavWriter::Flush() {
  if (!file_) return false;
  if (waiting_.empty()) return true;
  const bool ok = WriteThrough(waiting_.data(), waiting_.size());
  waiting_.clear();
  return ok;
}

bool WavWriter::WriteThrough(const int16_t* samples, size_t count) {
  // Little-endian host: the samples go out as they are.
  size_t n = fwrite(samples, 2, count, file_);
  data_bytes_ += static_cast<uint32_t>(n * 2);
  UpdateHeader();
  return n == count;
}

void WavWriter::UpdateHeader() {
  // The two sizes go in place by positioned writes, after the samples reached the file.
  fflush(file_);
  uint8_t riff[4], data[4];
  Le32(riff, 36 + data_bytes_);
  Le32(data, data_bytes_);
  // pwrite leaves the file offset alone, so the next fwrite still appends after the samples.
  ssize_t a = pwrite(fileno(file_), riff, 4, 4);
  ssize_t b = pwrite(fileno(file_), data, 4, 40);
  (void)a;  // a header that could not be written reads as a shorter file
  (void)b;
}

void WavWriter::Close() {
  Flush();
  if (file_) fclose(file_);
  file_ = nullptr;
}

bool ReadWav(const std::string& path, WavData* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(f);
  if (bytes.size() < 12 || memcmp(bytes.data(), "RIFF", 4) != 0 ||
      memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return false;
  size_t pos = 12;
  // Samples that come before a usable format are stepped over like an unknown chunk.
  bool have_format = false;
  while (pos + 8 <= bytes.size()) {
    uint32_t size = Rd32(bytes.data() + pos + 4);
    const uint8_t* body = bytes.data() + pos + 8;
    size_t room = bytes.size() - pos - 8;
    if (memcmp(bytes.data() + pos, "fmt ", 4) == 0) {
      if (size < 16 || room < 16 || Rd16(body) != 1 || Rd16(body + 14) != 16) return false;
      out->channels = Rd16(body + 2);
      out->rate = static_cast<int>(Rd32(body + 4));
      have_format = out->channels > 0 && out->rate > 0;
    } else if (memcmp(bytes.data() + pos, "data", 4) == 0 && have_format) {
      // A data size beyond the end of the file is cut to the bytes present, and an odd last byte
      // is dropped.
      size_t take = size < room ? size : room;
      out->samples.resize(take / 2);
      if (!out->samples.empty()) memcpy(out->samples.data(), body, out->samples.size() * 2);
      return true;
    }
    if (size > room) return false;
    // Chunks are padded to even length: a 5-byte body moves pos by 14.
    pos += 8 + size + (size & 1);
  }
  return false;
}

}  // namespace qx::engine
