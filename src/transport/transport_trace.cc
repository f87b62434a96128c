#include "transport/transport_trace.h"

#include <atomic>

namespace qx::transport {
namespace {
std::atomic<TraceHook> g_hook{nullptr};
}  // namespace

void SetTraceHook(TraceHook hook) { g_hook.store(hook); }

void Trace(const char* file, int line, int level, const char* format, ...) {
  TraceHook hook = g_hook.load();
  if (!hook) return;
  va_list args;
  va_start(args, format);
  hook(file, line, level, format, args);
  va_end(args);
}

}  // namespace qx::transport
