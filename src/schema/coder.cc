#include "schema/coder.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message_lite.h>
#include <google/protobuf/stubs/common.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <new>

#include "foundation/trace.h"

using google::protobuf::MessageLite;
using google::protobuf::io::CodedInputStream;
using google::protobuf::io::CodedOutputStream;

TProtobufCoder::~TProtobufCoder() {
  m_sEncodedData.reset();
  m_nEncodedLen = 0;
}

int TProtobufCoder::EncodeMessage(const MessageLite* message) {
  if (message == nullptr) return qx::err::kCoderBadArgument;
  m_sEncodedData.reset();
  m_nEncodedLen = 0;

  const size_t size = message->ByteSizeLong();
  // The runtime refuses messages of 2 GiB and more; so do we, before allocating.
  if (size > static_cast<size_t>(INT_MAX) - 16) return qx::err::kCoderWriteFailed;
  const size_t capacity = size + 8;
  // Only the tail past the frame is zeroed: the frame itself is written over at once.
  m_sEncodedData.reset(new (std::nothrow) char[capacity]);
  if (!m_sEncodedData) {
    log_message(__FILE__, __LINE__, "TProtobufCoder::EncodeMessage", TRACE_ERR,
                "ret=%d,m_sEncodedData new char retturn NULL", qx::err::kCoderBadArgument);
    return qx::err::kCoderBadArgument;
  }
  auto* start = reinterpret_cast<uint8_t*>(m_sEncodedData.get());
  uint8_t* body = CodedOutputStream::WriteVarint32ToArray(static_cast<uint32_t>(size), start);
  // ByteSizeLong has cached the sizes of the message and its sub-messages.
  uint8_t* end = message->SerializeWithCachedSizesToArray(body);
  if (end != body + size) return qx::err::kCoderWriteFailed;  // the message changed under us
  std::memset(end, 0, capacity - static_cast<size_t>(end - start));
  m_nEncodedLen = static_cast<int32_t>(end - start);
  return qx::kOk;
}

namespace {

// After a failed flat parse: tells a malformed field (171103) from a message that stopped at a
// zero or end-group tag inside its length (171104), by parsing again into a scratch copy.
int ClassifyFailedParse(const MessageLite& target, const uint8_t* data, int size) {
  std::unique_ptr<MessageLite> scratch(target.New());
  CodedInputStream stream(data, size);
  // A parse that runs to the end leaves the last tag alone; one that meets a zero or an
  // end-group tag records that tag. 1 is neither.
  stream.SetLastTag(1);
  if (!scratch->MergePartialFromCodedStream(&stream)) return qx::err::kCoderParseFailed;
  if (stream.LastTagWas(1)) return qx::err::kCoderParseFailed;
  // The fields before the stop were merged; a required one missing ranks first.
  if (!target.IsInitialized()) return qx::err::kCoderParseFailed;
  return qx::err::kCoderEndedEarly;
}

// The frame's length as CodedInputStream::ReadVarint32 reads it, without building a stream
// for five bytes: up to ten bytes, of which the low 32 bits count; false when the input ends
// first or the tenth byte still goes on.
bool ReadLengthPrefix(const uint8_t* p, int size, uint32_t* value, int* used) {
  uint32_t v = 0;
  for (int i = 0; i < 10 && i < size; ++i) {
    const uint8_t b = p[i];
    if (i < 5) v |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) {
      *value = v;
      *used = i + 1;
      return true;
    }
  }
  return false;
}

}  // namespace

int TProtobufCoder::DecodeMessage(MessageLite* pmLite, const void* inputData, int32_t length) {
  if (pmLite == nullptr || inputData == nullptr || length <= 0) {
    log_message(__FILE__, __LINE__, "TProtobufCoder::DecodeMessage", TRACE_ERR,
                "ret=%d,pmLite=%p,inputData=%p,length=%d", qx::err::kCoderBadArgument,
                static_cast<void*>(pmLite), inputData, length);
    return qx::err::kCoderBadArgument;
  }
  const auto* bytes = static_cast<const uint8_t*>(inputData);
  uint32_t declared = 0;
  int prefix = 0;
  if (!ReadLengthPrefix(bytes, length, &declared, &prefix)) {
    log_message(__FILE__, __LINE__, "TProtobufCoder::DecodeMessage", TRACE_ERR, "ret=%d",
                qx::err::kCoderNoPrefix);
    return qx::err::kCoderNoPrefix;
  }
  const int available = length - prefix;
  int limit = static_cast<int32_t>(declared);
  if (limit < 0 || limit > available) limit = available;

  const uint8_t* body = bytes + prefix;
  // The runtime's flat-array merge: it keeps present fields, leaves required fields to us, and
  // fails unless the parse ends exactly at the limit. 3.21 exposes it only under internal.
  const bool parsed = google::protobuf::internal::MergeFromImpl<false>(
      google::protobuf::StringPiece(reinterpret_cast<const char*>(body), limit), pmLite,
      MessageLite::kMergePartial);
  int result = qx::kOk;
  if (!parsed) {
    result = ClassifyFailedParse(*pmLite, body, limit);
  } else if (!pmLite->IsInitialized()) {
    result = qx::err::kCoderParseFailed;
  }
  if (result != qx::kOk) {
    log_message(__FILE__, __LINE__, "TProtobufCoder::DecodeMessage", TRACE_ERR, "ret=%d",
                result);
  }
  return result;
}

int TProtobufCoder::DecodeMessage(MessageLite* pmLite, std::string_view input) {
  if (input.size() > static_cast<size_t>(INT32_MAX)) input = input.substr(0, INT32_MAX);
  return DecodeMessage(pmLite, input.data(), static_cast<int32_t>(input.size()));
}

namespace qx {

namespace {

const char* const kSchemaFiles[] = {
#include "schema_files.inc"
};

}  // namespace

void CheckSchemaRuntime() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Generated with protoc 3.21; the runtime must be at least 3.21.0.
    for (const char* file : kSchemaFiles) {
      google::protobuf::internal::VerifyVersion(GOOGLE_PROTOBUF_VERSION, 3021000, file);
    }
  });
}

namespace {
const bool kRuntimeChecked = (CheckSchemaRuntime(), true);
}  // namespace

}  // namespace qx
