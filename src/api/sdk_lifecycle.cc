// QXSDK_Initialize and QXSDK_UnInitialize: the client layer, the local database and the
// service core start and stop together.
#include <atomic>
#include <mutex>
#include <string>

#include "api/export_common.h"
#include "api/file_service.h"
#include "api/log_housekeeping.h"
#include "api/network_watcher.h"
#include "api/inner.h"
#include "api/lifecycle.h"
#include "core/voq_client_recording.h"
#include "events/client_table.h"
#include "events/client_voq.h"
#include "events/db/sqlite_db.h"
#include "events/register/sn_mgr.h"
#include "foundation/qxlog.h"
#include "foundation/sysfacts.h"
#include "foundation/text.h"
#include "qxsdk/qxsdk.h"

namespace qxsdk {
namespace {

std::atomic<bool> g_core_up{false};
std::mutex g_lifecycle_mu;

// The device identity reported after a login: system text and the device id the login carried.
std::string SystemText() {
  char name[64] = {0};
  int code = 0;
  GetWindowsVersion(name, sizeof name, &code);
  return name;
}

void WireCoreServices() {
  CSnMgr::GetInstance().SetSerialSource([] { return static_cast<int>(getSerialNumber()); });
  CoreServices services;
  services.syncMessage = [](int* serial, const char* versions) {
    uint32_t s = 0;
    int ret = CallInner(syncMessage, &s, versions);
    if (serial) *serial = static_cast<int>(s);
    return ret;
  };
  services.uploadDeviceDetail = [](int* serial, const char* system, const char* mac) {
    uint32_t s = 0;
    std::string id = CompanyIdSetting(), pwd = CompanyPasswordSetting();
    int ret = CallInner(uploadUserDeviceDetail, &s, id.c_str(), pwd.c_str(), system, mac,
                        static_cast<const char*>(nullptr), static_cast<const char*>(nullptr),
                        static_cast<const char*>(nullptr), 0, 0);
    if (serial) *serial = static_cast<int>(s);
    return ret;
  };
  services.setTraceFlag = [](bool enable, const std::string& file, int level,
                             const std::string& sdkLog, int policy, int64_t stamp) {
    CallInner(setTraceFlag, enable, file.c_str(), level, sdkLog.c_str(),
              static_cast<const char*>(nullptr), policy, stamp, -1, 0);
  };
  services.startSound = [](const char* file) { return startPlayWaveFile(file, true); };
  services.stopSound = [] { return stopPlayWaveFile(); };
  services.systemText = SystemText;
  services.macText = [] { return DeviceId(); };
  CClientVOQ::GetInstance().SetCoreServices(std::move(services));
}

}  // namespace

bool CoreRunning() { return g_core_up.load(); }

}  // namespace qxsdk

using namespace qxsdk;

extern "C" {

QXSDK_API int QXSDK_Initialize(void) {
  static const char kName[] = "QXSDK_Initialize";
  std::lock_guard<std::mutex> lock(g_lifecycle_mu);
  // A running SDK is left as it is: its steps again would reload the server addresses under
  // a live session and reopen its database.
  if (CoreRunning()) return qx::err::kCoreExists;
  CClientVOQ& client = CClientVOQ::GetInstance();
  client.SetLoggedOut(false);
  static ClientCallBackInterface table;
  FillClientCallBackInterface(&table);
  WireCoreServices();

  std::string dir = GetModuleDir();
  QX_SDKLOG("      %s GetAppPath \r\n", kName);
  SQLiteManager::GetInstance().Open(ANSIToUTF8(dir + "qxsystem.db"));
  QX_SDKLOG("      %s InitDB\r\n", kName);

  int ret = servicecoreInitialize(&table);
  if (ret == 0) {
    g_core_up.store(true);
    StartFileService();
    StartNetworkWatcher();
  }
  CallInner(setEncryptEnabled, true);
  QX_SDKLOG("      %s Ret3 = %d.\r\n", kName, ret);
  std::string config = dir + "sdk_server_config.xml";
  client.SetAppPath(dir);
  QX_SDKLOG("      %s m_AppPath:%s", kName, dir.c_str());
  CallInner(setServerArr, ANSIToUTF8(config).c_str(), qx::kSdkVersionNumber, 0);
  client.SetServerEnv(0);
  CallInner(setInternalDNS, 0, static_cast<const char*>(nullptr), -1);
  QX_SDKLOG("      %s setInternalDNS,false\r\n", kName);
  setServerManageTraceFlag(false);
  QX_SDKLOG("      %s setServerManageTraceFla,false\r\n", kName);
  return ret;
}

QXSDK_API int QXSDK_UnInitialize(void) {
  static const char kName[] = "QXSDK_UnInitialize";
  std::lock_guard<std::mutex> lock(g_lifecycle_mu);
  QX_SDKLOG("      %s ", kName);
  CClientVOQ& client = CClientVOQ::GetInstance();
  client.SetLoggedOut(true);
  g_nLoginReason.store(0);
  if (IsQXLogEnabled()) SetQXLogEnabled(false);
  StopNetworkWatcher();
  StopLogHousekeeping();
  StopFileService();
  int ret = CallInner(unInitialize);
  g_core_up.store(false);
  // The core's threads are gone: nothing produces events any more. Deliver what is queued and
  // join the dispatcher and the sync retry.
  client.StopDelivery();
  return ret;
}

}  // extern "C"
