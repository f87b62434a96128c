// Reading the peer's first offer or answer into the session, and the lookups over a
// description that the readers share.
#include <strings.h>

#include <cstdlib>

#include "call/call_sdp_parts.h"
#include "call/call_session.h"
#include "call/call_state_machine.h"
#include "foundation/trace.h"
#include "media/sdp_lookup.h"
#include "platform/socket_resolve.h"

namespace qx::call {

using namespace sdpparts;

namespace {

// Port 0 is how SDP refuses or switches off a medium. The null test lets callers use attributes()
// without testing it again.
bool Live(const SdpMediaDescription& m) { return m.port() != 0 && m.attributes() != nullptr; }

bool IsAv(const SdpMediaDescription& m) { return m.mediaCode() == 1 || m.mediaCode() == 2; }

// Encoding and attribute names are compared without regard to case, so "opus" matches "OPUS".
// Without the size test a longer `a` that begins with `b` would pass too.
bool SameName(const std::string& a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), b.size()) == 0;
}

// A port that does not fit becomes 0 instead of wrapping: a plain cast would turn 70000 into 4464.
uint16_t Port16(int port) { return port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : 0; }

// The order of the m= line is kept, since it is the peer's preference and ReadAnswer and ReadOffer
// both go by it.
std::vector<int> Formats(const SdpMediaDescription& m) {
  std::vector<int> out;
  for (int f : m.numericFormats())
    if (ValidPayload(f)) out.push_back(f);
  return out;
}

// Audio and video sections are searched in order and the first match wins; a negative clockRate
// accepts any rate. Rates are compared through CodecRate, so opus/48000/2 limited to 16000 is
// found under 16000 and not under 48000.
int FindPayload(const SdpSession& sdp, std::string_view name, int clockRate) {
  for (const auto& m : sdp.mediaList()) {
    if (!IsAv(*m) || !Live(*m)) continue;
    for (const SdpRtpMap& r : m->attributes()->rtpMapList())
      if (ValidPayload(r.payloadType()) && SameName(r.encodingName(), name) &&
          (clockRate < 0 || CodecRate(*m, r) == clockRate))
        return r.payloadType();
  }
  return -1;
}

// The peer's SDES parameters of one medium out of the values of its crypto attributes (each
// followed by ";"): the suite between the tag and "inline:", the key up to the next ";". An
// answer must pick the suite that was offered; anything it names but cannot be used goes to
// `fault`.
void ReadAnswerCrypto(QXCallStateMachine& m, const std::string& values, const std::string& protocol,
                      SessionMedia* media, const char* what, const std::string& callId, std::string* fault) {
  const size_t inl = values.find("inline:");
  if (inl == std::string::npos) return;
  const size_t blank = values.find(' ');
  // There must be at least one character between the first blank and "inline:". The positions are
  // unsigned, so without this test the length computed below could wrap to a huge value.
  if (blank == std::string::npos || blank + 1 >= inl) return;
  // In "1 NAME inline:KEY;" the first blank is at 1 and "inline:" at 7, so the name starts at 2
  // and has 7 - 1 - 2 = 4 characters.
  const std::string suiteName = values.substr(blank + 1, inl - 1 - (blank + 1));
  // 7 is the length of "inline:". With no ";" after it, npos is passed on as the count, and the
  // key is the rest of the text.
  const size_t end = values.find(';', inl + 7);
  std::string key;
  if (!QXCallStateMachine::ReadCryptoKey(values.substr(inl + 7, end == std::string::npos ? end : end - inl - 7),
                                         &key)) {
    QX_TRACE_ERR("<%-64s>%s: the peer's SRTP key is not usable", callId.c_str(), what);
    *fault = "an SRTP key that is not usable";
    return;
  }
  int suite = 0;
  // Knowing the suite is not enough: it must equal the localSuite that went out with this end's
  // own line.
  if (m.CryptoTypeString2Int(suiteName, &suite) != 0 || suite != media->localSuite) {
    QX_TRACE_ERR("<%-64s>%s: the peer's SRTP suite was never offered", callId.c_str(), what);
    *fault = "an SRTP suite that was never offered";
    return;
  }
  if (!KeyFitsSuite(key, suite)) {
    QX_TRACE_ERR("<%-64s>%s: the peer's SRTP key does not fit suite %d", callId.c_str(), what, suite);
    *fault = "an SRTP key that does not fit its suite";
    return;
  }
  // The remote fields are written only after the key, suite and length tests have passed, so a
  // refused line leaves them as they were.
  media->remoteProtocol = protocol;
  media->remoteSuite = suite;
  media->remoteKey = std::move(key);
  QX_TRACE_INFO("<%-64s>%s SRTP,transport=%s,suite=%d", callId.c_str(), what, protocol.c_str(), suite);
}

// The RED list of the peer's fmtp for `payloadType`: what follows the number up to a ";".
bool RedListOf(const SdpSession& sdp, int payloadType, std::string* list) {
  const std::string number = std::to_string(payloadType);
  for (const auto& m : sdp.mediaList()) {
    if (m->mediaCode() != 1 || !m->attributes()) continue;
    for (const auto& a : m->attributes()->attributeList()) {
      if (!SameName(a->name(), "fmtp")) continue;
      const std::string& v = a->value();
      // The number must be followed by a blank or the end of the value, so 11 does not match "116
      // 122/121". A value that is only the number gives an empty list.
      if (v.compare(0, number.size(), number) != 0 || (v.size() > number.size() && v[number.size()] != ' ')) continue;
      // The blank after the number stays in front of the list: "116 122/121;x" gives " 122/121".
      const std::string rest = v.substr(number.size());
      *list = rest.substr(0, rest.find(';'));
      return true;
    }
  }
  return false;
}

// The rtpmap an answered format stands for: its own in `section`, or, for a static payload type
// without one, its RFC 3551 entry. A dynamic type without an rtpmap stands for nothing.
bool AnsweredMap(const SdpMediaDescription& section, int payloadType, SdpRtpMap* out) {
  for (const SdpRtpMap& r : section.attributes()->rtpMapList()) {
    if (r.payloadType() != payloadType) continue;
    *out = r;
    return true;
  }
  // This table is asked only after the section's rtpmaps, so a peer that gives 0, 8 or 18 a
  // meaning of its own is taken at its word.
  static const struct {
    int pt;
    const char* name;
  } kStatic[] = {{0, "PCMU"}, {8, "PCMA"}, {18, "G729"}};
  for (const auto& st : kStatic)
    if (st.pt == payloadType) {
      *out = RtpMap(st.pt, st.name, 8000);
      return true;
    }
  return false;
}

// An rtpmap without a channel count means one channel, so PCMU/8000 and PCMU/8000/1 compare equal.
int Channels(int written) { return written > 0 ? written : 1; }

// Which of the opus entries offered an opus format of the answer takes. Its number when it
// kept one of ours; else the entry its maxplaybackrate fits, and without one the first offered.
// The older opus/<rate> form names the entry by its clock rate.
const WrittenPayload* OfferedOpus(QXCallStateMachine& m, const std::vector<const WrittenPayload*>& offered,
                                  const SdpMediaDescription& section, const SdpRtpMap& map) {
  if (offered.empty()) return nullptr;
  // The rate is taken from the codec entry, because the clock rate written for RFC opus is 48000
  // whatever the entry. A missing entry counts as 0, so any real lower rate is preferred to it.
  auto rateOf = [&](const WrittenPayload* w) {
    auto codec = m.GetCodecInst(w->own);
    return codec ? codec->plfreq : 0;
  };
  if (!IsRfcOpus(map)) {
    for (const WrittenPayload* w : offered)
      if (rateOf(w) == map.clockRate()) return w;
    return nullptr;
  }
  // Opus entries written in the RFC form have the same name, clock and channels, so a number the
  // answer kept is the surest sign and is tried before the fmtp.
  for (const WrittenPayload* w : offered)
    if (w->payloadType == map.payloadType()) return w;
  const int limit = MaxPlaybackRate(section, map.payloadType());
  // `offered` is in the order the entries were first written, so the front one is this end's
  // preferred opus.
  if (limit == 0) return offered.front();
  const int wanted = OpusEntryRate(limit);
  // With no exact entry, the highest rate below the wanted one is taken. For a limit of 16000 with
  // 8000 and 48000 offered, 8000 is chosen; with only 48000 offered, the loop finds nothing and
  // the front entry is used.
  const WrittenPayload* best = nullptr;
  for (const WrittenPayload* w : offered) {
    const int rate = rateOf(w);
    if (rate == wanted) return w;
    if (rate < wanted && (!best || rate > rateOf(best))) best = w;
  }
  return best ? best : offered.front();
}

// The codec this end offered that an answered format stands for: the same encoding name, clock
// rate and channel count (RFC 3264 6.1), whatever number the answer gave it.
const WrittenPayload* OfferedCodec(const QXcallsession& s, const SdpMediaDescription& section, int payloadType) {
  SdpRtpMap map;
  if (!AnsweredMap(section, payloadType, &map)) return nullptr;
  std::vector<const WrittenPayload*> opus;
  for (const WrittenPayload& w : s.m_audioWritten) {
    // Red and telephone-event were stored with -1. They have no codec entry of their own and must
    // not become the call's codec.
    if (w.own < 0) continue;
    // Opus entries are gathered instead of compared here, since OfferedOpus needs the full list to
    // choose. Other codecs are settled by the first full match. The pointer returned refers to the
    // session's own list.
    if (IsOpus(w.name)) {
      opus.push_back(&w);
    } else if (!IsOpus(map.encodingName()) && SameName(w.name, map.encodingName()) && w.clockRate == map.clockRate() &&
               Channels(w.channels) == Channels(map.channels())) {
      return &w;
    }
  }
  return IsOpus(map.encodingName()) ? OfferedOpus(*s.machine(), opus, section, map) : nullptr;
}

// The first audio section with attributes, which GetSdpAudioInfo reads.
const SdpMediaDescription* FirstAudio(const SdpSession& sdp) {
  // This test must stay the same as the one in GetSdpAudioInfo: the formats read there are looked
  // up among the rtpmaps of the section found here. The section still belongs to `sdp`.
  for (const auto& m : sdp.mediaList())
    if (m->mediaCode() == 1 && m->attributes()) return m.get();
  return nullptr;
}

RemoteCodec Codec(std::string_view name, int clockRate, int payloadType, bool nack, int sectionIndex) {
  RemoteCodec c;
  c.name = std::string(name);
  c.clockRate = clockRate;
  c.payloadType = payloadType;
  c.nack = nack;
  // Despite its name, the field carries the index of the video section the codec came from; audio
  // codecs get 0.
  c.packetizationMode = sectionIndex;
  return c;
}

// An SSRC given as "<number> <mark>" among the values "v1;v2;": the number before `mark`,
// with any value of the other mark in front of it dropped.
bool SsrcBefore(const std::string& values, const char* mark, const char* other, uint32_t* ssrc) {
  // In "1234 self=1;5678 partner=1;" the text before "partner=1;" is "1234 self=1;5678", and
  // cutting through "self=1;" leaves 5678. The count of at - 1 drops the blank before the mark,
  // which is why a mark at position 0 is turned away first.
  const size_t at = values.find(mark);
  if (at == std::string::npos || at == 0) return false;
  std::string piece = values.substr(0, at - 1);
  const size_t o = piece.find(other);
  if (o != std::string::npos) piece = piece.substr(o + std::char_traits<char>::length(other));
  if (piece.empty()) return false;
  *ssrc = static_cast<uint32_t>(std::strtoul(piece.c_str(), nullptr, 0));
  return true;
}

void ReadSsrc(const SdpSession& sdp, QXcallsession* s) {
  std::string values;
  if (!FindSdpAttrName(sdp, 2, "ssrc", &values) || values.empty()) return;
  uint32_t v = 0;
  // Each mark is looked up on its own; one that is missing leaves its SSRC unchanged.
  if (SsrcBefore(values, "self=1;", "partner=1;", &v)) s->m_LocalSsrc = v;
  if (SsrcBefore(values, "partner=1;", "self=1;", &v)) s->m_RemoteSsrc = v;
}

// The video addresses and ports both readers take the same way.
void TakeVideoPlaces(const SdpVideoInfo& v, QXcallsession* s, const char* lead) {
  if (v.address != "0.0.0.0") {
    s->m_video.remoteIp = v.address;
    s->m_share.remoteIp = v.address;
  }
  s->m_video.remotePort = Port16(v.port);
  // The share's port is replaced only by a positive one, while the main port always follows the
  // description and may become 0.
  if (v.sharePort > 0) s->m_share.remotePort = Port16(v.sharePort);
  QX_TRACE_INFO("<%-64s>%sRemoteVideoPort=%d,RemoteSharePort=%d", s->m_callId.c_str(), lead, s->m_video.remotePort,
                s->m_share.remotePort);
  // The formats are appended, which is why DecodeSdpToSession empties the list before reading.
  s->m_VideoFormatlist.insert(s->m_VideoFormatlist.end(), v.formats.begin(), v.formats.end());
}

void ReadAnswer(const SdpSession& sdp, QXcallsession* s) {
  QXCallStateMachine& m = *s->machine();
  const std::string& id = s->m_callId;
  std::string& fault = s->m_AnswerFault;
  // The fault is cleared for each answer, so one from an earlier answer cannot linger. The SDP
  // reason is the default, and only a missing codec replaces it further down.
  fault.clear();
  s->m_AnswerFaultReason = ERR_CALL_SIGNAL_SDP;
  std::string ignored;  // the first fault is the one reported
  SdpAudioInfo a;
  const bool hasAudio = QXCallSdp::GetSdpAudioInfo(sdp, &a);
  // Audio the answer refused (port 0), a port no socket has, or an address that would need a
  // lookup: no RTP could flow, so the call must not be reported answered.
  if (s->m_CallType != 3) {
    // The tests run from the section to its port and then to the address. The address was stored
    // by DecodeSdpToSession before this call and is not part of `a`.
    if (!hasAudio)
      fault = "no audio";
    else if (a.port == 0)
      fault = "audio refused (port 0)";
    else if (a.port < 0 || a.port > 65535)
      fault = "an audio port outside 1-65535";
    else if (!platform::IsIpLiteral(s->m_audio.remoteIp))
      fault = "an audio address that is not an IP literal";
  }
  // FirstAudio cannot return null inside this block, since it applies the very test that made
  // hasAudio true.
  if (hasAudio) {
    s->m_audio.remotePort = Port16(a.port);
    // The first of the answer's formats this end offered, as RFC 3264 7 has the offerer send.
    const SdpMediaDescription& section = *FirstAudio(sdp);
    const WrittenPayload* chosen = nullptr;
    for (int pt : a.formats) {
      chosen = OfferedCodec(*s, section, pt);
      if (!chosen) continue;
      // The two numbers differ when the answer renumbers. If opus/48000/2 comes back as 109 with
      // maxplaybackrate=16000 and the 16000 entry was offered as 122, peerPayload is 109 and
      // ownPayload 122.
      s->m_audio.peerPayload = pt;
      s->m_audio.ownPayload = chosen->own;
      s->m_bAudioNegotiated = true;
      break;
    }
    // An earlier fault is kept together with its reason, since an audio section that was refused
    // may well name no usable codec either.
    if (!chosen && s->m_CallType != 3 && fault.empty()) {
      fault = "no codec of the offer";
      s->m_AnswerFaultReason = ERR_CALL_CODEC_MISSING;
    }
    // NACK needs this end's setting and the peer's rtcp-fb for the chosen type, so it can be
    // decided only after peerPayload is known.
    s->m_bAudioNackNegotiated = s->m_bAudioNack && GetFeedBack(sdp, s->m_audio.peerPayload, 1);
    const int te = QXCallSdp::FindSdpPayloadByName(sdp, "telephone-event");
    if (te >= 0) s->m_TelephoneEventPayload = te;
    std::string values;
    if (FindSdpAttrName(sdp, 1, "callid", &values)) s->m_PeerCallIdAttr = DropLast(values);
    // Both ends must have written RTP/SAVP; a crypto line in reply to a plain offer is not read.
    if (IsSavp(a.protocol) && IsSavp(s->m_audio.localProtocol) && FindSdpAttrName(sdp, 1, "crypto", &values))
      ReadAnswerCrypto(m, values, a.protocol, &s->m_audio, "audio", id, fault.empty() ? &fault : &ignored);
    QX_TRACE_INFO("<%-64s>RemoteAudioPayload=%d,AudioPayload=%d", id.c_str(), s->m_audio.peerPayload,
                  s->m_audio.ownPayload);
    const int red = QXCallSdp::FindSdpPayloadByName(sdp, "red");
    if (red >= 0) {
      s->m_RedRecvPayload = red;
      // For an answer the list is the negotiated audio type itself; ReadOffer instead takes it
      // from the peer's fmtp.
      s->m_RedRecvDesc = std::to_string(s->m_audio.peerPayload);
    }
  }
  SdpVideoInfo v;
  if (QXCallSdp::GetSdpVideoInfo(sdp, &v)) {
    TakeVideoPlaces(v, s, " ");
    if (s->m_HasX264) {
      // Index 0 is the first live video section and feeds the main picture; index 1 is the second
      // and feeds the share.
      const int first = QXCallSdp::FindSdpPayloadInSection(sdp, "H264", 2, 0);
      if (first >= 0) {
        s->m_video.peerPayload = first;
        s->m_video.ownPayload = 96;
        s->SetVideoCall(true);
      }
      const int second = QXCallSdp::FindSdpPayloadInSection(sdp, "H264", 2, 1);
      if (second >= 0) {
        s->m_share.peerPayload = second;
        s->SetVideoCall(true);
      }
    }
    // This runs after H264 and overwrites its main picture payloads, so VP8 wins when the answer
    // names both. The share keeps its H264 number.
    if (s->m_HasVP8) {
      const int vp8 = QXCallSdp::FindSdpPayloadByName(sdp, "VP8");
      if (vp8 >= 0) {
        s->m_video.peerPayload = vp8;
        s->m_video.ownPayload = 120;
        s->SetVideoCall(true);
      }
    }
    s->m_bVideoNackNegotiated = s->m_bVideoNack && GetFeedBack(sdp, s->m_video.peerPayload, 2);
    // This has to follow the codec steps, which may have marked the call as video: a refused or
    // inactive video section sets the type back to 0 whatever codecs it lists.
    if (v.port == 0 || FindSdpDirection(sdp, 2, "inactive")) s->m_CallType = 0;
    std::string values;
    // A video key or suite that cannot be used is traced, but goes to `ignored` and does not count
    // as a fault of the answer.
    if (IsSavp(v.protocol) && IsSavp(s->m_video.localProtocol) && FindSdpAttrName(sdp, 2, "crypto", &values))
      ReadAnswerCrypto(m, values, v.protocol, &s->m_video, "video", id, &ignored);
  } else if (!s->m_bRemoteOffer) {
    // This end offered video in its acceptance and the peer took none.
    s->m_CallType = 0;
  }
}

void ReadOffer(const SdpSession& sdp, QXcallsession* s) {
  const std::string& id = s->m_callId;
  SdpAudioInfo a;
  if (QXCallSdp::GetSdpAudioInfo(sdp, &a)) {
    // Positions count from 1 so that 0 can mean "not listed"; when a number is repeated, its first
    // place counts.
    int p121 = 0, p122 = 0, p18 = 0, p0 = 0;
    for (size_t i = 0; i < a.formats.size(); ++i) {
      const int f = a.formats[i];
      const int pos = static_cast<int>(i) + 1;
      QX_TRACE_INFO("<%-64s>audio format %d", id.c_str(), f);
      if (f == 121 && !p121) p121 = pos;
      if (f == 122 && !p122) p122 = pos;
      if (f == 18 && !p18) p18 = pos;
      if (f == 0 && !p0) p0 = pos;
    }
    // The order of 121 and 122 decides alone when both are listed; otherwise 18 must stand before
    // 0. So "0 18 121 122" sets the mark, and "121 0 18" does not. Both signs match the second
    // table of AudioHead.
    const bool mark = (p121 && p122) ? p121 < p122 : (p18 && p0 && p18 < p0);
    if (mark) s->m_PeerCodePolicy = 2;
    s->m_audio.remotePort = Port16(a.port);
    // Audio and video codecs share this list. It is emptied here, before the video part below adds
    // its own entries.
    s->m_RemoteCodeclist.clear();
    for (const auto& m : sdp.mediaList()) {
      if (m->mediaCode() != 1 || !Live(*m)) continue;
      for (const SdpRtpMap& r : m->attributes()->rtpMapList()) {
        if (!ValidPayload(r.payloadType())) continue;
        // Red is kept out of the codec list, as it only wraps other codecs. It is taken up only
        // when the peer's fmtp has a list for its number.
        if (SameName(r.encodingName(), "red")) {
          std::string list;
          if (RedListOf(sdp, r.payloadType(), &list)) {
            s->m_RedRecvPayload = r.payloadType();
            s->m_RedRecvDesc = list;
            QX_TRACE_INFO("<%-64s>red=%d,list=%s", id.c_str(), r.payloadType(), list.c_str());
          }
          continue;
        }
        // The rate stored is that of the codec entry, so opus/48000/2 with maxplaybackrate=8000 is
        // listed as 8000. rfcOpus keeps how the peer wrote it, which the rate no longer shows.
        RemoteCodec c = Codec(r.encodingName(), CodecRate(*m, r), r.payloadType(), GetFeedBack(sdp, r.payloadType(), 1), 0);
        c.rfcOpus = IsRfcOpus(r);
        s->m_RemoteCodeclist.push_back(c);
        s->m_bAudioNegotiated = true;
      }
    }
    struct Static {
      int pt;
      const char* name;
      int rate;
    };
    static const Static kStatic[] = {{0, "PCMU", 8000},   {8, "PCMA", 8000},    {18, "G729", 8000},
                                     {111, "SILK", 8000}, {113, "SILK", 16000}, {121, "OPUS", 8000},
                                     {122, "OPUS", 16000}, {124, "OPUS", 48000}};
    for (const Static& st : kStatic) {
      // This covers formats on the m= line that came without an rtpmap. A number already listed is
      // skipped, so the peer's own mapping wins. Only 0, 8 and 18 are static in RFC 3551; the
      // others rely on this system's own numbering.
      if (!QXCallSdp::HasSdpFormat(a.formats, st.pt) || s->hasCodecNumber(st.pt)) continue;
      s->m_RemoteCodeclist.push_back(Codec(st.name, st.rate, st.pt, GetFeedBack(sdp, st.pt, 1), 0));
      s->m_bAudioNegotiated = true;
    }
    std::string values;
    if (FindSdpAttrName(sdp, 1, "callid", &values)) s->m_PeerCallIdAttr = DropLast(values);
    if (FindSdpAttrName(sdp, 1, "caller", &values)) s->m_PeerCallerAttr = DropLast(values);
    if (IsSavp(a.protocol) && FindSdpAttrName(sdp, 1, "crypto", &values) && !values.empty()) {
      // The answer picks the suite and the key out of the whole text.
      s->m_audio.remoteProtocol = a.protocol;
      // Until that choice is made, suite 0 means undecided and remoteKey holds the raw attribute
      // text, unlike after ReadAnswerCrypto, where it is a single checked key.
      s->m_audio.remoteSuite = 0;
      s->m_audio.remoteKey = values;
      QX_TRACE_INFO("<%-64s>audio offers SRTP,transport=%s", id.c_str(), a.protocol.c_str());
    }
  }
  SdpVideoInfo v;
  if (QXCallSdp::GetSdpVideoInfo(sdp, &v)) {
    TakeVideoPlaces(v, s, "");
    // The index advances only for sections with a port and attributes, the same count
    // FindSdpPayloadInSection uses. A section with port 0 turns video off, but a live one after it
    // turns video on again.
    int index = 0;
    for (const auto& m : sdp.mediaList()) {
      if (m->mediaCode() != 2) continue;
      if (m->port() == 0) {
        s->SetVideoCall(false);
        continue;
      }
      if (!m->attributes()) continue;
      for (const SdpRtpMap& r : m->attributes()->rtpMapList()) {
        if (!ValidPayload(r.payloadType())) continue;
        s->m_RemoteCodeclist.push_back(
            Codec(r.encodingName(), r.clockRate(), r.payloadType(), GetFeedBack(sdp, r.payloadType(), 2), index));
        s->SetVideoCall(true);
      }
      ++index;
    }
    // These are this system's own numbers for H264 and VP8, for a peer that lists them without an
    // rtpmap. They get index 0 because v.formats comes from the first video section.
    static const int kStaticVideo[] = {96, 120};
    for (int pt : kStaticVideo) {
      if (!QXCallSdp::HasSdpFormat(v.formats, pt) || s->hasCodecNumber(pt)) continue;
      s->m_RemoteCodeclist.push_back(Codec(pt == 96 ? "H264" : "VP8", 90000, pt, GetFeedBack(sdp, pt, 2), 0));
      s->SetVideoCall(true);
    }
    std::string values;
    if (IsSavp(v.protocol) && FindSdpAttrName(sdp, 2, "crypto", &values) && !values.empty()) {
      s->m_video.remoteProtocol = v.protocol;
      s->m_video.remoteSuite = 0;
      s->m_video.remoteKey = values;
      QX_TRACE_INFO("<%-64s>video offers SRTP,transport=%s", id.c_str(), v.protocol.c_str());
    }
  }
}

}  // namespace

// ---- lookups ----

// A media-level c= line overrides the session's for its own section (RFC 4566 5.7).
bool QXCallSdp::GetSdpAudioAddress(const SdpSession& sdp, std::string* address) {
  for (const auto& m : sdp.mediaList()) {
    if (m->mediaCode() == 1 && m->connection() && !m->connection()->address().empty()) {
      *address = m->connection()->address();
      return true;
    }
  }
  if (sdp.connection() && !sdp.connection()->address().empty()) {
    *address = sdp.connection()->address();
    return true;
  }
  // `address` is left untouched here, and DecodeSdpToSession then keeps the addresses the session
  // already had.
  return false;
}

bool QXCallSdp::GetSdpAudioInfo(const SdpSession& sdp, SdpAudioInfo* info) {
  *info = SdpAudioInfo();
  for (const auto& m : sdp.mediaList()) {
    // The port is not tested, so a section with port 0 is still reported. That is how ReadAnswer
    // tells refused audio from no audio at all.
    if (m->mediaCode() != 1 || !m->attributes()) continue;
    info->port = m->port();
    info->formats = Formats(*m);
    // Sendonly and inactive both say that the peer will not receive, which is what being held
    // means for this end.
    info->held = m->attributes()->isSendOnly() || m->attributes()->isInactive();
    info->protocol = m->protocolText();
    return true;
  }
  return false;
}

int QXCallSdp::FindSdpPayloadByName(const SdpSession& sdp, std::string_view name) { return FindPayload(sdp, name, -1); }

int QXCallSdp::FindSdpPayloadByNameRate(const SdpSession& sdp, std::string_view name, int clockRate) {
  return FindPayload(sdp, name, clockRate);
}

int QXCallSdp::FindSdpPayloadInSection(const SdpSession& sdp, std::string_view name, int mediaCode, int index) {
  int n = 0;
  for (const auto& m : sdp.mediaList()) {
    if (m->mediaCode() != mediaCode || !Live(*m)) continue;
    // The counter moves on for each live section of this medium, whether or not it has the codec,
    // so `index` picks a section and not a match. If that section lacks the name, the search ends
    // with -1.
    if (n++ != index) continue;
    for (const SdpRtpMap& r : m->attributes()->rtpMapList())
      if (ValidPayload(r.payloadType()) && SameName(r.encodingName(), name)) return r.payloadType();
    return -1;
  }
  return -1;
}

bool QXCallSdp::HasSdpFormat(const std::vector<int>& formats, int payloadType) {
  for (int f : formats)
    if (f == payloadType) return true;
  return false;
}

bool QXCallSdp::GetSdpVideoInfo(const SdpSession& sdp, SdpVideoInfo* info) {
  *info = SdpVideoInfo();
  bool first = true;
  for (const auto& m : sdp.mediaList()) {
    if (m->mediaCode() != 2 || !m->attributes()) continue;
    if (m->connection()) info->address = m->connection()->address();
    // Main picture and share are told apart by their order alone; the content attribute is not
    // looked at. A later section gives only its port.
    if (first) {
      info->port = m->port();
      info->protocol = m->protocolText();
      info->formats = Formats(*m);
      first = false;
    } else {
      info->sharePort = m->port();
    }
  }
  return !first;
}

// ---- the reader ----

int QXCallSdp::DecodeSdpToSession(const SdpSession* sdp, QXcallsession* s) {
  // A missing session is an error, but a missing description is a success that changes nothing.
  if (!s) return -1;
  if (!sdp) return 0;
  s->m_VideoFormatlist.clear();
  std::string address;
  // The addresses must be set before the readers run: ReadAnswer checks the audio address, and
  // TakeVideoPlaces may replace the video and share addresses with those of their own sections.
  if (GetSdpAudioAddress(*sdp, &address)) {
    s->m_audio.remoteIp = address;
    // Video and share without a c= line of their own go to the session's address.
    if (sdp->connection() && !sdp->connection()->address().empty()) address = sdp->connection()->address();
    s->m_video.remoteIp = address;
    s->m_share.remoteIp = address;
  }
  // The calling end takes the description as an answer and matches it against what it wrote. The
  // called end only lists the peer's codecs and keys, leaving the choice for its own answer.
  if (s->m_bCaller)
    ReadAnswer(*sdp, s);
  else
    ReadOffer(*sdp, s);
  ReadSsrc(*sdp, s);
  return 0;
}

}  // namespace qx::call
