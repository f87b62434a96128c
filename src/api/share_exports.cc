// The exports of screen and window sharing in a call. The device list handed to the host is the
// SDK's: it lives until the next GetShareDeviceInfo, which builds a new one.
#include <cstring>
#include <mutex>
#include <vector>

#include "core/voq_client_calls.h"
#include "foundation/qxlog.h"
#include "qxsdk/qxsdk.h"

namespace {

// What the host gets when selecting a device: a moderate rate at the capture's own size.
constexpr int kShareMaxFps = 15;
constexpr float kShareScale = 1.0f;

std::mutex g_listMu;
std::vector<ShareDeviceInfo> g_devices;

}  // namespace

extern "C" {

QXSDK_API int GetShareDeviceInfo(ShareDeviceInfo** devices) {
  std::vector<ShareDeviceEntry> entries;
  const int ret = getShareDeviceInfo(&entries);
  QX_SDKLOG("      %s, count:%d  ", "GetShareDeviceInfo", ret);
  std::lock_guard<std::mutex> g(g_listMu);
  g_devices.clear();
  for (const ShareDeviceEntry& e : entries) {
    ShareDeviceInfo d{};
    d.id = e.id;
    std::strncpy(d.name, e.name.c_str(), sizeof d.name - 1);
    d.type = e.type;
    g_devices.push_back(d);
  }
  if (devices) *devices = g_devices.empty() ? nullptr : g_devices.data();
  return ret;
}

QXSDK_API int SelectShareDevice(int type, int64_t id) {
  QX_SDKLOG("      %s  ", "SelectShareDevice");
  return selectShareDevice(type, id, kShareMaxFps, kShareScale);
}

QXSDK_API int SetLocalShareDevice(const char* callid, bool enable) {
  QX_SDKLOG("      %s  ", "SetLocalShareDevice");
  return setLocalShareDevice(callid, enable);
}
}
