/*
 * Formats one line at a time and sends it to an appended file, to the host's function, or to both.
 * File, cap and function form one process-wide state under a mutex; the on/off switch is atomic,
 * so callers can test it without the lock. QXMedia_set_trace turns lines on, and a host function
 * set before that call also gets the opening line.
 */
#include "engine/engine_trace.h"

#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "engine/engine_codes.h"
#include "engine/qxmedia.h"

namespace qx::engine {

namespace {

struct TraceState {
  std::mutex mu;
  std::string path;
  FILE* file = nullptr;
  long long cap = -1;  // bytes; 0 or less: no cap
  QXMediaTraceCallback sink = nullptr;
  int level = 0;
};

// Left allocated for the life of the process, so a line traced while statics are being destroyed
// still finds its mutex.
TraceState& State() {
  static TraceState* s = new TraceState();
  return *s;
}

std::atomic<bool> g_on{false};

void CloseLocked(TraceState& s) {
  if (s.file) fclose(s.file);
  s.file = nullptr;
}

// A full file moves to "<path>.1" (one backup) and a new one starts.
void RotateLocked(TraceState& s) {
  // Checked after a write, so the file may pass the cap by part of a line: with a cap of 1000, a
  // 50-byte line at 980 makes 1030 and then rotates.
  if (!s.file || s.cap <= 0 || ftell(s.file) < s.cap) return;
  CloseLocked(s);
  const std::string backup = s.path + ".1";
  std::remove(backup.c_str());
  std::rename(s.path.c_str(), backup.c_str());
  s.file = fopen(s.path.c_str(), "ab");
}

}  // namespace

bool EngineTraceOn() { return g_on.load(std::memory_order_relaxed); }

void EngineTrace(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm local;
  localtime_r(&now.tv_sec, &local);
  // The text is cut at 1023 characters; with the 28 of the prefix and the newline that is 1052,
  // which fits.
  char line[1100];
  snprintf(line, sizeof line, "%02d%02d %02d:%02d:%02d %03ld <qxmedia> %s\n", local.tm_mon + 1, local.tm_mday,
           local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000000, text);
  QXMediaTraceCallback sink;
  int level;
  {
    TraceState& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    // Tested again under the lock, since tracing may have been turned off after the macro looked.
    if (!g_on.load()) return;
    if (s.file) {
      fputs(line, s.file);
      fflush(s.file);
      RotateLocked(s);
    }
    sink = s.sink;
    level = s.level;
  }
  // Called with the lock released, so the host's function may call QXMedia_set_trace_sink without
  // deadlock.
  if (sink) sink(level, line);
}

}  // namespace qx::engine

using namespace qx::engine;

extern "C" {

int QXMedia_set_trace(const char* path, int level) {
  TraceState& s = State();
  bool opened = true;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    CloseLocked(s);
    s.path = path ? path : "";
    s.level = level;
    if (!s.path.empty()) {
      s.file = fopen(s.path.c_str(), "ab");
      opened = s.file != nullptr;
    }
    g_on = true;
  }
  // A file that cannot be opened still leaves the line function its lines, but is the host's to hear.
  EngineTrace("trace on,level=%d,file=%s", level, !opened ? "failed" : path && *path ? "yes" : "none");
  return opened ? kEngineOk : kEngineFileFailed;
}

int QXMedia_set_trace_sink(QXMediaTraceCallback sink, long long maxBytes) {
  TraceState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.sink = sink;
  s.cap = maxBytes;
  return kEngineOk;
}

int QXMedia_un_trace(void) {
  TraceState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  g_on = false;
  CloseLocked(s);
  s.sink = nullptr;
  return kEngineOk;
}

}  // extern "C"
