// TProtobufCoder frames a message as a varint32 length followed by the message bytes, and
// reads such a frame back. The same framing carries the envelope on the link and the inner
// message inside the envelope's data.
//
// The protobuf runtime is never shut down while the process lives: messages stay usable after
// the SDK is torn down and set up again.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "foundation/error_codes.h"

namespace google {
namespace protobuf {
class MessageLite;
}
}  // namespace google

class TProtobufCoder {
 public:
  TProtobufCoder() = default;
  ~TProtobufCoder();
  TProtobufCoder(const TProtobufCoder&) = delete;
  TProtobufCoder& operator=(const TProtobufCoder&) = delete;

  // Frames `message` into m_sEncodedData: the varint32 of its size, the message, then zero
  // bytes up to the end of the array (size + 8 bytes). Required fields are not checked.
  int EncodeMessage(const google::protobuf::MessageLite* message);
  int EncodeMessage(const google::protobuf::MessageLite& message) { return EncodeMessage(&message); }

  // Merges the frame at `inputData` into `pmLite`. Bytes after the declared length are not
  // read; a declared length beyond the input is cut to the input's end.
  static int DecodeMessage(google::protobuf::MessageLite* pmLite, const void* inputData,
                           int32_t length);
  static int DecodeMessage(google::protobuf::MessageLite* pmLite, std::string_view input);

  // The last encoding; empty when there is none.
  std::string_view Encoded() const {
    return m_nEncodedLen > 0 ? std::string_view(m_sEncodedData.get(), m_nEncodedLen)
                             : std::string_view();
  }

  std::unique_ptr<char[]> m_sEncodedData;
  int32_t m_nEncodedLen = 0;
};

namespace qx {

// Checks, once per process, that the protobuf runtime is the release every schema file was
// generated for (or a newer compatible one); a mismatch stops the process, as the runtime's
// own check does. Runs at load time; calling it again is cheap.
void CheckSchemaRuntime();

}  // namespace qx
