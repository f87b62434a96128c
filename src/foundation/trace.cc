#include "foundation/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/redact.h"
#include "platform/clock.h"

std::atomic<bool> g_traceEnabled{false};
std::atomic<int> g_traceLevel{TRACE_ERR};
std::atomic<int64_t> g_traceMaxSizeMB{-1};
std::atomic<TraceLineHook> g_traceLineHook{nullptr};

namespace {

constexpr size_t kLineBufferSize = 262144;
constexpr size_t kMaxPathLength = 512;
constexpr int64_t kMiB = 1048576;

// Everything below is guarded by the lock, which lives as long as the process so that a
// writer racing with OpenTraceFile or CloseTraceFile never meets a destroyed one.
struct TraceState {
  std::mutex lock;
  std::string path;
  FILE* file = nullptr;
  uint64_t bytes_written = 0;
  uint32_t backup_count = 0;
};

TraceState& State() {
  static TraceState* state = new TraceState;
  return *state;
}

std::atomic<bool> g_consoleEcho{true};

const char* LevelText(int level) {
  switch (level) {
    case TRACE_ERR: return "ERR";
    case TRACE_WARNING: return "WARNING";
    case TRACE_INFO: return "INFO";
    case TRACE_DEBUG: return "DEBUG";
    default: return "";
  }
}

// The part after the last '/' or '\' (whole text when there is none).
const char* BaseName(const char* file) {
  if (!file) return "";
  const char* cut = file;
  for (const char* p = file; *p; ++p)
    if (*p == '/' || *p == '\\') cut = p + 1;
  return cut;
}

const char* AfterLastColon(const char* function) {
  if (!function) return "";
  const char* colon = strrchr(function, ':');
  return colon ? colon + 1 : function;
}

void RotateLocked(TraceState& s) {
  if (!s.file) return;
  char stamp[32] = "";
  std::tm tm;
  if (qx::LocalNow(&tm))
    snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_sec);
  fclose(s.file);
  std::string backup = s.path + "_voqclient_" + std::to_string(s.backup_count + 1) + "_" + stamp +
                       ".bak";
  remove(backup.c_str());
  if (rename(s.path.c_str(), backup.c_str()) == 0) {
    ++s.backup_count;
    s.file = fopen(s.path.c_str(), "wb");
    s.bytes_written = 0;
  } else {
    // Keep the lines: go on appending and try again at the next line over the cap.
    s.file = fopen(s.path.c_str(), "ab");
  }
}

// Per-thread line buffer, off the caller's stack. A hook that logs from inside log_message
// gets a buffer of its own.
thread_local std::unique_ptr<char[]> t_lineBuffer;
thread_local int t_depth = 0;

}  // namespace

void SetTracePath(const char* path) {
  TraceState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  s.path = path ? std::string(path, strnlen(path, kMaxPathLength)) : std::string();
}

void OpenTraceFile() {
  TraceState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  if (s.file) {
    fclose(s.file);
    s.file = nullptr;
  }
  if (!s.path.empty()) {
    s.file = fopen(s.path.c_str(), "ab");
    if (!s.file) s.file = fopen(s.path.c_str(), "wb");
  }
  g_traceEnabled.store(true);
}

void CloseTraceFile() {
  TraceState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  g_traceEnabled.store(false);
  s.path.clear();
  if (s.file) {
    fclose(s.file);
    s.file = nullptr;
  }
}

void SetTraceConsoleEcho(bool on) { g_consoleEcho.store(on); }

void log_message(const char* file, int line, const char* function, int level, const char* format,
                 ...) {
  if (!g_traceEnabled.load(std::memory_order_relaxed) || level > g_traceLevel.load()) return;
  std::tm tm;
  int millis = 0;
  if (!qx::LocalNow(&tm, &millis)) return;

  std::vector<char> nested;
  char* buf;
  if (t_depth == 0) {
    if (!t_lineBuffer) t_lineBuffer.reset(new char[kLineBufferSize]);
    buf = t_lineBuffer.get();
  } else {
    nested.resize(kLineBufferSize);
    buf = nested.data();
  }
  int prefix = snprintf(buf, kLineBufferSize, "%02d%02d %02d:%02d:%02d %03d <%s:%-4i %s,%s> ",
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis,
                        BaseName(file), line, AfterLastColon(function), LevelText(level));
  if (prefix < 0) return;
  size_t used = size_t(prefix) < kLineBufferSize - 1 ? size_t(prefix) : kLineBufferSize - 1;
  const size_t prefix_length = used;
  if (format) {
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buf + used, kLineBufferSize - used, format, args);
    va_end(args);
    size_t room = kLineBufferSize - 1 - used;
    if (n > 0) used += size_t(n) < room ? size_t(n) : room;
  }
  buf[used] = '\0';

  std::string masked;
  const char* text = buf;
  if (qx::RedactSecretsTo(std::string_view(buf + prefix_length, used - prefix_length), &masked)) {
    masked.insert(0, buf, prefix_length);
    if (masked.size() > kLineBufferSize - 1) masked.resize(kLineBufferSize - 1);
    text = masked.c_str();
    used = masked.size();
  }

  {
    TraceState& s = State();
    std::lock_guard<std::mutex> lock(s.lock);
    if (!g_traceEnabled.load()) return;
    if (g_consoleEcho.load()) fprintf(stdout, "%s\n", text);
    if (s.file) {
      fwrite(text, 1, used, s.file);
      fputc('\n', s.file);
      fflush(s.file);
      s.bytes_written += used;
      int64_t cap = g_traceMaxSizeMB.load();
      if (cap > 0 && cap <= INT64_MAX / kMiB && s.bytes_written > uint64_t(cap * kMiB))
        RotateLocked(s);
    }
  }

  if (TraceLineHook hook = g_traceLineHook.load()) {
    ++t_depth;
    hook(0, text);
    --t_depth;
  }
}
