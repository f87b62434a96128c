// The transport reads time only through this, so that tests can move it by hand.
#pragma once

#include <chrono>
#include <cstdint>

namespace qx::transport {

inline uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace qx::transport
