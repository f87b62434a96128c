// The first offer of a call, and the pieces every builder of call_sdp shares.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "call/call_sdp_parts.h"
#include "call/call_session.h"
#include "call/call_state_machine.h"
#include "foundation/base64.h"
#include "foundation/trace.h"

namespace qx::call {

namespace sdpparts {

// The size is tested first because a string_view need not end in a zero. It also keeps longer
// profile names such as RTP/SAVPF out, while upper and lower case are taken alike.
bool IsSavp(std::string_view protocol) {
  return protocol.size() == 8 && strncasecmp(protocol.data(), "RTP/SAVP", 8) == 0;
}

bool ValidPayload(int payloadType) { return payloadType >= 0 && payloadType <= 127; }

void WriteSessionLevel(SdpSession* sdp, QXCallStateMachine& machine) {
  const std::string user = machine.LocalUserId();
  if (!user.empty()) sdp->setOriginUser(user);
  sdp->setSessionVersion(0);
  std::string ip = machine.LocalIP();
  if (ip.empty()) ip = "127.0.0.1";  // no address given yet
  sdp->setOriginAddress(ip);
  sdp->setSessionName(machine.m_MediaVersion);
  // The c= line repeats the origin's address. NewSection adds no c= line, so this one holds for
  // the sections of the offer.
  SdpConnection c;
  c.setNetworkType(1);
  c.setAddressType(1);
  c.setAddress(ip);
  sdp->setConnection(c);
}

// The peer's mark counts only when the setting is 0 and the machine is on Wi-Fi; off Wi-Fi the
// result is 2 with or without it.
int EffectivePolicy(QXCallStateMachine& machine, bool peerOrderMark) {
  const int policy = machine.settings().codecPolicy();
  if (policy != 0) return policy;
  return machine.m_bWifi && !peerOrderMark ? 1 : 2;
}

// Both tables hold the same five types and differ only in order; a policy other than 1 gets the
// second. They are static so that the returned pointer stays valid, and the caller has to know the
// length of five.
const int* AudioHead(int policy) {
  static const int kPolicy1[5] = {124, 122, 121, 0, 18};
  static const int kPolicy2[5] = {121, 18, 122, 124, 0};
  return policy == 1 ? kPolicy1 : kPolicy2;
}

// Numbers without a case, 116 for red and 106 for telephone-event among them, give false, so the
// builder writes those two without asking here.
bool CodecOn(const QXcallsession& s, int payloadType) {
  switch (payloadType) {
    case 124: return s.m_HasOpus48k;
    case 122: return s.m_HasOpus16k;
    case 121: return s.m_HasOpus8k;
    case 0: return s.m_HasPCMU;
    case 18: return s.m_HasG729;
    case 113: return s.m_HasSilk16k;
    case 111: return s.m_HasSilk8k;
    case 97: return s.m_HasIlbc;
    case 8: return s.m_HasPCMA;
    case 105: return s.m_HasAMR;
    case 96: return s.m_HasX264;
    case 120: return s.m_HasVP8;
    default: return false;
  }
}

SdpMediaDescription NewSection(const char* media, int port, const std::string& protocol) {
  SdpMediaDescription section;
  section.clearFormats();
  section.setMediaName(media);
  section.setPort(port);
  if (protocol.empty()) {
    section.setProtocolCode(SdpMediaDescription::kRtpAvp);
    section.setProtocolIfPortValid(SdpMediaDescription::kRtpAvp);
  } else {
    section.setProtocol(protocol);
  }
  return section;
}

SdpRtpMap RtpMap(int payloadType, std::string_view name, int clockRate) {
  SdpRtpMap m;
  m.setPayloadType(payloadType);
  m.setEncodingName(name);
  m.setClockRate(clockRate);
  return m;
}

WrittenPayload AudioPayload(int payloadType, std::string_view name, int rate, int own, bool legacyOpus) {
  WrittenPayload w;
  w.payloadType = payloadType;
  w.own = own;
  w.name = std::string(name);
  w.clockRate = rate;
  if (!IsOpus(name) || legacyOpus) return w;
  w.name = "opus";
  w.clockRate = 48000;
  w.channels = 2;
  // The 16000 entry as type 122 becomes opus/48000/2 with the fmtp "122
  // maxplaybackrate=16000;sprop-maxcapturerate=16000". The 48000 entry needs no fmtp, since it has
  // no limit to tell.
  if (rate > 0 && rate < 48000) {
    const std::string r = std::to_string(rate);
    w.fmtp = std::to_string(payloadType) + " maxplaybackrate=" + r + ";sprop-maxcapturerate=" + r;
  }
  return w;
}

void WriteAudioPayload(QXcallsession* s, MediaAttributes* attrs, const WrittenPayload& fresh) {
  // The payload number alone decides. Once it has been written, the stored form goes out again
  // even if `fresh` differs, so a number keeps its meaning through the call.
  const WrittenPayload* w = s->writtenAudio(fresh.payloadType);
  if (!w) {
    s->m_audioWritten.push_back(fresh);
    w = &s->m_audioWritten.back();
  }
  SdpRtpMap map = RtpMap(w->payloadType, w->name, w->clockRate);
  // A count of 0 stands for none, and the rtpmap then goes out without its channel part.
  if (w->channels > 0) map.setChannels(w->channels);
  attrs->addRtpMap(map);
  if (!w->fmtp.empty()) attrs->addAttribute("fmtp", w->fmtp);
}

bool IsOpus(std::string_view name) { return name.size() == 4 && strncasecmp(name.data(), "opus", 4) == 0; }

bool IsRfcOpus(const SdpRtpMap& map) {
  return IsOpus(map.encodingName()) && map.clockRate() == 48000 && (map.channels() == 2 || map.channels() == 0);
}

int MaxPlaybackRate(const SdpMediaDescription& section, int payloadType) {
  if (!section.attributes()) return 0;
  // The blank makes the number match as a whole: a search for 12 must not hit the fmtp of 121 or
  // 122.
  const std::string number = std::to_string(payloadType) + " ";
  for (const auto& a : section.attributes()->attributeList()) {
    if (strcasecmp(a->name().c_str(), "fmtp") != 0 || a->value().compare(0, number.size(), number) != 0) continue;
    // The name counts only at the start of a parameter, after a blank or a ";", so a longer name
    // that merely ends in these letters is not read as this one.
    const size_t at = a->value().find("maxplaybackrate=");
    if (at == std::string::npos || (at > 0 && a->value()[at - 1] != ' ' && a->value()[at - 1] != ';')) continue;
    // 16 is the length of "maxplaybackrate=". strtol stops at the next ";", so "16000;x" gives
    // 16000. A value above 48000 is capped there, and zero, a negative number or plain text counts
    // as no limit.
    const long rate = std::strtol(a->value().c_str() + at + 16, nullptr, 10);
    return rate > 0 && rate <= 48000 ? static_cast<int>(rate) : rate > 48000 ? 48000 : 0;
  }
  return 0;
}

// In-between values go to the next higher entry: 12000 gives 16000 and 24000 gives 48000. A limit
// of 0 means "none named" and would come out as 8000, so CodecRate and OfferedOpus sort it out
// before calling.
int OpusEntryRate(int maxPlaybackRate) {
  return maxPlaybackRate <= 8000 ? 8000 : maxPlaybackRate <= 16000 ? 16000 : 48000;
}

// The fmtp is asked before the number: opus/48000/2 as type 121 gives 16000 with
// maxplaybackrate=16000, and 8000 only when no limit is named.
int CodecRate(const SdpMediaDescription& section, const SdpRtpMap& map) {
  if (!IsRfcOpus(map)) return map.clockRate();
  if (const int rate = MaxPlaybackRate(section, map.payloadType())) return OpusEntryRate(rate);
  return map.payloadType() == 121 ? 8000 : map.payloadType() == 122 ? 16000 : 48000;
}

std::string Nack(int payloadType) { return std::to_string(payloadType) + " nack"; }

std::string H264Fmtp(int payloadType, QXCallStateMachine& machine) {
  // Each of the three values is masked to one byte, so six hex digits and the ending zero fit the
  // buffer. For example 66, 0 and 31 give 42001F.
  char level[8];
  std::snprintf(level, sizeof level, "%02X%02X%02X", machine.settings().profileIndication() & 0xFF,
                machine.settings().profileCompatibility() & 0xFF, machine.settings().levelIdc() & 0xFF);
  return std::to_string(payloadType) + " profile-level-id=" + level + "; packetization-mode=1";
}

std::string SuiteName(QXCallStateMachine& machine, int suite) {
  std::string name;
  if (machine.CryptoTypeInt2String(suite, &name) != 0) name.clear();
  return name;
}

std::string NewKey(int suite) {
  std::string key;
  if (!QXCallStateMachine::CryptokeyGenerate(&key, suite >= 3 ? 46 : 30, true)) key.clear();
  return key;
}

bool KeyFitsSuite(const std::string& key, int suite) {
  std::string raw;
  if (suite < 1 || suite > 4 || !Base64DecodeBytes(key, &raw)) return false;
  const bool fits = raw.size() == (suite >= 3 ? 46u : 30u);
  std::fill(raw.begin(), raw.end(), '\0');
  return fits;
}

// The tag can be a fixed 1 because OfferCrypto writes a single suite per section. ReadAnswerCrypto
// cuts an answer apart at the same blank and "inline:".
std::string CryptoValue(const std::string& suiteName, const std::string& key) {
  return "1 " + suiteName + " inline:" + key;
}

std::string DropLast(std::string text) {
  // pop_back on an empty string is undefined, so an empty text is handed back as it is.
  if (!text.empty()) text.pop_back();
  return text;
}

}  // namespace sdpparts

using namespace sdpparts;

namespace {

// The tail of the offer's audio order, after the policy's five.
constexpr int kOfferTail[] = {113, 111, 97, 8, 105};

// The crypto line of one section, with a key of its own; the key goes into the session only.
// A suite outside 1..4 is taken as 2, the suite SRTP defaults to.
void OfferCrypto(QXCallStateMachine& m, MediaAttributes* attrs, SessionMedia* media, const std::string& transport) {
  int chosen = m.settings().srtpCryptoType();
  if (chosen < 1 || chosen > 4) chosen = 2;
  const std::string name = SuiteName(m, chosen);
  std::string fresh = NewKey(chosen);
  // Without a key the section still says RTP/SAVP, so a plain answer ends the call.
  if (!fresh.empty()) attrs->addAttribute("crypto", CryptoValue(name, fresh));
  // The suite is stored after the fallback to 2, because ReadAnswerCrypto accepts only an answer
  // that names exactly this one.
  media->localProtocol = transport;
  media->localSuite = chosen;
  media->localKey = std::move(fresh);
}

void AddH264(QXCallStateMachine& m, const QXcallsession& s, SdpMediaDescription* media, MediaAttributes* attrs) {
  // The session's switch and the machine's codec entry are both needed; if one is missing, the
  // section is left without type 96 altogether.
  if (!s.m_HasX264 || !m.GetCodecInstVideo(96)) return;
  attrs->addAttribute("fmtp", H264Fmtp(96, m));
  media->addFormatNumber(96);
  attrs->addRtpMap(RtpMap(96, "H264", 90000));
  if (s.m_bVideoNack) attrs->addAttribute("rtcp-fb", Nack(96));
}

}  // namespace

// Sections go out as audio, video and, for call type 7, slides. The result is -1 for a null
// argument or identifiers that are too long, else 0.
int QXCallSdp::BuilderSdpRequest(SdpSession* sdp, int mediaFlags, QXcallsession* s) {
  if (!sdp || !s) return -1;
  QXCallStateMachine& m = *s->machine();
  if (s->m_callId.size() > kMaxIdText || s->m_Caller.size() > kMaxIdText) {
    // Nothing is cut: a call whose identifiers do not fit is ended instead.
    QX_TRACE_ERR("<%-64.64s>BuilderSdpRequest,callid or caller over %d characters", s->m_callId.c_str(),
                 static_cast<int>(kMaxIdText));
    s->SendInternalError(0);
    return -1;
  }
  WriteSessionLevel(sdp, m);
  const std::string transport = m.settings().transportProtocol();
  const bool srtp = IsSavp(transport);

  if (mediaFlags & kSdpFlagAudio) {
    SdpMediaDescription media = NewSection("audio", s->m_audio.localPort, transport);
    MediaAttributes attrs;
    std::string redList;
    // The order of the calls is the order of the formats, and so the preference the peer sees. A
    // codec that is switched off or has no entry is skipped before anything is written, so no
    // format or rtpmap is left behind for it.
    auto offer = [&](int pt) {
      if (!CodecOn(*s, pt)) return;
      auto codec = m.GetCodecInst(pt);
      if (!codec) return;
      media.addFormatNumber(pt);
      WriteAudioPayload(s, &attrs, AudioPayload(pt, codec->name, codec->plfreq, pt));
      if (s->m_bAudioNack) attrs.addAttribute("rtcp-fb", Nack(pt));
      // Only types really offered get into the red list. With both on, policy 1 gives "122/121"
      // and policy 2 gives "121/122".
      if (pt == 122 || pt == 121) {
        if (!redList.empty()) redList += '/';
        redList += std::to_string(pt);
      }
    };
    const int* head = AudioHead(EffectivePolicy(m, false));
    for (int i = 0; i < 5; ++i) offer(head[i]);
    for (int pt : kOfferTail) offer(pt);
    // Red has to follow the codecs, since redList is complete only after the last of them was
    // offered.
    if (s->m_bRed) {
      if (auto red = m.GetCodecInst(kRedPayload)) {
        media.addFormatNumber(kRedPayload);
        // The -1 keeps red out of the codec choice: OfferedCodec passes over entries with a
        // negative `own`.
        WrittenPayload w = AudioPayload(kRedPayload, red->name, red->plfreq, -1);
        w.fmtp = std::to_string(kRedPayload) + " " + redList;
        WriteAudioPayload(s, &attrs, w);
        s->m_RedSendPayload = kRedPayload;
        s->m_RedSendDesc = redList;
      }
    }
    // A telephone-event number already known from the peer is used again, so both ends share one;
    // 106 is for when there is none. A clock rate of 0 is taken as nothing found.
    int te = kDefaultTelephoneEvent;
    const RemoteCodec peerTe = s->findMatchingCodecbyStr("telephone-event");
    if (peerTe.clockRate != 0 && ValidPayload(peerTe.payloadType)) te = peerTe.payloadType;
    media.addFormatNumber(te);
    WriteAudioPayload(s, &attrs, AudioPayload(te, "telephone-event", 8000, -1));
    attrs.addAttribute("callid", s->m_callId);
    attrs.addAttribute("caller", s->m_Caller);
    if (srtp) OfferCrypto(m, &attrs, &s->m_audio, transport);
    attrs.setSendRecv();
    media.setAttributes(attrs);
    sdp->addMedia(media);
  }

  if (mediaFlags & kSdpFlagVideo) {
    SdpMediaDescription media = NewSection("video", s->m_video.localPort, transport);
    MediaAttributes attrs;
    if (s->m_CallType == 7) attrs.addAttribute("content", "main");
    // VP8 is added before H264 and therefore stands first when both are on.
    if (s->m_HasVP8 && m.GetCodecInstVideo(120)) {
      media.addFormatNumber(120);
      attrs.addRtpMap(RtpMap(120, "VP8", 90000));
      if (s->m_bVideoNack) attrs.addAttribute("rtcp-fb", Nack(120));
    }
    AddH264(m, *s, &media, &attrs);
    if (srtp) OfferCrypto(m, &attrs, &s->m_video, transport);
    attrs.setSendRecv();
    media.setAttributes(attrs);
    sdp->addMedia(media);

    if (s->m_CallType == 7) {
      // The slides section must come after the main one, because GetSdpVideoInfo takes the first
      // video section as the main picture and a later one as the share. It offers H264 only, on
      // the share's own port.
      SdpMediaDescription slides = NewSection("video", s->m_share.localPort, transport);
      MediaAttributes sattrs;
      sattrs.addAttribute("content", "slides");
      AddH264(m, *s, &slides, &sattrs);
      sattrs.setSendRecv();
      slides.setAttributes(sattrs);
      sdp->addMedia(slides);
    }
  }
  return 0;
}

}  // namespace qx::call
