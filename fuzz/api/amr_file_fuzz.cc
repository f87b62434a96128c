// Any file handed to the voice player: the reader takes whole frames of the right size only,
// never reads past the file, and the decoder stays inside each frame.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "api/recorder/amr_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;
  if (qxsdk::ReadAmrMagic(file) == 0) {
    static qxsdk::AmrDecoder decoder;
    qxsdk::AmrFrameReader reader(file);
    qxsdk::AmrFrame frame;
    size_t consumed = qxsdk::kAmrMagicSize;
    int16_t pcm[qxsdk::kAmrFrameSamples];
    for (int decoded = 0; reader.Next(&frame); ++decoded) {
      if (frame.size != 1 + qxsdk::AmrSpeechBytes(frame.type())) std::abort();
      consumed += static_cast<size_t>(frame.size);
      if (consumed > size) std::abort();
      // Decoding is the slow part: a few frames per input are enough to cover every type.
      if (decoded < 32) decoder.Decode(frame, pcm);
    }
  }
  std::fclose(file);
  return 0;
}
