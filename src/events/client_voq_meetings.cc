// The meeting results and notices: each result is matched to its pending request, turned into
// the host's record and queued; the records the host gets pointers into are built by the
// dispatcher from texts the queued item owns, so they live until the callback returns.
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

constexpr int kJoinAfterCreate = 200;
constexpr int kJoinInterphone = 203;

SnRequestPtr Take(unsigned int serial) { return CSnMgr::GetInstance().FindRequest(static_cast<int>(serial), true); }
SnRequestPtr Peek(unsigned int serial) { return CSnMgr::GetInstance().FindRequest(static_cast<int>(serial), false); }

const MeetingRequestRecord* Params(const SnRequestPtr& r) { return r ? r->meeting.get() : nullptr; }

// A request that holds one text (dismiss, publish, unpublish, share) or a meeting record.
std::string RequestText(const SnRequestPtr& r) {
  if (!r) return std::string();
  if (r->meeting) return r->meeting->meetingId;
  return r->text;
}

void LogResult(const char* name, unsigned int serial, int reason) {
  QX_SDKLOG("      %s clientNo:%d, reason:%d", name, static_cast<int>(serial), reason);
}

// Part of the join's user data: a value holding the list's own separators would add keys.
std::string DataValue(const std::string& v) {
  std::string out;
  for (char c : v) {
    if (c != ';' && c != '=') out.push_back(c);
  }
  return out;
}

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

std::string MeetingJoinUserData(const std::string& phone, const std::string& nickname,
                                const std::string& scrambledPassword) {
  return "tel=" + DataValue(phone) + ";nickname=" + DataValue(nickname) + ";confpwd=" + scrambledPassword + ";";
}

// ---- next-request settings ----------------------------------------------------------------

void CClientVOQ::SetMeetingCreateSettings(MeetingCreateSettings s) {
  std::lock_guard<std::mutex> lock(meeting_mu_);
  next_create_ = std::move(s);
}

MeetingCreateSettings CClientVOQ::TakeMeetingCreateSettings() {
  std::lock_guard<std::mutex> lock(meeting_mu_);
  MeetingCreateSettings s = std::move(next_create_);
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
  next_invite_data_.clear();
  return s;
}

void CClientVOQ::SetConferenceId(const std::string& id) {
  {
    std::lock_guard<std::mutex> lock(meeting_mu_);
    if (conference_id_ == id) return;
    conference_id_ = id;
  }
  // The member-video requests name this end as "<conference>$<account>", unless the account is
  // one of the conference's own numbers.
  const std::string user = GetUserName();
  const bool own = user.compare(0, id.size(), id) == 0 && (user.size() == 14 || user.size() == 16);
  if (!own && !id.empty()) setVideoConferenceLocalNamePrefix((id + "$").c_str());
}

std::string CClientVOQ::GetConferenceId() {
  std::lock_guard<std::mutex> lock(meeting_mu_);
  return conference_id_;
}

std::string CClientVOQ::MeetingJoinPassword(const std::string& meetingId) {
  std::lock_guard<std::mutex> lock(meeting_mu_);
  auto it = join_passwords_.find(meetingId);
  return it == join_passwords_.end() ? std::string() : it->second;
}

// ---- joining ------------------------------------------------------------------------------

int CClientVOQ::HandleJoinMeeting(int meetingType, const char* meetingId, const char* password, int handleType) {
  if (meetingId == nullptr) return qx::err::kNullArgument;
  if (meetingId[0] == '\0') return qx::err::kEmptyMeetingId;
  std::string scrambled;
  if (int ret = qx::schema::ScrambledMeetingPassword(password, &scrambled)) return ret;
  if (ExchangeInCall(true)) return qx::err::kCallInProgress;
  if (!scrambled.empty()) setUserData(2, MeetingJoinUserData(GetSelfPhone(), GetSelfName(), scrambled).c_str());
  {
    // Member-video requests of the meeting carry it as the join did.
    std::lock_guard<std::mutex> lock(meeting_mu_);
    join_passwords_[meetingId] = scrambled;
  }
  std::string target = meetingId;
  MeetingIdRecord ids;
  if (CSnMgr::GetInstance().FindMeetingIdMap(meetingId, &ids) == 0 && ids.secondId[0] != '\0') target = ids.secondId;
  const char* callId = nullptr;
  int ret = makeCall(&callId, MapTypeCode(meetingType), target.c_str());
  if (ret == qx::kOk && (callId == nullptr || callId[0] == '\0')) ret = qx::err::kCallBadArgument;
  if (ret == qx::kOk) {
    CSnMgr::GetInstance().SetMediaCallInfo(callId, handleType, meetingId, nullptr);
  } else {
    SetInCall(false);
  }
  QX_SDKLOG("      %s nRet:%d,meetingId:%s,meetingType=%d,handleType=%d,pCallid:%s",
            "qxsdk::CClientVOQ::HandleJoinMeeting", ret, meetingId, meetingType, handleType,
            callId ? callId : "NULL");
  return ret;
}

// ---- notices ------------------------------------------------------------------------------

int CClientVOQ::onReceiveMultimediaMeetingMessage(unsigned int var, const char* json) {
  // The notice may carry SRTP keys: only its type reaches the log.
  QX_SDKLOG("      %s var:%d", "qxsdk::CClientVOQ::onReceiveMultimediaMeetingMessage", static_cast<int>(var));
  if (!CheckCallBackInterface(HostTable::kMeeting) || json == nullptr) return 0;
  cJSON* root = cJSON_Parse(json);
  if (root == nullptr) return 0;
  const MeetingCallBackInterface* m = Meeting();
  const int v = static_cast<int>(var);
  CallBackQueueItem item;
  item.code = 0;
  if (v >= 201 && v <= 206) {
    InterphoneMeetingMsgRecord r;
    memset(&r, 0, sizeof r);
    CJsonParse::JsonToInterphoneMeetingMsg(root, &r);
    r.var = v;
    CJsonParse::StripVoipPrefix(r.who);
    if (m->pfonReceiveInterphoneMeetingMessage) {
      item.code = kEvInterphoneNotice;
      item.SetRecord(r);
    }
  } else if (v >= 301 && v <= 306) {
    VoiceMeetingMsgRecord r;
    memset(&r, 0, sizeof r);
    CJsonParse::JsonToVoiceMeetingMsg(root, &r);
    r.var = v;
    r.isVoipAccount = CJsonParse::StripVoipPrefix(r.who) ? 1 : 0;
    if (m->pfonReceiveVoiceMeetingMessage) {
      item.code = kEvVoiceMeetingNotice;
      item.SetRecord(r);
    }
  } else if (v >= 601 && v <= 609) {
    VideoMeetingMsgRecord r;
    memset(&r, 0, sizeof r);
    std::string prefix;
    CJsonParse::JsonToVideoMeetingMsg(v, root, &r, &prefix);
    if (!prefix.empty()) SetConferenceId(prefix);
    r.var = v;
    if (m->pfonReceiveVideoMeetingMessage) {
      item.code = kEvVideoMeetingNotice;
      item.SetRecord(r);
    }
  }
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
    CallBackQueueItem item = ResultItem(kEvCreateMeeting, serial, r ? reason : qx::err::kNoPendingRequest);
    if (r) item.SetRecord(ResultOf(Params(r)));
    return InsertCallBackQueue(std::move(item));
  }
  SnRequestPtr r = Peek(serial);
  if (!Params(r)) {
    return InsertCallBackQueue(ResultItem(kEvCreateMeeting, static_cast<unsigned>(-1), qx::err::kNoPendingRequest));
  }
  std::string full = meetingId ? meetingId : "";
  if (full.size() > 127) full.resize(127);
  const std::string c = qx::schema::ConferenceIdOf(full);
  MeetingRequestRecord& m = *r->meeting;
  CopyIfFits(m.meetingId, c);
  MeetingIdRecord ids;
  CopyIfFits(ids.conferenceId, c);
  CopyCut(ids.secondId, meetingId ? std::string(meetingId) : std::string());
  MeetingIdRecord old;
  if (CSnMgr::GetInstance().FindMeetingIdMap(c.c_str(), &old) == 0) memcpy(ids.thirdId, old.thirdId, sizeof ids.thirdId);
  CSnMgr::GetInstance().InsertMeetingIdMap(c.c_str(), ids);
  if (m.autoJoin) {
    int ret = HandleJoinMeeting(m.meetingType, m.meetingId, m.password, kJoinAfterCreate);
    if (ret == qx::kOk) return 0;
    // The join did not start: nothing else would ever report this creation.
    Take(serial);
    CallBackQueueItem item = ResultItem(kEvCreateMeeting, serial, ret);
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
  int ret = reason;
  if (reason == qx::kServerOk) {
    SnRequestPtr r = Peek(serial);
    if (Params(r) && interphoneId != nullptr) CopyIfFits(r->meeting->meetingId, interphoneId);
    ret = HandleJoinMeeting(3, interphoneId, "", kJoinInterphone);
    if (ret == qx::kOk) return 0;
  }
  Take(serial);
  CallBackQueueItem item = ResultItem(kEvCreateInterphone, serial, ret);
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
  if (m == nullptr) return InsertCallBackQueue(std::move(item));
  std::vector<MeetingMemberRecord> list;
  std::string prefix;
  CJsonParse::JsonToMeetingMemberList(json, &list, m->meetingType == 2 ? m->meetingId : nullptr, &prefix);
  SetConferenceId(prefix);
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
  CJsonParse::JsonToMeetingList(json, &list, m ? m->meetingType : -1);
  for (size_t i = 0; i < list.size(); ++i) QX_SDKLOG("      %s i:%d, Id=%s", kName, static_cast<int>(i), list[i].meetingId);
  CallBackQueueItem item = ResultItem(kEvQueryMeetings, serial, reason);
  item.SetRecords(list);
  return InsertCallBackQueue(std::move(item));
}

// ---- simple results -----------------------------------------------------------------------

namespace {

// The queued item keeps the request's texts; the dispatcher builds the host record from them.
void FillMeetingResult(const SnRequestPtr& r, CallBackQueueItem* item) {
  CallBackQueueExtras& x = item->Extra();
  x.meetingId = RequestText(r);
  const MeetingRequestRecord* m = Params(r);
  if (m == nullptr) return;
  x.member = m->member;
  x.members = m->members;
  x.operation = m->state;
  x.type = m->meetingType;
  x.confirm = m->isVoIP;
  x.forbid = m->authority;
  x.requestControl = m->isControl;
  x.width = m->option;
  x.height = m->memberCount;
  x.ruleForbid = static_cast<uint8_t>((m->isSpeak ? 1 : 0) | (m->isListen ? 2 : 0));
  // Marks that the request had parameters; without them the record is delivered all-zero.
  x.targetId = "record";
}

// A result that only needs its request: the host field must be set, the request is taken, and
// a result without one is delivered with 170098.
template <class F>
int SimpleResult(CClientVOQ& c, const char* name, const char* field, F MeetingCallBackInterface::*fn, int code,
                 unsigned int serial, int reason) {
  LogResult(name, serial, reason);
  if (!c.CheckCallBackInterface(HostTable::kMeeting)) return 0;
  if (!(c.Meeting()->*fn)) {
    QX_SDKLOG("      %s clientNo:%d,%s=null", name, static_cast<int>(serial), field);
    return 0;
  }
  SnRequestPtr r = Take(serial);
  if (!r) return c.InsertCallBackQueue(ResultItem(code, serial, qx::err::kNoPendingRequest));
  CallBackQueueItem item = ResultItem(code, serial, reason);
  FillMeetingResult(r, &item);
  return c.InsertCallBackQueue(std::move(item));
}

}  // namespace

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
  FillMeetingResult(r, &item);
  item.Extra().controller = controller ? controller : "";
  return InsertCallBackQueue(std::move(item));
}

// ---- delivery -----------------------------------------------------------------------------

bool CClientVOQ::DispatchMeeting(CallBackQueueItem& item) {
  if (item.code < kEvInterphoneNotice || item.code > kEvUnpublishShareData) return false;
  const MeetingCallBackInterface* m = Meeting();
  if (m == nullptr) return true;
  const unsigned int serial = static_cast<unsigned int>(item.serial);
  const int reason = item.reason;
  CallBackQueueExtras none;
  const CallBackQueueExtras& x = item.extras ? *item.extras : none;
  const bool withRecord = !x.targetId.empty();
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
    case kEvDeleteMeetingMember: {
      if (!m->pfonDeleteMemberMultiMediaMeeting) break;
      MeetingMemberOpRecord r;
      memset(&r, 0, sizeof r);
      if (withRecord) {
        CopyIfFits(r.meetingId, x.meetingId);
        CopyIfFits(r.member, x.member);
        r.meetingType = x.type;
        r.isVoIP = static_cast<uint8_t>(x.confirm);
      }
      m->pfonDeleteMemberMultiMediaMeeting(serial, reason, item.extras ? &r : nullptr);
      break;
    }
    case kEvInviteMeeting: {
      if (!m->pfonInviteJoinMultiMediaMeeting) break;
      MeetingInvitationRecord r;
      memset(&r, 0, sizeof r);
      std::vector<char*> members;
      if (withRecord) {
        CopyIfFits(r.meetingId, x.meetingId);
        r.memberCount = x.height;
        r.isSpeak = (x.ruleForbid & 1) ? 1 : 0;
        r.isListen = (x.ruleForbid & 2) ? 1 : 0;
        if (x.height > 0) {
          members.assign(static_cast<size_t>(x.height), nullptr);
          for (size_t i = 0; i < members.size() && i < x.members.size(); ++i) {
            if (!x.members[i].empty()) members[i] = const_cast<char*>(x.members[i].c_str());
          }
          r.members = members.data();
        }
      }
      m->pfonInviteJoinMultiMediaMeeting(serial, reason, item.extras ? &r : nullptr);
      break;
    }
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
    case kEvSetSpeakListen: {
      if (!m->pfonSetMeetingSpeakListen) break;
      SpeakListenRecord r;
      memset(&r, 0, sizeof r);
      if (withRecord) {
        r.meetingType = x.type;
        CopyIfFits(r.meetingId, x.meetingId);
        CopyIfFits(r.member, x.member);
        r.option = x.width;
        r.isVoIP = static_cast<uint8_t>(x.confirm);
      }
      m->pfonSetMeetingSpeakListen(serial, reason, item.extras ? &r : nullptr);
      break;
    }
    case kEvSetMemberState: {
      if (!m->pfonSetMeetingMemberState) break;
      MeetingMemberStateRecord r;
      memset(&r, 0, sizeof r);
      if (withRecord) {
        r.meetingType = x.type;
        CopyIfFits(r.meetingId, x.meetingId);
        CopyIfFits(r.member, x.member);
        r.authority = x.forbid;
        r.isVoIP = static_cast<uint8_t>(x.confirm);
        r.state = x.operation.empty() ? nullptr : const_cast<char*>(x.operation.c_str());
      }
      m->pfonSetMeetingMemberState(serial, reason, item.extras ? &r : nullptr);
      break;
    }
    default:
      break;
  }
  return true;
}

}  // namespace qxsdk
