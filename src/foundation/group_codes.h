// Result codes the group family introduces.
#pragma once

namespace qx {

// A group result whose request is no longer pending (it expired or was answered already).
constexpr int kGroupNoPendingRequest = 170098;
// A group operation the service does not offer.
constexpr int kGroupRequestNotSupported = 171005;

}  // namespace qx
