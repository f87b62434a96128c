/*
 * Keeps the trace hook and its level filter in atomics, so any thread can trace while they are
 * replaced; TraceOn decides cheaply, then Trace forwards the unformatted arguments.
 */
#include "transport/transport_trace.h"

#include <atomic>

namespace qx::transport {
namespace {
std::atomic<TraceHook> g_hook{nullptr};
std::atomic<TraceWantedHook> g_wanted{nullptr};
}  // namespace

void SetTraceHook(TraceHook hook, TraceWantedHook wanted) {
  g_wanted.store(wanted);
  g_hook.store(hook);
}

bool TraceOn(int level) {
  if (!g_hook.load(std::memory_order_relaxed)) return false;
  TraceWantedHook wanted = g_wanted.load(std::memory_order_relaxed);
  return !wanted || wanted(level);
}

void Trace(const char* file, int line, int level, const char* format, ...) {
  // Loaded once, so the pointer tested is the one called.
  TraceHook hook = g_hook.load();
  if (!hook) return;
  va_list args;
  va_start(args, format);
  hook(file, line, level, format, args);
  va_end(args);
}

}  // namespace qx::transport
