// The frame splitter over any byte stream: cutting the stream anywhere must not change which
// frames come out, and nothing is read past the bytes held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "transport/tcp_frame.h"

namespace {

struct Outcome {
  std::vector<std::string> frames;
  int heartbeats = 0;
  bool invalid = false;
  size_t left = 0;
};

// Splits `data` fed in pieces of the given sizes, keeping unconsumed bytes as the transport does.
Outcome Feed(const uint8_t* data, size_t len, const std::vector<size_t>& pieces) {
  Outcome out;
  std::vector<uint8_t> held;
  size_t at = 0;
  for (size_t i = 0; at < len; ++i) {
    const size_t n = i < pieces.size() ? std::min(pieces[i], len - at) : len - at;
    held.insert(held.end(), data + at, data + at + n);
    at += n;
    const size_t used = qx::transport::SplitFrames(held.data(), held.size(), &out.invalid,
                                                   [&](const qx::transport::FrameSpan& f) {
      if (f.offset + f.size > held.size()) std::abort();
      if (f.kind == qx::transport::FrameSpan::kHeartbeat) {
        ++out.heartbeats;
      } else {
        out.frames.emplace_back(reinterpret_cast<const char*>(held.data() + f.offset), f.size);
      }
      return true;
    });
    if (used > held.size()) std::abort();
    if (out.invalid) return out;
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(used));
  }
  out.left = held.size();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte chooses how the rest is cut.
  const uint8_t seed = data[0];
  ++data;
  --size;
  const Outcome whole = Feed(data, size, {});
  std::vector<size_t> pieces;
  for (size_t i = 0, step = 1 + seed % 7; i < size; i += step) pieces.push_back(step);
  const Outcome cut = Feed(data, size, pieces);
  if (whole.invalid != cut.invalid || whole.heartbeats != cut.heartbeats ||
      whole.frames != cut.frames || whole.left != cut.left) {
    std::abort();
  }
  for (const std::string& f : whole.frames) {
    size_t body = 0, head = 0;
    if (qx::transport::ParseFrameHead(reinterpret_cast<const uint8_t*>(f.data()), f.size(), &body, &head) !=
            qx::transport::FrameHead::kComplete ||
        head + body != f.size() || body > qx::transport::kMaxFrameBody) {
      std::abort();
    }
  }
  return 0;
}
