// Framing of the signalling stream: each frame is a base-128 varint length head (1 to 10 bytes,
// least significant group first) followed by that many envelope bytes. A head of 0 is a
// heartbeat. Pure functions, shared by the transport and the devserver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx::transport {

constexpr size_t kMaxFrameBody = 0x100000;  // 1 MiB, the largest envelope either side accepts
constexpr size_t kMaxHeadBytes = 10;

enum class FrameHead {
  kComplete,  // head parsed: *body_len and *head_len are set
  kPartial,   // the bytes end inside the head: wait for more
  kInvalid,   // longer than ten bytes or a length above kMaxFrameBody
};

// Parses the length head at the start of `data`. The value is gathered in 64 bits, so an
// overlong head can never alias a small length.
FrameHead ParseFrameHead(const uint8_t* data, size_t len, size_t* body_len, size_t* head_len);

// Appends the varint of `value` to `out`; returns the head size.
size_t AppendFrameHead(uint64_t value, std::vector<uint8_t>* out);
// `body` as one frame: head plus body.
std::vector<uint8_t> MakeFrame(const uint8_t* body, size_t len);

// What SplitFrames found at the front of a buffer.
struct FrameSpan {
  enum Kind { kFrame, kHeartbeat } kind;
  size_t offset;  // start of the head
  size_t size;    // head plus body
};

// Walks `data` frame by frame, calling `sink(const FrameSpan&)` for each complete frame or
// heartbeat in order; `sink` returns false to stop early. Returns the bytes consumed; sets
// *invalid when a bad head stopped the walk (the caller drops the stream).
template <typename Sink>
size_t SplitFrames(const uint8_t* data, size_t len, bool* invalid, Sink&& sink) {
  *invalid = false;
  size_t pos = 0;
  while (pos < len) {
    size_t body = 0, head = 0;
    FrameHead h = ParseFrameHead(data + pos, len - pos, &body, &head);
    if (h == FrameHead::kPartial) break;
    if (h == FrameHead::kInvalid) {
      *invalid = true;
      break;
    }
    if (len - pos - head < body) break;
    FrameSpan span{body == 0 ? FrameSpan::kHeartbeat : FrameSpan::kFrame, pos, head + body};
    pos += head + body;
    if (!sink(span)) break;
  }
  return pos;
}

}  // namespace qx::transport
