// Meeting and interphone exports. A request export checks its meeting id and password first
// (refused with a code before any serial is taken), stores what its result needs under a new
// serial, hands the request to the core and returns the core's code; a request that does not go
// out takes its record with it. Joining is a call to the meeting's id.
#include <cstring>
#include <optional>
#include <string>

#include "api/export_common.h"
#include "core/voq_client_calls.h"
#include "core/voq_client_meetings.h"
#include "events/client_voq.h"
#include "events/register/sn_mgr.h"
#include "foundation/error_codes.h"
#include "foundation/fixed_field.h"
#include "foundation/qxlog.h"
#include "qxsdk/qxsdk.h"
#include "schema/meeting_messages.h"

using namespace qxsdk;

namespace {

CClientVOQ& Client() { return CClientVOQ::GetInstance(); }
const char* T(const char* s) { return TextOrEmpty(s); }
const char* Logged(const char* s) { return s ? s : "null"; }

// Hands the new serial to the host and passes it through, so the register call can be wrapped in
// one expression. The write happens before the request reaches the core, so the host's variable
// already holds the serial while the core works. A refusal that returns earlier leaves *out
// untouched, and a null `out` is allowed.
int Publish(int* out, int serial) {
  if (out != nullptr) *out = serial;
  return serial;
}

// The reason stored with a media call: both JoinMeeting and AcceptMeeting pass this one,
// ExitMeeting passes the next.
constexpr int kJoinByHost = 201;
constexpr int kExitByHost = 202;
constexpr int kInterphoneMeetingType = 3;
constexpr int kInterphoneForegroundMode = 2;

// The request's id: the conference id of the meeting that any of its ids names (the service
// form cut to 30 for one the client has not met), or the refusal's code.
int RequestId(const char* meetingId, std::string* id) { return Client().ResolveMeeting(meetingId, id); }

// Whether `callId` is the call of the meeting that `meetingId` (any of its ids) names.
bool IsCallOf(const char* callId, const char* meetingId) {
  // A null or empty id matches nothing. ExitMeeting relies on this: once the function has returned
  // true, both pointers can be turned into a std::string.
  if (callId == nullptr || *callId == '\0' || meetingId == nullptr || *meetingId == '\0') return false;
  const std::optional<MeetingRecord> meeting = Client().Meetings().Find(meetingId);
  // The quick answer: AcceptMeeting notes the call in the meeting's record. A record without this
  // call id is no proof against it, so the search goes on in the register.
  if (meeting && meeting->callId == callId) return true;
  SnRequestPtr info = CSnMgr::GetInstance().FindMediaCallInfo(callId, false);
  if (!info || !info->call) return false;
  // The register knows whom the call was made to. As joining is a call to the meeting's id, that
  // called text identifies the meeting.
  const std::string called = info->call->called;
  if (called.empty()) return false;
  // With a record, any of the meeting's ids may match the called text. Without one, only the two
  // texts are at hand, so both are brought to the conference id before they are compared; a raw
  // comparison would miss two spellings of one meeting.
  if (meeting) return meeting->Names(called);
  return qx::schema::ConferenceIdOf(called) == qx::schema::ConferenceIdOf(meetingId);
}

}  // namespace

extern "C" {

// Keeps the settings for the next CreateMultimediaMeeting, which takes them out again. Nothing is
// sent here, so the result is 0 in each case; null texts are kept as empty ones.
QXSDK_API int SetMultiMediaMeetingBeforeCreate(int callbackMode, const char* serverUserData, const char* domain) {
  MeetingCreateSettings s;
  s.callbackMode = callbackMode;
  s.serverUserData = T(serverUserData);
  s.domain = T(domain);
  Client().SetMeetingCreateSettings(std::move(s));
  return 0;
}

QXSDK_API int CreateMultimediaMeeting(int* out, int meetingType, const char* meetingName, const char* password,
                                      const char* keywords, int voiceMode, int square, bool autoJoin, bool autoClose,
                                      bool autoDelete) {
  // Refused before the stored creation settings are taken, so a host that is still in a call keeps
  // them for its next attempt. The same holds for the length and password refusals below.
  if (Client().IsInCall()) return qx::err::kCallInProgress;
  // Never filled in: it serves only to give the sizes of the result's fixed fields. The name and
  // keywords come back to the host in such a record, so what does not fit there is refused now.
  MeetingResultRecord limits;
  if (!qx::FitsField(meetingName, sizeof limits.meetingName) || !qx::FitsField(keywords, sizeof limits.keywords)) {
    return qx::err::kTooLong;
  }
  std::string scrambled;
  // A non-zero code is the refusal. The scrambled text is for the core, while the register below
  // gets the password as the host gave it.
  if (int ret = qx::schema::ScrambledMeetingPassword(password, &scrambled)) return ret;
  // Taken now, so that these settings serve this creation only, whatever comes of it.
  MeetingCreateSettings next = Client().TakeMeetingCreateSettings();
  // Null and empty both count as no password.
  const bool hasPassword = password != nullptr && *password != '\0';
  // The record and the core request carry different parts of the arguments. autoJoin goes only
  // into the record and is not sent; voiceMode and autoDelete are sent but not recorded; square
  // and autoClose go both ways. The last argument, the meeting id, is null because a meeting being
  // created has none yet.
  int serial = Publish(out, CSnMgr::GetInstance().AddMeetingRequest(
                                Client().GetUserName().c_str(), meetingType, meetingName, keywords, square,
                                hasPassword ? 1 : 0, autoJoin ? 1 : 0, autoClose ? 1 : 0, password, nullptr));
  // The core call takes a pointer to an unsigned serial. It gets this copy, so `serial` still
  // names the register's record when Settle needs it.
  uint32_t s = static_cast<uint32_t>(serial);
  int ret = CallInner(createMultimediaMeeting, &s, meetingType, T(meetingName), scrambled.c_str(), T(keywords),
                      voiceMode, square, autoClose, autoDelete, next.domain.c_str(), next.callbackMode,
                      next.serverUserData.c_str());
  QX_SDKLOG("      %s nRet :%d,clientNo:%d,meetingType:%d,autoJoin:%d", "CreateMultimediaMeeting", ret, serial,
            meetingType, autoJoin ? 1 : 0);
  return Settle(serial, ret);
}

// Has no serial to give back: the outcome is tied to the meeting id instead. The checks run in the
// order call, id, password, and each of them returns before the register is touched.
QXSDK_API int JoinMeeting(int meetingType, const char* meetingId, const char* password) {
  QX_SDKLOG("      %s  ", "JoinMeeting");
  if (Client().IsInCall()) return qx::err::kCallInProgress;
  std::string id;
  if (int ret = RequestId(meetingId, &id)) return ret;
  std::string scrambled;
  // Run for its refusal code alone: HandleJoinMeeting below is given the password as it came.
  // Checking here keeps a bad password from leaving a record behind.
  if (int ret = qx::schema::ScrambledMeetingPassword(password, &scrambled)) return ret;
  CSnMgr& mgr = CSnMgr::GetInstance();
  // Zero means that this call added no record. If the register already has a request for the id,
  // that one is used and no second is made, so one meeting does not get two records.
  int serial = 0;
  if (!mgr.FindMeetingRequest(id.c_str(), false)) {
    serial = mgr.AddMeetingRequest(Client().GetUserName().c_str(), meetingType, nullptr, nullptr, 0,
                                   password && *password ? 1 : 0, 0, 0, password, id.c_str());
  }
  int ret = Client().HandleJoinMeeting(meetingType, id.c_str(), password, kJoinByHost);
  // Only a record added above is taken back. One that was there before belongs to an earlier
  // request, and a failed join must leave it in place.
  if (ret != qx::kOk && serial != 0) mgr.RemoveRequest(serial);
  return ret;
}

// Answers a meeting invitation. The order matters: the record's texts are checked, the call is
// looked up, the in-call flag is claimed, the join reason is stored, and only then is the call
// accepted. Returns -1 for a null record, otherwise a refusal's code or that of acceptCall.
QXSDK_API int AcceptMeeting(MeetingIncomingRecord* incoming) {
  if (incoming == nullptr) return -1;
  QX_SDKLOG("      %s callid:%s", "AcceptMeeting", incoming->callId);
  // Both fields are fixed arrays that the host passes in. One filled to its last byte has no
  // terminator, and the lookups and string copies below would read past its end.
  if (memchr(incoming->callId, '\0', sizeof incoming->callId) == nullptr ||
      memchr(incoming->confId, '\0', sizeof incoming->confId) == nullptr) {
    return qx::err::kCallBadArgument;
  }
  CClientVOQ& client = Client();
  client.StopPlay();
  // Looked up before the in-call flag is claimed, so that an unknown call id can return without
  // having to give the flag back.
  if (!CSnMgr::GetInstance().FindMediaCallInfo(incoming->callId, false)) return qx::err::kCallBadArgument;
  // Test and set at once, as AcceptCall does: two host threads answering get one call.
  if (client.ExchangeInCall(true)) return qx::err::kCallInProgress;
  // Reached only by the thread that claimed the flag. The reason and the conference id are stored
  // before acceptCall, so they are in place once the call is answered.
  CSnMgr::GetInstance().SetMediaCallInfo(incoming->callId, kJoinByHost, incoming->confId, nullptr);
  int ret = acceptCall(incoming->callId, incoming->confType);
  if (ret == qx::kOk) {
    // The invitation names the meeting in the service's form: its record learns the call, so
    // that every id of the meeting leaves it.
    const std::string call = incoming->callId;
    client.Meetings().Note(incoming->confId, "", [&](MeetingRecord& r) { r.callId = call; });
  } else {
    // The flag was claimed before the core was asked. Left set after a failure, it would make the
    // next AcceptMeeting stop at the exchange above with kCallInProgress although there is no
    // call.
    client.SetInCall(false);
  }
  return ret;
}

// Returns -1 when the current call is not this meeting's, otherwise releaseCall's code; the code
// of ReleaseVideoConference is dropped. DismissMultiMediaMeeting runs it as well, as its last
// step.
QXSDK_API int ExitMeeting(const char* meetingId) {
  QX_SDKLOG("      %s meetingId:%s", "ExitMeeting", Logged(meetingId));
  // The meeting's member videos go first, whatever becomes of its call.
  if (meetingId != nullptr && *meetingId != '\0') ReleaseVideoConference(meetingId);
  // May be null or empty when there is no call. It is therefore copied into a string only after
  // IsCallOf has ruled that out.
  const char* current = getCurrentCall();
  // Only this meeting's call: a host leaving a meeting must not end an unrelated call.
  if (!IsCallOf(current, meetingId)) return -1;
  const std::string callId = current;
  // The exit reports the meeting by the id its other results carry.
  std::string id = meetingId;
  // Without a record the host's own text stays as the id.
  if (std::optional<MeetingRecord> meeting = Client().Meetings().Find(meetingId)) id = meeting->RequestId();
  // Stored before the release, so that whatever the end of the call reports finds the host's exit
  // as the reason and the id to name.
  CSnMgr::GetInstance().SetMediaCallInfo(callId.c_str(), kExitByHost, id.c_str(), nullptr);
  return releaseCall(callId.c_str(), 0);
}

// The pattern of the requests that name a meeting: resolve the id, record, send, settle. The
// resolved id goes to both the register and the core, so they agree on the meeting whichever of
// its ids the host used.
QXSDK_API int QueryMeetingMembers(int* out, int meetingType, const char* meetingId) {
  std::string id;
  if (int ret = RequestId(meetingId, &id)) return ret;
  int serial = Publish(out, CSnMgr::GetInstance().AddQueryMeetingMembersRequest(meetingType, id.c_str()));
  uint32_t s = static_cast<uint32_t>(serial);
  int ret = CallInner(queryMeetingMembers, &s, meetingType, id.c_str());
  QX_SDKLOG("      %s nRet :%d,meetingId:%s", "QueryMeetingMembers", ret, id.c_str());
  return Settle(serial, ret);
}

// Ends the meeting for all, then leaves it. The request is settled first and its code is the one
// returned; ExitMeeting's code is dropped, so a host that was not in the meeting's call does not
// see its -1. The exit also runs when the core refused the dismissal, but not when the id was
// refused.
QXSDK_API int DismissMultiMediaMeeting(int* out, int meetingType, const char* meetingId) {
  std::string id;
  if (int ret = RequestId(meetingId, &id)) return ret;
  int serial = Publish(out, CSnMgr::GetInstance().AddCharRequest(id.c_str()));
  uint32_t s = static_cast<uint32_t>(serial);
  int ret = CallInner(dismissMultiMediaMeeting, &s, meetingType, id.c_str());
  QX_SDKLOG("      %s nRet :%d,clientNo:%d,meetingId:%s", "DismissMultiMediaMeeting", ret, serial, id.c_str());
  ret = Settle(serial, ret);
  ExitMeeting(meetingId);
  return ret;
}

// There is no meeting id to resolve, so nothing is refused up front and a serial is taken each
// time. Null keywords reach the core as empty text.
QXSDK_API int QueryMultiMediaMeetings(int* out, int meetingType, const char* keywords) {
  int serial = Publish(out, CSnMgr::GetInstance().AddQueryMeetingsRequest(meetingType, keywords));
  uint32_t s = static_cast<uint32_t>(serial);
  int ret = CallInner(queryMultiMediaMeetings, &s, meetingType, T(keywords));
  QX_SDKLOG("      %s nRet :%d,clientNo:%d", "QueryMultiMediaMeetings", ret, serial);
  return Settle(serial, ret);
}

// Keeps the data for InviteJoinMultiMediaMeeting, which takes it out when its id and members have
// passed the checks.
QXSDK_API int setMultimediaMeetingBeforeInviteJoin(const char* serverUserData) {
  Client().SetMeetingInviteData(T(serverUserData));
  return 0;
}

// `landing` is used only in building the member list; the speak and listen flags are both recorded
// and sent.
QXSDK_API int InviteJoinMultiMediaMeeting(int* out, const char* meetingId, const char** members, int count,
                                          bool landing, bool isSpeak, bool isListen, const char* disNumber,
                                          const char* sdkUserData) {
  std::string id;
  if (int ret = RequestId(meetingId, &id)) return ret;
  std::string list;
  if (int ret = qx::schema::BuildInvitationMembers(members, count, landing, &list)) return ret;
  // Taken after the last check: an invitation refused for its id or its members leaves the data
  // for the next one.
  const std::string serverData = Client().TakeMeetingInviteData();
  int serial = Publish(out, CSnMgr::GetInstance().AddInviteMeetingRequest(id.c_str(), members, count,
                                                                         isSpeak ? 1 : 0, isListen ? 1 : 0));
  uint32_t s = static_cast<uint32_t>(serial);
  int ret = CallInner(inviteJoinMultiMediaMeeting, &s, id.c_str(), list.c_str(), isSpeak, isListen, T(disNumber),
                      T(sdkUserData), serverData.c_str(), "");
  QX_SDKLOG("      %s nRet :%d,clientNo:%d,meetingId:%s,count:%d", "InviteJoinMultiMediaMeeting", ret, serial,
            id.c_str(), count);
  return Settle(serial, ret);
}

QXSDK_API int DeleteMemberMultiMediaMeeting(int* out, int meetingType, const char* meetingId, const char* member,
                                            bool isVoIP) {
  std::string id;
  if (int ret = RequestId(meetingId, &id)) return ret;
  int serial = Publish(out, CSnMgr::GetInstance().AddDeleteMeetingMemberRequest(meetingType, id.c_str(), member,
                                                                               isVoIP ? 1 : 0));
  uint32_t s = static_cast<uint32_t>(serial);
  int ret = CallInner(deleteMemberMultiMediaMeeting, &s, meetingType, id.c_str(), T(member), isVoIP);
  QX_SDKLOG("      %s nRet :%d,meetingId:%s,member: %s", "DeleteMemberMultiMediaMeeting", ret, id.c_str(),
            Logged(member));
  return Settle(serial, ret);
}

// The state is recorded as well as sent, while asUserData goes to the core alone.
QXSDK_API int SetMeetingMemberState(int* out, int meetingType, const char* meetingId, int authority,
                                    const char* member, bool isVoIP, const char* state, const char* asUserData) {
  std::string id;
  if (int ret = RequestId(meetingId, &id)) return ret;
  int serial = Publish(out, CSnMgr::GetInstance().AddMeetingMemberStateRequest(meetingType, id.c_str(), authority,
                                                                              member, isVoIP ? 1 : 0, state));
  uint32_t s = static_cast<uint32_t>(serial);
  int ret = CallInner(setMeetingMemberState, &s, meetingType, id.c_str(), authority, T(member), isVoIP, T(state),
                      T(asUserData));
  QX_SDKLOG("      %s nRet :%d,meetingId:%s,member: %s", "SetMeetingMemberState", ret, id.c_str(), Logged(member));
  return Settle(serial, ret);
}

QXSDK_API int SetMeetingSpeakListen(int* out, int meetingType, const char* meetingId, const char* member, bool isVoIP,
                                    int option) {
  std::string id;
  if (int ret = RequestId(meetingId, &id)) return ret;
  int serial = Publish(out, CSnMgr::GetInstance().AddSpeakListenRequest(meetingType, id.c_str(), member,
                                                                       isVoIP ? 1 : 0, option));
  uint32_t s = static_cast<uint32_t>(serial);
  int ret = CallInner(setMeetingSpeakListen, &s, meetingType, id.c_str(), T(member), isVoIP, option);
  QX_SDKLOG("      %s nRet :%d,meetingId:%s,member: %s, isVoip:%d, option:%d", "SetMeetingSpeakListen", ret,
            id.c_str(), Logged(member), isVoIP ? 1 : 0, option);
  return Settle(serial, ret);
}

// Shared by the publish and unpublish exports, which differ only in the core function and the
// logged name. The request is made in the name of this client's user; `self` keeps that name alive
// while the core reads it.
static int ShareRequest(const char* name, int (*inner)(uint32_t*, int, const char*, const char*), int* out,
                        int meetingType, const char* meetingId) {
  std::string id;
  if (int ret = RequestId(meetingId, &id)) return ret;
  int serial = Publish(out, CSnMgr::GetInstance().AddCharRequest(id.c_str()));
  uint32_t s = static_cast<uint32_t>(serial);
  const std::string self = Client().GetUserName();
  int ret = CallInner(inner, &s, meetingType, id.c_str(), self.c_str());
  QX_SDKLOG("      %s nRet :%d,clientNo:%d,meetingId:%s", name, ret, serial, id.c_str());
  return Settle(serial, ret);
}

QXSDK_API int PublishShareData(int* out, int meetingType, const char* meetingId) {
  return ShareRequest("PublishShareData", publishShareData, out, meetingType, meetingId);
}

QXSDK_API int UnpublishShareData(int* out, int meetingType, const char* meetingId) {
  return ShareRequest("UnpublishShareData", unpublishShareData, out, meetingType, meetingId);
}

// The same steps as ShareRequest for core calls that take only the serial and the conference id.
static int VideoRequest(const char* name, int (*inner)(uint32_t*, const char*), int* out, const char* meetingId) {
  std::string id;
  if (int ret = RequestId(meetingId, &id)) return ret;
  int serial = Publish(out, CSnMgr::GetInstance().AddCharRequest(id.c_str()));
  uint32_t s = static_cast<uint32_t>(serial);
  int ret = CallInner(inner, &s, id.c_str());
  QX_SDKLOG("      %s Ret = %d >>> clientNo = %d,ConfId = %s.", name, ret, serial, id.c_str());
  return Settle(serial, ret);
}

QXSDK_API int PublishVideo(int* out, const char* meetingId) {
  return VideoRequest("PublishVideo", publishVideo, out, meetingId);
}

QXSDK_API int UnpublishVideo(int* out, const char* meetingId) {
  return VideoRequest("UnpublishVideo", unpublishVideo, out, meetingId);
}

// `mode` goes to the core unchanged. The record has the interphone type and this user as creator,
// with no name, password or id.
QXSDK_API int CreateInterphoneMeetingBackground(int* out, const char** members, int count, int mode) {
  // A null list passes only with a count of zero or less, where the loop reads nothing. With a
  // count of 3, each of the three entries must be a non-empty text, or the request is refused
  // before a serial is taken.
  if (members == nullptr && count > 0) return qx::err::kNullArgument;
  for (int i = 0; i < count; ++i) {
    if (members[i] == nullptr || members[i][0] == '\0') return qx::err::kNullArgument;
  }
  int serial = Publish(out, CSnMgr::GetInstance().AddMeetingRequest(Client().GetUserName().c_str(),
                                                                   kInterphoneMeetingType, nullptr, nullptr, 0, 0, 0,
                                                                   0, nullptr, nullptr));
  uint32_t s = static_cast<uint32_t>(serial);
  int ret = CallInner(createInterphoneMeeting, &s, members, count, mode);
  QX_SDKLOG("      %s nRet :%d,clientNo:%d,count:%d,mode:%d", "CreateInterphoneMeeting", ret, serial, count, mode);
  return Settle(serial, ret);
}

// The background export with the mode fixed at 2.
QXSDK_API int CreateInterphoneMeeting(int* out, const char** members, int count) {
  return CreateInterphoneMeetingBackground(out, members, count, kInterphoneForegroundMode);
}

// An interphone id is resolved just as a meeting id is, so the same refusals apply.
QXSDK_API int ControlInterphoneMic(int* out, bool isControl, const char* interphoneId) {
  std::string id;
  if (int ret = RequestId(interphoneId, &id)) return ret;
  int serial = Publish(out, CSnMgr::GetInstance().AddInterphoneMicRequest(id.c_str(), isControl ? 1 : 0));
  uint32_t s = static_cast<uint32_t>(serial);
  int ret = CallInner(controlInterphoneMic, &s, isControl, id.c_str());
  QX_SDKLOG("      %s nRet :%d,clientNo:%d,interphoneId:%s,isControl:%d", "ControlInterphoneMic", ret, serial,
            id.c_str(), isControl ? 1 : 0);
  return Settle(serial, ret);
}

}  // extern "C"
