// The enter and exit handlers of every state but the talking state: what a call sends in each
// step of its set-up and tear-down, which channels it makes and removes, which timer it runs
// and which release it reports.
#include <strings.h>

#include "call/call_codes.h"
#include "call/call_session.h"
#include "call/call_state_machine.h"
#include "foundation/redact.h"
#include "foundation/trace.h"
#include "foundation/user_data.h"

namespace qx::call {

namespace {

// The status that marks a second call as busy. HandleEnterSendRefuseWaitACK sends it on unchanged,
// because only a status of zero is replaced by its default there.
constexpr int kBusy = 486;
// The refusal of an offer this end has no codec for.
constexpr int kNotAcceptableHere = 488;

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

// The audio flag is set for every call type, even for type 3, for which the enter handlers make no
// audio channel. Only the video flag depends on the session.
int QXcallsession::MediaFlags() const { return kSdpFlagAudio | (IsVideoCall() ? kSdpFlagVideo : 0); }

// Returns false after it has already raised the internal error, so a caller only has to return.
// The exit handler of the state then tells the peer, reports the release and deletes what was
// made.
bool QXcallsession::CreateAudioChannel() {
  int channel = -1;
  const int ret = machine_->media()->CreateChannel(kMediaAudio, &channel);
  // Stored before the result is checked. If the engine writes no id, the field becomes -1, which
  // HandleEnterEnd takes as nothing to delete.
  m_audio.channel = channel;
  if (ret < 0) {
    QX_TRACE_ERR("<%-64s>QXML_audio_create_channel,audio,ret=%d", m_callId.c_str(), ret);
    SendInternalError(0);
    return false;
  }
  return true;
}

// Binds the channel to an even split of two neighbouring ports, *port and *port + 1, so 5000 means
// 5000 and 5001. The port is both input and output: after a retry it holds the pair that was tried
// last, and the description sent to the peer has to be built after this call.
bool QXcallsession::SetReceiverWithRetries(int channel, MediaKind kind, uint16_t* port) {
  CallMedia* m = machine_->media();
  int ret = m->SetLocalReceiver(channel, kind, *port, *port + 1);
  // Other processes hold ports of the range too: every pair is tried before the call fails.
  for (int i = 0; ret != 0 && i < kLocalPortPairs; ++i) {
    *port = machine_->AllocLocalPort(0);
    ret = m->SetLocalReceiver(channel, kind, *port, *port + 1);
  }
  if (ret < 0) {
    QX_TRACE_ERR(kind == kMediaAudio ? "<%-64s>QXML_set_local_receiver,audio,ret=%d"
                                     : "<%-64s>QXML_video_set_local_receiver,video,ret=%d",
                 m_callId.c_str(), ret);
    SendInternalError(0);
    return false;
  }
  return true;
}

// Makes the channels that the call type needs: types 0 and 2 get none, 1 gets camera video, 3 and
// 4 get share only, and 5 and above get both. On false the internal error has been raised and
// channels made so far stay in their fields, for the exit handler to delete. The where text is
// used only in traces.
bool QXcallsession::CreateVideoChannels(const char* where) {
  CallMedia* m = machine_->media();
  m_video.localPort = machine_->AllocLocalPort(2);
  const int t = m_CallType;
  auto shareChannel = [&](uint16_t* port) {
    int channel = -1;
    const int ret = m->CreateChannel(kMediaVideo, &channel);
    m_share.channel = channel;
    if (ret < 0) {
      QX_TRACE_ERR("<%-64s>%s,QXML_audio_create_channel,video,ret=%d", m_callId.c_str(), where, ret);
      SendInternalError(0);
      return false;
    }
    m->SetLocalReceiver(m_share.channel, kMediaVideo, *port, *port + 1);
    // Desktop frames come in any size; the engine fits them to the share codec.
    const int scaled = m->SetFrameScaleType(m_share.channel, 1);
    QX_TRACE_INFO("<%-64s>set_frame_scale_type,share,type=1,ret=%d", m_callId.c_str(), scaled);
    return true;
  };
  // A type 7 call, for example, takes this branch for the camera and then the last one for the
  // share, each with its own port. A type 1 call takes only this one.
  if (t == 1 || t >= 5) {
    int channel = -1;
    const int ret = m->CreateChannel(kMediaVideo, &channel);
    m_video.channel = channel;
    if (ret < 0) {
      QX_TRACE_ERR("<%-64s>HQXML_audio_create_channel,video,ret=%d", m_callId.c_str(), ret);
      SendInternalError(0);
      return false;
    }
    if (!SetReceiverWithRetries(m_video.channel, kMediaVideo, &m_video.localPort)) return false;
  } else if (t == 3 || t == 4) {
    // A share-only call binds its share channel to the video port, as no camera channel needs it.
    // StartShareStream matches this by sending the plain share form to the peer's video address.
    if (!shareChannel(&m_video.localPort)) return false;
  }
  // Types 0 and 2 are let through because they have no video channel. Any other type needs at
  // least one of the two video codecs, or the call ends here.
  if (!m_HasX264 && !m_HasVP8 && t != 0 && t != 2) {
    QX_TRACE_ERR("<%-64s>HaveVideo=%d,m_HasX264=%d,m_HasVP8=%d", m_callId.c_str(), 1, m_HasX264, m_HasVP8);
    SendInternalError(0);
    return false;
  }
  if (t >= 5) {
    m_share.localPort = machine_->AllocLocalPort(0);
    if (!shareChannel(&m_share.localPort)) return false;
  }
  return true;
}

// Picks the message by how far the set-up got: a refusal before the answer is out, a BYE after it,
// a Cancel for an invite still pending. It reads currentState, so the exit handlers depend on that
// field still naming the state being left when they call it.
void QXcallsession::TellPeerOfLocalEnd() {
  switch (currentState) {
    case stSend100TryWaitUserAlerting:
    case stSend180WaitUserAnswer:
    case stSend200WaitACK:
      // answerSent_ is set only once the 200 has been handed over. A failure while the answer is
      // still being built therefore becomes a refusal with setupRefusal_, for example 488 when no
      // description could be made.
      if (answerSent_)
        SendSignal(Signal(CallMsg_User_BYE));
      else
        SendSignal(Signal(CallMsg_User_Refuse, setupRefusal_));
      break;
    case stOutSendInviteWaitCTAlerting:
    case stOutRecv180WaitCTAnswer:
      // An invite the service refused rang nobody.
      if (inviteSent_ && !inviteRefusedByService_) SendSignal(Signal(CallMsg_User_Cancel));
      break;
    case stVoipTalking:
      SendSignal(Signal(CallMsg_User_BYE));
      break;
    default:
      break;
  }
}

// ---- incoming call ----

void QXcallsession::HandleEnterSend100TryWaitUserAlerting(const CallMsg& msg) {
  int confType;
  // Without a call type in the invite, the type is worked out from the offer. With one, it is
  // looked up in the tables of the other branch.
  if (msg.m_CallType == kNoCallType) {
    confType = -1;
    if (msg.m_pData) {
      m_bRemoteOffer = true;
      machine_->sdp()->DecodeSdpToSession(msg.m_pData.get(), this);
      // Later tests override earlier ones: video alone gives 1, floor control raises it to 8, and
      // a remote share port makes it 7 whether or not there is floor control. An offer without
      // video leaves m_CallType as it was.
      if (IsVideoCall()) {
        m_CallType = 1;
        if (msg.m_isBfcp != 0) {
          m_CallType = 8;
          m_isBfcp = msg.m_isBfcp;
        }
        if (m_share.remotePort > 0) m_CallType = 7;
      }
    } else {
      // With no offer to read, this end will make the offer in its 200, so it starts from the
      // widest set, video plus share. HandleExitSend200WaitACK narrows that down when the ACK
      // brings the peer's answer.
      m_bRemoteOffer = false;
      SetVideoCall(true);
      m_CallType = 7;
    }
    if (machine_->settings().audioRed() == 2) m_bRed = false;
  } else {
    // The invite's type is translated twice, once for the session and once for the host event.
    // Type 4 becomes session type 3 and host type 4; an unlisted 9 becomes session type 0 but
    // reaches the host as 9.
    static const int kType[] = {0, 0, 1, 1, 3, 4, 5};
    const int t = msg.m_CallType;
    const bool known = t >= 0 && t <= 6;
    m_CallType = known ? kType[t] : 0;
    static const int kConf[] = {1, 1, 2, 2, 4, 5, 6};
    confType = known ? kConf[t] : t;
    if (msg.m_pData) {
      m_bRemoteOffer = true;
      machine_->sdp()->DecodeSdpToSession(msg.m_pData.get(), this);
    } else {
      m_bRemoteOffer = false;
      SetVideoCall(true);
    }
    std::string conf;
    // A non-empty m_ConfNumber is what marks the session as a conference later on, for instance
    // when share payload types and NACK are chosen.
    if (UserDataValue(msg.m_UserDataForInvite, "confid", &conf)) m_ConfNumber = conf;
  }
  // A call arriving while another one is up is refused as busy; the host never hears of it.
  bool busy = false;
  {
    QXcallsession* current = machine_->currentSession();
    busy = current && current != this;
  }
  // The refusal is queued at the front instead of being sent from here, so it runs as an event of
  // its own after this step and ahead of waiting messages. It must carry this call's id, since it
  // is meant for this session and not for the current one.
  if (busy) {
    SendSignal(Signal(CallMsg_User_100Try));
    QX_TRACE_INFO("<%s> another call is up: refused as busy", m_callId.c_str());
    released_ = true;
    CallMsg refuse(CallMsg_User_Refuse, kBusy);
    refuse.m_callId = m_callId;
    machine_->PostCallMsgFront(refuse);
    return;
  }
  // The host sees the remote party (the invite's caller) as the caller of the call. Its event
  // goes first so that the host's answer is on its way while the trying is written; whatever
  // the answer queues still runs after this step, so the peer hears the trying first.
  machine_->CallEvt_IncomingCall(m_CallType, confType, msg.m_callId, msg.m_Caller);
  SendSignal(Signal(CallMsg_User_100Try));
}

// Acts only on events that end the call here. Any other event, such as the move to ringing, falls
// through with nothing sent and nothing released.
void QXcallsession::HandleExitSend100TryWaitUserAlerting(const CallMsg& msg) {
  if (msg.id == CallMsg_ProtoBuf_Cancel || msg.id == CallMsg_ProtoBuf_BYE) {
    SendSignal(Signal(CallMsg_User_200OK));
    DeleteChannel();
    ReportReleased(0, msg.id);
  } else if (msg.id == CallSessionEvt_InterError) {
    TellPeerOfLocalEnd();
    DeleteChannel();
    // A status carried by the event is more precise than the general internal error and wins over
    // it; zero means that none was given.
    ReportReleased(msg.status != 0 ? msg.status : ERR_CALL_INTERNAL, msg.id);
  }
}

void QXcallsession::HandleEnterSend180WaitUserAnswer(const CallMsg&) {
  SendSignal(Signal(CallMsg_User_180Ring));
  // Limits how long the user may take to answer. On expiry the exit handler refuses with 408 and
  // reports the timeout to the host.
  StartSessionTimer(60000);
}

// Accepting the call needs no case here, because the 200 is built on entering the next state,
// where the channels are made too. That is also why the expiry branch has no channel to delete.
void QXcallsession::HandleExitSend180WaitUserAnswer(const CallMsg& msg) {
  switch (msg.id) {
    case CallMsg_ProtoBuf_Cancel:
    case CallMsg_ProtoBuf_BYE:
      SendSignal(Signal(CallMsg_User_200OK));
      DeleteChannel();
      ReportReleased(0, msg.id);
      break;
    case CallSessionTimer_Expired:
      SendSignal(Signal(CallMsg_User_Refuse, 408));
      ReportReleased(ERR_CALL_TIMER_EXPIRED, msg.id);
      break;
    default:
      break;
  }
}

// Order matters: channels and ports come first, then the description that is built from the
// session, then the 200, then the wait for the ACK. Each early return follows a raised internal
// error and leaves answerSent_ false, so the peer gets a refusal and not a BYE.
void QXcallsession::HandleEnterSend200WaitACK(const CallMsg&) {
  // Set before anything that can fail, so that another invite arriving from now on finds a current
  // session and is refused as busy.
  machine_->setCurrentSession(this);
  CallMsg ok = Signal(CallMsg_User_200OK);
  // Type 3 is share only: it skips the audio channel and its port, and m_audio.channel is left
  // alone.
  if (m_CallType != 3) {
    if (!CreateAudioChannel()) return;
    machine_->media()->SetPacketTimeout(m_audio.channel, machine_->settings().mediaPacketTimeout());
    m_audio.localPort = machine_->AllocLocalPort(1);
    if (!SetReceiverWithRetries(m_audio.channel, kMediaAudio, &m_audio.localPort)) return;
  }
  if (IsVideoCall() && !CreateVideoChannels("HandleEnterSend200WaitACK")) return;
  // With a remote offer the peer's media is already known and the camera can start. Without one,
  // the start waits for the description in the ACK.
  if (IsVideoCall() && m_bRemoteOffer) StartCamera();
  SdpSession* sdp = ok.NewSdp();
  // Answers the peer's offer if there was one. Otherwise the 200 carries our own offer and the ACK
  // has to bring the answer.
  if (m_bRemoteOffer) {
    if (!machine_->sdp()->BuilderSdpResponse(sdp, MediaFlags(), this)) {
      QX_TRACE_ERR("<%-64s>BuilderSdpResponse,ret=%d", m_callId.c_str(), 0);
      // Must be set before the error is raised, because TellPeerOfLocalEnd reads it when it
      // refuses the call.
      setupRefusal_ = kNotAcceptableHere;
      SendInternalError(0);
      return;
    }
  } else {
    machine_->sdp()->BuilderSdpRequest(sdp, MediaFlags(), this);
    // Only our own offer announces floor control, and only for types 6 to 8.
    if (m_CallType >= 6 && m_CallType <= 8) ok.m_isBfcp = 1;
  }
  ReceiveFromAnswer();
  if (!m_UserDataForInvite.empty()) {
    ok.m_UserDataForInvite = m_UserDataForInvite;
    machine_->SetAnswerUserData(this, m_UserDataForInvite);
  }
  SendSignal(std::move(ok));
  // From here on a local end has to be a BYE, as the peer may already treat the call as answered.
  answerSent_ = true;
  StartSessionTimer(35000);
}

// An ACK keeps the channels for the talking state, while each case that ends the call marks them
// for deletion. Deletion comes after the switch, so the peer is told and the release reported
// first.
void QXcallsession::HandleExitSend200WaitACK(const CallMsg& msg) {
  bool stopCamera = false, deleteChannels = false;
  switch (msg.id) {
    case CallSessionTimer_Expired:
      SendSignal(Signal(CallMsg_User_Refuse, 603));
      ReportReleased(ERR_CALL_TIMER_EXPIRED, msg.id);
      stopCamera = deleteChannels = true;
      break;
    // Nothing is sent to the peer in this case: the connection itself has failed, so only the host
    // is told.
    case CallMsg_Connector_Err:
      ReportReleased(ERR_CALL_NOT_DELIVERED, msg.id);
      stopCamera = deleteChannels = true;
      break;
    case CallSessionEvt_InterError:
      TellPeerOfLocalEnd();
      ReportReleased(ERR_CALL_INTERNAL, msg.id);
      stopCamera = deleteChannels = true;
      break;
    case CallMsg_ProtoBuf_ACK:
      // A description in the ACK counts only when this end made the offer. m_bCaller is then set
      // although the call came in, since this end has the offering role and the share code chooses
      // its payload types by that flag.
      if (msg.m_pData && !m_bRemoteOffer) {
        m_bCaller = true;
        machine_->sdp()->DecodeSdpToSession(msg.m_pData.get(), this);
        // The offer assumed a share; a peer that answers without a share port gets a plain video
        // call. Type 7 with remotePort 0 becomes 1, while types 6 and 8 are left as they are.
        if ((m_CallType == 1 || m_CallType == 5 || m_CallType == 7) && m_share.remotePort == 0) m_CallType = 1;
        if (msg.m_isBfcp != 0) m_isBfcp = msg.m_isBfcp;
        if (IsVideoCall()) StartCamera();
      }
      break;
    case CallMsg_ProtoBuf_BYE:
    case CallMsg_ProtoBuf_Cancel:
      SendSignal(Signal(CallMsg_User_200OK));
      ReportReleased(0, msg.id);
      stopCamera = deleteChannels = true;
      break;
    case CallMsg_User_BYE:
      HandleEnterContinueWaitBye200(msg);
      ReportReleased(0, msg.id);
      stopCamera = deleteChannels = true;
      break;
    default:
      break;
  }
  (void)stopCamera;
  if (deleteChannels) DeleteChannel();
}

void QXcallsession::HandleEnterSendRefuseWaitACK(const CallMsg& msg) {
  // A busy call arrives here with 486 and keeps it. A refusal without a status, such as a plain
  // decline, goes out as 603.
  SendSignal(Signal(CallMsg_User_Refuse, msg.status != 0 ? msg.status : 603));
  ReportReleased(0, CallMsg_User_Refuse);
  StartSessionTimer(35000);
}

// ---- outgoing call ----

void QXcallsession::HandleEnterOutSendInviteWaitCTAlerting(const CallMsg& msg) {
  bInternalCall = msg.bInternalCall;
  // A called number containing "conf" makes this a conference call, which skips the microphone
  // check below. The audioRed setting is looked at only for other calls.
  if (Contains(m_Called, "conf"))
    m_ConfNumber = m_Called;
  else if (machine_->settings().audioRed() == 2)
    m_bRed = false;
  QX_TRACE_INFO("<%-64s>m_CallType=%d", m_callId.c_str(), m_CallType);

  CallMsg invite = Signal(CallMsg_User_Invite);
  invite.m_disnumber = m_LocalDisNumber;
  invite.m_CallType = SignalCallType();
  invite.m_UserDataForInvite = machine_->settings().userDataForInvite();
  // The profile is compared without regard to case, then announced in the invite's own copy of the
  // user data, so the setting stays unchanged.
  if (strcasecmp(machine_->settings().transportProtocol().c_str(), "RTP/SAVP") == 0) {
    std::string& u = invite.m_UserDataForInvite;
    // Keeps the list well formed whatever it ended with: both "a=1" and "a=1;" become
    // "a=1;rtpprofile=1;", and an empty list gets the entry alone.
    if (u.empty())
      u = "rtpprofile=1;";
    else if (u.back() == ';')
      u += "rtpprofile=1;";
    else
      u += ";rtpprofile=1;";
    QX_TRACE_INFO("<%-64s>m_UserDataForInvite=%s", m_callId.c_str(), qx::RedactSecrets(u).c_str());
  }
  if (m_CallType >= 6 && m_CallType <= 8) invite.m_isBfcp = 1;
  SdpSession* sdp = invite.NewSdp();

  if (m_CallType != 3) {
    if (!CreateAudioChannel()) return;
    // Only calls outside a conference need the microphone permission. A failed query counts as a
    // denial, and the specific error is passed along so that the host hears of the permission and
    // not of a general internal error.
    if (m_ConfNumber.empty()) {
      bool enabled = true;
      const int ret = machine_->sdp()->checkRecordPermission(&enabled);
      if (ret < 0 || !enabled) {
        QX_TRACE_ERR("<%-64s>,checkRecordPermission,audio,ret=%d,bRecordEnabled=%d", m_callId.c_str(), ret,
                     enabled ? 1 : 0);
        SendInternalError(ERR_CALL_MIC_NOT_ALLOWED);
        return;
      }
    }
    machine_->media()->SetPacketTimeout(m_audio.channel, bInternalCall ? 86400 : machine_->settings().mediaPacketTimeout());
    m_audio.localPort = machine_->AllocLocalPort(1);
    if (!SetReceiverWithRetries(m_audio.channel, kMediaAudio, &m_audio.localPort)) return;
  }
  if (IsVideoCall() && !CreateVideoChannels("HandleEnterOutSendInviteWaitCTAlerting")) return;
  if (IsVideoCall()) StartCamera();
  // Built only after all channels are bound, because a retry may have moved a port. An earlier
  // description could name a port that this call does not hold.
  machine_->sdp()->BuilderSdpRequest(sdp, MediaFlags(), this);
  SendSignal(std::move(invite));
  // Stays false on every early return above, so TellPeerOfLocalEnd sends no Cancel for an invite
  // that never left.
  inviteSent_ = true;
  QX_TRACE_INFO("<%-64s>HandleEnterOutSendInviteWaitCTAlerting,m_CallType=%d\r\n", m_callId.c_str(), m_CallType);
  // Type 2 starts its audio without waiting for any reply. The exit handler stops it, and the
  // ringing state starts it again.
  if (m_CallType == 2) StartEarlyMedia(true);
  StartSessionTimer(90000);
}

// Runs audio before the call is answered. With withCodec false it restarts with the codec and
// destination set by an earlier call, so the first start in a call has to pass true.
void QXcallsession::StartEarlyMedia(bool withCodec) {
  CallMedia* m = machine_->media();
  if (withCodec) {
    // A negative own payload means none was agreed yet, and payload 0 is used. If no codec is
    // found for it, the codec calls are skipped but the destination is still set.
    if (auto codec = machine_->GetCodecInst(m_audio.ownPayload >= 0 ? m_audio.ownPayload : 0)) {
      m->SetSendCodecAudio(m_audio.channel, *codec);
      m->SetReceiveCodecAudio(m_audio.channel, *codec);
    }
    m->SetSendDestination(m_audio.channel, kMediaAudio, m_audio.remoteIp, m_audio.remotePort, m_audio.remotePort + 1);
  }
  m->StartSend(m_audio.channel, kMediaAudio);
  m->StartReceive(m_audio.channel, kMediaAudio);
  m->StartPlayout(m_audio.channel);
  const int ret = m->StartRecord();
  // A microphone that fails to start is reported to the host but does not end the call, so the
  // user can still hear the early audio.
  if (ret != 0) machine_->CallEvt_NoMicRecording(m_audio.channel, m_callId.c_str(), 2, ret);
  m->WatchVoiceEngine(m_audio.channel);
}

// Both outgoing exit handlers call this for type 2 before they look at the event, so the channel
// is idle by the time it is deleted or taken over.
void QXcallsession::StopEarlyMedia() {
  CallMedia* m = machine_->media();
  m->StopPlayout(m_audio.channel);
  m->StopReceive(m_audio.channel, kMediaAudio);
  m->StopSend(m_audio.channel, kMediaAudio);
}

// Ringing falls through to the default case and keeps the channels. Each ending first sends what
// the protocol needs, then reports the release, and deletes the channels last.
void QXcallsession::HandleExitOutSendInviteWaitCTAlerting(const CallMsg& msg) {
  QX_TRACE_INFO("<%-64s>m_CallType=%d\r\n", m_callId.c_str(), m_CallType);
  if (m_CallType == 2) StopEarlyMedia();
  bool deleteChannels = false;
  switch (msg.id) {
    case CallSessionTimer_Expired:
      SendSignal(Signal(CallMsg_User_Cancel));
      ReportReleased(ERR_CALL_TIMER_EXPIRED, msg.id);
      deleteChannels = true;
      break;
    // A final refusal has to be acknowledged, or the peer keeps repeating it. The peer's own
    // status goes to the host as the reason.
    case CallMsg_ProtoBuf_Refuse:
      SendSignal(Signal(CallMsg_User_ACK));
      ReportReleased(msg.status, msg.id);
      deleteChannels = true;
      break;
    case CallMsg_ProtoBuf_BYE:
      SendSignal(Signal(CallMsg_User_200OK));
      ReportReleased(msg.status, msg.id);
      deleteChannels = true;
      break;
    case CallMsg_Connector_Err:
      ReportReleased(ERR_CALL_NOT_DELIVERED, msg.id);
      deleteChannels = true;
      break;
    case CallSessionEvt_InterError:
      TellPeerOfLocalEnd();
      ReportReleased(msg.status != 0 ? msg.status : ERR_CALL_INTERNAL, msg.id);
      deleteChannels = true;
      break;
    case CallMsg_ProtoBuf_200OK:
      // An answer that cannot be used costs the call its channels here, but no release is
      // reported: the talking state still does that.
      deleteChannels = !TakeAnswer(msg);
      break;
    default:
      break;
  }
  if (deleteChannels) DeleteChannel();
}

bool QXcallsession::TakeAnswer(const CallMsg& msg) {
  // Every 200 is acknowledged, so the peer stops repeating it before the BYE of an answer that
  // cannot carry the call. The ACK is written once the host has been told of the answer, so the
  // notifier brings the event while the write runs; no signal goes before it.
  ackDue_ = true;
  // Both paths have already set ackDue_, so an answer without a description is acknowledged too.
  // The fault fields carry the reason on to the talking state.
  if (!msg.m_pData) {
    // The call still goes to talking, which ends it at once with this error.
    QX_TRACE_ERR("<%-64s>msg.m_pData == NULL", m_callId.c_str());
    m_AnswerFault = "no description";
    m_AnswerFaultReason = 0;
    return false;
  }
  machine_->sdp()->DecodeSdpToSession(msg.m_pData.get(), this);
  machine_->SetAnswerUserData(this, msg.m_UserDataForInvite);
  // Only a non-zero flag is taken over, so an answer that says nothing about floor control keeps
  // the earlier value.
  if (msg.m_isBfcp != 0) m_isBfcp = msg.m_isBfcp;
  return true;
}

void QXcallsession::HandleEnterOutRecv180WaitCTAnswer(const CallMsg& msg) {
  // The route is replaced only by one that the message really brings. An empty one would wipe the
  // route already in use.
  if (m_bKeepRouter && !msg.m_protoRouter.empty()) m_protoRouter = msg.m_protoRouter;
  if (!bInternalCall) machine_->CallEvt_Alerting(m_callId);
  QX_TRACE_INFO("<%-64s>m_CallType=%d,eventID=%u,m_protoRouter=%s,msg.m_protoRouter=%s\r\n", m_callId.c_str(),
                m_CallType, msg.id, m_protoRouter.c_str(), msg.m_protoRouter.c_str());
  // A description in the ringing message may change the peer's address, so it is decoded before
  // audio restarts with codec and destination. Without one, audio resumes on the settings of the
  // invite state.
  if (m_CallType == 2) {
    if (msg.m_pData) machine_->sdp()->DecodeSdpToSession(msg.m_pData.get(), this);
    StartEarlyMedia(msg.m_pData != nullptr);
  }
  StartSessionTimer(70000);
}

// An answer is handled as in the previous state. In the other cases here the channels are deleted
// before the release is reported, so they are gone when the host hears of it.
void QXcallsession::HandleExitOutRecv180WaitCTAnswer(const CallMsg& msg) {
  QX_TRACE_INFO("<%-64s>m_CallType=%d,eventID=%u\r\n", m_callId.c_str(), m_CallType, msg.id);
  if (m_CallType == 2) StopEarlyMedia();
  switch (msg.id) {
    case CallMsg_ProtoBuf_200OK:
      if (!TakeAnswer(msg)) DeleteChannel();
      break;
    case CallSessionTimer_Expired:
      SendSignal(Signal(CallMsg_User_Cancel));
      DeleteChannel();
      ReportReleased(ERR_CALL_TIMER_EXPIRED, msg.id);
      break;
    case CallMsg_ProtoBuf_Refuse:
      SendSignal(Signal(CallMsg_User_ACK));
      DeleteChannel();
      ReportReleased(msg.status, msg.id);
      break;
    case CallMsg_ProtoBuf_BYE:
      SendSignal(Signal(CallMsg_User_200OK));
      DeleteChannel();
      ReportReleased(msg.status, msg.id);
      break;
    default:
      break;
  }
}

// The release is reported at once and does not wait for the peer's 200, so a silent peer cannot
// hold up the host. The timer limits how long the session stays for that reply.
void QXcallsession::HandleEnterSendCancelWait200(const CallMsg&) {
  SendSignal(Signal(CallMsg_User_Cancel));
  DeleteChannel();
  ReportReleased(0, CallMsg_User_Cancel);
  StartSessionTimer(35000);
}

// Reports no release and deletes no channel. HandleExitSend200WaitACK, which also calls it
// directly, does both itself.
void QXcallsession::HandleEnterContinueWaitBye200(const CallMsg&) {
  SendSignal(Signal(CallMsg_User_BYE));
  StartSessionTimer(35000);
}

void QXcallsession::HandleExitContinueWaitBye200(const CallMsg& msg) {
  // Both ends can hang up at the same moment. The peer's BYE then crosses ours and still needs its
  // own 200.
  if (msg.id == CallMsg_ProtoBuf_BYE) SendSignal(Signal(CallMsg_User_200OK));
}

void QXcallsession::HandleEnterEnd(const CallMsg&) {
  CallMedia* m = machine_->media();
  // Recordings are closed while the channels still exist; after this the channel ids are gone.
  machine_->EndCallRecordings(this);
  // An exit handler may have deleted the channels already, so each id is checked first and set to
  // -1 afterwards. Entering this state with no channels left is therefore harmless.
  if (m_audio.channel >= 0) m->DeleteChannel(m_audio.channel, kMediaAudio);
  m_audio.channel = -1;
  if (IsVideoCall()) {
    StopCamera();
    if (m_video.channel >= 0) m->DeleteChannel(m_video.channel, kMediaVideo);
    if (m_share.channel >= 0) m->DeleteChannel(m_share.channel, kMediaVideo);
    m_video.channel = m_deviceidCapture = m_share.channel = m_deviceidShare = -1;
  }
}

}  // namespace qx::call
