// Result codes of the media operations of the call machine and of the media layer.
#pragma once

namespace qx {

// A null or empty argument the operation needs, a value outside its range, or an unknown call.
constexpr int kMediaInvalidArgument = 171500;
// A user-data type the call machine does not know.
constexpr int kMediaUnknownUserDataType = 171503;
// A desktop capture was started while another one runs.
constexpr int kMediaDesktopCaptureBusy = 171510;
// The engine has no such operation on this platform.
constexpr int kMediaEngineUnsupported = -171005;

}  // namespace qx
