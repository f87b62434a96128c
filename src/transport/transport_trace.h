// The transport's trace: every line goes to the hook the service core installs at start-up
// (none: the line is dropped). Levels: 0 fatal, 1 bug, 2 error, 3 warning, 4 to 7 information
// of decreasing weight.
#pragma once

#include <cstdarg>

namespace qx::transport {

using TraceHook = void (*)(const char* file, int line, int level, const char* format, va_list args);
// Whether the hook would keep a line of `level`; none: every line goes to the hook.
using TraceWantedHook = bool (*)(int level);

void SetTraceHook(TraceHook hook, TraceWantedHook wanted = nullptr);
// Tested by the macro before its arguments are evaluated: the read path traces per frame and
// per wake-up, and a line nobody keeps must cost no formatting.
bool TraceOn(int level);
void Trace(const char* file, int line, int level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

constexpr int kTraceError = 2;
constexpr int kTraceWarning = 3;
constexpr int kTraceInfo = 4;
constexpr int kTraceDetail = 6;

}  // namespace qx::transport

#define QX_TRACE(level, ...)                                                            \
  (::qx::transport::TraceOn(level) ? ::qx::transport::Trace(__FILE__, __LINE__, (level), __VA_ARGS__) \
                                   : void())
