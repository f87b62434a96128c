// What every export shares: its result codes, NULL texts read as empty, and the serial.
#pragma once

#include <cstdint>

#include "api/inner.h"
#include "events/register/sn_mgr.h"
#include "foundation/error_codes.h"
#include "foundation/sdk_version.h"

namespace qxsdk {


inline const char* TextOrEmpty(const char* s) { return s ? s : ""; }
// How a text argument appears in the SDK log.
inline const char* LoggedText(const char* s) { return s ? s : "null"; }

inline bool Sent(int ret) { return qx::Succeeded(ret); }

// The request did not go out: nothing will ever answer its record, so it goes at once.
inline int Settle(int serial, int ret) {
  if (!Sent(ret)) CSnMgr::GetInstance().RemoveRequest(serial);
  return ret;
}

// Takes the request's serial and hands it to the host at once (when out is given).
inline uint32_t TakeSerial(int* out) {
  uint32_t serial = getSerialNumber();
  if (out != nullptr) *out = static_cast<int>(serial);
  return serial;
}

}  // namespace qxsdk
