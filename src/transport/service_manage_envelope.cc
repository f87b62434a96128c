/*
 * Packs a message type, a serial and body bytes into a MsgLiteInner and frames it, or parses a
 * frame back into one. Both encoders fill an envelope and finish in FrameOf; both decoders clear
 * their target and parse through TProtobufCoder. The accessors at the end let callers that know
 * MsgLiteInner only by its forward declaration read its fields.
 */
#include "transport/service_manage_envelope.h"

#include "login/MsgLite.pb.h"
#include "foundation/error_codes.h"
#include "schema/coder.h"

namespace {

// The frame is assigned only once encoding has succeeded, so a failure leaves the caller's string
// as it was. Whatever code the coder fails with, the caller sees kCodingFailed.
int FrameOf(const MsgLiteInner& env, std::string* frame) {
  TProtobufCoder coder;
  if (coder.EncodeMessage(&env) != qx::kOk) return qx::err::kCodingFailed;
  frame->assign(coder.Encoded());
  return 0;
}

}  // namespace

int EncodeEnvelopeFrame(int type, uint32_t clientNo, const uint8_t* data, int len, const std::string* simplyToken,
                        std::string* frame) {
  MsgLiteInner env;
  env.set_type(static_cast<uint32_t>(type));
  // A null pointer or a length of 0 or less leaves the field unset. The length test also keeps a
  // negative len from turning into a huge size_t.
  if (data != nullptr && len > 0) env.set_data(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
  env.set_clientno(clientNo);
  if (simplyToken) env.set_simplylogintoken(*simplyToken);
  return FrameOf(env, frame);
}

int EncodeLocalReplyFrame(int type, uint32_t clientNo, int errorCode, std::string* frame) {
  MsgLiteInner env;
  env.set_type(static_cast<uint32_t>(type));
  env.set_clientno(clientNo);
  // A negative code survives the unsigned field: -1 travels as 4294967295, and a reader that casts
  // it back to int gets -1 again.
  env.set_errorcode(static_cast<uint32_t>(errorCode));
  return FrameOf(env, frame);
}

int DecodeEnvelopeFrame(const uint8_t* bytes, int length, EnvelopeView* view) {
  // Read for its head only, on the transport thread for every frame: one envelope per thread
  // keeps the body's storage from frame to frame.
  thread_local MsgLiteInner env;
  env.Clear();
  int ret = TProtobufCoder::DecodeMessage(&env, bytes, length);
  // On failure the view is left untouched and may still hold an earlier frame's values, so the
  // result has to be checked before the view is read.
  if (ret != 0) return ret;
  // An absent field reads as its default value, so the has flags are what tells a missing type or
  // serial from one that was sent with that value.
  view->hasType = env.has_type();
  view->hasClientNo = env.has_clientno();
  view->type = env.type();
  view->clientNo = env.clientno();
  view->errorCode = env.errorcode();
  return 0;
}

bool DecodeEnvelope(const uint8_t* bytes, int length, MsgLiteInner* env) {
  env->Clear();
  return TProtobufCoder::DecodeMessage(env, bytes, length) == 0;
}

uint32_t EnvelopeType(const MsgLiteInner& env) { return env.type(); }
bool EnvelopeHasType(const MsgLiteInner& env) { return env.has_type(); }
uint32_t EnvelopeClientNo(const MsgLiteInner& env) { return env.clientno(); }
bool EnvelopeHasClientNo(const MsgLiteInner& env) { return env.has_clientno(); }
uint32_t EnvelopeErrorCode(const MsgLiteInner& env) { return env.errorcode(); }
// The reference points into env and lasts only until that envelope is cleared, changed or
// destroyed.
const std::string& EnvelopeData(const MsgLiteInner& env) { return env.data(); }
