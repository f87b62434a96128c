/*
 * Links the meeting directory and the conference media server in both directions. The constructor
 * gives the server an admission check that reads passwords and member states from the directory,
 * and the overrides turn the start and end of a member's video or sharing into calls that open,
 * end or close a source. Sources are named by meeting id, account and kind, so each end must use
 * the same three values as its start. ApplyMediaFault stands apart and sets scripted faults on the
 * server.
 */
#include "devserver/meeting_media_host.h"

#include <algorithm>

namespace qx::devserver {

MeetingMediaHost::MeetingMediaHost(ConferenceMediaServer* server, qxdev::MeetingDirectory* directory)
    : server_(server) {
  // The lambda keeps the bare directory pointer, so the directory must outlive every admission the
  // server can still ask for.
  server->OnAdmit([directory](const std::string& meeting, SourceKind kind, const MediaRequest& r) {
    if (!directory->CheckPassword(meeting, r.password)) return kMediaForbidden;
    const auto members = directory->Members(meeting);
    // The client id is a name prefix and the account: "<conference>$bob", "web_bob".
    const bool member = std::any_of(members.begin(), members.end(), [&](const qxdev::MeetingMemberInfo& m) {
      const std::string& id = r.client_id;
      // For "web_bob" and account "bob" the last three characters are compared. The size test
      // keeps the subtraction from wrapping, and an empty account would match any id.
      return !m.account.empty() && id.size() >= m.account.size() &&
             id.compare(id.size() - m.account.size(), m.account.size(), m.account) == 0;
    });
    if (!member) return kMediaForbidden;
    // The member asked for publishes (or shares) now: a call's source is open before that.
    const std::string wanted = MediaMemberAccount(r.member);
    const bool on = std::any_of(members.begin(), members.end(), [&](const qxdev::MeetingMemberInfo& m) {
      return m.account == wanted && (kind == SourceKind::kVideo ? m.videoState : m.dataState) == 1;
    });
    return on ? 0 : kMediaNotFound;
  });
}

std::string MeetingMediaHost::OnPublished(const qxdev::MeetingInfo& meeting, const std::string& account) {
  return server_->Open(meeting.id, meeting.room, account, SourceKind::kVideo, kPublishedPayloadType);
}

void MeetingMediaHost::OnUnpublished(const qxdev::MeetingInfo& meeting, const std::string& account,
                                     const std::string&) {
  // The member's call may still send its camera there (the call side closes it when it leaves).
  server_->EndRequests(meeting.id, account, SourceKind::kVideo);
}

std::string MeetingMediaHost::OnSharing(const qxdev::MeetingInfo& meeting, const std::string& account) {
  return server_->Open(meeting.id, meeting.room, account, SourceKind::kData, kPublishedPayloadType);
}

void MeetingMediaHost::OnSharingEnded(const qxdev::MeetingInfo& meeting, const std::string& account,
                                      const std::string&) {
  server_->Close(meeting.id, account, SourceKind::kData);
}

bool ApplyMediaFault(ConferenceMediaServer* server, const std::string& script) {
  // The last colon splits the text, so "a:b:silent" names member "a:b".
  const size_t colon = script.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string what = script.substr(colon + 1);
  const SourceFault fault = what == "silent"        ? SourceFault::kSilent
                            : what == "refuse"      ? SourceFault::kRefuse
                            : what == "bad-address" ? SourceFault::kBadAddress
                                                    : SourceFault::kNone;
  if (fault == SourceFault::kNone) return false;
  server->SetFault(script.substr(0, colon), SourceKind::kVideo, fault);
  server->SetFault(script.substr(0, colon), SourceKind::kData, fault);
  return true;
}

}  // namespace qx::devserver
