// Fills the client-layer table with the handlers of CClientVOQ that exist; the other slots
// stay NULL and the core drops their events.
#pragma once

#include "core/client_callback_interface.h"

namespace qxsdk {

void FillClientCallBackInterface(ClientCallBackInterface* table);

}  // namespace qxsdk
