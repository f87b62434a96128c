/*
 * Takes the call signals of logged-in sessions off the server's frames, acknowledges them, and
 * offers them in turn to the meeting calls, the three-party rooms and the sessions of the other
 * account. A meeting call is set up by Answer when the member dials and by Ring when the meeting
 * does; both make a bridge leg and an entry in meeting_calls, which a release, a disconnect or
 * Gone removes again. The maps in State are guarded by mu, which is let go before the bridge, the
 * roster, the media server or a connection is called. The server's handlers hold State themselves,
 * so it can outlive DevCalls.
 */
#include "devserver/dev_calls.h"

#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "call/CallEventData.pb.h"
#include "devserver/conference_bridge.h"
#include "devserver/conference_media_server.h"
#include "devserver/dev_call_media.h"
#include "devserver/dev_three_party.h"
#include "foundation/text.h"
#include "call/ThreePartConf.pb.h"
#include "login/MsgLite.pb.h"
#include "schema/coder.h"

namespace qx::devserver {

namespace {

// Meeting types as the clients give them; an invitation carries the call type a member's own
// join would place for that type (an interphone is a voice call, like a voice meeting).
constexpr int kVoiceMeetingType = 1;
constexpr int kInterphoneType = 3;
// Bounds calls and meeting_calls separately: at 10000 entries one is erased before the next goes
// in.
constexpr size_t kMaxCalls = 10000;
constexpr uint32_t kThreePartConf = 300;

}  // namespace

// mu guards sessions, calls, meeting_calls and next_ring. It is not recursive: Forget and
// SessionsOf expect it held, while MeetingSignal, Answer, Ring and Gone take it themselves.
struct DevCalls::State {
  // A call between a member and a meeting: answered by us, or rung by us (an invitation).
  struct MeetingCall {
    std::string meeting, account;
    // For a rung call, the first of the sessions rung until one answers, then the one that
    // answered. Its disconnect ends the call.
    ConnectionId connection = 0;
    bool rung = false;      // we placed it; its answer joins the bridge
    bool joined = false;    // a leg of the bridge
  };
  MeetingRoster* roster = nullptr;   // set before start
  ConferenceBridge* bridge = nullptr;
  ConferenceMediaServer* media = nullptr;  // set before start: meeting calls' video
  std::map<std::string, MeetingCall> meeting_calls;  // by call id, under mu
  uint64_t next_ring = 0;  // under mu

  // The two accounts of a call outside the meetings, by call id. A release does not remove the
  // entry, only the kMaxCalls limit does, so a late signal still finds its peer.
  struct Call {
    std::string caller, called;
  };
  std::mutex mu;
  // Several connections may carry the same account; a signal for that account goes to all of them.
  std::map<ConnectionId, std::string> sessions;
  std::map<std::string, Call> calls;
  std::atomic<uint64_t> routed{0};
  bool attached = true;  // server thread only
  std::unique_ptr<ThreeParty> three;  // set before start

  DevServer* server = nullptr;

  void Send(ConnectionId to, const CallEventDataInner& signal) {
    const std::string bytes = Push(signal);
    server->WithConnection(to, [&](Connection& t) { t.SendRaw(bytes); });
  }

  // Expects the call's entry to be out of meeting_calls already, so that no second signal ends the
  // same leg. The roster hears of a departure only if it was told of the join: a rung call that
  // was never answered just gives back its bridge leg.
  void EndLeg(const MeetingCall& call) {
    bridge->Leave(call.meeting, call.account);
    if (media) media->Close(call.meeting, call.account, SourceKind::kVideo);
    if (call.joined) roster->Left(call.meeting, call.account);
  }

  // False only when the called number names no meeting, which lets the signal go on to ordinary
  // routing. A refusal returns true, since the caller has had its answer.
  bool Answer(Connection& c, const std::string& account, const CallEventDataInner& signal) {
    RosterMeeting m;
    if (!roster->Find(signal.called(), &m)) return false;
    CallEventDataInner reply;
    reply.set_callid(signal.callid());
    reply.set_called(signal.called());
    reply.set_caller(account);
    auto refuse = [&](const char* cause) {
      reply.set_callevent(kReject);
      reply.set_cause(cause);
      c.SendRaw(Push(reply));
      return true;
    };
    // Admission and codec are checked before the bridge is asked for a port, so a refused caller
    // leaves no leg behind.
    if (!roster->MayJoin(m, account, UserDataValue(signal.userdata(), "confpwd="))) return refuse("403");
    Offer offer;
    if (!signal.has_sdp() || !ReadAudio(signal.sdp(), &offer)) return refuse("488");
    const uint16_t port = bridge->Join(m.id, account, offer.codec, offer.host, offer.port);
    if (port == 0) return refuse("500");
    {
      std::lock_guard<std::mutex> g(mu);
      // Keeps one entry per member and meeting. When a member redials, the old call id is dropped
      // here, so a late release of the old call is not found and cannot take down the new leg.
      Forget(m.id, account);
      meeting_calls[signal.callid()] = {m.id, account, c.id(), false, true};
    }
    reply.set_callevent(kOk);
    WriteAudio(offer.codec, port, reply.mutable_sdp());
    // Video is optional: if the offer has none that can be read, or no source opens, the OK still
    // goes out with audio alone.
    VideoOffer video;
    if (media && ReadVideo(signal.sdp(), &video)) {
      // The room number is characters 14 to 29 of the meeting's id.
      const std::string room = m.id.size() >= 30 ? m.id.substr(14, 16) : std::string();
      const std::string source = media->Open(m.id, room, account, SourceKind::kVideo, video.payload_type);
      // PortOf gives 0 when the source has no usable address. The upper bound leaves room for the
      // port after it, as RTP and RTCP use neighbouring ports; the member's pair is formed the
      // same way, 5004 giving 5005.
      if (const uint16_t at = PortOf(source); at && at < 65535) {
        media->SetPublisher(m.id, account, SourceKind::kVideo, video.host, video.port,
                            static_cast<uint16_t>(video.port + 1));
        WriteVideo(video.payload_type, video.encoding, video.clock_rate, at, reply.mutable_sdp());
      }
    }
    c.SendRaw(Push(reply));
    // Told only after the OK is sent, so nothing the roster does on a join can precede the answer.
    roster->Joined(m.id, account);
    return true;
  }

  // An older call of the same member to the same meeting: its leg was replaced (under mu).
  void Forget(const std::string& meeting, const std::string& account) {
    for (auto it = meeting_calls.begin(); it != meeting_calls.end();)
      it = it->second.meeting == meeting && it->second.account == account ? meeting_calls.erase(it) : std::next(it);
    // Makes room for the entry the caller inserts next: 10000 becomes 9999, then 10000 again. The
    // one dropped is the first in call id order, not necessarily the oldest.
    if (meeting_calls.size() >= kMaxCalls) meeting_calls.erase(meeting_calls.begin());
  }

  // A signal of a call to or from a meeting; false for every other call.
  bool MeetingSignal(Connection& c, const std::string& account, const CallEventDataInner& signal) {
    // A copy of the entry, so that the work below runs without mu. It stays empty for an unknown
    // call id, which gets past the lock only as an invite that is not part of a call between two
    // accounts.
    MeetingCall call;
    {
      std::lock_guard<std::mutex> g(mu);
      auto it = meeting_calls.find(signal.callid());
      if (it == meeting_calls.end()) {
        if (signal.callevent() != kInvite || calls.count(signal.callid())) return false;
      } else {
        if (it->second.account != account) return true;  // only its member speaks for a call
        call = it->second;
        // Erased under the same lock as the lookup, so when a release and a disconnect meet, only
        // one of them finds the entry and ends the leg.
        if (signal.callevent() == kRelease || signal.callevent() == kCancel || signal.callevent() == kReject)
          meeting_calls.erase(it);
      }
    }
    if (call.meeting.empty()) return Answer(c, account, signal);
    CallEventDataInner reply;
    reply.set_callid(signal.callid());
    switch (signal.callevent()) {
      case kOk: {
        // Only the first OK to a call we rang counts. When two sessions of the member ring and
        // both answer, the second finds joined set and changes nothing.
        if (!call.rung || call.joined) return true;
        Offer answer;
        // Payload type 0 is PCMU, the one codec Ring offered; an answer with another would not
        // match the leg.
        const bool usable = signal.has_sdp() && ReadAudio(signal.sdp(), &answer) && answer.codec.payload_type == 0;
        reply.set_callevent(usable ? kAck : kRelease);
        if (!usable) reply.set_cause("488");
        c.SendRaw(Push(reply));
        if (!usable) {
          {
            std::lock_guard<std::mutex> g(mu);
            meeting_calls.erase(signal.callid());
          }
          EndLeg(call);
          return true;
        }
        // Ring opened the leg with port 0 because the member's address was unknown until this
        // answer.
        bridge->SetPeer(call.meeting, call.account, answer.host, answer.port);
        {
          std::lock_guard<std::mutex> g(mu);
          // Looked up again because mu was free meanwhile: Gone may have removed the call, and
          // then the roster must not be told of a join.
          auto it = meeting_calls.find(signal.callid());
          if (it == meeting_calls.end()) return true;
          it->second.joined = true;
          it->second.connection = c.id();
        }
        roster->Joined(call.meeting, call.account);
        return true;
      }
      case kRelease:
      case kCancel:
        reply.set_callevent(kOk);  // the answer to a BYE or CANCEL
        c.SendRaw(Push(reply));
        EndLeg(call);
        return true;
      // A reject gets no reply. It ends the ringing for the account as a whole, since all its
      // sessions were rung under one call id.
      case kReject:
        EndLeg(call);
        return true;
      default:
        return true;  // the ACK, INFO and the rest: the bridge needs none of them
    }
  }

  // Opens the leg first because the invite must carry its port. An account without sessions is
  // left alone before any leg is made.
  void Ring(const RosterMeeting& m, const std::string& account) {
    std::vector<ConnectionId> targets;
    std::string id;
    {
      std::lock_guard<std::mutex> g(mu);
      targets = SessionsOf(account);
      if (targets.empty()) return;
      // Counts up before use, so the first call is "devconf-1".
      id = "devconf-" + std::to_string(++next_ring);
    }
    // The bridge offers PCMU alone: the answer then cannot move the leg to another codec.
    const BridgeCodec pcmu;
    const uint16_t port = bridge->Join(m.id, account, pcmu, "127.0.0.1", 0);
    if (port == 0) return;
    {
      std::lock_guard<std::mutex> g(mu);
      Forget(m.id, account);
      // Entered before the invite is sent, so that even an immediate answer finds its call.
      meeting_calls[id] = {m.id, account, targets.front(), true, false};
    }
    CallEventDataInner invite;
    invite.set_callevent(kInvite);
    invite.set_callid(id);
    invite.set_calltype(static_cast<uint32_t>(MapTypeCode(m.interphone ? kInterphoneType : kVoiceMeetingType)));
    invite.set_called(account);
    invite.set_caller(m.id);
    invite.set_userdata("confid=" + m.id + ";");
    WriteAudio(pcmu, port, invite.mutable_sdp());
    for (ConnectionId to : targets) Send(to, invite);
  }

  // The bridge found a leg whose member the meeting no longer has: its call is released.
  void Gone(const std::string& meeting, const std::string& account) {
    // Collected under mu and released after it, since sending and leaving the bridge happen
    // without the lock. The roster is not told, as the meeting no longer has this member.
    std::vector<std::pair<std::string, MeetingCall>> ended;
    {
      std::lock_guard<std::mutex> g(mu);
      for (auto it = meeting_calls.begin(); it != meeting_calls.end();)
        if (it->second.meeting == meeting && it->second.account == account) {
          ended.emplace_back(*it);
          it = meeting_calls.erase(it);
        } else {
          ++it;
        }
    }
    for (const auto& [id, call] : ended) {
      CallEventDataInner release;
      release.set_callevent(kRelease);
      release.set_callid(id);
      release.set_cause("0");
      Send(call.connection, release);
      bridge->Leave(call.meeting, call.account);
    }
  }

  // Call with mu held. Empty means the account is offline.
  std::vector<ConnectionId> SessionsOf(const std::string& account) {
    std::vector<ConnectionId> out;
    for (const auto& [id, a] : sessions)
      if (a == account) out.push_back(id);
    return out;
  }
};

// The frame handler returns true for a frame it has dealt with and false to leave it to others. It
// holds State by shared_ptr, so a frame arriving after the destructor still finds valid memory and
// sees attached off.
DevCalls::DevCalls(DevServer* server) : server_(server), state_(std::make_shared<State>()) {
  std::shared_ptr<State> state = state_;
  state->server = server;
  server->AddFrameHandler([state, server](Connection& c, const uint8_t* frame, size_t size) {
    if (!state->attached) return false;
    MsgLiteInner env;
    if (TProtobufCoder::DecodeMessage(&env, frame, static_cast<int32_t>(size)) != 0) return false;
    // Without AnchorCalls there is no ThreeParty, and this envelope type is left to other
    // handlers.
    const bool three_party = env.type() == kThreePartConf && state->three;
    if ((env.type() != kCallSignal && !three_party) || !env.has_clientno()) return false;
    std::string account;
    {
      std::lock_guard<std::mutex> g(state->mu);
      auto it = state->sessions.find(c.id());
      if (it == state->sessions.end()) return false;  // not logged in: the server's own rules apply
      account = it->second;
    }
    if (three_party) {
      ThreePartConfInner request;
      MsgLiteInner reply;
      reply.set_type(kThreePartConf);
      reply.set_clientno(env.clientno());
      reply.set_errorcode(TProtobufCoder::DecodeMessage(&request, env.data()) == 0
                              ? state->three->Invite(account, request)
                              : 400);
      c.SendRaw(Frame(reply));
      return true;
    }
    CallEventDataInner signal;
    MsgLiteInner reply;
    reply.set_type(kCallSignal);
    reply.set_clientno(env.clientno());
    const bool readable = TProtobufCoder::DecodeMessage(&signal, env.data()) == 0;
    // 200 says only that the signal could be read. Whether the call succeeds is told by later
    // pushes, which this reply precedes.
    reply.set_errorcode(readable ? 200 : 400);
    c.SendRaw(Frame(reply));
    if (!readable) return true;
    if (state->roster && state->MeetingSignal(c, account, signal)) return true;
    if (state->three &&
        state->three->MemberSignal(account, signal, [&c](const std::string& frame) { c.SendRaw(frame); }))
      return true;

    std::vector<ConnectionId> targets;
    std::string called;
    bool fresh = false;
    {
      std::lock_guard<std::mutex> g(state->mu);
      // Only the first invite of a call id sets the parties; a repeated one keeps them.
      if (signal.callevent() == kInvite && !state->calls.count(signal.callid())) {
        fresh = true;
        if (state->calls.size() >= kMaxCalls) state->calls.erase(state->calls.begin());
        state->calls[signal.callid()] = {account, signal.called()};
      }
      auto it = state->calls.find(signal.callid());
      if (it != state->calls.end()) {
        called = it->second.called;
        // The peer is whichever party did not send: with caller A and called B, a signal from A
        // goes to B and one from B goes to A.
        const std::string& peer = account == it->second.caller ? it->second.called : it->second.caller;
        targets = state->SessionsOf(peer);
      }
    }
    MsgLiteInner push;
    push.set_type(kCallSignal);
    push.set_errorcode(200);
    // Also the end for a signal whose call id is unknown; anything but an invite is dropped
    // quietly.
    if (targets.empty()) {
      if (signal.callevent() != kInvite) return true;
      // Nobody to ring: the caller hears a refusal.
      CallEventDataInner reject;
      reject.set_callevent(kReject);
      reject.set_callid(signal.callid());
      reject.set_cause("480");
      TProtobufCoder coder;
      coder.EncodeMessage(reject);
      push.set_data(std::string(coder.Encoded()));
      c.SendRaw(Frame(push));
      return true;
    }
    // Has to come before the encoding below, since both calls get the signal by pointer and their
    // changes must reach the peer.
    if (state->three) {
      if (fresh) state->three->Anchor(account, &signal);
      else state->three->Relay(account, &signal);
    }
    // A call between two accounts travels without a call type: the server sets one only on the
    // invitations of its conferences, and the callee would take a typed invite for one.
    TProtobufCoder coder;
    coder.EncodeMessage(signal);
    push.set_data(std::string(coder.Encoded()));
    // The sender's routing string is kept if present; otherwise call id "x1" gives "dev:x1".
    push.set_protorouter(env.has_protorouter() ? env.protorouter() : "dev:" + signal.callid());
    const std::string bytes = Frame(push);
    for (ConnectionId id : targets) server->WithConnection(id, [&](Connection& t) { t.SendRaw(bytes); });
    // Counts signals, not deliveries: one signal to three sessions adds one.
    ++state->routed;
    return true;
  });
  server->OnDisconnect([state](Connection& c) {
    if (!state->attached) return;
    std::vector<State::MeetingCall> ended;
    std::string account;
    {
      std::lock_guard<std::mutex> g(state->mu);
      auto session = state->sessions.find(c.id());
      // Read before the session is erased, because Offline needs the account. It stays empty for a
      // connection that never logged in.
      if (session != state->sessions.end()) account = session->second;
      state->sessions.erase(c.id());
      for (auto it = state->meeting_calls.begin(); it != state->meeting_calls.end();)
        if (it->second.connection == c.id()) {
          ended.push_back(it->second);
          it = state->meeting_calls.erase(it);
        } else {
          ++it;
        }
    }
    for (const State::MeetingCall& call : ended) state->EndLeg(call);
    if (state->three && !account.empty()) state->three->Offline(account);
  });
}

DevCalls::~DevCalls() {
  std::shared_ptr<State> state = state_;
  // Done on the server thread because attached and three have no lock and the handlers use them
  // there.
  server_->RunOnServerThread([state] {
    state->attached = false;
    state->three.reset();
  });
}

// A second login on the same connection replaces the account.
void DevCalls::SessionOnline(Connection& c, const std::string& account) {
  std::lock_guard<std::mutex> g(state_->mu);
  state_->sessions[c.id()] = account;
}

void DevCalls::FollowLogins(LoginService* login) {
  std::shared_ptr<State> state = state_;
  login->OnLoginAccepted([state](Connection& c, const LoginRecord& r) {
    if (!state->attached) return;
    std::lock_guard<std::mutex> g(state->mu);
    state->sessions[c.id()] = r.userName;
  });
}

void DevCalls::ServeMeetings(MeetingRoster* roster, ConferenceBridge* bridge) {
  // Weak, so the roster and the bridge do not keep State alive; once it is gone their callbacks do
  // nothing.
  std::weak_ptr<State> weak = state_;
  state_->roster = roster;
  state_->bridge = bridge;
  bridge->OnGone([weak](const std::string& meeting, const std::string& account) {
    if (auto s = weak.lock()) s->Gone(meeting, account);
  });
  roster->OnInvite([weak](const RosterMeeting& meeting, const std::string& account) {
    if (auto s = weak.lock()) s->Ring(meeting, account);
  });
}

void DevCalls::ServeMeetingVideo(ConferenceMediaServer* media) { state_->media = media; }

bool DevCalls::AnchorCalls(ConferenceMediaServer* media) {
  // Weak because State owns the ThreeParty that stores this callback; a shared_ptr would form a
  // cycle and neither would be freed.
  std::weak_ptr<State> weak = state_;
  // Called on the server thread (the frame handlers and the disconnect hook).
  auto three = std::make_unique<ThreeParty>([weak](const std::string& account, const std::string& frame) {
    auto s = weak.lock();
    if (!s) return false;
    std::vector<ConnectionId> targets;
    {
      std::lock_guard<std::mutex> g(s->mu);
      targets = s->SessionsOf(account);
    }
    for (ConnectionId to : targets) s->server->WithConnection(to, [&](Connection& t) { t.SendRaw(frame); });
    // True means the account had a session to send to, not that the frame arrived.
    return !targets.empty();
  });
  // State gets the object only once it runs; after a failure three stays null and calls are
  // relayed unanchored.
  if (!three->Start(media)) return false;
  state_->three = std::move(three);
  return true;
}

size_t DevCalls::three_party_rooms() const { return state_->three ? state_->three->rooms() : 0; }

void DevCalls::RingIntoMeeting(const RosterMeeting& meeting, const std::string& account) {
  if (state_->roster) state_->Ring(meeting, account);
}

uint64_t DevCalls::routed() const { return state_->routed; }

}  // namespace qx::devserver
