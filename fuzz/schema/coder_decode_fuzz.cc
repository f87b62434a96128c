// Decodes any bytes as an envelope and as the richest inner messages; whatever decodes must
// encode and decode again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "call/CallEventData.pb.h"
#include "login/DZREventData.pb.h"
#include "login/MsgLite.pb.h"
#include "login/UserAuthResp.pb.h"
#include "schema/coder.h"

namespace {

template <typename Message>
void RoundTrip(const uint8_t* data, size_t size) {
  Message m;
  if (TProtobufCoder::DecodeMessage(&m, data, static_cast<int32_t>(size)) != qx::kOk) return;
  TProtobufCoder first;
  if (first.EncodeMessage(m) != qx::kOk) abort();
  Message again;
  if (TProtobufCoder::DecodeMessage(&again, first.Encoded()) != qx::kOk) abort();
  TProtobufCoder second;
  if (second.EncodeMessage(again) != qx::kOk || second.Encoded() != first.Encoded()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  RoundTrip<MsgLiteInner>(data, size);
  RoundTrip<UserAuthRespInner>(data, size);
  RoundTrip<DZRDataInner>(data, size);
  RoundTrip<CallEventDataInner>(data, size);
  return 0;
}
