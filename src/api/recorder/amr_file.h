// AMR-NB storage files ("#!AMR\n", then frames of one header byte and the frame type's speech
// bytes; 160 samples of 8 kHz mono each), written and read with opencore-amrnb.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qxsdk {

constexpr char kAmrMagic[] = "#!AMR\n";
constexpr size_t kAmrMagicSize = 6;
constexpr int kAmrFrameSamples = 160;  // 20 ms at 8 kHz
constexpr int kAmrFrameBytesPcm = kAmrFrameSamples * 2;
constexpr int kAmrMaxFrameBytes = 32;  // header byte and the 31 speech bytes of 12.2 kbit/s

// Speech bytes after the header byte of a frame of this type (0..15).
int AmrSpeechBytes(int frameType);

struct AmrFrame {
  uint8_t bytes[kAmrMaxFrameBytes] = {};  // header byte first; zero past `size`
  int size = 0;
  int type() const { return (bytes[0] >> 3) & 15; }
};

// Reads the frames of an open storage file after its magic, up to the end or to the first
// frame that is cut short. Does not own the file.
class AmrFrameReader {
 public:
  explicit AmrFrameReader(FILE* file) : file_(file) {}
  bool Next(AmrFrame* frame);

 private:
  FILE* file_;
};

// Reads and checks the magic of an open file: 0, or qx::err::kPlayNotAmr.
int ReadAmrMagic(FILE* file);

// Opens `path` for reading and checks its magic: 0 with *file positioned at the first frame,
// qx::err::kPlayFileOpen or qx::err::kPlayNotAmr. *missing tells a path that does not exist.
int OpenAmrFile(const std::string& path, FILE** file, bool* missing = nullptr);

// Encodes 20 ms frames at 4.75 kbit/s (DTX off).
class AmrEncoder {
 public:
  AmrEncoder();
  ~AmrEncoder();
  AmrEncoder(const AmrEncoder&) = delete;
  AmrEncoder& operator=(const AmrEncoder&) = delete;
  // One frame of 160 samples into out; the frame's size with its header byte (13), or 0.
  int EncodeMr475(const int16_t* samples, uint8_t out[kAmrMaxFrameBytes]);

 private:
  void* state_;
};

class AmrDecoder {
 public:
  AmrDecoder();
  ~AmrDecoder();
  AmrDecoder(const AmrDecoder&) = delete;
  AmrDecoder& operator=(const AmrDecoder&) = delete;
  // Any frame type: 160 samples (silence or comfort noise where a frame carries no speech).
  void Decode(const AmrFrame& frame, int16_t out[kAmrFrameSamples]);

 private:
  void* state_;
};

// The storage file of `pcmBytes` bytes of 8 kHz mono PCM as the recorder writes it: every whole
// 20 ms frame but the last (pcmBytes / 320 - 1 of them, none below 640 bytes), at 4.75 kbit/s.
std::string EncodeAmrFile(const int16_t* pcm, size_t pcmBytes);

}  // namespace qxsdk
