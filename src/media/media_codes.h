// The media layer's results under the names its first users took; the codes themselves live in
// foundation/error_codes.h and engine/engine_codes.h.
#pragma once

#include "engine/engine_codes.h"
#include "foundation/error_codes.h"

namespace qx {

constexpr int kMediaInvalidArgument = err::kCallBadArgument;         // 171500
constexpr int kMediaUnknownUserDataType = err::kCallUserDataType;    // 171503
constexpr int kMediaDesktopCaptureBusy = err::kCallCaptureRunning;   // 171510
constexpr int kMediaEngineUnsupported = engine::kEngineNotSupported;  // -171005

}  // namespace qx
