/*
 * Runs a single call: messages enter through Dispatch, the state table picks the transition, and
 * the enter and exit hooks hand over to the handler of the state. Events that the table does not
 * take end in OnUnexpectedEvent, which still answers pings, INFO bodies and refusals. Outgoing
 * signals pass through SendSignal, which puts a due ACK ahead of them. Entering a state stops the
 * session timer, so a state that needs one must start it in its enter handler. The codec look-ups
 * at the end serve the building and reading of descriptions.
 */
#include "call/call_session.h"

#include <strings.h>

#include "call/call_codes.h"
#include "call/call_layer.h"
#include "call/call_session_p2p.h"
#include "call/call_state_machine.h"
#include "foundation/trace.h"

namespace qx::call {

namespace {

// The nesting must stay as it is: ProcessInfoToSession finds picture_fast_update only inside
// to_encoder, vc_primitive and media_control.
const char kPictureFastUpdate[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><media_control>  <vc_primitive>    <to_encoder>      "
    "<picture_fast_update></picture_fast_update>    </to_encoder>  </vc_primitive></media_control>";

// Gives a failed look-up something to refer to, so callers get a valid reference instead of null.
// `which` must be 0 to 3, one entry for each look-up that returns a codec by reference.
const RemoteCodec& EmptyCodec(int which) {
  static const RemoteCodec kEmpty[4];
  return kEmpty[which];
}

// The session's switch of each codec, in the order of MediaCodecType.
bool QXcallsession::* const kCodecSwitch[kCodecCount] = {
    &QXcallsession::m_HasIlbc,  &QXcallsession::m_HasG729,    &QXcallsession::m_HasPCMU,    &QXcallsession::m_HasPCMA,
    &QXcallsession::m_HasX264,  &QXcallsession::m_HasSilk8k,  &QXcallsession::m_HasAMR,     &QXcallsession::m_HasVP8,
    &QXcallsession::m_HasSilk16k, &QXcallsession::m_HasOpus48k, &QXcallsession::m_HasOpus16k, &QXcallsession::m_HasOpus8k,
};

}  // namespace

QXcallsession::QXcallsession(QXCallStateMachine* machine, int32_t sessionNo, const Table* table,
                             const std::string& callId)
    : fsm::CFsmObject<QXcallsession, CallMsg>(sessionNo, table), m_callId(callId), machine_(machine) {
  const CallMediaSwitches sw = machine->settings().switchesForNewCall();
  // Entry i of the settings lands in member i of kCodecSwitch, so both lists must keep the order
  // of MediaCodecType. The values are copied once, so a later change in the settings does not
  // reach this call through here.
  for (int i = 0; i < kCodecCount; ++i) this->*kCodecSwitch[i] = sw.codecEnabled[i];
  m_bRed = sw.audioRed;
  m_bAudioNack = sw.audioRtcpNack;
  m_bVideoNack = sw.videoRtcpNack;
  m_bKeepRouter = sw.protoRouter;
  m_bKeyFrameInfo = sw.requestKeyFrame;
}

QXcallsession::~QXcallsession() {
  // Done in the destructor's body, while the session's members still exist.
  if (m_pCallP2P) m_pCallP2P->Detach();
}

// ---- the three hooks ----

bool QXcallsession::Dispatch(const CallMsg& msg) {
  // Timer id 0 is the forced expiry of ReleaseAllCalls.
  if (msg.id == CallSessionTimer_Expired && msg.m_CallType != 0 && msg.m_CallType != m_TimerId) {
    // The id of the expired timer travels in m_CallType. If timer 7 was replaced by 8 while the
    // expiry of 7 was already on its way, 7 no longer matches and must not end the new state.
    QX_TRACE_INFO("<%s> stale timer %d dropped (current %d)", m_callId.c_str(), msg.m_CallType, m_TimerId);
    return true;
  }
  const bool handled = fsm::CFsmObject<QXcallsession, CallMsg>::Dispatch(msg);
  // Handlers may leave an ACK due without sending another signal; this sends it once the
  // transition is over. If a signal did go out, the ACK went ahead of it and nothing is left to
  // do.
  SendDueAck();
  return handled;
}

bool QXcallsession::OnStateEnter(const CallMsg& msg) {
  m_stateShown = currentState;
  // Must come before the handlers below: they may start a timer for the new state, and stopping it
  // afterwards would leave that state without its time limit.
  StopSessionTimer();
  QX_TRACE_INFO("<%-64s> --- enter state: <%d:%s>,msgid:<%d:%s>", m_callId.c_str(), currentState,
                GetCurrentStateName().c_str(), static_cast<int>(msg.id), CallMsgName(msg.id).c_str());
  switch (currentState) {
    case stSend100TryWaitUserAlerting: HandleEnterSend100TryWaitUserAlerting(msg); break;
    case stSend180WaitUserAnswer: HandleEnterSend180WaitUserAnswer(msg); break;
    case stSend200WaitACK: HandleEnterSend200WaitACK(msg); break;
    case stSendRefuseWaitACK: HandleEnterSendRefuseWaitACK(msg); break;
    case stOutSendInviteWaitCTAlerting: HandleEnterOutSendInviteWaitCTAlerting(msg); break;
    case stOutRecv180WaitCTAnswer: HandleEnterOutRecv180WaitCTAnswer(msg); break;
    case stVoipTalking: HandleEnterVoipTalking(msg); break;
    case stSendCancelWait200: HandleEnterSendCancelWait200(msg); break;
    case stContinueWaitBye200: HandleEnterContinueWaitBye200(msg); break;
    case stEnd: HandleEnterEnd(msg); break;
    default: break;
  }
  return true;
}

bool QXcallsession::OnStateExit(const CallMsg& msg) {
  QX_TRACE_INFO("<%-64s> --- exit state: <%d:%s>,msgid:<%d:%s>", m_callId.c_str(), currentState,
                GetCurrentStateName().c_str(), static_cast<int>(msg.id), CallMsgName(msg.id).c_str());
  // Relies on currentState still being the state that is left. States without a case here, such as
  // stEnd, have nothing to do on leaving.
  switch (currentState) {
    case stSend100TryWaitUserAlerting: HandleExitSend100TryWaitUserAlerting(msg); break;
    case stSend180WaitUserAnswer: HandleExitSend180WaitUserAnswer(msg); break;
    case stSend200WaitACK: HandleExitSend200WaitACK(msg); break;
    case stOutSendInviteWaitCTAlerting: HandleExitOutSendInviteWaitCTAlerting(msg); break;
    case stOutRecv180WaitCTAnswer: HandleExitOutRecv180WaitCTAnswer(msg); break;
    case stVoipTalking: HandleExitVoipTalking(msg); break;
    case stContinueWaitBye200: HandleExitContinueWaitBye200(msg); break;
    default: break;
  }
  return true;
}

// Last stop for events the current state does not take. It returns true on every path, so such an
// event counts as handled; a late refusal by the user is dropped without even a trace.
bool QXcallsession::OnUnexpectedEvent(const CallMsg& msg) {
  if (msg.id == CallMsg_User_Refuse) return true;
  QX_TRACE_INFO("<%s>OnUnexpectedEvent,msgid=[%u,<%s>]<%d> at state<%s>", m_callId.c_str(), msg.id,
                CallMsgName(msg.id).c_str(), msg.status, GetCurrentStateName().c_str());
  switch (msg.id) {
    case CallMsg_Connector_Resp200:
      if (!bInternalCall && currentState == stOutSendInviteWaitCTAlerting) machine_->CallEvt_Proceeding(m_callId);
      break;
    case CallMsg_Connector_Reject:
      // The service refused the invite: nobody rings, so the call ends now with the service's
      // code (a peer's reason of 1 to 999 reaches the host above 175000) instead of at its timer.
      if (currentState == stOutSendInviteWaitCTAlerting && !inviteRefusedByService_) {
        // Set before the error goes out, so a repeated refusal does not post a second one. A
        // status of 486 is passed on as it is, while 0 or 1200 becomes ERR_CALL_NOT_DELIVERED.
        inviteRefusedByService_ = true;
        SendInternalError(msg.status > 0 && msg.status < 1000 ? msg.status : ERR_CALL_NOT_DELIVERED);
      }
      break;
    case CallSessionTimer_Expired:
      // The bound of the peer-to-peer search: the call stays on the description's addresses.
      if (m_pCallP2P && m_pCallP2P->agent.timerId() == msg.m_CallType) m_pCallP2P->agent.setState(kP2PTimedOut);
      break;
    case CallMsg_ProtoBuf_Info: {
      const int r = machine_->sdp()->ProcessInfoToSession(msg, this);
      if (r == 1) {
        // The request does not say which picture is meant, so both the camera and the share
        // channel are asked for a key frame.
        machine_->media()->SendKeyFrame(m_video.channel);
        machine_->media()->SendKeyFrame(m_share.channel);
      } else if (r == 2) {
        machine_->CallEvt_Paused(msg.m_callId, 1, 0);
      } else if (r == 3) {
        machine_->CallEvt_Resumed(msg.m_callId, 1, 0);
      }
      break;
    }
    case CallMsg_ProtoBuf_Ping: {
      CallMsg ack = Signal(CallMsg_User_Ping);
      ack.m_Cause = "0";
      SendSignal(std::move(ack));
      break;
    }
    case CallMsg_User_BYE:
      // Hanging up in a state without its own transition still tells the host that the call is
      // over; ReportReleased keeps this from being told twice.
      ReportReleased(0, CallMsg_User_BYE);
      break;
    case CallMsg_ProtoBuf_Invite:
      // A second invite for a call that is being set up is not a new offer: it is refused
      // without touching the call.
      if (currentState != stVoipTalking) QX_TRACE_ERR("<%s> duplicate invite ignored", m_callId.c_str());
      break;
    default:
      QX_TRACE_INFO("<%s>[warnning] Recv Unexpected msg", m_callId.c_str());
      break;
  }
  return true;
}

// ---- services ----

CallMsg QXcallsession::Signal(uint32_t id, int32_t status) const {
  // Fills in the call's identity but sends nothing; the caller adds cause or body and passes the
  // message to SendSignal.
  CallMsg m(id, status);
  m.m_callId = m_callId;
  m.m_Caller = m_Caller;
  m.m_Called = m_Called;
  if (!m_protoRouter.empty()) m.m_protoRouter = m_protoRouter;
  return m;
}

void QXcallsession::SendDueAck() {
  if (!ackDue_) return;
  // Cleared before sending, because SendSignal calls this method again; with the flag still set
  // the two would call each other without end.
  ackDue_ = false;
  SendSignal(Signal(CallMsg_User_ACK));
}

void QXcallsession::SendSignal(CallMsg msg, bool back) {
  SendDueAck();  // no signal overtakes the answer's ACK
  // Only empty fields are filled, so a message that names its own call or route keeps it.
  if (msg.m_callId.empty()) msg.m_callId = m_callId;
  if (msg.m_protoRouter.empty() && !m_protoRouter.empty()) msg.m_protoRouter = m_protoRouter;
  QXProtolBufCallLayer layer;
  layer.SendDataProcess(machine_->NextSerial(), msg);
  // A message the layer turns into no data is not queued, although its serial number is used up
  // and the trace below is still written.
  if (layer.m_Packet.hasData()) {
    if (back)
      machine_->PutCallPacket(layer.m_Packet);
    else
      machine_->PutCallPacketFront(layer.m_Packet);
  }
  QX_TRACE_INFO("<%s> --> %-30s  status<%d> Send msg ", m_callId.c_str(), CallMsgName(msg.id).c_str(), msg.status);
}

void QXcallsession::BuildINFO() {
  QX_TRACE_INFO("<%s>", m_callId.c_str());
  CallMsg info = Signal(CallMsg_User_Info);
  // The cause "1" marks the body as XML to be read; ProcessInfoToSession skips an INFO with any
  // other cause.
  info.m_Cause = "1";
  info.m_VoqCustomData = kPictureFastUpdate;
  SendSignal(std::move(info), true);
}

void QXcallsession::SendInternalError(int32_t status) {
  CallMsg m(CallSessionEvt_InterError, status);
  m.m_callId = m_callId;
  QX_TRACE_INFO("<%-64s> --> %-30s status<%d> Send to Myself", m_callId.c_str(), CallMsgName(m.id).c_str(), status);
  // Handed to the machine rather than to this object's Dispatch, so the error takes the same way
  // as other call messages.
  machine_->PostCallMsg(m);
}

int32_t QXcallsession::StartSessionTimer(uint32_t ms, bool stepped) {
  // One id is kept per session. Starting a second timer without stopping the first loses the first
  // id, and Dispatch then drops that timer's expiry as stale.
  m_TimerId = machine_->StartTimer(m_callId, ms, stepped);
  return m_TimerId;
}

void QXcallsession::StopSessionTimer() {
  if (m_TimerId != 0) machine_->StopTimer(m_TimerId);
  // 0 means no timer is running; with the id cleared, a late expiry no longer matches in Dispatch.
  m_TimerId = 0;
}

void QXcallsession::SendReconnectOK() {
  CallMsg m(CallMsg_User_reconnectOK);
  m.m_callId = m_callId;
  m.m_protoRouter = m_protoRouter;
  SendSignal(std::move(m));
}

void QXcallsession::ReportReleased(int reason, uint32_t event) {
  if (released_) {
    QX_TRACE_INFO("<%s> released already, reason=%d,event=%u not reported again", m_callId.c_str(), reason, event);
    return;
  }
  // Set before the host is told, so a second release arriving during that call finds it set. The
  // host thus hears of the end once, with the first reason.
  released_ = true;
  machine_->CallEvt_Hangup(m_callId, reason, currentState, event, bInternalCall);
}

void QXcallsession::DeleteChannel() {
  CallMedia* m = machine_->media();
  // The conference's member videos end with its call, before the call's sockets go.
  if (!m_ConfNumber.empty()) machine_->memberVideo().ReleaseForCall(m_ConfNumber);
  // Recordings are ended while the channels they belong to still exist.
  machine_->EndCallRecordings(this);
  // Audio is only stopped here; its channel is deleted at the very end, after the video and share
  // channels. A negative number means there is no channel.
  if (m_audio.channel >= 0) {
    m->StopSend(m_audio.channel, kMediaAudio);
    m->StopReceive(m_audio.channel, kMediaAudio);
    m->StopRecord();
    m->StopPlayout(m_audio.channel);
  }
  if (IsVideoCall()) {
    StopCamera();
    if (m_video.channel >= 0) {
      m->StopReceive(m_video.channel, kMediaVideo);
      m->StopSend(m_video.channel, kMediaVideo);
    }
    m_deviceidCapture = -1;
    // The share stream has to stop before its channel is deleted just below.
    StopShareStream();
    if (m_video.channel >= 0) m->DeleteChannel(m_video.channel, kMediaVideo);
    if (m_share.channel >= 0) m->DeleteChannel(m_share.channel, kMediaVideo);
    // Resetting the numbers to -1 makes a second call skip the channels that are already gone.
    m_video.channel = -1;
    m_share.channel = -1;
  }
  if (m_audio.channel >= 0) m->DeleteChannel(m_audio.channel, kMediaAudio);
  m_audio.channel = -1;
}

// ---- renegotiations ----

SecondTalk ReadSecondTalk(const std::string& text) {
  // Missing and unknown markers stay distinct: empty text is kNone, a word not in the list is
  // kOther. Whole words are compared without regard to case, so "hold" does not match "UnHold".
  if (text.empty()) return SecondTalk::kNone;
  // Compares with the words SecondTalkText writes, so both directions agree. A new kind must be
  // added to this list as well as to that switch, or it is read as kOther.
  for (SecondTalk k : {SecondTalk::kHold, SecondTalk::kUnhold, SecondTalk::kVideo2Audio, SecondTalk::kAudio2Video,
                       SecondTalk::kP2P})
    if (strcasecmp(text.c_str(), SecondTalkText(k)) == 0) return k;
  return SecondTalk::kOther;
}

const char* SecondTalkText(SecondTalk kind) {
  switch (kind) {
    case SecondTalk::kHold: return "Hold";
    case SecondTalk::kUnhold: return "UnHold";
    case SecondTalk::kVideo2Audio: return "Video2Audio";
    case SecondTalk::kAudio2Video: return "Audio2Video";
    case SecondTalk::kP2P: return "P2P";
    default: return "";
  }
}

// ---- codec look-ups ----

const RemoteCodec& QXcallsession::findMatchingCodecbyStr(const std::string& name) const {
  // An empty list and a missing name are logged apart but give the same empty codec. A found codec
  // is returned by reference into the list, so it is valid only while that entry stays there.
  if (m_RemoteCodeclist.empty()) {
    QX_TRACE_ERR("<%s>codectype=%s,m_RemoteCodeclist.size() ==0", m_callId.c_str(), name.c_str());
    return EmptyCodec(0);
  }
  for (const RemoteCodec& c : m_RemoteCodeclist)
    if (strcasecmp(c.name.c_str(), name.c_str()) == 0) return c;
  QX_TRACE_ERR("<%s>codectype=%s,return emptyCodec", m_callId.c_str(), name.c_str());
  return EmptyCodec(0);
}

const RemoteCodec& QXcallsession::findMatchingCodecbyName2(const std::string& name, int clockRate) const {
  // The name alone is not enough for codecs offered at several rates, such as SILK at 8000 and
  // 16000. A miss is not logged.
  for (const RemoteCodec& c : m_RemoteCodeclist)
    if (strcasecmp(c.name.c_str(), name.c_str()) == 0 && c.clockRate == clockRate) return c;
  return EmptyCodec(1);
}

const RemoteCodec& QXcallsession::findMatchingCodecbyName3(const std::string& name, int mode) const {
  // DecodeTalkingSdpToSession stores the video section's position in this field, so "H264" with
  // mode 1 finds the codec read from the second video section.
  for (const RemoteCodec& c : m_RemoteCodeclist)
    if (strcasecmp(c.name.c_str(), name.c_str()) == 0 && c.packetizationMode == mode) return c;
  return EmptyCodec(2);
}

const RemoteCodec& QXcallsession::findMatchingCodecbyNumber(int payloadType) const {
  for (const RemoteCodec& c : m_RemoteCodeclist)
    if (c.payloadType == payloadType) return c;
  // The result alone does not say clearly whether the number was found; hasCodecNumber answers
  // that.
  return EmptyCodec(3);
}

const WrittenPayload* QXcallsession::writtenAudio(int payloadType) const {
  for (const WrittenPayload& w : m_audioWritten)
    if (w.payloadType == payloadType) return &w;
  // Null means this call has not written the number yet, and AudioPart then asks the engine for
  // the codec.
  return nullptr;
}

// The number already written wins over the member, so later descriptions keep the one the peer was
// first told.
int QXcallsession::ReceiveTelephoneEvent() const {
  for (const WrittenPayload& w : m_audioWritten)
    if (strcasecmp(w.name.c_str(), "telephone-event") == 0) return w.payloadType;
  return m_TelephoneEventPayload;
}

bool QXcallsession::hasCodecNumber(int payloadType) const {
  for (const RemoteCodec& c : m_RemoteCodeclist)
    if (c.payloadType == payloadType) return true;
  return false;
}

}  // namespace qx::call
