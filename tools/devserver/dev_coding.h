// Small helpers of the devserver's services: framing an inner message as the coder does,
// reading one back, and the wall-clock time stamp the service writes into what it stores.
#pragma once

#include <chrono>
#include <string>

#include "schema/coder.h"

namespace qxdev {

// The coder's length-prefixed bytes of m; empty when it does not encode.
inline std::string Encode(const google::protobuf::MessageLite& m) {
  TProtobufCoder coder;
  if (coder.EncodeMessage(m) != 0) return {};
  return std::string(coder.Encoded());
}

// False for an empty body or one that does not decode.
inline bool Decode(const std::string& body, google::protobuf::MessageLite* m) {
  return !body.empty() && TProtobufCoder::DecodeMessage(m, body) == 0;
}

// Milliseconds since 1970 as decimal text.
inline std::string NowMillisText() {
  using namespace std::chrono;
  return std::to_string(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace qxdev
