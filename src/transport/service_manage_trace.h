// Trace lines of the request manager and the service core go to the service trace.
#pragma once

#include <cstdint>

#include "foundation/trace.h"

enum : int { SM_ERR = 10, SM_WARNING = 11, SM_INFO = 12, SM_DEBUG = 13 };

#define SM_LOG(level, ...) QX_TRACE(level, __VA_ARGS__)

// Shows a possibly null text the way trace lines do.
inline const char* SmText(const char* s) { return s ? s : "NULL"; }
// Shows a possibly null serial out-parameter the way trace lines do (-1 when absent).
inline int SmSerial(const uint32_t* clientNo) { return clientNo ? static_cast<int>(*clientNo) : -1; }
