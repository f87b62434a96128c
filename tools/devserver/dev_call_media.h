// What the devserver's own call legs share: the call signal's framing, the call codes it reads,
// the audio of a description as the conference bridge takes it, and its video as the conference
// media server forwards it.
#pragma once

#include <cstdint>
#include <string>

#include "call/CallEventData.pb.h"
#include "devserver/conference_bridge.h"
#include "login/MsgLite.pb.h"

namespace qx::devserver {

inline constexpr uint32_t kCallSignal = 127;
inline constexpr uint32_t kInvite = 1;
inline constexpr uint32_t kOk = 4;
inline constexpr uint32_t kAck = 6;
inline constexpr uint32_t kRelease = 7;
inline constexpr uint32_t kCancel = 8;
inline constexpr uint32_t kReject = 10;

std::string Frame(const MsgLiteInner& env);
// The signal as the service pushes it: no serial, a routing string of the call.
std::string Push(const CallEventDataInner& signal);
// The value of `key` ("confpwd=") in a call's user data: up to the next ';' or the end.
std::string UserDataValue(const std::string& data, const std::string& key);

struct Offer {
  BridgeCodec codec;
  std::string host;
  uint16_t port = 0;
};

// The audio format of the description that the bridge takes, with where to send it: G.711 when
// offered (the mix is narrow-band, so nothing is lost), else the first the bridge decodes.
bool ReadAudio(const SessionDesProtocolInner& sdp, Offer* out);
// The bridge's side of the call: its leg's port, the one codec.
void WriteAudio(const BridgeCodec& codec, uint16_t port, SessionDesProtocolInner* sdp);

// The video of a call's offer: one codec and where the member's video comes from.
struct VideoOffer {
  int payload_type = 0;
  std::string encoding;
  uint32_t clock_rate = 90000;
  std::string host;
  uint16_t port = 0;
};
// VP8 when offered (what the members' pictures are), else the first format the offer maps.
bool ReadVideo(const SessionDesProtocolInner& sdp, VideoOffer* out);
// The media server's side of a call's video: a source's port and the one codec.
void WriteVideo(int payload_type, const std::string& encoding, uint32_t clock_rate, uint16_t port,
                SessionDesProtocolInner* sdp);
// The port of "127.0.0.1:<port>", 0 for another form.
uint16_t PortOf(const std::string& address);

}  // namespace qx::devserver
