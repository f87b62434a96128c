/*
 * Checks that a scoped manual clock takes over both wall and monotonic readings while it lives,
 * and that the system clock answers again afterwards.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(Clock, ManualClockIsInstalledAndRemoved) {
  uint64_t before = qx::MonotonicMs();
  {
    qx::ScopedManualClock clock(86400 * 1000 + 1500, 3600);  // 1970-01-02 00:00:01.5 UTC
    EXPECT_EQ(qx::WallMs(), uint64_t(86400 * 1000 + 1500));
    std::tm tm;
    int millis = 0;
    ASSERT_TRUE(qx::LocalNow(&tm, &millis));
    EXPECT_EQ(tm.tm_hour, 1);  // one hour east of UTC
    EXPECT_EQ(tm.tm_mday, 2);
    EXPECT_EQ(millis, 500);
    // FromLocal takes the hour's offset off again: 01:00:01 local on the 2nd is 86401 seconds UTC.
    EXPECT_EQ(qx::CurrentClock().FromLocal(&tm), 86400 + 1);
    uint64_t steady = qx::MonotonicUs();
    clock->AdvanceUs(250);
    EXPECT_EQ(qx::MonotonicUs(), steady + 250);
    clock->SetWallMs(-1500);  // before the epoch still splits correctly
    // Seconds round down, not towards zero, so micros stay positive: -1500 ms is -2 s plus 500000
    // us.
    EXPECT_EQ(qx::WallNow().seconds, -2);
    EXPECT_EQ(qx::WallNow().micros, 500000);
  }
  // Back on the system clock: monotonic, and the wall clock is after 2020.
  uint64_t after = qx::MonotonicMs();
  EXPECT_GE(after, before);
  EXPECT_GT(qx::WallMs(), 1577836800000ULL);
}

TEST(Clock, ManualClockReadFromManyThreads) {
  qx::ScopedManualClock clock(0);
  std::thread mover([&] {
    for (int i = 0; i < 1000; ++i) clock->AdvanceMs(1);
  });
  uint64_t last = 0;
  for (int i = 0; i < 1000; ++i) {
    uint64_t now = qx::MonotonicMs();
    EXPECT_GE(now, last);
    last = now;
  }
  // Joined first, so that all 1000 steps of 1 ms are in the final reading.
  mover.join();
  EXPECT_EQ(qx::WallMs(), 1000u);
}

}  // namespace
