#include "devserver/dev_three_party.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "call/ThreePartConf.pb.h"
#include "devserver/conference_bridge.h"
#include "devserver/conference_media_server.h"
#include "devserver/dev_call_media.h"
#include "devserver/dev_coding.h"
#include "devserver/meeting_roster.h"
#include "meeting/SipMessageCmdData.pb.h"

namespace qx::devserver {

namespace {

constexpr uint32_t kPushCommand = 129;
constexpr uint32_t kMemberJoined = 601;
constexpr uint32_t kMemberLeft = 602;
constexpr uint32_t kThreePartyCall = 1;  // the notices' call type
constexpr size_t kMaxRooms = 10000;
constexpr int kVp8 = 120;  // the payload type of the member's video, as the hosts offer VP8

constexpr uint32_t kAccepted = 200;
constexpr uint32_t kBadRequest = 400;
constexpr uint32_t kNotParty = 403;
constexpr uint32_t kNoSuchCall = 404;
constexpr uint32_t kNotTalking = 409;
constexpr uint32_t kOffline = 480;
constexpr uint32_t kBusy = 486;

// A voice offer in the clear: video or SRTP stay between the parties.
bool Anchorable(const SessionDesProtocolInner& sdp, Offer* offer) {
  if (sdp.has_videomedia() && std::atoi(sdp.videomedia().port().c_str()) != 0) return false;
  return ReadAudio(sdp, offer);
}

// A later description (hold, resume) keeps its attributes but names the room's leg, and loses
// the candidates that would lead the parties around the bridge.
void PointAt(uint16_t port, SessionDesProtocolInner* sdp) {
  if (sdp->has_conninfo()) sdp->mutable_conninfo()->set_address("127.0.0.1");
  if (sdp->has_audioconninfo()) sdp->mutable_audioconninfo()->set_address("127.0.0.1");
  if (sdp->has_audiomedia()) sdp->mutable_audiomedia()->set_port(std::to_string(port));
  auto* attrs = sdp->mutable_audioattrs();
  for (int i = attrs->size() - 1; i >= 0; --i)
    if (attrs->Get(i).name() == "candidate" || attrs->Get(i).name() == "remote-candidates") attrs->DeleteSubrange(i, 1);
}

}  // namespace

struct ThreeParty::State : MeetingRoster, std::enable_shared_from_this<ThreeParty::State> {
  struct Room {
    std::string call_id;  // the two-party call
    std::string caller, called;
    BridgeCodec codec;
    uint16_t caller_port = 0, called_port = 0;
    bool answered = false;
    std::string member, member_call;  // the third party, once rung
    std::string video_source;          // where the media server takes the member's camera
    bool member_joined = false;
  };
  // The member as the media server and the notices name it: "<room>$<account>".
  static std::string MemberKey(const std::string& room, const std::string& account) { return room + "$" + account; }

  explicit State(SendFn s) : send(std::move(s)), bridge(this) {}
  ~State() override { bridge.Stop(); }

  SendFn send;
  ConferenceMediaServer* media = nullptr;  // set before start
  mutable std::mutex mu;
  std::map<std::string, Room> rooms;          // by room id (the server call id), under mu
  std::map<std::string, std::string> by_call;  // a call's id to its room, under mu
  uint64_t next = 0;                           // under mu
  ConferenceBridge bridge;                     // last: its mixer reads the rooms through Find

  // MeetingRoster: the bridge's view of a room.
  bool Find(const std::string& number, RosterMeeting* out) override {
    std::lock_guard<std::mutex> g(mu);
    auto it = rooms.find(number);
    if (it == rooms.end()) return false;
    out->id = it->first;
    out->interphone = false;
    out->members = {{it->second.caller, true, true}, {it->second.called, true, true}};
    if (!it->second.member.empty()) out->members.push_back({it->second.member, true, true});
    return true;
  }
  // The rooms tell the bridge of their changes themselves (Refresh), never under mu.
  void OnChange(ChangeFn) override {}

  // Who may see the room's member at the media server: the room's parties (by the account after
  // the client id's "$", as the parties' member channels name themselves). The meeting service
  // knows no room, so the server's own admission would refuse them all.
  ConferenceMediaServer::AdmitFn Admission(const std::string& room_id) {
    std::weak_ptr<State> weak = shared_from_this();
    return [weak, room_id](const std::string&, SourceKind, const MediaRequest& request) {
      const std::shared_ptr<State> s = weak.lock();
      if (!s) return kMediaNotFound;
      const std::string account = MediaMemberAccount(request.client_id);
      std::lock_guard<std::mutex> g(s->mu);
      auto it = s->rooms.find(room_id);
      if (it == s->rooms.end()) return kMediaNotFound;
      const Room& r = it->second;
      return !account.empty() && (account == r.caller || account == r.called || account == r.member) ? 0
                                                                                                    : kMediaForbidden;
    };
  }

  std::string RoomOf(const std::string& call_id) {
    auto it = by_call.find(call_id);
    return it == by_call.end() ? std::string() : it->second;
  }

  void Notice(uint32_t var, const std::string& room_id, const Room& r) {
    SipMessageCmdDataInner n;
    n.set_var(var);
    n.set_sender(r.caller);
    n.set_who(MemberKey(room_id, r.member));
    if (var == kMemberJoined && !r.video_source.empty()) n.set_videosource(r.video_source);
    n.set_roomid(room_id);
    n.set_callid(r.call_id);
    n.set_datecreated(qxdev::NowMillisText());
    n.set_calltype(kThreePartyCall);
    MsgLiteInner push;
    push.set_type(kPushCommand);
    push.set_errorcode(kAccepted);
    push.set_data(qxdev::Encode(n));
    const std::string frame = Frame(push);
    send(r.caller, frame);
    send(r.called, frame);
  }

  void ReleaseMember(const Room& r) {
    CallEventDataInner release;
    release.set_callevent(kRelease);
    release.set_callid(r.member_call);
    release.set_cause("0");
    send(r.member, Push(release));
  }

  // The member's call ended, by its own hand or by ours (release false: it was told already).
  void MemberGone(const std::string& room_id, bool release) {
    Room r;
    {
      std::lock_guard<std::mutex> g(mu);
      auto it = rooms.find(room_id);
      if (it == rooms.end() || it->second.member.empty()) return;
      r = it->second;
      by_call.erase(r.member_call);
      it->second.member.clear();
      it->second.member_call.clear();
      it->second.video_source.clear();
      it->second.member_joined = false;
    }
    if (media && !r.video_source.empty()) media->CloseMember(room_id, MemberKey(room_id, r.member));
    bridge.Leave(room_id, r.member);
    bridge.Refresh(room_id);
    if (release) ReleaseMember(r);
    if (r.member_joined) Notice(kMemberLeft, room_id, r);
  }

  // The two-party call ended: the room closes, and the member's call with it.
  void Close(const std::string& room_id) {
    Room r;
    {
      std::lock_guard<std::mutex> g(mu);
      auto it = rooms.find(room_id);
      if (it == rooms.end()) return;
      r = it->second;
      by_call.erase(r.call_id);
      if (!r.member_call.empty()) by_call.erase(r.member_call);
      rooms.erase(it);
    }
    if (media) media->CloseMeeting(room_id);
    bridge.Leave(room_id, r.caller);
    bridge.Leave(room_id, r.called);
    if (!r.member.empty()) {
      bridge.Leave(room_id, r.member);
      ReleaseMember(r);
    }
    bridge.Refresh(room_id);
  }
};

ThreeParty::ThreeParty(SendFn send) : state_(std::make_shared<State>(std::move(send))) {}
ThreeParty::~ThreeParty() = default;

bool ThreeParty::Start(ConferenceMediaServer* media) {
  state_->media = media;
  return state_->bridge.Start();
}

void ThreeParty::Anchor(const std::string& caller, CallEventDataInner* invite) {
  State& s = *state_;
  Offer offer;
  if (!invite->has_sdp() || !Anchorable(invite->sdp(), &offer)) return;
  std::string id;
  {
    std::lock_guard<std::mutex> g(s.mu);
    if (s.rooms.size() >= kMaxRooms || s.by_call.count(invite->callid())) return;
    id = "dev3p" + std::to_string(++s.next);
    State::Room& r = s.rooms[id];
    r.call_id = invite->callid();
    r.caller = caller;
    r.called = invite->called();
    r.codec = offer.codec;
    s.by_call[r.call_id] = id;
  }
  const uint16_t caller_port = s.bridge.Join(id, caller, offer.codec, offer.host, offer.port);
  const uint16_t called_port = caller_port ? s.bridge.Join(id, invite->called(), offer.codec, "127.0.0.1", 0) : 0;
  if (called_port == 0) {
    s.Close(id);  // the call goes peer to peer
    return;
  }
  {
    std::lock_guard<std::mutex> g(s.mu);
    State::Room& r = s.rooms[id];
    r.caller_port = caller_port;
    r.called_port = called_port;
  }
  // The called party is offered the one codec its leg mixes.
  invite->clear_sdp();
  WriteAudio(offer.codec, called_port, invite->mutable_sdp());
}

void ThreeParty::Relay(const std::string& from, CallEventDataInner* signal) {
  State& s = *state_;
  std::string id;
  State::Room r;
  {
    std::lock_guard<std::mutex> g(s.mu);
    id = s.RoomOf(signal->callid());
    auto it = s.rooms.find(id);
    if (it == s.rooms.end() || it->second.call_id != signal->callid()) return;
    r = it->second;
  }
  const uint32_t event = signal->callevent();
  if (event == kRelease || event == kCancel || event == kReject) {
    s.Close(id);
    return;
  }
  if (!signal->has_sdp()) return;
  const bool to_caller = from == r.called;
  if (event == kOk && to_caller && !r.answered) {
    Offer answer;
    if (ReadAudio(signal->sdp(), &answer)) s.bridge.SetPeer(id, r.called, answer.host, answer.port);
    {
      std::lock_guard<std::mutex> g(s.mu);
      auto it = s.rooms.find(id);
      if (it != s.rooms.end()) it->second.answered = true;
    }
    signal->clear_sdp();
    WriteAudio(r.codec, r.caller_port, signal->mutable_sdp());
    // The caller names the room when it asks for a third party.
    signal->set_userdata(signal->userdata() + "servercallid=" + id + ";");
    return;
  }
  PointAt(to_caller ? r.caller_port : r.called_port, signal->mutable_sdp());
}

bool ThreeParty::MemberSignal(const std::string& account, const CallEventDataInner& signal,
                              const std::function<void(const std::string&)>& reply) {
  State& s = *state_;
  std::string id;
  State::Room r;
  {
    std::lock_guard<std::mutex> g(s.mu);
    id = s.RoomOf(signal.callid());
    auto it = s.rooms.find(id);
    if (it == s.rooms.end() || it->second.member_call != signal.callid()) return false;
    r = it->second;
  }
  if (account != r.member) return true;  // only the member speaks for its call
  CallEventDataInner answer;
  answer.set_callid(signal.callid());
  switch (signal.callevent()) {
    case kOk: {
      if (r.member_joined) return true;
      Offer offer;
      // The room offered PCMU alone.
      if (!signal.has_sdp() || !ReadAudio(signal.sdp(), &offer) || offer.codec.payload_type != 0) {
        answer.set_callevent(kRelease);
        answer.set_cause("488");
        reply(Push(answer));
        s.MemberGone(id, false);
        return true;
      }
      answer.set_callevent(kAck);
      reply(Push(answer));
      s.bridge.SetPeer(id, r.member, offer.host, offer.port);
      const int video_port = signal.sdp().has_videomedia() ? std::atoi(signal.sdp().videomedia().port().c_str()) : 0;
      if (s.media && !r.video_source.empty() && video_port > 0 && video_port < 65535) {
        const std::string host = signal.sdp().has_videoconninfo() ? signal.sdp().videoconninfo().address() : offer.host;
        s.media->SetPublisher(id, State::MemberKey(id, r.member), SourceKind::kVideo, host,
                              static_cast<uint16_t>(video_port), static_cast<uint16_t>(video_port + 1));
      }
      {
        std::lock_guard<std::mutex> g(s.mu);
        auto it = s.rooms.find(id);
        if (it == s.rooms.end() || it->second.member_call != signal.callid()) return true;
        it->second.member_joined = true;
        r = it->second;
      }
      s.Notice(kMemberJoined, id, r);
      return true;
    }
    case kRelease:
    case kCancel:
      answer.set_callevent(kOk);  // the answer to a BYE or CANCEL
      reply(Push(answer));
      s.MemberGone(id, false);
      return true;
    case kReject:
      s.MemberGone(id, false);
      return true;
    default:
      return true;  // the ACK, INFO and the rest: the room needs none of them
  }
}

uint32_t ThreeParty::Invite(const std::string& account, const ThreePartConfInner& request) {
  State& s = *state_;
  const std::string id = request.callsid(), member = request.member();
  std::string call_id;
  {
    std::lock_guard<std::mutex> g(s.mu);
    auto it = s.rooms.find(id);
    if (it == s.rooms.end()) return kNoSuchCall;
    State::Room& r = it->second;
    if (account != r.caller && account != r.called) return kNotParty;
    if (!r.answered) return kNotTalking;
    if (member.empty()) return kBadRequest;
    if (member == r.caller || member == r.called || !r.member.empty()) return kBusy;
    call_id = "dev3p-call" + std::to_string(++s.next);
    r.member = member;
    r.member_call = call_id;
    s.by_call[call_id] = id;
  }
  // The room offers PCMU alone: the answer then cannot move the leg to another codec.
  const BridgeCodec pcmu;
  const uint16_t port = s.bridge.Join(id, member, pcmu, "127.0.0.1", 0);
  CallEventDataInner invite;
  invite.set_callevent(kInvite);
  invite.set_callid(call_id);
  invite.set_caller(account);
  invite.set_called(member);
  if (request.has_disname()) invite.set_disnumber(request.disname());
  invite.set_userdata("servercallid=" + id + ";");
  WriteAudio(pcmu, port, invite.mutable_sdp());
  const std::string source =
      s.media && port ? s.media->Open(id, id, State::MemberKey(id, member), SourceKind::kVideo, kVp8, s.Admission(id))
                      : std::string();
  if (PortOf(source)) {
    {
      std::lock_guard<std::mutex> g(s.mu);
      auto it = s.rooms.find(id);
      if (it != s.rooms.end() && it->second.member_call == call_id) it->second.video_source = source;
    }
    WriteVideo(kVp8, "VP8", 90000, PortOf(source), invite.mutable_sdp());
  }
  if (port == 0 || !s.send(member, Push(invite))) {
    s.MemberGone(id, false);
    return port == 0 ? kBusy : kOffline;
  }
  return kAccepted;
}

void ThreeParty::Offline(const std::string& account) {
  State& s = *state_;
  std::vector<std::string> closed, left;
  {
    std::lock_guard<std::mutex> g(s.mu);
    for (const auto& [id, r] : s.rooms) {
      if (r.caller == account || r.called == account) closed.push_back(id);
      else if (r.member == account) left.push_back(id);
    }
  }
  for (const std::string& id : left) s.MemberGone(id, false);
  for (const std::string& id : closed) s.Close(id);
}

size_t ThreeParty::rooms() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->rooms.size();
}

}  // namespace qx::devserver
