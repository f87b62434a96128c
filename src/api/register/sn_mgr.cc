/*
 * Tracks requests from registration to expiry and holds received messages by version, in two maps
 * behind one mutex. A builder fills a record, draws a serial and stores the request; a later find,
 * stamp or removal uses that serial. There is no timer: old requests are swept out when one is
 * inserted, found or removed, or when ExpireRequests is called. Waiting messages have no age limit
 * and stay until they are erased or cleared.
 */
#include "api/register/sn_mgr.h"

#include <cinttypes>
#include <cstring>

#include "events/client_voq.h"
#include "foundation/text.h"
#include "platform/clock.h"

namespace qxsdk {
namespace {

// The null test comes first, so a missing receiver counts as not being a group and IsGroupId gets
// a real string.
bool IsGroupReceiver(const char* id) { return id != nullptr && IsGroupId(id); }

}  // namespace

CSnMgr& CSnMgr::GetInstance() {
  static CSnMgr mgr;
  return mgr;
}

// Copies the source under the lock but calls it after release, so a source that takes locks or
// calls back into this class cannot deadlock on mu_. Without a source the serial is 0.
int CSnMgr::NextSerial() {
  std::function<int()> source;
  {
    std::lock_guard<std::mutex> lock(mu_);
    source = serial_source_;
  }
  return source ? source() : 0;
}

void CSnMgr::SetSerialSource(std::function<int()> source) {
  std::lock_guard<std::mutex> lock(mu_);
  serial_source_ = std::move(source);
}

// The serial source stays set, so numbering goes on from where it was.
void CSnMgr::ClearForTest() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
  waiting_.clear();
}

SnRequestPtr CSnMgr::NewRequest(const std::string& tag) {
  auto request = std::make_shared<SnRequest>();
  request->tag = tag;
  return request;
}

// The caller holds mu_. limit_ms applies only to stamped requests; pending ones are measured
// against kMaxAgeMs from their creation. With a limit of 10000, a request stamped at 50000 is
// still kept at 60000 and goes at 60001, while one created at 50000 and never stamped goes at
// 170001.
void CSnMgr::ExpireLocked(uint64_t limit_ms) {
  uint64_t now = qx::MonotonicMs();
  for (auto it = requests_.begin(); it != requests_.end();) {
    const SnRequest* r = it->second.get();
    // Unsigned ages: a clock that went back makes them huge, which frees them too.
    bool expired = r == nullptr || (r->stamp != 0 && now - r->stamp > limit_ms) ||
                   (r->stamp == 0 && now - r->created > kMaxAgeMs);
    it = expired ? requests_.erase(it) : std::next(it);
  }
}

void CSnMgr::ExpireRequests(uint64_t limit_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  ExpireLocked(limit_ms);
}

bool CSnMgr::InsertRequest(int serial, SnRequestPtr request) {
  if (!request) return false;
  std::lock_guard<std::mutex> lock(mu_);
  // Sweeping before the insert keeps an entry past its lifetime from blocking its serial.
  ExpireLocked(kStampedLifetimeMs);
  // Must be set before the request is in the map: left at 0, it would look as old as the clock
  // itself and the next sweep could drop it.
  request->created = qx::MonotonicMs();
  return requests_.emplace(serial, std::move(request)).second;
}

// The sweep runs first, so an overdue entry is not returned even if it was still in the map. With
// remove set, only the map's reference goes; the returned pointer keeps the record alive. Finding
// does not extend a lifetime.
SnRequestPtr CSnMgr::FindRequest(int serial, bool remove) {
  std::lock_guard<std::mutex> lock(mu_);
  ExpireLocked(kStampedLifetimeMs);
  auto it = requests_.find(serial);
  if (it == requests_.end()) return nullptr;
  SnRequestPtr found = it->second;
  if (remove) requests_.erase(it);
  return found;
}

void CSnMgr::RemoveRequest(int serial) {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.erase(serial);
  ExpireLocked(kStampedLifetimeMs);
}

bool CSnMgr::StampRequest(int serial) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = requests_.find(serial);
  if (it == requests_.end()) return false;
  it->second->stamp = qx::MonotonicMs();
  // Zero means pending, so a clock reading of 0 is stored as 1. Stamping again restarts the
  // lifetime.
  if (it->second->stamp == 0) it->second->stamp = 1;
  return true;
}

size_t CSnMgr::RequestCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_.size();
}

int CSnMgr::Register(SnRequestPtr request) {
  int serial = NextSerial();
  InsertRequest(serial, std::move(request));
  return serial;
}

std::unique_ptr<MessageRecord> CSnMgr::BuildMessageRecord(const char* receiver, const char* text,
                                                          int msgType, const char* userData,
                                                          char* outMsgId, int serial) {
  std::unique_ptr<MessageRecord> m(new MessageRecord());
  CClientVOQ& client = CClientVOQ::GetInstance();
  char id[80];
  // The id joins link id and serial: link "abc" and serial 7 give "abc|7". The serial is printed
  // unsigned, so a negative one would not show a minus sign.
  snprintf(id, sizeof id, "%s|%u", client.GetLinkId().c_str(), static_cast<unsigned>(serial));
  CopyIfFits(m->msgId, id);
  CopyIfFits(m->receiver, receiver);
  CopyIfFits(m->sessionId, receiver);
  CopyIfFits(m->content, text);
  CopyIfFits(m->userData, userData);
  CopyIfFits(m->sender, client.GetUserName().c_str());
  m->isGroup = IsGroupReceiver(receiver) ? 1 : 0;
  // The host's buffer holds at least 65 bytes; the id never needs more.
  if (outMsgId != nullptr) memcpy(outMsgId, m->msgId, strnlen(m->msgId, 64) + 1);
  m->msgType = msgType;
  CopyIfFits(m->dateCreated, UInt64ToString(qx::WallMs()).c_str());
  return m;
}

// Does not use Register, which would draw a second serial: the message id contains the serial, so
// it has to be known before the record is built.
int CSnMgr::AddTextMessage(const char* receiver, const char* text, int msgType,
                           const char* userData, char* outMsgId) {
  int serial = NextSerial();
  auto request = NewRequest("Request_Message");
  request->message = BuildMessageRecord(receiver, text, msgType, userData, outMsgId, serial);
  InsertRequest(serial, std::move(request));
  return serial;
}

int CSnMgr::AddOperateMessage(int operateType, const char* msgId) {
  auto request = NewRequest("Request_Message");
  request->message.reset(new MessageRecord());
  CopyIfFits(request->message->msgId, msgId);
  request->message->operateType = operateType;
  return Register(std::move(request));
}

// Copies field by field into a fresh record. operateType is not taken over, and the message id is
// the caller's own, not one built from link and serial.
int CSnMgr::AddFileMessage(const MessageRecord& in) {
  auto request = NewRequest("Request_Message");
  request->message.reset(new MessageRecord());
  MessageRecord& m = *request->message;
  CopyIfFits(m.receiver, in.receiver);
  CopyIfFits(m.fileUrl, in.fileUrl);
  CopyIfFits(m.fileName, in.fileName);
  CopyIfFits(m.userData, in.userData);
  CopyIfFits(m.msgId, in.msgId);
  CopyIfFits(m.sender, in.sender);
  CopyIfFits(m.dateCreated, in.dateCreated);
  CopyIfFits(m.content, in.content);
  CopyIfFits(m.senderNickName, in.senderNickName);
  CopyIfFits(m.sessionId, in.sessionId);
  m.msgType = in.msgType;
  m.isGroup = in.isGroup;
  m.fileSize = in.fileSize;
  m.offset = in.offset;
  return Register(std::move(request));
}

// Null text leaves the string empty; the request is still registered and gets a serial.
int CSnMgr::AddCharRequest(const char* text) {
  auto request = NewRequest("Request_Char");
  if (text != nullptr) request->text = text;
  return Register(std::move(request));
}

int CSnMgr::InsertMessageVersion(uint64_t version, const ReceivedMessageRecord& message) {
  std::unique_ptr<ReceivedMessageRecord> copy(new ReceivedMessageRecord(message));
  std::lock_guard<std::mutex> lock(mu_);
  // A message already waiting under this version is replaced, unlike a request, where the first
  // one under a serial stays. The copy was made before locking to keep the lock short.
  waiting_[version] = std::move(copy);
  return 0;
}

// The map is ordered, so with versions 12 and 9 waiting, 9 is returned. The entry stays until
// EraseMessageVersion, so repeated calls give the same message. Either output may be null; -1
// means nothing waits and the outputs are untouched.
int CSnMgr::GetFirstMessageVersion(uint64_t* version, ReceivedMessageRecord* message) {
  std::lock_guard<std::mutex> lock(mu_);
  if (waiting_.empty()) return -1;
  auto it = waiting_.begin();
  if (version != nullptr) *version = it->first;
  if (message != nullptr) *message = *it->second;
  return 0;
}

void CSnMgr::EraseMessageVersion(uint64_t version) {
  std::lock_guard<std::mutex> lock(mu_);
  waiting_.erase(version);
}

size_t CSnMgr::GetMessageVersionCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return waiting_.size();
}

void CSnMgr::ClearMessageVersionMap() {
  std::lock_guard<std::mutex> lock(mu_);
  waiting_.clear();
}

}  // namespace qxsdk
