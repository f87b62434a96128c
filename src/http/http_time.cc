/*
 * Cuts system-clock time to whole seconds and steady-clock time to whole milliseconds; the steady
 * clock's start is unspecified, so only differences between its readings mean anything.
 */
#include "http/http_time.h"

#include <chrono>

namespace qx {

int64_t HttpWallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

uint64_t HttpMonotonicMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace qx
