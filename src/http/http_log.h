// Trace lines of the HTTP code, under the source name of the client.
#pragma once

#if __has_include("foundation/trace.h")
#include "foundation/trace.h"
#define QX_HTTP_TRACE_ON(level) (g_traceEnabled.load() && g_traceLevel.load() >= (level))
#else
enum { TRACE_ERR = 10, TRACE_WARNING = 11, TRACE_INFO = 12, TRACE_DEBUG = 13 };
inline void log_message(const char*, int, const char*, int, const char*, ...)
    __attribute__((format(printf, 5, 6)));
inline void log_message(const char*, int, const char*, int, const char*, ...) {}
#define QX_HTTP_TRACE_ON(level) false
#endif

#define QX_HTTP_LOG(level, fn, ...) \
  log_message("source/http/HttpClient_C", __LINE__, "HVK_THttpClient::" fn, (level), __VA_ARGS__)
