// The SDK's version, major × 1000000 + minor × 1000 + patch; the login sends it as "5.3.2r".
#pragma once

namespace qx {

inline constexpr int kSdkVersionNumber = 5003002;

}  // namespace qx
