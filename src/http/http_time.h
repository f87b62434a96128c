// The clock readings of the HTTP code: the wall clock for the Date header, the monotonic clock
// for every time-out.
#pragma once

#include <cstdint>

namespace qx {

int64_t HttpWallSeconds();
uint64_t HttpMonotonicMs();

}  // namespace qx
