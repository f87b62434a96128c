// The behaviour the devserver binary starts with. Each behaviour file (login, messages,
// groups, ...) provides one Install function and adds its call to InstallDevHandlers.
#pragma once

#include "devserver/dev_envelope.h"

namespace qx::devserver {

void InstallDevHandlers(EnvelopeRouter& router);

}  // namespace qx::devserver
