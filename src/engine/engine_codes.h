// Results of the media engine under the engine's own namespace; the codes live in the one
// table of foundation/error_codes.h. 0 is success everywhere.
#pragma once

#include "foundation/error_codes.h"

namespace qx::engine {

constexpr int kEngineOk = 0;
using err::kEngineBadArgument;
using err::kEngineBadChannel;
using err::kEngineBadKey;
using err::kEngineBadStreamUrl;
using err::kEngineBindFailed;
using err::kEngineBusy;
using err::kEngineFileFailed;
using err::kEngineMediaFailed;
using err::kEngineNoDestination;
using err::kEngineNoDevice;
using err::kEngineNoStream;
using err::kEngineNoWindow;
using err::kEngineNotInitialised;
using err::kEngineNotSupported;
using err::kEngineRequestTooLong;

}  // namespace qx::engine
