// The monotonic clock of the signalling side: request time-outs, the flood window and relogin
// pacing all read it; tests move it with the process clock (platform/clock.h).
#pragma once

#include <cstdint>

// Whole seconds of the monotonic clock.
int64_t ServiceNowSeconds();
