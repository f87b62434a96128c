/*
 * Serves time through one atomic pointer to a Clock, which starts at a constant system clock and
 * is swapped by InstallClock. The free functions load that pointer on each call and forward to it,
 * so a swap takes effect at the next reading. The system clock asks the operating system and the C
 * library's time zone, while ManualClock computes everything from its own atomic counters and
 * offset.
 */
#include "platform/clock.h"

#include <time.h>

#include <mutex>
#include <type_traits>

namespace qx {
namespace {

class SystemClock : public Clock {
 public:
  constexpr SystemClock() = default;  // ready before any static initialiser reads the time
  uint64_t SteadyMicros() const override {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
  }
  WallTime Wall() const override {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return WallTime{int64_t(ts.tv_sec), int32_t(ts.tv_nsec / 1000)};
  }
  // glibc re-reads the time zone inside these under a lock of its own that the thread
  // sanitizer cannot see; one lock of ours keeps them in order for it.
  bool ToLocal(int64_t seconds, std::tm* out) const override {
    time_t t = time_t(seconds);
    std::lock_guard<std::mutex> lock(zone_lock_);
    return localtime_r(&t, out) != nullptr;
  }
  int64_t FromLocal(std::tm* local) const override {
    std::lock_guard<std::mutex> lock(zone_lock_);
    return int64_t(mktime(local));
  }

 private:
  // Mutable because the conversions that lock it are const.
  mutable std::mutex zone_lock_;
};

static_assert(std::is_trivially_destructible<SystemClock>::value,
              "the system clock must stay usable during static destruction");
const SystemClock kSystemClock;
std::atomic<const Clock*> g_clock{&kSystemClock};

}  // namespace

// The acquire pairs with the release in InstallClock: a thread that sees a new pointer also sees
// the clock object fully built.
const Clock& CurrentClock() { return *g_clock.load(std::memory_order_acquire); }

void InstallClock(const Clock* clock) {
  g_clock.store(clock ? clock : &kSystemClock, std::memory_order_release);
}

uint64_t MonotonicUs() { return CurrentClock().SteadyMicros(); }
uint64_t MonotonicMs() { return CurrentClock().SteadyMicros() / 1000u; }
WallTime WallNow() { return CurrentClock().Wall(); }

uint64_t WallMs() {
  WallTime w = WallNow();
  return uint64_t(w.seconds) * 1000u + uint64_t(w.micros / 1000);
}

bool LocalTimeOf(int64_t seconds, std::tm* out) { return CurrentClock().ToLocal(seconds, out); }

bool LocalNow(std::tm* out, int* millis, int64_t* seconds) {
  // One reference serves both the reading and the conversion, so a clock installed in between
  // cannot supply the zone for another clock's time. On failure `millis` and `seconds` are left
  // unwritten.
  const Clock& clock = CurrentClock();
  WallTime w = clock.Wall();
  if (!clock.ToLocal(w.seconds, out)) return false;
  if (millis) *millis = w.micros / 1000;
  if (seconds) *seconds = w.seconds;
  return true;
}

ManualClock::ManualClock(int64_t wall_ms, int utc_offset_seconds)
    : wall_us_(wall_ms * 1000), offset_(utc_offset_seconds) {}

void ManualClock::AdvanceUs(uint64_t us) {
  steady_us_.fetch_add(us);
  wall_us_.fetch_add(int64_t(us));
}

void ManualClock::SetWallMs(int64_t wall_ms) { wall_us_.store(wall_ms * 1000); }

WallTime ManualClock::Wall() const {
  int64_t us = wall_us_.load();
  int64_t s = us / 1000000;
  int64_t rest = us % 1000000;
  // Division truncates toward zero, so times before 1970 are moved down a second to keep micros in
  // 0..999,999: -1 us becomes -1 s and 999,999 us.
  if (rest < 0) {
    rest += 1000000;
    --s;
  }
  return WallTime{s, int32_t(rest)};
}

bool ManualClock::ToLocal(int64_t seconds, std::tm* out) const {
  // The offset is added first and the sum broken down as UTC: second 0 with an offset of 3600
  // reads 01:00.
  time_t t = time_t(seconds + offset_.load());
  if (!gmtime_r(&t, out)) return false;
  out->tm_isdst = 0;
  return true;
}

int64_t ManualClock::FromLocal(std::tm* local) const {
  // Cleared to match ToLocal, as a fixed offset has no daylight saving; timegm then reads the
  // fields as UTC and the offset is taken off again.
  local->tm_isdst = 0;
  return int64_t(timegm(local)) - offset_.load();
}

}  // namespace qx
