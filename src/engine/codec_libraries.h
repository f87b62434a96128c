// libopus and libbcg729, opened with the first stream in their codec: a call in G.711 maps
// neither. Each is null, its loader's reason traced, when the library cannot be opened.
#pragma once

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}
#include <opus/opus.h>

#include "engine/qxmedia.h"

namespace qx::engine {

struct OpusApi {
  decltype(&opus_encoder_create) encoder_create = nullptr;
  decltype(&opus_encoder_ctl) encoder_ctl = nullptr;
  decltype(&opus_encoder_destroy) encoder_destroy = nullptr;
  decltype(&opus_encode) encode = nullptr;
  decltype(&opus_decoder_create) decoder_create = nullptr;
  decltype(&opus_decoder_destroy) decoder_destroy = nullptr;
  decltype(&opus_decode) decode = nullptr;
};
const OpusApi* OpusLibrary();

struct Bcg729Api {
  decltype(&initBcg729EncoderChannel) encoder_init = nullptr;
  decltype(&closeBcg729EncoderChannel) encoder_close = nullptr;
  decltype(&bcg729Encoder) encode = nullptr;
  decltype(&initBcg729DecoderChannel) decoder_init = nullptr;
  decltype(&closeBcg729DecoderChannel) decoder_close = nullptr;
  decltype(&bcg729Decoder) decode = nullptr;
};
const Bcg729Api* Bcg729Library();

// kEngineNotSupported when `codec` needs one of these libraries and it cannot be opened, as an
// SRTP stream without libsrtp2; kEngineOk otherwise.
int CodecLibraryStatus(const QXAudioCodec& codec);

}  // namespace qx::engine
