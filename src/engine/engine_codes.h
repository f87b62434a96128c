// Results of the media engine. 0 is success everywhere; failures are negative so that a caller
// can tell them from counts and ids.
#pragma once

namespace qx::engine {

constexpr int kEngineOk = 0;
// The operation does not exist in this engine (the live-stream family).
constexpr int kEngineNotSupported = -171005;
constexpr int kEngineNotInitialised = -171601;
constexpr int kEngineBadChannel = -171602;   // no channel of that id and kind
constexpr int kEngineBadArgument = -171603;  // null, out of range or malformed argument
constexpr int kEngineBindFailed = -171604;   // a local port could not be bound
constexpr int kEngineNoDestination = -171605;
constexpr int kEngineBadKey = -171606;       // SRTP suite or key unusable
constexpr int kEngineNoDevice = -171607;     // no such device, capture or screen
constexpr int kEngineMediaFailed = -171608;  // a media pipeline could not be built or started
constexpr int kEngineFileFailed = -171609;   // a file could not be opened, read or written
constexpr int kEngineBusy = -171610;         // already running

}  // namespace qx::engine
