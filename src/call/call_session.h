// One call: a run of the state table "Common" with the call's channels, negotiated media,
// timers and signalling. Every member changes on the call machine's call-event thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "call/call_codes.h"
#include "call/call_media.h"
#include "call/call_share.h"
#include "call/call_proxy.h"
#include "call/call_msg.h"
#include "call/fsm.h"

namespace qx::call {

class QXCallStateMachine;
class SessionP2P;

// States of "Common".
enum CallState : int32_t {
  stIdle = 0,
  stSend100TryWaitUserAlerting = 1,
  stSend180WaitUserAnswer = 3,
  stSend200WaitACK = 5,
  stSendRefuseWaitACK = 7,
  stOutSendInviteWaitCTAlerting = 8,
  stOutRecv180WaitCTAnswer = 9,
  stVoipTalking = 10,
  stSendCancelWait200 = 12,
  stContinueWaitBye200 = 13,
  stEnd = 16,
  stUndefine = 17,
};

// The talk's renegotiation: the one under way, or what the last one left the talk in. There is
// one at a time; a new one takes the place of the last.
enum class Renegotiation : int32_t {
  kNone = 0,            // plain talk
  kAudioOnly = 1,       // a video call switched to voice (capture and rendering stopped)
  kVideoRequested = 2,  // a switch to video asked for and not yet done
  kHold = 3,            // held, by this end or by the peer
  kResume = 4,          // this end's resume sent and not yet answered
  kP2PReinvite = 5,     // a re-offer with the peer-to-peer path under way
  kDualStream = 6,      // the second stream taken under floor control
  kVideoTalk = 7,       // a video call whose video started with the talk
};

// What the peer's last re-offer or answer said of itself in its "CallSecondTalk" attribute
// (compared without regard to case); kOther for a text of none of the five.
enum class SecondTalk : int32_t { kNone, kHold, kUnhold, kVideo2Audio, kAudio2Video, kP2P, kOther };
SecondTalk ReadSecondTalk(const std::string& text);
// The attribute's text for each kind ("" for kNone and kOther).
const char* SecondTalkText(SecondTalk kind);

// One codec of the peer's description.
struct RemoteCodec {
  std::string name;
  int clockRate = 0;
  int payloadType = -1;
  bool nack = false;
  bool flag2 = false;
  int packetizationMode = 0;
  bool rfcOpus = false;  // opus/48000/2: the rate above is the one it stands for
};

// One payload type of the audio section as this end first wrote it. Every later description
// of the call writes it again unchanged (RFC 3264 8.3.2), its channel count and fmtp included,
// which the structured form of the signals does not carry.
struct WrittenPayload {
  int payloadType = -1;
  std::string name;
  int clockRate = 0;
  int channels = 0;  // 0: none written
  std::string fmtp;  // the fmtp value, the payload type first; empty for none
  int own = -1;      // this end's codec entry it stands for; -1 for red and telephone-event
};

// One media kind of a call, as the offer and answer set it up. The share stream uses the
// channel, the ports, the peer's address and `peerPayload` (the payload type of the second video
// section); it carries no SRTP of its own.
struct SessionMedia {
  std::atomic<int> channel{-1};
  uint16_t localPort = 0;
  std::string remoteIp;
  uint16_t remotePort = 0;
  // The transport this end wrote, the peer's, and the one the talk runs on once SRTP started.
  std::string localProtocol, remoteProtocol, protocol;
  // SRTP suites (1 to 4) and master keys each way. The keys stay out of every log.
  int localSuite = 0, remoteSuite = 0;
  std::string localKey, remoteKey;
  // The payload type the peer wrote and the one of this end's codec table.
  int peerPayload = -1, ownPayload = -1;
};

class QXcallsession : public fsm::CFsmObject<QXcallsession, CallMsg>, private RelayObserver {
 public:
  QXcallsession(QXCallStateMachine* machine, int32_t sessionNo, const Table* table, const std::string& callId);
  ~QXcallsession() override;

  // Drops an expired state timer that is no longer the session's own before the table sees it.
  bool Dispatch(const CallMsg& msg) override;
  bool OnUnexpectedEvent(const CallMsg& msg) override;
  bool OnStateExit(const CallMsg& msg) override;
  bool OnStateEnter(const CallMsg& msg) override;

  // ---- services of the handlers ----
  // Encodes signal `msg` (call id, parties and routing string filled in) and queues it at the
  // front of the request queue (the back with `back`).
  void SendSignal(CallMsg msg, bool back = false);
  // A signal with only its id (and status) and the session's call id, parties and router.
  CallMsg Signal(uint32_t id, int32_t status = 0) const;
  void DeleteChannel();
  // Stops and forgets the call's camera (call_camera.cc).
  void StopCamera();
  void BuildINFO();
  void SendInternalError(int32_t status);
  int32_t StartSessionTimer(uint32_t ms, bool stepped = false);  // see QXCallStateMachine::StartTimer
  void StopSessionTimer();
  void SendReconnectOK();
  // The media options of a channel that starts: DTX and the host's media-data callbacks.
  void ApplyMediaOptions(MediaKind kind);
  // Reports the release once per call; later reports of the same call are dropped.
  void ReportReleased(int reason, uint32_t event);

  const RemoteCodec& findMatchingCodecbyStr(const std::string& name) const;
  const RemoteCodec& findMatchingCodecbyName2(const std::string& name, int clockRate) const;
  const RemoteCodec& findMatchingCodecbyName3(const std::string& name, int packetizationMode) const;
  const RemoteCodec& findMatchingCodecbyNumber(int payloadType) const;
  bool hasCodecNumber(int payloadType) const;

  // ---- peer-to-peer path ----
  // NAT traversal on, a one-to-one voice or video call on Wi-Fi or a LAN, an engine with sockets.
  bool P2PAllowed() const;
  // (Re)starts the agent's search with a fresh 60 s bound.
  void StartP2P();
  // The offering side's re-offer with the chosen path.
  void SendP2PReinvite();
  // The agent chose a path (queued from its thread).
  void OnP2PPathChosen();
  // Points the outgoing media at the chosen path (or back at the description's addresses) and
  // tells the host where each flow now goes.
  void alterUdpSendP2P(bool useP2P);
  // The peer's re-offer or answer that carries its path.
  void AnswerP2PReinvite();
  void TakeP2PAnswer();
  // The local address changed (119) or the peer's did (15).
  void ReconnectP2P(uint32_t id);

  bool IsVideoCall() const { return m_bVideoCall; }
  void SetVideoCall(bool on) { m_bVideoCall = on; }
  // The call type an outgoing signal carries: types from 3 up travel as 1.
  int32_t SignalCallType() const { return m_CallType >= 3 ? 1 : m_CallType; }
  QXCallStateMachine* machine() const { return machine_; }
  bool released() const { return released_; }
  // The share video of a conference call toward the server's media address (call_share.cc);
  // false when no video codec can carry it.
  bool StartConferenceShare(const std::string& ip, int port, uint32_t shareSsrc);

  // ---- members ----
  // The call's media by kind: the camera video, and the share (slides) stream. Channels and the
  // peer's hold are also read by engine callback threads.
  SessionMedia m_audio, m_video, m_share;
  std::atomic<int> m_deviceidCapture{-1};
  std::atomic<int> m_deviceidShare{-1};
  std::string m_callId;
  std::vector<RemoteCodec> m_RemoteCodeclist;
  bool m_bCaller = false;
  std::string m_ConfNumber;
  std::string m_Caller;
  std::string m_Called;
  int m_PeerCodePolicy = 0;
  // Why the peer's answer cannot carry the call's media (its audio refused with port 0 or a
  // port out of range, an address that is no IP literal, an SRTP suite that was never offered);
  // empty while it can. The talk then ends at once with a BYE instead of starting.
  std::string m_AnswerFault;
  int32_t m_AnswerFaultReason = ERR_CALL_SIGNAL_SDP;
  // The audio payload types this end wrote, in the order it first wrote them: what its offer
  // held, or what its answer chose.
  std::vector<WrittenPayload> m_audioWritten;
  const WrittenPayload* writtenAudio(int payloadType) const;
  // The telephone-event payload type this end receives on: the one it wrote, else the peer's.
  int ReceiveTelephoneEvent() const;
  // The audio channel whose screen and video recordings were ended (under the session lock):
  // a recording asked for while the channels go is refused rather than left running.
  int m_recordingsEndedChannel = -1;
  std::string m_UserDataForInvite;
  std::string m_UserDataFor200OK;
  int32_t m_CallType = 0;
  int32_t m_isBfcp = 0;
  int32_t bInternalCall = 0;
  uint32_t m_LocalSsrc = 0, m_RemoteSsrc = 0;
  int32_t m_ShareSsrc = 0;
  std::string m_LocalDisNumber;
  bool m_bAudioNegotiated = false;
  bool m_bVideoNackNegotiated = false;
  bool m_HasPCMU = true, m_HasG729 = true, m_HasX264 = true, m_HasVP8 = true;
  bool m_HasOpus8k = true, m_HasOpus16k = true, m_HasOpus48k = false;
  // Codecs the host cannot switch on; they stay off.
  bool m_HasIlbc = false, m_HasPCMA = false, m_HasSilk8k = false, m_HasSilk16k = false, m_HasAMR = false;
  bool m_bAudioNackNegotiated = false;
  // The payload types of the peer's first video section.
  std::vector<int> m_VideoFormatlist;
  bool m_bRed = false, m_bAudioNack = false, m_bVideoNack = false;
  int m_RedSendPayload = -1, m_RedRecvPayload = -1;
  std::string m_RedSendDesc, m_RedRecvDesc;
  // The peer's telephone-event payload type, what our digits go with; -1 until it names one.
  int m_TelephoneEventPayload = -1;
  int m_RequestMediaType = -1, m_ResponseMediaType = -1;
  std::atomic<int> AudioInactive{-1};
  std::atomic<int> m_P2PReinvite{-1};
  std::atomic<bool> m_bP2PSending{false};  // the audio goes to the peer-to-peer path
  std::string m_PeerCallIdAttr, m_PeerCallerAttr;
  SecondTalk m_secondTalk = SecondTalk::kNone;
  Renegotiation m_renegotiation = Renegotiation::kNone;
  // A switch of media is refused while the talk is held or its resume is under way.
  bool Held() const { return m_renegotiation == Renegotiation::kHold || m_renegotiation == Renegotiation::kResume; }
  int32_t m_TimerId = 0;
  bool m_bRemoteOffer = true;
  std::string m_protoRouter;
  bool m_bKeepRouter = true;
  std::string m_SipMessageCmdData;
  std::atomic<bool> m_bRemoteVideoArrived{false};
  // The state and the sent video's SSRC as other threads may read them (the device operations).
  std::atomic<int32_t> m_stateShown{stIdle};
  std::atomic<uint32_t> m_LocalSsrcShown{0};
  bool m_bKeyFrameInfo = false;
  // The call's media relay while a SOCKS5 proxy is configured, from the talk's start to its end.
  std::unique_ptr<QXcallProxy> m_pCallProxy;
  // The call's peer-to-peer agent once the talk started one; set under the machine's session
  // lock, which other threads hold to take a copy.
  std::shared_ptr<SessionP2P> m_pCallP2P;

 private:
  void onRelayReady(bool video, const QXcallProxy::Relay& rtp, const QXcallProxy::Relay& rtcp) override;
  void onRelayFailed(bool video, int code, int endReason) override;
  // Set-up states.
  void HandleEnterSend100TryWaitUserAlerting(const CallMsg& msg);
  void HandleExitSend100TryWaitUserAlerting(const CallMsg& msg);
  void HandleEnterSend180WaitUserAnswer(const CallMsg& msg);
  void HandleExitSend180WaitUserAnswer(const CallMsg& msg);
  void HandleEnterSend200WaitACK(const CallMsg& msg);
  void HandleExitSend200WaitACK(const CallMsg& msg);
  void HandleEnterSendRefuseWaitACK(const CallMsg& msg);
  void HandleEnterOutSendInviteWaitCTAlerting(const CallMsg& msg);
  void HandleExitOutSendInviteWaitCTAlerting(const CallMsg& msg);
  void HandleEnterOutRecv180WaitCTAnswer(const CallMsg& msg);
  void HandleExitOutRecv180WaitCTAnswer(const CallMsg& msg);
  void HandleEnterSendCancelWait200(const CallMsg& msg);
  void HandleEnterContinueWaitBye200(const CallMsg& msg);
  void HandleExitContinueWaitBye200(const CallMsg& msg);
  void HandleEnterEnd(const CallMsg& msg);
  // Talking state.
  void HandleEnterVoipTalking(const CallMsg& msg);
  void HandleReEnterVoipTalking(const CallMsg& msg);
  void HandleExitVoipTalking(const CallMsg& msg);

  // Shared set-up steps; false when the handler must stop (an internal error was posted).
  bool CreateAudioChannel();
  bool SetReceiverWithRetries(int channel, MediaKind kind, uint16_t* port);
  bool CreateVideoChannels(const char* where);
  int MediaFlags() const;
  // Early media of call type 2.
  void StartEarlyMedia(bool withCodec);
  void StopEarlyMedia();
  // The peer's answer to the invite: read its SDP and acknowledge it; false without SDP.
  bool TakeAnswer(const CallMsg& msg);
  // The negotiated codecs, events and destination of the audio channel; false when the handler
  // must stop.
  bool ConfigureTalkingAudio();
  void StartReceivingAudio();
  void ReceiveFromAnswer();
  bool StartTalkingAudio();
  void StartTalkingRed();
  bool StartTalkingVideo();
  // The call's camera (call_camera.cc): opened, fed into the video channel and started during
  // set-up; sized into the send codec when the talk starts, with imitation packets in its place
  // when there is none; stopped with the channels.
  void StartCamera();
  void StartCameraStream(VideoCodec* codec);
  // A switch to voice stops the camera's picture; a switch back to video opens the camera
  // again and sizes the send codec (false: the codec is missing and the call ends).
  void StopCapture();
  bool RestartCamera(const char* where);
  void StopTalkingMedia();
  // Screen and window sharing (call_share.cc): the share video on the share channel, and the
  // end of the desktop capture with the talk.
  bool StartShareStream(ShareForm form);
  void StopShareStream();

  // The peer has heard of the call: the invite or our answer went out (so an end on our side
  // sends a cancel or a BYE), or the service itself refused the invite (nothing to tell).
  bool inviteSent_ = false;
  bool answerSent_ = false;
  bool inviteRefusedByService_ = false;
  // The answer's ACK waits for the talk to start and the host to be told (SendDueAck): it goes
  // before any other signal of the session, and at the latest at the end of the step.
  bool ackDue_ = false;
  void SendDueAck();
  // The audio channel receives: since our answer went out, or since the talk began.
  bool receivingAudio_ = false;
  // The status of the refusal an incoming call's failed set-up sends.
  int32_t setupRefusal_ = 500;
  // A call this end gives up tells the peer: a refusal (incoming, before our answer went
  // out), a cancel (outgoing, before the answer) or a BYE (after either answer).
  void TellPeerOfLocalEnd();

  QXCallStateMachine* machine_;
  std::atomic<bool> m_bVideoCall{false};
  bool released_ = false;
};

}  // namespace qx::call
