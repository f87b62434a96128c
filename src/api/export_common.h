// What every export shares: its result codes, NULL texts read as empty, and the serial.
#pragma once

#include <cstdint>

#include "api/inner.h"

namespace qxsdk {

constexpr int kTooLong = 170001;
constexpr int kNullArgument = 170002;
constexpr int kUnsupportedType = 170003;
constexpr int kBadSetting = 170007;  // an unknown setting, or a value out of its shape
constexpr int kNoInternalDns = 170099;
constexpr int kBadToolArgument = 171030;
constexpr int kSdkVersion = 5003002;

inline const char* TextOrEmpty(const char* s) { return s ? s : ""; }

// Takes the request's serial and hands it to the host at once (when out is given).
inline uint32_t TakeSerial(int* out) {
  uint32_t serial = getSerialNumber();
  if (out != nullptr) *out = static_cast<int>(serial);
  return serial;
}

}  // namespace qxsdk
