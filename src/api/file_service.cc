/*
 * Gives the current core a file client, unless there is no core or it already has one.
 */
#include "api/file_service.h"

#include <memory>

#include "core/voq_client_internal.h"
#include "http/core_file_bridge.h"

namespace qxsdk {

void StartFileService() {
  std::shared_ptr<ServiceCore> core = CurrentCore();
  if (core && !core->fileClient()) core->adoptFileClient(std::make_unique<qx::CoreFileBridge>(core.get()));
}

}  // namespace qxsdk
