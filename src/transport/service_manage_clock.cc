/*
 * Cuts monotonic milliseconds down to whole seconds: 2999 gives 2.
 */
#include "transport/service_manage_clock.h"

#include "platform/clock.h"

int64_t ServiceNowSeconds() { return static_cast<int64_t>(qx::MonotonicMs() / 1000); }
