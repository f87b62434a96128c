/*
 * Starts, joins and releases threads behind a small handle, and answers sleep and time questions.
 * A started thread stores its exit code in a shared cell, which the wait reads after the join;
 * closing a handle detaches the thread and frees the handle at once. The functions that need local
 * time convert through the process clock and give an empty text, 0, -1 or false when that
 * conversion fails.
 */
#include "foundation/timeutil.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

#include "foundation/qxlog.h"
#include "foundation/trace.h"
#include "platform/clock.h"
#include "platform/thread.h"

struct WQThread {
  qx::Thread thread;
  // Shared with the running body, which may outlive the handle.
  std::shared_ptr<std::atomic<unsigned>> exit_code = std::make_shared<std::atomic<unsigned>>(0);
  // Set after the join, so a second wait on the handle returns false instead of joining again.
  bool waited = false;
};

namespace {

// Both logs see the same start; the service trace is told less.
struct ThreadLog {
  void (*begin)();
  void (*failed)();
  void (*priority_set)();
  void (*resumed)();
};

constexpr const char* kSdkName = "qxsdk::CreateWQThread";
constexpr const char* kServiceName = "VoqClientXUW::CreateWQThread";
constexpr const char* kServiceFile = "source\\Utility\\common";

const ThreadLog kSdkThreadLog = {
    [] { PrintQXLog(__LINE__, "      %s begin", kSdkName); },
    [] { PrintQXLog(__LINE__, "      %s hThread==NULL", kSdkName); },
    [] { PrintQXLog(__LINE__, "      %s SetThreadPriority", kSdkName); },
    [] { PrintQXLog(__LINE__, "      %s ResumeThread", kSdkName); },
};

const ThreadLog kServiceThreadLog = {
    [] { log_message(kServiceFile, __LINE__, kServiceName, TRACE_INFO, "%s", ""); },
    [] { log_message(kServiceFile, __LINE__, kServiceName, TRACE_ERR, "_beginthreadex,NULL\n"); },
    nullptr,
    nullptr,
};

WQThreadHandle StartThread(const ThreadLog& log, void* arg, WQThreadProc proc, int priority) {
  log.begin();
  if (!proc) {
    log.failed();
    return nullptr;
  }
  auto* handle = new WQThread;
  // The thread applies the priority itself before the procedure runs, so the procedure
  // never runs at the default priority.
  bool started = handle->thread.Start(
      "wq-thread", [code = handle->exit_code, arg, proc] { code->store(proc(arg)); }, priority);
  if (!started) {
    delete handle;
    log.failed();
    return nullptr;
  }
  // The service table has null for these two steps, the SDK table has both.
  if (log.priority_set) log.priority_set();
  if (log.resumed) log.resumed();
  return handle;
}

}  // namespace

WQThreadHandle CreateWQThread(void* arg, WQThreadProc proc, int priority, WQThreadLog log) {
  return StartThread(log == WQThreadLog::kSdkLog ? kSdkThreadLog : kServiceThreadLog, arg, proc,
                     priority);
}

bool WaitWQThread(WQThreadHandle thread, unsigned* exit_code) {
  // A thread that joined itself would wait for its own end, hence the id check.
  if (!thread || thread->waited || thread->thread.id() == std::this_thread::get_id()) return false;
  thread->thread.Join();
  thread->waited = true;
  if (exit_code) *exit_code = thread->exit_code->load();
  return true;
}

void CloseWQThread(WQThreadHandle thread) {
  if (!thread) return;
  thread->thread.Detach();
  delete thread;
}

void SleepMicroseconds(uint32_t microseconds) {
  uint32_t ms = microseconds / 1000;
  if (ms == 0) {
    sched_yield();
    return;
  }
  // 2,500,000 microseconds are 2,500 ms here: 2 s and 500,000,000 ns. The part below a millisecond
  // is dropped, so 1,999 sleeps 1 ms.
  timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  // When a signal cuts the sleep short, nanosleep leaves the remaining time in ts and the loop
  // sleeps just that.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

uint64_t GetTimeMs(WQTimeVal* tv) {
  qx::WallTime now = qx::WallNow();
  int32_t millis = now.micros / 1000;
  if (tv) {
    tv->tv_sec = uint32_t(uint64_t(now.seconds));
    // Whole milliseconds only: 123,456 micros give 123 and then 123,000, so both results agree.
    tv->tv_usec = uint32_t(millis) * 1000u;
  }
  return uint64_t(now.seconds) * 1000u + uint64_t(millis);
}

void GetLocalTimeStamp(char* buffer) {
  if (!buffer) return;
  std::tm tm;
  if (!qx::LocalNow(&tm)) {
    buffer[0] = '\0';
    return;
  }
  char stamp[64];
  snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Exactly 14 characters are copied whatever the length of the year, so 15 bytes are enough.
  memcpy(buffer, stamp, 14);
  buffer[14] = '\0';
}

int64_t FormatLocalTime(const char* format, char* out, size_t size) {
  std::tm tm;
  if (!qx::LocalNow(&tm)) {
    if (out && size) out[0] = '\0';
    return -1;
  }
  // strftime returns 0 when the text does not fit and leaves the array's contents unspecified, so
  // it is emptied.
  if (out && size && format && strftime(out, size, format, &tm) == 0) out[0] = '\0';
  return qx::CurrentClock().FromLocal(&tm);
}

int FormatTime(const char* format, int64_t seconds, char* out, size_t size) {
  std::tm tm;
  if (!out || !size || !format) return 0;
  out[0] = '\0';
  if (!qx::LocalTimeOf(seconds, &tm)) return 0;
  return int(strftime(out, size, format, &tm));
}

int GetWeekday() {
  std::tm tm;
  // tm_wday counts from 0 for Sunday; the added 1 keeps 0 free for a failed reading.
  return qx::LocalNow(&tm) ? tm.tm_wday + 1 : 0;
}

int SecondsSinceMidnightOf(int64_t seconds) {
  std::tm tm;
  if (!qx::LocalTimeOf(seconds, &tm)) return 0;
  // 01:02:03 gives 3,600 + 120 + 3 = 3,723.
  return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

int SecondsSinceMidnight() { return SecondsSinceMidnightOf(qx::WallNow().seconds); }

int64_t CurrentSeconds() { return qx::WallNow().seconds; }

bool LocalTimeFromSeconds(int64_t seconds, struct tm* out) {
  return out && qx::LocalTimeOf(seconds, out);
}

int64_t SecondsFromLocalTime(struct tm* local) {
  return local ? qx::CurrentClock().FromLocal(local) : -1;
}
