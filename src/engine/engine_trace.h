// The engine's own trace: while the host has it on, lines about channels, codecs and streams go
// to the engine's trace file (capped in size) and to the host's line function.
#pragma once

namespace qx::engine {

bool EngineTraceOn();
void EngineTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qx::engine

#define QX_ENGINE_TRACE(...)                                        \
  do {                                                              \
    if (qx::engine::EngineTraceOn()) qx::engine::EngineTrace(__VA_ARGS__); \
  } while (0)
