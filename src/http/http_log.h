// Trace lines of the HTTP client, under its own source name.
#pragma once

#include "foundation/trace.h"

#define QX_HTTP_TRACE_ON(level) (g_traceEnabled.load() && g_traceLevel.load() >= (level))
#define QX_HTTP_LOG(level, fn, ...) \
  log_message("source/http/HttpClient_C", __LINE__, "HVK_THttpClient::" fn, (level), __VA_ARGS__)
