// The meeting results and notices: each result is matched to its pending request, turned into
// the host's record and queued; the records the host gets pointers into are built by the
// dispatcher from the request the queued item holds, so they live until the callback returns.
// Every fact a result or notice gives of a meeting goes into its one record (meeting_book.h).
// Joining a meeting is a call to its id.
#include <cstring>
#include <string>
#include <vector>

#include "core/voq_client_calls.h"
#include "events/client_voq.h"
#include "events/client_voq_internal.h"
#include "events/json_parse.h"
#include "events/register/sn_mgr.h"
#include "foundation/error_codes.h"
#include "foundation/qxlog.h"
#include "foundation/text.h"
#include "schema/meeting_messages.h"

namespace qxsdk {
namespace {

// Turns the engine's meeting results and notices into queue items, which DispatchMeeting later
// unpacks into the host's meeting callbacks. A result finds its request by serial; most results
// remove it, while a creation that starts a join leaves it pending and queues nothing itself. On
// the way the handlers keep meetings_ current, and joins, id lookups and video cancels read it
// back. Settings for the next request and the last local prefix sit under meeting_mu_. Host
// functions are tested before queueing and again at delivery.
constexpr int kJoinAfterCreate = 200;
constexpr int kJoinInterphone = 203;
// Joining with this type marks the meeting's record as an interphone, whatever handle type the
// caller passes.
constexpr int kInterphoneType = 3;
// Only member lists asked for with this type have their video sources read and noted.
constexpr int kVideoMeetingType = 2;
// Video notices.
constexpr int kSources = 601, kMemberLeft = 603, kMemberRemoved = 604, kMeetingEnded = 605, kVideoEnded = 607;

// Take gives the request up, so a second result with the same serial finds none; Peek leaves it
// pending for a later step. The returned pointer shares the request, so a handler that peeked can
// still use it after a Take.
SnRequestPtr Take(unsigned int serial) { return CSnMgr::GetInstance().FindRequest(static_cast<int>(serial), true); }
SnRequestPtr Peek(unsigned int serial) { return CSnMgr::GetInstance().FindRequest(static_cast<int>(serial), false); }

// Null both when there is no request and when the request carries no meeting parameters, so
// callers that must tell the two apart test the request itself.
const MeetingRequestRecord* Params(const SnRequestPtr& r) { return r ? r->meeting.get() : nullptr; }

// A request that holds one text (dismiss, publish, unpublish, share) or a meeting record.
std::string RequestText(const SnRequestPtr& r) {
  // A meeting record wins over the text field, and a missing request gives an empty string, so the
  // caller can't tell it from a request with an empty id.
  if (!r) return std::string();
  if (r->meeting) return r->meeting->meetingId;
  return r->text;
}

void LogResult(const char* name, unsigned int serial, int reason) {
  QX_SDKLOG("      %s clientNo:%d, reason:%d", name, static_cast<int>(serial), reason);
}

// Part of the join's user data: a value holding the list's own separators would add keys.
std::string DataValue(const std::string& v) {
  // The separators are dropped, not escaped: "a;b=c" becomes "abc".
  std::string out;
  for (char c : v) {
    if (c != ';' && c != '=') out.push_back(c);
  }
  return out;
}

// A null request gives an all-zero record. Of the password only the hasPassword flag is passed on,
// not the text.
MeetingResultRecord ResultOf(const MeetingRequestRecord* m) {
  MeetingResultRecord r;
  memset(&r, 0, sizeof r);
  if (m == nullptr) return r;
  r.meetingType = m->meetingType;
  r.hasPassword = m->hasPassword;
  r.square = m->square;
  CopyIfFits(r.meetingId, m->meetingId);
  CopyIfFits(r.meetingName, m->meetingName);
  CopyIfFits(r.creator, m->creator);
  CopyIfFits(r.keywords, m->keywords);
  return r;
}

}  // namespace

// Phone and nickname are filtered, the password goes in as it is, so it must already be scrambled.
// Phone "138", nickname "A=b" and password "x9" give "tel=138;nickname=Ab;confpwd=x9;".
std::string MeetingJoinUserData(const std::string& phone, const std::string& nickname,
                                const std::string& scrambledPassword) {
  return "tel=" + DataValue(phone) + ";nickname=" + DataValue(nickname) + ";confpwd=" + scrambledPassword + ";";
}

// ---- next-request settings ----------------------------------------------------------------

void CClientVOQ::SetMeetingCreateSettings(MeetingCreateSettings s) {
  std::lock_guard<std::mutex> lock(meeting_mu_);
  // There is one slot: settings stored twice before a creation takes them leave only the second.
  next_create_ = std::move(s);
}

MeetingCreateSettings CClientVOQ::TakeMeetingCreateSettings() {
  std::lock_guard<std::mutex> lock(meeting_mu_);
  MeetingCreateSettings s = std::move(next_create_);
  // A moved-from object has no promised content, so the slot is set back to defaults; otherwise
  // the next creation could inherit parts of these settings.
  next_create_ = MeetingCreateSettings();
  return s;
}

void CClientVOQ::SetMeetingInviteData(const std::string& data) {
  std::lock_guard<std::mutex> lock(meeting_mu_);
  next_invite_data_ = data;
}

std::string CClientVOQ::TakeMeetingInviteData() {
  std::lock_guard<std::mutex> lock(meeting_mu_);
  std::string s = std::move(next_invite_data_);
  // A moved-from string need not be empty. Clearing it keeps this data from going out with the
  // following invitation too.
  next_invite_data_.clear();
  return s;
}

void CClientVOQ::SetConferencePrefix(const std::string& meetingId, const std::string& room,
                                     const std::string& prefix) {
  // A list or notice without one leaves the prefix it knew.
  meetings_.Note(meetingId, room, [&](MeetingRecord& r) {
    if (!prefix.empty()) r.prefix = prefix;
  });
  // The member-video requests name this end as "<prefix>$<account>", unless the account is one
  // of the conference's own numbers.
  const std::string user = GetUserName();
  // With prefix "8001", the 14-character account "80010000000001" counts as the conference's own,
  // while an 11-character account with the same start does not. An account shorter than the prefix
  // simply fails the comparison. An empty prefix matches every account, which is why the next line
  // tests for it separately.
  const bool own = user.compare(0, prefix.size(), prefix) == 0 && (user.size() == 14 || user.size() == 16);
  if (own || prefix.empty()) return;
  {
    std::lock_guard<std::mutex> lock(meeting_mu_);
    // The engine is told only when the prefix changes; repeated notices of one conference stop
    // here. The lock covers this comparison and the store, and is released before the engine is
    // called.
    if (local_prefix_ == prefix) return;
    local_prefix_ = prefix;
  }
  setVideoConferenceLocalNamePrefix((prefix + "$").c_str());
}

// Returns 0 or an error code. A meeting the book doesn't know is no error: its id is converted as
// given and *record stays untouched, so the caller must pass a record whose initial content means
// "unknown". The record is also left alone when the conversion fails.
int CClientVOQ::ResolveMeeting(const char* id, std::string* requestId, MeetingRecord* record) {
  if (id == nullptr) return qx::err::kNullArgument;
  if (*id == '\0') return qx::err::kEmptyMeetingId;
  if (std::optional<MeetingRecord> r = meetings_.Find(id)) {
    if (int ret = qx::schema::MeetingIdForRequest(r->RequestId().c_str(), requestId)) return ret;
    if (record != nullptr) *record = std::move(*r);
    return 0;
  }
  return qx::schema::MeetingIdForRequest(id, requestId);
}

// ---- joining ------------------------------------------------------------------------------

int CClientVOQ::HandleJoinMeeting(int meetingType, const char* meetingId, const char* password, int handleType) {
  // Id and password are checked before the in-call flag is claimed, so these early returns have
  // nothing to undo.
  if (meetingId == nullptr) return qx::err::kNullArgument;
  if (meetingId[0] == '\0') return qx::err::kEmptyMeetingId;
  std::string scrambled;
  if (int ret = qx::schema::ScrambledMeetingPassword(password, &scrambled)) return ret;
  // Sets the flag and learns its former value in one call: a join that finds it already set backs
  // out without clearing it, since it belongs to the other call. From here on, a failure of this
  // join has to clear the flag.
  if (ExchangeInCall(true)) return qx::err::kCallInProgress;
  // Must come before makeCall, whose arguments carry no password. When scrambling gives an empty
  // text, this join leaves the user data as it is.
  if (!scrambled.empty()) setUserData(2, MeetingJoinUserData(GetSelfPhone(), GetSelfName(), scrambled).c_str());
  // Member-video requests of the meeting carry the password as the join did; the call goes to
  // the service's own form of the id when a creation or a list gave it.
  const MeetingRecord meeting = meetings_.Note(meetingId, "", [&](MeetingRecord& r) {
    // Stored even when empty, so a password from an earlier join of this meeting doesn't outlive a
    // join without one.
    r.password = scrambled;
    if (handleType == kJoinInterphone || meetingType == kInterphoneType) r.kind = MeetingRecord::Kind::kInterphone;
  });
  const std::string target = meeting.serviceId.empty() ? std::string(meetingId) : meeting.serviceId;
  const char* callId = nullptr;
  int ret = makeCall(&callId, MapTypeCode(meetingType), target.c_str());
  // A call reported as started but without an id counts as failed: the id is the key for the media
  // call info and is kept in the meeting's record, so nothing could be tied to such a call later.
  if (ret == qx::kOk && (callId == nullptr || callId[0] == '\0')) ret = qx::err::kCallBadArgument;
  if (ret == qx::kOk) {
    // Ties the call to the handle type and to the id the caller gave, not to the service's form
    // that was dialled.
    CSnMgr::GetInstance().SetMediaCallInfo(callId, handleType, meetingId, nullptr);
    const std::string call = callId;
    meetings_.Update(meetingId, [&](MeetingRecord& r) { r.callId = call; });
  } else {
    // Without this, one failed join would leave the flag set and later joins would be refused with
    // kCallInProgress.
    SetInCall(false);
  }
  QX_SDKLOG("      %s nRet:%d,meetingId:%s,meetingType=%d,handleType=%d,pCallid:%s",
            "qxsdk::CClientVOQ::HandleJoinMeeting", ret, meetingId, meetingType, handleType,
            callId ? callId : "NULL");
  return ret;
}

// ---- notices ------------------------------------------------------------------------------

namespace {

// An empty ip, or a port of zero or below, means there is no source. The ip must not be null, as
// its first character is read.
bool HasAddress(const char* ip, int32_t port) { return ip[0] != '\0' && port > 0; }
// The ip is compared as text, so two spellings of one host count as a move.
bool SameAddress(const char* ip, int32_t port, const char* ip2, int32_t port2) {
  return port == port2 && strcmp(ip, ip2) == 0;
}

}  // namespace

// `was` must be the member as it stood before the record was changed, because the cancel needs the
// old address; a null `now` means the member left. If video was watched on port 5000 and the
// source is now on port 5002, the channel on 5000 is canceled, while data at an unchanged address
// keeps running.
void CClientVOQ::EndMemberVideo(const MeetingRecord& meeting, const std::string& account, const MeetingMember& was,
                                const MemberVideoRecord* now) {
  const MemberVideoRecord& at = was.sources;
  const std::string key = meeting.MemberKey(account);
  // A channel whose source went away or moved gets nothing more: it is canceled, and the host
  // hears of it as of any cancel.
  const bool video = was.watchingVideo && HasAddress(at.vIP, at.vPort) &&
                     (now == nullptr || !SameAddress(at.vIP, at.vPort, now->vIP, now->vPort));
  // Video and data are judged apart, since either can move or vanish while the other stays.
  const bool data = was.watchingData && HasAddress(at.dIP, at.dPort) &&
                    (now == nullptr || !SameAddress(at.dIP, at.dPort, now->dIP, now->dPort));
  if (video) cancelMemberVideo(meeting.mediaId.c_str(), meeting.password.c_str(), key.c_str(), at.vIP, at.vPort);
  if (data) cancelMemberVideo(meeting.mediaId.c_str(), meeting.password.c_str(), key.c_str(), at.dIP, at.dPort);
  if (!video && !data) return;
  // The meeting is looked up by its conference id, or by its room when no conference id is known
  // yet.
  meetings_.Update(meeting.conferenceId.empty() ? meeting.room : meeting.conferenceId, [&](MeetingRecord& r) {
    auto it = r.members.find(account);
    // A member that left has already been erased by the caller, so there are no flags to clear.
    if (it == r.members.end()) return;
    // Cleared so that the next change of source doesn't cancel the same channel again. Only the
    // flags of channels canceled just now are touched.
    if (video) it->second.watchingVideo = false;
    if (data) it->second.watchingData = false;
  });
}

void CClientVOQ::NoteVideoNotice(int var, const std::string& meetingId, const VideoMeetingMsgRecord& notice,
                                 const MemberVideoRecord& sources) {
  const std::string account = notice.who;
  if (var == kMeetingEnded) {
    // The end of a meeting drops all its members at once without canceling them one by one; the
    // conference is released as a whole instead, if its media id is known.
    const MeetingRecord r = meetings_.Note(meetingId, notice.roomid, [](MeetingRecord& m) { m.members.clear(); });
    if (!r.mediaId.empty()) releaseVideoConference(r.mediaId.c_str());
    return;
  }
  const bool gone = var == kMemberLeft || var == kMemberRemoved;
  const bool named = var == kSources || var == kVideoEnded;
  // Leaving and removal count for any named account, but the source notices 601 and 607 only for a
  // VoIP account. So 603 for an account erases the member, while 602, or 601 with isVoipAccount 0,
  // merely makes sure the meeting is in the book.
  if (account.empty() || (!gone && !(named && notice.isVoipAccount))) {
    meetings_.Note(meetingId, notice.roomid);
    return;
  }
  // The member as it was, and as the notice leaves it.
  MeetingMember was;
  const MeetingRecord r = meetings_.Note(meetingId, notice.roomid, [&](MeetingRecord& m) {
    m.kind = MeetingRecord::Kind::kMeeting;
    auto it = m.members.find(account);
    // Copied before the erase or overwrite below, which would lose the old addresses and watch
    // flags.
    if (it != m.members.end()) was = it->second;
    if (gone) {
      if (it != m.members.end()) m.members.erase(it);
    } else {
      // Adds the member if it is new. For a known one only the sources are replaced; its watch
      // flags stay until EndMemberVideo has compared old and new addresses.
      m.members[account].sources = sources;
    }
  });
  // Runs after Note has returned, because it makes its own update of meetings_.
  EndMemberVideo(r, account, was, gone ? nullptr : &sources);
}

// An empty map removes every member, so the caller may pass only a list that was really read from
// a successful answer.
void CClientVOQ::NoteMemberSources(const std::string& meetingId,
                                   const std::map<std::string, MemberVideoRecord>& sources) {
  // The list names every member as it is now: one missing from it has left.
  std::map<std::string, MeetingMember> was;
  // With members A and B in the book and B and C in the list, A is erased, B gets its new sources
  // and C is added. The copy in `was` then lets A's channels be canceled, and B's only if their
  // address changed.
  const MeetingRecord r = meetings_.Note(meetingId, "", [&](MeetingRecord& m) {
    was = m.members;
    // The loop has no step of its own: erase returns the next iterator, since the erased one can't
    // be advanced.
    for (auto it = m.members.begin(); it != m.members.end();)
      it = sources.count(it->first) ? std::next(it) : m.members.erase(it);
    for (const auto& [account, at] : sources) m.members[account].sources = at;
  });
  // Going through the old members is enough, as one that is new in this list had no channel to
  // cancel.
  for (const auto& [account, member] : was) {
    auto now = sources.find(account);
    EndMemberVideo(r, account, member, now == sources.end() ? nullptr : &now->second);
  }
}

int CClientVOQ::onReceiveMultimediaMeetingMessage(unsigned int var, const char* json) {
  // The notice may carry SRTP keys: only its type reaches the log.
  QX_SDKLOG("      %s var:%d", "qxsdk::CClientVOQ::onReceiveMultimediaMeetingMessage", static_cast<int>(var));
  if (!CheckCallBackInterface(HostTable::kMeeting) || json == nullptr) return 0;
  cJSON* root = cJSON_Parse(json);
  if (root == nullptr) return 0;
  const MeetingCallBackInterface* m = Meeting();
  const int v = static_cast<int>(var);
  CallBackQueueItem item;
  // Code 0 means there is nothing to deliver. The branches update the meeting book even when the
  // host left the matching function unset, and only then leave the code at 0.
  item.code = 0;
  // A type outside the three ranges, such as 207 or 610, falls through all branches: the tree is
  // freed and nothing is queued.
  if (v >= 201 && v <= 206) {
    InterphoneMeetingMsgRecord r;
    memset(&r, 0, sizeof r);
    CJsonParse::JsonToInterphoneMeetingMsg(root, &r);
    r.var = v;
    CJsonParse::StripVoipPrefix(r.who);
    meetings_.Note(r.interphoneid, CJsonParse::GetNodeString(cJSON_GetObjectItem(root, "roomid")),
                   [](MeetingRecord& meeting) { meeting.kind = MeetingRecord::Kind::kInterphone; });
    if (m->pfonReceiveInterphoneMeetingMessage) {
      item.code = kEvInterphoneNotice;
      item.SetRecord(r);
    }
  } else if (v >= 301 && v <= 306) {
    VoiceMeetingMsgRecord r;
    memset(&r, 0, sizeof r);
    CJsonParse::JsonToVoiceMeetingMsg(root, &r);
    r.var = v;
    // Stripping changes r.who in place and tells whether the prefix was there, which is what marks
    // the account as a VoIP one.
    r.isVoipAccount = CJsonParse::StripVoipPrefix(r.who) ? 1 : 0;
    meetings_.Note(r.chatroomid, CJsonParse::GetNodeString(cJSON_GetObjectItem(root, "roomid")));
    if (m->pfonReceiveVoiceMeetingMessage) {
      item.code = kEvVoiceMeetingNotice;
      item.SetRecord(r);
    }
  } else if (v >= 601 && v <= 609) {
    VideoMeetingMsgRecord r;
    memset(&r, 0, sizeof r);
    std::string prefix, meetingId;
    MemberVideoRecord sources;
    CJsonParse::JsonToVideoMeetingMsg(v, root, &r, &prefix, &sources, &meetingId);
    if (!prefix.empty()) SetConferencePrefix(meetingId, r.roomid, prefix);
    // The type is passed separately because r.var isn't filled in until the next line.
    NoteVideoNotice(v, meetingId, r, sources);
    r.var = v;
    if (m->pfonReceiveVideoMeetingMessage) {
      item.code = kEvVideoMeetingNotice;
      item.SetRecord(r);
    }
  }
  // One delete serves all branches, so none of them may return early.
  cJSON_Delete(root);
  if (item.code != 0) InsertCallBackQueue(std::move(item));
  return 0;
}

// ---- creation -----------------------------------------------------------------------------

int CClientVOQ::onCreateMultimediaMeeting(unsigned int serial, int reason, const char* meetingId) {
  static const char kName[] = "qxsdk::CClientVOQ::onCreateMultimediaMeeting";
  QX_SDKLOG("      %s clientNo:%d, reason:%d, meetingid:%s", kName, static_cast<int>(serial), reason,
            OrNull(meetingId));
  if (!CheckCallBackInterface(HostTable::kMeeting)) return 0;
  if (!Meeting()->pfonCreateMultimediaMeeting) {
    QX_SDKLOG("      %s clientNo:%d,pfonCreateMultimediaMeeting=null", kName, static_cast<int>(serial));
    return 0;
  }
  if (reason != qx::kServerOk) {
    SnRequestPtr r = Take(serial);
    // Without a pending request the server's reason is replaced by kNoPendingRequest and no record
    // is attached; otherwise the host gets the reason along with what it asked for.
    CallBackQueueItem item = ResultItem(kEvCreateMeeting, serial, r ? reason : qx::err::kNoPendingRequest);
    if (r) item.SetRecord(ResultOf(Params(r)));
    return InsertCallBackQueue(std::move(item));
  }
  // Only peeked at, because an automatic join needs the request to stay pending once its call has
  // started.
  SnRequestPtr r = Peek(serial);
  if (!Params(r)) {
    // Here the serial is given as -1, which the host sees as 4294967295, unlike the failure branch
    // above, which keeps the real serial.
    return InsertCallBackQueue(ResultItem(kEvCreateMeeting, static_cast<unsigned>(-1), qx::err::kNoPendingRequest));
  }
  std::string full = meetingId ? meetingId : "";
  // Longer ids are cut to 127 characters; one of 130 loses its last three.
  if (full.size() > 127) full.resize(127);
  const std::string c = qx::schema::ConferenceIdOf(full);
  MeetingRequestRecord& m = *r->meeting;
  // Written into the pending request itself, so that both the join below and the host's record use
  // the conference id, while the book is given the full id.
  CopyIfFits(m.meetingId, c);
  // The meeting's record knows the service's own id: a join calls it.
  meetings_.Note(full, "");
  if (m.autoJoin) {
    int ret = HandleJoinMeeting(m.meetingType, m.meetingId, m.password, kJoinAfterCreate);
    // The started join leaves the request pending and no result is queued here.
    if (ret == qx::kOk) return 0;
    // The join did not start: nothing else would ever report this creation.
    Take(serial);
    CallBackQueueItem item = ResultItem(kEvCreateMeeting, serial, ret);
    // m is still valid after the Take, as r holds on to the request.
    item.SetRecord(ResultOf(&m));
    return InsertCallBackQueue(std::move(item));
  }
  Take(serial);
  CallBackQueueItem item = ResultItem(kEvCreateMeeting, serial, qx::kServerOk);
  item.SetRecord(ResultOf(&m));
  return InsertCallBackQueue(std::move(item));
}

int CClientVOQ::onCreateInterphoneMeeting(unsigned int serial, int reason, const char* interphoneId) {
  static const char kName[] = "qxsdk::CClientVOQ::onCreateInterphoneMeeting";
  QX_SDKLOG("      %s clientNo:%d, reason:%d, meetingid:%s ", kName, static_cast<int>(serial), reason,
            interphoneId ? interphoneId : "");
  if (!CheckCallBackInterface(HostTable::kMeeting)) return 0;
  if (!Meeting()->pfonCreateInterphoneMeeting) {
    QX_SDKLOG("      %s clientNo:%d,pfonCreateInterphoneMeeting=null", kName, static_cast<int>(serial));
    return 0;
  }
  // A created interphone is joined at once, with no autoJoin test. The host hears from this
  // handler only if creation or join failed, and ret then carries whichever error came first.
  int ret = reason;
  if (reason == qx::kServerOk) {
    SnRequestPtr r = Peek(serial);
    if (Params(r) && interphoneId != nullptr) CopyIfFits(r->meeting->meetingId, interphoneId);
    // Reached even without a pending request. A null id isn't caught here: the join returns
    // kNullArgument, which is reported below.
    ret = HandleJoinMeeting(kInterphoneType, interphoneId, "", kJoinInterphone);
    if (ret == qx::kOk) return 0;
  }
  Take(serial);
  CallBackQueueItem item = ResultItem(kEvCreateInterphone, serial, ret);
  // Copied as text because the callback runs later from the queue; a null id becomes an empty
  // string.
  item.Extra().interphoneId = interphoneId ? interphoneId : "";
  return InsertCallBackQueue(std::move(item));
}

// ---- lists --------------------------------------------------------------------------------

int CClientVOQ::onQueryMeetingMembers(unsigned int serial, int reason, const char* json) {
  static const char kName[] = "qxsdk::CClientVOQ::onQueryMeetingMembers";
  // A member list carries the members' SRTP keys: not logged.
  LogResult(kName, serial, reason);
  if (!CheckCallBackInterface(HostTable::kMeeting)) return 0;
  if (!Meeting()->pfonQueryMeetingMembers) {
    QX_SDKLOG("      %s clientNo:%d,pfonQueryMeetingMembers=null", kName, static_cast<int>(serial));
    return 0;
  }
  SnRequestPtr r = Take(serial);
  CallBackQueueItem item = ResultItem(kEvQueryMeetingMembers, serial, reason);
  const MeetingRequestRecord* m = Params(r);
  // With no request, or one without parameters, the host gets the reason as it came, with no list
  // and no meeting id.
  if (m == nullptr) return InsertCallBackQueue(std::move(item));
  std::vector<MeetingMemberRecord> list;
  std::string prefix;
  std::map<std::string, MemberVideoRecord> sources;
  const bool video = m->meetingType == kVideoMeetingType;
  const bool read = CJsonParse::JsonToMeetingMemberList(json, &list, video ? &sources : nullptr, &prefix);
  SetConferencePrefix(m->meetingId, "", prefix);
  // All three conditions matter: noting an unread or failed answer would remove members who are
  // still there and cancel their channels.
  if (video && read && reason == qx::kServerOk) NoteMemberSources(m->meetingId, sources);
  // The type is taken from the request and stamped on each entry.
  for (auto& e : list) e.meetingType = m->meetingType;
  item.Extra().meetingId = m->meetingId;
  item.SetRecords(list);
  return InsertCallBackQueue(std::move(item));
}

int CClientVOQ::onQueryMultiMediaMeetings(unsigned int serial, int reason, const char* json) {
  static const char kName[] = "qxsdk::CClientVOQ::onQueryMultiMediaMeetings";
  QX_SDKLOG("      %s clientNo:%d, reason:%d, jsonString:%s", kName, static_cast<int>(serial), reason, OrNull(json));
  if (!CheckCallBackInterface(HostTable::kMeeting)) return 0;
  if (!Meeting()->pfonQueryMultiMediaMeetings) {
    QX_SDKLOG("      %s clientNo:%d,pfonQueryMultiMediaMeetings=null", kName, static_cast<int>(serial));
    return 0;
  }
  SnRequestPtr r = Take(serial);
  if (!r) return InsertCallBackQueue(ResultItem(kEvQueryMeetings, serial, qx::err::kNoPendingRequest));
  const MeetingRequestRecord* m = Params(r);
  std::vector<MeetingResultRecord> list;
  std::vector<std::string> ids;
  // A type of -1 stands for a request that carries no meeting parameters.
  CJsonParse::JsonToMeetingList(json, &list, m ? m->meetingType : -1, &ids);
  for (size_t i = 0; i < list.size(); ++i) {
    QX_SDKLOG("      %s i:%d, Id=%s", kName, static_cast<int>(i), list[i].meetingId);
    // ids runs parallel to list: entry i of both is the same meeting, and the loop is bounded by
    // list alone. The book is given the text from ids, not the meetingId placed in the host's
    // record.
    meetings_.Note(ids[i], "");
  }
  CallBackQueueItem item = ResultItem(kEvQueryMeetings, serial, reason);
  item.SetRecords(list);
  return InsertCallBackQueue(std::move(item));
}

// ---- simple results -----------------------------------------------------------------------

namespace {

// The host's record of a result, built by the dispatcher from the request the item holds, in
// storage that lives until the host's callback returns: a request without parameters gives an
// all-zero record.
struct RequestedRecord : LateRecord {
  RequestedRecord(int code, SnRequestPtr request) : code(code), request(std::move(request)) {}
  void* Build() override;

  int code;
  SnRequestPtr request;
  // A union is enough because an item has one code and so needs one of these records.
  union {
    MeetingMemberOpRecord member;
    MeetingInvitationRecord invitation;
    MeetingMemberStateRecord state;
    SpeakListenRecord speak;
  } out;
  std::vector<char*> members;  // the invitation's texts, in the request's storage
};

void* RequestedRecord::Build() {
  // Clears the whole union, so returning early for a request without parameters still gives the
  // host zeroed fields.
  memset(&out, 0, sizeof out);
  const MeetingRequestRecord* m = Params(request);
  switch (code) {
    case kEvDeleteMeetingMember:
      if (m == nullptr) return &out.member;
      CopyIfFits(out.member.meetingId, m->meetingId);
      CopyIfFits(out.member.member, m->member);
      out.member.meetingType = m->meetingType;
      out.member.isVoIP = m->isVoIP;
      return &out.member;
    case kEvInviteMeeting:
      if (m == nullptr) return &out.invitation;
      CopyIfFits(out.invitation.meetingId, m->meetingId);
      out.invitation.memberCount = m->memberCount;
      out.invitation.isSpeak = m->isSpeak ? 1 : 0;
      out.invitation.isListen = m->isListen ? 1 : 0;
      if (m->memberCount > 0) {
        // The array is as long as memberCount says, whatever the request really holds. A count of
        // 3 with the texts "a" and "" gives "a", null, null: empty texts and missing entries both
        // stay null.
        members.assign(static_cast<size_t>(m->memberCount), nullptr);
        for (size_t i = 0; i < members.size() && i < m->members.size(); ++i)
          if (!m->members[i].empty()) members[i] = const_cast<char*>(m->members[i].c_str());
        // The host gets a pointer into this object's vector, whose entries point into the request,
        // so both must outlive the callback.
        out.invitation.members = members.data();
      }
      return &out.invitation;
    case kEvSetMemberState:
      if (m == nullptr) return &out.state;
      out.state.meetingType = m->meetingType;
      CopyIfFits(out.state.meetingId, m->meetingId);
      CopyIfFits(out.state.member, m->member);
      out.state.authority = m->authority;
      out.state.isVoIP = m->isVoIP;
      // An empty state reaches the host as null, not as an empty string, and otherwise points into
      // the request.
      out.state.state = m->state.empty() ? nullptr : const_cast<char*>(m->state.c_str());
      return &out.state;
    case kEvSetSpeakListen:
      if (m == nullptr) return &out.speak;
      out.speak.meetingType = m->meetingType;
      CopyIfFits(out.speak.meetingId, m->meetingId);
      CopyIfFits(out.speak.member, m->member);
      out.speak.option = m->option;
      out.speak.isVoIP = m->isVoIP;
      return &out.speak;
    default:
      return nullptr;
  }
}

// The queued item keeps the request: its text for the results that hand on a meeting id, the
// request itself for those whose host record is built from its parameters.
void FillMeetingResult(int code, const SnRequestPtr& r, CallBackQueueItem* item) {
  // Set for every code, which also gives the item its extras; DispatchMeeting passes a null
  // meeting id when an item has none.
  item->Extra().meetingId = RequestText(r);
  if (code == kEvDeleteMeetingMember || code == kEvInviteMeeting || code == kEvSetMemberState ||
      code == kEvSetSpeakListen)
    item->late = std::make_unique<RequestedRecord>(code, r);
}

// A result that only needs its request: the host field must be set, the request is taken, and
// a result without one is delivered with 170098.
template <class F>
int SimpleResult(CClientVOQ& c, const char* name, const char* field, F MeetingCallBackInterface::*fn, int code,
                 unsigned int serial, int reason) {
  LogResult(name, serial, reason);
  if (!c.CheckCallBackInterface(HostTable::kMeeting)) return 0;
  // The member pointer picks the host function, so one body serves every simple result. An unset
  // function returns before the Take, leaving the request pending.
  if (!(c.Meeting()->*fn)) {
    QX_SDKLOG("      %s clientNo:%d,%s=null", name, static_cast<int>(serial), field);
    return 0;
  }
  SnRequestPtr r = Take(serial);
  if (!r) return c.InsertCallBackQueue(ResultItem(code, serial, qx::err::kNoPendingRequest));
  CallBackQueueItem item = ResultItem(code, serial, reason);
  FillMeetingResult(code, r, &item);
  return c.InsertCallBackQueue(std::move(item));
}

}  // namespace

// Both names are also turned into text, so the log lines follow the method and field that are
// really used.
#define QX_MEETING_RESULT(method, member, event)                                              \
  int CClientVOQ::method(unsigned int serial, int reason) {                                  \
    return SimpleResult(*this, "qxsdk::CClientVOQ::" #method, #member, &MeetingCallBackInterface::member, event, \
                        serial, reason);                                                      \
  }

QX_MEETING_RESULT(onDismissMultiMediaMeeting, pfonDismissMultiMediaMeeting, kEvDismissMeeting)
QX_MEETING_RESULT(onDeleteMemberMultiMediaMeeting, pfonDeleteMemberMultiMediaMeeting, kEvDeleteMeetingMember)
QX_MEETING_RESULT(onInviteJoinMultiMediaMeeting, pfonInviteJoinMultiMediaMeeting, kEvInviteMeeting)
QX_MEETING_RESULT(onPublishVideo, pfonPublishVideo, kEvPublishVideo)
QX_MEETING_RESULT(onUnpublishVideo, pfonUnpublishVideo, kEvUnpublishVideo)
QX_MEETING_RESULT(onSetConfMemberState, pfonSetMeetingMemberState, kEvSetMemberState)
QX_MEETING_RESULT(onSetSpeakListen, pfonSetMeetingSpeakListen, kEvSetSpeakListen)
QX_MEETING_RESULT(onPublishShareData, pfonPublishShareData, kEvPublishShareData)
QX_MEETING_RESULT(onUnpublishShareData, pfonUnpublishShareData, kEvUnpublishShareData)
#undef QX_MEETING_RESULT

int CClientVOQ::onControlInterphoneMic(unsigned int serial, int reason, const char* controller) {
  static const char kName[] = "qxsdk::CClientVOQ::onControlInterphoneMic";
  LogResult(kName, serial, reason);
  if (!CheckCallBackInterface(HostTable::kMeeting)) return 0;
  if (!Meeting()->pfonControlInterphoneMic) {
    QX_SDKLOG("      %s pfonControlInterphoneMic=null", kName);
    return 0;
  }
  SnRequestPtr r = Take(serial);
  if (!r) return InsertCallBackQueue(ResultItem(kEvControlInterphoneMic, serial, qx::err::kNoPendingRequest));
  CallBackQueueItem item = ResultItem(kEvControlInterphoneMic, serial, reason);
  FillMeetingResult(kEvControlInterphoneMic, r, &item);
  const MeetingRequestRecord* m = Params(r);
  // The host is told which control it asked for, taken from the request, or 0 if that had no
  // parameters. This and the controller's name are why the result doesn't go through SimpleResult.
  item.Extra().requestControl = m ? m->isControl : 0;
  item.Extra().controller = controller ? controller : "";
  return InsertCallBackQueue(std::move(item));
}

// ---- delivery -----------------------------------------------------------------------------

bool CClientVOQ::DispatchMeeting(CallBackQueueItem& item) {
  // Relies on the order of the event codes: those from the first to the last named here belong to
  // meetings. A new meeting event must lie between them, or it is left to another dispatcher.
  if (item.code < kEvInterphoneNotice || item.code > kEvUnpublishShareData) return false;
  const MeetingCallBackInterface* m = Meeting();
  // True means the item is dealt with, even though the host has no meeting table and nothing is
  // called.
  if (m == nullptr) return true;
  const unsigned int serial = static_cast<unsigned int>(item.serial);
  const int reason = item.reason;
  // Stands in for missing extras, so the cases can read x without a test; those that must pass
  // null still look at item.extras.
  CallBackQueueExtras none;
  const CallBackQueueExtras& x = item.extras ? *item.extras : none;
  // The handlers tested the host functions when the item was queued; each case tests its own again
  // at the time of delivery.
  switch (item.code) {
    case kEvInterphoneNotice:
      if (m->pfonReceiveInterphoneMeetingMessage)
        m->pfonReceiveInterphoneMeetingMessage(item.Payload<InterphoneMeetingMsgRecord>());
      break;
    case kEvVoiceMeetingNotice:
      if (m->pfonReceiveVoiceMeetingMessage) m->pfonReceiveVoiceMeetingMessage(item.Payload<VoiceMeetingMsgRecord>());
      break;
    case kEvVideoMeetingNotice:
      if (m->pfonReceiveVideoMeetingMessage) m->pfonReceiveVideoMeetingMessage(item.Payload<VideoMeetingMsgRecord>());
      break;
    case kEvCreateMeeting:
      if (m->pfonCreateMultimediaMeeting)
        m->pfonCreateMultimediaMeeting(serial, reason, item.Payload<MeetingResultRecord>());
      break;
    // Here an empty meeting id is passed as null, while the dismiss and publish results pass an
    // empty text as it is and use null only without extras.
    case kEvQueryMeetingMembers:
      if (m->pfonQueryMeetingMembers)
        m->pfonQueryMeetingMembers(serial, reason, x.meetingId.empty() ? nullptr : x.meetingId.c_str(), item.count,
                                   item.Records<MeetingMemberRecord>());
      break;
    case kEvDismissMeeting:
      if (m->pfonDismissMultiMediaMeeting)
        m->pfonDismissMultiMediaMeeting(serial, reason, item.extras ? x.meetingId.c_str() : nullptr);
      break;
    case kEvQueryMeetings:
      if (m->pfonQueryMultiMediaMeetings)
        m->pfonQueryMultiMediaMeetings(serial, reason, item.count, item.Records<MeetingResultRecord>());
      break;
    case kEvDeleteMeetingMember:
      if (m->pfonDeleteMemberMultiMediaMeeting)
        m->pfonDeleteMemberMultiMediaMeeting(serial, reason, item.Record<MeetingMemberOpRecord>());
      break;
    case kEvInviteMeeting:
      if (m->pfonInviteJoinMultiMediaMeeting)
        m->pfonInviteJoinMultiMediaMeeting(serial, reason, item.Record<MeetingInvitationRecord>());
      break;
    case kEvCreateInterphone:
      if (m->pfonCreateInterphoneMeeting) m->pfonCreateInterphoneMeeting(serial, reason, x.interphoneId.c_str());
      break;
    case kEvControlInterphoneMic:
      if (m->pfonControlInterphoneMic)
        m->pfonControlInterphoneMic(serial, reason, item.extras ? x.controller.c_str() : nullptr,
                                    item.extras ? x.meetingId.c_str() : nullptr, x.requestControl);
      break;
    case kEvPublishVideo:
      if (m->pfonPublishVideo) m->pfonPublishVideo(serial, reason, item.extras ? x.meetingId.c_str() : nullptr);
      break;
    case kEvUnpublishVideo:
      if (m->pfonUnpublishVideo) m->pfonUnpublishVideo(serial, reason, item.extras ? x.meetingId.c_str() : nullptr);
      break;
    case kEvPublishShareData:
      if (m->pfonPublishShareData) m->pfonPublishShareData(serial, reason, item.extras ? x.meetingId.c_str() : nullptr);
      break;
    case kEvUnpublishShareData:
      if (m->pfonUnpublishShareData)
        m->pfonUnpublishShareData(serial, reason, item.extras ? x.meetingId.c_str() : nullptr);
      break;
    case kEvSetSpeakListen:
      if (m->pfonSetMeetingSpeakListen) m->pfonSetMeetingSpeakListen(serial, reason, item.Record<SpeakListenRecord>());
      break;
    case kEvSetMemberState:
      if (m->pfonSetMeetingMemberState)
        m->pfonSetMeetingMemberState(serial, reason, item.Record<MeetingMemberStateRecord>());
      break;
    // A code inside the range without a case is consumed silently, since true is returned for it
    // as well.
    default:
      break;
  }
  return true;
}

}  // namespace qxsdk
