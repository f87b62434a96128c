// The conference media server behind the meeting service: a member's publishing opens its video
// source (or finds the one its call opened) and its end stops the requesters' streams; a sharing
// member's data source opens and closes with its sharing. A request is admitted when its
// password opens the meeting, its client id names one of the meeting's members (the account,
// after any name prefix), and the member it asks for publishes (or shares) now.
#pragma once

#include <string>

#include "devserver/conference_media_host.h"
#include "devserver/conference_media_server.h"
#include "devserver/meeting_service.h"

namespace qx::devserver {

// Video the meetings' members publish is VP8 unless its stream shows another payload type.
constexpr int kPublishedPayloadType = 120;

class MeetingMediaHost : public qxdev::ConferenceMediaHost {
 public:
  // Both outlive the host; the host is taken off the meeting service before it goes.
  MeetingMediaHost(ConferenceMediaServer* server, qxdev::MeetingDirectory* directory);
  std::string OnPublished(const qxdev::MeetingInfo& meeting, const std::string& account) override;
  void OnUnpublished(const qxdev::MeetingInfo& meeting, const std::string& account, const std::string& source) override;
  std::string OnSharing(const qxdev::MeetingInfo& meeting, const std::string& account) override;
  void OnSharingEnded(const qxdev::MeetingInfo& meeting, const std::string& account, const std::string& source) override;

 private:
  ConferenceMediaServer* server_;
};

// "MEMBER:silent", "MEMBER:refuse" or "MEMBER:bad-address" (devserver --media-fault); false for
// another form.
bool ApplyMediaFault(ConferenceMediaServer* server, const std::string& script);

}  // namespace qx::devserver
