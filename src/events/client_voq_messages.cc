// CClientVOQ's message events: send results, received and customer-service messages, and
// the version order: messages are handed over in version order, gaps are held and synced.
#include "events/client_voq.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "events/client_voq_internal.h"
#include "events/json_parse.h"
#include "events/register/sn_mgr.h"
#include "foundation/error_codes.h"
#include "foundation/qxlog.h"
#include "foundation/text.h"
#include "platform/clock.h"
#include "schema/instant_message.h"
#include "schema/message_types.h"
#include "platform/thread.h"

namespace qxsdk {

int CClientVOQ::onSendTextMessage(unsigned int serial, int reason) {
  if (!Announce(HostTable::kMessage, "qxsdk::CClientVOQ::onSendTextMessage", serial, reason)) {
    return 0;
  }
  CSnMgr& mgr = CSnMgr::GetInstance();
  SnRequestPtr request = mgr.FindRequest(static_cast<int>(serial), false);
  if (!request) return 0;
  if (request->message && Message()->pfonSendTextMessage) {
    CallBackQueueItem item = ResultItem(kEvSendTextMessage, serial, reason);
    item.SetRecord(*request->message);
    InsertCallBackQueue(std::move(item));
  }
  bool group = request->message && IsGroupId(request->message->receiver);
  if (!group) {
    mgr.RemoveRequest(static_cast<int>(serial));
  } else if (reason == qx::kServerOk) {
    mgr.StampRequest(static_cast<int>(serial));
  } else {
    // A refused group message gets no second result; nothing would ever free it.
    mgr.RemoveRequest(static_cast<int>(serial));
  }
  if (reason == qx::kServerOk) HandleVersion(GetNewVersion());
  return 0;
}

int CClientVOQ::onSendDzrMessage(unsigned int serial, int reason, const char* json) {
  if (!Announce(HostTable::kMessage, "qxsdk::CClientVOQ::onSendDzrMessage", serial, reason) ||
      !Message()->pfonSendDzrMessage) {
    return 0;
  }
  CallBackQueueItem item = ResultItem(kEvSendDzrMessage, serial, reason);
  const char* text = json ? json : "";
  item.SetPayload(text, strlen(text) + 1);
  InsertCallBackQueue(std::move(item));
  return 0;
}

void CClientVOQ::DeliverInOrder(uint64_t v, CallBackQueueItem record, int dzrEvent, bool offline_parts) {
  if (!delivered_outside_.empty()) {
    // Below the point the order never comes back to; at v the host already has the message.
    delivered_outside_.erase(delivered_outside_.begin(), delivered_outside_.lower_bound(v));
    if (!delivered_outside_.empty() && *delivered_outside_.begin() == v) {
      delivered_outside_.erase(delivered_outside_.begin());
      SaveLastFetchedVersion(v);
      return;
    }
  }
  BeginDelivery(v);
  SaveLastFetchedVersion(v);
  uint64_t c = GetConnectVersion();
  HandOver(std::move(record), dzrEvent, offline_parts && v <= c);
  EndDelivery(v);
  if (offline_parts && v == c && c != 0 && Message()->pfonOfflineMessageComplete) {
    QueueEvent(kEvOfflineMessageComplete, 0, 0);
  }
}

void CClientVOQ::HandOver(CallBackQueueItem record, int dzrEvent, bool offline) {
  MessageRecord* msg = record.Payload<MessageRecord>();
  const MessageCallBackInterface* m = Message();
  if (dzrEvent == 53 || dzrEvent == 3) {
    QX_SDKLOG("      %s insert the callbackFunc!   %s   %s  msgType:%d", "qxsdk::CClientVOQ::DeliverInOrder",
              msg->sender, msg->receiver, msg->msgType);
    if (m->pfonReceiveDzrMessage) {
      record.code = kEvReceiveDzrMessage;
      InsertCallBackQueue(std::move(record));
    }
  } else if (qx::msgtype::IsFile(msg->msgType)) {
    if (offline) msg->reserved = 1;
    HandleFileMessage(msg);
  } else if (msg->msgType == qx::msgtype::kGroupNotice) {
    HandleGroupNtyMsg(msg);
  } else if (qx::msgtype::IsOperateNotice(msg->msgType)) {
    HandleOperateMsg(msg);
  } else if (qx::msgtype::IsServerUndefined(msg->msgType)) {
    HandleServerUndefineNsg(msg);
  } else {
    // The record goes to the host as it was built, not copied.
    if (offline && m->pfonReceiveOfflineMessage) {
      msg->reserved = 1;
      record.code = kEvReceiveOfflineMessage;
    } else if (m->pfonReceiveMessage) {
      record.code = kEvReceiveMessage;
    }
    if (record.code != 0) InsertCallBackQueue(std::move(record));
  }
}

void CClientVOQ::HoldMessage(uint64_t v, const ReceivedMessageRecord& r) {
  CSnMgr::GetInstance().InsertMessageVersion(v, r);
}

namespace {
const char kReceiveName[] = "qxsdk::CClientVOQ::onReceiveMessage";
}  // namespace

uint64_t CClientVOQ::NoteReceivedVersion(uint64_t v) {
  uint64_t n = GetNewVersion();
  // The next message in order writes both counters once its delivery ends: one write for it.
  if (v > n) SetNewVersion(v, v != GetLastFetchedVersion() + 1);
  return v > n ? v : n;
}

void CClientVOQ::ReceiveInOrder(uint64_t v, uint64_t newest, CallBackQueueItem record, int32_t dzr) {
  const MessageRecord& msg = *record.Payload<MessageRecord>();
  QX_SDKLOG("      %s version:%" PRIu64 ",sender:%s,receiver:%s,msgContent:%s,fileName:%s,"
            "userData=%s, isAt:%d",
            kReceiveName, v, msg.sender, msg.receiver, msg.content, msg.fileName, msg.userData, msg.isAt);
  uint64_t l = GetLastFetchedVersion();
  if (v == l + 1) {
    QX_SDKLOG("      %s version:%" PRIu64 "   1==(version-nLocalVersion)", kReceiveName, v);
    DeliverInOrder(v, std::move(record), dzr, false);
  } else if (v > l + 1) {
    ReceivedMessageRecord r;
    CJsonParse::MessageToReceived(msg, v, &r);
    r.dzrEvent = dzr;
    HoldMessage(v, r);
  }
  HandleVersion(newest);
}

int CClientVOQ::onReceiveMessage(uint64_t v, const char* json) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  QX_SDKLOG("      %s, jsonString:%s", kReceiveName, OrNull(json));
  VersionScope scope(version_mu_);
  const bool far = FarBeyondKnown(v);
  const uint64_t newest = far ? GetNewVersion() : NoteReceivedVersion(v);
  CallBackQueueItem record;
  int32_t dzr = 0;
  if (!CJsonParse::JsonTextToMessage(json, *Self(), record.NewRecord<MessageRecord>(), &dzr)) {
    PersistVersions();
    return 0;
  }
  if (far) {
    ReceiveFar(v, &record, dzr);
    HandleVersion(newest);
    return 0;
  }
  ReceiveInOrder(v, newest, std::move(record), dzr);
  return 0;
}

namespace {

// A pushed text whose record the dispatcher builds: the push's bytes and who reads it. The
// dispatcher decodes the bytes again into a push of its own: a decoded push lies in a dozen
// strings, each of whose lines would cross between the two threads' cores (and back, when the
// text is reused), where the bytes are two or three lines.
struct PushedText : LateRecord {
  std::string body;
  std::shared_ptr<const LocalUser> self;
  void* Build() override {
    // One record and one push per dispatcher thread, cleared and refilled for each text: they
    // stay in the thread's cache.
    thread_local std::unique_ptr<MessageRecord> record(new MessageRecord());
    thread_local qx::MessagePushOutcome push;
    qx::ReadMessagePushBody(body, false, &push);
    ClearFilledMessage(record.get());
    PushedToMessage(push, *self, record.get(), nullptr);
    return record.get();
  }
  void Recycle(std::unique_ptr<LateRecord> self_owned) override;
};

// Delivered texts go back to the response thread that made them, which copies the next push's
// bytes into one: what a text holds is then allocated and freed on that one thread, and the
// dispatchers free nothing per message (a free on another thread than the allocation's
// contends for the allocator's arena lock with it). Both sides move a handful at a time
// through the shared list, so its lock and lines change hands once per handful, not per text.
class PushedTextPool {
 public:
  using Texts = std::vector<std::unique_ptr<PushedText>>;
  static PushedTextPool& Get() {
    static PushedTextPool* pool = new PushedTextPool();  // outlives every dispatcher thread
    return *pool;
  }
  std::unique_ptr<PushedText> Take() {
    Texts& taken = Taken();
    if (taken.empty()) {
      SpinGuard guard(lock_);
      for (size_t i = 0; i < kHandful && !kept_.empty(); ++i) {
        taken.push_back(std::move(kept_.back()));
        kept_.pop_back();
      }
    }
    if (taken.empty()) return std::make_unique<PushedText>();
    std::unique_ptr<PushedText> text = std::move(taken.back());
    taken.pop_back();
    return text;
  }
  // The user snapshot stays with the text (the next one is mostly read for the same user) and
  // the body's storage waits for its next use.
  void Give(std::unique_ptr<PushedText> text) {
    Texts& given = Given();
    given.push_back(std::move(text));
    if (given.size() >= kHandful) ReturnGiven();
  }
  // What this thread holds goes back to the shared list: at a lane's batch end, so that texts
  // never wait on a dispatcher that has gone quiet. An idle lane trims the list back to
  // kKeptIdle: a burst the host falls behind on has many texts in flight, kept while it lasts
  // (made anew and freed each time, they would cost both threads an allocation and contend
  // for the allocator's lock) and freed once it is over.
  void ReturnGiven(bool idle = false) {
    Texts& given = Given();
    Texts spare;
    {
      SpinGuard guard(lock_);
      while (!given.empty() && kept_.size() < kKept) {
        kept_.push_back(std::move(given.back()));
        given.pop_back();
      }
      while (idle && kept_.size() > kKeptIdle) {
        spare.push_back(std::move(kept_.back()));
        kept_.pop_back();
      }
    }
    // Freed outside the lock; only a host far slower than a long burst leaves any in `given`.
    given.clear();
  }

 private:
  PushedTextPool() { kept_.reserve(kKeptIdle); }
  static Texts& Taken() {
    thread_local Texts taken;
    return taken;
  }
  static Texts& Given() {
    thread_local Texts given;
    return given;
  }
  static constexpr size_t kKept = 16384;
  static constexpr size_t kKeptIdle = 1024;
  static constexpr size_t kHandful = 32;
  std::atomic_flag lock_ = ATOMIC_FLAG_INIT;
  Texts kept_;
};

void PushedText::Recycle(std::unique_ptr<LateRecord> self_owned) {
  self_owned.release();
  PushedTextPool::Get().Give(std::unique_ptr<PushedText>(this));
}

}  // namespace

void ReturnPushedTexts(bool idle) { PushedTextPool::Get().ReturnGiven(idle); }

int CClientVOQ::onReceivePushedMessage(qx::MessagePushOutcome* push) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  // The JSON text is there when a log wants it.
  QX_SDKLOG("      %s, jsonString:%s", kReceiveName, push->json.c_str());
  VersionScope scope(version_mu_);
  const uint64_t v = push->version;
  if (FarBeyondKnown(v)) {
    CallBackQueueItem record;
    int32_t dzr_event = 0;
    PushedToMessage(*push, *Self(), record.NewRecord<MessageRecord>(), &dzr_event);
    ReceiveFar(v, &record, dzr_event);
    HandleVersion(GetNewVersion());
    return 0;
  }
  const uint64_t newest = NoteReceivedVersion(v);
  const PushMsgInner& p = push->message;
  const int32_t type = p.has_msgtype() ? static_cast<int32_t>(std::min<uint32_t>(p.msgtype(), INT32_MAX))
                                       : int32_t{qx::msgtype::kText};
  const uint32_t dzr = p.dzrevent();
  const bool plain_text = dzr != 53 && dzr != 3 && !qx::msgtype::IsFile(type) && type != qx::msgtype::kGroupNotice &&
                          !qx::msgtype::IsOperateNotice(type) && !qx::msgtype::IsServerUndefined(type);
  // The next text in order goes to the host with its record still to be built, unless the
  // SDK log is on (its lines show the record's fields now).
  if (plain_text && v == GetLastFetchedVersion() + 1 && delivered_outside_.empty() && !IsQXLogEnabled() &&
      Message()->pfonReceiveMessage) {
    std::unique_ptr<PushedText> text = PushedTextPool::Get().Take();
    const std::shared_ptr<const LocalUser>& self = SelfHeld();
    if (text->self != self) text->self = self;
    text->conversation = ConversationHash(p.msgsender().c_str(), p.msgreceiver().c_str(), IsGroupId(p.msgreceiver()));
    // Copied into the storage the text kept: the body's bytes are allocated and freed here.
    text->body.assign(push->body());
    CallBackQueueItem item;
    item.code = kEvReceiveMessage;
    item.late = std::move(text);
    HandOverNext(v, &item);
    InsertCallBackQueue(std::move(item));
    // With nothing held and nothing newer announced the version order has nothing to do.
    if (newest > v || CSnMgr::GetInstance().GetMessageVersionCount() != 0) HandleVersion(newest);
    return 0;
  }
  CallBackQueueItem record;
  int32_t dzr_event = 0;
  PushedToMessage(*push, *Self(), record.NewRecord<MessageRecord>(), &dzr_event);
  ReceiveInOrder(v, newest, std::move(record), dzr_event);
  return 0;
}

uint64_t CClientVOQ::FirstHeldAfter(uint64_t fetched) {
  CSnMgr& mgr = CSnMgr::GetInstance();
  uint64_t held = 0;
  if (mgr.GetMessageVersionCount() == 0 || mgr.GetFirstMessageVersion(&held, nullptr) != 0) return 0;
  return held > fetched ? held : 0;
}

void CClientVOQ::BoundGap(uint64_t newest) {
  VersionScope scope(version_mu_);
  const uint64_t l = GetLastFetchedVersion();
  // What the host chose to fetch at login is fetched whole; only beyond it is a gap bounded.
  if (offline_newest_ == kOfflineUndecided || l < offline_newest_) return;
  // Held messages are no gap: they came and wait for the versions before them. Only the
  // versions below the lowest of them are still to be fetched (a burst that runs ahead of a
  // sync in flight holds many, and none of them may be given up).
  const uint64_t first_held = FirstHeldAfter(l);
  if (first_held != 0 && first_held < newest) newest = first_held;
  if (newest <= l || newest - l <= kMaxSyncedGap) return;
  // Versions skipped count as fetched, as a sync that keeps failing skips them; one line says
  // how many were given up.
  QX_SDKLOG("      %s gap of %" PRIu64 " versions after %" PRIu64 ": only the newest %" PRIu64
            " are fetched",
            "qxsdk::CClientVOQ::BoundGap", newest - l, l, kMaxSyncedGap);
  SaveLastFetchedVersion(newest - kMaxSyncedGap);
}

void CClientVOQ::HandleVersion(uint64_t version) {
  static const char kName[] = "qxsdk::CClientVOQ::HandleVersion";
  if (!CheckCallBackInterface(HostTable::kMessage)) return;
  VersionScope scope(version_mu_);
  QX_SDKLOG("      %s nVersion : %" PRIu64, kName, version);
  BoundGap(version);
  CSnMgr& mgr = CSnMgr::GetInstance();
  uint64_t l = PassGivenUp(GetLastFetchedVersion());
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
      CallBackQueueItem record;
      CJsonParse::ReceivedToMessage(held, record.NewRecord<MessageRecord>());
      DeliverInOrder(m, std::move(record), held.dzrEvent, true);
      l = PassGivenUp(m);
    } else if (m > l + 1) {
      break;
    } else {
      mgr.EraseMessageVersion(m);
    }
  }
  // The sync asks for the missing versions past the held messages too: a burst with many
  // small gaps is then asked for ten versions at a time, not one gap at a time.
  if (l < version || !unconfirmed_.empty()) SyncFetchMessage(l + 1, version);
}

uint64_t CClientVOQ::PassGivenUp(uint64_t l) {
  const uint64_t from = l;
  while (!given_up_.empty() && *given_up_.begin() <= l + 1 && l != UINT64_MAX) {
    if (*given_up_.begin() == l + 1) ++l;
    given_up_.erase(given_up_.begin());
  }
  if (l != from) SaveLastFetchedVersion(l);
  return l;
}

void CClientVOQ::SyncFetchMessage(uint64_t begin, uint64_t end) {
  VersionScope scope(version_mu_);
  if (sync_in_flight_) return;
  // After a sync that brought nothing the retry worker sends the next one when its wait is
  // over; pushes meanwhile only add to what it will ask for.
  if (sync_not_before_ != 0 && qx::MonotonicMs() < sync_not_before_) return;
  sync_in_flight_ = true;
  uint64_t last = end != 0 ? end : begin;
  std::string list;
  if (!unconfirmed_.empty()) {
    // A version far beyond the known ones is asked for alone, before any gap: what the server
    // answers decides whether it moves the version order.
    confirming_ = *unconfirmed_.begin();
    list = UInt64ToString(confirming_);
  } else {
    sync_asked_ = CSnMgr::GetInstance().MissingMessageVersions(begin, last, 10);
    for (const uint64_t v : sync_asked_) {
      if (!list.empty()) list += ",";
      list += UInt64ToString(v);
    }
    sync_end_ = sync_asked_.empty() ? begin - 1 : sync_asked_.back();
  }
  CoreServices services = Services();
  int serial = 0;
  int ret = services.syncMessage ? services.syncMessage(&serial, list.c_str()) : qx::err::kNoCore;
  // A request that never left gets no result; let the next trigger try again.
  if (!qx::Succeeded(ret)) {
    sync_in_flight_ = false;
    confirming_ = 0;
  }
  QX_SDKLOG("      %s ,[%s],nBeginVer:%" PRIu64 ",nEndVer:%" PRIu64 ",  myEndVer:%" PRIu64
            ", uEndVer:%" PRIu64 " ",
            "qxsdk::CClientVOQ::SyncFetchMessage", list.c_str(), begin, end, sync_end_, last);
}

bool CClientVOQ::FarBeyondKnown(uint64_t v) {
  uint64_t known = std::max(GetNewVersion(), GetLastFetchedVersion());
  if (v <= known || v - known <= kMaxSyncedGap) return false;
  known = std::max(known, GetConnectVersion());
  return v > known && v - known > kMaxSyncedGap;
}

void CClientVOQ::ReceiveFar(uint64_t v, CallBackQueueItem* record, int32_t dzr) {
  VersionScope scope(version_mu_);
  QX_SDKLOG("      %s version %" PRIu64 " is far beyond %" PRIu64 ": asked for before it counts",
            "qxsdk::CClientVOQ::ReceiveFar", v, GetNewVersion());
  if (record != nullptr && delivered_outside_.insert(v).second) {
    HandOver(std::move(*record), dzr, false);
    // A server that sends such versions without end: the highest are the last to be reached.
    if (delivered_outside_.size() > kMaxDeliveredOutside) delivered_outside_.erase(std::prev(delivered_outside_.end()));
  }
  if (unconfirmed_.size() < kMaxUnconfirmed) unconfirmed_.insert(v);
}

void CClientVOQ::ConfirmationAnswered(uint64_t far, int reason, const char* json) {
  static const char kName[] = "qxsdk::CClientVOQ::onSyncMessage";
  if (reason == qx::err::kRequestTimeOut || reason == qx::err::kFlood) {
    TimedOutSync();
    return;
  }
  std::vector<ReceivedMessageRecord> list;
  const bool listed = (reason == qx::kServerOk || reason == qx::err::kInflateFailed) &&
                      CJsonParse::JsonToReceivedMessageList(json, *Self(), &list);
  const bool confirmed =
      listed && std::any_of(list.begin(), list.end(), [far](const ReceivedMessageRecord& r) { return r.version == far; });
  if (confirmed) {
    // The server holds it: an ordinary jump, whose gap the version order fetches as any other.
    QX_SDKLOG("      %s version %" PRIu64 " confirmed", kName, far);
    unconfirmed_.erase(far);
    confirm_refused_ = 0;
    if (far > GetNewVersion()) SetNewVersion(far);
  } else if (confirm_refused_ != far) {
    // Asked again after a short wait, as a gap is: a server that has just stored it may not
    // list it yet.
    QX_SDKLOG("      %s version %" PRIu64 " not listed (reason %d): asked again", kName, far, reason);
    confirm_refused_ = far;
  } else {
    // The server has no such version, and none above it: their messages stay what the host
    // was given, and the delivered point stays where the known versions put it. A message
    // that really comes with one of those versions later is a new one.
    QX_SDKLOG("      %s version %" PRIu64 " not confirmed (reason %d)", kName, far, reason);
    unconfirmed_.erase(unconfirmed_.lower_bound(far), unconfirmed_.end());
    delivered_outside_.erase(delivered_outside_.lower_bound(far), delivered_outside_.end());
    confirm_refused_ = 0;
  }
  // The next sync waits as after a refusal, so that far pushes never make a storm of them.
  if (!confirmed) WaitBeforeNextSync(kRefusedSyncWaitMs);
  OrderSynced(list);
  HandleVersion(GetNewVersion());
}

uint64_t CClientVOQ::OrderSynced(const std::vector<ReceivedMessageRecord>& list) {
  uint64_t l = GetLastFetchedVersion();
  for (const ReceivedMessageRecord& r : list) {
    const uint64_t v = r.version;
    if (v == l + 1) {
      CallBackQueueItem record;
      MessageRecord& msg = *record.NewRecord<MessageRecord>();
      CJsonParse::ReceivedToMessage(r, &msg);
      QX_SDKLOG("      %s CurVer : %" PRIu64 ",sender:%s,receiver:%s,msgContent:%s,fileName:%s,"
                "msgTyp=%d   1==(version-nLocalVersion) ",
                "qxsdk::CClientVOQ::onSyncMessage", v, msg.sender, msg.receiver, msg.content, msg.fileName,
                msg.msgType);
      DeliverInOrder(v, std::move(record), r.dzrEvent, true);
      l = v;
    } else if (v > l + 1 && FarBeyondKnown(v)) {
      CallBackQueueItem record;
      CJsonParse::ReceivedToMessage(r, record.NewRecord<MessageRecord>());
      ReceiveFar(v, &record, r.dzrEvent);
    } else if (v > l + 1) {
      HoldMessage(v, r);
    }
  }
  return l;
}

int CClientVOQ::onSyncMessage(unsigned int serial, int reason, const char* json) {
  static const char kName[] = "qxsdk::CClientVOQ::onSyncMessage";
  VersionScope scope(version_mu_);
  // Only the answer to a sync this client has out paces the next one.
  const bool asked = sync_in_flight_;
  const uint64_t far = confirming_;
  if (reason != qx::err::kNewLogin) {
    sync_in_flight_ = false;
    confirming_ = 0;
  }
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  QX_SDKLOG("      %s clientNo:%d, reason:%d, jsonString:%s", kName, static_cast<int>(serial),
            reason, OrNull(json));
  if (asked && far != 0 && reason != qx::err::kNewLogin) {
    ConfirmationAnswered(far, reason, json);
    return 0;
  }
  // A list with a text that failed to inflate is delivered too: that message with an empty
  // text, the others whole; every version counts.
  if (reason == qx::kServerOk || reason == qx::err::kInflateFailed) {
    std::vector<ReceivedMessageRecord> list;
    if (!CJsonParse::JsonToReceivedMessageList(json, *Self(), &list)) return 0;
    const uint64_t before = GetLastFetchedVersion();
    const uint64_t l = OrderSynced(list);
    if (l > before || sync_end_ <= before) {
      // Progress, or what was asked for came meanwhile by push.
      if (l > before) ResetSyncPacing();
      HandleVersion(GetNewVersion());
    } else {
      // Answered, but without the next version: as a server that has nothing for them.
      SyncBroughtNothing(asked, true);
    }
  } else if (reason == 580005) {
    SyncBroughtNothing(asked, true);
  } else if (reason == qx::err::kRequestTimeOut || reason == qx::err::kFlood) {
    // Nothing is known of the versions: they are asked for again, later each time.
    TimedOutSync();
  } else if (reason != qx::err::kNewLogin && asked) {
    SyncBroughtNothing(asked, false);
  }
  return 0;
}

// The skip rule: versions the server reports missing a second time, with no delivery in
// between, are given up (the order passes over them), so that delivery never stalls on them.
void CClientVOQ::SyncBroughtNothing(bool asked, bool missing) {
  static const char kName[] = "qxsdk::CClientVOQ::onSyncMessage";
  uint64_t c = GetConnectVersion();
  uint64_t l = GetLastFetchedVersion();
  uint64_t n = GetNewVersion();
  if (asked && missing) {
    if (retry_from_ != l) {
      retry_from_ = l;
      sync_retry_ = 0;
    }
    ++sync_retry_;
    QX_SDKLOG("      %s, nLocalVersion:%" PRIu64 ", CurNewVer : %" PRIu64
              " , m_nSyncMessageMaxTimes1111: %d",
              kName, l, n, sync_retry_);
    if (sync_retry_ > 1 && n > l && sync_end_ > l) {
      given_up_.insert(sync_asked_.begin(), sync_asked_.end());
      QX_SDKLOG("      %s,skip version[%" PRIu64 "]!!! nLocalVersion:%" PRIu64
                ", CurNewVer : %" PRIu64 ",m_nSyncMessageMaxTimes:%d,",
                kName, sync_end_, l, n, sync_retry_);
      sync_retry_ = 0;
    }
  }
  // Held messages after skipped versions go now; the next sync waits.
  if (asked) RefusedSync();
  HandleVersion(GetNewVersion());
  if (missing && c != 0 && GetLastFetchedVersion() == c && Message()->pfonOfflineMessageComplete) {
    QueueEvent(kEvOfflineMessageComplete, 0, 0);
  }
}

// A sync that brought nothing is not sent again at once: a server that refuses every sync
// would get one request per gap of ten versions, without end. The next one waits a short
// while (a version stored a moment after its push is then found), and after kBarrenSyncs
// without a delivery every version still missing is given up, as the skip rule gives up
// versions reported missing, so that the messages held behind them go.
void CClientVOQ::RefusedSync() {
  static const char kName[] = "qxsdk::CClientVOQ::RefusedSync";
  if (++sync_barren_ >= kBarrenSyncs) {
    // Every version still missing up to the newest, past the held messages too.
    const uint64_t l = GetLastFetchedVersion();
    const std::vector<uint64_t> missing =
        CSnMgr::GetInstance().MissingMessageVersions(l + 1, GetNewVersion(), kMaxSyncedGap);
    if (!missing.empty()) {
      QX_SDKLOG("      %s %d syncs brought nothing: %zu versions from %" PRIu64 " to %" PRIu64 " are given up",
                kName, sync_barren_, missing.size(), missing.front(), missing.back());
      given_up_.insert(missing.begin(), missing.end());
    }
    sync_barren_ = 0;
    sync_retry_ = 0;
  }
  WaitBeforeNextSync(kRefusedSyncWaitMs);
}

// Versions whose sync only timed out are asked for again after 1, 2, then every 4 times the
// retry delay, and never given up.
void CClientVOQ::TimedOutSync() {
  sync_timeouts_ = std::min(sync_timeouts_ + 1, 3);
  WaitBeforeNextSync(static_cast<uint64_t>(retry_delay_.count()) << (sync_timeouts_ - 1));
}

void CClientVOQ::WaitBeforeNextSync(uint64_t wait_ms) {
  sync_not_before_ = qx::MonotonicMs() + wait_ms;
  QX_SDKLOG("      %s the next sync in %" PRIu64 " ms", "qxsdk::CClientVOQ::WaitBeforeNextSync", wait_ms);
  ScheduleSyncRetry(sync_not_before_);
}

void CClientVOQ::ResetSyncPacing() {
  sync_retry_ = 0;
  retry_from_ = 0;
  sync_barren_ = 0;
  sync_timeouts_ = 0;
  sync_not_before_ = 0;
}

// One retry worker, started on first need and joined by StopDelivery: a sync that brought
// nothing is sent again later without holding up the thread that reported it. The wait reads
// the process clock, so a test's manual clock moves it.
void CClientVOQ::ScheduleSyncRetry(uint64_t due_ms) {
  std::lock_guard<std::mutex> lock(retry_mu_);
  if (retry_stop_) return;
  retry_pending_ = true;
  retry_due_ms_ = due_ms;
  if (!retry_thread_.joinable()) retry_thread_ = std::thread(&CClientVOQ::RetryLoop, this);
  retry_cv_.notify_all();
}

uint64_t CClientVOQ::SyncRetryDueMs() {
  std::lock_guard<std::mutex> lock(retry_mu_);
  // A retry under way is still due until what it sends has been sent.
  return retry_pending_ || retry_running_ ? retry_due_ms_ : 0;
}

void CClientVOQ::RetryLoop() {
  qx::SetCurrentThreadName("qx-sync-retry");
  std::unique_lock<std::mutex> lock(retry_mu_);
  for (;;) {
    retry_cv_.wait(lock, [this] { return retry_pending_ || retry_stop_; });
    if (retry_stop_) return;
    const uint64_t now = qx::MonotonicMs();
    if (now < retry_due_ms_) {
      // Looks at the clock again at least every 20 ms: a manual clock moves without notice.
      const uint64_t left = retry_due_ms_ - now;
      retry_cv_.wait_for(lock, std::chrono::milliseconds(std::min<uint64_t>(left, 20)));
      continue;
    }
    retry_pending_ = false;
    retry_running_ = true;
    lock.unlock();
    QX_SDKLOG("      %s, CurNewVer : %" PRIu64 " ", "qxsdk::CClientVOQ::onSyncMessage",
              GetNewVersion());
    HandleVersion(GetNewVersion());
    lock.lock();
    retry_running_ = false;
  }
}

int CClientVOQ::onReceiveMsgVersion(uint64_t v) {
  QX_SDKLOG("      %s version:%d", "qxsdk::CClientVOQ::onReceiveMsgVersion", static_cast<int>(v));
  VersionScope scope(version_mu_);
  if (FarBeyondKnown(v)) {
    ReceiveFar(v, nullptr, 0);
    HandleVersion(GetNewVersion());
  } else if (v > GetNewVersion()) {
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
    offline_newest_ = newest;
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

int CClientVOQ::onReceiveDzrMessage(uint64_t version, const char* json) {
  static const char kName[] = "qxsdk::CClientVOQ::onReceiveDzrMessage";
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  QX_SDKLOG("      %s version:%d, jsonString:%s", kName, static_cast<int>(version), OrNull(json));
  if (!Message()->pfonReceiveDzrMessage) return 0;
  MessageRecord msg;
  int32_t dzr = 0;
  if (!CJsonParse::JsonTextToMessage(json, *Self(), &msg, &dzr)) return 0;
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
  if (!CJsonParse::JsonTextToMessage(json, *Self(), &msg)) return 0;
  if (!qx::msgtype::IsNoVersion(msg.msgType)) return 0;
  if (!Message()->pfononReceiveNoVersionMessage) return 0;
  CallBackQueueItem item;
  item.code = kEvReceiveNoVersionMessage;
  item.SetRecord(msg);
  InsertCallBackQueue(std::move(item));
  QX_SDKLOG("      %s onReceiveNoVersionMessage insert the callbackFunc!   %s   %s  msgType:%d",
            "qxsdk::CClientVOQ::onReceiveNoVersionMessage", msg.sender, msg.receiver, msg.msgType);
  return 0;
}

}  // namespace qxsdk
