#include "api/file_service.h"

#include <memory>
#include <mutex>

#include "core/voq_client_internal.h"
#include "http/core_file_bridge.h"

namespace qxsdk {
namespace {

std::mutex g_fileServiceLock;
// Keeps the core alive as long as its file client; declared first, so that at unload the
// client (and its jobs) ends before the core.
std::shared_ptr<ServiceCore> g_fileServiceCore;
std::unique_ptr<qx::CoreFileBridge> g_fileService;

}  // namespace

void StartFileService() {
  std::lock_guard<std::mutex> g(g_fileServiceLock);
  if (g_fileService) return;
  g_fileServiceCore = CurrentCore();
  if (g_fileServiceCore) g_fileService = std::make_unique<qx::CoreFileBridge>(g_fileServiceCore.get());
}

void StopFileService() {
  std::lock_guard<std::mutex> g(g_fileServiceLock);
  // Job threads may be waiting to reconnect; they end their waits before being joined.
  if (g_fileServiceCore) g_fileServiceCore->stopPeripheryWaits();
  g_fileService.reset();
  g_fileServiceCore.reset();
}

}  // namespace qxsdk
