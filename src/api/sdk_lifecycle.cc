// QXSDK_Initialize and QXSDK_UnInitialize: the client layer, the local database and the
// service core start and stop together. The stop takes the core out of reach first (every
// export answers 171003 from then on), then stops what produces work before it frees what the
// work uses, and delivers what is left. Asked on one of the SDK's own threads (inside a
// callback), it cannot join that thread: the rest of the stop then runs on a thread of its own
// and the export returns at once.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "api/export_common.h"
#include "api/file_service.h"
#include "api/log_housekeeping.h"
#include "api/network_watcher.h"
#include "api/inner.h"
#include "api/lifecycle.h"
#include "core/voq_client_recording.h"
#include "engine/qxmedia.h"
#include "events/client_table.h"
#include "events/client_voq.h"
#include "events/db/sqlite_db.h"
#include "events/register/sn_mgr.h"
#include "foundation/qxlog.h"
#include "foundation/sysfacts.h"
#include "foundation/text.h"
#include "platform/thread.h"
#include "qxsdk/qxsdk.h"

namespace qxsdk {
namespace {

std::atomic<bool> g_core_up{false};

// The life cycle. The lock is held for a start, and for the first step of a stop; never while
// a stop waits for threads or callbacks, which may call these exports themselves.
enum class Life { kStopped, kRunning, kStopping };
std::mutex g_life_mu;
std::condition_variable g_life_cv;
Life g_life = Life::kStopped;
// A stop asked on an SDK thread finishes here; joined by the next start or stop, or at exit.
qx::Thread g_stopper;
bool g_stopper_joined_at_exit = false;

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

// What the stop does once no export can reach the core: the watchers, the core with every
// thread it runs, then the delivery of what is left.
void FinishStop() {
  StopNetworkWatcher();
  StopLogHousekeeping();
  finishUnInitialize();
  CClientVOQ& client = CClientVOQ::GetInstance();
  // Every call was released above: none is in progress any more.
  client.SetInCall(false);
  client.StopDelivery();
  // The pipelines have ended; the pool threads that ran them end too.
  QXMedia_keep_idle_threads(false);
  {
    std::lock_guard<std::mutex> lock(g_life_mu);
    g_life = Life::kStopped;
  }
  g_life_cv.notify_all();
}

// A process that ends while a stop runs waits for it. Registered when the first stop thread
// starts, after everything the stop uses was made, so that it runs before their destructors.
void JoinStopperAtExit() {
  // exit() called inside the callback the stop waits for: the stop is left to the exit.
  if (qx::OnSdkThread()) {
    g_stopper.Detach();
    return;
  }
  g_stopper.Join();
}

// g_life_mu held and the state not kStopping (so the stopper has left its last lock).
void JoinFinishedStopper() { g_stopper.Join(); }

}  // namespace

bool CoreRunning() { return g_core_up.load(); }

}  // namespace qxsdk

using namespace qxsdk;

extern "C" {

QXSDK_API int QXSDK_Initialize(void) {
  static const char kName[] = "QXSDK_Initialize";
  std::unique_lock<std::mutex> lock(g_life_mu);
  if (g_life == Life::kStopping) {
    // The stop under way waits for this very callback to return.
    if (qx::OnSdkThread()) return qx::err::kCoreExists;
    g_life_cv.wait(lock, [] { return g_life != Life::kStopping; });
  }
  JoinFinishedStopper();
  // A running SDK is left as it is: its steps again would reload the server addresses under
  // a live session and reopen its database.
  if (g_life == Life::kRunning) return qx::err::kCoreExists;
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
    g_life = Life::kRunning;
    g_core_up.store(true);
    QXMedia_keep_idle_threads(true);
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
  QX_SDKLOG("      %s ", kName);
  const bool sdk_thread = qx::OnSdkThread();
  std::unique_lock<std::mutex> lock(g_life_mu);
  if (g_life == Life::kStopping) {
    // Another stop runs: a host thread waits for its end, a callback cannot.
    if (!sdk_thread) {
      g_life_cv.wait(lock, [] { return g_life != Life::kStopping; });
      JoinFinishedStopper();
    }
    return qx::err::kNoCore;
  }
  JoinFinishedStopper();
  CClientVOQ& client = CClientVOQ::GetInstance();
  client.SetLoggedOut(true);
  g_nLoginReason.store(0);
  if (IsQXLogEnabled()) SetQXLogEnabled(false);
  const int ret = beginUnInitialize();
  g_core_up.store(false);
  g_life = Life::kStopping;
  if (ret != 0 || !sdk_thread || !g_stopper.Start("qx-stop", FinishStop)) {
    lock.unlock();
    FinishStop();
    return ret;
  }
  if (!g_stopper_joined_at_exit) {
    g_stopper_joined_at_exit = true;
    std::atexit(JoinStopperAtExit);
  }
  return 0;
}

}  // extern "C"
