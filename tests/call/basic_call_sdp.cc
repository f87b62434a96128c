// Plain offer and answer: enough for two clients of this SDK to agree on one audio codec (and
// one video codec), their addresses and ports, and SDES-SRTP keys.
#include <strings.h>

#include <cstdlib>
#include <sstream>

#include "basic_call_sdp.h"

#include "call/call_session.h"
#include "call/call_state_machine.h"
#include "foundation/trace.h"

namespace qx::call {

namespace {

// Translates between a call session and SDP descriptions, in both directions. The builders write
// the session's codecs, ports and fresh keys into a description and note in the session what they
// offered; the decoders store the peer's address, port, codec and key there. The audio and video
// parts of QXcallsession are the shared state. A called party therefore has to decode the offer
// before building its response, which relies on the payload and protocol found then. Requests and
// responses during a call mostly go through Offer, which lists the full set of enabled codecs
// again.
constexpr int kTelephoneEvent = 106;
constexpr const char* kSuite80 = "AES_CM_128_HMAC_SHA1_80";

// One codec under a fixed payload number. ReadSection compares numbers alone, so both ends must
// give a number the same meaning; changing one here breaks agreement with clients that keep the
// old one.
struct Offered {
  int pt;
  const char* name;
  int rate;
};

// The order is the preference: Offer takes the first entry as the initial own payload. With Opus
// at 8 kHz and PCMU enabled the list is 121, 0, so 121 is taken.
std::vector<Offered> AudioOffer(const QXcallsession& s) {
  std::vector<Offered> out;
  if (s.m_HasOpus16k) out.push_back({122, "opus", 16000});
  if (s.m_HasOpus8k) out.push_back({121, "opus", 8000});
  if (s.m_HasPCMU) out.push_back({0, "PCMU", 8000});
  if (s.m_HasG729) out.push_back({18, "G729", 8000});
  return out;
}

std::vector<Offered> VideoOffer(const QXcallsession& s) {
  std::vector<Offered> out;
  if (s.m_HasX264) out.push_back({96, "H264", 90000});
  if (s.m_HasVP8) out.push_back({120, "VP8", 90000});
  return out;
}

SdpRtpMap Map(int pt, const std::string& name, int rate) {
  SdpRtpMap m;
  m.setPayloadType(pt);
  m.setEncodingName(name);
  m.setClockRate(rate);
  return m;
}

// Fills the session-level part. Without a local address it falls back to loopback, so the origin
// and connection lines are not left empty. A session with id 5 gets the SDP session id 1005.
void Head(SdpSession* sdp, QXcallsession* s) {
  const std::string local = s->machine()->LocalIP();
  const std::string ip = local.empty() ? "127.0.0.1" : local;
  sdp->setSessionId(static_cast<uint32_t>(s->id) + 1000);
  sdp->setSessionVersion(1);
  sdp->setOriginAddress(ip);
  sdp->setSessionName("QXsdk");
  SdpConnection c;
  c.setNetworkType(1);
  c.setAddressType(ip.find(':') != std::string::npos ? 2 : 1);
  c.setAddress(ip);
  sdp->setConnection(c);
  // Start and stop both 0 mean in SDP that the session is not bounded in time. The old times are
  // cleared first so that exactly one remains.
  sdp->clearTimes();
  SdpTime t;
  t.setStart("0");
  t.setStop("0");
  sdp->addTime(t);
}

// A crypto attribute with a fresh key; the key is kept in `key`.
void AddCrypto(MediaAttributes& a, std::string* key, int* suite) {
  // The 30 bytes fit this suite's 16-byte master key plus 14-byte salt. Key and suite are stored
  // only on success, and suite 1 is the number PeerKey gives the same name.
  std::string k;
  if (!QXCallStateMachine::CryptokeyGenerate(&k, 30, true)) return;
  a.addAttribute("crypto", std::string("1 ") + kSuite80 + " inline:" + k);
  *key = k;
  *suite = 1;
}

// Appends one media section. Formats are listed in the order of `codecs`, a null `secondTalk`
// leaves that attribute out, and `key` and `suite` are touched only when `srtp` is set.
void Section(SdpSession* sdp, const char* media, int port, bool srtp, const std::vector<Offered>& codecs,
             bool telephoneEvent, const char* direction, const char* secondTalk, std::string* key, int* suite) {
  SdpMediaDescription m;
  m.setMediaName(media);
  m.setPort(port);
  m.setProtocolCode(srtp ? SdpMediaDescription::kRtpSavp : SdpMediaDescription::kRtpAvp);
  MediaAttributes& a = m.mutableAttributes();
  for (const Offered& c : codecs) {
    m.addFormatNumber(c.pt);
    a.addRtpMap(Map(c.pt, c.name, c.rate));
  }
  // Added after the codecs, so with a codec present the DTMF events are never the first, preferred
  // format.
  if (telephoneEvent) {
    m.addFormatNumber(kTelephoneEvent);
    a.addRtpMap(Map(kTelephoneEvent, "telephone-event", 8000));
  }
  if (srtp) AddCrypto(a, key, suite);
  if (secondTalk) a.addAttribute("CallSecondTalk", secondTalk);
  a.parse(direction);
  sdp->addMedia(m);
}

// The local setting decides for offers only; BuilderSdpResponse follows the peer's protocol
// instead.
bool Srtp(const QXcallsession* s) { return strcasecmp(s->machine()->settings().transportProtocol().c_str(), "RTP/SAVP") == 0; }

// Shared by the first offer and the messages during a call. With SRTP each use generates new keys
// and stores them over the session's previous ones, so the description built last is the one that
// matches the session.
void Offer(SdpSession* sdp, int flags, QXcallsession* s, const char* direction, const char* secondTalk,
           bool withVideo) {
  Head(sdp, s);
  const bool srtp = Srtp(s);
  s->m_audio.localProtocol = srtp ? "RTP/SAVP" : "RTP/AVP";
  Section(sdp, "audio", s->m_audio.localPort, srtp, AudioOffer(*s), true, direction, secondTalk,
          &s->m_audio.localKey, &s->m_audio.localSuite);
  // Only an unset payload (below 0) gets the default. A hold request sent after PCMU was agreed
  // keeps 0, even if 122 heads the list.
  if (s->m_audio.ownPayload < 0 && !AudioOffer(*s).empty()) s->m_audio.ownPayload = AudioOffer(*s).front().pt;
  if (flags & kSdpFlagVideo) {
    s->m_video.localProtocol = srtp ? "RTP/SAVP" : "RTP/AVP";
    // Without video the section is still written, but with port 0, which in SDP marks the stream
    // as disabled.
    Section(sdp, "video", withVideo ? s->m_video.localPort : 0, srtp, VideoOffer(*s), false, direction, secondTalk,
            &s->m_video.localKey, &s->m_video.localSuite);
    if (s->m_video.ownPayload < 0 && !VideoOffer(*s).empty()) s->m_video.ownPayload = VideoOffer(*s).front().pt;
  }
}

// The result belongs to the description and must not outlive it. The first section of that name
// wins; null means there is none.
const SdpMediaDescription* FindMedia(const SdpSession* sdp, const char* name) {
  for (const auto& m : sdp->mediaList())
    if (m->mediaName() == name) return m.get();
  return nullptr;
}

std::string AddressOf(const SdpSession* sdp, const SdpMediaDescription* m) {
  // A connection line in the section overrides the one for the whole session.
  if (m->connection()) return m->connection()->address();
  return sdp->connection() ? sdp->connection()->address() : std::string();
}

// The peer's key of a section, checked; empty when it has none that is sound.
std::string PeerKey(const SdpMediaDescription* m, int* suite) {
  if (!m->attributes()) return std::string();
  for (const auto& a : m->attributes()->attributeList()) {
    if (a->name() != "crypto") continue;
    // A value such as "1 AES_CM_128_HMAC_SHA1_80 inline:KEY" splits at the blanks into tag, suite
    // name and key parameters.
    std::istringstream in(a->value());
    std::string tag, suiteName, params;
    in >> tag >> suiteName >> params;
    if (params.rfind("inline:", 0) != 0) continue;
    std::string key;
    // Skips the 7 characters of "inline:". A key that cannot be read does not end the search; the
    // next crypto line gets its turn.
    if (!QXCallStateMachine::ReadCryptoKey(params.substr(7), &key)) continue;
    static const char* const kNames[] = {"AES_CM_128_HMAC_SHA1_80", "AES_CM_128_HMAC_SHA1_32",
                                         "AES_CM_256_HMAC_SHA1_80", "AES_CM_256_HMAC_SHA1_32"};
    // The suite number is the table position plus one, so AES_CM_128_HMAC_SHA1_32 gives 2. It is
    // written only together with a returned key, so callers should look at the key first.
    for (int i = 0; i < 4; ++i)
      if (strcasecmp(suiteName.c_str(), kNames[i]) == 0) {
        *suite = i + 1;
        return key;
      }
  }
  return std::string();
}

// Accepts a null section, so callers can pass FindMedia's result unchecked.
std::string SecondTalkAttr(const SdpMediaDescription* m) {
  if (!m || !m->attributes()) return std::string();
  for (const auto& a : m->attributes()->attributeList())
    if (a->name() == "CallSecondTalk") return a->value();
  return std::string();
}

// Reads one section: address, port, codecs, transport and key. Returns the first format that
// is also among `ours`, or -1.
int ReadSection(const SdpSession* sdp, const SdpMediaDescription* m, const std::vector<Offered>& ours,
                QXcallsession* s, std::string* ip, uint16_t* port, std::string* protocol, std::string* key,
                int* suite) {
  *ip = AddressOf(sdp, m);
  *port = static_cast<uint16_t>(m->port() > 0 && m->port() < 65536 ? m->port() : 0);
  *key = PeerKey(m, suite);
  // A key that is missing or unsound counts as no SRTP at all.
  *protocol = m->protocolCode() == SdpMediaDescription::kRtpSavp && key->empty() ? "RTP/AVP" : m->protocolText();
  int chosen = -1;
  if (m->attributes())
    for (const auto& map : m->attributes()->rtpMapList()) {
      // RTP payload types have 7 bits, hence 0 to 127.
      if (map.payloadType() < 0 || map.payloadType() > 127) continue;
      RemoteCodec c;
      c.name = map.encodingName();
      c.clockRate = map.clockRate();
      c.payloadType = map.payloadType();
      s->m_RemoteCodeclist.push_back(c);
      // The peer may number its DTMF events differently from this side's 106, so its own number is
      // kept.
      if (strcasecmp(c.name.c_str(), "telephone-event") == 0) s->m_TelephoneEventPayload = c.payloadType;
    }
  // The peer's order decides, not ours: if it lists 0 121 and we have 122, 121, 0, the result is
  // 0. Since the format numbers are compared directly, 0 and 18 match even without an rtpmap line.
  for (int f : m->numericFormats()) {
    if (f < 0 || f > 127) continue;
    for (const Offered& o : ours)
      if (o.pt == f) return f;
  }
  return chosen;
}

}  // namespace

int BasicCallSdp::BuilderSdpRequest(SdpSession* sdp, int flags, QXcallsession* s) {
  Offer(sdp, flags, s, "sendrecv", nullptr, true);
  return 0;
}

// Answers with the single audio codec that decoding picked, plus telephone events. Returns false,
// with the description untouched, when no common audio codec is known.
bool BasicCallSdp::BuilderSdpResponse(SdpSession* sdp, int flags, QXcallsession* s) {
  if (s->m_audio.peerPayload < 0) return false;
  Head(sdp, s);
  // ReadSection has already turned SAVP without a usable key into RTP/AVP, so such an offer is
  // answered without encryption.
  const bool srtp = strcasecmp(s->m_audio.remoteProtocol.c_str(), "RTP/SAVP") == 0;
  s->m_audio.localProtocol = srtp ? "RTP/SAVP" : "RTP/AVP";
  std::vector<Offered> one;
  for (const Offered& o : AudioOffer(*s))
    if (o.pt == s->m_audio.peerPayload) one.push_back(o);
  Section(sdp, "audio", s->m_audio.localPort, srtp, one, true, "sendrecv", nullptr, &s->m_audio.localKey,
          &s->m_audio.localSuite);
  s->m_audio.ownPayload = s->m_audio.peerPayload;
  if ((flags & kSdpFlagVideo) && s->m_video.peerPayload >= 0) {
    const bool vsrtp = strcasecmp(s->m_video.remoteProtocol.c_str(), "RTP/SAVP") == 0;
    s->m_video.localProtocol = vsrtp ? "RTP/SAVP" : "RTP/AVP";
    std::vector<Offered> v;
    for (const Offered& o : VideoOffer(*s))
      if (o.pt == s->m_video.peerPayload) v.push_back(o);
    Section(sdp, "video", s->m_video.localPort, vsrtp, v, false, "sendrecv", nullptr, &s->m_video.localKey,
            &s->m_video.localSuite);
    s->m_video.ownPayload = s->m_video.peerPayload;
  }
  return true;
}

int BasicCallSdp::DecodeSdpToSession(const SdpSession* sdp, QXcallsession* s) {
  if (!sdp) return -1;
  // Both sections append to this list, so it is emptied once here, before the first of them is
  // read.
  s->m_RemoteCodeclist.clear();
  if (const SdpMediaDescription* a = FindMedia(sdp, "audio")) {
    const int pt = ReadSection(sdp, a, AudioOffer(*s), s, &s->m_audio.remoteIp, &s->m_audio.remotePort,
                               &s->m_audio.remoteProtocol, &s->m_audio.remoteKey, &s->m_audio.remoteSuite);
    s->m_audio.peerPayload = pt;
    // The caller adopts the peer's choice now; the called side does so in BuilderSdpResponse.
    if (s->m_bCaller && pt >= 0) s->m_audio.ownPayload = pt;
    s->m_bAudioNegotiated = pt >= 0;
  }
  if (const SdpMediaDescription* v = FindMedia(sdp, "video")) {
    const int pt = ReadSection(sdp, v, VideoOffer(*s), s, &s->m_video.remoteIp, &s->m_video.remotePort,
                               &s->m_video.remoteProtocol, &s->m_video.remoteKey, &s->m_video.remoteSuite);
    // A common codec is not enough: port 0 means the peer has declined or switched off video, and
    // the call is then not marked as a video call.
    if (pt >= 0 && s->m_video.remotePort > 0) {
      s->m_video.peerPayload = pt;
      if (s->m_bCaller) s->m_video.ownPayload = pt;
      s->SetVideoCall(true);
    }
  }
  return s->m_audio.peerPayload >= 0 ? 0 : -1;
}

// Reads a description that arrives during a call, without touching codecs, addresses or keys.
// AudioInactive becomes 1 for port 0 or inactive, 2 when the peer only sends, 3 when it only
// receives, and 0 otherwise.
int BasicCallSdp::DecodeTalkingSdpToSession(const SdpSession* sdp, QXcallsession* s) {
  if (!sdp) return -1;
  const SdpMediaDescription* a = FindMedia(sdp, "audio");
  s->m_secondTalk = ReadSecondTalk(SecondTalkAttr(a));
  s->AudioInactive = 0;
  if (a) {
    const MediaAttributes* at = a->attributes();
    if (a->port() == 0 || (at && at->isInactive())) s->AudioInactive = 1;
    else if (at && at->isSendOnly()) s->AudioInactive = 2;
    else if (at && at->isRecvOnly()) s->AudioInactive = 3;
  }
  const SdpMediaDescription* v = FindMedia(sdp, "video");
  // Counterpart of the port 0 that Offer writes when video is switched off: such a section gives
  // type 0.
  const int type = v && v->port() > 0 ? 1 : 0;
  s->m_RequestMediaType = type;
  s->m_ResponseMediaType = type;
  return 0;
}

// Only holdFlag 2 means hold; any other value builds the description that resumes the call.
int BasicCallSdp::BuilderTalkingHoldSdpRequest(SdpSession* sdp, int holdFlag, QXcallsession* s) {
  Offer(sdp, s->IsVideoCall() ? kSdpFlagVideo : 0, s, holdFlag == 2 ? "sendonly" : "sendrecv",
        holdFlag == 2 ? "Hold" : "UnHold", true);
  return 0;
}

int BasicCallSdp::BuilderTalkingHoldSdpResponse(SdpSession* sdp, QXcallsession* s) {
  // Depends on AudioInactive from DecodeTalkingSdpToSession, so the peer's request has to be
  // decoded first. A peer that only sends gets "recvonly".
  const char* direction = s->AudioInactive == 2 ? "recvonly" : s->AudioInactive == 1 ? "inactive" : "sendrecv";
  Offer(sdp, s->IsVideoCall() ? kSdpFlagVideo : 0, s, direction, nullptr, true);
  return 0;
}

// The video flag is passed for both types: type 0 keeps the section but disables its port, while
// other types offer the real one.
int BasicCallSdp::BuilderTalkingSwitchCallMediaSdpRequest(SdpSession* sdp, int type, QXcallsession* s) {
  Offer(sdp, kSdpFlagVideo, s, "sendrecv", type == 0 ? "Video2Audio" : "Audio2Video", type != 0);
  return 0;
}

int BasicCallSdp::BuilderTalkingSwitchCallMediaSdpResponse(SdpSession* sdp, int type, QXcallsession* s) {
  Offer(sdp, kSdpFlagVideo, s, "sendrecv", type == 0 ? "Video2Audio" : "Audio2Video", type != 0);
  return 0;
}

// Flags of 0 leave the video section out, even in a video call.
int BasicCallSdp::BuilderTalkingP2PSdpRequest(SdpSession* sdp, QXcallsession* s) { return BuilderSdpRequest(sdp, 0, s); }
int BasicCallSdp::BuilderTalkingP2PSdpResponse(SdpSession* sdp, QXcallsession* s) {
  return BuilderSdpRequest(sdp, 0, s);
}
int BasicCallSdp::BuilderTalkingDoubleCurrenSdpRequest(SdpSession* sdp, QXcallsession* s) {
  return BuilderSdpRequest(sdp, s->IsVideoCall() ? kSdpFlagVideo : 0, s);
}
int BasicCallSdp::BuilderTalkingDoubleCurrenSdpResponse(SdpSession* sdp, QXcallsession* s) {
  return BuilderSdpRequest(sdp, s->IsVideoCall() ? kSdpFlagVideo : 0, s);
}

int BasicCallSdp::ProcessInfoToSession(const CallMsg& msg, QXcallsession*) {
  // The tag is matched without its closing bracket, so "<picture_fast_update/>" and a form with
  // attributes both give 1.
  return msg.m_VoqCustomData.find("<picture_fast_update") != std::string::npos ? 1 : 0;
}

}  // namespace qx::call
