// Pieces the offer, answer and reading code of call_sdp share; not for other rooms.
#pragma once

#include <string>
#include <string_view>

#include "call/call_sdp.h"
#include "media/sdp_session.h"

namespace qx::call {

class QXCallStateMachine;

namespace sdpparts {

// The callid and caller values never take more than this.
constexpr size_t kMaxIdText = 127;
constexpr int kRedPayload = 116;
constexpr int kDefaultTelephoneEvent = 106;

bool IsSavp(std::string_view protocol);
bool ValidPayload(int payloadType);
// The session-level lines every description of this end carries.
void WriteSessionLevel(SdpSession* sdp, QXCallStateMachine& machine);
// The codec order policy in force: the setting, or for 0 the network's choice (1 on Wi-Fi
// unless the peer asked for the other order).
int EffectivePolicy(QXCallStateMachine& machine, bool peerOrderMark);
// The first five audio payload types of the offer in the order of `policy`.
const int* AudioHead(int policy);
// Whether the session may use the audio or video codec of this own payload type.
bool CodecOn(const QXcallsession& s, int payloadType);
// An empty section; `protocol` empty: RTP/AVP, kept only for an even port of 1024..65535.
SdpMediaDescription NewSection(const char* media, int port, const std::string& protocol = std::string());
SdpRtpMap RtpMap(int payloadType, std::string_view name, int clockRate);
std::string Nack(int payloadType);
// "<pt> profile-level-id=<profile><compatibility><level>; packetization-mode=1".
std::string H264Fmtp(int payloadType, QXCallStateMachine& machine);
// The suite's name; suites outside 1..4 give an empty text.
std::string SuiteName(QXCallStateMachine& machine, int suite);
// A fresh base64 key for `suite` (30 raw bytes for 1 and 2, 46 for 3 and 4); empty on failure.
std::string NewKey(int suite);
// The value of the crypto attribute that offers `key`.
std::string CryptoValue(const std::string& suiteName, const std::string& key);
// The text with its last character (the ";" the attribute lookup appends) removed.
std::string DropLast(std::string text);

}  // namespace sdpparts
}  // namespace qx::call
