// G.729 as two small GStreamer elements over libbcg729, so that it sits in a pipeline like
// every other codec: qxg729enc (10 ms of 8 kHz mono in, one 10-byte frame out) and qxg729dec
// (any run of 10-byte frames and 2-byte SID frames in, 80 samples per frame out).
#include <gst/audio/gstaudiodecoder.h>
#include <gst/audio/gstaudioencoder.h>
#include <gst/gst.h>

#include "engine/codec_libraries.h"

namespace qx::engine {

namespace {

// 10 ms at 8000 samples a second is 80 samples, or 160 bytes of 16-bit PCM.
constexpr int kFrameSamples = 80;
constexpr int kFrameBytes = 10;
constexpr int kSidBytes = 2;

#define QX_G729_RAW_CAPS "audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)8000, channels=(int)1"
#define QX_G729_CAPS "audio/G729, rate=(int)8000, channels=(int)1"

// The parent structure has to come first: GObject allocates one block, and the casts between
// encoder and element rely on both starting at the same address.
struct QxG729Enc {
  GstAudioEncoder parent;
  bcg729EncoderChannelContextStruct* ctx;
};
struct QxG729EncClass {
  GstAudioEncoderClass parent_class;
};

struct QxG729Dec {
  GstAudioDecoder parent;
  bcg729DecoderChannelContextStruct* ctx;
};
struct QxG729DecClass {
  GstAudioDecoderClass parent_class;
};

// Generates qx_g729_enc_get_type and binds qx_g729_enc_class_init and qx_g729_enc_init by name, so
// those names must match the second argument.
G_DEFINE_TYPE(QxG729Enc, qx_g729_enc, GST_TYPE_AUDIO_ENCODER)
G_DEFINE_TYPE(QxG729Dec, qx_g729_dec, GST_TYPE_AUDIO_DECODER)

gboolean EncStart(GstAudioEncoder* encoder) {
  auto* self = reinterpret_cast<QxG729Enc*>(encoder);
  const Bcg729Api* lib = Bcg729Library();
  // The 0 leaves bcg729's voice activity detection off. Without the library the context stays
  // null, and the FALSE returned below keeps the element from starting, so EncHandleFrame can use
  // both unchecked.
  self->ctx = lib ? lib->encoder_init(0) : nullptr;
  return self->ctx != nullptr;
}

gboolean EncStop(GstAudioEncoder* encoder) {
  auto* self = reinterpret_cast<QxG729Enc*>(encoder);
  if (self->ctx) Bcg729Library()->encoder_close(self->ctx);
  self->ctx = nullptr;
  return TRUE;
}

gboolean EncSetFormat(GstAudioEncoder* encoder, GstAudioInfo*) {
  GstCaps* caps = gst_caps_from_string(QX_G729_CAPS);
  gboolean ok = gst_audio_encoder_set_output_format(encoder, caps);
  gst_caps_unref(caps);
  // Equal minimum and maximum make the base class cut the input into pieces of 80 samples, and one
  // frame per buffer ties each call of EncHandleFrame to a single G.729 frame. Only the last piece
  // before a drain can be shorter.
  gst_audio_encoder_set_frame_samples_min(encoder, kFrameSamples);
  gst_audio_encoder_set_frame_samples_max(encoder, kFrameSamples);
  gst_audio_encoder_set_frame_max(encoder, 1);
  return ok;
}

GstFlowReturn EncHandleFrame(GstAudioEncoder* encoder, GstBuffer* buffer) {
  auto* self = reinterpret_cast<QxG729Enc*>(encoder);
  if (!buffer) return GST_FLOW_OK;  // drain: nothing is held back
  GstMapInfo in;
  if (!gst_buffer_map(buffer, &in, GST_MAP_READ)) return GST_FLOW_ERROR;
  int16_t pcm[kFrameSamples] = {};
  size_t bytes = in.size < sizeof pcm ? in.size : sizeof pcm;
  memcpy(pcm, in.data, bytes);  // a short last frame is padded with silence
  gst_buffer_unmap(buffer, &in);
  uint8_t bits[kFrameBytes];
  uint8_t length = 0;
  Bcg729Library()->encode(self->ctx, pcm, bits, &length);
  // The encoder reports how many bytes it wrote, so the buffer takes that length and not
  // kFrameBytes.
  GstBuffer* out = gst_buffer_new_allocate(nullptr, length, nullptr);
  gst_buffer_fill(out, 0, bits, length);
  return gst_audio_encoder_finish_frame(encoder, out, kFrameSamples);
}

void qx_g729_enc_class_init(QxG729EncClass* klass) {
  auto* element_class = GST_ELEMENT_CLASS(klass);
  auto* encoder_class = GST_AUDIO_ENCODER_CLASS(klass);
  // Static because the element class goes on using the templates after this function returns.
  static GstStaticPadTemplate sink = GST_STATIC_PAD_TEMPLATE(
      "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(QX_G729_RAW_CAPS));
  static GstStaticPadTemplate src = GST_STATIC_PAD_TEMPLATE(
      "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(QX_G729_CAPS));
  gst_element_class_add_static_pad_template(element_class, &sink);
  gst_element_class_add_static_pad_template(element_class, &src);
  gst_element_class_set_static_metadata(element_class, "G.729 encoder", "Codec/Encoder/Audio",
                                        "G.729 through bcg729", "QX");
  encoder_class->start = EncStart;
  encoder_class->stop = EncStop;
  encoder_class->set_format = EncSetFormat;
  encoder_class->handle_frame = EncHandleFrame;
}

void qx_g729_enc_init(QxG729Enc* self) { self->ctx = nullptr; }

gboolean DecStart(GstAudioDecoder* decoder) {
  auto* self = reinterpret_cast<QxG729Dec*>(decoder);
  const Bcg729Api* lib = Bcg729Library();
  self->ctx = lib ? lib->decoder_init() : nullptr;
  return self->ctx != nullptr;
}

gboolean DecStop(GstAudioDecoder* decoder) {
  auto* self = reinterpret_cast<QxG729Dec*>(decoder);
  if (self->ctx) Bcg729Library()->decoder_close(self->ctx);
  self->ctx = nullptr;
  return TRUE;
}

// The incoming caps are not read: the sink template already fixes 8 kHz mono, so the output format
// is constant. It has to be set before DecHandleFrame finishes a frame, as the base class needs it
// to handle the samples.
gboolean DecSetFormat(GstAudioDecoder* decoder, GstCaps*) {
  GstAudioInfo info;
  gst_audio_info_set_format(&info, GST_AUDIO_FORMAT_S16LE, 8000, 1, nullptr);
  return gst_audio_decoder_set_output_format(decoder, &info);
}

GstFlowReturn DecHandleFrame(GstAudioDecoder* decoder, GstBuffer* buffer) {
  auto* self = reinterpret_cast<QxG729Dec*>(decoder);
  if (!buffer) return GST_FLOW_OK;
  GstMapInfo in;
  if (!gst_buffer_map(buffer, &in, GST_MAP_READ)) return GST_FLOW_ERROR;
  // A remainder of 2 bytes or more counts as one SID frame at the end; a single stray byte is
  // ignored. So 32 bytes are 3 + 1 = 4 frames, while 31 are 3.
  size_t frames = in.size / kFrameBytes + ((in.size % kFrameBytes) >= kSidBytes ? 1 : 0);
  // A SID frame fills 80 samples of 2 bytes like a full one: 4 frames need 640 bytes.
  GstBuffer* out = gst_buffer_new_allocate(nullptr, frames * kFrameSamples * 2, nullptr);
  GstMapInfo pcm;
  gst_buffer_map(out, &pcm, GST_MAP_WRITE);
  size_t pos = 0;
  for (size_t i = 0; i < frames; ++i) {
    size_t left = in.size - pos;
    // With 32 bytes, left runs 32, 22, 12, 2 and the lengths are 10, 10, 10, 2. A SID frame ahead
    // of a full one would be read as part of it, so it may only come last.
    uint8_t length = left >= static_cast<size_t>(kFrameBytes) ? kFrameBytes : kSidBytes;
    // The 0 says that the frame is not lost; the flag after it marks a SID frame, which yields
    // comfort noise.
    Bcg729Library()->decode(self->ctx, in.data + pos, length, 0, length == kSidBytes, 1,
                            reinterpret_cast<int16_t*>(pcm.data) + i * kFrameSamples);
    pos += length;
  }
  gst_buffer_unmap(out, &pcm);
  gst_buffer_unmap(buffer, &in);
  // The 1 releases the single input buffer this output was made from.
  return gst_audio_decoder_finish_frame(decoder, out, 1);
}

void qx_g729_dec_class_init(QxG729DecClass* klass) {
  auto* element_class = GST_ELEMENT_CLASS(klass);
  auto* decoder_class = GST_AUDIO_DECODER_CLASS(klass);
  static GstStaticPadTemplate sink = GST_STATIC_PAD_TEMPLATE(
      "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(QX_G729_CAPS));
  static GstStaticPadTemplate src = GST_STATIC_PAD_TEMPLATE(
      "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(QX_G729_RAW_CAPS));
  gst_element_class_add_static_pad_template(element_class, &sink);
  gst_element_class_add_static_pad_template(element_class, &src);
  gst_element_class_set_static_metadata(element_class, "G.729 decoder", "Codec/Decoder/Audio",
                                        "G.729 through bcg729", "QX");
  decoder_class->start = DecStart;
  decoder_class->stop = DecStop;
  decoder_class->set_format = DecSetFormat;
  decoder_class->handle_frame = DecHandleFrame;
}

void qx_g729_dec_init(QxG729Dec* self) { self->ctx = nullptr; }

}  // namespace

bool RegisterG729Elements() {
  // A null plugin registers the elements for this process only, and rank NONE keeps autopluggers
  // from choosing them, so pipelines must name them. If the encoder fails, the decoder is not
  // tried.
  return gst_element_register(nullptr, "qxg729enc", GST_RANK_NONE, qx_g729_enc_get_type()) &&
         gst_element_register(nullptr, "qxg729dec", GST_RANK_NONE, qx_g729_dec_get_type());
}

}  // namespace qx::engine
