/*
 * Looks up the entry points of libopus and libbcg729 by name at run time and keeps them in one
 * table of typed function pointers for each library. A null table means the library could not be
 * opened, which CodecLibraryStatus turns into a return code.
 */
#include "engine/codec_libraries.h"

#include <strings.h>

#include "engine/engine_codes.h"
#include "foundation/library_api.h"

namespace qx::engine {

const OpusApi* OpusLibrary() {
  return OpenLibraryOnce<OpusApi>("libopus.so.0", "opus", [](LibraryTable& t, OpusApi& f) {
    t.Bind("opus_encoder_create", &f.encoder_create).Bind("opus_encoder_ctl", &f.encoder_ctl);
    t.Bind("opus_encoder_destroy", &f.encoder_destroy).Bind("opus_encode", &f.encode);
    t.Bind("opus_decoder_create", &f.decoder_create).Bind("opus_decoder_destroy", &f.decoder_destroy);
    t.Bind("opus_decode", &f.decode);
  });
}

const Bcg729Api* Bcg729Library() {
  return OpenLibraryOnce<Bcg729Api>("libbcg729.so.0", "G.729", [](LibraryTable& t, Bcg729Api& f) {
    t.Bind("initBcg729EncoderChannel", &f.encoder_init).Bind("closeBcg729EncoderChannel", &f.encoder_close);
    t.Bind("bcg729Encoder", &f.encode).Bind("initBcg729DecoderChannel", &f.decoder_init);
    t.Bind("closeBcg729DecoderChannel", &f.decoder_close).Bind("bcg729Decoder", &f.decode);
  });
}

// Each library is tried only after the codec's name has matched, ignoring case, so asking about
// another codec opens nothing.
int CodecLibraryStatus(const QXAudioCodec& codec) {
  if (strcasecmp(codec.plname, "opus") == 0 && !OpusLibrary()) return kEngineNotSupported;
  if (strcasecmp(codec.plname, "G729") == 0 && !Bcg729Library()) return kEngineNotSupported;
  return kEngineOk;
}

}  // namespace qx::engine
