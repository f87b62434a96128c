/*
 * Wraps protobuf messages for sending and unwraps received ones, with TProtobufCoder adding the
 * length prefix at both levels. Outgoing, MakeBody or EmptyBody fills an OutgoingBody and
 * EncodeEnvelope turns it into the frame. Incoming, HasReadableBody is tested before DecodeBody,
 * which goes through ReceivedBody only when the data may be scrambled. A plain length that is 0 or
 * absent marks an unscrambled body in both directions. InflateText stands apart and shares only
 * the atomic size limit with its setter.
 */
#include "schema/body.h"

#include <zlib.h>

#include <atomic>
#include <memory>
#include <new>

#include "foundation/scrambler.h"
#include "schema/coder.h"

namespace qx {

namespace {

std::atomic<size_t> g_inflateLimit{1u << 20};

}  // namespace

int FrameMessage(const google::protobuf::MessageLite& message, std::string* body) {
  TProtobufCoder coder;
  if (coder.EncodeMessage(message) != kOk) return err::kCodingFailed;
  body->assign(coder.Encoded());
  return kOk;
}

int MakeBody(uint32_t type, const google::protobuf::MessageLite& message, bool scramble,
             OutgoingBody* out) {
  *out = OutgoingBody();
  out->type = type;
  TProtobufCoder coder;
  if (coder.EncodeMessage(message) != kOk) return err::kCodingFailed;
  out->has_data = true;
  if (!scramble) {
    out->data.assign(coder.Encoded());
    return kOk;
  }
  try {
    out->data = ScrambleMessageBody(std::string(coder.Encoded()));
  } catch (const std::bad_alloc&) {
    *out = OutgoingBody();
    return err::kMissingArgument;
  }
  // Keeps the length from before padding: a 13-byte frame travels as 16 scrambled bytes with
  // plain_len 13, which is what ReceivedBody needs to drop the 3 padding bytes.
  out->plain_len = static_cast<uint32_t>(coder.m_nEncodedLen);
  return kOk;
}

OutgoingBody EmptyBody(uint32_t type) {
  OutgoingBody body;
  body.type = type;
  return body;
}

int EncodeEnvelope(const OutgoingBody& body, uint32_t client_no, std::string* frame) {
  MsgLiteInner envelope;
  envelope.set_type(body.type);
  if (body.has_data) envelope.set_data(body.data);
  envelope.set_clientno(client_no);
  if (body.plain_len != 0) envelope.set_plainlen(body.plain_len);
  if (body.has_simply_login_token) envelope.set_simplylogintoken(body.simply_login_token);
  TProtobufCoder coder;
  if (coder.EncodeMessage(envelope) != kOk) return err::kCodingFailed;
  frame->assign(coder.Encoded());
  return kOk;
}

bool HasReadableBody(const MsgLiteInner& envelope) {
  return envelope.errorcode() == kServerOk && !envelope.data().empty();
}

int ReceivedBody(const MsgLiteInner& envelope, std::string* framed) {
  const std::string& data = envelope.data();
  if (!envelope.has_plainlen() || envelope.plainlen() == 0) {
    *framed = data;
    return kOk;
  }
  const size_t plain = envelope.plainlen();
  // The test plain > data.size() must stand before the subtraction, which is unsigned and would
  // wrap. With plain 13, 16 bytes pass (16 - 13 = 3) while 24 are refused (24 - 13 = 11).
  if (data.empty() || data.size() % 8 != 0 || plain > data.size() || data.size() - plain >= 8) {
    return err::kCodingFailed;
  }
  *framed = UnscrambleMessageBody(data, plain);
  return framed->size() == plain ? kOk : err::kCodingFailed;
}

int DecodeBody(const MsgLiteInner& envelope, bool may_be_scrambled,
               google::protobuf::MessageLite* message) {
  // A plain body is decoded where it lies.
  if (!may_be_scrambled || !envelope.has_plainlen() || envelope.plainlen() == 0) {
    return TProtobufCoder::DecodeMessage(message, envelope.data()) == kOk ? kOk
                                                                               : err::kCodingFailed;
  }
  std::string framed;
  if (ReceivedBody(envelope, &framed) != kOk) return err::kCodingFailed;
  return TProtobufCoder::DecodeMessage(message, framed) == kOk ? kOk : err::kCodingFailed;
}

void SetInflateLimit(size_t bytes) { g_inflateLimit = bytes; }
size_t InflateLimit() { return g_inflateLimit; }

bool InflateText(std::string_view compressed, uint32_t uncompress_len, std::string* text) {
  // Tested before the allocation, so an oversized claimed length costs no memory.
  if (uncompress_len > g_inflateLimit.load()) return false;
  const size_t capacity = static_cast<size_t>(uncompress_len) + 1;
  std::unique_ptr<Bytef[]> buffer(new (std::nothrow) Bytef[capacity]());
  if (!buffer) return false;
  // Goes in as the room in the buffer and comes back as the bytes written; output that does not
  // fit makes uncompress fail instead of overrunning.
  uLongf produced = capacity;
  if (uncompress(buffer.get(), &produced, reinterpret_cast<const Bytef*>(compressed.data()),
                 static_cast<uLong>(compressed.size())) != Z_OK) {
    return false;
  }
  const auto* begin = reinterpret_cast<const char*>(buffer.get());
  // The scan is bounded by produced, so a text without a NUL is taken whole.
  size_t length = 0;
  while (length < produced && begin[length] != '\0') ++length;
  text->assign(begin, length);
  return true;
}

}  // namespace qx
