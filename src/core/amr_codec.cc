#include "core/amr_codec.h"

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include "foundation/error_codes.h"

namespace {

// Speech bytes per frame type, as the storage format lays them out.
constexpr int kSpeechBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 6, 5, 5, 0, 0, 0, 0};

}  // namespace

int AmrFrameSpeechBytes(int frameType) { return kSpeechBytes[frameType & 15]; }

void* AmrEncoderInit(int dtx) { return Encoder_Interface_init(dtx); }

int AmrEncoderExit(void* state) {
  if (state) Encoder_Interface_exit(state);
  return 0;
}

void* AmrDecoderInit() { return Decoder_Interface_init(); }

int AmrDecoderExit(void* state) {
  if (state) Decoder_Interface_exit(state);
  return 0;
}

int AmrEncoderReset(void** state, int dtx) {
  if (!state || !*state) return qx::err::kBadArgument;
  Encoder_Interface_exit(*state);
  *state = Encoder_Interface_init(dtx);
  return *state ? 0 : qx::err::kBadArgument;
}

int AmrEncode(void* state, int mode, const int16_t* pcm, uint8_t* out, int outSize, int forceSpeech) {
  if (!state || !pcm || !out || mode < MR475 || mode > MR122 || outSize < kAmrEncodedMax)
    return qx::err::kBadArgument;
  return Encoder_Interface_Encode(state, static_cast<Mode>(mode), pcm, out, forceSpeech);
}

int AmrDecode(void* state, const uint8_t* frame, int length, int16_t* pcm, int bfi) {
  if (!state || !frame || !pcm || length < 1) return qx::err::kBadArgument;
  if (length < 1 + AmrFrameSpeechBytes((frame[0] >> 3) & 15)) return qx::err::kBadArgument;
  Decoder_Interface_Decode(state, frame, pcm, bfi);
  return 0;
}

const char* AmrGetVersion() { return "opencore-amrnb"; }

extern "C" {

void* amrEncoderInit(int dtx) { return AmrEncoderInit(dtx); }
int amrEncoderExit(void* state) { return AmrEncoderExit(state); }
void* amrDecoderInit() { return AmrDecoderInit(); }
int amrDecoderExit(void* state) { return AmrDecoderExit(state); }
int amrEncoderReset(void** state, int dtx) { return AmrEncoderReset(state, dtx); }
int amrEncode(void* state, int mode, const int16_t* pcm, uint8_t* out, int outSize, int forceSpeech) {
  return AmrEncode(state, mode, pcm, out, outSize, forceSpeech);
}
int amrDecode(void* state, const uint8_t* frame, int length, int16_t* pcm, int bfi) {
  return AmrDecode(state, frame, length, pcm, bfi);
}
const char* amrGetVersion() { return AmrGetVersion(); }

}  // extern "C"
