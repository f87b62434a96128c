// The one clock of the process. Every time-out, rate limit and time stamp reads it, so a
// test can install a ManualClock and move time by hand instead of sleeping.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

namespace qx {

// Wall-clock time since 1970-01-01 00:00 UTC.
struct WallTime {
  int64_t seconds = 0;
  int32_t micros = 0;  // 0 .. 999,999
};

class Clock {
 public:
  // Monotonic microseconds from an arbitrary origin; never goes back.
  virtual uint64_t SteadyMicros() const = 0;
  virtual WallTime Wall() const = 0;
  // Broken-down local time of `seconds`; false when it cannot be converted.
  virtual bool ToLocal(int64_t seconds, std::tm* out) const = 0;
  // Inverse of ToLocal (the `tm_isdst` field may be adjusted); -1 when out of range.
  virtual int64_t FromLocal(std::tm* local) const = 0;

 protected:
  // Never deleted through this interface. Trivial, so the system clock outlives every static
  // destructor that still logs at exit.
  ~Clock() = default;
};

// The clock in use: the system clock unless a test installed another.
const Clock& CurrentClock();
// Installs `clock` for the whole process (nullptr restores the system clock). The caller
// keeps ownership and must uninstall it before destroying it.
void InstallClock(const Clock* clock);

// Short forms of the current clock's readings.
uint64_t MonotonicMs();
uint64_t MonotonicUs();
WallTime WallNow();
uint64_t WallMs();
bool LocalTimeOf(int64_t seconds, std::tm* out);
// Current local time with milliseconds; false when the conversion fails.
bool LocalNow(std::tm* out, int* millis = nullptr, int64_t* seconds = nullptr);

// A clock that moves only when told to. Local time is UTC shifted by a fixed offset, so
// results do not depend on the machine's time zone. Safe to read from any thread.
class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t wall_ms = 1500000000000LL, int utc_offset_seconds = 0);

  void AdvanceMs(uint64_t ms) { AdvanceUs(ms * 1000); }
  void AdvanceUs(uint64_t us);
  // Sets the wall clock (the monotonic clock is left alone).
  void SetWallMs(int64_t wall_ms);
  void SetUtcOffset(int seconds) { offset_.store(seconds); }

  uint64_t SteadyMicros() const override { return steady_us_.load(); }
  WallTime Wall() const override;
  bool ToLocal(int64_t seconds, std::tm* out) const override;
  int64_t FromLocal(std::tm* local) const override;

 private:
  std::atomic<uint64_t> steady_us_{1000000};
  std::atomic<int64_t> wall_us_;
  std::atomic<int> offset_;
};

// Installs a ManualClock for the lifetime of the object (tests).
class ScopedManualClock {
 public:
  explicit ScopedManualClock(int64_t wall_ms = 1500000000000LL, int utc_offset_seconds = 0)
      : clock_(wall_ms, utc_offset_seconds) {
    InstallClock(&clock_);
  }
  ~ScopedManualClock() { InstallClock(nullptr); }
  ScopedManualClock(const ScopedManualClock&) = delete;
  ScopedManualClock& operator=(const ScopedManualClock&) = delete;
  ManualClock* operator->() { return &clock_; }
  ManualClock& clock() { return clock_; }

 private:
  ManualClock clock_;
};

}  // namespace qx
