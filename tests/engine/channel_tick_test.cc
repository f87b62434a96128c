// A channel's tick against stamps taken after the tick read its clock: the tick reads the time
// once for every channel, while a packet or a receive start stamps its own time meanwhile.
#include <gtest/gtest.h>

#include <atomic>

#include "engine/engine_internal.h"

namespace {

std::atomic<int> g_fired{0};
int OnTimeout(int) { return ++g_fired; }

TEST(ChannelTick, APacketStampedAfterTheTicksClockReadingIsNoTimeOut) {
  struct Row {
    const char* what;
    uint64_t last_rx_offset_us;  // past the tick's reading
    uint64_t tick_at_us;         // relative to the tick's reading
    int fired;
  };
  const Row rows[] = {
      {"a packet a moment after the reading", 500, 0, 0},
      {"a receive start long after the reading", 3'000'000, 0, 0},
      {"silence just short of the time-out", 0, 1'999'999, 0},
      {"silence of the whole time-out", 0, 2'000'000, 1},
  };
  for (const Row& r : rows) {
    g_fired = 0;
    qx::engine::Channel c(1, false);
    const uint64_t reading = c.created_us + 10'000'000;
    {
      std::lock_guard<std::mutex> lock(c.mu);
      c.receiving = true;
      c.timeout_s = 2;
      c.on_timeout = OnTimeout;
      c.last_rx_us = reading + r.last_rx_offset_us;
    }
    c.OnTick(reading + r.tick_at_us);
    EXPECT_EQ(r.fired, g_fired.load()) << r.what;
  }
}

}  // namespace
