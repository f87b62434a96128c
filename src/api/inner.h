// The inner client interface as the exports see it: the core's own declarations, plus the
// functions of families whose core side is still to come. Those are weak and hidden: absent,
// they resolve to null and their exports answer 171003, as without a running core; hidden, so
// they are never resolved against whatever else the host process exports.
#pragma once

#include <cstdint>

#include "core/client_callback_interface.h"
#include "core/voq_client.h"
#include "core/voq_client_messages.h"
#include "foundation/error_codes.h"

#define QX_INNER_PENDING __attribute__((weak, visibility("hidden")))

extern "C" {

QX_INNER_PENDING int sendCmdToRest(uint32_t* serial, int cmdId, const char* cmdData, int flag);

}  // extern "C"

#undef QX_INNER_PENDING

namespace qxsdk {

// Calls an inner function when this build links it; answers 171003 otherwise.
template <class F, class... A>
int CallInner(F* fn, A... args) {
  return fn != nullptr ? fn(args...) : qx::err::kNoCore;
}

}  // namespace qxsdk
