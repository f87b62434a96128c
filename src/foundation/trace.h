// The service trace: one line per call to log_message, to standard output, to the line hook
// and to the trace file, which rotates into numbered backups when it passes its size cap.
#pragma once

#include <atomic>
#include <cstdint>

// Levels; a line is written when its level is not above g_traceLevel.
enum TraceLevel {
  TRACE_ERR = 10,
  TRACE_WARNING = 11,
  TRACE_INFO = 12,
  TRACE_DEBUG = 13,
};

// Receives every line after it was written; the first argument is always 0. Called on the
// writing thread, outside the trace lock.
typedef void (*TraceLineHook)(int, const char* line);

// The switch, set by OpenTraceFile and cleared by CloseTraceFile.
extern std::atomic<bool> g_traceEnabled;
// Threshold, 10 by default.
extern std::atomic<int> g_traceLevel;
// Size cap in MiB; 0 or less means no cap.
extern std::atomic<int64_t> g_traceMaxSizeMB;
extern std::atomic<TraceLineHook> g_traceLineHook;

// Sets the trace file path (ANSI, at most 512 bytes kept); null or empty forgets it. Takes
// effect at the next OpenTraceFile.
void SetTracePath(const char* path);
// (Re)opens the file at the path for appending and turns the switch on (also without a path
// or when the file cannot be opened: lines then reach standard output and the hook only).
void OpenTraceFile();
// Turns the switch off, forgets the path and closes the file.
void CloseTraceFile();
// Whether lines are also printed on standard output (on by default).
void SetTraceConsoleEcho(bool on);

void log_message(const char* file, int line, const char* function, int level, const char* format,
                 ...) __attribute__((format(printf, 5, 6)));

// Whether a line of `level` is written at all: the macros test it before their arguments are
// evaluated, so a line below the active level costs no formatting or copying.
inline bool TraceWanted(int level) {
  return g_traceEnabled.load(std::memory_order_relaxed) && level <= g_traceLevel.load(std::memory_order_relaxed);
}

#define QX_TRACE(level, ...) \
  (TraceWanted(level) ? log_message(__FILE__, __LINE__, __func__, (level), __VA_ARGS__) : void())
#define QX_TRACE_ERR(...) QX_TRACE(TRACE_ERR, __VA_ARGS__)
#define QX_TRACE_WARN(...) QX_TRACE(TRACE_WARNING, __VA_ARGS__)
#define QX_TRACE_INFO(...) QX_TRACE(TRACE_INFO, __VA_ARGS__)
#define QX_TRACE_DEBUG(...) QX_TRACE(TRACE_DEBUG, __VA_ARGS__)
