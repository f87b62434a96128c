// Thread start, sleeping and clocks. Every reading goes through the process clock
// (platform/clock.h), so tests can set the time.
#pragma once

#include <cstdint>
#include <cstddef>

// Thread procedure: takes the start argument, returns an exit code.
typedef unsigned (*WQThreadProc)(void* arg);
// A started thread. The handle belongs to the caller, who releases it with CloseWQThread
// (the thread runs on) or waits for the thread with WaitWQThread first.
typedef struct WQThread* WQThreadHandle;

// The log a thread start reports to: the exports write the SDK log, the service layers the
// service trace.
enum class WQThreadLog { kSdkLog, kServiceTrace };
// Starts proc(arg) on a new thread. Priority 0 normal, 15 time critical (best effort).
WQThreadHandle CreateWQThread(void* arg, WQThreadProc proc, int priority, WQThreadLog log);

// Joins the thread; stores its exit code when `exit_code` is given. False for a null handle,
// a handle already waited for, or a call from the thread itself.
bool WaitWQThread(WQThreadHandle thread, unsigned* exit_code);
// Releases the handle; a thread still running is left to finish on its own.
void CloseWQThread(WQThreadHandle thread);

// Sleeps microseconds / 1000 whole milliseconds (below 1000 only yields).
void SleepMicroseconds(uint32_t microseconds);

struct WQTimeVal {
  uint32_t tv_sec;   // low 32 bits of the seconds since the epoch
  uint32_t tv_usec;  // the milliseconds of the same reading, as microseconds
};

// Wall-clock milliseconds since 1970-01-01 00:00 UTC.
uint64_t GetTimeMs(WQTimeVal* tv = nullptr);
// "yyyymmddhhmmss" of the local time and a NUL; `buffer` holds at least 15 bytes.
void GetLocalTimeStamp(char* buffer);
// strftime of the current local time into `out`; returns that time in seconds since the epoch.
int64_t FormatLocalTime(const char* format, char* out, size_t size);
// strftime of the local time of `seconds`; returns the characters written (0 on failure).
int FormatTime(const char* format, int64_t seconds, char* out, size_t size);
// 1 = Sunday .. 7 = Saturday of the current local time.
int GetWeekday();
int SecondsSinceMidnight();
int SecondsSinceMidnightOf(int64_t seconds);
// Current time in whole seconds since the epoch.
int64_t CurrentSeconds();
// Seconds since the epoch to local broken-down time and back (the process clock's zone).
bool LocalTimeFromSeconds(int64_t seconds, struct tm* out);
int64_t SecondsFromLocalTime(struct tm* local);
