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
#include "login/MsgLite.pb.h"
#include "schema/coder.h"

namespace qx::devserver {

namespace {

constexpr uint32_t kCallSignal = 127;
constexpr uint32_t kInvite = 1;
constexpr uint32_t kOk = 4;
constexpr uint32_t kAck = 6;
constexpr uint32_t kRelease = 7;
constexpr uint32_t kCancel = 8;
constexpr uint32_t kReject = 10;
// The invitation's call type: a voice meeting's, a video meeting's, an interphone's.
constexpr uint32_t kVoiceMeetingCall = 0;
constexpr uint32_t kInterphoneCall = 4;
constexpr size_t kMaxCalls = 10000;

std::string Frame(const MsgLiteInner& env) {
  TProtobufCoder coder;
  coder.EncodeMessage(env);
  return std::string(coder.Encoded());
}

std::string Push(const CallEventDataInner& signal) {
  TProtobufCoder coder;
  coder.EncodeMessage(signal);
  MsgLiteInner push;
  push.set_type(kCallSignal);
  push.set_errorcode(200);
  push.set_data(std::string(coder.Encoded()));
  push.set_protorouter("dev:" + signal.callid());
  return Frame(push);
}

// The value of `key` ("confpwd=") in a call's user data: up to the next ';' or the end.
std::string UserDataValue(const std::string& data, const std::string& key) {
  const size_t at = data.find(key);
  if (at == std::string::npos) return {};
  const size_t from = at + key.size();
  return data.substr(from, data.find(';', from) == std::string::npos ? std::string::npos : data.find(';', from) - from);
}

struct Offer {
  BridgeCodec codec;
  std::string host;
  uint16_t port = 0;
};

// The audio format of the description that the bridge takes, with where to send it: G.711 when
// offered (the mix is narrow-band, so nothing is lost), else the first the bridge decodes.
bool ReadAudio(const SessionDesProtocolInner& sdp, Offer* out) {
  if (!sdp.has_audiomedia() || sdp.audiomedia().proto().find("SAVP") != std::string::npos) return false;
  out->host = sdp.has_audioconninfo() ? sdp.audioconninfo().address()
              : sdp.has_conninfo()    ? sdp.conninfo().address()
                                      : std::string();
  const int port = std::atoi(sdp.audiomedia().port().c_str());
  if (port <= 0 || port > 65535) return false;
  out->port = static_cast<uint16_t>(port);
  std::vector<BridgeCodec> usable;
  for (const auto& f : sdp.audiomedia().formats()) {
    const int pt = std::atoi(f.format().c_str());
    BridgeCodec c;
    c.payload_type = pt;
    bool named = false;
    for (const MediaAttrInner& a : sdp.audioattrs())
      if (a.name() == "rtpmap" && a.has_payloadtype() && a.payloadtype() == pt) {
        c.encoding = a.encodingname();
        c.clock_rate = static_cast<int>(a.clockrate());
        named = true;
        break;
      }
    if (!named && (pt == 0 || pt == 8)) {  // the static types need no rtpmap
      c.encoding = pt == 0 ? "PCMU" : "PCMA";
      c.clock_rate = 8000;
      named = true;
    }
    if (named && BridgeSupports(c.encoding, c.clock_rate)) usable.push_back(c);
  }
  if (usable.empty()) return false;
  out->codec = usable.front();
  for (const BridgeCodec& c : usable)
    if (strcasecmp(c.encoding.c_str(), "PCMU") == 0 || strcasecmp(c.encoding.c_str(), "PCMA") == 0) {
      out->codec = c;
      break;
    }
  return true;
}

// The bridge's side of the call: its leg's port, the one codec.
void WriteAudio(const BridgeCodec& codec, uint16_t port, SessionDesProtocolInner* sdp) {
  OwnerCreatorInner* owner = sdp->mutable_ownercreator();
  owner->set_sessionid(1);
  owner->set_sessionversion(1);
  owner->set_address("127.0.0.1");
  owner->set_sessionname("devserver");
  ConnInfoInner* conn = sdp->mutable_conninfo();
  conn->set_nettype("IN");
  conn->set_addrtype("IP4");
  conn->set_address("127.0.0.1");
  MediaDesNameAddrInner* audio = sdp->mutable_audiomedia();
  audio->set_media("audio");
  audio->set_port(std::to_string(port));
  audio->set_proto("RTP/AVP");
  audio->add_formats()->set_format(std::to_string(codec.payload_type));
  MediaAttrInner* map = sdp->add_audioattrs();
  map->set_name("rtpmap");
  map->set_payloadtype(codec.payload_type);
  map->set_encodingname(codec.encoding);
  map->set_clockrate(static_cast<uint32_t>(codec.clock_rate));
  sdp->add_audioattrs()->set_name("sendrecv");
}

// The video of a meeting call's offer: one codec and where the member's video comes from.
struct VideoOffer {
  int payload_type = 0;
  std::string encoding;
  uint32_t clock_rate = 90000;
  std::string host;
  uint16_t port = 0;
};

// VP8 when offered (what the members' pictures are), else the first format the offer maps.
bool ReadVideo(const SessionDesProtocolInner& sdp, VideoOffer* out) {
  if (!sdp.has_videomedia() || sdp.videomedia().proto().find("SAVP") != std::string::npos) return false;
  out->host = sdp.has_videoconninfo() ? sdp.videoconninfo().address()
              : sdp.has_conninfo()    ? sdp.conninfo().address()
                                      : std::string();
  const int port = std::atoi(sdp.videomedia().port().c_str());
  if (port <= 0 || port >= 65535) return false;
  out->port = static_cast<uint16_t>(port);
  bool found = false;
  for (const auto& f : sdp.videomedia().formats()) {
    const int pt = std::atoi(f.format().c_str());
    for (const MediaAttrInner& a : sdp.videoattrs())
      if (a.name() == "rtpmap" && a.has_payloadtype() && static_cast<int>(a.payloadtype()) == pt && pt >= 0 && pt <= 127) {
        if (!found || strcasecmp(a.encodingname().c_str(), "VP8") == 0) {
          out->payload_type = pt;
          out->encoding = a.encodingname();
          out->clock_rate = a.clockrate() ? a.clockrate() : 90000;
        }
        found = true;
      }
    if (found && strcasecmp(out->encoding.c_str(), "VP8") == 0) break;
  }
  return found;
}

// The media server's side of the call's video: the member's source port and the one codec.
void WriteVideo(const VideoOffer& codec, uint16_t port, SessionDesProtocolInner* sdp) {
  MediaDesNameAddrInner* video = sdp->mutable_videomedia();
  video->set_media("video");
  video->set_port(std::to_string(port));
  video->set_proto("RTP/AVP");
  video->add_formats()->set_format(std::to_string(codec.payload_type));
  MediaAttrInner* map = sdp->add_videoattrs();
  map->set_name("rtpmap");
  map->set_payloadtype(static_cast<uint32_t>(codec.payload_type));
  map->set_encodingname(codec.encoding);
  map->set_clockrate(codec.clock_rate);
  sdp->add_videoattrs()->set_name("sendrecv");
}

}  // namespace

struct DevCalls::State {
  // A call between a member and a meeting: answered by us, or rung by us (an invitation).
  struct MeetingCall {
    std::string meeting, account;
    ConnectionId connection = 0;
    bool rung = false;      // we placed it; its answer joins the bridge
    bool joined = false;    // a leg of the bridge
  };
  MeetingRoster* roster = nullptr;   // set before start
  ConferenceBridge* bridge = nullptr;
  ConferenceMediaServer* media = nullptr;  // set before start: meeting calls' video
  std::map<std::string, MeetingCall> meeting_calls;  // by call id, under mu
  uint64_t next_ring = 0;  // under mu

  struct Call {
    std::string caller, called;
  };
  std::mutex mu;
  std::map<ConnectionId, std::string> sessions;
  std::map<std::string, Call> calls;
  std::atomic<uint64_t> routed{0};
  bool attached = true;  // server thread only

  DevServer* server = nullptr;

  void Send(ConnectionId to, const CallEventDataInner& signal) {
    const std::string bytes = Push(signal);
    server->WithConnection(to, [&](Connection& t) { t.SendRaw(bytes); });
  }

  void EndLeg(const MeetingCall& call) {
    bridge->Leave(call.meeting, call.account);
    if (media) media->Close(call.meeting, call.account, SourceKind::kVideo);
    if (call.joined) roster->Left(call.meeting, call.account);
  }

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
    if (!roster->MayJoin(m, account, UserDataValue(signal.userdata(), "confpwd="))) return refuse("403");
    Offer offer;
    if (!signal.has_sdp() || !ReadAudio(signal.sdp(), &offer)) return refuse("488");
    const uint16_t port = bridge->Join(m.id, account, offer.codec, offer.host, offer.port);
    if (port == 0) return refuse("500");
    {
      std::lock_guard<std::mutex> g(mu);
      Forget(m.id, account);
      meeting_calls[signal.callid()] = {m.id, account, c.id(), false, true};
    }
    reply.set_callevent(kOk);
    WriteAudio(offer.codec, port, reply.mutable_sdp());
    VideoOffer video;
    if (media && ReadVideo(signal.sdp(), &video)) {
      // The room number is characters 14 to 29 of the meeting's id.
      const std::string room = m.id.size() >= 30 ? m.id.substr(14, 16) : std::string();
      const std::string source = media->Open(m.id, room, account, SourceKind::kVideo, video.payload_type);
      const size_t colon = source.rfind(':');
      const int at = colon == std::string::npos ? 0 : std::atoi(source.c_str() + colon + 1);
      if (at > 0 && at < 65535) {
        media->SetPublisher(m.id, account, SourceKind::kVideo, video.host, video.port,
                            static_cast<uint16_t>(video.port + 1));
        WriteVideo(video, static_cast<uint16_t>(at), reply.mutable_sdp());
      }
    }
    c.SendRaw(Push(reply));
    roster->Joined(m.id, account);
    return true;
  }

  // An older call of the same member to the same meeting: its leg was replaced (under mu).
  void Forget(const std::string& meeting, const std::string& account) {
    for (auto it = meeting_calls.begin(); it != meeting_calls.end();)
      it = it->second.meeting == meeting && it->second.account == account ? meeting_calls.erase(it) : std::next(it);
    if (meeting_calls.size() >= kMaxCalls) meeting_calls.erase(meeting_calls.begin());
  }

  // A signal of a call to or from a meeting; false for every other call.
  bool MeetingSignal(Connection& c, const std::string& account, const CallEventDataInner& signal) {
    MeetingCall call;
    {
      std::lock_guard<std::mutex> g(mu);
      auto it = meeting_calls.find(signal.callid());
      if (it == meeting_calls.end()) {
        if (signal.callevent() != kInvite || calls.count(signal.callid())) return false;
      } else {
        if (it->second.account != account) return true;  // only its member speaks for a call
        call = it->second;
        if (signal.callevent() == kRelease || signal.callevent() == kCancel || signal.callevent() == kReject)
          meeting_calls.erase(it);
      }
    }
    if (call.meeting.empty()) return Answer(c, account, signal);
    CallEventDataInner reply;
    reply.set_callid(signal.callid());
    switch (signal.callevent()) {
      case kOk: {
        if (!call.rung || call.joined) return true;
        Offer answer;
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
        bridge->SetPeer(call.meeting, call.account, answer.host, answer.port);
        {
          std::lock_guard<std::mutex> g(mu);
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
      case kReject:
        EndLeg(call);
        return true;
      default:
        return true;  // the ACK, INFO and the rest: the bridge needs none of them
    }
  }

  void Ring(const RosterMeeting& m, const std::string& account) {
    std::vector<ConnectionId> targets;
    std::string id;
    {
      std::lock_guard<std::mutex> g(mu);
      targets = SessionsOf(account);
      if (targets.empty()) return;
      id = "devconf-" + std::to_string(++next_ring);
    }
    // The bridge offers PCMU alone: the answer then cannot move the leg to another codec.
    const BridgeCodec pcmu;
    const uint16_t port = bridge->Join(m.id, account, pcmu, "127.0.0.1", 0);
    if (port == 0) return;
    {
      std::lock_guard<std::mutex> g(mu);
      Forget(m.id, account);
      meeting_calls[id] = {m.id, account, targets.front(), true, false};
    }
    CallEventDataInner invite;
    invite.set_callevent(kInvite);
    invite.set_callid(id);
    invite.set_calltype(m.interphone ? kInterphoneCall : kVoiceMeetingCall);
    invite.set_called(account);
    invite.set_caller(m.id);
    invite.set_userdata("confid=" + m.id + ";");
    WriteAudio(pcmu, port, invite.mutable_sdp());
    for (ConnectionId to : targets) Send(to, invite);
  }

  // The bridge found a leg whose member the meeting no longer has: its call is released.
  void Gone(const std::string& meeting, const std::string& account) {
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

  std::vector<ConnectionId> SessionsOf(const std::string& account) {
    std::vector<ConnectionId> out;
    for (const auto& [id, a] : sessions)
      if (a == account) out.push_back(id);
    return out;
  }
};

DevCalls::DevCalls(DevServer* server) : server_(server), state_(std::make_shared<State>()) {
  std::shared_ptr<State> state = state_;
  state->server = server;
  server->AddFrameHandler([state, server](Connection& c, const uint8_t* frame, size_t size) {
    if (!state->attached) return false;
    MsgLiteInner env;
    if (TProtobufCoder::DecodeMessage(&env, frame, static_cast<int32_t>(size)) != 0) return false;
    if (env.type() != kCallSignal || !env.has_clientno()) return false;
    std::string account;
    {
      std::lock_guard<std::mutex> g(state->mu);
      auto it = state->sessions.find(c.id());
      if (it == state->sessions.end()) return false;  // not logged in: the server's own rules apply
      account = it->second;
    }
    CallEventDataInner signal;
    MsgLiteInner reply;
    reply.set_type(kCallSignal);
    reply.set_clientno(env.clientno());
    const bool readable = TProtobufCoder::DecodeMessage(&signal, env.data()) == 0;
    reply.set_errorcode(readable ? 200 : 400);
    c.SendRaw(Frame(reply));
    if (!readable) return true;
    if (state->roster && state->MeetingSignal(c, account, signal)) return true;

    std::vector<ConnectionId> targets;
    std::string called;
    {
      std::lock_guard<std::mutex> g(state->mu);
      if (signal.callevent() == kInvite && !state->calls.count(signal.callid())) {
        if (state->calls.size() >= kMaxCalls) state->calls.erase(state->calls.begin());
        state->calls[signal.callid()] = {account, signal.called()};
      }
      auto it = state->calls.find(signal.callid());
      if (it != state->calls.end()) {
        called = it->second.called;
        const std::string& peer = account == it->second.caller ? it->second.called : it->second.caller;
        targets = state->SessionsOf(peer);
      }
    }
    MsgLiteInner push;
    push.set_type(kCallSignal);
    push.set_errorcode(200);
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
    // A call between two accounts travels without a call type: the server sets one only on the
    // invitations of its conferences, and the callee would take a typed invite for one.
    TProtobufCoder coder;
    coder.EncodeMessage(signal);
    push.set_data(std::string(coder.Encoded()));
    push.set_protorouter(env.has_protorouter() ? env.protorouter() : "dev:" + signal.callid());
    const std::string bytes = Frame(push);
    for (ConnectionId id : targets) server->WithConnection(id, [&](Connection& t) { t.SendRaw(bytes); });
    ++state->routed;
    return true;
  });
  server->OnDisconnect([state](Connection& c) {
    if (!state->attached) return;
    std::vector<State::MeetingCall> ended;
    {
      std::lock_guard<std::mutex> g(state->mu);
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
  });
}

DevCalls::~DevCalls() {
  std::shared_ptr<State> state = state_;
  server_->RunOnServerThread([state] { state->attached = false; });
}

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

void DevCalls::RingIntoMeeting(const RosterMeeting& meeting, const std::string& account) {
  if (state_->roster) state_->Ring(meeting, account);
}

uint64_t DevCalls::routed() const { return state_->routed; }

}  // namespace qx::devserver
