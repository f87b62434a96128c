// Conference member video exports: a member's picture asked of the conference media server by
// the address the meeting's notices gave for the member (its video source, or its data source
// for the shared screen), under the conference's short id, with the password the meeting was
// joined with.
#include <cstring>
#include <optional>
#include <string>

#include "api/export_common.h"
#include "core/voq_client_calls.h"
#include "events/client_voq.h"
#include "foundation/qxlog.h"
#include "foundation/text.h"
#include "qxsdk/qxsdk.h"

using namespace qxsdk;

namespace {

constexpr int kSharedScreen = 2;

CClientVOQ& Client() { return CClientVOQ::GetInstance(); }

// What a member-video export needs: the meeting's record, the member as the record and the
// media server know it, and the source's address.
struct Target {
  MeetingRecord meeting;
  std::string account, member, ip;
  int port = -1;
  bool share = false;
};

// The meeting by any of its ids, the member by its account (or in the "<prefix>$<account>" form
// the media server uses); false when either is unknown or the member has no such source.
bool FindTarget(const char* conferenceId, const char* member, int mediaSourceType, Target* t) {
  if (conferenceId == nullptr || *conferenceId == '\0' || member == nullptr || *member == '\0') return false;
  std::optional<MeetingRecord> meeting = Client().Meetings().Find(conferenceId);
  if (!meeting) return false;
  auto it = meeting->members.find(member);
  if (it == meeting->members.end()) {
    const char* dollar = strrchr(member, '$');
    if (dollar != nullptr) it = meeting->members.find(dollar + 1);
  }
  if (it == meeting->members.end()) return false;
  t->share = mediaSourceType == kSharedScreen;
  const MemberVideoRecord& at = it->second.sources;
  if ((t->share ? at.dIP : at.vIP)[0] == '\0') return false;
  t->account = it->first;
  t->member = meeting->MemberKey(it->first);
  t->ip = t->share ? at.dIP : at.vIP;
  t->port = t->share ? at.dPort : at.vPort;
  t->meeting = std::move(*meeting);
  return true;
}

// Whether this client has the member's source open: its departure cancels what is open.
void SetWatching(const Target& t, bool on) {
  Client().Meetings().Update(t.meeting.RequestId(), [&](MeetingRecord& r) {
    auto it = r.members.find(t.account);
    if (it != r.members.end()) (t.share ? it->second.watchingData : it->second.watchingVideo) = on;
  });
}

int Logged(const char* name, int ret, const char* conferenceId, const char* member, const Target& t, bool found) {
  QX_SDKLOG("      %s nRet:%d,conferenceId:%s,member:%s,ip:%s,port:%d", name, ret, LoggedText(conferenceId),
            LoggedText(member), found ? t.ip.c_str() : "null", found ? t.port : -1);
  return ret;
}

}  // namespace

extern "C" {

QXSDK_API int RequestConferenceMemberVideo(const char* conferenceId, int window, const char* member, int type,
                                           int mediaSourceType) {
  Target t;
  const bool found = FindTarget(conferenceId, member, mediaSourceType, &t);
  int ret = kMvNoServer;
  if (found) {
    // By meaning: the window is the member's view, the password the one the meeting was joined
    // with; `type` names nothing the request carries.
    (void)type;
    ret = requestConferenceMemberVideo(t.meeting.mediaId.c_str(), t.meeting.password.c_str(), t.member.c_str(),
                                       static_cast<intptr_t>(window), t.ip.c_str(), t.port, nullptr, nullptr,
                                       mediaSourceType);
    if (ret == qx::kOk) SetWatching(t, true);
  }
  return Logged("RequestConferenceMemberVideo", ret, conferenceId, member, t, found);
}

QXSDK_API int CancelMemberVideo(const char* conferenceId, int window, const char* member, int mediaSourceType) {
  (void)window;  // the channel knows its window
  Target t;
  const bool found = FindTarget(conferenceId, member, mediaSourceType, &t);
  int ret = kMvNoServer;
  if (found) {
    SetWatching(t, false);
    ret = cancelMemberVideo(t.meeting.mediaId.c_str(), t.meeting.password.c_str(), t.member.c_str(), t.ip.c_str(),
                            t.port);
  }
  return Logged("CancelMemberVideo", ret, conferenceId, member, t, found);
}

QXSDK_API int ResetVideoConfWindow(const char* conferenceId, const char* member, int window, int mediaSourceType) {
  Target t;
  const bool found = FindTarget(conferenceId, member, mediaSourceType, &t);
  int ret = kMvNoServer;
  if (found)
    ret = resetVideoConfWindow(t.meeting.mediaId.c_str(), t.member.c_str(), static_cast<intptr_t>(window),
                               t.ip.c_str(), t.port);
  return Logged("ResetVideoConfWindow", ret, conferenceId, member, t, found);
}

QXSDK_API int ReleaseVideoConference(const char* conferenceId) {
  QX_SDKLOG("      %s  ", "ReleaseVideoConference");
  if (conferenceId == nullptr || *conferenceId == '\0') return qx::err::kVideoNoRecord;
  std::string mediaId = ShortenId(conferenceId);
  Client().Meetings().Update(conferenceId, [&](MeetingRecord& r) {
    mediaId = r.mediaId;
    for (auto& [account, member] : r.members) member.watchingVideo = member.watchingData = false;
  });
  return releaseVideoConference(mediaId.c_str());
}

}  // extern "C"
