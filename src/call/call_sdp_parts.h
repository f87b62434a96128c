// Pieces the offer, answer and reading code of call_sdp share; not for other rooms.
#pragma once

#include <string>
#include <string_view>

#include "call/call_sdp.h"
#include "call/call_session.h"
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
// An audio payload type in this end's form, standing for codec entry `own` (-1 for red and
// telephone-event). Opus goes in RFC 7587's form, opus/48000/2 (its RTP clock is always 48 kHz),
// the 8 and 16 kHz entries telling their rate in the fmtp's maxplaybackrate and
// sprop-maxcapturerate; with `legacyOpus` as opus/<rate>, for a peer that wrote it so.
WrittenPayload AudioPayload(int payloadType, std::string_view name, int rate, int own, bool legacyOpus = false);
// Writes the rtpmap and fmtp of `fresh`'s payload type as the session first wrote them, or, the
// first time, writes `fresh` and keeps it for the call's later descriptions.
void WriteAudioPayload(QXcallsession* s, MediaAttributes* attrs, const WrittenPayload& fresh);
bool IsOpus(std::string_view name);
// Whether the rtpmap is opus in RFC 7587's form: opus/48000/2, or opus/48000 as the structured
// form of the signals carries it, without a channel count.
bool IsRfcOpus(const SdpRtpMap& map);
// The maxplaybackrate of `section`'s fmtp for `payloadType`; 0 when it names none.
int MaxPlaybackRate(const SdpMediaDescription& section, int payloadType);
// The rate an rtpmap of `section` stands for among the codec entries: its clock rate, except
// for opus in RFC 7587's form, whose rate is its maxplaybackrate (8000 or 16000 and below) or,
// with none, that of this system's payload types 121 (8 kHz) and 122 (16 kHz), else 48000.
int CodecRate(const SdpMediaDescription& section, const SdpRtpMap& map);
// A maxplaybackrate as the rate of an opus entry: 8000, 16000 or 48000.
int OpusEntryRate(int maxPlaybackRate);
std::string Nack(int payloadType);
// "<pt> profile-level-id=<profile><compatibility><level>; packetization-mode=1".
std::string H264Fmtp(int payloadType, QXCallStateMachine& machine);
// The suite's name; suites outside 1..4 give an empty text.
std::string SuiteName(QXCallStateMachine& machine, int suite);
// A fresh base64 key for `suite` (30 raw bytes for 1 and 2, 46 for 3 and 4); empty on failure.
std::string NewKey(int suite);
// Whether a checked base64 key has the length `suite` needs (30 bytes for 1 and 2, 46 for 3 and 4).
bool KeyFitsSuite(const std::string& key, int suite);
// The value of the crypto attribute that offers `key`.
std::string CryptoValue(const std::string& suiteName, const std::string& key);
// The text with its last character (the ";" the attribute lookup appends) removed.
std::string DropLast(std::string text);

}  // namespace sdpparts
}  // namespace qx::call
