#include "devserver/dev_handlers.h"

namespace qx::devserver {

void InstallDevHandlers(EnvelopeRouter& router) {
  // Heartbeats are answered by the server itself; envelope behaviour is added here, one
  // Install call per behaviour file.
  (void)router;
}

}  // namespace qx::devserver
