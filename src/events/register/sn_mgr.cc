/*
 * Remembers the parameters of each request under its serial number, so that whoever handles the
 * result can get them back. The Add functions copy their arguments into a fresh SnRequest, draw a
 * serial from the installed source and file the request in a map; FindRequest returns it by that
 * serial and can remove it. There is no timer: old requests are swept out when others are
 * inserted, looked up or removed. The same mutex guards the received messages waiting by version,
 * whose number is mirrored in an atomic at each change. Call infos have a map and a mutex of their
 * own and do not expire.
 */
#include "events/register/sn_mgr.h"

#include <cinttypes>

#include <cstring>

#include "events/client_voq.h"
#include "events/json_parse.h"
#include "foundation/qxlog.h"
#include "foundation/text.h"
#include "platform/clock.h"

namespace qxsdk {
namespace {

bool IsGroupReceiver(const char* id) { return id != nullptr && IsGroupId(id); }

}  // namespace

CSnMgr& CSnMgr::GetInstance() {
  static CSnMgr mgr;
  return mgr;
}

// The source is copied under the lock but called outside it, so a source that takes locks of its
// own or calls back into this class cannot deadlock on mu_. Without a source the serial is 0.
int CSnMgr::NextSerial() {
  std::function<int()> source;
  {
    std::lock_guard<std::mutex> lock(mu_);
    source = serial_source_;
  }
  return source ? source() : 0;
}

// A NextSerial that has already copied the old source may still call it after the swap, so
// whatever that source captures has to outlive this call.
void CSnMgr::SetSerialSource(std::function<int()> source) {
  std::lock_guard<std::mutex> lock(mu_);
  serial_source_ = std::move(source);
}

void CSnMgr::ClearForTest() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.clear();
    waiting_.clear();
    waiting_count_.store(0, std::memory_order_release);
  }
  // Taken only after the block above has released mu_. The two mutexes are never held together in
  // this class's code, so there is no lock order to keep.
  std::lock_guard<std::mutex> lock(call_mu_);
  call_infos_.clear();
}

SnRequestPtr CSnMgr::NewRequest(const std::string& tag) {
  auto request = std::make_shared<SnRequest>();
  request->tag = tag;
  return request;
}

// The caller holds mu_. A stamped request ages from its stamp against limit_ms; one without a
// stamp ages from its creation against kMaxAgeMs, except a file job, which stays until it is
// stamped or removed. With a limit of 1000 and a stamp of 5000, a request is kept at 6000 and
// freed at 6001.
void CSnMgr::ExpireLocked(uint64_t limit_ms) {
  uint64_t now = qx::MonotonicMs();
  for (auto it = requests_.begin(); it != requests_.end();) {
    const SnRequest* r = it->second.get();
    // Unsigned ages: a clock that went back makes them huge, which frees them too.
    bool expired = r == nullptr || (r->stamp != 0 && now - r->stamp > limit_ms) ||
                   (r->stamp == 0 && !r->fileJob && now - r->created > kMaxAgeMs);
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
  // Swept before the insert, so an overdue request cannot hold on to a serial that is used again.
  ExpireLocked(kStampedLifetimeMs);
  // Set before the request enters the map; a creation time of 0 would look very old to the next
  // sweep.
  request->created = qx::MonotonicMs();
  // A serial already in the map keeps its first request: the new one is dropped and the result is
  // false.
  return requests_.emplace(serial, std::move(request)).second;
}

// The sweep comes first, so an overdue request is reported as not found. Without remove, the map
// and the caller share one object, and mu_ does not cover what the caller then does with it.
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

// Starts the age that ExpireLocked measures against its limit, for file jobs as well; stamping
// again starts it anew. False means that no request has this serial.
bool CSnMgr::StampRequest(int serial) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = requests_.find(serial);
  if (it == requests_.end()) return false;
  it->second->stamp = qx::MonotonicMs();
  // A stamp of 0 means not stamped, so a clock reading of 0 is moved to 1.
  if (it->second->stamp == 0) it->second->stamp = 1;
  return true;
}

size_t CSnMgr::RequestCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_.size();
}

// For requests that do not need their own serial. Where the serial is part of the record, as in a
// message id or a meeting record, the caller draws it first and calls InsertRequest itself.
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
  // The message id is the link id and the serial: link id "abc" and serial 42 give "abc|42". The
  // cast prints a negative serial as a large positive number.
  snprintf(id, sizeof id, "%s|%u", client.GetLinkId().c_str(), static_cast<unsigned>(serial));
  CopyIfFits(m->msgId, id);
  CopyIfFits(m->receiver, receiver);
  CopyIfFits(m->sessionId, receiver);
  CopyIfFits(m->content, text);
  CopyIfFits(m->userData, userData);
  CopyIfFits(m->sender, client.GetUserName().c_str());
  m->isGroup = IsGroupReceiver(receiver) ? 1 : 0;
  // The host's buffer holds at least QXSDK_MSGID_SIZE bytes; the id never needs more.
  if (outMsgId != nullptr) memcpy(outMsgId, m->msgId, strnlen(m->msgId, QXSDK_MSGID_SIZE - 1) + 1);
  m->msgType = msgType;
  // Wall-clock milliseconds as decimal text, because this is a date; request ages use the
  // monotonic clock, which changes to the system time do not disturb.
  CopyIfFits(m->dateCreated, UInt64ToString(qx::WallMs()).c_str());
  return m;
}

int CSnMgr::AddTextMessage(const char* receiver, const char* text, int msgType,
                           const char* userData, char* outMsgId) {
  // Drawn before the record is built, since the message id contains it.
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

// The message id comes from the caller's record and is not built from the new serial. Fields not
// copied here keep the values of a new MessageRecord.
int CSnMgr::AddFileMessage(const MessageRecord& in) {
  auto request = NewRequest("Request_Message");
  // Exempts the request from the age limit for unstamped ones, so a long transfer does not lose
  // its record; StampRequest ends the exemption.
  request->fileJob = true;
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

int CSnMgr::AddCharRequest(const char* text) {
  auto request = NewRequest("Request_Char");
  if (text != nullptr) request->text = text;
  return Register(std::move(request));
}

int CSnMgr::InsertMessageVersion(uint64_t version, const ReceivedMessageRecord& message) {
  // The record is over 24 KB, so it is allocated and copied before the lock is taken.
  std::unique_ptr<ReceivedMessageRecord> copy(new ReceivedMessageRecord(message));
  std::lock_guard<std::mutex> lock(mu_);
  // A version that is already waiting is replaced by the later message.
  waiting_[version] = std::move(copy);
  waiting_count_.store(waiting_.size(), std::memory_order_release);
  return 0;
}

// Copies out the message with the lowest version and leaves it in place; EraseMessageVersion takes
// it out. When nothing waits the result is -1 and the outputs are untouched.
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
  waiting_count_.store(waiting_.size(), std::memory_order_release);
}

// Lists the versions from `from` to `to`, both included, that are not waiting, lowest first and at
// most `most` of them. With 5 and 7 waiting, the range 4 to 8 gives 4, 6 and 8. The limit also
// ends the walk early, so a huge gap costs no more than the list asked for and the held versions
// passed.
std::vector<uint64_t> CSnMgr::MissingMessageVersions(uint64_t from, uint64_t to, size_t most) {
  std::vector<uint64_t> missing;
  std::lock_guard<std::mutex> lock(mu_);
  // Moves in step with v, so the map is searched once and not for every version.
  auto held = waiting_.lower_bound(from);
  for (uint64_t v = from; v <= to && missing.size() < most; ++v) {
    if (held != waiting_.end() && held->first == v) {
      ++held;
    } else {
      missing.push_back(v);
    }
    if (v == to) break;  // to may be the last version there is
  }
  return missing;
}

void CSnMgr::ClearMessageVersionMap() {
  std::lock_guard<std::mutex> lock(mu_);
  waiting_.clear();
  waiting_count_.store(0, std::memory_order_release);
}

}  // namespace qxsdk

// ---- the other request kinds ------------------------------------------------------------

namespace qxsdk {
namespace {

// A null entry becomes an empty string, so positions still match the host's array. A null array or
// a count of 0 or less gives an empty list.
std::vector<std::string> MemberList(const char* const* members, int count) {
  std::vector<std::string> list;
  for (int i = 0; members != nullptr && i < count; ++i) {
    list.emplace_back(members[i] != nullptr ? members[i] : "");
  }
  return list;
}

std::string OwnedText(const char* text) { return text != nullptr ? text : ""; }

bool EmptyId(const char* id) { return id == nullptr || id[0] == '\0'; }

}  // namespace

int CSnMgr::AddMediaMessage(const char* receiver, const char* fileUrl, const char* fileName,
                            int msgType, const char* userData, uint32_t offset, char* outMsgId,
                            const char* extOpts) {
  // Drawn first, as in AddTextMessage, because the message id handed back to the host contains it.
  int serial = NextSerial();
  auto request = NewRequest("Request_Message");
  request->fileJob = true;
  request->message = BuildMessageRecord(receiver, nullptr, msgType, userData, outMsgId, serial);
  CopyIfFits(request->message->fileUrl, fileUrl);
  CopyIfFits(request->message->fileName, fileName);
  request->message->offset = offset;
  // The original file length is read from the JSON text of the extra options.
  request->message->originFileLen = CJsonParse::GetOriginFileLen(extOpts);
  InsertRequest(serial, std::move(request));
  return serial;
}

// Keeps the id of the message whose file is fetched and builds none of its own. As a file job it
// does not expire until it is stamped.
int CSnMgr::AddDownloadMessage(const char* sender, const char* receiver, const char* url,
                               const char* fileName, const char* msgId, uint32_t offset,
                               int msgType) {
  auto request = NewRequest("Request_Message");
  request->fileJob = true;
  request->message.reset(new MessageRecord());
  MessageRecord& m = *request->message;
  CopyIfFits(m.sender, sender);
  CopyIfFits(m.receiver, receiver);
  CopyIfFits(m.fileUrl, url);
  CopyIfFits(m.fileName, fileName);
  CopyIfFits(m.msgId, msgId);
  m.offset = offset;
  m.msgType = msgType;
  m.isGroup = IsGroupReceiver(receiver) ? 1 : 0;
  return Register(std::move(request));
}

// Takes over the record and files it under the caller's tag. "Request_GroupDetailInfo" is used
// here for records in `group` and by AddCreateGroupRequest for one in `groupDetail`, so the tag
// alone does not tell which pointer is set.
int CSnMgr::RegisterGroup(const char* tag, std::unique_ptr<GroupRequestRecord> record) {
  auto request = NewRequest(tag);
  request->group = std::move(record);
  return Register(std::move(request));
}

int CSnMgr::AddCreateGroupRequest(const char* name, int type, const char* province,
                                  const char* city, int scope, const char* declared,
                                  int permission, int /*isDismiss*/, const char* groupDomain,
                                  int isDiscuss) {
  auto request = NewRequest("Request_GroupDetailInfo");
  request->groupDetail.reset(new GroupDetailRecord());
  GroupDetailRecord& g = *request->groupDetail;
  CopyIfFits(g.name, name);
  g.type = type;
  CopyIfFits(g.province, province);
  CopyIfFits(g.city, city);
  g.scope = scope;
  CopyIfFits(g.declared, declared);
  g.permission = permission;
  CopyIfFits(g.groupDomain, groupDomain);
  g.isDiscuss = static_cast<uint8_t>(isDiscuss);
  // The client's own wall clock in milliseconds, as text.
  CopyIfFits(g.createdate, UInt64ToString(qx::WallMs()).c_str());
  return Register(std::move(request));
}

int CSnMgr::AddReplyJoinGroupRequest(const char* groupId, const char* member, int confirm) {
  std::unique_ptr<GroupRequestRecord> r(new GroupRequestRecord());
  CopyIfFits(r->groupId, groupId);
  CopyIfFits(r->member, member);
  r->confirm = confirm;
  return RegisterGroup("Request_GroupDetailInfo", std::move(r));
}

int CSnMgr::AddInviteJoinGroupRequest(const char* groupId, const char* const* members, int count,
                                      int confirm) {
  std::unique_ptr<GroupRequestRecord> r(new GroupRequestRecord());
  CopyIfFits(r->groupId, groupId);
  r->confirm = confirm;
  // The count is kept as the host gave it, even when it is negative or the array is null. With a
  // null array and a count of 3, hasMembers is true while members is empty, so loops should go by
  // members.size().
  r->memberCount = count;
  r->hasMembers = count > 0;
  r->members = MemberList(members, count);
  return RegisterGroup("Request_GroupDetailInfo", std::move(r));
}

// The inviter goes into the member field, so the stored record looks just like that of a reply to
// a join request.
int CSnMgr::AddReplyInviteRequest(const char* groupId, const char* invitor, int confirm) {
  return AddReplyJoinGroupRequest(groupId, invitor, confirm);
}

int CSnMgr::AddSearchGroupRequest(int searchType, const char* keyword, int pageNo, int pageSize,
                                  int paging) {
  std::unique_ptr<GroupRequestRecord> r(new GroupRequestRecord());
  r->searchType = searchType;
  // An owned string, so a keyword of any length is kept whole, unlike the ids in fixed arrays.
  r->keyword = OwnedText(keyword);
  r->pageNo = pageNo;
  r->pageSize = pageSize;
  r->paging = paging;
  return RegisterGroup("Request_GroupDetailInfo", std::move(r));
}

int CSnMgr::AddGroupMemberRequest(const char* groupId, const char* member) {
  std::unique_ptr<GroupRequestRecord> r(new GroupRequestRecord());
  CopyIfFits(r->groupId, groupId);
  CopyIfFits(r->member, member);
  return RegisterGroup("Request_GroupDetailInfo", std::move(r));
}

int CSnMgr::AddMemberCardRequest(const MemberCardRecord& in) {
  auto request = NewRequest("Request_GroupMemberCard");
  request->card.reset(new MemberCardRecord());
  MemberCardRecord& c = *request->card;
  // The host's arrays need not be terminated: each copy is bounded by its own field.
  auto copy = [](char* dst, size_t size, const char* src) {
    // Has to be larger than the largest field copied below: n can reach the field's full size, and
    // the terminator goes after it.
    char buf[1024];
    size_t n = strnlen(src, size);
    memcpy(buf, src, n);
    buf[n] = '\0';
    // An array filled to its last byte without a terminator does not fit with one, so its field
    // stays empty: 65 characters in a 65-byte field would need 66.
    CopyIfFits(dst, size, buf);
  };
  copy(c.member, sizeof c.member, in.member);
  copy(c.groupId, sizeof c.groupId, in.groupId);
  copy(c.display, sizeof c.display, in.display);
  copy(c.tel, sizeof c.tel, in.tel);
  copy(c.mail, sizeof c.mail, in.mail);
  copy(c.remark, sizeof c.remark, in.remark);
  c.speakState = in.speakState;
  c.role = in.role;
  c.sex = in.sex;
  return Register(std::move(request));
}

int CSnMgr::AddModifyGroupRequest(const ModifyGroupInfo& in) {
  auto request = NewRequest("Request_ModifyGroupInfo");
  request->modify.reset(new ModifyGroupInfo());
  ModifyGroupInfo& m = *request->modify;
  // The host's arrays need not be terminated: each copy is bounded by its own field.
  auto copy = [](char* dst, size_t size, const char* src) {
    // Bounded by the field and then terminated by the string, so fields of any size can go through
    // here.
    std::string text(src, strnlen(src, size));
    CopyIfFits(dst, size, text.c_str());
  };
  copy(m.groupId, sizeof m.groupId, in.groupId);
  copy(m.groupName, sizeof m.groupName, in.groupName);
  m.type = in.type;
  copy(m.province, sizeof m.province, in.province);
  copy(m.city, sizeof m.city, in.city);
  m.scope = in.scope;
  copy(m.declared, sizeof m.declared, in.declared);
  m.permission = in.permission;
  copy(m.groupDomain, sizeof m.groupDomain, in.groupDomain);
  m.reserved = in.reserved;
  return Register(std::move(request));
}

int CSnMgr::AddForbidSpeakRequest(const char* groupId, const char* member, int isBan) {
  std::unique_ptr<GroupRequestRecord> r(new GroupRequestRecord());
  CopyIfFits(r->groupId, groupId);
  CopyIfFits(r->member, member);
  r->isBan = isBan;
  // This tag and the one in AddMessageRuleRequest set these two apart from the other group
  // requests, though all of them use the same record type.
  return RegisterGroup("Request_opGroup_Param", std::move(r));
}

int CSnMgr::AddMessageRuleRequest(const char* groupId, uint8_t notice) {
  std::unique_ptr<GroupRequestRecord> r(new GroupRequestRecord());
  CopyIfFits(r->groupId, groupId);
  r->notice = notice;
  return RegisterGroup("Request_opGroup_Param", std::move(r));
}

int CSnMgr::AddCallBackRequest(const char* caller, const char* called, const char* callerDisplay,
                               const char* calledDisplay) {
  auto request = NewRequest("Request_CallBackInfo");
  request->callBack.reset(new CallBackRecord());
  CopyIfFits(request->callBack->caller, caller);
  CopyIfFits(request->callBack->called, called);
  CopyIfFits(request->callBack->callerDisplay, callerDisplay);
  CopyIfFits(request->callBack->calledDisplay, calledDisplay);
  return Register(std::move(request));
}

// Register cannot be used here, because the record carries its own serial and that must be written
// before the record is moved into the request. The record must not be null.
int CSnMgr::RegisterMeeting(std::unique_ptr<MeetingRequestRecord> record) {
  int serial = NextSerial();
  record->serial = serial;
  auto request = NewRequest("Request_opMeeting_Param");
  request->meeting = std::move(record);
  InsertRequest(serial, std::move(request));
  return serial;
}

int CSnMgr::AddMeetingRequest(const char* creator, int meetingType, const char* meetingName,
                              const char* keywords, int square, int hasPassword, uint8_t autoJoin,
                              uint8_t autoClose, const char* password, const char* meetingId) {
  std::unique_ptr<MeetingRequestRecord> r(new MeetingRequestRecord());
  CopyIfFits(r->creator, creator);
  r->meetingType = meetingType;
  CopyIfFits(r->meetingName, meetingName);
  CopyIfFits(r->keywords, keywords);
  r->square = square;
  r->hasPassword = hasPassword;
  r->autoJoin = autoJoin;
  r->autoClose = autoClose;
  CopyIfFits(r->password, password);
  CopyIfFits(r->meetingId, meetingId);
  return RegisterMeeting(std::move(r));
}

// No meeting id is stored, so FindMeetingRequest passes this request over and only its serial
// finds it.
int CSnMgr::AddQueryMeetingsRequest(int meetingType, const char* keywords) {
  std::unique_ptr<MeetingRequestRecord> r(new MeetingRequestRecord());
  r->meetingType = meetingType;
  CopyIfFits(r->keywords, keywords);
  return RegisterMeeting(std::move(r));
}

int CSnMgr::AddInviteMeetingRequest(const char* meetingId, const char* const* members, int count,
                                    uint8_t isSpeak, uint8_t isListen) {
  std::unique_ptr<MeetingRequestRecord> r(new MeetingRequestRecord());
  CopyIfFits(r->meetingId, meetingId);
  // As in the group invitation, the raw count can differ from the size of the list built from it.
  r->memberCount = count;
  r->members = MemberList(members, count);
  r->isSpeak = isSpeak;
  r->isListen = isListen;
  return RegisterMeeting(std::move(r));
}

int CSnMgr::AddDeleteMeetingMemberRequest(int meetingType, const char* meetingId,
                                          const char* member, uint8_t isVoIP) {
  std::unique_ptr<MeetingRequestRecord> r(new MeetingRequestRecord());
  r->meetingType = meetingType;
  CopyIfFits(r->meetingId, meetingId);
  CopyIfFits(r->member, member);
  r->isVoIP = isVoIP;
  return RegisterMeeting(std::move(r));
}

int CSnMgr::AddMeetingMemberStateRequest(int meetingType, const char* meetingId, int authority,
                                         const char* member, uint8_t isVoIP, const char* state) {
  std::unique_ptr<MeetingRequestRecord> r(new MeetingRequestRecord());
  r->meetingType = meetingType;
  CopyIfFits(r->meetingId, meetingId);
  r->authority = authority;
  CopyIfFits(r->member, member);
  r->isVoIP = isVoIP;
  // Owned text of any length; null is stored as an empty string.
  r->state = OwnedText(state);
  return RegisterMeeting(std::move(r));
}

int CSnMgr::AddSpeakListenRequest(int meetingType, const char* meetingId, const char* member,
                                  uint8_t isVoIP, int option) {
  std::unique_ptr<MeetingRequestRecord> r(new MeetingRequestRecord());
  r->meetingType = meetingType;
  CopyIfFits(r->meetingId, meetingId);
  CopyIfFits(r->member, member);
  r->isVoIP = isVoIP;
  r->option = option;
  return RegisterMeeting(std::move(r));
}

int CSnMgr::AddQueryMeetingMembersRequest(int meetingType, const char* meetingId) {
  std::unique_ptr<MeetingRequestRecord> r(new MeetingRequestRecord());
  r->meetingType = meetingType;
  CopyIfFits(r->meetingId, meetingId);
  return RegisterMeeting(std::move(r));
}

int CSnMgr::AddInterphoneMicRequest(const char* meetingId, int isControl) {
  std::unique_ptr<MeetingRequestRecord> r(new MeetingRequestRecord());
  CopyIfFits(r->meetingId, meetingId);
  r->isControl = isControl;
  return RegisterMeeting(std::move(r));
}

// Finds a meeting request by its meeting id when the serial is not at hand, by walking the whole
// map. Case counts here, unlike in MeetingRecord::Names. If several requests carry the same id,
// the first in map order is returned and the others stay.
SnRequestPtr CSnMgr::FindMeetingRequest(const char* conferenceId, bool remove) {
  std::lock_guard<std::mutex> lock(mu_);
  ExpireLocked(kStampedLifetimeMs);
  if (EmptyId(conferenceId)) return nullptr;
  for (auto it = requests_.begin(); it != requests_.end(); ++it) {
    const SnRequest& r = *it->second;
    // An id too long for its array was stored empty when the request was added, so such a request
    // cannot be found this way.
    if (r.tag == "Request_opMeeting_Param" && r.meeting && r.meeting->meetingId[0] != '\0' &&
        strcmp(r.meeting->meetingId, conferenceId) == 0) {
      // Copied before the erase, which destroys the map's own pointer.
      SnRequestPtr found = it->second;
      if (remove) requests_.erase(it);
      return found;
    }
  }
  return nullptr;
}

// ---- call infos, conference members, meeting ids ------------------------------------------

void CSnMgr::SetMediaCallInfo(const char* callId, int callType, const char* called,
                              const char* caller) {
  // An empty call id could not tell one call from another, so nothing is stored for it.
  if (EmptyId(callId)) return;
  auto request = NewRequest("Request_VoIPCallMsg");
  request->call.reset(new CallInfoRecord());
  request->call->callType = callType;
  CopyIfFits(request->call->called, called);
  CopyIfFits(request->call->caller, caller);
  QX_SDKLOG("      %s callid:%s calltype:%d", "qxsdk::CSnMgr::SetMediaCallInfo", callId, callType);
  std::lock_guard<std::mutex> lock(call_mu_);
  // A second report for the same call replaces the first. The entry stays until FindMediaCallInfo
  // removes it, since the sweep covers only requests_.
  call_infos_[callId] = std::move(request);
}

// With remove set, the entry leaves the map but lives on as long as the caller holds the returned
// pointer.
SnRequestPtr CSnMgr::FindMediaCallInfo(const char* callId, bool remove) {
  if (callId == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(call_mu_);
  auto it = call_infos_.find(callId);
  if (it == call_infos_.end()) return nullptr;
  SnRequestPtr found = it->second;
  if (remove) call_infos_.erase(it);
  return found;
}

}  // namespace qxsdk
