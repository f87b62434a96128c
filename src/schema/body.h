// Bodies of envelopes: the framed inner message a request carries (scrambled for the two
// request types that require it) and the body a reply or push brings back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/error_codes.h"
#include "login/MsgLite.pb.h"

namespace qx {

// A request ready to be wrapped in its envelope.
struct OutgoingBody {
  uint32_t type = 0;
  bool has_data = false;
  std::string data;        // the framed inner message, scrambled when plain_len is not 0
  uint32_t plain_len = 0;  // the framed length before padding and scrambling
  bool has_simply_login_token = false;
  std::string simply_login_token;
};

// Frames `message` as the body of an envelope of `type`. With `scramble` the framed bytes are
// zero-padded to a multiple of 8 and scrambled with the message key, and plain_len records the
// framed length. 171132 when the message does not encode.
int MakeBody(uint32_t type, const google::protobuf::MessageLite& message, bool scramble,
             OutgoingBody* out);
// The coder's length-prefixed bytes of `message` in *body: 0, or 171132 (body untouched) when
// it does not encode.
int FrameMessage(const google::protobuf::MessageLite& message, std::string* body);
// An envelope of `type` without data.
OutgoingBody EmptyBody(uint32_t type);
// The frame that goes on the link: the envelope of `body` with `client_no`, framed.
int EncodeEnvelope(const OutgoingBody& body, uint32_t client_no, std::string* frame);

// True when a reply or push has a body to read: errorCode 200 and non-empty data.
bool HasReadableBody(const MsgLiteInner& envelope);

// The framed inner message of a received envelope. When plainLen is present and not 0 the
// data is unscrambled first; scrambled data is refused (171132) when its length is not a
// multiple of 8, when plainLen exceeds it, or when it exceeds plainLen by 8 or more.
int ReceivedBody(const MsgLiteInner& envelope, std::string* framed);
// Decodes the body into `message`: 0, or 171132 when it does not decode. Only the readers of
// bodies that may arrive scrambled pass `may_be_scrambled`; the others decode data as it is.
int DecodeBody(const MsgLiteInner& envelope, bool may_be_scrambled,
               google::protobuf::MessageLite* message);

// Largest text that an inflate may produce (1 MiB unless set otherwise).
void SetInflateLimit(size_t bytes);
size_t InflateLimit();
// Inflates a compressed text of `uncompress_len` bytes; the text ends at its first NUL.
// False when the length passes the limit or zlib reports an error.
bool InflateText(std::string_view compressed, uint32_t uncompress_len, std::string* text);

}  // namespace qx
