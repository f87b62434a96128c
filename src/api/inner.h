// The inner client interface as the exports see it: the core's own declarations.
#pragma once

#include <cstdint>

#include "core/client_callback_interface.h"
#include "core/voq_client.h"
#include "core/voq_client_calls.h"
#include "core/voq_client_messages.h"
#include "foundation/error_codes.h"

namespace qxsdk {

// Calls an inner function when this build links it; answers 171003 otherwise.
template <class F, class... A>
int CallInner(F* fn, A... args) {
  return fn != nullptr ? fn(args...) : qx::err::kNoCore;
}

}  // namespace qxsdk
