// Calls that may become three-party conferences. With DevCalls::AnchorCalls, the audio of each
// voice call between two accounts goes through a room of the devserver's own bridge: each party
// sends to and hears from its leg, the bridge mixes the others. The answer reaches the caller
// with the room's id as "servercallid=" in its user data; request 300 with that id rings the
// member it names into the room (a plain call from the requester), and once the member answers
// both parties are told by notice 601 with call type 1, and by 602 when it leaves. With a
// conference media server the member's call also carries its camera (VP8) to a source of the
// server, which the notice names as "videosource" and the parties may ask for (the source admits
// the room's parties itself: the meeting service behind the server knows no room). The end of
// the two-party call ends the member's call too. Calls with video or SRTP, and codecs the bridge
// cannot mix, go peer to peer as before.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CallEventDataInner;
class ThreePartConfInner;

namespace qx::devserver {

class ConferenceMediaServer;

class ThreeParty {
 public:
  // Sends a frame to every session of `account`; false when it has none.
  using SendFn = std::function<bool(const std::string& account, const std::string& frame)>;
  explicit ThreeParty(SendFn send);
  ~ThreeParty();
  ThreeParty(const ThreeParty&) = delete;
  ThreeParty& operator=(const ThreeParty&) = delete;

  // Starts the bridge; false when it cannot run (then nothing is anchored). `media` (started,
  // outliving this; may be null) takes the members' video.
  bool Start(ConferenceMediaServer* media = nullptr);
  // A new call between two accounts, before its invite is handed to the called party: its
  // audio is anchored in a room, and the invite's description rewritten to the room's leg.
  void Anchor(const std::string& caller, CallEventDataInner* invite);
  // Any other signal of a call between two accounts, sent by `from`, before it is handed on.
  void Relay(const std::string& from, CallEventDataInner* signal);
  // A signal of a member's call into a room: answered here (`reply` reaches the sender); false
  // when the call is not one of those.
  bool MemberSignal(const std::string& account, const CallEventDataInner& signal,
                    const std::function<void(const std::string& frame)>& reply);
  // Request 300 of `account`: the code it is answered (200 once the member is rung).
  uint32_t Invite(const std::string& account, const ThreePartConfInner& request);
  // A session of `account` closed: its calls through the rooms end.
  void Offline(const std::string& account);

  // For tests: rooms open now.
  size_t rooms() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qx::devserver
