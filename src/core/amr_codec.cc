/*
 * Wraps the opencore-amrnb encoder and decoder behind functions that check their arguments, and
 * exports the same set again with C linkage. The library's functions are reached through a table
 * that Library() provides, so an init call must come first: it yields the state that the encode,
 * decode, reset and exit calls work on. A null state from init means there is nothing to work
 * with; exit accepts it, while the others return an error.
 */
#include "core/amr_codec.h"

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include "foundation/error_codes.h"
#include "foundation/library_api.h"

namespace {

// Speech bytes per frame type, as the storage format lays them out.
constexpr int kSpeechBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 6, 5, 5, 0, 0, 0, 0};

// opencore-amrnb is opened with the first encoder or decoder: a process that never handles
// AMR itself (a call's AMR goes through GStreamer's elements) maps none of it.
struct Amrnb {
  // Taking the types from the library's own headers keeps each pointer in step with its
  // declaration; decltype does not evaluate its operand, so these lines call nothing.
  decltype(&Encoder_Interface_init) encoder_init = nullptr;
  decltype(&Encoder_Interface_exit) encoder_exit = nullptr;
  decltype(&Encoder_Interface_Encode) encode = nullptr;
  decltype(&Decoder_Interface_init) decoder_init = nullptr;
  decltype(&Decoder_Interface_exit) decoder_exit = nullptr;
  decltype(&Decoder_Interface_Decode) decode = nullptr;
};

const Amrnb* Library() {
  return qx::OpenLibraryOnce<Amrnb>("libopencore-amrnb.so.0", "AMR", [](qx::LibraryTable& t, Amrnb& f) {
    t.Bind("Encoder_Interface_init", &f.encoder_init).Bind("Encoder_Interface_exit", &f.encoder_exit);
    t.Bind("Encoder_Interface_Encode", &f.encode).Bind("Decoder_Interface_init", &f.decoder_init);
    t.Bind("Decoder_Interface_exit", &f.decoder_exit).Bind("Decoder_Interface_Decode", &f.decode);
  });
}

}  // namespace

// The mask keeps any frame type inside the table. The count leaves out the header byte, so type 7
// gives 31 for a frame of 32 bytes.
int AmrFrameSpeechBytes(int frameType) { return kSpeechBytes[frameType & 15]; }

void* AmrEncoderInit(int dtx) {
  const Amrnb* amr = Library();
  return amr ? amr->encoder_init(dtx) : nullptr;
}

// A state that is not null can only come from a successful init, so the table is used without a
// test. The same holds for the other calls that take a state.
int AmrEncoderExit(void* state) {
  if (state) Library()->encoder_exit(state);
  return 0;
}

void* AmrDecoderInit() {
  const Amrnb* amr = Library();
  return amr ? amr->decoder_init() : nullptr;
}

int AmrDecoderExit(void* state) {
  if (state) Library()->decoder_exit(state);
  return 0;
}

// Replaces the encoder rather than clearing it, so the pointer may change and copies of the old
// one must not be used again. If no new encoder can be made, `*state` is left null and an error is
// returned.
int AmrEncoderReset(void** state, int dtx) {
  if (!state || !*state) return qx::err::kBadArgument;
  Library()->encoder_exit(*state);
  *state = Library()->encoder_init(dtx);
  return *state ? 0 : qx::err::kBadArgument;
}

// `outSize` must reach kAmrEncodedMax whatever the mode, because the encoder is not told how large
// the buffer is. `pcm` must hold a full frame of 160 samples, 20 ms at 8 kHz. The result is the
// encoder's own return value, the number of bytes written.
int AmrEncode(void* state, int mode, const int16_t* pcm, uint8_t* out, int outSize, int forceSpeech) {
  if (!state || !pcm || !out || mode < MR475 || mode > MR122 || outSize < kAmrEncodedMax)
    return qx::err::kBadArgument;
  return Library()->encode(state, static_cast<Mode>(mode), pcm, out, forceSpeech);
}

int AmrDecode(void* state, const uint8_t* frame, int length, int16_t* pcm, int bfi) {
  if (!state || !frame || !pcm || length < 1) return qx::err::kBadArgument;
  // The decoder is not given the length and trusts the type in the header byte, so a short frame
  // would be read past its end. A first byte of 0x3C gives type 7, which needs at least 32 bytes.
  if (length < 1 + AmrFrameSpeechBytes((frame[0] >> 3) & 15)) return qx::err::kBadArgument;
  // Writes 160 samples, so `pcm` must have room for them.
  Library()->decode(state, frame, pcm, bfi);
  return 0;
}

const char* AmrGetVersion() { return "opencore-amrnb"; }

extern "C" {

// Unmangled names for callers that look the functions up by their C names; each one only forwards
// its arguments.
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
