/*
 * Encodes and decodes the varint length head in front of each frame, and builds whole frames from
 * it.
 */
#include "transport/tcp_frame.h"

namespace qx::transport {

FrameHead ParseFrameHead(const uint8_t* data, size_t len, size_t* body_len, size_t* head_len) {
  uint64_t value = 0;
  for (size_t i = 0; i < kMaxHeadBytes; ++i) {
    if (i == len) return FrameHead::kPartial;
    // Seven bits per byte, lowest group first: 0xac 0x02 gives 44 + (2 << 7) = 300 with a head of
    // two bytes.
    const uint8_t b = data[i];
    value |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
    // Past 0x100000 the frame is refused whatever follows, so there is no need to see the end.
    if (value > kMaxFrameBody) return FrameHead::kInvalid;
    if ((b & 0x80) == 0) {
      *body_len = static_cast<size_t>(value);
      *head_len = i + 1;
      return FrameHead::kComplete;
    }
  }
  return FrameHead::kInvalid;
}

size_t AppendFrameHead(uint64_t value, std::vector<uint8_t>* out) {
  size_t n = 0;
  // The body runs at least once, so 0 still produces its one byte.
  do {
    uint8_t b = value & 0x7f;
    value >>= 7;
    if (value) b |= 0x80;
    out->push_back(b);
    ++n;
  } while (value);
  return n;
}

std::vector<uint8_t> MakeFrame(const uint8_t* body, size_t len) {
  std::vector<uint8_t> frame;
  // Room for the longest head avoids a second allocation.
  frame.reserve(len + kMaxHeadBytes);
  AppendFrameHead(len, &frame);
  frame.insert(frame.end(), body, body + len);
  return frame;
}

}  // namespace qx::transport
