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

bool IsSelfTransition(uint32_t id) {
  switch (id) {
    case CallMsg_User_requestSwitchCallMedia:
    case CallMsg_ProtoBuf_Invite:
    case CallMsg_User_responseSwitchCallMedia:
    case CallMsg_ProtoBuf_200OK:
    case CallMsg_User_pause:
    case CallMsg_User_resume:
    case CallMsg_User_reconnectOK:
    case CallMsg_ProtoBuf_reconnectOK:
    case CallMsg_User_FloorRequest:
    case CallMsg_User_FloorRelease:
    case CallMsg_ProtoBuf_FloorStatusNotify:
      return true;
    default:
      return false;
  }
}

bool IsSavp(const std::string& p) { return strcasecmp(p.c_str(), "RTP/SAVP") == 0; }

}  // namespace

bool QXcallsession::StartTalkingAudio() {
  QXCallStateMachine& m = *machine_;
  CallMedia* media = m.media();
  auto codec = m.GetCodecInst(m_OwnAudioPayload);
  if (!codec) {
    QX_TRACE_ERR("<%-64s>audioCodec0 == NULL,RtpAudio=%d", m_callId.c_str(), m_OwnAudioPayload);
    SendInternalError(ERR_CALL_CODEC_MISSING);
    return false;
  }
  QX_TRACE_INFO("<%-64s>audioCodec,pltype=%d,plname=%s,plfreq=%d", m_callId.c_str(), codec->pltype,
                codec->name.c_str(), codec->plfreq);
  media->SetTelephoneEventPayloadTypes(m_channelid, m_bCaller ? 106 : m_TelephoneEventPayload,
                                       m_TelephoneEventPayload);
  media->SetNetworkType(m_channelid, m_channelidVideo, m.m_bWifi);
  StartTalkingRed();
  if (m.settings().audioPacsizeScale() > 0) {
    QX_TRACE_INFO("<%-64s> begin audioCodec->pacsize=%d", m_callId.c_str(), codec->pacsize);
    codec->pacsize = static_cast<int>(codec->pacsize * m.settings().audioPacsizeScale());
    QX_TRACE_INFO("<%-64s> end audioCodec->pacsize=%d", m_callId.c_str(), codec->pacsize);
  }
  codec->pltype = m_PeerAudioPayload;
  media->SetSendCodecAudio(m_channelid, *codec);
  media->SetRtpKeepalive(m_channelid, kMediaAudio, m_PeerAudioPayload, kRtpKeepaliveSeconds);
  codec->pltype = m_bCaller ? m_OwnAudioPayload : m_PeerAudioPayload;
  media->SetReceiveCodecAudio(m_channelid, *codec);
  media->SetSendDestination(m_channelid, kMediaAudio, m_RemoteAudioIp, m_RemoteAudioPort, m_RemoteAudioPort + 1);
  const CallMachineHost::Proxy proxy = m.NetworkProxy();
  if (!proxy.host.empty()) {
    // Every media flow goes through the relay; a relay that cannot be had ends the call.
    m_pCallProxy = std::make_unique<QXcallProxy>();
    m_pCallProxy->setProxy(proxy.host.c_str(), proxy.port, proxy.authType, proxy.user.c_str(),
                           proxy.password.c_str());
    RelayCall call;
    call.audioChannel = m_channelid;
    call.localAudioPort = m_localAudioPort;
    call.peerAudioIp = m_RemoteAudioIp;
    call.peerAudioPort = m_RemoteAudioPort;
    call.video = IsVideoCall() && m_channelidVideo >= 0;
    call.videoChannel = m_channelidVideo;
    call.localVideoPort = m_localVideoPort;
    call.peerVideoIp = m_RemoteVideoIp;
    call.peerVideoPort = m_RemoteVideoPort;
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
  AudioCodec copy = *red;
  media->SetAudioRed(m_channelid, true, m_RedRecvPayload);
  copy.pltype = m_RedRecvPayload;
  media->SetSendCodecAudio(m_channelid, copy);
  copy.pltype = m_bCaller ? m_RedSendPayload : m_RedRecvPayload;
  media->SetReceiveCodecAudio(m_channelid, copy);
  QX_TRACE_INFO("<%-64s>red on,send=%d,receive=%d", m_callId.c_str(), m_RedRecvPayload, copy.pltype);
}

void QXcallsession::onRelayReady(bool video, const QXcallProxy::Relay& rtp, const QXcallProxy::Relay&) {
  QX_TRACE_INFO("<%-64s>%s through the relay %s:%d", m_callId.c_str(), video ? "video" : "audio", rtp.ip.c_str(),
                rtp.port);
}

void QXcallsession::onRelayFailed(bool video, int code, int) {
  QX_TRACE_ERR("<%-64s>%s relay failed,ret=%d", m_callId.c_str(), video ? "video" : "audio", code);
}

bool QXcallsession::StartTalkingVideo() {
  QXCallStateMachine& m = *machine_;
  CallMedia* media = m.media();
  if (m_channelidVideo < 0) return true;
  auto codec = m.GetCodecInstVideo(m_OwnVideoPayload);
  if (!codec) {
    QX_TRACE_ERR("<%-64s>HandleEnterVoipTalking,videoCodec0 == NULL,codectype=%d", m_callId.c_str(),
                 m_OwnVideoPayload);
    SendInternalError(ERR_CALL_CODEC_MISSING);
    return false;
  }
  if (IsSavp(m_VideoLocalProtocol) && IsSavp(m_VideoRemoteProtocol)) {
    m_VideoProtocol = m_VideoLocalProtocol;
    media->EnableSrtp(m_channelidVideo, kMediaVideo, true, m_nVideoLocalCryptoType, m_sVideoLocalCryptokey);
    media->EnableSrtp(m_channelidVideo, kMediaVideo, false, m_nVideoRemoteCryptoType, m_sVideoRemoteCryptokey);
    QX_TRACE_INFO("<%-64s>video SRTP,channel=%d,send suite=%d,receive suite=%d", m_callId.c_str(), m_channelidVideo.load(),
                  m_nVideoLocalCryptoType, m_nVideoRemoteCryptoType);
  }
  if (m.m_bAllowSrtpDowngrade == false && IsSavp(m_VideoLocalProtocol) && !IsSavp(m_VideoRemoteProtocol)) {
    QX_TRACE_ERR("<%-64s>video: the peer answered an SRTP offer with plain RTP", m_callId.c_str());
    SendInternalError(0);
    return false;
  }
  if (m_PeerVideoPayload >= 0 && (m_bCaller || m_ConfNumber.empty()))
    codec->plType = static_cast<uint8_t>(m_PeerVideoPayload);
  StartCameraStream(codec.get());
  const int receive = (m_bCaller || !m_ConfNumber.empty()) ? m_OwnVideoPayload : m_PeerVideoPayload;
  if (receive >= 0) codec->plType = static_cast<uint8_t>(receive);
  codec->numberOfSimulcastStreams = 0;
  media->SetReceiveCodecVideo(m_channelidVideo, *codec);
  media->StartReceive(m_channelidVideo, kMediaVideo);
  const bool nack = VideoNackOn(m_bVideoNackNegotiated, m.settings().videoRtcpNack(), !m_ConfNumber.empty());
  if (nack) QX_TRACE_INFO("<%-64s>video NACK start", m_callId.c_str());
  media->SetVideoNack(m_channelidVideo, nack);
  ApplyMediaOptions(kMediaVideo);
  return true;
}

void QXcallsession::HandleEnterVoipTalking(const CallMsg& msg) {
  QX_TRACE_INFO("<%-64s>eventid=[%d,%s],laststat=[%d,%s],stat=[%d,%s],", m_callId.c_str(), static_cast<int>(msg.id),
                CallMsgName(msg.id).c_str(), previousState, GetPreviousStateName().c_str(), currentState,
                GetCurrentStateName().c_str());
  if (previousState == stVoipTalking) {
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
    // An SRTP offer answered with plain RTP would carry the call in the clear.
    if (IsSavp(m_AudioLocalProtocol) && !IsSavp(m_AudioRemoteProtocol) && !m.m_bAllowSrtpDowngrade) {
      QX_TRACE_ERR("<%-64s>audio: the peer answered an SRTP offer with plain RTP", m_callId.c_str());
      SendInternalError(0);
      return;
    }
    if (!StartTalkingAudio()) return;
  }
  if (IsVideoCall()) {
    if (m_bKeyFrameInfo) BuildINFO();
    if ((m_CallType == 1 || m_CallType >= 5) && !StartTalkingVideo()) return;
    if ((m_CallType == 3 || m_CallType == 4) && !StartShareStream(ShareForm::kShare)) return;
    if (m_CallType == 7 && !StartShareStream(ShareForm::kSlides)) return;
    for (int i = 0; i < 5; ++i) {
      if (m_bKeyFrameInfo) BuildINFO();
      media->SendKeyFrame(m_channelidVideo);
      media->SendKeyFrame(m_channelidShare);
    }
    if (TalkSubStat == TalkSubStat_Normal) TalkSubStat = TalkSubStat_VideoTalk;
  }
  if (audio) {
    if (IsSavp(m_AudioLocalProtocol) && IsSavp(m_AudioRemoteProtocol)) {
      m_AudioProtocol = m_AudioLocalProtocol;
      media->EnableSrtp(m_channelid, kMediaAudio, true, m_nAudioLocalCryptoType, m_sAudioLocalCryptokey);
      media->EnableSrtp(m_channelid, kMediaAudio, false, m_nAudioRemoteCryptoType, m_sAudioRemoteCryptokey);
      QX_TRACE_INFO("<%-64s>audio SRTP,channel=%d,send suite=%d,receive suite=%d", m_callId.c_str(), m_channelid.load(),
                    m_nAudioLocalCryptoType, m_nAudioRemoteCryptoType);
    }
    media->StartReceive(m_channelid, kMediaAudio);
    media->StartSend(m_channelid, kMediaAudio);
    if (m.m_bEnableLocalSoftSpeak) media->StartPlayout(m_channelid);
    const int ret = media->StartRecord();
    if (ret != 0) m.CallEvt_NoMicRecording(m_channelid, m_callId.c_str(), 2, ret);
    media->WatchVoiceEngine(m_channelid);
  }
  m.CallEvt_Answered(m_callId, bInternalCall);
  if (P2PAllowed()) StartP2P();
}

void QXcallsession::HandleExitVoipTalking(const CallMsg& msg) {
  QX_TRACE_INFO("<%-64s>eventid=%d,laststat=%d,stat=%d", m_callId.c_str(), static_cast<int>(msg.id), previousState,
                currentState);
  if (IsSelfTransition(msg.id)) return;
  // The held reports of the call go before its media stops.
  machine_->statistics().processMediaStatistics(true);
  if (m_pCallProxy) {
    m_pCallProxy->closeAll();
    m_pCallProxy.reset();
  }
  StopTalkingMedia();
  if (m_pCallP2P) m_pCallP2P->agent.setState(kP2PStopped);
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
      ReportReleased(msg.status != 0 ? msg.status : ERR_CALL_INTERNAL, msg.id);
      break;
    default:
      break;
  }
  if (machine_->currentSession() == this) machine_->setCurrentSession(nullptr);
}

void QXcallsession::StopTalkingMedia() {
  CallMedia* media = machine_->media();
  if (IsVideoCall()) {
    if (m_channelidVideo >= 0 && m_RemoteSsrc != 0) media->CancelRemoteSsrc(m_channelidVideo);
    if (m_channelidVideo >= 0) {
      media->StopReceive(m_channelidVideo, kMediaVideo);
      media->StopSend(m_channelidVideo, kMediaVideo);
      if (IsSavp(m_VideoProtocol)) media->ShutdownSrtp(m_channelidVideo, kMediaVideo);
    }
    StopShareStream();
  }
  if (m_channelid >= 0) {
    media->StopPlayout(m_channelid);
    media->StopRecord();
    media->StopSend(m_channelid, kMediaAudio);
    media->StopReceive(m_channelid, kMediaAudio);
    if (IsSavp(m_AudioProtocol)) media->ShutdownSrtp(m_channelid, kMediaAudio);
  }
}

void QXcallsession::HandleReEnterVoipTalking(const CallMsg& msg) {
  QX_TRACE_INFO("<%-64s>eventid=[%d, %s],laststat=%d,stat=%d", m_callId.c_str(), static_cast<int>(msg.id),
                CallMsgName(msg.id).c_str(), previousState, currentState);
  QXCallStateMachine& m = *machine_;
  CallSdpBuilder* sdp = m.sdp();
  const bool held = TalkSubStat == TalkSubStat_Hold || TalkSubStat == TalkSubStat_Resume;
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
  auto is = [&](const char* kind) { return strcasecmp(CallSecondTalkType.c_str(), kind) == 0; };

  switch (msg.id) {
    case CallMsg_ProtoBuf_Invite: {
      if (!msg.m_pData) {
        QX_TRACE_ERR("<%-64s>CallMsg_ProtoBuf_Invite,msg.m_pData == NULL", m_callId.c_str());
        break;
      }
      sdp->DecodeTalkingSdpToSession(msg.m_pData.get(), this);
      QX_TRACE_INFO("<%-64s>CallSecondTalkType=%s,TalkSubStat=%d", m_callId.c_str(), CallSecondTalkType.c_str(),
                    TalkSubStat);
      if (is("Hold")) {
        holdAnswer();
        m.CallEvt_Paused(m_callId, 1, 0);
        TalkSubStat = TalkSubStat_Hold;
      } else if (is("UnHold")) {
        holdAnswer();
        m.CallEvt_Resumed(m_callId, 1, 0);
        TalkSubStat = TalkSubStat_Normal;
      } else if (is("Video2Audio")) {
        switchAnswer(0);
        if (!held) {
          TalkSubStat = TalkSubStat_AudioOnly;
          StopCapture();
          if (IsVideoCall()) m.CallEvt_SwitchCallMediaRequest(m_callId, 0, 0);
        }
      } else if (is("Audio2Video")) {
        if (held) {
          switchAnswer(0);
        } else {
          TalkSubStat = TalkSubStat_VideoRequested;
          if (IsVideoCall()) m.CallEvt_SwitchCallMediaRequest(m_callId, m_RequestMediaType, 0);
        }
      } else if (is("P2P")) {
        if (m_P2PReinvite > 0 && m_pCallP2P) AnswerP2PReinvite();
      } else if (CallSecondTalkType.empty()) {
        QX_TRACE_INFO("<%-64s>AudioInactive=%d", m_callId.c_str(), AudioInactive.load());
        if (AudioInactive >= 1) {
          holdAnswer();
          m.CallEvt_Paused(m_callId, 1, 0);
          TalkSubStat = TalkSubStat_Hold;
        } else if (TalkSubStat == TalkSubStat_Hold) {
          holdAnswer();
          m.CallEvt_Resumed(m_callId, 1, 0);
          TalkSubStat = TalkSubStat_Normal;
        } else if (TalkSubStat == TalkSubStat_AudioOnly || TalkSubStat == TalkSubStat_VideoRequested) {
          if (m_RequestMediaType == 0) {
            switchAnswer(0);
            TalkSubStat = TalkSubStat_AudioOnly;
            StopCapture();
          } else {
            TalkSubStat = TalkSubStat_VideoRequested;
          }
          if (IsVideoCall()) m.CallEvt_SwitchCallMediaRequest(m_callId, m_RequestMediaType, 0);
        } else if (m_P2PReinvite > 0 && m_pCallP2P) {
          AnswerP2PReinvite();
        } else if (msg.m_isBfcp) {
          answer([&](SdpSession* s) { sdp->BuilderTalkingDoubleCurrenSdpResponse(s, this); });
        }
      }
      break;
    }
    case CallMsg_ProtoBuf_200OK: {
      SendSignal(Signal(CallMsg_User_ACK));
      if (!msg.m_pData) {
        QX_TRACE_ERR("<%-64s>%s,msg.m_pData == NULL", m_callId.c_str(), "");
        break;
      }
      sdp->DecodeTalkingSdpToSession(msg.m_pData.get(), this);
      QX_TRACE_INFO("<%-64s>CallSecondTalkType=%s,TalkSubStat=%d", m_callId.c_str(), CallSecondTalkType.c_str(),
                    TalkSubStat);
      if (is("UnHold")) {
        TalkSubStat = TalkSubStat_Normal;
      } else if (is("Video2Audio") || is("Audio2Video")) {
        if (!held) {
          if (is("Audio2Video") && m_ResponseMediaType == 1) {
            TalkSubStat = TalkSubStat_Normal;
            if (IsVideoCall() && !RestartCamera("CallMsg_ProtoBuf_200OK")) break;
          }
          if (IsVideoCall()) m.CallEvt_SwitchCallMediaResponse(m_callId, m_ResponseMediaType, 0);
        }
      } else if (is("P2P")) {
        if (m_P2PReinvite > 0 && m_pCallP2P) TakeP2PAnswer();
      } else if (CallSecondTalkType.empty()) {
        if (AudioInactive >= 1) {
        } else if (TalkSubStat == TalkSubStat_Resume) {
          TalkSubStat = TalkSubStat_Normal;
        } else if (TalkSubStat == TalkSubStat_AudioOnly || TalkSubStat == TalkSubStat_VideoRequested) {
          if (m_ResponseMediaType == 1) {
            TalkSubStat = TalkSubStat_Normal;
            if (IsVideoCall() && !RestartCamera("CallMsg_ProtoBuf_200OK")) break;
          }
          if (IsVideoCall()) m.CallEvt_SwitchCallMediaResponse(m_callId, m_ResponseMediaType, 0);
        } else if (msg.m_isBfcp) {
          // The peer took the second stream under floor control.
          if ((m_CallType == 6 || m_CallType == 8) && !StartShareStream(ShareForm::kFloor)) break;
          for (int i = 0; i < 5; ++i) {
            if (m_bKeyFrameInfo) BuildINFO();
            m.media()->SendKeyFrame(m_channelidShare);
          }
          if (m_CallType == 8) {
            CallMsg f = Signal(CallMsg_User_FloorRequest);
            f.m_CallType = SignalCallType();
            SendSignal(std::move(f));
          }
          if (TalkSubStat == TalkSubStat_Normal || TalkSubStat == TalkSubStat_PolycomDoubleCurrent)
            TalkSubStat = TalkSubStat_PolycomDoubleCurrent;
        } else if (m_P2PReinvite > 0 && m_pCallP2P) {
          TakeP2PAnswer();
        }
      }
      break;
    }
    case CallMsg_User_requestSwitchCallMedia:
      if (held) {
        if (IsVideoCall()) m.CallEvt_SwitchCallMediaRequest(m_callId, m_RequestMediaType, ERR_CALL_SWITCH_WHILE_HELD);
        break;
      }
      m_RequestMediaType = msg.m_CallType;
      reinvite([&](CallMsg* inv, SdpSession* s) {
        inv->m_disnumber = m_LocalDisNumber;
        sdp->BuilderTalkingSwitchCallMediaSdpRequest(s, m_RequestMediaType, this);
      });
      TalkSubStat = m_RequestMediaType == 0 ? TalkSubStat_AudioOnly : TalkSubStat_VideoRequested;
      if (m_RequestMediaType == 0) StopCapture();
      break;
    case CallMsg_User_responseSwitchCallMedia:
      m_ResponseMediaType = msg.m_CallType;
      if (TalkSubStat != TalkSubStat_AudioOnly) switchAnswer(m_ResponseMediaType);
      if (held) {
        if (IsVideoCall())
          m.CallEvt_SwitchCallMediaResponse(m_callId, m_ResponseMediaType, ERR_CALL_SWITCH_WHILE_HELD);
        break;
      }
      if (m_RequestMediaType == 0 || m_ResponseMediaType == 0) {
        StopCapture();
        TalkSubStat = TalkSubStat_AudioOnly;
      }
      if (m_ResponseMediaType == 1) {
        TalkSubStat = TalkSubStat_Normal;
        if (IsVideoCall()) RestartCamera("responseSwitchCallMedia");
      }
      break;
    case CallMsg_User_pause:
      TalkSubStat = TalkSubStat_Hold;
      reinvite([&](CallMsg*, SdpSession* s) { sdp->BuilderTalkingHoldSdpRequest(s, 2, this); });
      m.CallEvt_Paused(m_callId, 0, 0);
      break;
    case CallMsg_User_resume:
      TalkSubStat = TalkSubStat_Resume;
      reinvite([&](CallMsg*, SdpSession* s) { sdp->BuilderTalkingHoldSdpRequest(s, 0, this); });
      m.CallEvt_Resumed(m_callId, 0, 0);
      break;
    case CallMsg_User_FloorRequest:
      if (TalkSubStat == TalkSubStat_PolycomDoubleCurrent || TalkSubStat == TalkSubStat_VideoTalk) {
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
