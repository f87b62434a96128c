// CClientVOQ: the client state, the host tables and the queue; the handlers of each family
// live in client_voq_<family>.cc and the delivery switch in client_voq_dispatch.cc.
#include "events/client_voq.h"

#include <algorithm>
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

// The version whose delivery this thread is making (BeginDelivery .. EndDelivery), or 0.
thread_local uint64_t t_delivering = 0;

}  // namespace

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
          1 + kMessageLanes,
          [this](bool idle) {
            ReturnPushedTexts(idle);
            CommitVersions(idle);
          }),
      log_lines_([this](CallBackQueueItem& item) { DeliverLogLine(item); }) {}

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
  RenewSelf();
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
void CClientVOQ::RenewSelf() {
  self_ = std::make_shared<const LocalUser>(LocalUser{user_name_, last_mac_});
  self_generation_.fetch_add(1, std::memory_order_release);
}
std::shared_ptr<const LocalUser> CClientVOQ::Self() { return SelfHeld(); }
const std::shared_ptr<const LocalUser>& CClientVOQ::SelfHeld() {
  // Each thread keeps the snapshot it read last and takes the lock only when it changed.
  thread_local uint64_t seen = 0;
  thread_local std::shared_ptr<const LocalUser> self;
  const uint64_t now = self_generation_.load(std::memory_order_acquire);
  if (seen != now || !self) {
    std::lock_guard<std::mutex> lock(state_mu_);
    if (!self_) RenewSelf();
    self = self_;
    seen = self_generation_.load(std::memory_order_relaxed);
  }
  return self;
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
    // Under the ledger lock too: the ledger's own copies of the id are looked at again.
    std::lock_guard<qx::AdaptiveMutex> ledger(ledger_mu_);
    std::lock_guard<std::mutex> lock(state_mu_);
    changed = db_user_id_ != id;
    db_user_id_ = id;
    ids_current_ = false;
  }
  if (changed) ForgetMessageState();
  {
    std::lock_guard<qx::AdaptiveMutex> lock(ledger_mu_);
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
    sync_asked_.clear();
    given_up_.clear();
    ResetSyncPacing();
    unconfirmed_.clear();
    confirming_ = 0;
    confirm_refused_ = 0;
    delivered_outside_.clear();
    offline_newest_ = kOfflineUndecided;
  }
  {
    // Items of the account before still on their way release nothing of the next.
    std::lock_guard<qx::AdaptiveMutex> lock(ledger_mu_);
    in_hand_.clear();
  }
  std::lock_guard<std::mutex> lock(retry_mu_);
  retry_pending_ = false;
}

uint64_t CClientVOQ::GetNewVersion() { return new_version_.load(std::memory_order_acquire); }

uint64_t CClientVOQ::GetLastFetchedVersion() { return fetched_version_.load(std::memory_order_acquire); }

void CClientVOQ::SetNewVersion(uint64_t v, bool persist) {
  std::lock_guard<std::recursive_mutex> order(version_mu_);
  new_version_.store(v, std::memory_order_release);
  if (persist) PersistVersions();
}

void CClientVOQ::SetLastFetchedVersion(uint64_t v) {
  std::lock_guard<std::recursive_mutex> order(version_mu_);
  fetched_version_.store(v, std::memory_order_release);
  PersistVersions();
}

std::deque<std::pair<uint64_t, int>>::iterator DeliveriesInHand::Find(uint64_t v) {
  if (!list_.empty() && list_.front().first == v) return list_.begin();
  auto it = std::lower_bound(list_.begin(), list_.end(), v,
                             [](const std::pair<uint64_t, int>& e, uint64_t x) { return e.first < x; });
  return it != list_.end() && it->first == v ? it : list_.end();
}

void DeliveriesInHand::Add(uint64_t v) {
  TakeHanded();
  AddCount(v);
  if (v > highest_.load(std::memory_order_relaxed)) highest_.store(v, std::memory_order_relaxed);
}

void DeliveriesInHand::AddCount(uint64_t v) {
  if (list_.empty() || list_.back().first < v) {
    list_.emplace_back(v, 1);
    return;
  }
  auto it = std::lower_bound(list_.begin(), list_.end(), v,
                             [](const std::pair<uint64_t, int>& e, uint64_t x) { return e.first < x; });
  if (it != list_.end() && it->first == v) {
    ++it->second;
  } else {
    list_.insert(it, std::make_pair(v, 1));
  }
}

bool DeliveriesInHand::Hand(uint64_t v, uint32_t* generation) {
  // Only Hand writes the end, serialised by the caller's lock.
  // Above every version so far, it stays above every one taken in while it waits in the ring.
  if (v <= highest_.load(std::memory_order_relaxed)) return false;
  const uint64_t end = handed_end_.load(std::memory_order_relaxed);
  if (end - taken_seen_ == kHanded) {
    taken_seen_ = taken_end_.load(std::memory_order_acquire);
    if (end - taken_seen_ == kHanded) return false;
  }
  const uint32_t g = generation_.load(std::memory_order_acquire);
  handed_[end % kHanded] = Handed{v, g};
  handed_end_.store(end + 1, std::memory_order_release);
  highest_.store(v, std::memory_order_relaxed);
  *generation = g;
  return true;
}

void DeliveriesInHand::TakeHanded() {
  since_taken_ = 0;
  const uint64_t end = handed_end_.load(std::memory_order_acquire);
  uint64_t at = taken_end_.load(std::memory_order_relaxed);
  if (at == end) return;
  // One handed in a generation that has ended belongs to no item that will return it.
  const uint32_t g = generation_.load(std::memory_order_relaxed);
  for (; at != end; ++at) {
    const Handed& h = handed_[at % kHanded];
    if (h.generation == g) AddCount(h.v);
  }
  taken_end_.store(end, std::memory_order_release);
}

void DeliveriesInHand::clear() {
  TakeHanded();
  list_.clear();
  // Versions still handed in the generation that ends are dropped when taken in, so the next
  // generation's versions may start anywhere. In this order: a Hand that reads the new
  // generation (it reads the highest version first) then finds the highest reset.
  highest_.store(0, std::memory_order_relaxed);
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

void DeliveriesInHand::Rebase() {
  TakeHanded();
  highest_.store(list_.empty() ? 0 : list_.back().first, std::memory_order_relaxed);
}

std::deque<std::pair<uint64_t, int>>::iterator DeliveriesInHand::FindAny(uint64_t v) {
  auto it = Find(v);
  if (it != list_.end()) return it;
  TakeHanded();
  return Find(v);
}

bool DeliveriesInHand::AddIfHeld(uint64_t v) {
  auto it = FindAny(v);
  if (it == list_.end() || it->second == 0) return false;
  ++it->second;
  return true;
}

bool DeliveriesInHand::Release(uint64_t v) {
  // The ring is taken in at least once per kTakeEvery returns, so that a host behind a burst
  // does not leave Hand a full ring (each look pulls the lines Hand writes).
  if (++since_taken_ >= kTakeEvery) TakeHanded();
  auto it = FindAny(v);
  if (it == list_.end() || it->second == 0 || --it->second > 0) return false;
  while (!list_.empty() && list_.front().second == 0) list_.pop_front();
  return true;
}

void CClientVOQ::PersistVersions(Commit when) {
  std::lock_guard<qx::AdaptiveMutex> lock(ledger_mu_);
  PersistVersionsLocked(when);
}

void CClientVOQ::PersistVersionsLocked(Commit when) {
  // The fetched version first: its writers raise the newest before it (read below, only for a
  // commit: the mapped ledger's store at each delivery's end does without it).
  uint64_t fetched = fetched_version_.load(std::memory_order_acquire);
  if (!ids_current_) {
    // The user changed (or nothing was stored yet): what was stored for another one is stale.
    std::lock_guard<std::mutex> state(state_mu_);
    if (ledger_id_ != db_user_id_) {
      ledger_valid_ = false;
      ledger_id_ = db_user_id_;
    }
    if (stored_id_ != db_user_id_) {
      stored_valid_ = false;
      stored_id_ = db_user_id_;
    }
    ids_current_ = true;
  }
  if (!in_hand_.empty() && in_hand_.lowest() <= fetched) fetched = in_hand_.lowest() - 1;
  SQLiteManager& db = SQLiteManager::GetInstance();
  if (!(ledger_valid_ && fetched == ledger_fetched_)) {
    db.WithLedger([&](DeliveryLedger& l) { l.Store(ledger_id_, fetched); });
    ledger_valid_ = true;
    ledger_fetched_ = fetched;
  }
  // A point that moves while deliveries are in hand is committed when their burst ends.
  if (when == Commit::kLater || (when == Commit::kUnlessInHand && !in_hand_.empty())) {
    commit_due_ = true;
    return;
  }
  commit_due_ = false;
  committed_ms_ = qx::MonotonicMs();
  const uint64_t newest = new_version_.load(std::memory_order_acquire);
  // While deliveries are in hand, the newest version rides along with the next fetchedno
  // their ends write.
  const bool newest_waits = !in_hand_.empty();
  if (stored_valid_ && fetched == stored_fetched_ && (newest == stored_newest_ || newest_waits)) return;
  // Written under the ledger lock, so that an older pair never lands after a newer one.
  stored_valid_ =
      db.WithVersionTable(false, [&](SQLiteVersionTable& t) { return t.SetVersions(stored_id_, newest, fetched); });
  stored_newest_ = newest;
  stored_fetched_ = fetched;
}

void CClientVOQ::CommitVersions(bool now) {
  std::lock_guard<qx::AdaptiveMutex> lock(ledger_mu_);
  if (!commit_due_) return;
  if (!now && qx::MonotonicMs() - committed_ms_ < kCommitGapMs) return;
  PersistVersionsLocked(Commit::kNow);
}

void CClientVOQ::BeginDelivery(uint64_t v) {
  {
    // Under the version lock too: its adds are serialised with HandOverNext's.
    std::lock_guard<std::recursive_mutex> order(version_mu_);
    std::lock_guard<qx::AdaptiveMutex> lock(ledger_mu_);
    in_hand_.Add(v);
  }
  t_delivering = v;
}

void CClientVOQ::EndDelivery(uint64_t v) {
  t_delivering = 0;
  bool released = false;
  {
    std::lock_guard<qx::AdaptiveMutex> lock(ledger_mu_);
    released = in_hand_.Release(v);
    if (released) PersistVersionsLocked(Commit::kLater);
  }
  if (released) QueueCommit();
}

void CClientVOQ::HandOverNext(uint64_t v, CallBackQueueItem* item) {
  std::lock_guard<std::recursive_mutex> order(version_mu_);
  uint32_t generation = 0;
  if (!in_hand_.Hand(v, &generation)) {
    std::lock_guard<qx::AdaptiveMutex> lock(ledger_mu_);
    in_hand_.Add(v);
    generation = in_hand_.generation();
  }
  item->heldVersion = v;
  item->heldGeneration = generation;
  // Only after the hold: a store that reads this point (the fetched version first, the versions
  // in hand after) finds v in hand, so the point it stores stays below v. Its release makes the
  // commit due.
  if (v > fetched_version_.load(std::memory_order_relaxed)) fetched_version_.store(v, std::memory_order_release);
}

void CClientVOQ::ReleaseDelivery(uint64_t v, uint32_t generation, bool on_dispatcher) {
  {
    std::lock_guard<qx::AdaptiveMutex> lock(ledger_mu_);
    if (generation != in_hand_.generation() || !in_hand_.Release(v)) return;
    // The mapped ledger takes every delivery at once; the database commits once a lane has
    // drained its batch (the dispatcher's idle step).
    PersistVersionsLocked(Commit::kLater);
  }
  if (!on_dispatcher) QueueCommit();
}

void CClientVOQ::QueueCommit() {
  // A release on a thread other than a dispatcher leaves the commit to lane 0, one queued at
  // a time, so that a burst costs a few commits, not one each.
  if (commit_queued_.exchange(true)) return;
  CallBackQueueItem commit;
  commit.code = kEvCommitVersions;
  dispatcher_.Push(std::move(commit), 0);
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
  std::lock_guard<qx::AdaptiveMutex> ledger(ledger_mu_);
  std::lock_guard<std::mutex> lock(state_mu_);
  stored_valid_ = true;
  stored_id_ = id;
  ids_current_ = false;  // the id read above may have changed since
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
  in_hand_.Rebase();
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
    std::lock_guard<qx::AdaptiveMutex> lock(ledger_mu_);
    if (in_hand_.AddIfHeld(t_delivering)) {
      item.heldVersion = t_delivering;
      item.heldGeneration = in_hand_.generation();
    }
  }
  const MessageRecord* m = IsReceivedMessage(item.code) ? item.Payload<MessageRecord>() : nullptr;
  if (item.late && IsReceivedMessage(item.code)) {
    const size_t lane = 1 + item.late->conversation % kMessageLanes;
    ret = dispatcher_.Push(std::move(item), lane, true);
  } else if (m != nullptr) {
    ret = dispatcher_.Push(std::move(item), 1 + ConversationHash(*m) % kMessageLanes, true);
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
  log_lines_.Drain();
}

}  // namespace qxsdk
