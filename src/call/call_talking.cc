// The talking state: the media start from the negotiated description, the renegotiations
// that keep the call in the state (hold, resume, media switch, floor control), and the
// teardown when the call ends.
#include <strings.h>

#include <cstdlib>

#include "call/call_codes.h"
#include "call/call_session.h"
#include "call/call_session_p2p.h"
#include "call/call_state_machine.h"
#include "call/call_video_rules.h"
#include "foundation/trace.h"

namespace qx::call {

namespace {

// Matches the whole name without regard to case: "rtp/savp" passes, "RTP/AVP" does not.
bool IsSavp(const std::string& p) { return strcasecmp(p.c_str(), "RTP/SAVP") == 0; }

const char* KindName(MediaKind kind) { return kind == kMediaAudio ? "audio" : "video"; }

// An SRTP offer answered with plain RTP would carry the call in the clear.
bool SrtpRefused(const SessionMedia& media, MediaKind kind, const std::string& callId) {
  // Only an SRTP offer of this end can be refused; when this end offered plain RTP the answer is
  // false whatever the peer says.
  if (!IsSavp(media.localProtocol) || IsSavp(media.remoteProtocol)) return false;
  QX_TRACE_ERR("<%-64s>%s: the peer answered an SRTP offer with plain RTP", callId.c_str(), KindName(kind));
  return true;
}

// SRTP both ways once the offer and the answer both said RTP/SAVP.
void StartSrtp(CallMedia* engine, SessionMedia& media, MediaKind kind, const std::string& callId) {
  if (!IsSavp(media.localProtocol) || !IsSavp(media.remoteProtocol)) return;
  // StopTalkingMedia reads this field to decide whether SRTP has to be shut down, so it is set
  // only where SRTP is really started.
  media.protocol = media.localProtocol;
  // The flag is the direction: true for sending, which uses this end's suite and key, and false
  // for receiving, which uses the peer's.
  engine->EnableSrtp(media.channel, kind, true, media.localSuite, media.localKey);
  engine->EnableSrtp(media.channel, kind, false, media.remoteSuite, media.remoteKey);
  QX_TRACE_INFO("<%-64s>%s SRTP,channel=%d,send suite=%d,receive suite=%d", callId.c_str(), KindName(kind),
                media.channel.load(), media.localSuite, media.remoteSuite);
}

}  // namespace

// The caller may talk as soon as it has our answer: the receive side runs from the 200 OK on,
// while sending (and the microphone) wait for the ACK. Through a relay everything waits: the
// relay is set up with the talk, and nothing may reach the peer around it.
void QXcallsession::ReceiveFromAnswer() {
  QXCallStateMachine& m = *machine_;
  // Type 3 has no audio in the talk either, see HandleEnterVoipTalking.
  if (m_CallType == 3 || !m_bRemoteOffer || !m.NetworkProxy().host.empty()) return;
  // What cannot carry the call is left to the talk, which ends it.
  if (IsSavp(m_audio.localProtocol) && !IsSavp(m_audio.remoteProtocol) && !m.m_bAllowSrtpDowngrade) return;
  // The codec is looked up first because ConfigureTalkingAudio raises an internal error when it is
  // missing; at this stage that error is left to the talk.
  if (!m.GetCodecInst(m_audio.ownPayload) || !ConfigureTalkingAudio()) return;
  // This sets receivingAudio_, by which the talk knows that the channel is already configured and
  // running and does neither again.
  StartReceivingAudio();
  // The ACK timer watches a caller silent until then; the media time-out watches the talk.
  m.media()->SetPacketTimeout(m_audio.channel, 0);
}

// Readies the audio channel without starting it. It is reached either from ReceiveFromAnswer or
// from StartTalkingAudio, with receivingAudio_ keeping the second from repeating the first. When
// it returns false the internal error has already been raised, so callers just return.
bool QXcallsession::ConfigureTalkingAudio() {
  QXCallStateMachine& m = *machine_;
  CallMedia* media = m.media();
  auto codec = m.GetCodecInst(m_audio.ownPayload);
  if (!codec) {
    QX_TRACE_ERR("<%-64s>audioCodec0 == NULL,RtpAudio=%d", m_callId.c_str(), m_audio.ownPayload);
    SendInternalError(ERR_CALL_CODEC_MISSING);
    return false;
  }
  QX_TRACE_INFO("<%-64s>audioCodec,pltype=%d,plname=%s,plfreq=%d", m_callId.c_str(), codec->pltype,
                codec->name.c_str(), codec->plfreq);
  // Digits go out under the peer's number and come in under the one this end wrote
  // (RFC 3264 5.1); a peer that named none gets ours.
  auto rtp = [](int pt) { return pt >= 0 && pt <= 127; };
  // If the peer named 101 and this end 97, digits are sent under 101 and received under 97. If the
  // peer's value is outside 0 to 127, both directions use 97; if only the peer's is valid, both
  // use that. With neither valid the engine is not told anything.
  const int teReceive = ReceiveTelephoneEvent();
  const int teSend = rtp(m_TelephoneEventPayload) ? m_TelephoneEventPayload : teReceive;
  if (rtp(teSend)) media->SetTelephoneEventPayloadTypes(m_audio.channel, teSend, rtp(teReceive) ? teReceive : teSend);
  media->SetNetworkType(m_audio.channel, m_video.channel, m.m_bWifi);
  StartTalkingRed();
  // A scale of 0 or less leaves the packet size alone. Otherwise the product is cut to a whole
  // number: 160 with a scale of 2 becomes 320. The changed record serves both the send and the
  // receive codec below.
  if (m.settings().audioPacsizeScale() > 0) {
    QX_TRACE_INFO("<%-64s> begin audioCodec->pacsize=%d", m_callId.c_str(), codec->pacsize);
    codec->pacsize = static_cast<int>(codec->pacsize * m.settings().audioPacsizeScale());
    QX_TRACE_INFO("<%-64s> end audioCodec->pacsize=%d", m_callId.c_str(), codec->pacsize);
  }
  // The same record is handed over twice, with the payload type changed in between. Packets go out
  // under the peer's number. They come in under this end's own number when it is the caller, and
  // under the peer's when it was called: with own 104 and peer 98, a caller sends 98 and receives
  // 104, while the called side uses 98 both ways.
  codec->pltype = m_audio.peerPayload;
  media->SetSendCodecAudio(m_audio.channel, *codec);
  codec->pltype = m_bCaller ? m_audio.ownPayload : m_audio.peerPayload;
  media->SetReceiveCodecAudio(m_audio.channel, *codec);
  // RTCP goes to the port after the RTP port, so a peer at 20000 gets its RTCP at 20001.
  media->SetSendDestination(m_audio.channel, kMediaAudio, m_audio.remoteIp, m_audio.remotePort, m_audio.remotePort + 1);
  return true;
}

void QXcallsession::StartReceivingAudio() {
  CallMedia* media = machine_->media();
  // The keys are set before receiving starts, since SRTP packets that arrive without them could
  // not be decrypted.
  StartSrtp(media, m_audio, kMediaAudio, m_callId);
  media->StartReceive(m_audio.channel, kMediaAudio);
  if (machine_->devices().SoftSpeak()) media->StartPlayout(m_audio.channel);
  receivingAudio_ = true;
}

bool QXcallsession::StartTalkingAudio() {
  QXCallStateMachine& m = *machine_;
  CallMedia* media = m.media();
  // Skipped when ReceiveFromAnswer has already configured the channel; a second pass would set the
  // codecs of a running channel again.
  if (!receivingAudio_ && !ConfigureTalkingAudio()) return false;
  media->SetRtpKeepalive(m_audio.channel, kMediaAudio, m_audio.peerPayload, kRtpKeepaliveSeconds);
  const CallMachineHost::Proxy proxy = m.NetworkProxy();
  if (!proxy.host.empty()) {
    // Every media flow goes through the relay; a relay that cannot be had ends the call.
    m_pCallProxy = std::make_unique<QXcallProxy>();
    m_pCallProxy->setProxy(proxy.host.c_str(), proxy.port, proxy.authType, proxy.user.c_str(),
                           proxy.password.c_str());
    RelayCall call;
    call.audioChannel = m_audio.channel;
    call.localAudioPort = m_audio.localPort;
    call.peerAudioIp = m_audio.remoteIp;
    call.peerAudioPort = m_audio.remotePort;
    // The relay carries video only when the call has a video channel; otherwise the video fields
    // below are filled in but flagged as unused.
    call.video = IsVideoCall() && m_video.channel >= 0;
    call.videoChannel = m_video.channel;
    call.localVideoPort = m_video.localPort;
    call.peerVideoIp = m_video.remoteIp;
    call.peerVideoPort = m_video.remotePort;
    // The session passes itself as the listener, so onRelayReady and onRelayFailed are called on
    // it. After a failure m_pCallProxy stays set, and HandleExitVoipTalking closes it when the
    // error ends the talk.
    if (media->StartRelays(*m_pCallProxy, call, *this) != 0) {
      SendInternalError(ERR_CALL_RELAY_FAILED);
      return false;
    }
  }
  ApplyMediaOptions(kMediaAudio);
  return true;
}

// Redundancy only when both sides named their RED payload types and what they carry; our own
// RED entry is the record the engine is handed. (m_RedSendPayload is the type this end
// offered or answered, m_RedRecvPayload the peer's.)
void QXcallsession::StartTalkingRed() {
  if (!m_bRed || m_RedSendPayload <= 0 || m_RedRecvPayload <= 0 || m_RedSendDesc.empty() || m_RedRecvDesc.empty())
    return;
  QXCallStateMachine& m = *machine_;
  CallMedia* media = m.media();
  auto red = m.GetCodecInst(m_RedSendPayload);
  if (!red) {
    QX_TRACE_ERR("<%-64s>audioCodecRed == NULL,paylaod=%d", m_callId.c_str(), 116);
    return;
  }
  // Works on a copy because the payload type is rewritten for each direction, by the same rule as
  // the plain codec in ConfigureTalkingAudio. With m_RedSendPayload 100 and m_RedRecvPayload 102,
  // a caller sends under 102 and receives under 100; the called side uses 102 for both.
  AudioCodec copy = *red;
  media->SetAudioRed(m_audio.channel, true, m_RedRecvPayload);
  copy.pltype = m_RedRecvPayload;
  media->SetSendCodecAudio(m_audio.channel, copy);
  copy.pltype = m_bCaller ? m_RedSendPayload : m_RedRecvPayload;
  media->SetReceiveCodecAudio(m_audio.channel, copy);
  QX_TRACE_INFO("<%-64s>red on,send=%d,receive=%d", m_callId.c_str(), m_RedRecvPayload, copy.pltype);
}

void QXcallsession::onRelayReady(bool video, const QXcallProxy::Relay& rtp, const QXcallProxy::Relay&) {
  QX_TRACE_INFO("<%-64s>%s through the relay %s:%d", m_callId.c_str(), video ? "video" : "audio", rtp.ip.c_str(),
                rtp.port);
}

// Only traces the failure. What ends the call is a non-zero result of StartRelays in
// StartTalkingAudio.
void QXcallsession::onRelayFailed(bool video, int code, int) {
  QX_TRACE_ERR("<%-64s>%s relay failed,ret=%d", m_callId.c_str(), video ? "video" : "audio", code);
}

bool QXcallsession::StartTalkingVideo() {
  QXCallStateMachine& m = *machine_;
  CallMedia* media = m.media();
  // A call without a video channel is not an error here: the talk goes on with what it has.
  if (m_video.channel < 0) return true;
  auto codec = m.GetCodecInstVideo(m_video.ownPayload);
  if (!codec) {
    QX_TRACE_ERR("<%-64s>HandleEnterVoipTalking,videoCodec0 == NULL,codectype=%d", m_callId.c_str(),
                 m_video.ownPayload);
    SendInternalError(ERR_CALL_CODEC_MISSING);
    return false;
  }
  // Does nothing unless both sides said RTP/SAVP, so no keys have been set when the check below
  // refuses the peer's answer.
  StartSrtp(media, m_video, kMediaVideo, m_callId);
  if (!m.m_bAllowSrtpDowngrade && SrtpRefused(m_video, kMediaVideo, m_callId)) {
    SendInternalError(0);
    return false;
  }
  // The peer's number is used for sending except on the called side of a conference, where the
  // record found under ownPayload is sent as it is.
  if (m_video.peerPayload >= 0 && (m_bCaller || m_ConfNumber.empty()))
    codec->plType = static_cast<uint8_t>(m_video.peerPayload);
  StartCameraStream(codec.get());
  // With own 96 and peer 97, a caller receives under 96, as does the called side of a conference;
  // the called side of a plain call receives under 97.
  const int receive = (m_bCaller || !m_ConfNumber.empty()) ? m_video.ownPayload : m_video.peerPayload;
  // A negative payload means none was negotiated, and the cast would turn -1 into 255, so the
  // record keeps its type instead.
  if (receive >= 0) codec->plType = static_cast<uint8_t>(receive);
  // Cleared only after StartCameraStream has been given the record, so the change reaches the
  // receive codec and not the camera's settings.
  codec->numberOfSimulcastStreams = 0;
  media->SetReceiveCodecVideo(m_video.channel, *codec);
  media->StartReceive(m_video.channel, kMediaVideo);
  const bool nack = VideoNackOn(m_bVideoNackNegotiated, m.settings().videoRtcpNack(), !m_ConfNumber.empty());
  if (nack) QX_TRACE_INFO("<%-64s>video NACK start", m_callId.c_str());
  media->SetVideoNack(m_video.channel, nack);
  ApplyMediaOptions(kMediaVideo);
  return true;
}

// Starts the talk in a fixed order: checks, audio set-up, video and shared streams, audio flow,
// and only then the report to the host. A step that cannot go on raises an internal error and
// returns, and that error takes the state to stEnd through HandleExitVoipTalking, which undoes
// what was started.
void QXcallsession::HandleEnterVoipTalking(const CallMsg& msg) {
  QX_TRACE_INFO("<%-64s>eventid=[%d,%s],laststat=[%d,%s],stat=[%d,%s],", m_callId.c_str(), static_cast<int>(msg.id),
                CallMsgName(msg.id).c_str(), previousState, GetPreviousStateName().c_str(), currentState,
                GetCurrentStateName().c_str());
  // A renegotiation enters the state again while the media is running, so it must not go through
  // the start below.
  if (SelfTransition()) {
    HandleReEnterVoipTalking(msg);
    return;
  }
  QXCallStateMachine& m = *machine_;
  CallMedia* media = m.media();
  if (!m_AnswerFault.empty()) {
    // Never reported answered: the peer hears a BYE once the error ends the talk.
    QX_TRACE_ERR("<%-64s>the answer cannot carry the call: %s", m_callId.c_str(), m_AnswerFault.c_str());
    SendInternalError(m_AnswerFaultReason);
    return;
  }
  const bool audio = m_CallType != 3;
  if (audio) {
    if (!m.m_bAllowSrtpDowngrade && SrtpRefused(m_audio, kMediaAudio, m_callId)) {
      SendInternalError(0);
      return;
    }
    if (!StartTalkingAudio()) return;
  }
  if (IsVideoCall()) {
    if (m_bKeyFrameInfo) BuildINFO();
    // Types 1 and from 5 up start the camera, 3 and 4 share a stream, and 7 passes two of these
    // tests and gets both the camera and the slides. Type 3 shares without audio, type 4 with it.
    if ((m_CallType == 1 || m_CallType >= 5) && !StartTalkingVideo()) return;
    if ((m_CallType == 3 || m_CallType == 4) && !StartShareStream(ShareForm::kShare)) return;
    if (m_CallType == 7 && !StartShareStream(ShareForm::kSlides)) return;
    // A decoder shows nothing until it has a key frame; with five in a row, losing one does not
    // leave the peer without a picture.
    for (int i = 0; i < 5; ++i) {
      if (m_bKeyFrameInfo) BuildINFO();
      media->SendKeyFrame(m_video.channel);
      media->SendKeyFrame(m_share.channel);
    }
    // Recorded only when no renegotiation is under way. HandleReEnterVoipTalking reads it on a
    // floor request, which it then sends directly instead of offering a second stream first.
    if (m_renegotiation == Renegotiation::kNone) m_renegotiation = Renegotiation::kVideoTalk;
  }
  if (audio) {
    // When the receive side has been running since the answer, only the packet time-out is
    // missing, because ReceiveFromAnswer had set it to 0.
    if (receivingAudio_)
      media->SetPacketTimeout(m_audio.channel, m.settings().mediaPacketTimeout());
    else
      StartReceivingAudio();
    media->StartSend(m_audio.channel, kMediaAudio);
    const int ret = media->StartRecord();
    // A microphone that does not start leaves the call up: the host is told the reason, and the
    // peer can still be heard.
    if (ret != 0) m.CallEvt_NoMicRecording(m_audio.channel, m_callId.c_str(), 2, ret);
    media->WatchVoiceEngine(m_audio.channel);
  }
  // Comes after all the steps that can return early, so the host does not hear of an answer for a
  // call that failed to start.
  m.CallEvt_Answered(m_callId, bInternalCall);
  SendDueAck();  // before the peer-to-peer agent's first candidates
  if (P2PAllowed()) StartP2P();
}

void QXcallsession::HandleExitVoipTalking(const CallMsg& msg) {
  QX_TRACE_INFO("<%-64s>eventid=%d,laststat=%d,stat=%d", m_callId.c_str(), static_cast<int>(msg.id), previousState,
                currentState);
  // The talk's renegotiations leave it only to enter it again.
  if (SelfTransition()) return;
  // The held reports of the call go before its media stops.
  machine_->statistics().processMediaStatistics(true);
  // The relays are closed while the session and its channels still exist, since the session is
  // their listener; the media stops and the channels are deleted after that.
  if (m_pCallProxy) {
    m_pCallProxy->closeAll();
    m_pCallProxy.reset();
  }
  StopTalkingMedia();
  if (m_pCallP2P) m_pCallP2P->agent.setState(kP2PStopped);
  // The message decides what the peer and the host are told. A BYE from the peer is answered with
  // 200 OK. After the user's own BYE the state machine still waits in stContinueWaitBye200 for the
  // peer, but the channel is deleted and the release reported at once.
  switch (msg.id) {
    case CallMsg_ProtoBuf_BYE:
      SendSignal(Signal(CallMsg_User_200OK));
      DeleteChannel();
      ReportReleased(0, msg.id);
      break;
    case CallMsg_User_BYE:
      DeleteChannel();
      ReportReleased(msg.status, msg.id);
      break;
    case CallSessionEvt_InterError:
      // The call ends on this side: the peer would otherwise talk on into silence.
      TellPeerOfLocalEnd();
      DeleteChannel();
      // The host gets a reason even when the message carries none: status 0 is reported as
      // ERR_CALL_INTERNAL.
      ReportReleased(msg.status != 0 ? msg.status : ERR_CALL_INTERNAL, msg.id);
      break;
    default:
      break;
  }
  // Cleared only if it still points here, so the end of this call does not take the place of
  // another call that has become current.
  if (machine_->currentSession() == this) machine_->setCurrentSession(nullptr);
}

void QXcallsession::StopTalkingMedia() {
  CallMedia* media = machine_->media();
  if (IsVideoCall()) {
    if (m_video.channel >= 0 && m_RemoteSsrc != 0) media->CancelRemoteSsrc(m_video.channel);
    if (m_video.channel >= 0) {
      media->StopReceive(m_video.channel, kMediaVideo);
      media->StopSend(m_video.channel, kMediaVideo);
      // Tests the protocol recorded by StartSrtp, not the one offered, so SRTP is shut down only
      // where it was started.
      if (IsSavp(m_video.protocol)) media->ShutdownSrtp(m_video.channel, kMediaVideo);
    }
    StopShareStream();
  }
  // A negative channel means there is no audio to stop; the microphone is then left alone as well.
  if (m_audio.channel >= 0) {
    media->StopPlayout(m_audio.channel);
    media->StopRecord();
    media->StopSend(m_audio.channel, kMediaAudio);
    media->StopReceive(m_audio.channel, kMediaAudio);
    if (IsSavp(m_audio.protocol)) media->ShutdownSrtp(m_audio.channel, kMediaAudio);
  }
}

// Handles what happens inside a running talk. The switch on the message either sends an offer for
// the user, answers the peer's, or takes the peer's answer; m_renegotiation remembers between
// messages what is under way, so that a later offer or answer that does not name itself can still
// be understood.
void QXcallsession::HandleReEnterVoipTalking(const CallMsg& msg) {
  QX_TRACE_INFO("<%-64s>eventid=[%d, %s],laststat=%d,stat=%d", m_callId.c_str(), static_cast<int>(msg.id),
                CallMsgName(msg.id).c_str(), previousState, currentState);
  QXCallStateMachine& m = *machine_;
  CallSdpBuilder* sdp = m.sdp();
  using R = Renegotiation;
  // Taken before the message is decoded and before any branch changes m_renegotiation, so the
  // tests below see the call as it was when the message arrived.
  const bool held = Held();
  auto answer = [&](auto build) {
    CallMsg ok = Signal(CallMsg_User_200OK);
    build(ok.NewSdp());
    SendSignal(std::move(ok));
  };
  auto holdAnswer = [&] { answer([&](SdpSession* s) { sdp->BuilderTalkingHoldSdpResponse(s, this); }); };
  auto switchAnswer = [&](int type) {
    answer([&](SdpSession* s) { sdp->BuilderTalkingSwitchCallMediaSdpResponse(s, type, this); });
  };
  auto reinvite = [&](auto build) {
    CallMsg inv = Signal(CallMsg_User_Invite);
    inv.m_CallType = SignalCallType();
    build(&inv, inv.NewSdp());
    SendSignal(std::move(inv));
  };
  auto decoded = [&] {
    sdp->DecodeTalkingSdpToSession(msg.m_pData.get(), this);
    QX_TRACE_INFO("<%-64s>CallSecondTalkType=%s,TalkSubStat=%d", m_callId.c_str(), SecondTalkText(m_secondTalk),
                  static_cast<int>(m_renegotiation));
  };
  // The peer's answer to a switch of media: video again, or voice kept.
  auto switchAnswered = [&] {
    if (m_ResponseMediaType == 1) {
      m_renegotiation = R::kNone;
      if (IsVideoCall() && !RestartCamera("CallMsg_ProtoBuf_200OK")) return;
    }
    if (IsVideoCall()) m.CallEvt_SwitchCallMediaResponse(m_callId, m_ResponseMediaType, 0);
  };

  switch (msg.id) {
    case CallMsg_ProtoBuf_Invite: {
      if (!msg.m_pData) {
        QX_TRACE_ERR("<%-64s>CallMsg_ProtoBuf_Invite,msg.m_pData == NULL", m_callId.c_str());
        break;
      }
      // Has to run before the switch, which reads m_secondTalk and the media types of this
      // description.
      decoded();
      switch (m_secondTalk) {
        case SecondTalk::kHold:
          holdAnswer();
          m.CallEvt_Paused(m_callId, 1, 0);
          m_renegotiation = R::kHold;
          break;
        case SecondTalk::kUnhold:
          holdAnswer();
          m.CallEvt_Resumed(m_callId, 1, 0);
          m_renegotiation = R::kNone;
          break;
        case SecondTalk::kVideo2Audio:
          // Dropping video needs no consent, so voice only (0) is answered at once and the host is
          // told afterwards. During a hold the answer is all that happens.
          switchAnswer(0);
          if (!held) {
            m_renegotiation = R::kAudioOnly;
            StopCapture();
            if (IsVideoCall()) m.CallEvt_SwitchCallMediaRequest(m_callId, 0, 0);
          }
          break;
        case SecondTalk::kAudio2Video:
          // During a hold the request for video is turned down with 0. Otherwise no answer goes
          // out here: the host is asked, and its CallMsg_User_responseSwitchCallMedia sends the
          // answer.
          if (held) {
            switchAnswer(0);
          } else {
            m_renegotiation = R::kVideoRequested;
            if (IsVideoCall()) m.CallEvt_SwitchCallMediaRequest(m_callId, m_RequestMediaType, 0);
          }
          break;
        case SecondTalk::kP2P:
          if (m_P2PReinvite > 0 && m_pCallP2P) AnswerP2PReinvite();
          break;
        case SecondTalk::kNone:
          // A re-offer that does not name itself: told by its directions and what is under way.
          QX_TRACE_INFO("<%-64s>AudioInactive=%d", m_callId.c_str(), AudioInactive.load());
          // The order of these tests matters. An offer with AudioInactive 1 is a hold whatever
          // else is under way; one with 0 is a resume only if the call was in kHold, and after
          // that has been reset to kNone, the same offer falls through to the later tests.
          if (AudioInactive >= 1) {
            holdAnswer();
            m.CallEvt_Paused(m_callId, 1, 0);
            m_renegotiation = R::kHold;
          } else if (m_renegotiation == R::kHold) {
            holdAnswer();
            m.CallEvt_Resumed(m_callId, 1, 0);
            m_renegotiation = R::kNone;
          } else if (m_renegotiation == R::kAudioOnly || m_renegotiation == R::kVideoRequested) {
            if (m_RequestMediaType == 0) {
              switchAnswer(0);
              m_renegotiation = R::kAudioOnly;
              StopCapture();
            } else {
              m_renegotiation = R::kVideoRequested;
            }
            if (IsVideoCall()) m.CallEvt_SwitchCallMediaRequest(m_callId, m_RequestMediaType, 0);
          } else if (m_P2PReinvite > 0 && m_pCallP2P) {
            AnswerP2PReinvite();
          } else if (msg.m_isBfcp) {
            answer([&](SdpSession* s) { sdp->BuilderTalkingDoubleCurrenSdpResponse(s, this); });
          }
          break;
        case SecondTalk::kOther:
          break;
      }
      break;
    }
    case CallMsg_ProtoBuf_200OK: {
      // The ACK goes out before anything else, so the peer gets it even when the 200 OK has no
      // description to work on.
      SendSignal(Signal(CallMsg_User_ACK));
      if (!msg.m_pData) {
        QX_TRACE_ERR("<%-64s>%s,msg.m_pData == NULL", m_callId.c_str(), "");
        break;
      }
      decoded();
      switch (m_secondTalk) {
        case SecondTalk::kUnhold:
          m_renegotiation = R::kNone;
          break;
        case SecondTalk::kVideo2Audio:
          if (!held && IsVideoCall()) m.CallEvt_SwitchCallMediaResponse(m_callId, m_ResponseMediaType, 0);
          break;
        case SecondTalk::kAudio2Video:
          if (!held) switchAnswered();
          break;
        case SecondTalk::kP2P:
          if (m_P2PReinvite > 0 && m_pCallP2P) TakeP2PAnswer();
          break;
        case SecondTalk::kNone:
          // This branch is empty on purpose of order: an answer that still has inactive audio must
          // not be taken for the end of a resume or for a switch of media, so m_renegotiation
          // keeps its value.
          if (AudioInactive >= 1) {
          } else if (m_renegotiation == R::kResume) {
            m_renegotiation = R::kNone;
          } else if (m_renegotiation == R::kAudioOnly || m_renegotiation == R::kVideoRequested) {
            switchAnswered();
          } else if (msg.m_isBfcp) {
            // The peer took the second stream under floor control.
            if ((m_CallType == 6 || m_CallType == 8) && !StartShareStream(ShareForm::kFloor)) break;
            for (int i = 0; i < 5; ++i) {
              if (m_bKeyFrameInfo) BuildINFO();
              m.media()->SendKeyFrame(m_share.channel);
            }
            // Type 8 asks for the floor as soon as the stream is agreed; type 6 does not.
            if (m_CallType == 8) {
              CallMsg f = Signal(CallMsg_User_FloorRequest);
              f.m_CallType = SignalCallType();
              SendSignal(std::move(f));
            }
            // A call in kVideoTalk keeps that value, which does no harm to later floor requests,
            // as they treat it like kDualStream.
            if (m_renegotiation == R::kNone || m_renegotiation == R::kDualStream) m_renegotiation = R::kDualStream;
          } else if (m_P2PReinvite > 0 && m_pCallP2P) {
            TakeP2PAnswer();
          }
          break;
        // Nothing remains to be done for a hold: CallMsg_User_pause set kHold and told the host
        // when the offer went out.
        case SecondTalk::kHold:
        case SecondTalk::kOther:
          break;
      }
      break;
    }
    case CallMsg_User_requestSwitchCallMedia:
      // No offer is sent during a hold; the host gets its request back with an error code instead.
      if (held) {
        if (IsVideoCall()) m.CallEvt_SwitchCallMediaRequest(m_callId, m_RequestMediaType, ERR_CALL_SWITCH_WHILE_HELD);
        break;
      }
      // In this message m_CallType carries the wanted media, 0 for voice only, and not the type of
      // the call, which SignalCallType() supplies for the offer.
      m_RequestMediaType = msg.m_CallType;
      reinvite([&](CallMsg* inv, SdpSession* s) {
        inv->m_disnumber = m_LocalDisNumber;
        sdp->BuilderTalkingSwitchCallMediaSdpRequest(s, m_RequestMediaType, this);
      });
      // A change to voice takes effect at once, with the capture stopped before the peer answers.
      // A change to video only notes the request; the camera waits for the answer in
      // switchAnswered.
      m_renegotiation = m_RequestMediaType == 0 ? R::kAudioOnly : R::kVideoRequested;
      if (m_RequestMediaType == 0) StopCapture();
      break;
    case CallMsg_User_responseSwitchCallMedia:
      m_ResponseMediaType = msg.m_CallType;
      // In kAudioOnly the peer's offer has already been answered with 0, and a second answer to it
      // must not follow.
      if (m_renegotiation != R::kAudioOnly) switchAnswer(m_ResponseMediaType);
      if (held) {
        if (IsVideoCall())
          m.CallEvt_SwitchCallMediaResponse(m_callId, m_ResponseMediaType, ERR_CALL_SWITCH_WHILE_HELD);
        break;
      }
      if (m_RequestMediaType == 0 || m_ResponseMediaType == 0) {
        StopCapture();
        m_renegotiation = R::kAudioOnly;
      }
      if (m_ResponseMediaType == 1) {
        m_renegotiation = R::kNone;
        if (IsVideoCall()) RestartCamera("responseSwitchCallMedia");
      }
      break;
    case CallMsg_User_pause:
      // The host is told of the pause without waiting for the peer's answer. The 0 after the call
      // id marks a hold made on this side; a hold by the peer is reported with 1.
      m_renegotiation = R::kHold;
      reinvite([&](CallMsg*, SdpSession* s) { sdp->BuilderTalkingHoldSdpRequest(s, 2, this); });
      m.CallEvt_Paused(m_callId, 0, 0);
      break;
    case CallMsg_User_resume:
      // Unlike the peer's resume, which goes straight to kNone, this one stays in kResume until
      // the 200 OK confirms it.
      m_renegotiation = R::kResume;
      reinvite([&](CallMsg*, SdpSession* s) { sdp->BuilderTalkingHoldSdpRequest(s, 0, this); });
      m.CallEvt_Resumed(m_callId, 0, 0);
      break;
    case CallMsg_User_FloorRequest:
      // With video or a second stream in place the floor can be asked for directly. Otherwise the
      // stream is offered first, marked m_isBfcp, and the peer's 200 OK with that mark leads to
      // the branch above that starts sharing.
      if (m_renegotiation == R::kDualStream || m_renegotiation == R::kVideoTalk) {
        CallMsg f = Signal(CallMsg_User_FloorRequest);
        f.m_CallType = SignalCallType();
        SendSignal(std::move(f));
      } else {
        reinvite([&](CallMsg* inv, SdpSession* s) {
          inv->m_isBfcp = 1;
          sdp->BuilderTalkingDoubleCurrenSdpRequest(s, this);
        });
      }
      break;
    case CallMsg_User_FloorRelease: {
      CallMsg f = Signal(CallMsg_User_FloorRelease);
      f.m_CallType = SignalCallType();
      SendSignal(std::move(f));
      break;
    }
    case CallMsg_ProtoBuf_FloorStatusNotify:
      // The status arrives as text, and atoi turns anything that does not start with a number into
      // 0.
      m.CallEvt_FloorStatus(m_callId, std::atoi(msg.m_Cause.c_str()));
      break;
    case CallMsg_User_reconnectOK:
    case CallMsg_ProtoBuf_reconnectOK:
      ReconnectP2P(msg.id);
      break;
    default:
      break;
  }
}

}  // namespace qx::call
