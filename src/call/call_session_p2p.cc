// The session's side of the peer-to-peer path: starting its agent, the re-offer once a path is
// chosen, and moving the call's outgoing media between the description's addresses and the
// chosen path.
#include "call/call_session_p2p.h"

#include <arpa/inet.h>

#include <chrono>
#include <system_error>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "call/call_sdp.h"
#include "call/call_session.h"
#include "call/call_state_machine.h"
#include "foundation/trace.h"
#include "media/media_settings.h"

namespace qx::call {

namespace {

// Engine channel (and its video flag) -> agent. The engine's STUN callback carries no context
// and one process may run several machines, so received STUN finds its agent by the channel
// it arrived on.
struct StunRoutes {
  std::mutex mu;
  std::map<std::pair<int, bool>, std::weak_ptr<SessionP2P>> agents;
};

StunRoutes& Routes() {
  static StunRoutes* routes = new StunRoutes;  // engine threads may call in during exit
  return *routes;
}

int OnStun(int channel, const uint8_t* data, int length, const char* ip, int port, bool rtcp, bool video) {
  std::shared_ptr<SessionP2P> p2p;
  {
    StunRoutes& r = Routes();
    std::lock_guard<std::mutex> g(r.mu);
    auto it = r.agents.find({channel, video});
    if (it != r.agents.end()) p2p = it->second.lock();
  }
  if (p2p) p2p->agent.processReceiveStun(channel, data, length, ip, port, rtcp, video);
  return 0;
}

}  // namespace

SessionP2P::SessionP2P(QXCallStateMachine* machine, EnginePaths& paths, std::string callId)
    : agent(paths, *this), machine_(machine), callId_(std::move(callId)) {}

SessionP2P::~SessionP2P() {
  StunRoutes& r = Routes();
  std::lock_guard<std::mutex> g(r.mu);
  for (const auto& key : {std::make_pair(routedAudio_, false), std::make_pair(routedVideo_, true)}) {
    auto it = r.agents.find(key);
    if (it != r.agents.end() && it->second.expired()) r.agents.erase(it);
  }
}

void SessionP2P::Route(int channel, bool video) {
  if (channel < 0) return;
  StunRoutes& r = Routes();
  std::lock_guard<std::mutex> g(r.mu);
  r.agents[{channel, video}] = weak_from_this();
  (video ? routedVideo_ : routedAudio_) = channel;
}

void SessionP2P::Start(const QXcallsession& s) {
  P2PCallInfo info;
  info.video = s.IsVideoCall() && s.m_video.channel >= 0;
  info.videoRtcp = s.m_bVideoNackNegotiated;
  info.audioRtcp = s.m_bAudioNackNegotiated && s.m_ConfNumber.empty();
  info.offering = s.m_bCaller;
  info.localAudioPort = s.m_audio.localPort;
  info.localVideoPort = s.m_video.localPort;
  info.audioChannel = s.m_audio.channel;
  info.videoChannel = s.m_video.channel;
  info.caller = s.m_Caller;
  // The candidates go to the peer: the callee's own account is its session's called party, so
  // without the peer's "caller" attribute it sends to the calling party.
  if (s.m_bCaller)
    info.called = s.m_Called;
  else
    info.called = !s.m_PeerCallerAttr.empty() ? s.m_PeerCallerAttr : s.m_Caller;
  // Both ends name the call by the id in the peer's description; it is the call's own id.
  info.callId = !s.m_PeerCallIdAttr.empty() ? s.m_PeerCallIdAttr : s.m_callId;
  info.localHostIp = machine_->LocalIPCall();
  info.stunCallback = &OnStun;
  Route(info.audioChannel, false);
  if (info.video) Route(info.videoChannel, true);
  const auto [server, port] = machine_->StunServerForAgents();
  agent.initWithServer(info, server, port);
}

void SessionP2P::Detach() {
  std::lock_guard<std::mutex> g(linkMu_);
  machine_ = nullptr;
}

uint32_t SessionP2P::nextSerial() {
  std::lock_guard<std::mutex> g(linkMu_);
  return machine_ ? machine_->NextSerial() : 0;
}

int SessionP2P::sendCallCommand(uint32_t serial, const std::string& json, const std::string& recipient) {
  std::lock_guard<std::mutex> g(linkMu_);
  return machine_ ? machine_->SendCallCmdToServer(&serial, recipient, json) : -1;
}

void SessionP2P::onP2PPathChosen(int kind, bool offering) {
  QX_TRACE_INFO("<%-64s>path chosen,kind=%d,offer=%d", callId_.c_str(), kind, offering ? 1 : 0);
  std::lock_guard<std::mutex> g(linkMu_);
  QXCallStateMachine* machine = machine_;
  if (machine)
    machine->PostEventTask([machine, callId = callId_] {
      machine->RunP2PMessage(QXCallStateMachine::P2PWork::kChosen, callId);
      return 0;
    });
}

bool P2PPathsOf(const QXcallsession& s, SdpP2PPaths* paths) {
  if (!s.m_pCallP2P) return false;
  const QXcallP2P& a = s.m_pCallP2P->agent;
  paths->hostIp = a.localHostIp();
  paths->localAudioPort = s.m_audio.localPort;
  paths->localVideoPort = s.m_video.localPort;
  for (int type = kP2PAudioRtp; type <= kP2PVideoRtcp; ++type) {
    const P2PAddress own = a.ownReflexive(type);
    const P2PAddress peer = a.peerAddress(type);
    paths->reflexive[type - 1] = SdpP2PAddress{own.ip, own.port};
    paths->peer[type - 1] = SdpP2PAddress{peer.ip, peer.port};
  }
  return true;
}

// ---- the session's steps (call-event thread) ----

bool QXcallsession::P2PAllowed() const {
  QXCallStateMachine& m = *machine_;
  // Media that go through a SOCKS5 relay carry its header: a direct path would hand the peer
  // datagrams it cannot read.
  return QXcallP2P::ShouldStart(m.settings().natP2P(), m_CallType, !m_ConfNumber.empty(), m.m_bWifi) && !m_pCallProxy &&
         m.media()->HasPeerSockets();
}

void QXcallsession::StartP2P() {
  CallMedia& media = *machine_->media();
  if (!media.HasPeerSockets()) return;
  if (!m_pCallP2P) {
    auto p2p = std::make_shared<SessionP2P>(machine_, media, m_callId);
    machine_->SetSessionP2P(this, std::move(p2p));
  } else {
    m_pCallP2P->agent.uninit();
  }
  m_pCallP2P->Start(*this);
  m_pCallP2P->agent.start_gather_candidate();
  m_pCallP2P->agent.setTimerId(StartSessionTimer(QXcallP2P::kTimerMs, true));
}

void QXcallsession::SendP2PReinvite() {
  if (m_renegotiation == Renegotiation::kNone || m_renegotiation == Renegotiation::kP2PReinvite)
    m_renegotiation = Renegotiation::kP2PReinvite;
  CallMsg inv = Signal(CallMsg_User_Invite);
  inv.m_CallType = SignalCallType();
  machine_->sdp()->BuilderTalkingP2PSdpRequest(inv.NewSdp(), this);
  SendSignal(std::move(inv));
}

void QXcallsession::OnP2PPathChosen() {
  if (!m_pCallP2P || currentState != stVoipTalking) return;
  if (m_bCaller) {
    SendP2PReinvite();
  } else if (m_P2PReinvite == 0 && !m_bP2PSending) {
    // The caller's re-offer was answered before our own checks had found the peer's address.
    alterUdpSendP2P(true);
  }
}

void QXcallsession::alterUdpSendP2P(bool useP2P) {
  QX_TRACE_INFO("<%s> bP2P=%d", m_callId.c_str(), useP2P ? 1 : 0);
  CallMedia* media = machine_->media();
  const bool video = IsVideoCall() && m_video.channel >= 0;
  media->StopSend(m_audio.channel, kMediaAudio);
  if (video) media->StopSend(m_video.channel, kMediaVideo);
  // A flow moves to the chosen path only when the agent has a peer address for it.
  auto move = [&](const SessionMedia& flow, MediaKind kind, int rtpType, int rtcpType) {
    const int channel = flow.channel;
    P2PAddress rtp, rtcp;
    if (useP2P && m_pCallP2P) {
      rtp = m_pCallP2P->agent.peerAddress(rtpType);
      rtcp = m_pCallP2P->agent.peerAddress(rtcpType);
    }
    if (rtp.known()) {
      media->SetSendDestination(channel, kind, rtp.ip, rtp.port, rtcp.port > 0 ? rtcp.port : rtp.port + 1);
      machine_->CallEvt_MediaDestinationChanged(m_callId, kind, rtp.ip, rtp.port, 1);
    } else {
      media->SetSendDestination(channel, kind, flow.remoteIp, flow.remotePort, flow.remotePort + 1);
      machine_->CallEvt_MediaDestinationChanged(m_callId, kind, flow.remoteIp, flow.remotePort, 0);
    }
  };
  move(m_audio, kMediaAudio, kP2PAudioRtp, kP2PAudioRtcp);
  m_bP2PSending = useP2P && m_pCallP2P && m_pCallP2P->agent.peerAddress(kP2PAudioRtp).known();
  media->SetPacketTimeout(m_audio.channel, machine_->settings().mediaPacketTimeout());
  media->StartSend(m_audio.channel, kMediaAudio);
  if (video) {
    move(m_video, kMediaVideo, kP2PVideoRtp, kP2PVideoRtcp);
    media->StartSend(m_video.channel, kMediaVideo);
  }
}

void QXcallsession::AnswerP2PReinvite() {
  CallMsg ok = Signal(CallMsg_User_200OK);
  machine_->sdp()->BuilderTalkingP2PSdpResponse(ok.NewSdp(), this);
  SendSignal(std::move(ok));
  if (m_pCallP2P->agent.peerAddress(kP2PAudioRtp).port > 0)
    alterUdpSendP2P(true);
  else
    m_pCallP2P->agent.setTimerId(StartSessionTimer(QXcallP2P::kTimerMs, true));
  if (m_renegotiation == Renegotiation::kP2PReinvite) m_renegotiation = Renegotiation::kNone;
  m_P2PReinvite = 0;
}

void QXcallsession::TakeP2PAnswer() {
  if (m_renegotiation == Renegotiation::kP2PReinvite) m_renegotiation = Renegotiation::kNone;
  m_P2PReinvite = 0;
  alterUdpSendP2P(true);
}

void QXcallsession::ReconnectP2P(uint32_t id) {
  if (m_P2PReinvite < 0) return;
  alterUdpSendP2P(false);
  if (id == CallMsg_User_reconnectOK && m_pCallP2P) {
    // Lets the new address settle before the peer is told to look for us again.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    m_pCallP2P->agent.send_local_candidate_reconnect();
  }
  if (P2PAllowed()) StartP2P();
}


// ---- the machine's side ----

struct QXCallStateMachine::StunLookup {
  std::mutex mu;
  std::string host;     // the host of the last lookup started
  std::string numeric;  // what it found; empty while it runs or when it found nothing
};

std::pair<std::string, int> QXCallStateMachine::StunServerForAgents() {
  auto [host, port] = StunServer();
  in_addr numeric{};
  if (host.empty() || inet_pton(AF_INET, host.c_str(), &numeric) == 1) return {host, port};
  std::shared_ptr<StunLookup> lookup;
  {
    std::lock_guard<std::mutex> g(textLock_);
    if (!stunLookup_) stunLookup_ = std::make_shared<StunLookup>();
    lookup = stunLookup_;
  }
  {
    std::lock_guard<std::mutex> g(lookup->mu);
    if (lookup->host == host) return {lookup->numeric.empty() ? host : lookup->numeric, port};
    lookup->host = host;
    lookup->numeric.clear();
  }
  // A name service that is slow or gone must not hold the calls' signalling: the lookup runs on
  // a thread of its own, and until it answers the agents get the host text, which finds no
  // server, as a host that cannot be resolved does. The machine's stop waits for it (bounded).
  RunTracked("qx-stun-lookup", [lookup, host = host, port = port] {
    const std::string found = QXcallP2P::ResolveStunServer(host, port);
    std::lock_guard<std::mutex> g(lookup->mu);
    if (lookup->host == host && found != host) lookup->numeric = found;
  });
  return {host, port};
}

std::pair<std::string, int> QXCallStateMachine::StunServer() const {
  return {m_settings.stunServer(), m_settings.stunPort()};
}

int QXCallStateMachine::setStunServer(const std::string& host, int port) {
  const int ret = m_settings.setStunServer(host.c_str(), port);
  if (ret == 0) StunServerForAgents();  // looked up now, before a call needs it
  return ret;
}

void QXCallStateMachine::SetSessionP2P(QXcallsession* session, std::shared_ptr<SessionP2P> p2p) {
  std::lock_guard<std::mutex> g(sessionLock_);
  session->m_pCallP2P = std::move(p2p);
}

std::shared_ptr<SessionP2P> QXCallStateMachine::CurrentP2P() {
  std::lock_guard<std::mutex> g(sessionLock_);
  return m_currentCall ? m_currentCall->m_pCallP2P : nullptr;
}

int QXCallStateMachine::OnP2PCandidateAnswer(uint32_t serial, int reason) {
  std::shared_ptr<SessionP2P> p2p = CurrentP2P();
  return p2p ? p2p->agent.onCallCommandAnswer(serial, reason) : -1;
}

void QXCallStateMachine::RunP2PMessage(P2PWork what, const std::string& callId, const std::string& json) {
  QXcallsession* s = FindSession(callId);
  if (s && what == P2PWork::kReconnect) {
    s->SendReconnectOK();
    return;
  }
  if (!s || !s->m_pCallP2P) {
    QX_TRACE_INFO("<%s> no peer-to-peer search for %s", callId.c_str(),
                  what == P2PWork::kCandidates ? "p2p-candidates" : what == P2PWork::kChosen ? "p2p-chosen"
                                                                                              : "p2p-reconnect");
    return;
  }
  if (what == P2PWork::kCandidates)
    s->m_pCallP2P->agent.received_remote_candidate(json.c_str());
  else
    s->OnP2PPathChosen();
}

void QXCallStateMachine::RunP2PTimer() {
  if (std::shared_ptr<SessionP2P> p2p = CurrentP2P()) p2p->agent.OnTimer();
}

}  // namespace qx::call
