// A call session's peer-to-peer agent and the link it speaks to its call through. The session
// holds it by shared pointer: the call-timer thread, the engine's STUN callback and the
// signalling response thread take a copy under the machine's session lock and run the agent with
// no lock held, so a call that ends meanwhile never frees an agent under them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "call/call_p2p.h"

namespace qx::call {

class QXCallStateMachine;
class QXcallsession;

class SessionP2P final : public P2PSessionLink, public std::enable_shared_from_this<SessionP2P> {
 public:
  SessionP2P(QXCallStateMachine* machine, EnginePaths& paths, std::string callId);
  ~SessionP2P();
  SessionP2P(const SessionP2P&) = delete;
  SessionP2P& operator=(const SessionP2P&) = delete;

  // The call's fields at the start of a search (and again after a reconnect), and the STUN
  // routes of its channels.
  void Start(const QXcallsession& session);

  uint32_t nextSerial() override;
  int sendCallCommand(uint32_t serial, const std::string& json, const std::string& recipient) override;
  // Runs on the call-timer or an engine thread: the switch itself is queued for the call-event
  // thread, which owns the session.
  void onP2PPathChosen(int kind, bool offering) override;

  const std::string& callId() const { return callId_; }
  // The session is going: a thread still running the agent no longer reaches the machine.
  void Detach();

  QXcallP2P agent;

 private:
  // Received STUN of the channel reaches this agent.
  void Route(int channel, bool video);

  std::mutex linkMu_;  // held across each use of machine_, so Detach waits for the one running
  QXCallStateMachine* machine_;
  std::string callId_;
  int routedAudio_ = -1, routedVideo_ = -1;
};

// What the peer-to-peer re-offer and answer carry of a session's agent (the SDP builder's source).
struct SdpP2PPaths;
bool P2PPathsOf(const QXcallsession& session, SdpP2PPaths* paths);

}  // namespace qx::call
