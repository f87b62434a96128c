// CClientVOQ: the client state, the host tables and the queue; the handlers of each family
// live in client_voq_<family>.cc and the delivery switch in client_voq_dispatch.cc.
#include "events/client_voq.h"

#include <cinttypes>
#include <cstring>
#include <string_view>

#include "events/client_voq_internal.h"
#include "events/db/sqlite_db.h"
#include "events/register/sn_mgr.h"
#include "foundation/qxlog.h"
#include "foundation/redact.h"
#include "platform/clock.h"

namespace qxsdk {

std::atomic<int> g_nLoginReason{0};

namespace {

thread_local std::vector<std::function<void()>>* t_deferred = nullptr;
// The version whose delivery this thread is making (BeginDelivery .. EndDelivery), or 0.
thread_local uint64_t t_delivering = 0;

}  // namespace

VersionScope::VersionScope(std::recursive_mutex& mu) : lock_(mu) {
  if (t_deferred == nullptr) {
    t_deferred = &calls_;
    outer_ = true;
  }
}

VersionScope::~VersionScope() {
  if (!outer_) return;
  t_deferred = nullptr;
  lock_.unlock();
  for (auto& call : calls_) call();
}

void CallHost(std::function<void()> call) {
  if (t_deferred != nullptr) {
    t_deferred->push_back(std::move(call));
  } else {
    call();
  }
}

CClientVOQ& CClientVOQ::GetInstance() {
  // Created on first use and never destroyed: dispatcher threads may still read it at exit.
  static CClientVOQ* client = new CClientVOQ();
  return *client;
}

CClientVOQ::CClientVOQ()
    : dispatcher_(
          [this](CallBackQueueItem& item) {
            Dispatch(item);
            if (item.heldVersion != 0) ReleaseDelivery(item.heldVersion, item.heldGeneration, true);
          },
          1 + kMessageLanes, [this](bool idle) { CommitVersions(idle); }) {}

namespace {

bool IsReceivedMessage(int code) {
  switch (code) {
    case kEvReceiveMessage:
    case kEvReceiveOfflineMessage:
    case kEvReceiveFile:
    case kEvOperateNotice:
    case kEvServerUndefineMessage:
    case kEvReceiveDzrMessage:
    case kEvReceiveNoVersionMessage:
      return true;
    default:
      return false;
  }
}

// The conversation of a message, the same whichever side sent it: its group, or the pair.
}  // namespace

size_t ConversationHash(const MessageRecord& m) {
  return ConversationHash(m.sender, m.receiver, m.isGroup != 0);
}

size_t ConversationHash(const char* sender, const char* receiver, bool group) {
  std::hash<std::string_view> h;
  // As the record holds them: cut to its fields.
  std::string_view b(receiver, strnlen(receiver, sizeof MessageRecord::receiver - 1));
  if (group) return h(b);
  std::string_view a(sender, strnlen(sender, sizeof MessageRecord::sender - 1));
  return a < b ? h(a) * 31 + h(b) : h(b) * 31 + h(a);
}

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
LocalUser CClientVOQ::Self() {
  std::lock_guard<std::mutex> lock(state_mu_);
  return LocalUser{user_name_, last_mac_};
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
  // What the account before delivered reaches its own row before the user changes.
  CommitVersions();
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    changed = db_user_id_ != id;
    db_user_id_ = id;
  }
  if (changed) ForgetMessageState();
  {
    std::lock_guard<std::mutex> lock(ledger_mu_);
    stored_valid_ = false;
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

void CClientVOQ::ForgetMessageState() {
  {
    std::lock_guard<std::recursive_mutex> order(version_mu_);
    CSnMgr::GetInstance().ClearMessageVersionMap();
    sync_in_flight_ = false;
    sync_end_ = 0;
    sync_retry_ = 0;
    sync_refusals_ = 0;
    sync_not_before_ = 0;
    offline_newest_ = kOfflineUndecided;
  }
  {
    // Items of the account before still on their way release nothing of the next.
    std::lock_guard<std::mutex> lock(ledger_mu_);
    in_hand_.clear();
    ++ledger_generation_;
  }
  std::lock_guard<std::mutex> lock(retry_mu_);
  retry_pending_ = false;
}

uint64_t CClientVOQ::GetNewVersion() {
  std::lock_guard<std::mutex> lock(state_mu_);
  return new_version_;
}

uint64_t CClientVOQ::GetLastFetchedVersion() {
  std::lock_guard<std::mutex> lock(state_mu_);
  return fetched_version_;
}

void CClientVOQ::SetNewVersion(uint64_t v, bool persist) {
  std::lock_guard<std::recursive_mutex> order(version_mu_);
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    new_version_ = v;
  }
  if (persist) PersistVersions();
}

void CClientVOQ::SetLastFetchedVersion(uint64_t v) {
  std::lock_guard<std::recursive_mutex> order(version_mu_);
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    fetched_version_ = v;
  }
  PersistVersions();
}

void CClientVOQ::PersistVersions(Commit when) {
  std::lock_guard<std::mutex> lock(ledger_mu_);
  uint64_t newest = 0, fetched = 0;
  std::string id;
  {
    std::lock_guard<std::mutex> state(state_mu_);
    newest = new_version_;
    fetched = fetched_version_;
    id = db_user_id_;
  }
  if (!in_hand_.empty() && in_hand_.begin()->first <= fetched) fetched = in_hand_.begin()->first - 1;
  SQLiteManager& db = SQLiteManager::GetInstance();
  if (!(ledger_valid_ && id == ledger_id_ && fetched == ledger_fetched_)) {
    db.WithLedger([&](DeliveryLedger& l) { l.Store(id, fetched); });
    ledger_valid_ = true;
    ledger_id_ = id;
    ledger_fetched_ = fetched;
  }
  // A point that moves while deliveries are in hand is committed when their burst ends.
  if (when == Commit::kLater || (when == Commit::kUnlessInHand && !in_hand_.empty())) {
    commit_due_ = true;
    return;
  }
  commit_due_ = false;
  committed_ms_ = qx::MonotonicMs();
  // While deliveries are in hand, the newest version rides along with the next fetchedno
  // their ends write.
  const bool newest_waits = !in_hand_.empty();
  if (stored_valid_ && id == stored_id_ && fetched == stored_fetched_ &&
      (newest == stored_newest_ || newest_waits)) {
    return;
  }
  // Written under the ledger lock, so that an older pair never lands after a newer one.
  bool ok = db.WithVersionTable(false, [&](SQLiteVersionTable& t) { return t.SetVersions(id, newest, fetched); });
  stored_valid_ = ok;
  stored_id_ = id;
  stored_newest_ = newest;
  stored_fetched_ = fetched;
}

void CClientVOQ::CommitVersions(bool now) {
  {
    std::lock_guard<std::mutex> lock(ledger_mu_);
    if (!commit_due_) return;
    if (!now && qx::MonotonicMs() - committed_ms_ < kCommitGapMs) return;
  }
  PersistVersions(Commit::kNow);
}

void CClientVOQ::BeginDelivery(uint64_t v) {
  {
    std::lock_guard<std::mutex> lock(ledger_mu_);
    ++in_hand_[v];
  }
  t_delivering = v;
}

void CClientVOQ::EndDelivery(uint64_t v) {
  t_delivering = 0;
  uint32_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(ledger_mu_);
    generation = ledger_generation_;
  }
  ReleaseDelivery(v, generation, false);
}

void CClientVOQ::ReleaseDelivery(uint64_t v, uint32_t generation, bool on_dispatcher) {
  {
    std::lock_guard<std::mutex> lock(ledger_mu_);
    if (generation != ledger_generation_) return;
    auto it = in_hand_.find(v);
    if (it == in_hand_.end() || --it->second > 0) return;
    in_hand_.erase(it);
  }
  // The mapped ledger takes every delivery at once; the database commits once a lane has
  // drained its batch (the dispatcher's idle step). A release on another thread leaves the
  // commit to lane 0, one queued at a time, so that a burst costs a few commits, not one each.
  PersistVersions(Commit::kLater);
  if (!on_dispatcher && !commit_queued_.exchange(true)) {
    CallBackQueueItem commit;
    commit.code = kEvCommitVersions;
    dispatcher_.Push(std::move(commit), 0);
  }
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
  // Deliveries after the last commit are in the mapped ledger.
  uint64_t delivered = 0;
  SQLiteManager::GetInstance().WithLedger([&](DeliveryLedger& l) { delivered = l.Load(id); });
  std::lock_guard<std::recursive_mutex> order(version_mu_);
  std::lock_guard<std::mutex> ledger(ledger_mu_);
  std::lock_guard<std::mutex> lock(state_mu_);
  stored_valid_ = true;
  stored_id_ = id;
  stored_newest_ = newest;
  stored_fetched_ = fetched;
  if (delivered > fetched) {
    fetched = delivered;
    if (newest < fetched) newest = fetched;
    commit_due_ = true;
  }
  new_version_ = newest;
  fetched_version_ = fetched;
  ledger_valid_ = false;
}

// ---- queue ------------------------------------------------------------------------------

void CClientVOQ::SetCoreServices(CoreServices services) {
  std::lock_guard<std::mutex> lock(state_mu_);
  services_ = std::move(services);
}

CoreServices CClientVOQ::Services() {
  std::lock_guard<std::mutex> lock(state_mu_);
  return services_;
}

// Lane 0 carries every event but received messages; those go to the lane of their
// conversation, so that a host busy with one conversation holds up no other, and each keeps
// its order. The end of the offline messages follows everything queued on every message lane.
int CClientVOQ::InsertCallBackQueue(CallBackQueueItem item) {
  int ret = 0;
  if (t_delivering != 0 && item.heldVersion == 0) {
    std::lock_guard<std::mutex> lock(ledger_mu_);
    auto it = in_hand_.find(t_delivering);
    if (it != in_hand_.end()) {
      ++it->second;
      item.heldVersion = t_delivering;
      item.heldGeneration = ledger_generation_;
    }
  }
  const MessageRecord* m = IsReceivedMessage(item.code) ? item.Payload<MessageRecord>() : nullptr;
  if (item.late && IsReceivedMessage(item.code)) {
    const size_t lane = 1 + item.late->conversation % kMessageLanes;
    ret = dispatcher_.Push(std::move(item), lane);
  } else if (m != nullptr) {
    ret = dispatcher_.Push(std::move(item), 1 + ConversationHash(*m) % kMessageLanes);
  } else if (item.code == kEvOfflineMessageComplete) {
    const int serial = item.serial, reason = item.reason;
    ret = dispatcher_.PushAfterAll(
        [&] {
          CallBackQueueItem copy;
          copy.code = kEvOfflineMessageComplete;
          copy.serial = serial;
          copy.reason = reason;
          return copy;
        },
        1, kMessageLanes);
  } else {
    ret = dispatcher_.Push(std::move(item), 0);
  }
  QX_SDKLOG("      %s Ret = %d.\r\n", "qxsdk::CClientVOQ::InsertCallBackQueue", ret);
  return ret;
}

CallBackQueueItem ResultItem(int code, unsigned int serial, int reason) {
  CallBackQueueItem item;
  item.code = code;
  item.serial = static_cast<int>(serial);
  item.reason = reason;
  return item;
}

void CClientVOQ::QueueEvent(int code, unsigned int serial, int reason) {
  InsertCallBackQueue(ResultItem(code, serial, reason));
}

bool CClientVOQ::Announce(HostTable table, const char* name, unsigned int serial, int reason) {
  if (!CheckCallBackInterface(table)) return false;
  QX_SDKLOG("      %s clientNo:%d, reason:%d", name, static_cast<int>(serial), reason);
  return true;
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
  CommitVersions();
}

}  // namespace qxsdk
