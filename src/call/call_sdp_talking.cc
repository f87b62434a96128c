// The re-offers and answers of a talk (media switch, hold, peer-to-peer path, dual stream), the
// reading of the peer's re-offers and answers, and the INFO bodies. Codecs are not negotiated
// again: every section repeats the payload types the call set up with.
#include <strings.h>
#include <tinyxml2.h>

#include <cstdio>

#include "call/call_sdp_parts.h"
#include "call/call_session.h"
#include "call/call_state_machine.h"
#include "foundation/trace.h"
#include "media/sdp_lookup.h"

namespace qx::call {

using namespace sdpparts;

namespace {

// INFO bodies beyond this are not read.
constexpr size_t kMaxInfoBody = 64 * 1024;

// The own payload type when this end made the first offer or the call is a conference's, else
// the peer's.
int Chosen(const QXcallsession& s, int own, int peer) { return s.m_bCaller || !s.m_ConfNumber.empty() ? own : peer; }

// The attributes go into the section before the section goes into the description, so callers add
// this last, once direction, codec and crypto lines are all in place.
void Add(SdpSession* sdp, SdpMediaDescription& media, const MediaAttributes& attrs) {
  media.setAttributes(attrs);
  sdp->addMedia(media);
}

void SetDirection(MediaAttributes* attrs, const char* direction) { attrs->parse(direction); }

// The audio codec, then telephone-event, each as the call first wrote it.
void AudioPart(QXCallStateMachine& m, QXcallsession& s, bool answer, SdpMediaDescription* media,
               MediaAttributes* attrs) {
  // The number on the wire depends on who offered first. With own 18 and peer 8, the calling end
  // writes 18; the called end writes 8, unless m_ConfNumber is set, when it writes 18 too.
  const int pt = Chosen(s, s.m_audio.ownPayload, s.m_audio.peerPayload);
  if (ValidPayload(pt)) {
    // The engine's codec is looked up only if this number was not written before, and by the own
    // number even when the peer's goes on the wire. If neither source knows the codec, an offer
    // leaves the payload out, while an answer still names it.
    auto codec = s.writtenAudio(pt) ? nullptr : m.GetCodecInst(s.m_audio.ownPayload);
    if (s.writtenAudio(pt) || codec || answer) {
      media->addFormatNumber(pt);
      WriteAudioPayload(&s, attrs,
                        AudioPayload(pt, codec ? codec->name : std::string(), codec ? codec->plfreq : -1,
                                     s.m_audio.ownPayload));
      // An answer goes by the session's own NACK switch, copied from the settings at construction;
      // an offer repeats the NACK line only if it was negotiated.
      if (answer ? s.m_bAudioNack : s.m_bAudioNackNegotiated) attrs->addAttribute("rtcp-fb", Nack(pt));
    }
  }
  // Taken from the first telephone-event line the call wrote, else from m_TelephoneEventPayload; a
  // number that is not a valid payload drops the event lines altogether.
  const int te = s.ReceiveTelephoneEvent();
  if (ValidPayload(te)) {
    media->addFormatNumber(te);
    WriteAudioPayload(&s, attrs, AudioPayload(te, "telephone-event", 8000, -1));
  }
}

// The call's video codec; `fmtp` adds the H.264 parameters before the NACK line.
void VideoPart(QXCallStateMachine& m, const QXcallsession& s, SdpMediaDescription* media, MediaAttributes* attrs,
                bool fmtp = false) {
  const int pt = Chosen(s, s.m_video.ownPayload, s.m_video.peerPayload);
  if (!ValidPayload(pt)) return;
  auto codec = m.GetCodecInstVideo(s.m_video.ownPayload);
  std::string name = codec ? codec->name : std::string();
  // With no codec from the engine the own number decides the name. Own 96 and peer 102 on the
  // called end give payload 102 with the name H264, because the test looks at the own number and
  // the line carries the chosen one.
  if (name.empty()) name = s.m_video.ownPayload == 120 ? "VP8" : s.m_video.ownPayload == 96 ? "H264" : "";
  media->addFormatNumber(pt);
  attrs->addRtpMap(RtpMap(pt, name, 90000));
  if (fmtp) attrs->addAttribute("fmtp", H264Fmtp(pt, m));
  if (s.m_bVideoNackNegotiated) attrs->addAttribute("rtcp-fb", Nack(pt));
}

// The crypto line of a medium whose SRTP was negotiated: the key made at set-up, never logged.
void Crypto(QXCallStateMachine& m, const std::string& negotiated, const std::string& localProtocol, int suite,
            const std::string& key, SdpMediaDescription* media, MediaAttributes* attrs) {
  // Crypto line and section protocol change together or not at all: a key under a plain profile,
  // or a secure profile without a key, could not be used by the peer.
  if (!IsSavp(negotiated)) return;
  attrs->addAttribute("crypto", CryptoValue(SuiteName(m, suite), key));
  media->setProtocol(localProtocol);
}

// Kind 1 stops both ways and reads the same from either end. Kind 2 depends on the viewpoint: the
// offer says sendonly, and the end answering it says recvonly. Values outside 1 to 3 mean a normal
// two-way stream.
const char* HoldDirection(int kind, bool answer) {
  if (kind == 1) return "inactive";
  if (kind == 2 || kind == 3) return answer ? "recvonly" : "sendonly";
  return "sendrecv";
}

// Builds an ICE candidate value: foundation and priority are the fixed 2, component 1 is RTP and 2
// is RTCP. The reflexive address is where the peer should send; raddr and rport name the local
// socket behind it. Text beyond 299 characters is cut.
std::string Candidate(int component, const SdpP2PAddress& reflexive, const std::string& host, int rport) {
  char line[300];
  std::snprintf(line, sizeof line, "2 %d UDP 2 %s %d typ srflx raddr %s rport %d", component, reflexive.ip.c_str(),
                reflexive.port, host.c_str(), rport);
  return line;
}

// One value carries both components, so RTP must be passed first and RTCP second.
std::string RemoteCandidates(const SdpP2PAddress& rtp, const SdpP2PAddress& rtcp) {
  char line[300];
  std::snprintf(line, sizeof line, "1 %s %d 2 %s %d", rtp.ip.c_str(), rtp.port, rtcp.ip.c_str(), rtcp.port);
  return line;
}

}  // namespace

// The meaning of `arg` follows `kind`: for kSwitch nonzero means towards video, for kHold it is
// the hold kind, and the other kinds do not read it. Sections are added in a fixed order, audio,
// video, slides, which the reading side relies on when it counts video sections. Neither pointer
// is checked here; the public builders do that.
void QXCallSdp::BuildTalking(SdpSession* sdp, QXcallsession* s, Talk kind, bool answer, int arg) {
  QXCallStateMachine& m = *s->machine();
  WriteSessionLevel(sdp, m);
  const bool video = s->IsVideoCall();
  SdpP2PPaths paths;
  // The callback is asked only for kP2P and only if one is set. When it gives no paths, the
  // candidate lines are left out and the rest of the description is still written.
  const bool havePaths = kind == Talk::kP2P && p2p_ && p2p_(*s, &paths);

  // Audio always comes first.
  SdpMediaDescription audio = NewSection("audio", s->m_audio.localPort);
  MediaAttributes a;
  AudioPart(m, *s, answer, &audio, &a);
  switch (kind) {
    case Talk::kSwitch:
      a.addAttribute("CallSecondTalk", SecondTalkText(arg ? SecondTalk::kAudio2Video : SecondTalk::kVideo2Audio));
      SetDirection(&a, "sendrecv");
      break;
    case Talk::kHold:
      Crypto(m, s->m_audio.protocol, s->m_audio.localProtocol, s->m_audio.localSuite, s->m_audio.localKey,
             &audio, &a);
      SetDirection(&a, HoldDirection(arg, answer));
      // The marker follows the same range as the direction: 1 to 3 say Hold, while 0 or any other
      // value says UnHold next to sendrecv.
      a.addAttribute("CallSecondTalk", SecondTalkText(arg >= 1 && arg <= 3 ? SecondTalk::kHold : SecondTalk::kUnhold));
      break;
    case Talk::kP2P:
      if (havePaths) {
        // Entries 0 and 1 of the paths are audio RTP and RTCP, 2 and 3 the same for video. RTCP
        // sits one port above RTP, so a local audio port of 4000 gives rport 4000 here and 4001 in
        // the next line.
        a.addAttribute("candidate", Candidate(1, paths.reflexive[0], paths.hostIp, paths.localAudioPort));
        a.addAttribute("candidate", Candidate(2, paths.reflexive[1], paths.hostIp, paths.localAudioPort + 1));
        // An offer names the peer's addresses as they stand; an answer does so only once the
        // peer's audio RTP port is known, that is, above 0.
        if (!answer || paths.peer[0].port > 0)
          a.addAttribute("remote-candidates", RemoteCandidates(paths.peer[0], paths.peer[1]));
      }
      // Written with or without paths, so the peer can still tell this re-offer from a hold or a
      // media switch.
      a.addAttribute("CallSecondTalk", SecondTalkText(SecondTalk::kP2P));
      Crypto(m, s->m_audio.protocol, s->m_audio.localProtocol, s->m_audio.localSuite, s->m_audio.localKey,
             &audio, &a);
      SetDirection(&a, "sendrecv");
      break;
    case Talk::kDual:
      SetDirection(&a, "sendrecv");
      break;
  }
  Add(sdp, audio, a);

  if (kind == Talk::kSwitch) {
    // Switching to audio keeps the video section but gives it port 0, which in SDP turns the
    // stream off; together with "inactive" below, DecodeTalkingSdpToSession reads it as no active
    // video.
    SdpMediaDescription v = NewSection("video", arg ? s->m_video.localPort : 0);
    MediaAttributes va;
    if (answer) {
      VideoPart(m, *s, &v, &va);
    } else {
      const int pt = Chosen(*s, s->m_video.ownPayload, s->m_video.peerPayload);
      // The offer tests the own number, 96 or 120, but writes the chosen one. Unlike the answer it
      // uses the session's NACK switch rather than the negotiated flag, since video may not have
      // been negotiated yet in a call that began with audio.
      if (ValidPayload(pt) && (s->m_video.ownPayload == 96 || s->m_video.ownPayload == 120)) {
        if (s->m_video.ownPayload == 96) va.addAttribute("fmtp", std::to_string(pt) + " profile-level-id=428014");
        v.addFormatNumber(pt);
        va.addRtpMap(RtpMap(pt, s->m_video.ownPayload == 96 ? "H264" : "VP8", 90000));
        if (s->m_bVideoNack) va.addAttribute("rtcp-fb", Nack(pt));
      }
    }
    SetDirection(&va, arg ? "sendrecv" : "inactive");
    Add(sdp, v, va);
    return;
  }
  // An audio call is complete at this point; kSwitch has returned above because it writes a video
  // section even when the call has no video yet.
  if (!video) return;

  // Only these two call types get the content marks and the slides section; in a call of another
  // type kDual produces a single unmarked video section.
  const bool dual = s->m_CallType == 6 || s->m_CallType == 8;
  SdpMediaDescription v = NewSection("video", s->m_video.localPort);
  MediaAttributes va;
  // With two video sections the peer needs a mark to tell them apart: "main" here, "slides" on the
  // one added below.
  if (kind == Talk::kDual && dual) va.addAttribute("content", "main");
  VideoPart(m, *s, &v, &va, kind == Talk::kDual && !answer);
  if (kind == Talk::kHold) {
    Crypto(m, s->m_video.protocol, s->m_video.localProtocol, s->m_video.localSuite, s->m_video.localKey, &v,
           &va);
    SetDirection(&va, HoldDirection(arg, answer));
  } else if (kind == Talk::kP2P) {
    if (havePaths) {
      va.addAttribute("candidate", Candidate(1, paths.reflexive[2], paths.hostIp, paths.localVideoPort));
      va.addAttribute("candidate", Candidate(2, paths.reflexive[3], paths.hostIp, paths.localVideoPort + 1));
      va.addAttribute("remote-candidates", RemoteCandidates(paths.peer[2], paths.peer[3]));
    }
    Crypto(m, s->m_video.protocol, s->m_video.localProtocol, s->m_video.localSuite, s->m_video.localKey, &v,
           &va);
    SetDirection(&va, "sendrecv");
  } else {
    SetDirection(&va, "sendrecv");
  }
  Add(sdp, v, va);

  if (kind != Talk::kDual || !dual) return;
  if (!answer) {
    SdpMediaDescription slides = NewSection("video", s->m_share.localPort);
    slides.setProtocol(m.settings().transportProtocol());
    MediaAttributes sa;
    sa.addAttribute("content", "slides");
    // The H.264 lines need both the session's switch and a codec from the engine; the slides
    // section itself is added in either case.
    if (s->m_HasX264 && m.GetCodecInstVideo(96)) {
      sa.addAttribute("fmtp", H264Fmtp(96, m));
      slides.addFormatNumber(96);
      sa.addRtpMap(RtpMap(96, "H264", 90000));
      if (s->m_bVideoNack) sa.addAttribute("rtcp-fb", Nack(96));
    }
    SetDirection(&sa, "sendrecv");
    Add(sdp, slides, sa);
  } else {
    // Port 0 declines the slides when this session has neither H.264 nor VP8 switched on.
    SdpMediaDescription slides = NewSection("video", s->m_HasX264 || s->m_HasVP8 ? s->m_share.localPort : 0);
    MediaAttributes sa;
    sa.addAttribute("content", "slides");
    // Building this answer also changes the session: the share stream is set to payload 96 and the
    // call is marked as video, so it is not a call to make just to look at the text.
    s->m_share.peerPayload = 96;
    s->SetVideoCall(true);
    char fmtp[96];
    // The level goes in as two hex digits, and the mask keeps it to one byte so the field stays
    // six digits long: level 31 is 1F and gives 42C01F.
    std::snprintf(fmtp, sizeof fmtp, "96 profile-level-id=42C0%02X; packetization-mode=1", m.settings().levelIdc() & 0xFF);
    sa.addAttribute("fmtp", fmtp);
    slides.addFormatNumber(96);
    sa.addRtpMap(RtpMap(96, "H264", 90000));
    SetDirection(&sa, "sendrecv");
    Add(sdp, slides, sa);
  }
}

// Like the other builders, returns -1 for a null pointer and otherwise 0. Any nonzero `toVideo`
// becomes 1 before it reaches BuildTalking.
int QXCallSdp::BuilderTalkingSwitchCallMediaSdpRequest(SdpSession* sdp, int toVideo, QXcallsession* s) {
  if (!sdp || !s) return -1;
  BuildTalking(sdp, s, Talk::kSwitch, false, toVideo != 0);
  return 0;
}

int QXCallSdp::BuilderTalkingSwitchCallMediaSdpResponse(SdpSession* sdp, int toVideo, QXcallsession* s) {
  if (!sdp || !s) return -1;
  QX_TRACE_INFO("BuilderTalkingSwitchCallMediaSdpResponse,session->HaveAudio()=%d\n", s->m_bAudioNegotiated ? 1 : 0);
  BuildTalking(sdp, s, Talk::kSwitch, true, toVideo != 0);
  return 0;
}

int QXCallSdp::BuilderTalkingHoldSdpRequest(SdpSession* sdp, int holdKind, QXcallsession* s) {
  if (!sdp || !s) return -1;
  BuildTalking(sdp, s, Talk::kHold, false, holdKind);
  return 0;
}

int QXCallSdp::BuilderTalkingHoldSdpResponse(SdpSession* sdp, QXcallsession* s) {
  if (!sdp || !s) return -1;
  QX_TRACE_INFO("BuilderTalkingHoldSdpResponse,HaveAudio()=%d,HaveVideo()=%d\n", s->m_bAudioNegotiated ? 1 : 0,
                s->IsVideoCall() ? 1 : 0);
  // The hold kind comes from the peer's offer, which DecodeTalkingSdpToSession stores in
  // AudioInactive, so that offer must be decoded before the answer is built. A peer's sendonly is
  // stored as 2 and answered with recvonly.
  BuildTalking(sdp, s, Talk::kHold, true, s->AudioInactive.load());
  return 0;
}

int QXCallSdp::BuilderTalkingP2PSdpRequest(SdpSession* sdp, QXcallsession* s) {
  if (!sdp || !s) return -1;
  BuildTalking(sdp, s, Talk::kP2P, false, 0);
  return 0;
}

int QXCallSdp::BuilderTalkingP2PSdpResponse(SdpSession* sdp, QXcallsession* s) {
  if (!sdp || !s) return -1;
  QX_TRACE_INFO("%s,HaveAudio()=%d,HaveVideo()=%d\n", "", s->m_bAudioNegotiated ? 1 : 0, s->IsVideoCall() ? 1 : 0);
  BuildTalking(sdp, s, Talk::kP2P, true, 0);
  return 0;
}

int QXCallSdp::BuilderTalkingDoubleCurrenSdpRequest(SdpSession* sdp, QXcallsession* s) {
  if (!sdp || !s) return -1;
  BuildTalking(sdp, s, Talk::kDual, false, 0);
  return 0;
}

int QXCallSdp::BuilderTalkingDoubleCurrenSdpResponse(SdpSession* sdp, QXcallsession* s) {
  if (!sdp || !s) return -1;
  QX_TRACE_INFO("HaveAudio()=%d,HaveVideo()=%d\n", s->m_bAudioNegotiated ? 1 : 0, s->IsVideoCall() ? 1 : 0);
  BuildTalking(sdp, s, Talk::kDual, true, 0);
  return 0;
}

// ---- reading during a talk ----

int QXCallSdp::DecodeTalkingSdpToSession(const SdpSession* sdp, QXcallsession* s) {
  if (!s) return -1;
  // No description is not an error: the session keeps all its values and the result is 0.
  if (!sdp) return 0;
  const std::string& id = s->m_callId;
  SdpAudioInfo a;
  if (GetSdpAudioInfo(*sdp, &a)) {
    const bool inactive = FindSdpDirection(*sdp, 1, "inactive");
    const bool sendonly = FindSdpDirection(*sdp, 1, "sendonly");
    const bool recvonly = FindSdpDirection(*sdp, 1, "recvonly");
    const bool sendrecv = FindSdpDirection(*sdp, 1, "sendrecv");
    QX_TRACE_INFO("<%-64s>%s m_isoffer=%d,isHold=%d,port=%d,inactive=%d,sendonly=%d,recvonly=%d,sendrecv=%d\r\n",
                  id.c_str(), s->m_bCaller ? "" : "Audio", s->m_bCaller ? 1 : 0, a.held ? 1 : 0, a.port, inactive,
                  sendonly, recvonly, sendrecv);
    // The order of the tests sets the priority: port 0 with sendonly still counts as 1, a full
    // stop. Otherwise sendonly is 2, recvonly 3, and anything else 0. Without an audio section the
    // earlier value stays.
    s->AudioInactive = (a.port == 0 || inactive || a.held) ? 1 : sendonly ? 2 : recvonly ? 3 : 0;
    if (FindSdpAttrName(*sdp, 1, "candidate", nullptr) || FindSdpAttrName(*sdp, 1, "remote-candidates", nullptr))
      s->m_P2PReinvite = 1;
    std::string kind;
    // A missing attribute is passed on as empty text, which ReadSecondTalk turns into kNone, so
    // the marker of an earlier re-offer does not linger.
    s->m_secondTalk = ReadSecondTalk(FindSdpAttrName(*sdp, 1, "CallSecondTalk", &kind) ? DropLast(kind) : std::string());
  }
  SdpVideoInfo v;
  const bool haveVideo = GetSdpVideoInfo(*sdp, &v);
  if (haveVideo) {
    // The all-zero address is an old way to signal hold and no place to send to, so the earlier
    // share address is kept.
    if (v.address != "0.0.0.0") s->m_share.remoteIp = v.address;
    // Candidates in audio alone leave 1, in video alone 2, in both 3. This holds only if the value
    // was 0 beforehand, because nothing here resets it.
    if (FindSdpAttrName(*sdp, 2, "candidate", nullptr) || FindSdpAttrName(*sdp, 2, "remote-candidates", nullptr))
      s->m_P2PReinvite = s->m_P2PReinvite == 1 ? 3 : 2;
    // The range is checked before the cast to 16 bits, where 65536 would turn into port 0.
    if (v.sharePort > 0 && v.sharePort <= 65535) s->m_share.remotePort = static_cast<uint16_t>(v.sharePort);
    QX_TRACE_INFO("<%-64s>%sRemoteVideoPort=%d,RemoteSharePort=%d", id.c_str(), s->m_bCaller ? " " : "",
                  s->m_video.remotePort, s->m_share.remotePort);
    if (s->m_bCaller) {
      if (s->m_HasX264) {
        const int pt = FindSdpPayloadInSection(*sdp, "H264", 2, 1);
        // A negative number means H264 was not found; the share payload and the video flag then
        // stay as they were.
        if (pt >= 0) {
          s->m_share.peerPayload = pt;
          s->SetVideoCall(true);
        }
      }
    } else {
      int index = 0;
      for (const auto& m : sdp->mediaList()) {
        // Sections that are not video, are turned off or have no attributes do not count, so
        // `index` is the position among the usable video sections.
        if (m->mediaCode() != 2 || m->port() == 0 || !m->attributes()) continue;
        if (index > 0) {
          for (const SdpRtpMap& r : m->attributes()->rtpMapList()) {
            if (!ValidPayload(r.payloadType())) continue;
            RemoteCodec c;
            c.name = r.encodingName();
            c.clockRate = r.clockRate();
            c.payloadType = r.payloadType();
            c.nack = GetFeedBack(*sdp, r.payloadType(), 2);
            // This field holds the section's position, not the SDP parameter. With camera and
            // slides the camera is 0 and skipped, and the slides' codecs are stored with 1, where
            // findMatchingCodecbyName3 can ask for them.
            c.packetizationMode = index;
            s->m_RemoteCodeclist.push_back(c);
          }
        }
        ++index;
      }
    }
  }
  const bool inactive = FindSdpDirection(*sdp, 2, "inactive");
  // Computed outside the video branch so that a description without video also clears both flags;
  // port 5000 and no "inactive" gives 1, port 0 gives 0.
  const int active = haveVideo && v.port != 0 && !inactive ? 1 : 0;
  // The talking state reads the flag as the answer to its own switch offer and as the peer's
  // request alike, so both take it.
  s->m_ResponseMediaType = active;
  s->m_RequestMediaType = active;
  return 0;
}

// Returns 1 for a key frame request, 2 for hold, 3 for unhold and 0 for a body with none of these.
// Negative values are failures: -1 no session, -2 another message, -3 a body too long or not XML.
// OnUnexpectedEvent acts on 1 to 3.
int QXCallSdp::ProcessInfoToSession(const CallMsg& msg, QXcallsession* s) {
  int ret = 0;
  if (!s) {
    ret = -1;
  } else if (msg.id != CallMsg_ProtoBuf_Info) {
    ret = -2;
  } else if (msg.m_Cause == "1") {
    // White space is preserved, so a status text must match exactly apart from case: "HOLD" is
    // accepted, " Hold " is not.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    const std::string& body = msg.m_VoqCustomData;
    // The size is tested first, so an oversized body never reaches the parser; one of exactly
    // 65536 bytes is still read.
    if (body.size() > kMaxInfoBody || doc.Parse(body.data(), body.size()) != tinyxml2::XML_SUCCESS) {
      ret = -3;
    } else if (const tinyxml2::XMLElement* root = doc.RootElement()) {
      auto named = [](const tinyxml2::XMLElement* e, const char* name) { return strcasecmp(e->Name(), name) == 0; };
      if (named(root, "media_control")) {
        for (auto* vc = root->FirstChildElement(); vc; vc = vc->NextSiblingElement()) {
          if (!named(vc, "vc_primitive")) continue;
          for (auto* to = vc->FirstChildElement(); to; to = to->NextSiblingElement()) {
            if (!named(to, "to_encoder")) continue;
            for (auto* p = to->FirstChildElement(); p; p = p->NextSiblingElement())
              if (named(p, "picture_fast_update")) ret = 1;
          }
        }
      } else if (named(root, "hold_info")) {
        for (auto* st = root->FirstChildElement(); st; st = st->NextSiblingElement()) {
          // A status element without text gives a null pointer, which strcasecmp must not get. The
          // first Hold or Unhold decides; other texts are passed over.
          if (!named(st, "status") || !st->GetText()) continue;
          if (strcasecmp(st->GetText(), "Hold") == 0) {
            ret = 2;
            break;
          }
          if (strcasecmp(st->GetText(), "Unhold") == 0) {
            ret = 3;
            break;
          }
        }
      }
    }
  }
  QX_TRACE_INFO("ProcessInfoToSession ret=%d\r\n", ret);
  return ret;
}

}  // namespace qx::call
