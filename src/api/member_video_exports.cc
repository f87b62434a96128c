// Conference member video exports: a member's picture asked of the conference media server by
// the address the meeting's notices gave for the member (its video source, or its data source
// for the shared screen), under the conference's short id, with the password the meeting was
// joined with.
#include <cstring>
#include <string>

#include "api/export_common.h"
#include "core/voq_client_calls.h"
#include "events/client_voq.h"
#include "events/register/sn_mgr.h"
#include "foundation/qxlog.h"
#include "foundation/text.h"
#include "qxsdk/qxsdk.h"

using namespace qxsdk;

namespace {

constexpr int kSharedScreen = 2;

CClientVOQ& Client() { return CClientVOQ::GetInstance(); }

// The conference's short id, kept beside its own id for the events that come back under it.
std::string ShortConferenceId(const std::string& conferenceId) {
  const std::string shortId = ShortenId(conferenceId);
  CSnMgr& mgr = CSnMgr::GetInstance();
  MeetingIdRecord ids;
  if (mgr.FindMeetingIdMap(conferenceId.c_str(), &ids) != 0) ids = MeetingIdRecord();
  if (shortId.size() < sizeof ids.thirdId) {
    memcpy(ids.thirdId, shortId.c_str(), shortId.size() + 1);
    mgr.InsertMeetingIdMap(conferenceId.c_str(), ids);
  }
  return shortId;
}

// The member as the media server knows it: the conference's own members (whose numbers begin
// with the conference id) stand as they are, everyone else as "<conference>$<member>".
std::string MemberKey(const std::string& member) {
  const std::string conference = Client().GetConferenceId();
  if (!conference.empty() && member.compare(0, conference.size(), conference) == 0 && member[0] == '8' &&
      (member.size() == 14 || member.size() == 16))
    return member;
  return conference + "$" + member;
}

// What a member-video export needs: the short id, the member's key and the server address.
struct Target {
  std::string conference, member, ip;
  int port = -1;
};

bool FindTarget(const char* conferenceId, const char* member, int mediaSourceType, Target* t) {
  if (conferenceId == nullptr || *conferenceId == '\0' || member == nullptr || *member == '\0') return false;
  t->conference = ShortConferenceId(conferenceId);
  MemberVideoRecord video;
  if (!CSnMgr::GetInstance().FindConferenceMember(conferenceId, member, &video)) return false;
  t->member = MemberKey(member);
  const bool share = mediaSourceType == kSharedScreen;
  t->ip = share ? video.dIP : video.vIP;
  t->port = share ? video.dPort : video.vPort;
  return true;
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
    const std::string password = Client().MeetingJoinPassword(conferenceId);
    ret = requestConferenceMemberVideo(t.conference.c_str(), password.c_str(), t.member.c_str(),
                                       static_cast<intptr_t>(window), t.ip.c_str(), t.port, nullptr, nullptr,
                                       mediaSourceType);
  }
  return Logged("RequestConferenceMemberVideo", ret, conferenceId, member, t, found);
}

QXSDK_API int CancelMemberVideo(const char* conferenceId, int window, const char* member, int mediaSourceType) {
  (void)window;  // the record knows its window
  Target t;
  const bool found = FindTarget(conferenceId, member, mediaSourceType, &t);
  int ret = kMvNoServer;
  if (found) {
    const std::string password = Client().MeetingJoinPassword(conferenceId);
    ret = cancelMemberVideo(t.conference.c_str(), password.c_str(), t.member.c_str(), t.ip.c_str(), t.port);
  }
  return Logged("CancelMemberVideo", ret, conferenceId, member, t, found);
}

QXSDK_API int ResetVideoConfWindow(const char* conferenceId, const char* member, int window, int mediaSourceType) {
  Target t;
  const bool found = FindTarget(conferenceId, member, mediaSourceType, &t);
  int ret = kMvNoServer;
  if (found)
    ret = resetVideoConfWindow(t.conference.c_str(), t.member.c_str(), static_cast<intptr_t>(window), t.ip.c_str(),
                               t.port);
  return Logged("ResetVideoConfWindow", ret, conferenceId, member, t, found);
}

QXSDK_API int ReleaseVideoConference(const char* conferenceId) {
  QX_SDKLOG("      %s  ", "ReleaseVideoConference");
  if (conferenceId == nullptr || *conferenceId == '\0') return qx::err::kVideoNoRecord;
  return releaseVideoConference(ShortConferenceId(conferenceId).c_str());
}

}  // extern "C"
