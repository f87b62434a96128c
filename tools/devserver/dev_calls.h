// The devserver's call routing: call signals (type 127) of logged-in sessions are answered
// with 200 and handed to the other party of their call, as the service delivers them: no
// serial, the call type in callType, a routing string in the envelope. An invite for an
// account that is not online is refused (480) to the caller.
//
// With ServeMeetings, a call to a number that names a meeting is answered by the devserver
// itself: the caller's audio offer is answered with a codec the conference bridge takes, the
// call becomes a leg of the bridge, and its release leaves it. Invitations are rung as typed
// calls from the meeting ("confid=" in their user data), and a member who is no longer in the
// meeting has its call released. With ServeMeetingVideo, a meeting call's video offer is
// answered too: the member's camera goes to its video source on the conference media server,
// which sends the member's call the streams it asks for by SSRC.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devserver/dev_server.h"
#include "devserver/login_service.h"
#include "devserver/meeting_roster.h"

namespace qx::devserver {

class ConferenceBridge;
class ConferenceMediaServer;

class DevCalls {
 public:
  explicit DevCalls(DevServer* server);
  ~DevCalls();
  DevCalls(const DevCalls&) = delete;
  DevCalls& operator=(const DevCalls&) = delete;

  // A login on this connection was accepted (server thread).
  void SessionOnline(Connection& c, const std::string& account);
  void FollowLogins(LoginService* login);
  // Before Start (or on the server thread). Both outlive this; the bridge is started.
  void ServeMeetings(MeetingRoster* roster, ConferenceBridge* bridge);
  // Before Start: voice calls between two accounts go through rooms of a bridge of our own, so
  // that a party can bring in a third (dev_three_party.h); `media` (started, outliving this; may
  // be null) takes the third party's camera. False when the bridge cannot run.
  bool AnchorCalls(ConferenceMediaServer* media = nullptr);
  // Before Start, after ServeMeetings; the media server outlives this and is started.
  void ServeMeetingVideo(ConferenceMediaServer* media);
  // Rings `account` into the meeting (server thread or any other).
  void RingIntoMeeting(const RosterMeeting& meeting, const std::string& account);
  // Signals handed on so far, and the three-party rooms open now (tests).
  uint64_t routed() const;
  size_t three_party_rooms() const;

 private:
  struct State;
  DevServer* server_;
  std::shared_ptr<State> state_;
};

}  // namespace qx::devserver
