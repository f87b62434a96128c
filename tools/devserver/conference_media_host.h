// The conference media server as the meeting service sees it: where a publishing member's video
// is taken and asked for. The meeting service records who publishes in each meeting and tells
// the members (meeting_service.md); the media host opens and closes the video sources.
#pragma once

#include <string>

namespace qxdev {

struct MeetingInfo;

class ConferenceMediaHost {
 public:
  virtual ~ConferenceMediaHost() = default;
  // `account` starts publishing its video in `meeting`: answers the member's video source, an
  // IP literal and a port ("127.0.0.1:40000"), or the empty text to refuse the publishing (the
  // member is answered 503 and nobody is told).
  virtual std::string OnPublished(const MeetingInfo& meeting, const std::string& account) = 0;
  // The source OnPublished answered is gone: the member stopped publishing, its call left, it was
  // removed, or the meeting ended. Called once for every source OnPublished gave.
  virtual void OnUnpublished(const MeetingInfo& meeting, const std::string& account, const std::string& videosource) = 0;
  // `account` starts sharing its screen: answers its data source, where the member sends its
  // screen's stream and the others ask for it, or the empty text to refuse (503).
  virtual std::string OnSharing(const MeetingInfo&, const std::string&) { return {}; }
  // The data source OnSharing answered is gone, as OnUnpublished for a video source.
  virtual void OnSharingEnded(const MeetingInfo&, const std::string&, const std::string&) {}
  // All are called with no lock of the meeting service held and after the notices of the change
  // are written: they may ask the MeetingDirectory. They are never called at once for one member.
};

}  // namespace qxdev
