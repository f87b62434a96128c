// AMR-NB (narrow band, 8 kHz) encoding and decoding of single 20 ms frames over opencore-amrnb,
// for hosts that handle AMR themselves; the inner amr* functions hand straight through.
#pragma once

#include <cstdint>

// 160 samples of 16-bit PCM per frame; an encoded frame is a header byte (frame type in bits
// 3 to 6) and up to 31 speech bytes.
inline constexpr int kAmrPcmSamples = 160;
inline constexpr int kAmrEncodedMax = 32;

// Speech bytes after the header byte of a frame of this type (0 to 15).
int AmrFrameSpeechBytes(int frameType);

// The states are opencore's; each Init is paired with one Exit. Exits of a null state are 0.
void* AmrEncoderInit(int dtx);
int AmrEncoderExit(void* state);
void* AmrDecoderInit();
int AmrDecoderExit(void* state);
// Starts the encoder over (*state becomes a new state); 171030 for a null state.
int AmrEncoderReset(void** state, int dtx);
// One frame at `mode` (0 4.75 to 7 12.2 kbit/s) into `out` (room for `outSize` bytes): the
// encoded size, or 171030 for a null state or buffer, a mode out of range or too little room.
int AmrEncode(void* state, int mode, const int16_t* pcm, uint8_t* out, int outSize, int forceSpeech);
// One encoded frame of `length` bytes into 160 samples: 0, or 171030 for a null argument or a
// frame shorter than its header byte says (nothing is read past `length`).
int AmrDecode(void* state, const uint8_t* frame, int length, int16_t* pcm, int bfi);
const char* AmrGetVersion();

extern "C" {

void* amrEncoderInit(int dtx);
int amrEncoderExit(void* state);
void* amrDecoderInit();
int amrDecoderExit(void* state);
int amrEncoderReset(void** state, int dtx);
int amrEncode(void* state, int mode, const int16_t* pcm, uint8_t* out, int outSize, int forceSpeech);
int amrDecode(void* state, const uint8_t* frame, int length, int16_t* pcm, int bfi);
const char* amrGetVersion();

}  // extern "C"
