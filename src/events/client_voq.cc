#include "events/client_voq.h"

#include <cinttypes>
#include <cstring>

#include "api/db/sqlite_db.h"
#include "api/register/sn_mgr.h"
#include "events/json_parse.h"
#include "foundation/qxlog.h"
#include "foundation/redact.h"
#include "foundation/sysfacts.h"
#include "foundation/text.h"

namespace qxsdk {

std::atomic<int> g_nLoginReason{0};

namespace {

const char* OrNull(const char* s) { return s ? s : "null"; }

// Direct host calls made while the version lock is held wait here until it is released, so
// no SDK lock is held while the host runs.
thread_local std::vector<std::function<void()>>* t_deferred = nullptr;

class VersionScope {
 public:
  explicit VersionScope(std::recursive_mutex& mu) : lock_(mu) {
    if (t_deferred == nullptr) {
      t_deferred = &calls_;
      outer_ = true;
    }
  }
  ~VersionScope() {
    if (!outer_) return;
    t_deferred = nullptr;
    lock_.unlock();
    for (auto& call : calls_) call();
  }

 private:
  std::unique_lock<std::recursive_mutex> lock_;
  std::vector<std::function<void()>> calls_;
  bool outer_ = false;
};

// Runs now, or after the version lock is released when one is held on this thread.
void CallHost(std::function<void()> call) {
  if (t_deferred != nullptr) {
    t_deferred->push_back(std::move(call));
  } else {
    call();
  }
}

bool IsFileType(int t) { return t == 2 || t == 3 || t == 4 || t == 6 || t == 7 || t == 8; }

// A sync result whose list holds a text that failed to inflate; that message comes with an
// empty text, the others whole, and every version counts.
constexpr int kSyncTextInflateFailed = 171142;

}  // namespace

CClientVOQ& CClientVOQ::GetInstance() {
  // Created on first use and never destroyed: dispatcher threads may still read it at exit.
  static CClientVOQ* client = new CClientVOQ();
  return *client;
}

CClientVOQ::CClientVOQ() : dispatcher_([this](CallBackQueueItem& item) { Dispatch(item); }) {}

// ---- host tables ------------------------------------------------------------------------

template <class T>
void CClientVOQ::StoreTable(std::atomic<const T*>& slot, const T& t) {
  auto copy = std::make_shared<T>(t);
  std::lock_guard<std::mutex> lock(tables_mu_);
  table_copies_.push_back(copy);
  slot.store(copy.get(), std::memory_order_release);
}

void CClientVOQ::SetGeneralTable(const GeneralCallBackInterface& t) { StoreTable(general_, t); }
void CClientVOQ::SetMessageTable(const MessageCallBackInterface& t) { StoreTable(message_, t); }
void CClientVOQ::SetVoIPTable(const VoIPCallBackInterface& t) { StoreTable(voip_, t); }
void CClientVOQ::SetMeetingTable(const MeetingCallBackInterface& t) { StoreTable(meeting_, t); }

bool CClientVOQ::CheckCallBackInterface(HostTable kind) {
  static const char* const kTexts[] = {
      "连接及初始化回调函数没有赋值",
      "IM相关功能回调函数没有赋值",
      "实时音视频相关功能回调函数没有赋值",
      "会议相关功能回调函数没有赋值",
  };
  bool set = false;
  switch (kind) {
    case HostTable::kGeneral: set = General() != nullptr; break;
    case HostTable::kMessage: set = Message() != nullptr; break;
    case HostTable::kVoIP: set = VoIP() != nullptr; break;
    case HostTable::kMeeting: set = Meeting() != nullptr; break;
  }
  if (!set) QX_SDKLOG("%s", kTexts[static_cast<int>(kind)]);
  return set;
}

// ---- client state -----------------------------------------------------------------------

void CClientVOQ::SetUserName(const std::string& name) {
  std::lock_guard<std::mutex> lock(state_mu_);
  user_name_ = name;
}
std::string CClientVOQ::GetUserName() {
  std::lock_guard<std::mutex> lock(state_mu_);
  return user_name_;
}
void CClientVOQ::SetLoginAccount(const std::string& name) {
  std::lock_guard<std::mutex> lock(state_mu_);
  login_account_ = name;
}
std::string CClientVOQ::GetLoginAccount() {
  std::lock_guard<std::mutex> lock(state_mu_);
  return login_account_;
}
std::string CClientVOQ::GetDbUserId() {
  std::lock_guard<std::mutex> lock(state_mu_);
  return db_user_id_;
}
void CClientVOQ::SetLinkId(const std::string& id) {
  qx::AddSecretText(id);
  std::lock_guard<std::mutex> lock(state_mu_);
  link_id_ = id;
}
std::string CClientVOQ::GetLinkId() {
  std::lock_guard<std::mutex> lock(state_mu_);
  return link_id_;
}
void CClientVOQ::SetSelfName(const std::string& name) {
  std::lock_guard<std::mutex> lock(state_mu_);
  self_name_ = name;
}
void CClientVOQ::SetSelfPhone(const std::string& phone) {
  std::lock_guard<std::mutex> lock(state_mu_);
  self_phone_ = phone;
}
std::string CClientVOQ::GetLastReportedMac() {
  std::lock_guard<std::mutex> lock(state_mu_);
  return last_mac_;
}
void CClientVOQ::SetAppPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(state_mu_);
  app_path_ = path;
}
std::string CClientVOQ::GetAppPath() {
  std::lock_guard<std::mutex> lock(state_mu_);
  return app_path_;
}
uint64_t CClientVOQ::GetConnectVersion() {
  std::lock_guard<std::mutex> lock(state_mu_);
  return connect_version_;
}

void CClientVOQ::InitDbUserId(const std::string& appId, const std::string& userName) {
  std::string id = (GetServerEnv() == 1 ? "sandbox_" : "") + appId + "_" + userName;
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    db_user_id_ = id;
  }
  SQLiteManager& db = SQLiteManager::GetInstance();
  db.WithVersionTable(false, [&](SQLiteVersionTable& t) {
    return t.IsExsitUserId(id) || t.InitUserId(id);
  });
  db.WithSystemInfoTable(false, [&](SQLiteSystemInfoTable& t) {
    return t.IsExsitUserId(id) || t.InitUserId(id);
  });
}

// ---- versions ---------------------------------------------------------------------------

uint64_t CClientVOQ::GetNewVersion() {
  std::lock_guard<std::mutex> lock(state_mu_);
  return new_version_;
}

uint64_t CClientVOQ::GetLastFetchedVersion() {
  std::lock_guard<std::mutex> lock(state_mu_);
  return fetched_version_;
}

void CClientVOQ::SetNewVersion(uint64_t v) {
  std::lock_guard<std::recursive_mutex> order(version_mu_);
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    new_version_ = v;
  }
  std::string id = GetDbUserId();
  SQLiteManager::GetInstance().WithVersionTable(
      false, [&](SQLiteVersionTable& t) { return t.SetNewVersion(id, v); });
}

void CClientVOQ::SetLastFetchedVersion(uint64_t v) {
  std::lock_guard<std::recursive_mutex> order(version_mu_);
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    fetched_version_ = v;
  }
  std::string id = GetDbUserId();
  SQLiteManager::GetInstance().WithVersionTable(
      false, [&](SQLiteVersionTable& t) { return t.SetLastFetchedVersion(id, v); });
}

void CClientVOQ::SaveLastFetchedVersion(uint64_t v) {
  std::lock_guard<std::recursive_mutex> order(version_mu_);
  QX_SDKLOG("      %s  nLastFetchedVer:%" PRIu64, "qxsdk::CClientVOQ::SaveLastFetchedVersion", v);
  if (v > GetLastFetchedVersion()) SetLastFetchedVersion(v);
}

void CClientVOQ::LoadVersions() {
  std::string id = GetDbUserId();
  uint64_t newest = 0, fetched = 0;
  bool ok = SQLiteManager::GetInstance().WithVersionTable(false, [&](SQLiteVersionTable& t) {
    newest = t.GetNewVersion(id);
    fetched = t.GetLastFetchedVersion(id);
    return true;
  });
  if (!ok) return;
  std::lock_guard<std::recursive_mutex> order(version_mu_);
  std::lock_guard<std::mutex> lock(state_mu_);
  new_version_ = newest;
  fetched_version_ = fetched;
}

// ---- queue ------------------------------------------------------------------------------

void CClientVOQ::SetCoreServices(CoreServices services) {
  std::lock_guard<std::mutex> lock(state_mu_);
  services_ = std::move(services);
}

int CClientVOQ::InsertCallBackQueue(CallBackQueueItem item) {
  int ret = dispatcher_.Push(std::move(item));
  QX_SDKLOG("      %s Ret = %d.\r\n", "qxsdk::CClientVOQ::InsertCallBackQueue", ret);
  return ret;
}

void CClientVOQ::QueueEvent(int code, unsigned int serial, int reason) {
  CallBackQueueItem item;
  item.code = code;
  item.serial = static_cast<int>(serial);
  item.reason = reason;
  InsertCallBackQueue(std::move(item));
}

void CClientVOQ::StopDelivery() {
  {
    std::lock_guard<std::mutex> lock(retry_mu_);
    retry_stop_ = true;
    retry_cv_.notify_all();
  }
  if (retry_thread_.joinable()) {
    if (retry_thread_.get_id() == std::this_thread::get_id()) {
      retry_thread_.detach();  // shut down from a retry; the loop ends on its own
    } else {
      retry_thread_.join();
    }
  }
  {
    std::lock_guard<std::mutex> lock(retry_mu_);
    retry_stop_ = false;
    retry_pending_ = false;
  }
  dispatcher_.Drain();
}

// ---- connection, profile, presence, devices ---------------------------------------------

int CClientVOQ::onLogInfo(const char* text) {
  if (!CheckCallBackInterface(HostTable::kGeneral)) return 0;
  auto fn = General()->pfonLogInfo;
  if (fn != nullptr) fn(qx::RedactSecrets(text ? text : "").c_str());
  return 0;
}

int CClientVOQ::onLogOut(unsigned int serial, int reason) {
  g_nLoginReason.store(0);
  QX_SDKLOG("      %s  clientNo:%d, reason:%d", "qxsdk::CClientVOQ::onLogOut",
            static_cast<int>(serial), reason);
  if (!CheckCallBackInterface(HostTable::kGeneral)) return 0;
  if (auto fn = General()->pfonLogOut) fn(reason);
  return 0;
}

bool CClientVOQ::DeviceUnchanged(const std::string& system, const std::string& mac) {
  std::string id = GetDbUserId();
  std::string stored_system, stored_mac;
  bool found = SQLiteManager::GetInstance().WithSystemInfoTable(
      false, [&](SQLiteSystemInfoTable& t) {
        return t.GetSystemInfo(id, &stored_system, &stored_mac);
      });
  return found && stored_system == system && stored_mac == mac;
}

int CClientVOQ::onConnect(unsigned int serial, int reason, const char* json, int autoReconnect) {
  static const char kName[] = "qxsdk::CClientVOQ::onConnect";
  g_nLoginReason.store(reason);
  if (!CheckCallBackInterface(HostTable::kGeneral)) return 0;
  QX_SDKLOG("      %s clientNo:%d,reason:%d, jsonString:%s, autoReconnect:%d", kName,
            static_cast<int>(serial), reason, qx::RedactSecrets(OrNull(json)).c_str(),
            autoReconnect);
  int state;
  bool converted = false;
  ConnectInfoRecord info;
  if (reason == 200) {
    {
      std::lock_guard<std::recursive_mutex> order(version_mu_);
      sync_in_flight_ = false;
    }
    cJSON* root = json ? cJSON_Parse(json) : nullptr;
    converted = root != nullptr && CJsonParse::JsonToConnectInfo(root, &info);
    cJSON_Delete(root);
    state = converted && info.authState == 1 ? 3 : 0;
  } else if (reason == 100) {
    state = 1;
  } else if (reason == 171147) {
    state = 3;
  } else if (reason == 171148) {
    state = 4;
  } else {
    state = 2;
  }

  if (converted) {
    {
      // Message ids carry it before their "|": no log line or hook text may show it.
      qx::AddSecretText(info.linkid);
      std::lock_guard<std::mutex> lock(state_mu_);
      link_id_ = info.linkid;
      connect_version_ = info.version;
    }
    {
      // A server whose counter went back: take its versions now, before the pushes that
      // follow this reply on the same thread would be dropped as already seen.
      std::lock_guard<std::recursive_mutex> order(version_mu_);
      uint64_t l = GetLastFetchedVersion();
      if (l != 0 && info.version < l) {
        QX_SDKLOG("      %s , verson Rollback!!!", kName);
        SetNewVersion(info.version);
        SetLastFetchedVersion(info.version);
        CSnMgr::GetInstance().ClearMessageVersionMap();
      }
    }
    if (info.authState == 1) onLogInfo(info.kickoffText.c_str());
    CoreServices services;
    {
      std::lock_guard<std::mutex> lock(state_mu_);
      services = services_;
    }
    std::string system = services.systemText ? services.systemText() : std::string();
    std::string mac = services.macText ? services.macText() : std::string();
    bool report = !DeviceUnchanged(system, mac);
    {
      std::lock_guard<std::mutex> lock(state_mu_);
      last_mac_ = mac;
    }
    if (report && services.uploadDeviceDetail) {
      QX_SDKLOG("      %s ,windowsinfo=%s,mac=%s", kName, system.c_str(), mac.c_str());
      int report_serial = 0;
      services.uploadDeviceDetail(&report_serial, system.c_str(), mac.c_str());
    }
    CallBackQueueItem item;
    item.code = kEvFetchMessage;
    item.newestVersion = info.version;
    item.version = static_cast<int64_t>(info.historyver);
    InsertCallBackQueue(std::move(item));
  }

  const GeneralCallBackInterface* g = General();
  if (g->pfonConnectState != nullptr) g->pfonConnectState(state, reason);
  if (converted && g->pfonSoftVersion != nullptr) {
    g->pfonSoftVersion(info.softVersion.c_str(), info.updateMode, info.updatedesc.c_str());
  }
  return 0;
}

int CClientVOQ::onReportDevice(unsigned int serial, int reason) {
  QX_SDKLOG("      %s  clientNo:%u, reason:%d", "qxsdk::CClientVOQ::onReportDevice", serial, reason);
  if (!CheckCallBackInterface(HostTable::kGeneral)) return 0;
  if (reason == 0 || reason == 200) {
    CoreServices services;
    {
      std::lock_guard<std::mutex> lock(state_mu_);
      services = services_;
    }
    std::string system = services.systemText ? services.systemText() : std::string();
    std::string mac = services.macText ? services.macText() : std::string();
    std::string id = GetDbUserId();
    SQLiteManager::GetInstance().WithSystemInfoTable(
        false, [&](SQLiteSystemInfoTable& t) { return t.SetSystemInfo(id, system, mac); });
  }
  QX_SDKLOG("end      %s  clientNo:%u, reason:%d", "qxsdk::CClientVOQ::onReportDevice", serial,
            reason);
  return 0;
}

int CClientVOQ::onGetPersonInfo(unsigned int serial, int reason, const char* json) {
  QX_SDKLOG("      %s  clientNo:%d, reason:%d, jsonString:%s", "qxsdk::CClientVOQ::onGetPersonInfo",
            static_cast<int>(serial), reason, OrNull(json));
  if (!CheckCallBackInterface(HostTable::kGeneral) || !General()->pfonGetPersonInfo) return 0;
  PersonInfoRecord info{};
  cJSON* root = json ? cJSON_Parse(json) : nullptr;
  if (root != nullptr) CJsonParse::JsonToPersonInfo(root, &info);
  cJSON_Delete(root);
  CallBackQueueItem item;
  item.code = kEvGetPersonInfo;
  item.serial = static_cast<int>(serial);
  item.reason = reason;
  item.SetRecord(info);
  InsertCallBackQueue(std::move(item));
  return 0;
}

int CClientVOQ::onSetPersonInfo(unsigned int serial, int reason, uint64_t version) {
  QX_SDKLOG("      %s  clientNo:%d, verson:%lld", "qxsdk::CClientVOQ::onSetPersonInfo",
            static_cast<int>(serial), static_cast<long long>(version));
  if (!CheckCallBackInterface(HostTable::kGeneral) || !General()->pfonSetPersonInfo) return 0;
  CallBackQueueItem item;
  item.code = kEvSetPersonInfo;
  item.serial = static_cast<int>(serial);
  item.reason = reason;
  item.version = static_cast<int64_t>(version);
  InsertCallBackQueue(std::move(item));
  return 0;
}

namespace {

template <class T, class Convert>
CallBackQueueItem ListItem(int code, unsigned int serial, int reason, const char* json,
                           Convert convert) {
  std::vector<T> list;
  convert(json, &list);
  CallBackQueueItem item;
  item.code = code;
  item.serial = static_cast<int>(serial);
  item.reason = reason;
  item.SetRecords(list);
  return item;
}

}  // namespace

int CClientVOQ::onGetUserState(unsigned int serial, int reason, const char* json) {
  static const char kName[] = "qxsdk::CClientVOQ::onGetUserState";
  if (!CheckCallBackInterface(HostTable::kGeneral)) return 0;
  QX_SDKLOG("      %s clientNo:%d, reason:%d, jsonString:%s", kName, static_cast<int>(serial),
            reason, OrNull(json));
  if (!General()->pfonGetUserState) {
    QX_SDKLOG("      %s pfonGetUserState = null ", kName);
    return 0;
  }
  InsertCallBackQueue(ListItem<UserStateRecord>(kEvGetUserState, serial, reason, json,
                                                CJsonParse::JsonToUserStateList));
  return 0;
}

int CClientVOQ::onGetOnlineMultiDevice(unsigned int serial, int reason, const char* json) {
  static const char kName[] = "qxsdk::CClientVOQ::onGetOnlineMultiDevice";
  if (!CheckCallBackInterface(HostTable::kGeneral)) return 0;
  QX_SDKLOG("      %s clientNo:%d, reason:%d, jsonString:%s ", kName, static_cast<int>(serial),
            reason, OrNull(json));
  if (!General()->pfonGetOnlineMultiDevice) {
    QX_SDKLOG("      %s pfonGetOnlineMultiDevice = null", kName);
    return 0;
  }
  InsertCallBackQueue(ListItem<DeviceStateRecord>(kEvGetOnlineMultiDevice, serial, reason, json,
                                                  CJsonParse::JsonToDeviceStateList));
  return 0;
}

int CClientVOQ::onPublishPresence(unsigned int serial, int reason) {
  if (!CheckCallBackInterface(HostTable::kGeneral)) return 0;
  QX_SDKLOG("      %s clientNo:%d, reason:%d", "qxsdk::CClientVOQ::onPublishPresence",
            static_cast<int>(serial), reason);
  if (General()->pfonPublishPresence) QueueEvent(kEvPublishPresence, serial, reason);
  return 0;
}

int CClientVOQ::onSendCmdToRest(unsigned int serial, int reason) {
  if (!CheckCallBackInterface(HostTable::kGeneral)) return 0;
  QX_SDKLOG("      %s clientNo:%d, reason:%d", "qxsdk::CClientVOQ::onSendCmdToRest",
            static_cast<int>(serial), reason);
  if (General()->pfonSendCmdToRest) QueueEvent(kEvSendCmdToRest, serial, reason);
  return 0;
}

int CClientVOQ::onPublishPresence_QJ(unsigned int serial, int reason) {
  if (!CheckCallBackInterface(HostTable::kGeneral)) return 0;
  QX_SDKLOG("      %s clientNo:%d, reason:%d", "qxsdk::CClientVOQ::onPublishPresence_QJ",
            static_cast<int>(serial), reason);
  if (General()->pfonPublishPresence_QJ) QueueEvent(kEvPublishPresenceQJ, serial, reason);
  return 0;
}

int CClientVOQ::onReceiveFriendsPublishPresence(const char* json) {
  QX_SDKLOG("      %s jsonString:%s", "qxsdk::CClientVOQ::onReceiveFriendsPublishPresence",
            OrNull(json));
  if (!CheckCallBackInterface(HostTable::kGeneral) ||
      !General()->pfonReceiveFriendsPublishPresence) {
    return 0;
  }
  InsertCallBackQueue(ListItem<UserStateRecord>(kEvFriendsPresence, 0, 0, json,
                                                CJsonParse::JsonToFriendPresenceList));
  return 0;
}

int CClientVOQ::onReceiveFriendsPublishPresence_QJ(const char* json) {
  QX_SDKLOG("      %s jsonString:%s", "qxsdk::CClientVOQ::onReceiveFriendsPublishPresence_QJ",
            OrNull(json));
  if (!CheckCallBackInterface(HostTable::kGeneral) ||
      !General()->pfonReceiveFriendsPublishPresence_QJ) {
    return 0;
  }
  InsertCallBackQueue(ListItem<UserStateRecord>(kEvFriendsPresenceQJ, 0, 0, json,
                                                CJsonParse::JsonToFriendPresenceList));
  return 0;
}

int CClientVOQ::onReceiveMultiDeviceState(const char* json) {
  QX_SDKLOG("      %s jsonString:%s", "qxsdk::CClientVOQ::onReceiveMultiDeviceState", OrNull(json));
  if (!CheckCallBackInterface(HostTable::kGeneral) || !General()->pfonReceiveMultiDeviceState) {
    return 0;
  }
  InsertCallBackQueue(ListItem<DeviceStateRecord>(kEvMultiDeviceState, 0, 0, json,
                                                  CJsonParse::JsonToDeviceStateList));
  return 0;
}

int CClientVOQ::onSetTopContact(unsigned int serial, int reason) {
  if (!CheckCallBackInterface(HostTable::kMessage) || !Message()->pfonSetTopContact) return 0;
  QueueEvent(kEvSetTopContact, serial, reason);
  return 0;
}

int CClientVOQ::onGetTopContact(unsigned int serial, int reason, const char* json) {
  if (!CheckCallBackInterface(HostTable::kMessage) || !Message()->pfonGetTopContact) return 0;
  CallBackQueueItem item;
  item.code = kEvGetTopContact;
  item.serial = static_cast<int>(serial);
  item.reason = reason;
  cJSON* root = json ? cJSON_Parse(json) : nullptr;
  const cJSON* contacts = root ? cJSON_GetObjectItemDeep(root, "contacts") : nullptr;
  if (contacts != nullptr && cJSON_IsArray(contacts)) {
    // Sized from the reply: every contact the server sent is kept.
    for (const cJSON* c = contacts->child; c != nullptr; c = c->next) {
      item.Extra().contacts.push_back(CJsonParse::GetNodeString(c));
    }
  }
  cJSON_Delete(root);
  item.count = static_cast<int>(item.Extra().contacts.size());
  InsertCallBackQueue(std::move(item));
  return 0;
}

int CClientVOQ::onReceiveServerEnableTrace(uint8_t enable, int level, int policy) {
  static const char kName[] = "qxsdk::CClientVOQ::onReceiveServerEnableTrace";
  SetQXLogServerMode(true);
  std::string file = QXLogCurrentFile();
  if (file.empty()) file = GetModulePath(false) + ".log";
  if (trace_level_.load() < 100) {
    CoreServices services;
    {
      std::lock_guard<std::mutex> lock(state_mu_);
      services = services_;
    }
    if (services.setTraceFlag) services.setTraceFlag(enable != 0, file, level, QXLogCurrentFile());
    QX_SDKLOG("      %s enable:%d, level:%d, policy:%d, :%s", kName, enable, level, policy,
              file.c_str());
  } else {
    QX_SDKLOG("      %s111111111111 enable:%d, level:%d, policy:%d, :%s", kName, enable, level,
              policy, file.c_str());
  }
  return 0;
}

// ---- messages ---------------------------------------------------------------------------

int CClientVOQ::onSendTextMessage(unsigned int serial, int reason) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  QX_SDKLOG("      %s clientNo:%d, reason:%d", "qxsdk::CClientVOQ::onSendTextMessage",
            static_cast<int>(serial), reason);
  CSnMgr& mgr = CSnMgr::GetInstance();
  SnRequestPtr request = mgr.FindRequest(static_cast<int>(serial), false);
  if (!request) return 0;
  if (request->message && Message()->pfonSendTextMessage) {
    CallBackQueueItem item;
    item.code = kEvSendTextMessage;
    item.serial = static_cast<int>(serial);
    item.reason = reason;
    item.SetRecord(*request->message);
    InsertCallBackQueue(std::move(item));
  }
  bool group = request->message && IsGroupId(request->message->receiver);
  if (!group) {
    mgr.RemoveRequest(static_cast<int>(serial));
  } else if (reason == 200) {
    mgr.StampRequest(static_cast<int>(serial));
  } else {
    // A refused group message gets no second result; nothing would ever free it.
    mgr.RemoveRequest(static_cast<int>(serial));
  }
  if (reason == 200) HandleVersion(GetNewVersion());
  return 0;
}

int CClientVOQ::onSendDzrMessage(unsigned int serial, int reason, const char* json) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  QX_SDKLOG("      %s clientNo:%d, reason:%d", "qxsdk::CClientVOQ::onSendDzrMessage",
            static_cast<int>(serial), reason);
  if (!Message()->pfonSendDzrMessage) return 0;
  CallBackQueueItem item;
  item.code = kEvSendDzrMessage;
  item.serial = static_cast<int>(serial);
  item.reason = reason;
  const char* text = json ? json : "";
  item.SetPayload(text, strlen(text) + 1);
  InsertCallBackQueue(std::move(item));
  return 0;
}

void CClientVOQ::DeliverInOrder(uint64_t v, MessageRecord* msg, int dzrEvent, bool offline_parts) {
  static const char kName[] = "qxsdk::CClientVOQ::DeliverInOrder";
  SaveLastFetchedVersion(v);
  const MessageCallBackInterface* m = Message();
  uint64_t c = GetConnectVersion();
  bool offline = offline_parts && v <= c;
  if (dzrEvent == 53 || dzrEvent == 3) {
    if (m->pfonReceiveDzrMessage) {
      CallBackQueueItem item;
      item.code = kEvReceiveDzrMessage;
      item.SetRecord(*msg);
      InsertCallBackQueue(std::move(item));
    }
    QX_SDKLOG("      %s insert the callbackFunc!   %s   %s  msgType:%d", kName, msg->sender,
              msg->receiver, msg->msgType);
  } else if (IsFileType(msg->msgType)) {
    if (offline) msg->reserved = 1;
    HandleFileMessage(msg);
  } else if (msg->msgType == 9) {
    // Group notices are delivered with the group events.
    QX_SDKLOG("      %s group notice version:%" PRIu64, kName, v);
  } else if (msg->msgType == 21 || msg->msgType == 24 || msg->msgType == 25) {
    HandleOperateMsg(msg);
  } else if (msg->msgType == 30 || msg->msgType == 31) {
    HandleServerUndefineNsg(msg);
  } else {
    CallBackQueueItem item;
    if (offline && m->pfonReceiveOfflineMessage) {
      msg->reserved = 1;
      item.code = kEvReceiveOfflineMessage;
    } else if (m->pfonReceiveMessage) {
      item.code = kEvReceiveMessage;
    }
    if (item.code != 0) {
      item.SetRecord(*msg);
      InsertCallBackQueue(std::move(item));
    }
  }
  if (offline_parts && v == c && c != 0 && m->pfonOfflineMessageComplete) {
    QueueEvent(kEvOfflineMessageComplete, 0, 0);
  }
}

void CClientVOQ::HoldMessage(uint64_t v, const ReceivedMessageRecord& r) {
  CSnMgr::GetInstance().InsertMessageVersion(v, r);
}

int CClientVOQ::onReceiveMessage(uint64_t v, const char* json) {
  static const char kName[] = "qxsdk::CClientVOQ::onReceiveMessage";
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  QX_SDKLOG("      %s, jsonString:%s", kName, OrNull(json));
  VersionScope scope(version_mu_);
  uint64_t n = GetNewVersion();
  if (v > n) SetNewVersion(v);
  uint64_t newest = v > n ? v : n;
  MessageRecord msg;
  int32_t dzr = 0;
  if (!CJsonParse::JsonTextToMessage(json, &msg, &dzr)) return 0;
  QX_SDKLOG("      %s version:%" PRIu64 ",sender:%s,receiver:%s,msgContent:%s,fileName:%s,"
            "userData=%s, isAt:%d",
            kName, v, msg.sender, msg.receiver, msg.content, msg.fileName, msg.userData, msg.isAt);
  uint64_t l = GetLastFetchedVersion();
  if (v == l + 1) {
    QX_SDKLOG("      %s version:%" PRIu64 "   1==(version-nLocalVersion)", kName, v);
    DeliverInOrder(v, &msg, dzr, false);
  } else if (v > l + 1) {
    ReceivedMessageRecord r;
    CJsonParse::MessageToReceived(msg, v, &r);
    r.dzrEvent = dzr;
    HoldMessage(v, r);
  }
  HandleVersion(newest);
  return 0;
}

void CClientVOQ::HandleVersion(uint64_t version) {
  static const char kName[] = "qxsdk::CClientVOQ::HandleVersion";
  if (!CheckCallBackInterface(HostTable::kMessage)) return;
  VersionScope scope(version_mu_);
  QX_SDKLOG("      %s nVersion : %" PRIu64, kName, version);
  CSnMgr& mgr = CSnMgr::GetInstance();
  uint64_t target = version;
  uint64_t l = GetLastFetchedVersion();
  size_t rounds = mgr.GetMessageVersionCount();
  for (size_t i = 0; i < rounds; ++i) {
    uint64_t m = 0;
    ReceivedMessageRecord held;
    int ret = mgr.GetFirstMessageVersion(&m, &held);
    if (ret != 0) break;
    QX_SDKLOG("      %s ,GetSyncMessageMapMinMsg, ret=%d,nSyncMessageMapMinVersion : %" PRIu64
              ",syncMessageTmp.version: %" PRIu64 ",nLocalVersio:%" PRIu64 ",mapsize=%d,i=%d ",
              kName, ret, m, held.version, l, static_cast<int>(mgr.GetMessageVersionCount()),
              static_cast<int>(i));
    if (m == l + 1) {
      mgr.EraseMessageVersion(m);
      MessageRecord msg;
      CJsonParse::ReceivedToMessage(held, &msg);
      DeliverInOrder(m, &msg, held.dzrEvent, true);
      l = m;
    } else if (m > l + 1) {
      target = m - 1;
      break;
    } else {
      mgr.EraseMessageVersion(m);
    }
  }
  if (l < target) SyncFetchMessage(l + 1, target);
}

void CClientVOQ::SyncFetchMessage(uint64_t begin, uint64_t end) {
  VersionScope scope(version_mu_);
  if (sync_in_flight_) return;
  sync_in_flight_ = true;
  uint64_t last = end != 0 ? end : begin;
  std::string list;
  uint64_t v = begin;
  for (int n = 0; n < 10 && v <= last; ++n, ++v) {
    if (!list.empty()) list += ",";
    list += UInt64ToString(v);
  }
  sync_end_ = v - 1;
  CoreServices services;
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    services = services_;
  }
  int serial = 0;
  int ret = services.syncMessage ? services.syncMessage(&serial, list.c_str()) : 171003;
  // A request that never left gets no result; let the next trigger try again.
  if (ret != 0 && ret != 200) sync_in_flight_ = false;
  QX_SDKLOG("      %s ,[%s],nBeginVer:%" PRIu64 ",nEndVer:%" PRIu64 ",  myEndVer:%" PRIu64
            ", uEndVer:%" PRIu64 " ",
            "qxsdk::CClientVOQ::SyncFetchMessage", list.c_str(), begin, end, sync_end_, last);
}

int CClientVOQ::onSyncMessage(unsigned int serial, int reason, const char* json) {
  static const char kName[] = "qxsdk::CClientVOQ::onSyncMessage";
  VersionScope scope(version_mu_);
  if (reason != 171141) sync_in_flight_ = false;
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  QX_SDKLOG("      %s clientNo:%d, reason:%d, jsonString:%s", kName, static_cast<int>(serial),
            reason, OrNull(json));
  if (reason == 200 || reason == kSyncTextInflateFailed) {
    std::vector<ReceivedMessageRecord> list;
    if (!CJsonParse::JsonToReceivedMessageList(json, &list)) return 0;
    uint64_t l = GetLastFetchedVersion();
    for (auto& r : list) {
      uint64_t v = r.version;
      if (v == l + 1) {
        MessageRecord msg;
        CJsonParse::ReceivedToMessage(r, &msg);
        QX_SDKLOG("      %s CurVer : %" PRIu64 ",sender:%s,receiver:%s,msgContent:%s,fileName:%s,"
                  "msgTyp=%d   1==(version-nLocalVersion) ",
                  kName, v, msg.sender, msg.receiver, msg.content, msg.fileName, msg.msgType);
        DeliverInOrder(v, &msg, r.dzrEvent, true);
        l = v;
      } else if (v > l + 1) {
        HoldMessage(v, r);
      }
    }
    HandleVersion(GetNewVersion());
  } else if (reason == 580005) {
    uint64_t c = GetConnectVersion();
    uint64_t l = GetLastFetchedVersion();
    uint64_t n = GetNewVersion();
    if (c != 0) {
      sync_retry_ += sync_end_ > l ? static_cast<int>(sync_end_ - l) : 0;
      QX_SDKLOG("      %s, nLocalVersion:%" PRIu64 ", CurNewVer : %" PRIu64
                " , m_nSyncMessageMaxTimes1111: %d",
                kName, l, n, sync_retry_);
      if (sync_retry_ > 1 && n > l) {
        SaveLastFetchedVersion(sync_end_);
        QX_SDKLOG("      %s,skip version[%" PRIu64 "]!!! nLocalVersion:%" PRIu64
                  ", CurNewVer : %" PRIu64 ",m_nSyncMessageMaxTimes:%d,",
                  kName, sync_end_, l, n, sync_retry_);
        sync_retry_ = 0;
      }
    } else {
      sync_retry_ += 1;
      if (sync_retry_ > 1 && n > l) {
        SaveLastFetchedVersion(l + 1);
        QX_SDKLOG("      %s,skip version[%" PRIu64 "]!!! nLocalVersion:%" PRIu64
                  ", CurNewVer : %" PRIu64 ",m_nSyncMessageMaxTimes:%d,",
                  kName, l + 1, l, n, sync_retry_);
        sync_retry_ = 0;
      }
    }
    HandleVersion(GetNewVersion());
    if (c != 0 && GetLastFetchedVersion() == c && Message()->pfonOfflineMessageComplete) {
      QueueEvent(kEvOfflineMessageComplete, 0, 0);
    }
  } else if (reason == 171137 || reason == 171144) {
    ScheduleSyncRetry();
  }
  return 0;
}

// One retry worker, started on first need and joined by StopDelivery: a sync that timed out
// is sent again later without holding up the thread that reported it.
void CClientVOQ::ScheduleSyncRetry() {
  std::lock_guard<std::mutex> lock(retry_mu_);
  if (retry_stop_) return;
  retry_pending_ = true;
  if (!retry_thread_.joinable()) retry_thread_ = std::thread(&CClientVOQ::RetryLoop, this);
  retry_cv_.notify_all();
}

void CClientVOQ::RetryLoop() {
  std::unique_lock<std::mutex> lock(retry_mu_);
  for (;;) {
    retry_cv_.wait(lock, [this] { return retry_pending_ || retry_stop_; });
    if (retry_stop_) return;
    retry_cv_.wait_for(lock, retry_delay_, [this] { return retry_stop_; });
    if (retry_stop_) return;
    retry_pending_ = false;
    lock.unlock();
    QX_SDKLOG("      %s, CurNewVer : %" PRIu64 " ", "qxsdk::CClientVOQ::onSyncMessage",
              GetNewVersion());
    HandleVersion(GetNewVersion());
    lock.lock();
  }
}

int CClientVOQ::onReceiveMsgVersion(uint64_t v) {
  QX_SDKLOG("      %s version:%d", "qxsdk::CClientVOQ::onReceiveMsgVersion", static_cast<int>(v));
  VersionScope scope(version_mu_);
  if (v > GetNewVersion()) {
    SetNewVersion(v);
    HandleVersion(v);
  } else {
    HandleVersion(GetNewVersion());
  }
  return 0;
}

int CClientVOQ::onGetMsgVersion(uint64_t* version) {
  static const char kName[] = "qxsdk::CClientVOQ::onGetMsgVersion";
  QX_SDKLOG("      %s version:%d", kName, version ? static_cast<int>(*version) : -1);
  uint64_t l = GetLastFetchedVersion();
  if (version != nullptr && l != 0) *version = l;
  QX_SDKLOG("      %s nLastFetchedVersion:%d", kName, static_cast<int>(l));
  return 0;
}

void CClientVOQ::FetchMessage(uint64_t newest, uint64_t history) {
  static const char kName[] = "qxsdk::CClientVOQ::FetchMessage";
  QX_SDKLOG("      %s , nNewVersion:%" PRIu64 ", nHistVersion:%" PRIu64, kName, newest, history);
  if (!CheckCallBackInterface(HostTable::kMessage)) return;
  uint64_t count = 0;
  {
    VersionScope scope(version_mu_);
    uint64_t l = GetLastFetchedVersion();
    if (newest >= l) SetNewVersion(newest);
    QX_SDKLOG("      %s , nNewVersion:%" PRIu64 ", nHistVersion:%" PRIu64 ", nLocalVersion:%" PRIu64,
              kName, newest, history, l);
    if (l == 0) {
      count = newest > history ? newest - history : 0;
      SetLastFetchedVersion(history);
      QX_SDKLOG("      %s , nMsgCount:%" PRIu64 "======nLocalVersion == 0!!!", kName, count);
    } else if (newest < l) {
      // The connect handler already followed a server whose counter went back; what is above
      // `newest` now came from that server's pushes and stays.
      QX_SDKLOG("      %s , verson Rollback!!!", kName);
      return;
    } else if (history < l) {
      count = newest - l;
      QX_SDKLOG("      %s , nMsgCount:%" PRIu64 ", nLocalVersion > nHistVersion!!!", kName, count);
    } else {
      count = newest > history ? newest - history : 0;
      SetLastFetchedVersion(history);
      QX_SDKLOG("      %s , nMsgCount:%" PRIu64, kName, count);
    }
  }
  if (count == 0) return;
  // The host is asked without any lock held; it may call exports from here.
  const MessageCallBackInterface* m = Message();
  if (m->pfonOfflineMessageCount) m->pfonOfflineMessageCount(static_cast<int>(count));
  int64_t wanted = -1;
  if (m->pfonGetOfflineMessage) wanted = m->pfonGetOfflineMessage();
  VersionScope scope(version_mu_);
  if (wanted == 0) {
    SaveLastFetchedVersion(newest);
    return;
  }
  uint64_t take = wanted < 0 || static_cast<uint64_t>(wanted) > count
                      ? count
                      : static_cast<uint64_t>(wanted);
  // Messages that arrived while the host was asked are never delivered a second time.
  SaveLastFetchedVersion(newest - take);
  QX_SDKLOG("      %s ,nMsgCount=%" PRIu64 ",nNewVersion=%" PRIu64 ",nUserMsgCount=%" PRIu64
            ",chientno:%" PRIu64 "-%" PRIu64,
            kName, count, newest, take, newest - take + 1, newest);
  uint64_t l = GetLastFetchedVersion();
  if (l < newest) SyncFetchMessage(l + 1, newest);
}

void CClientVOQ::HandleFileMessage(MessageRecord* msg) {
  QX_SDKLOG("      %s  ", "qxsdk::CClientVOQ::HandleFileMessage");
  if (msg == nullptr || !CheckCallBackInterface(HostTable::kMessage)) return;
  auto fn = Message()->pfonReceiveFile;
  if (fn == nullptr) return;
  CSnMgr::GetInstance().AddFileMessage(*msg);
  // A thumbnail URL is the file's URL with "_thum" appended; "_thum" elsewhere is the file's own.
  constexpr char kThumbSuffix[] = "_thum";
  constexpr size_t kThumbLen = sizeof kThumbSuffix - 1;
  size_t len = strnlen(msg->fileUrl, sizeof msg->fileUrl);
  if (len >= kThumbLen && memcmp(msg->fileUrl + len - kThumbLen, kThumbSuffix, kThumbLen) == 0)
    msg->fileUrl[len - kThumbLen] = '\0';
  if (msg->fileSize == 0) msg->fileSize = StringToUInt64(msg->userData);
  auto copy = std::make_shared<MessageRecord>(*msg);
  CallHost([fn, copy] { fn(copy.get()); });
}

void CClientVOQ::HandleOperateMsg(MessageRecord* msg) {
  if (msg == nullptr || !CheckCallBackInterface(HostTable::kMessage)) return;
  QX_SDKLOG("      %s msgType:%d, sessionType:%d, msgContent:%s, userData:%s, fileName:%s, "
            "fileUrl:%s, userDataMsgId:%s, sender:%s, sessionId:%s, reciver:%s",
            "qxsdk::CClientVOQ::HandleOperateMsg", msg->msgType, msg->isGroup, msg->content,
            msg->userData, msg->fileName, msg->fileUrl, msg->serverMsgId, msg->sender,
            msg->sessionId, msg->receiver);
  auto fn = Message()->pfonOnReceiveOperateNoticeMessage;
  if (fn == nullptr) return;
  auto copy = std::make_shared<MessageRecord>(*msg);
  CallHost([fn, copy] { fn(copy.get()); });
}

void CClientVOQ::HandleServerUndefineNsg(MessageRecord* msg) {
  if (msg == nullptr || !CheckCallBackInterface(HostTable::kMessage)) return;
  QX_SDKLOG("      %s msgType:%d, sessionType:%d, msgContent:%s, userData:%s, fileName:%s, "
            "fileUrl:%s",
            "qxsdk::CClientVOQ::HandleServerUndefineNsg", msg->msgType, msg->isGroup,
            msg->content, msg->userData, msg->fileName, msg->fileUrl);
  auto fn = Message()->pfonReceiveServerUndefineMessage;
  if (fn == nullptr) return;
  auto copy = std::make_shared<MessageRecord>(*msg);
  CallHost([fn, copy] { fn(copy.get()); });
}

int CClientVOQ::onReceiveDzrMessage(uint64_t version, const char* json) {
  static const char kName[] = "qxsdk::CClientVOQ::onReceiveDzrMessage";
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  QX_SDKLOG("      %s version:%d, jsonString:%s", kName, static_cast<int>(version), OrNull(json));
  if (!Message()->pfonReceiveDzrMessage) return 0;
  MessageRecord msg;
  int32_t dzr = 0;
  if (!CJsonParse::JsonTextToMessage(json, &msg, &dzr)) return 0;
  CallBackQueueItem item;
  item.code = kEvReceiveDzrMessage;
  item.SetRecord(msg);
  InsertCallBackQueue(std::move(item));
  QX_SDKLOG("      %s insert the callbackFunc!   %s   %s  msgType:%d", kName, msg.sender,
            msg.receiver, msg.msgType);
  return 0;
}

int CClientVOQ::onReceiveDzrCmdMessage(uint64_t event, const char* json) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  QX_SDKLOG("      %s event:%d, jsonString:%s", "qxsdk::CClientVOQ::onReceiveDzrCmdMessage",
            static_cast<int>(event), OrNull(json));
  DzrCmdRecord cmd;
  if (!Message()->pfonReceiveDzrCmdMessage || !CJsonParse::JsonToDzrCmdMessage(json, &cmd)) {
    return 0;
  }
  cmd.event = static_cast<int32_t>(static_cast<uint32_t>(event));
  CallBackQueueItem item;
  item.code = kEvReceiveDzrCmdMessage;
  item.SetRecord(cmd);
  InsertCallBackQueue(std::move(item));
  return 0;
}

int CClientVOQ::onReceiveNoVersionMessage(const char* json) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  MessageRecord msg;
  if (!CJsonParse::JsonTextToMessage(json, &msg)) return 0;
  if (msg.msgType != 12 && msg.msgType != 26) return 0;
  if (!Message()->pfononReceiveNoVersionMessage) return 0;
  CallBackQueueItem item;
  item.code = kEvReceiveNoVersionMessage;
  item.SetRecord(msg);
  InsertCallBackQueue(std::move(item));
  QX_SDKLOG("      %s onReceiveNoVersionMessage insert the callbackFunc!   %s   %s  msgType:%d",
            "qxsdk::CClientVOQ::onReceiveNoVersionMessage", msg.sender, msg.receiver, msg.msgType);
  return 0;
}

int CClientVOQ::onOperateMessage(unsigned int serial, int reason) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  QX_SDKLOG("      %s clientNo:%d, reason:%d", "qxsdk::CClientVOQ::onOperateMessage",
            static_cast<int>(serial), reason);
  CSnMgr& mgr = CSnMgr::GetInstance();
  SnRequestPtr request = mgr.FindRequest(static_cast<int>(serial), false);
  if (!request || !request->message) return 0;
  const MessageCallBackInterface* m = Message();
  int op = request->message->operateType;
  if (op == 0 && m->pfonDeleteMessage) {
    CallBackQueueItem item;
    item.code = kEvDeleteMessage;
    item.serial = static_cast<int>(serial);
    item.reason = reason;
    item.SetRecord(*request->message);
    InsertCallBackQueue(std::move(item));
    mgr.RemoveRequest(static_cast<int>(serial));
  } else if (op == 1 && m->pfonWithDrawMessage) {
    QueueEvent(kEvWithDrawMessage, serial, reason);
    mgr.RemoveRequest(static_cast<int>(serial));
  }
  return 0;
}

int CClientVOQ::onUploadFile(unsigned int serial, int reason, uint64_t offset, const char* url,
                             const char* extOpts) {
  static const char kName[] = "qxsdk::CClientVOQ::onUploadFile";
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  CSnMgr& mgr = CSnMgr::GetInstance();
  SnRequestPtr request = mgr.FindRequest(static_cast<int>(serial), true);
  if (request && request->message) {
    MessageRecord msg = *request->message;
    msg.offset = offset;
    if (url != nullptr && url[0] != '\0' && strlen(url) <= 512) CopyCut(msg.fileUrl, url);
    if (auto fn = Message()->pfonSendMediaFile) {
      std::string ext;
      if (extOpts != nullptr && extOpts[0] != '\0') {
        ext = extOpts;
      } else {
        ext = "\"offset\":\"" + UInt64ToString(offset) + "\"";
      }
      msg.extData = &ext[0];
      fn(serial, reason == 0 ? 200 : reason, &msg);
      msg.extData = nullptr;
    }
  }
  QX_SDKLOG("      %s clientno:%d reason:%d,offset:%" PRIu64 " , fileUrl:%s", kName,
            static_cast<int>(serial), reason, offset, OrNull(url));
  return 0;
}

int CClientVOQ::onDownloadFile(unsigned int serial, int reason, uint64_t offset) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  SnRequestPtr request = CSnMgr::GetInstance().FindRequest(static_cast<int>(serial), true);
  if (!request || !request->message) return 0;
  MessageRecord msg = *request->message;
  msg.offset = offset;
  if (auto fn = Message()->pfonDownloadFileComplete) {
    fn(serial, reason, &msg);
    QX_SDKLOG("      %s clientno:%d,reason:%d,offset:%" PRIu64, "qxsdk::CClientVOQ::onDownloadFile",
              static_cast<int>(serial), reason, offset);
  }
  return 0;
}

int CClientVOQ::onRateOfProgressAttach(unsigned int serial, uint64_t transferred, uint64_t size) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  SnRequestPtr request = CSnMgr::GetInstance().FindRequest(static_cast<int>(serial), false);
  if (request && request->message) {
    MessageRecord msg = *request->message;
    msg.fileSize = size;
    request->message->fileSize = size;
    if (auto fn = Message()->pfonRateOfProgressAttach) fn(serial, transferred, size, &msg);
  }
  QX_SDKLOG("      %s clientno:%d,rateSize:%" PRIu64 ",fileSize:%" PRIu64 " ",
            "qxsdk::CClientVOQ::onRateOfProgressAttach", static_cast<int>(serial), transferred,
            size);
  return 0;
}

int CClientVOQ::onUploadVTMFileOrBuf(unsigned int fileId, int reason, const char* url) {
  static const char kName[] = "qxsdk::CClientVOQ::onUploadVTMFileOrBuf";
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  QX_SDKLOG("      %s  fileIdOut:%d, reason:%d, fileUrl:%s", kName, static_cast<int>(fileId),
            reason, OrNull(url));
  if (auto fn = Message()->pfonUploadVTMFileOrBuf) {
    fn(fileId, reason, url);
  } else {
    QX_SDKLOG("      %s fileIdOut:%d,pfonUploadVTMFileOrBuf=null", kName, static_cast<int>(fileId));
  }
  return 0;
}

// ---- delivery steps ---------------------------------------------------------------------

void CClientVOQ::Dispatch(CallBackQueueItem& item) {
  const unsigned int serial = static_cast<unsigned int>(item.serial);
  const int reason = item.reason;
  const GeneralCallBackInterface* g = General();
  const MessageCallBackInterface* m = Message();
  auto log = [&](const char* step) {
    QX_SDKLOG("      %s  clientNo:%d, reason:%d", step, item.serial, reason);
  };
  switch (item.code) {
    case kEvLogout:
      log("qxsdk::CClientVOQ::onLogoutProc");
      if (g && g->pfonLogOut) g->pfonLogOut(reason);
      break;
    case kEvGetPersonInfo:
      log("qxsdk::CClientVOQ::onGetPersonInfoProc");
      if (g && g->pfonGetPersonInfo) g->pfonGetPersonInfo(serial, reason, item.Payload<PersonInfoRecord>());
      break;
    case kEvSetPersonInfo:
      log("qxsdk::CClientVOQ::onSetPersonInfoProc");
      if (g && g->pfonSetPersonInfo) g->pfonSetPersonInfo(serial, reason, static_cast<uint64_t>(item.version));
      break;
    case kEvGetUserState:
      log("qxsdk::CClientVOQ::onGetUserStateProc");
      if (g && g->pfonGetUserState) g->pfonGetUserState(serial, reason, item.count, item.Records<UserStateRecord>());
      break;
    case kEvPublishPresence:
      log("qxsdk::CClientVOQ::onPublishPresenceProc");
      if (g && g->pfonPublishPresence) g->pfonPublishPresence(serial, reason);
      break;
    case kEvSendCmdToRest:
      log("qxsdk::CClientVOQ::onSendCmdToRestProc");
      if (g && g->pfonSendCmdToRest) g->pfonSendCmdToRest(serial, reason);
      break;
    case kEvPublishPresenceQJ:
      log("qxsdk::CClientVOQ::onPublishPresence_QJProc");
      if (g && g->pfonPublishPresence_QJ) g->pfonPublishPresence_QJ(serial, reason);
      break;
    case kEvSendTextMessage:
      log("qxsdk::CClientVOQ::onSendTextMessageProc");
      if (m && m->pfonSendTextMessage) m->pfonSendTextMessage(serial, reason, item.Payload<MessageRecord>());
      break;
    case kEvReceiveMessage:
      log("qxsdk::CClientVOQ::onReceiveMessageProc");
      if (m && m->pfonReceiveMessage) m->pfonReceiveMessage(item.Payload<MessageRecord>());
      break;
    case kEvOfflineMessageCount:
      log("qxsdk::CClientVOQ::onOfflineMessageCountProc");
      if (m && m->pfonOfflineMessageCount) m->pfonOfflineMessageCount(item.count);
      break;
    case kEvGetOfflineMessage:
      log("qxsdk::CClientVOQ::onGetOfflineMessageProc");
      if (m && m->pfonGetOfflineMessage) m->pfonGetOfflineMessage();
      break;
    case kEvReceiveOfflineMessage:
      log("qxsdk::CClientVOQ::onReceiveOfflineMessageProc");
      if (m && m->pfonReceiveOfflineMessage) m->pfonReceiveOfflineMessage(item.Payload<MessageRecord>());
      break;
    case kEvDeleteMessage: {
      log("qxsdk::CClientVOQ::onDeleteMessageProc");
      MessageRecord* r = item.Payload<MessageRecord>();
      if (m && m->pfonDeleteMessage && r) m->pfonDeleteMessage(serial, reason, r->operateType, r->msgId);
      break;
    }
    case kEvReceiveNoVersionMessage:
      log("qxsdk::CClientVOQ::onReceiveNoVersionMessageProc");
      if (m && m->pfononReceiveNoVersionMessage) m->pfononReceiveNoVersionMessage(item.Payload<MessageRecord>());
      break;
    case kEvOperateMessage:
      log("qxsdk::CClientVOQ::onOperateMessageProc");
      break;
    case kEvFriendsPresence:
      if (g && g->pfonReceiveFriendsPublishPresence) {
        g->pfonReceiveFriendsPublishPresence(item.count, item.Records<UserStateRecord>());
      }
      break;
    case kEvGetOnlineMultiDevice:
      log("qxsdk::CClientVOQ::onGetOnlineMultiDeviceProc");
      if (g && g->pfonGetOnlineMultiDevice) {
        g->pfonGetOnlineMultiDevice(serial, reason, item.count, item.Records<DeviceStateRecord>());
      }
      break;
    case kEvMultiDeviceState:
      log("qxsdk::CClientVOQ::onReceiveMultiDeviceStateProc");
      if (g && g->pfonReceiveMultiDeviceState) {
        g->pfonReceiveMultiDeviceState(item.count, item.Records<DeviceStateRecord>());
      }
      break;
    case kEvFriendsPresenceQJ:
      log("qxsdk::CClientVOQ::onReceiveFriendsPublishPresence_QJProc");
      if (g && g->pfonReceiveFriendsPublishPresence_QJ) {
        g->pfonReceiveFriendsPublishPresence_QJ(item.count, item.Records<UserStateRecord>());
      }
      break;
    case kEvSetTopContact:
      log("qxsdk::CClientVOQ::onSetTopContactProc");
      if (m && m->pfonSetTopContact) m->pfonSetTopContact(serial, reason);
      break;
    case kEvGetTopContact: {
      log("qxsdk::CClientVOQ::onGetTopContactProc");
      std::vector<char*> texts;
      if (item.extras) {
        for (auto& c : item.extras->contacts) texts.push_back(&c[0]);
      }
      if (m && m->pfonGetTopContact) {
        m->pfonGetTopContact(serial, reason, item.count, texts.empty() ? nullptr : texts.data());
      }
      break;
    }
    case kEvWithDrawMessage:
      log("qxsdk::CClientVOQ::onWithDrawMessageProc");
      if (m && m->pfonWithDrawMessage) m->pfonWithDrawMessage(serial, reason);
      break;
    case kEvReadMessage:
      log("qxsdk::CClientVOQ::onReadMessageProc");
      break;
    case kEvFetchMessage:
      QX_SDKLOG("      %s, version:%lld, historyVersion:%lld", "qxsdk::CClientVOQ::FetchMessageProc",
                static_cast<long long>(item.newestVersion), static_cast<long long>(item.version));
      FetchMessage(item.newestVersion, static_cast<uint64_t>(item.version));
      break;
    case kEvSendDzrMessage:
      log("qxsdk::CClientVOQ::onSendDzrMessageProc");
      if (m && m->pfonSendDzrMessage) {
        m->pfonSendDzrMessage(serial, reason, item.payload.empty() ? "" : item.payload.data());
      }
      break;
    case kEvReceiveDzrMessage:
      if (m && m->pfonReceiveDzrMessage) m->pfonReceiveDzrMessage(item.Payload<MessageRecord>());
      break;
    case kEvReceiveDzrCmdMessage:
      if (m && m->pfonReceiveDzrCmdMessage) m->pfonReceiveDzrCmdMessage(item.Payload<DzrCmdRecord>());
      break;
    case kEvOfflineMessageComplete:
      log("qxsdk::CClientVOQ::onOfflineMessageCompleteProc");
      if (m && m->pfonOfflineMessageComplete) m->pfonOfflineMessageComplete();
      break;
    default:
      // Codes without a delivery step are taken from the queue and dropped.
      break;
  }
}

}  // namespace qxsdk
