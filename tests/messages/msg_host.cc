/*
 * Keeps the test side's picture of a messaging session: callbacks from the core turn JSON into
 * messages and events, and all of it lands in one MsgHost guarded by mu_. Pushed and fetched
 * messages both go through Deliver, which files them by version, moves the gapless run forward
 * with Advance and lets SyncMoreLocked request the next gap. A sync reply then clears the
 * outstanding flag and may start the next request, so gaps are closed one batch at a time. Record
 * and Deliver lock mu_ themselves and must be called without it, while Advance and SyncMoreLocked
 * need it held. Tests block in WaitFor and read copies of the state through the getters.
 */
#include "messages/msg_host.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/voq_client_messages.h"
#include "foundation/base64.h"
#include "schema/instant_message.h"

namespace msgtest {

namespace {

// A missing key or a value that is not a string reads as empty, so callers need no null checks.
std::string Text(const cJSON* obj, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(obj, key);
  return cJSON_IsString(item) && item->valuestring ? item->valuestring : "";
}

// When decoding fails the result is empty, even if some bytes were already written.
std::string Decoded(const std::string& b64) {
  std::string bytes;
  return Base64DecodeBytes(b64, &bytes) ? bytes : std::string();
}

// Versions come as exact integer text, which a double cannot hold: read the digits from the
// text itself, in the order the objects appear.
std::vector<uint64_t> VersionsIn(const std::string& json) {
  std::vector<uint64_t> out;
  const std::string key = "\"version\":";
  for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + key.size())) {
    size_t p = at + key.size();
    while (p < json.size() && (json[p] == ' ' || json[p] == '\t')) ++p;
    out.push_back(std::strtoull(json.c_str() + p, nullptr, 10));
  }
  return out;
}

// The version is passed in because cJSON keeps numbers as doubles. The strings are copied, so the
// JSON tree may be deleted afterwards.
ReceivedMessage FromJson(const cJSON* obj, uint64_t version) {
  ReceivedMessage m;
  m.version = version;
  const cJSON* type = cJSON_GetObjectItemCaseSensitive(obj, "msgType");
  m.type = cJSON_IsNumber(type) ? type->valueint : 1;
  m.sender = Text(obj, "msgSender");
  m.receiver = Text(obj, "msgReceiver");
  m.content = Decoded(Text(obj, "msgContent"));
  m.msg_id = Text(obj, "msgId");
  m.domain = Decoded(Text(obj, "msgDomain"));
  return m;
}

}  // namespace

// Static functions, since the callback table takes plain function pointers; each finds its state
// through MsgHost::Get().
struct HostCallbacks {
  static int OnLogInfo(const char* line) {
    MsgHost& h = MsgHost::Get();
    std::lock_guard<std::mutex> lock(h.mu_);
    h.lines_.emplace_back(line ? line : "");
    return 0;
  }
  static int OnConnect(uint32_t serial, int32_t reason, const char* json, int32_t) {
    MsgHost& h = MsgHost::Get();
    {
      std::lock_guard<std::mutex> lock(h.mu_);
      h.connect_reason_ = reason;
    }
    h.Record({"connect", serial, reason, json ? json : ""});
    return 0;
  }
  static int OnSendMessage(uint32_t serial, int32_t reason) {
    MsgHost& h = MsgHost::Get();
    {
      std::lock_guard<std::mutex> lock(h.mu_);
      // Keyed by serial, so the map's size counts distinct requests answered, which is what a
      // sender waits on.
      h.send_results_[serial] = reason;
    }
    h.cv_.notify_all();
    return 0;
  }
  static int OnReceiveMessage(uint64_t version, const char* json) {
    cJSON* obj = cJSON_Parse(json ? json : "");
    // Text that does not parse is dropped and leaves known_ as it was; cJSON_Delete accepts the
    // null.
    if (obj) MsgHost::Get().Deliver(FromJson(obj, version));
    cJSON_Delete(obj);
    return 0;
  }
  static int OnReceiveNoVersionMessage(const char* json) {
    MsgHost::Get().Record({"nover", 0, 0, json ? json : ""});
    return 0;
  }
  static int OnReceiveMsgVersion(uint64_t version) {
    MsgHost& h = MsgHost::Get();
    {
      std::lock_guard<std::mutex> lock(h.mu_);
      // An announcement can only raise known_; a late, lower one changes nothing.
      if (version > h.known_) h.known_ = version;
      h.SyncMoreLocked();
    }
    return 0;
  }
  static int OnGetMsgVersion(uint64_t* version) {
    MsgHost& h = MsgHost::Get();
    std::lock_guard<std::mutex> lock(h.mu_);
    // Reports the end of the gapless run, not known_, so versions beyond a gap are not claimed as
    // held.
    if (version) *version = h.contiguous_;
    return 0;
  }
  static int OnSyncMessage(uint32_t serial, int32_t reason, const char* json) {
    MsgHost& h = MsgHost::Get();
    h.Record({"sync", serial, reason, json ? json : ""});
    std::vector<ReceivedMessage> got;
    cJSON* root = cJSON_Parse(json ? json : "");
    const cJSON* list = root ? cJSON_GetObjectItemCaseSensitive(root, "messages") : nullptr;
    const std::vector<uint64_t> versions = VersionsIn(json ? json : "");
    const cJSON* item = nullptr;
    size_t index = 0;
    cJSON_ArrayForEach(item, list) {
      got.push_back(FromJson(item, index < versions.size() ? versions[index] : 0));
      ++index;
    }
    cJSON_Delete(root);
    // While these are delivered sync_outstanding_ is still true, so Deliver cannot start another
    // request and overwrite sync_from_ and sync_to_ before the loop below reads them.
    for (const ReceivedMessage& m : got) h.Deliver(m);
    std::lock_guard<std::mutex> lock(h.mu_);
    // Versions asked for that the server no longer holds (deleted ones) are passed over.
    if (reason == 200) {
      // A zero sync_from_ means no range was requested since the last Reset, and nothing is
      // marked.
      for (uint64_t v = h.sync_from_; v != 0 && v <= h.sync_to_; ++v) {
        if (!h.received_.count(v)) h.skipped_.insert(v);
      }
      h.Advance();
    }
    // After a reason other than 200 the missing range was not passed over, so the next call asks
    // for it again.
    h.sync_outstanding_ = false;
    h.SyncMoreLocked();
    h.cv_.notify_all();
    return 0;
  }
  static int OnOperateMessage(uint32_t serial, int32_t reason) {
    MsgHost::Get().Record({"operate", serial, reason, ""});
    return 0;
  }
  static int JsonResult(const char* kind, uint32_t serial, int32_t reason, const char* json) {
    MsgHost::Get().Record({kind, serial, reason, json ? json : ""});
    return 0;
  }
  static int OnQueryMsgReceipt(uint32_t s, int32_t r, const char* j) { return JsonResult("receipt", s, r, j); }
  static int OnGetPersonInfo(uint32_t s, int32_t r, const char* j) { return JsonResult("profile", s, r, j); }
  static int OnGetUserState(uint32_t s, int32_t r, const char* j) { return JsonResult("userstate", s, r, j); }
  static int OnGetMultiDevice(uint32_t s, int32_t r, const char* j) { return JsonResult("devices", s, r, j); }
  static int OnGetTopContact(uint32_t s, int32_t r, const char* j) { return JsonResult("topcontacts", s, r, j); }
  static int OnGetRedpacket(uint32_t s, int32_t r, const char* j) { return JsonResult("redpacket", s, r, j); }
  static int OnSetPersonInfo(uint32_t s, int32_t r, uint64_t version) {
    // The temporary string lives until JsonResult returns, and the event holds its own copy by
    // then.
    return JsonResult("setprofile", s, r, std::to_string(version).c_str());
  }
  static int OnPublishPresence(uint32_t s, int32_t r) { return JsonResult("presence", s, r, ""); }
  static int OnSetTopContact(uint32_t s, int32_t r) { return JsonResult("settop", s, r, ""); }
  static int OnPresencePush(const char* j) { return JsonResult("presencepush", 0, 0, j); }
  static int OnDzrMessage(uint64_t version, const char* j) {
    // The event's serial field carries the low 32 bits of the version: 4294967297 is recorded as
    // 1.
    return JsonResult("dzrmessage", static_cast<uint32_t>(version), 0, j);
  }
  static int OnDzrCommand(uint64_t event, const char* j) {
    return JsonResult("dzrcommand", static_cast<uint32_t>(event), 0, j);
  }
  static int OnDevicePush(const char* j) { return JsonResult("devicepush", 0, 0, j); }
};

MsgHost& MsgHost::Get() {
  static MsgHost host;
  return host;
}

void MsgHost::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  received_.clear();
  duplicates_ = 0;
  contiguous_ = known_ = 0;
  skipped_.clear();
  sync_from_ = sync_to_ = 0;
  sync_outstanding_ = false;
  syncs_sent_ = 0;
  send_results_.clear();
  events_.clear();
  connect_reason_ = 0;
  lines_.clear();
}

void MsgHost::StartAt(uint64_t version) {
  std::lock_guard<std::mutex> lock(mu_);
  // Setting both leaves no gap to fetch. After StartAt(100), a push of 103 makes the host ask for
  // 101 and 102.
  contiguous_ = known_ = version;
}

ClientCallBackInterface MsgHost::Callbacks() {
  ClientCallBackInterface c{};
  c.onLogInfo = &HostCallbacks::OnLogInfo;
  c.onConnect = &HostCallbacks::OnConnect;
  c.onPublishPresence = &HostCallbacks::OnPublishPresence;
  c.onReceiveFriendsPublishPresence = &HostCallbacks::OnPresencePush;
  c.onSetPersonInfo = &HostCallbacks::OnSetPersonInfo;
  c.onGetPersonInfo = &HostCallbacks::OnGetPersonInfo;
  c.onGetUserState = &HostCallbacks::OnGetUserState;
  c.onGetOnlineMultiDevice = &HostCallbacks::OnGetMultiDevice;
  c.onReceiveMultiDeviceState = &HostCallbacks::OnDevicePush;
  c.onSetTopContact = &HostCallbacks::OnSetTopContact;
  c.onGetTopContact = &HostCallbacks::OnGetTopContact;
  c.onQueryMsgReceipt = &HostCallbacks::OnQueryMsgReceipt;
  c.onSendMessage = &HostCallbacks::OnSendMessage;
  c.onReceiveMessage = &HostCallbacks::OnReceiveMessage;
  c.onReceiveMsgVersion = &HostCallbacks::OnReceiveMsgVersion;
  c.onReceiveNoVersionMessage = &HostCallbacks::OnReceiveNoVersionMessage;
  c.onGetMsgVersion = &HostCallbacks::OnGetMsgVersion;
  c.onSyncMessage = &HostCallbacks::OnSyncMessage;
  c.onOperateMessage = &HostCallbacks::OnOperateMessage;
  c.onGetRedpacketToken = &HostCallbacks::OnGetRedpacket;
  c.onReceiveDzrMessage = &HostCallbacks::OnDzrMessage;
  c.onReceiveDzrCmdMessage = &HostCallbacks::OnDzrCommand;
  return c;
}

void MsgHost::Deliver(const ReceivedMessage& m) {
  std::lock_guard<std::mutex> lock(mu_);
  // The first copy of a version is kept; later ones only raise the count.
  if (received_.count(m.version)) {
    ++duplicates_;
  } else {
    received_[m.version] = m;
  }
  if (m.version > known_) known_ = m.version;
  // Advance runs first so that the request starts behind the new end of the run.
  Advance();
  SyncMoreLocked();
  cv_.notify_all();
}

// With contiguous_ at 4, versions 5 and 6 received and 7 skipped, it stops at 7 if 8 is in neither
// set.
void MsgHost::Advance() {
  while (received_.count(contiguous_ + 1) || skipped_.count(contiguous_ + 1)) ++contiguous_;
}

void MsgHost::SyncMoreLocked() {
  if (sync_outstanding_ || contiguous_ >= known_) return;
  // A pushed message may be on its way already; ask only for what lies before the newest one.
  // Only the run of missing versions: those after it may have been pushed already.
  const uint64_t first = contiguous_ + 1;
  // With contiguous_ 3 and known_ 20, the range is 4 to 13, ten versions; had 9 been received, it
  // would end at 8. If 3 versions were merely announced to a new host, it is 1 to 3.
  uint64_t last = first;
  while (last < known_ && last - first + 1 < 10 && !received_.count(last + 1)) ++last;
  std::string versions;
  // Leaving before the state changes keeps the host free to ask again later.
  if (!qx::SyncVersionList(first, last, &versions)) return;
  sync_from_ = first;
  sync_to_ = last;
  sync_outstanding_ = true;
  ++syncs_sent_;
  uint32_t serial = 0;
  // Runs with mu_ held, so the reply must not be delivered from inside this call: OnSyncMessage
  // locks mu_ too.
  syncMessage(&serial, versions.c_str());
}

void MsgHost::Record(const HostEvent& e) {
  std::lock_guard<std::mutex> lock(mu_);
  events_.push_back(e);
  cv_.notify_all();
}

bool MsgHost::WaitFor(const std::function<bool()>& pred, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // The predicate usually calls the getters, which lock mu_, so it must run unlocked.
    lock.unlock();
    bool done = pred();
    lock.lock();
    if (done) return true;
    // A change made between the check and this wait sends its notification too early to be heard.
    // The 50 ms cap bounds that delay, and also covers log lines, which notify nobody.
    if (cv_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
  }
}

// The getters return copies made under the lock, so callers can iterate while callbacks keep
// arriving.
std::map<uint64_t, ReceivedMessage> MsgHost::received() {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}
int MsgHost::duplicates() {
  std::lock_guard<std::mutex> lock(mu_);
  return duplicates_;
}
uint64_t MsgHost::contiguous() {
  std::lock_guard<std::mutex> lock(mu_);
  return contiguous_;
}
std::map<uint32_t, int> MsgHost::send_results() {
  std::lock_guard<std::mutex> lock(mu_);
  return send_results_;
}
std::vector<HostEvent> MsgHost::events() {
  std::lock_guard<std::mutex> lock(mu_);
  return events_;
}
int MsgHost::connect_reason() {
  std::lock_guard<std::mutex> lock(mu_);
  return connect_reason_;
}
std::vector<std::string> MsgHost::trace_lines() {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}
int MsgHost::syncs_sent() {
  std::lock_guard<std::mutex> lock(mu_);
  return syncs_sent_;
}

void AdvanceGently(qx::ManualClock* clock, uint64_t ms) {
  constexpr uint64_t kStep = 5000;
  for (uint64_t done = 0; done < ms; done += kStep) {
    // The last step is cut to what remains: 61000 ms becomes twelve steps of 5000 and one of 1000,
    // with about 130 ms of real sleep in all.
    clock->AdvanceMs(std::min(kStep, ms - done));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The text depends on nothing but its arguments, so a receiver can rebuild it for comparison. An
// odd i gives just the prefix, as in "bob #3:"; an even one is filled until it passes 260 + i % 50
// characters, so i = 48 ends above 308.
std::string MessageText(const std::string& sender, int i) {
  std::string text = sender + " #" + std::to_string(i) + ":";
  if (i % 2 == 0) {
    // Long and not trivially compressible at its start: a varied run over 200 bytes.
    for (int k = 0; text.size() <= 260 + static_cast<size_t>(i % 50); ++k) text += std::to_string(k * 7919 + i) + ",";
  }
  return text;
}

}  // namespace msgtest
