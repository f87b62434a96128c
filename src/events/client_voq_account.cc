// CClientVOQ's account events: connection and logout, device report, profile, user states,
// presence, multi-device states, top contacts and the server's trace switch.
#include "events/client_voq.h"

#include <cstring>

#include "events/client_voq_internal.h"
#include "events/db/sqlite_db.h"
#include "events/json_parse.h"
#include "events/register/sn_mgr.h"
#include "foundation/error_codes.h"
#include "foundation/qxlog.h"
#include "foundation/redact.h"
#include "foundation/sysfacts.h"
#include "schema/session.h"

namespace qxsdk {

namespace {

// The connection states pfonConnectState hands the host.
enum HostConnectState : int {
  // onConnect picks one of these from the reason code and, for a successful reply, from authState.
  // The value travels in the type field of the kEvLogin item's extras.
  kHostConnected = 0,
  kHostConnecting = 1,
  kHostConnectFailed = 2,
  kHostKickedOff = 3,  // another login took the account, or the server ended the session
  kHostAuthRefused = 4,
};

}  // namespace

// A trace line comes on the thread that wrote it, under whatever that thread holds: it is
// queued, never handed to the host here.
int CClientVOQ::onLogInfo(const char* text) {
  // The table check has to come before General() is dereferenced; the other handlers here keep the
  // same order. With no function set, the line is discarded and not counted as dropped.
  if (!CheckCallBackInterface(HostTable::kGeneral) || !General()->pfonLogInfo) return 0;
  // The slot is taken before the limit is tested, so threads logging at once cannot pass the limit
  // together. fetch_add returns the old count: with kLogLinesHeld lines waiting it returns
  // kLogLinesHeld, and this line gives its slot back and is counted as dropped.
  if (log_waiting_.fetch_add(1) >= kLogLinesHeld) {
    log_waiting_.fetch_sub(1);
    log_dropped_.fetch_add(1);
    return 0;
  }
  CallBackQueueItem item;
  item.code = kEvLogLine;
  const char* line = text ? text : "";
  item.SetPayload(line, std::strlen(line));
  log_lines_.Push(std::move(item));
  return 0;
}

// Second half of onLogInfo: hands one queued line to the host, after a note about lines lost since
// the last delivery.
void CClientVOQ::DeliverLogLine(const CallBackQueueItem& item) {
  // Gives back the slot taken in onLogInfo. This comes before the early return, since a line that
  // finds no function must still free its place or the queue would in time count as full.
  log_waiting_.fetch_sub(1);
  // onLogInfo checked the table when the line was queued; that may no longer hold, so the function
  // is looked up again.
  const GeneralCallBackInterface* g = General();
  auto fn = g ? g->pfonLogInfo : nullptr;
  if (fn == nullptr) return;
  // exchange reads and clears the count in one step, so a drop counted by another thread meanwhile
  // goes into the next note instead of being lost. After three drops the host first gets "3 trace
  // lines were dropped..." and then the line itself.
  if (const uint64_t dropped = log_dropped_.exchange(0)) {
    const std::string note = std::to_string(dropped) + " trace lines were dropped: pfonLogInfo took them too slowly";
    fn(note.c_str());
  }
  // Redaction happens here, on the text the host will see. The pointer is into a temporary string
  // that ends with this statement, so the host must copy what it wants to keep.
  fn(qx::RedactSecrets(item.payload.data()).c_str());
}

int CClientVOQ::onLogOut(unsigned int serial, int reason) {
  // Cleared before the host check, so the stored login reason is reset even when nobody listens
  // for logouts.
  g_nLoginReason.store(0);
  QX_SDKLOG("      %s  clientNo:%d, reason:%d", "qxsdk::CClientVOQ::onLogOut",
            static_cast<int>(serial), reason);
  if (!CheckCallBackInterface(HostTable::kGeneral) || !General()->pfonLogOut) return 0;
  QueueEvent(kEvLogout, serial, reason);
  return 0;
}

// Compares the device texts with those onReportDevice stored for this user. A missing row counts
// as changed, so a first connect leads to a report.
bool CClientVOQ::DeviceUnchanged(const std::string& system, const std::string& mac) {
  std::string id = GetDbUserId();
  std::string stored_system, stored_mac;
  bool found = SQLiteManager::GetInstance().WithSystemInfoTable(
      false, [&](SQLiteSystemInfoTable& t) {
        return t.GetSystemInfo(id, &stored_system, &stored_mac);
      });
  return found && stored_system == system && stored_mac == mac;
}

// Turns a connection result into a host state. A successful reply that parses also updates the
// link id and versions, may start a device report, and queues a message fetch behind the login
// event.
int CClientVOQ::onConnect(unsigned int serial, int reason, const char* json, int autoReconnect) {
  static const char kName[] = "qxsdk::CClientVOQ::onConnect";
  // Stored before the table check, so the reason is kept even with no general table set.
  g_nLoginReason.store(reason);
  if (!CheckCallBackInterface(HostTable::kGeneral)) return 0;
  QX_SDKLOG("      %s clientNo:%d,reason:%d, jsonString:%s, autoReconnect:%d", kName,
            static_cast<int>(serial), reason, qx::RedactSecrets(OrNull(json)).c_str(),
            autoReconnect);
  int state;
  // Becomes true just for a kServerOk reply whose JSON was read into info. The later blocks test
  // it because info holds nothing from the server otherwise.
  bool converted = false;
  ConnectInfoRecord info;
  if (reason == qx::kServerOk) {
    {
      std::lock_guard<std::recursive_mutex> order(version_mu_);
      // Sync marks left from the previous connection are cleared together under version_mu_,
      // before the fetch for this connection is queued below.
      sync_in_flight_ = false;
      confirming_ = 0;
      ResetSyncPacing();  // a new connection syncs at once
      offline_newest_ = kOfflineUndecided;  // the fetch this connect starts decides it
    }
    cJSON* root = json ? cJSON_Parse(json) : nullptr;
    // info is used long after the tree is deleted on the next line, so JsonToConnectInfo must not
    // leave pointers into the tree in it.
    converted = root != nullptr && CJsonParse::JsonToConnectInfo(root, &info);
    cJSON_Delete(root);
    // A kServerOk reply can still say the session has ended, and the host then hears
    // kHostKickedOff. A reply that cannot be parsed still counts as connected, but brings no
    // details and no fetch.
    state = converted && info.authState == qx::kAuthEnded ? kHostKickedOff : kHostConnected;
  } else if (reason == qx::kLoginUnderWay) {
    state = kHostConnecting;
  } else if (reason == qx::err::kKickedOff) {
    state = kHostKickedOff;
  } else if (reason == qx::err::kAuthRefused) {
    state = kHostAuthRefused;
  } else {
    // Any reason not named above ends here, so a new server code is reported as a failed
    // connection until it gets its own branch.
    state = kHostConnectFailed;
  }

  if (converted) {
    {
      // Message ids carry it before their "|": no log line or hook text may show it.
      qx::AddSecretText(info.linkid);
      // state_mu_ covers the link id and version as a pair, and is released before version_mu_ is
      // taken below.
      std::lock_guard<std::mutex> lock(state_mu_);
      link_id_ = info.linkid;
      connect_version_ = info.version;
    }
    {
      // A server whose counter went back: take its versions now, before the pushes that
      // follow this reply on the same thread would be dropped as already seen.
      std::lock_guard<std::recursive_mutex> order(version_mu_);
      uint64_t l = GetLastFetchedVersion();
      // Zero means there is no earlier version to compare with. With 500 last fetched and 120 in
      // the reply, both versions drop to 120 and the message version map is emptied; a reply of
      // 500 or more changes nothing here.
      if (l != 0 && info.version < l) {
        QX_SDKLOG("      %s , verson Rollback!!!", kName);
        SetNewVersion(info.version);
        SetLastFetchedVersion(info.version);
        CSnMgr::GetInstance().ClearMessageVersionMap();
      }
    }
    // The kick-off text is queued for pfonLogInfo ahead of the login event, so the explanation
    // precedes the state. It goes straight into the event queue and does not use a slot of the log
    // line limit.
    if (info.authState == qx::kAuthEnded && General()->pfonLogInfo) {
      CallBackQueueItem text;
      text.code = kEvKickOffText;
      text.SetPayload(info.kickoffText.data(), info.kickoffText.size());
      InsertCallBackQueue(std::move(text));
    }
    // Either text function may be unset; its text is then empty and is compared and reported as
    // such.
    CoreServices services = Services();
    std::string system = services.systemText ? services.systemText() : std::string();
    std::string mac = services.macText ? services.macText() : std::string();
    // Worked out before state_mu_ is taken, so the database lookup does not run under that lock.
    bool report = !DeviceUnchanged(system, mac);
    {
      std::lock_guard<std::mutex> lock(state_mu_);
      last_mac_ = mac;
      RenewSelf();
    }
    // The new texts are not stored here. onReportDevice stores them once the server has accepted
    // the report, so a failed report is tried again at the next connect.
    if (report && services.uploadDeviceDetail) {
      QX_SDKLOG("      %s ,windowsinfo=%s,mac=%s", kName, system.c_str(), mac.c_str());
      // Receives the request's serial, which is not kept: onReportDevice uses the serial it is
      // given for logging alone.
      int report_serial = 0;
      services.uploadDeviceDetail(&report_serial, system.c_str(), mac.c_str());
    }
  }
  // The state goes on the delivery thread, in order with the rest: before the offline
  // messages its fetch brings.
  CallBackQueueItem event = ResultItem(kEvLogin, serial, reason);
  CallBackQueueExtras& news = event.Extra();
  news.type = state;
  if (converted) {
    // Marks that the three fields below were filled from a parsed reply; for other results they
    // are left as they were created.
    news.confirm = 1;
    news.operation = info.softVersion;
    news.requestControl = info.updateMode;
    news.controller = info.updatedesc;
  }
  InsertCallBackQueue(std::move(event));
  if (converted) {
    // Queued after the login event on purpose; swapping the two would let offline messages reach
    // the host before the connected state. It carries both the server's newest version and
    // historyver.
    CallBackQueueItem item;
    item.code = kEvFetchMessage;
    item.Extra().newestVersion = info.version;
    item.version = static_cast<int64_t>(info.historyver);
    InsertCallBackQueue(std::move(item));
  }
  return 0;
}

int CClientVOQ::onReportDevice(unsigned int serial, int reason) {
  QX_SDKLOG("      %s  clientNo:%u, reason:%d", "qxsdk::CClientVOQ::onReportDevice", serial, reason);
  if (!CheckCallBackInterface(HostTable::kGeneral)) return 0;
  if (qx::Succeeded(reason)) {
    CoreServices services = Services();
    // The reply carries no device texts, so they are read again from the same services onConnect
    // used. Storing them is what makes DeviceUnchanged return true next time.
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
  // Value-initialised, so a null or unreadable JSON still gives the host an event with its reason
  // and a blank record.
  PersonInfoRecord info{};
  cJSON* root = json ? cJSON_Parse(json) : nullptr;
  if (root != nullptr) CJsonParse::JsonToPersonInfo(root, &info);
  cJSON_Delete(root);
  CallBackQueueItem item = ResultItem(kEvGetPersonInfo, serial, reason);
  item.SetRecord(info);
  InsertCallBackQueue(std::move(item));
  return 0;
}

int CClientVOQ::onSetPersonInfo(unsigned int serial, int reason, uint64_t version) {
  QX_SDKLOG("      %s  clientNo:%d, verson:%lld", "qxsdk::CClientVOQ::onSetPersonInfo",
            static_cast<int>(serial), static_cast<long long>(version));
  if (!CheckCallBackInterface(HostTable::kGeneral) || !General()->pfonSetPersonInfo) return 0;
  CallBackQueueItem item = ResultItem(kEvSetPersonInfo, serial, reason);
  item.version = static_cast<int64_t>(version);
  InsertCallBackQueue(std::move(item));
  return 0;
}

namespace {

// Builds a list event from JSON text. The text goes to convert as it came, null included, so a
// converter used here must cope with null.
template <class T, class Convert>
CallBackQueueItem ListItem(int code, unsigned int serial, int reason, const char* json,
                           Convert convert) {
  std::vector<T> list;
  convert(json, &list);
  CallBackQueueItem item = ResultItem(code, serial, reason);
  item.SetRecords(list);
  return item;
}

// A list the server pushed for the general table: logged, then queued when the host set its
// function.
template <class T, class Fn, class Convert>
void QueuePushedList(CClientVOQ& client, const char* name, Fn GeneralCallBackInterface::*wanted,
                     int code, const char* json, Convert convert) {
  // Logged before the check, so a push leaves a trace even when the host has no function for it.
  QX_SDKLOG("      %s jsonString:%s", name, OrNull(json));
  // The member pointer names the table entry to test, which lets one template serve the different
  // pushes.
  if (!client.CheckCallBackInterface(HostTable::kGeneral) || !(client.General()->*wanted)) return;
  // A push answers no request, so serial and reason are both 0.
  client.InsertCallBackQueue(ListItem<T>(code, 0, 0, json, convert));
}

}  // namespace

int CClientVOQ::onGetUserState(unsigned int serial, int reason, const char* json) {
  static const char kName[] = "qxsdk::CClientVOQ::onGetUserState";
  if (!CheckCallBackInterface(HostTable::kGeneral)) return 0;
  QX_SDKLOG("      %s clientNo:%d, reason:%d, jsonString:%s", kName, static_cast<int>(serial),
            reason, OrNull(json));
  // A missing function is logged here, which explains in the trace why the host never saw the
  // reply.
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
  // Announce must come first in the condition: General() is dereferenced just when it has returned
  // true. The two handlers below rely on the same order.
  if (Announce(HostTable::kGeneral, "qxsdk::CClientVOQ::onPublishPresence", serial, reason) &&
      General()->pfonPublishPresence) {
    QueueEvent(kEvPublishPresence, serial, reason);
  }
  return 0;
}

int CClientVOQ::onSendCmdToRest(unsigned int serial, int reason) {
  if (Announce(HostTable::kGeneral, "qxsdk::CClientVOQ::onSendCmdToRest", serial, reason) &&
      General()->pfonSendCmdToRest) {
    QueueEvent(kEvSendCmdToRest, serial, reason);
  }
  return 0;
}

int CClientVOQ::onPublishPresence_QJ(unsigned int serial, int reason) {
  if (Announce(HostTable::kGeneral, "qxsdk::CClientVOQ::onPublishPresence_QJ", serial, reason) &&
      General()->pfonPublishPresence_QJ) {
    QueueEvent(kEvPublishPresenceQJ, serial, reason);
  }
  return 0;
}

int CClientVOQ::onReceiveFriendsPublishPresence(const char* json) {
  QueuePushedList<UserStateRecord>(*this, "qxsdk::CClientVOQ::onReceiveFriendsPublishPresence",
                                   &GeneralCallBackInterface::pfonReceiveFriendsPublishPresence,
                                   kEvFriendsPresence, json, CJsonParse::JsonToFriendPresenceList);
  return 0;
}

int CClientVOQ::onReceiveFriendsPublishPresence_QJ(const char* json) {
  QueuePushedList<UserStateRecord>(*this, "qxsdk::CClientVOQ::onReceiveFriendsPublishPresence_QJ",
                                   &GeneralCallBackInterface::pfonReceiveFriendsPublishPresence_QJ,
                                   kEvFriendsPresenceQJ, json, CJsonParse::JsonToFriendPresenceList);
  return 0;
}

int CClientVOQ::onReceiveMultiDeviceState(const char* json) {
  // Uses the same record and converter as onGetOnlineMultiDevice, so a change to either affects
  // asked-for and pushed device states alike.
  QueuePushedList<DeviceStateRecord>(*this, "qxsdk::CClientVOQ::onReceiveMultiDeviceState",
                                     &GeneralCallBackInterface::pfonReceiveMultiDeviceState,
                                     kEvMultiDeviceState, json, CJsonParse::JsonToDeviceStateList);
  return 0;
}

int CClientVOQ::onSetTopContact(unsigned int serial, int reason) {
  // Top contacts belong to the message table, not the general one used by the handlers above.
  if (!CheckCallBackInterface(HostTable::kMessage) || !Message()->pfonSetTopContact) return 0;
  QueueEvent(kEvSetTopContact, serial, reason);
  return 0;
}

int CClientVOQ::onGetTopContact(unsigned int serial, int reason, const char* json) {
  if (!CheckCallBackInterface(HostTable::kMessage) || !Message()->pfonGetTopContact) return 0;
  CallBackQueueItem item = ResultItem(kEvGetTopContact, serial, reason);
  cJSON* root = json ? cJSON_Parse(json) : nullptr;
  const cJSON* contacts = root ? cJSON_GetObjectItemDeep(root, "contacts") : nullptr;
  // If contacts is absent or not an array, the list stays empty and the host still gets the event,
  // with count 0 and the server's reason.
  if (contacts != nullptr && cJSON_IsArray(contacts)) {
    // Sized from the reply: every contact the server sent is kept.
    for (const cJSON* c = contacts->child; c != nullptr; c = c->next) {
      item.Extra().contacts.push_back(CJsonParse::GetNodeString(c));
    }
  }
  // contacts points into this tree, so it can be freed no earlier than after the loop.
  cJSON_Delete(root);
  item.count = static_cast<int>(item.Extra().contacts.size());
  InsertCallBackQueue(std::move(item));
  return 0;
}

int CClientVOQ::onReceiveServerEnableTrace(uint8_t enable, int level, int policy, int64_t stamp) {
  static const char kName[] = "qxsdk::CClientVOQ::onReceiveServerEnableTrace";
  // Set before the level test, so server mode is turned on even when the switch itself is not
  // passed on.
  SetQXLogServerMode(true);
  std::string file = QXLogCurrentFile();
  // With no log file open yet, a path built from the module path stands in for it.
  if (file.empty()) file = GetModulePath(false) + ".log";
  // A local trace level of 100 or more keeps the server's order from being applied; it is then
  // just logged. At 99 the order goes through, at 100 it does not.
  if (trace_level_.load() < 100) {
    CoreServices services = Services();
    // The upload policy and time go on with the switch: without them an order to upload the
    // logs would never be carried out.
    if (services.setTraceFlag) services.setTraceFlag(enable != 0, file, level, QXLogCurrentFile(), policy, stamp);
    QX_SDKLOG("      %s enable:%d, level:%d, policy:%d, :%s", kName, enable, level, policy,
              file.c_str());
  } else {
    QX_SDKLOG("      %s111111111111 enable:%d, level:%d, policy:%d, :%s", kName, enable, level,
              policy, file.c_str());
  }
  return 0;
}

}  // namespace qxsdk
