// Fills the client-layer table with the handlers of CClientVOQ that exist; the other slots
// stay NULL and the core drops their events. Registers beside it the taker of pushed messages
// decoded once, which stands in for the table's onReceiveMessage.
#pragma once

#include "core/client_callback_interface.h"

namespace qxsdk {

void FillClientCallBackInterface(ClientCallBackInterface* table);

}  // namespace qxsdk
