#include "foundation/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "foundation/redact.h"
#include "platform/clock.h"

std::atomic<bool> g_traceEnabled{false};
std::atomic<int> g_traceLevel{TRACE_ERR};
std::atomic<int64_t> g_traceMaxSizeMB{-1};
std::atomic<TraceLineHook> g_traceLineHook{nullptr};

namespace {

constexpr size_t kMaxLineLength = 262143;  // a 256 KiB buffer and its NUL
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

// The per-thread line. A static destructor may still log after the thread's own objects are
// gone (the main thread at exit); the flag, which needs no destructor, tells it so.
thread_local bool t_lineGone = false;
struct LineBuffer {
  std::string text;
  ~LineBuffer() { t_lineGone = true; }
};
thread_local LineBuffer t_line;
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

  // The line is built in a per-thread string, never on the caller's stack (some threads run
  // on small stacks). A hook that logs from inside log_message gets a string of its own.
  std::string nested;
  std::string& line_text = t_depth == 0 && !t_lineGone ? t_line.text : nested;
  char prefix[512];
  int prefix_n = snprintf(prefix, sizeof prefix, "%02d%02d %02d:%02d:%02d %03d <%s:%-4i %s,%s> ",
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis,
                          BaseName(file), line, AfterLastColon(function), LevelText(level));
  if (prefix_n < 0) return;
  const size_t prefix_length = size_t(prefix_n) < sizeof prefix ? size_t(prefix_n) : sizeof prefix - 1;
  line_text.assign(prefix, prefix_length);
  if (format) {
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    constexpr size_t kFirstTry = 2048;
    line_text.resize(prefix_length + kFirstTry);
    int n = vsnprintf(&line_text[prefix_length], kFirstTry, format, args);
    size_t take = n > 0 ? size_t(n) : 0;
    if (take >= kFirstTry) {
      if (take > kMaxLineLength - prefix_length) take = kMaxLineLength - prefix_length;
      line_text.resize(prefix_length + take + 1);
      vsnprintf(&line_text[prefix_length], take + 1, format, again);
    }
    line_text.resize(prefix_length + take);
    va_end(again);
    va_end(args);
  }
  std::string masked;
  if (qx::RedactSecretsTo(std::string_view(line_text).substr(prefix_length), &masked)) {
    masked.insert(0, prefix, prefix_length);
    if (masked.size() > kMaxLineLength) masked.resize(kMaxLineLength);
    line_text.swap(masked);
  }
  const char* text = line_text.c_str();
  const size_t used = line_text.size();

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
