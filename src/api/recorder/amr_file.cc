/*
 * Moves speech frames between AMR storage files and the codec, whose state the encoder and decoder
 * objects own. For reading, OpenAmrFile leaves the file at its first frame, AmrFrameReader cuts
 * out one frame at a time and AmrDecoder turns it into samples. For writing, EncodeAmrFile builds
 * the whole file in memory. The codec carries state from frame to frame, so one stream needs one
 * object and its frames in order.
 */
#include "api/recorder/amr_file.h"

#include <cerrno>
#include <cstring>

#include "core/amr_codec.h"
#include "foundation/error_codes.h"

namespace qxsdk {

int AmrSpeechBytes(int frameType) { return AmrFrameSpeechBytes(frameType); }

bool AmrFrameReader::Next(AmrFrame* frame) {
  int header = std::fgetc(file_);
  if (header == EOF) return false;
  *frame = AmrFrame();
  frame->bytes[0] = static_cast<uint8_t>(header);
  // The header alone decides the length: 0x04 is type 0, whose 12 speech bytes make size 13.
  const size_t speech = static_cast<size_t>(AmrSpeechBytes(frame->type()));
  // A type without speech bytes is a complete frame of size 1.
  if (speech > 0 && std::fread(frame->bytes + 1, 1, speech, file_) != speech) return false;
  frame->size = static_cast<int>(speech + 1);
  return true;
}

int ReadAmrMagic(FILE* file) {
  char magic[kAmrMagicSize];
  const bool ok =
      std::fread(magic, 1, sizeof magic, file) == sizeof magic && std::memcmp(magic, kAmrMagic, sizeof magic) == 0;
  return ok ? 0 : qx::err::kPlayNotAmr;
}

int OpenAmrFile(const std::string& path, FILE** file, bool* missing) {
  // Cleared so that an ENOENT left by an earlier call is not taken for this one's.
  errno = 0;
  *file = std::fopen(path.c_str(), "rb");
  if (missing != nullptr) *missing = *file == nullptr && errno == ENOENT;
  if (*file == nullptr) return qx::err::kPlayFileOpen;
  // The caller gets a file to close only when the result is 0.
  if (ReadAmrMagic(*file) != 0) {
    std::fclose(*file);
    *file = nullptr;
    return qx::err::kPlayNotAmr;
  }
  return 0;
}

AmrEncoder::AmrEncoder() : state_(AmrEncoderInit(0)) {}
AmrEncoder::~AmrEncoder() { AmrEncoderExit(state_); }

int AmrEncoder::EncodeMr475(const int16_t* samples, uint8_t out[kAmrMaxFrameBytes]) {
  if (state_ == nullptr) return 0;
  // The encoder writes at most the 32 bytes of a 12.2 kbit/s frame; mode 0 is 4.75 kbit/s.
  int n = AmrEncode(state_, 0, samples, out, kAmrMaxFrameBytes, 0);
  return n > 0 && n <= kAmrMaxFrameBytes ? n : 0;
}

AmrDecoder::AmrDecoder() : state_(AmrDecoderInit()) {}
AmrDecoder::~AmrDecoder() { AmrDecoderExit(state_); }

void AmrDecoder::Decode(const AmrFrame& frame, int16_t out[kAmrFrameSamples]) {
  if (state_ == nullptr) {
    std::memset(out, 0, kAmrFrameSamples * sizeof(int16_t));
    return;
  }
  // The decoder sizes the frame by its own table; the zeroed 32 bytes keep it inside ours.
  AmrDecode(state_, frame.bytes, kAmrMaxFrameBytes, out, 0);
}

std::string EncodeAmrFile(const int16_t* pcm, size_t pcmBytes) {
  std::string file(kAmrMagic, kAmrMagicSize);
  // The guard keeps the unsigned subtraction from wrapping below one frame: 640 bytes give 1
  // frame, 16000 give 49.
  const size_t frames = pcmBytes >= 2 * kAmrFrameBytesPcm ? pcmBytes / kAmrFrameBytesPcm - 1 : 0;
  file.reserve(kAmrMagicSize + frames * 13);
  AmrEncoder encoder;
  uint8_t frame[kAmrMaxFrameBytes];
  for (size_t i = 0; i < frames; ++i) {
    int n = encoder.EncodeMr475(pcm + i * kAmrFrameSamples, frame);
    file.append(reinterpret_cast<const char*>(frame), static_cast<size_t>(n));
  }
  return file;
}

}  // namespace qxsdk
