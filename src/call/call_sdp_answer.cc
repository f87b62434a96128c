// The answer to the peer's first offer: one audio codec and at most one codec per video
// section, chosen from what the reading of the offer left in the session.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "call/call_sdp_parts.h"
#include "call/call_session.h"
#include "call/call_state_machine.h"
#include "foundation/trace.h"

namespace qx::call {

using namespace sdpparts;

namespace {

// Writes the answer section by section, audio, then video, then slides, from the codecs, keys and
// flags that the reading of the offer left in the session. For audio this end's codecs are tried
// in its own order of preference; each number leads through the candidate table to a name and rate
// looked up among the peer's codecs, and the first match wins. Video prefers VP8 to H264. Chosen
// payload numbers, keys and NACK results go back into the session, so the offer must be read
// first. A false return can leave both the description and the session partly filled.
struct AudioCandidate {
  // This end's own payload number, by which the session and the machine are asked about the codec.
  int own;
  const char* lookup;  // the peer's codec name
  int clockRate;       // 0: any
  const char* written;
};

// OPUS and SILK have one entry per rate because each rate has its own number here. The order of
// the rows decides no preference; the order array in BuilderSdpResponse does.
const AudioCandidate kAudioCandidates[] = {
    {124, "OPUS", 48000, "OPUS"}, {122, "OPUS", 16000, "OPUS"}, {121, "OPUS", 8000, "OPUS"},
    {0, "PCMU", 0, "PCMU"},       {18, "G729", 0, "G729"},      {113, "SILK", 16000, "SILK"},
    {111, "SILK", 8000, "SILK"},  {8, "PCMA", 0, "PCMA"},       {97, "ilbc", 0, "ilbc"},
    {105, "AMR", 0, "AMR"},
};

const AudioCandidate& CandidateOf(int own) {
  for (const AudioCandidate& c : kAudioCandidates)
    if (c.own == own) return c;
  // A number without a row yields 124, OPUS at 48000, rather than an error, so each number in the
  // builder's order needs a row.
  return kAudioCandidates[0];
}

// A copy: the lookups may hand out the shared empty entry.
RemoteCodec PeerCodec(const QXcallsession& s, const AudioCandidate& c) {
  if (!c.clockRate) return s.findMatchingCodecbyStr(c.lookup);
  RemoteCodec found = s.findMatchingCodecbyName2(c.lookup, c.clockRate);
  // A clock rate of 0 marks the empty entry, meaning not found. The wider search below is for OPUS
  // alone.
  if (found.clockRate != 0 || !IsOpus(c.lookup)) return found;
  // RFC 7587's opus is one codec at every rate up to what its receiver plays back: an entry
  // that plays back at least this rate takes it.
  for (const RemoteCodec& r : s.m_RemoteCodeclist)
    if (r.rfcOpus && r.clockRate >= c.clockRate) return r;
  return found;
}

// Whether the peer's RED list ("122/121", perhaps with a leading blank) names `payloadType`.
bool RedListHas(const std::string& list, int payloadType) {
  size_t start = 0;
  // For "122/121" the items start at 0 and 4; after the last one start becomes 8, past the size of
  // 7, and the loop ends.
  while (start <= list.size()) {
    size_t end = list.find('/', start);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(start, end - start);
    const size_t first = item.find_first_not_of(' ');
    const size_t last = item.find_last_not_of(' ');
    // An empty or blank item, as in "122//121", is skipped rather than read as payload 0.
    if (first != std::string::npos) {
      item = item.substr(first, last - first + 1);
      char* stop = nullptr;
      const long n = std::strtol(item.c_str(), &stop, 10);
      // The whole item must be a number: "121x" leaves stop on the x and does not match 121.
      if (stop && *stop == '\0' && !item.empty() && n == payloadType) return true;
    }
    start = end + 1;
  }
  return false;
}

// The peer's SDES suite and key out of its crypto text ("<tag> <suite> inline:<key>[|...];...").
// The suite this end is set to wins when the peer offers it. False when nothing sound is there.
bool PickPeerCrypto(QXCallStateMachine& m, const std::string& text, int* suite, std::string* key) {
  int chosen = 0;
  std::string name = SuiteName(m, m.settings().srtpCryptoType());
  // The name must not be empty, because strcasestr finds an empty text in any string.
  if (!name.empty() && strcasestr(text.c_str(), name.c_str())) {
    chosen = m.settings().srtpCryptoType();
  } else {
    // Falls back to suites 1 to 4, the lowest number first, whatever order the peer listed them
    // in. The loop ends before name is overwritten, so name still belongs to the chosen suite
    // below.
    for (int i = 1; i <= 4 && chosen == 0; ++i) {
      name = SuiteName(m, i);
      if (strcasestr(text.c_str(), name.c_str())) chosen = i;
    }
  }
  if (chosen == 0) return false;
  const char* from = strcasestr(text.c_str(), name.c_str());
  // Cutting the text at the suite's name makes the next "inline:" the one that follows it, not
  // that of an earlier entry.
  const std::string rest = from;
  const size_t inl = rest.find("inline:");
  if (inl == std::string::npos) return false;
  // The key runs up to the semicolon, and an entry without one is refused. In "X inline:abcd;" inl
  // is 2 and end is 13, so the key is the 4 characters from position 9.
  const size_t end = rest.find(';', inl + 7);
  if (end == std::string::npos) return false;
  std::string checked;
  // The key must be readable and fit the chosen suite; the outputs are written after both tests,
  // so a failure leaves them as they were.
  if (!QXCallStateMachine::ReadCryptoKey(rest.substr(inl + 7, end - inl - 7), &checked) ||
      !KeyFitsSuite(checked, chosen))
    return false;
  *suite = chosen;
  *key = std::move(checked);
  return true;
}

// Answers the peer's SDES offer of one medium; false leaves the section plain.
// The peer's offer was read into the record's remote protocol and key (the key holding the
// crypto attribute's values until then).
bool AnswerCrypto(QXCallStateMachine& m, const std::string& transport, MediaAttributes* attrs,
                  SdpMediaDescription* section, SessionMedia* media, const char* what, const std::string& callId) {
  // Three things are needed: a secure profile set at this end, one in the peer's offer, and crypto
  // text from the peer.
  if (!IsSavp(transport) || !IsSavp(media->remoteProtocol) || media->remoteKey.empty()) return false;
  int suite = 0;
  std::string peerKey;
  if (!PickPeerCrypto(m, media->remoteKey, &suite, &peerKey)) {
    QX_TRACE_ERR("<%-64s>%s: the peer's crypto attribute holds no usable suite and key", callId.c_str(), what);
    return false;
  }
  // This end makes a key of its own for the peer's suite, as each SDES side sends the key for its
  // own direction. Everything that can return false comes before the first change to section or
  // session.
  std::string own = NewKey(suite);
  if (own.empty()) return false;
  attrs->addAttribute("crypto", CryptoValue(SuiteName(m, suite), own));
  section->setProtocol(transport);
  media->localProtocol = transport;
  media->localSuite = suite;
  media->localKey = std::move(own);
  media->remoteSuite = suite;
  // The crypto text gives way to the checked key here. A second run without a new reading of the
  // offer would search the key itself for a suite name.
  media->remoteKey = std::move(peerKey);
  QX_TRACE_INFO("<%-64s>%s SRTP answered,transport=%s,suite=%d", callId.c_str(), what, transport.c_str(), suite);
  return true;
}

}  // namespace

bool QXCallSdp::BuilderSdpResponse(SdpSession* sdp, int mediaFlags, QXcallsession* s) {
  if (!sdp || !s) return false;
  // The machine is used without a test, so the session must belong to one.
  QXCallStateMachine& m = *s->machine();
  const char* id = s->m_callId.c_str();
  if (!s->m_bAudioNegotiated && !s->IsVideoCall()) {
    QX_TRACE_ERR("<%-64s>audio,HaveAudio=%d,HaveVideo=%d", id, 0, 0);
    return false;
  }
  if (s->m_callId.size() > kMaxIdText) {
    QX_TRACE_ERR("<%-64.64s>BuilderSdpResponse,callid over %d characters", id, static_cast<int>(kMaxIdText));
    return false;
  }
  // From here on the description is being written; a caller that gets false has to discard it.
  WriteSessionLevel(sdp, m);
  QX_TRACE_INFO("<%-64s>BuilderSdpResponse,HaveAudio=%d", id, s->m_bAudioNegotiated ? 1 : 0);
  const std::string transport = m.settings().transportProtocol();

  if ((mediaFlags & kSdpFlagAudio) && s->m_bAudioNegotiated) {
    SdpMediaDescription media = NewSection("audio", s->m_audio.localPort);
    MediaAttributes attrs;
    const int* head = AudioHead(EffectivePolicy(m, s->m_PeerCodePolicy == 2));
    // The first five numbers depend on the policy, the other five are fixed: SILK at 16000 and
    // 8000, PCMA, ilbc, AMR. The peer's own order has no say.
    const int order[10] = {head[0], head[1], head[2], head[3], head[4], 113, 111, 8, 97, 105};
    const AudioCandidate* chosen = nullptr;
    RemoteCodec peer;
    for (int own : order) {
      const AudioCandidate& c = CandidateOf(own);
      // Skips a codec that is off for this session or that the machine does not have.
      if (!CodecOn(*s, own) || !m.GetCodecInst(own)) continue;
      RemoteCodec found = PeerCodec(*s, c);
      // Rate 0 means the peer did not offer it. The payload number comes from the peer, so its
      // range is checked before it is written.
      if (found.clockRate == 0 || !ValidPayload(found.payloadType)) continue;
      if (own == 0) QX_TRACE_INFO("<%-64s>PCMU,rate=%d", id, found.clockRate);
      chosen = &c;
      peer = found;
      break;
    }
    if (!chosen) {
      QX_TRACE_ERR("<%-64s>audio,setflag=%d", id, 0);
      return false;
    }
    // The answer carries the peer's number while the session keeps both. If the peer offers OPUS
    // 48000 as 109, 109 is written, peerPayload is 109 and ownPayload is 124.
    s->m_audio.peerPayload = peer.payloadType;
    s->m_audio.ownPayload = chosen->own;
    media.addFormatNumber(peer.payloadType);
    // A candidate without a rate of its own, such as PCMU, is written with the rate the peer gave.
    WriteAudioPayload(s, &attrs,
                      AudioPayload(peer.payloadType, chosen->written, chosen->clockRate ? chosen->clockRate : peer.clockRate,
                                   chosen->own, !peer.rfcOpus));
    // NACK needs the session's switch and the peer's mark on this very codec.
    if (s->m_bAudioNack && peer.nack) {
      attrs.addAttribute("rtcp-fb", Nack(peer.payloadType));
      s->m_bAudioNackNegotiated = true;
    }
    // RED is answered just when the peer's list names the codec chosen above, so this has to
    // follow the choice.
    if (s->m_bRed && m.GetCodecInst(kRedPayload) && s->m_RedRecvPayload > 0 && !s->m_RedRecvDesc.empty() &&
        RedListHas(s->m_RedRecvDesc, peer.payloadType)) {
      media.addFormatNumber(s->m_RedRecvPayload);
      WrittenPayload red = AudioPayload(s->m_RedRecvPayload, "red", 8000, -1);
      // With RED at 116 and the codec at 109 the line reads "116 109", both the peer's numbers.
      // The send fields below hold this end's numbers instead.
      red.fmtp = std::to_string(s->m_RedRecvPayload) + " " + std::to_string(peer.payloadType);
      WriteAudioPayload(s, &attrs, red);
      s->m_RedSendPayload = kRedPayload;
      s->m_RedSendDesc = std::to_string(chosen->own);
    }
    const RemoteCodec te = s->findMatchingCodecbyStr("telephone-event");
    // Telephone events are added beside whichever codec won, under the peer's number. Without a
    // match the answer simply lacks them.
    if (te.clockRate != 0 && ValidPayload(te.payloadType)) {
      s->m_TelephoneEventPayload = te.payloadType;
      media.addFormatNumber(te.payloadType);
      WriteAudioPayload(s, &attrs, AudioPayload(te.payloadType, "telephone-event", 8000, -1));
    }
    attrs.addAttribute("callid", s->m_callId);
    AnswerCrypto(m, transport, &attrs, &media, &s->m_audio, "audio", id);
    attrs.setSendRecv();
    media.setAttributes(attrs);
    sdp->addMedia(media);
  }

  // Needs the caller's flag, a video call and at least one of the two codecs in the session;
  // otherwise the branch for video not taken up may apply.
  if ((mediaFlags & kSdpFlagVideo) && s->IsVideoCall() && (s->m_HasX264 || s->m_HasVP8)) {
    SdpMediaDescription media = NewSection("video", s->m_video.localPort);
    MediaAttributes attrs;
    if (s->m_CallType == 7) attrs.addAttribute("content", "main");
    int own = -1;
    const char* name = nullptr;
    RemoteCodec peer = s->findMatchingCodecbyStr("VP8");
    // VP8 wins when the peer, the session and the machine all have it; if one of them lacks it,
    // H264 is put to the same three tests.
    if (peer.clockRate != 0 && s->m_HasVP8 && m.GetCodecInstVideo(120)) {
      own = 120;
      name = "VP8";
    } else {
      peer = s->findMatchingCodecbyName3("H264", 0);
      if (peer.clockRate != 0 && s->m_HasX264 && m.GetCodecInstVideo(96)) {
        own = 96;
        name = "H264";
      }
    }
    // No usable video codec fails the whole answer, although the audio section may already be in
    // the description.
    if (own < 0 || !ValidPayload(peer.payloadType)) {
      QX_TRACE_ERR("<%-64s>video,setflag=%d,m_HasX264=%d,m_HasVP8=%d,finCodec.mRate=%lu", id, 0, s->m_HasX264,
                   s->m_HasVP8, static_cast<unsigned long>(peer.clockRate));
      return false;
    }
    // A conference receives what it was offered under our own number.
    const int answered = s->m_ConfNumber.empty() ? peer.payloadType : own;
    // H264 alone gets an fmtp line, and it must name the number being answered. With the peer's
    // H264 at 102 that is 102, or 96 when a conference number is set.
    if (own == 96) attrs.addAttribute("fmtp", H264Fmtp(answered, m));
    s->m_video.peerPayload = peer.payloadType;
    s->m_video.ownPayload = own;
    s->SetVideoCall(true);
    media.addFormatNumber(answered);
    attrs.addRtpMap(RtpMap(answered, name, 90000));
    if (s->m_bVideoNack && peer.nack) {
      attrs.addAttribute("rtcp-fb", Nack(answered));
      s->m_bVideoNackNegotiated = true;
    }
    AnswerCrypto(m, transport, &attrs, &media, &s->m_video, "video", id);
    attrs.setSendRecv();
    media.setAttributes(attrs);
    sdp->addMedia(media);
    QX_TRACE_INFO("<%-64s>video,setflag=%d", id, 1);

    if (s->m_CallType == 7) {
      SdpMediaDescription slides = NewSection("video", s->m_share.localPort);
      MediaAttributes sattrs;
      sattrs.addAttribute("content", "slides");
      // Index 1 asks for another H264 entry than the main picture's index 0. Slides have no VP8
      // choice, so a call of type 7 fails here without this entry even if its main picture uses
      // VP8.
      const RemoteCodec second = s->findMatchingCodecbyName3("H264", 1);
      if (second.clockRate == 0 || !ValidPayload(second.payloadType) || !s->m_HasX264 || !m.GetCodecInstVideo(96)) {
        QX_TRACE_ERR("ERR,<%-64s>BuilderSdpResponse,share,setflag=%d", id, 0);
        return false;
      }
      s->m_share.peerPayload = second.payloadType;
      s->SetVideoCall(true);
      sattrs.addAttribute("fmtp", H264Fmtp(second.payloadType, m));
      slides.addFormatNumber(second.payloadType);
      sattrs.addRtpMap(RtpMap(second.payloadType, "H264", 90000));
      // Main picture and slides share one flag, so NACK agreed for either sets it.
      if (s->m_bVideoNack && second.nack) {
        sattrs.addAttribute("rtcp-fb", Nack(second.payloadType));
        s->m_bVideoNackNegotiated = true;
      }
      sattrs.setSendRecv();
      slides.setAttributes(sattrs);
      sdp->addMedia(slides);
    }
  } else if (!s->m_VideoFormatlist.empty()) {
    // The peer's video is not taken up: its formats come back, on port 0 when this end has no
    // video port, which declines the stream.
    SdpMediaDescription media = NewSection("video", s->m_video.localPort);
    MediaAttributes attrs;
    // The payload fields are overwritten on each round, so with formats 96 and 97 both end at 97.
    for (int pt : s->m_VideoFormatlist) {
      const RemoteCodec codec = s->findMatchingCodecbyNumber(pt);
      media.addFormatNumber(pt);
      attrs.addRtpMap(RtpMap(pt, codec.name, codec.clockRate));
      s->m_video.peerPayload = pt;
      s->m_video.ownPayload = pt;
      s->SetVideoCall(true);
      if (s->m_bVideoNack && codec.nack) {
        attrs.addAttribute("rtcp-fb", Nack(pt));
        s->m_bVideoNackNegotiated = true;
      }
    }
    attrs.setSendRecv();
    media.setAttributes(attrs);
    sdp->addMedia(media);
    QX_TRACE_INFO("<%-64s>video not support,m_VideoFormatlist.size=%d", id, static_cast<int>(s->m_VideoFormatlist.size()));
  }
  // True does not promise a section: with no media flag set and no video formats from the peer,
  // just the session level has been written.
  return true;
}

}  // namespace qx::call
