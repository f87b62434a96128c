/*
 * Runs the UDP side of the conference media sources: one forwarding thread polls two loopback
 * sockets per source, and each datagram is taken either as a request text or as media. Request
 * texts change who gets a source's stream; media from the source's own member is copied to those
 * who asked, and their RTCP goes back to that member. The public methods run on other threads and
 * meet the forwarding thread in State, whose mutex guards the source map and each source's
 * changing fields. Sources are held by shared pointers, so one closed during a poll keeps its
 * sockets until the thread lets go. Changes to the set of sources signal the wake event, so the
 * next poll sees them without waiting for its timeout.
 */
#include "devserver/conference_media_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/member_video.h"
#include "engine/rtp_packet.h"
#include "foundation/base64.h"
#include "platform/socket_io.h"
#include "platform/socket_wake.h"

namespace qx::devserver {

namespace {

constexpr char kTag[] = "quorvellanzq[";
constexpr size_t kTagLength = sizeof kTag - 1;
constexpr size_t kTextMax = 511;
// The server's own SSRC in the picture loss indications it sends a source's member.
constexpr uint32_t kServerSsrc = 0x5153'0001;

// The value of "<key>:" up to `end`; values hold no control character and none of ",[]", ids
// no ":" either (the answer carries them back, and the member channel reads none there).
bool ReadItem(const char** p, const char* limit, const char* key, char end, bool password, std::string* value) {
  // The cursor moves past `end` only on success, so items must be read in the order the text has
  // them. With key "client_id", "client_id:a1,conf_id:.." gives "a1" and leaves the cursor at
  // "conf_id".
  const size_t n = strlen(key);
  if (static_cast<size_t>(limit - *p) < n + 1 || memcmp(*p, key, n) != 0 || (*p)[n] != ':') return false;
  const char* v = *p + n + 1;
  const char* q = v;
  for (; q < limit && *q != end; ++q) {
    const unsigned char ch = static_cast<unsigned char>(*q);
    if (ch < 0x20 || ch == 0x7F || ch == ',' || ch == '[' || ch == ']' || (ch == ':' && !password)) return false;
  }
  // Reaching the limit means the closing character never came. Only the password may be empty.
  if (q == limit || (q == v && !password)) return false;
  value->assign(v, q);
  *p = q + 1;
  return true;
}

// The sizes are compared first because an id decoded from base64 can hold a zero byte, where
// strcasecmp stops: without the check a longer id could match on its beginning alone.
bool Same(const std::string& a, const std::string& b) { return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0; }

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// The SSRCs that the picture loss indications and full intra requests of an RTCP compound name.
std::vector<uint32_t> AskedSsrcs(const uint8_t* data, size_t len) {
  std::vector<uint32_t> out;
  // `size` never exceeds what is left, so `pos` stays within `len` and the unsigned subtraction
  // cannot wrap.
  for (size_t pos = 0; len - pos >= 4;) {
    const uint8_t* p = data + pos;
    if ((p[0] >> 6) != 2) break;
    // RTCP counts its length in 32-bit words less one: a field of 2 means 4 * (2 + 1) = 12 bytes,
    // just enough for a picture loss indication.
    const size_t size = 4u * ((static_cast<size_t>(p[2]) << 8 | p[3]) + 1u);
    if (size > len - pos) break;
    const int fmt = p[0] & 0x1F;
    if (p[1] == 206 && fmt == 1 && size >= 12) out.push_back(engine::ReadBe32(p + 8));  // PLI: the media SSRC
    // FIR entries start after the 12 bytes of header and two SSRCs, 8 bytes each with the SSRC
    // first. A packet of 28 bytes names two streams, at offsets 12 and 20.
    if (p[1] == 206 && fmt == 4)
      for (size_t at = 12; at + 8 <= size; at += 8) out.push_back(engine::ReadBe32(p + at));  // FIR entries
    pos += size;
  }
  return out;
}

}  // namespace

std::string MediaMemberAccount(const std::string& member) {
  // The last "$" counts: "m1$alice" and "$alice" both give "alice", and a text without one is
  // already the account.
  const size_t dollar = member.rfind('$');
  return dollar == std::string::npos ? member : member.substr(dollar + 1);
}

// Nothing is written to `out` unless the whole text reads, as the items are gathered in a local
// request first.
bool ReadMediaRequest(const uint8_t* data, size_t len, MediaRequest* out) {
  if (!data || len < kTagLength + 1 || len > kTextMax) return false;
  const char* p = reinterpret_cast<const char*>(data);
  const char* limit = p + len;
  if (memcmp(p, kTag, kTagLength) != 0) return false;
  p += kTagLength;
  MediaRequest r;
  std::string type;
  if (!ReadItem(&p, limit, "client_id", ',', false, &r.client_id) ||
      !ReadItem(&p, limit, "conf_id", ',', false, &r.conference) ||
      !ReadItem(&p, limit, "member_id", ',', false, &r.member) ||
      !ReadItem(&p, limit, "conf_pass", ',', true, &r.password) || !ReadItem(&p, limit, "req_type", ']', false, &type) ||
      p != limit)
    return false;
  // Compared as whole texts, so "01" or "10" is refused and the single digit below converts
  // directly.
  if (type != "0" && type != "1" && type != "3") return false;
  r.req_type = type[0] - '0';
  *out = std::move(r);
  return true;
}

std::string MediaAnswer(const std::string& conference, const std::string& member, int result, int payload_type) {
  return std::string(kTag) + "conf_id:" + conference + ",member_id:" + member + ",result:" + std::to_string(result) +
         ",payload:" + std::to_string(payload_type) + "]";
}

struct ConferenceMediaServer::State {
  struct Requester {
    std::string client_id;
    sockaddr_in to[2]{};  // where its RTP and RTCP go
  };
  // What Open fills in before the source enters the map (names, kind, sockets, port, fault,
  // admission) does not change afterwards, so the forwarding thread reads it without the lock. The
  // fields from payload_type down change while the source is live.
  struct Source {
    std::string meeting, room, member;
    SourceKind kind = SourceKind::kVideo;
    // Index 0 is the RTP flow and 1 the RTCP flow. The same `flow` index picks the socket here,
    // the publisher's address and a requester's address.
    platform::UniqueFd fd[2];
    uint16_t port = 0;
    SourceFault fault = SourceFault::kNone;
    AdmitFn admit;  // its own admission, set at its opening
    // Guarded by State::mu.
    int payload_type = 0;
    bool have_publisher = false;
    sockaddr_in publisher[2]{};
    bool have_stream = false;
    uint32_t stream_ssrc = 0;
    std::vector<Requester> requesters;
    // Sources whose members' calls asked for this stream by its SSRC: it goes to their calls.
    std::vector<std::weak_ptr<Source>> by_ssrc;
    uint64_t forwarded = 0;

    bool Names(const std::string& conference) const {
      // A conference matches by its full id, by the first 30 characters of a longer id, or by its
      // room: room "7001" answers to "7001" and "nconf7001". An empty room is skipped, or an empty
      // name would match it.
      return Same(conference, meeting) || (meeting.size() >= 30 && Same(conference, meeting.substr(0, 30))) ||
             (!room.empty() && (conference == room || Same(conference, "nconf" + room)));
    }
  };

  mutable std::mutex mu;  // sources, faults, admit and every source's fields above
  std::map<std::string, std::shared_ptr<Source>> sources;
  std::map<std::pair<std::string, SourceKind>, SourceFault> faults;
  AdmitFn admit;
  std::atomic<uint64_t> requests{0};
  std::atomic<bool> stop{false};
  platform::WakeEvent wake;
  std::thread thread;

  // The line feed keeps the parts apart, and the member is cut to its account, so "m1$alice" and
  // "alice" find the same source. Video and data of one member are separate entries.
  static std::string Key(const std::string& meeting, const std::string& member, SourceKind kind) {
    return meeting + '\n' + MediaMemberAccount(member) + '\n' + (kind == SourceKind::kVideo ? 'v' : 'd');
  }
  // The caller holds `mu`.
  std::shared_ptr<Source> Find(const std::string& meeting, const std::string& member, SourceKind kind) const {
    auto it = sources.find(Key(meeting, member, kind));
    return it == sources.end() ? nullptr : it->second;
  }

  static void SendTo(const Source& s, int flow, const sockaddr_in& to, const void* data, size_t len) {
    // Sends from the source's own port, so the receiver sees the stream come from the address it
    // asked. It must not block, since callers hold `mu`: when the socket buffer is full the
    // datagram is dropped like any lost one.
    sendto(s.fd[flow].get(), data, len, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  // Asks the source's member for a key frame, for a requester that just came (under mu).
  static void AskKeyFrame(const Source& s) {
    if (!s.have_publisher || !s.have_stream) return;
    std::vector<uint8_t> packet;
    // An RTCP compound opens with a report, so one goes ahead of the indication.
    engine::WriteRtcpReport(&packet, kServerSsrc, nullptr, nullptr);
    engine::WriteRtcpPli(&packet, kServerSsrc, s.stream_ssrc);
    SendTo(s, 1, s.publisher[1], packet.data(), packet.size());
  }

  void Run();
  void Read(const std::shared_ptr<Source>& s, int flow);
  void OnRequest(const std::shared_ptr<Source>& s, int flow, const sockaddr_in& from, const MediaRequest& r);
  void OnMedia(const std::shared_ptr<Source>& s, int flow, const sockaddr_in& from, const uint8_t* data, size_t len);
};

// The poll list is rebuilt each round from a snapshot taken under `mu`, then polled without the
// lock so the other threads are not held up. The shared pointers in `polled` keep the sockets
// open, and their numbers from being reused, if a source is closed meanwhile.
void ConferenceMediaServer::State::Run() {
  while (!stop) {
    std::vector<std::shared_ptr<Source>> polled;
    std::vector<pollfd> fds{{wake.fd(), POLLIN, 0}};
    {
      std::lock_guard<std::mutex> g(mu);
      for (auto& [key, s] : sources) {
        polled.push_back(s);
        fds.push_back({s->fd[0].get(), POLLIN, 0});
        fds.push_back({s->fd[1].get(), POLLIN, 0});
      }
    }
    // A timeout or an interrupted poll goes back to check `stop` and take a new snapshot.
    if (poll(fds.data(), fds.size(), 1000) <= 0) continue;
    if (fds[0].revents) wake.Drain();
    // Entry 0 is the wake event, then each source has two: entry 4 is polled[(4 - 1) / 2] =
    // polled[1], flow 3 % 2 = 1, the second source's RTCP.
    for (size_t i = 1; i < fds.size(); ++i)
      if (fds[i].revents & POLLIN) Read(polled[(i - 1) / 2], static_cast<int>((i - 1) % 2));
  }
}

void ConferenceMediaServer::State::Read(const std::shared_ptr<Source>& s, int flow) {
  uint8_t buf[2048];
  // Whatever is left after 64 datagrams keeps the socket readable, so the next poll returns for it
  // at once.
  for (int n = 0; n < 64; ++n) {  // a busy source leaves room for the others
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t got =
        recvfrom(s->fd[flow].get(), buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (got < 0) return;
    if (from.sin_family != AF_INET || got == 0) continue;
    const size_t size = static_cast<size_t>(got);
    // Requests share the ports with media, and the tag tells them apart: its first byte "q" is
    // 0x71, whose top two bits are 01, while RTP and RTCP of version 2 start with 10.
    if (size >= kTagLength && memcmp(buf, kTag, kTagLength) == 0) {
      ++requests;
      MediaRequest r;
      if (ReadMediaRequest(buf, size, &r)) OnRequest(s, flow, from, r);
      continue;  // a text that does not read has no ids to answer with
    }
    OnMedia(s, flow, from, buf, size);
  }
}

// Decides in three steps: whether the text names this source, whether the requester is admitted,
// and what to change. The first two run without `mu`, as the admission may call out, so the source
// is looked up again once the lock is taken.
void ConferenceMediaServer::State::OnRequest(const std::shared_ptr<Source>& s, int flow, const sockaddr_in& from,
                                             const MediaRequest& r) {
  if (s->fault == SourceFault::kSilent) return;
  // Ids arrive in base64 from a channel that runs SRTP.
  auto plain = [](const std::string& v, const std::function<bool(const std::string&)>& fits) {
    // The value is tried as written first and decoded only if that does not fit, so a plain id
    // that happens to be valid base64 still matches.
    if (fits(v)) return true;
    std::string decoded;
    return Base64DecodeBytes(v, &decoded) && fits(decoded);
  };
  const bool ours = plain(r.conference, [&](const std::string& v) { return s->Names(v); }) &&
                    plain(r.member, [&](const std::string& v) { return Same(MediaMemberAccount(v), s->member); });
  // The first reason to refuse wins: a wrong name gives 404 before a scripted refusal gives 486,
  // and the admission is asked only when neither applies.
  int result = ours ? 0 : kMediaNotFound;
  if (result == 0 && s->fault == SourceFault::kRefuse) result = kMediaRefused;
  // The source's own admission replaces the server-wide one. The latter is copied under the lock
  // because OnAdmit may replace it at any moment.
  AdmitFn check = s->admit;
  if (result == 0 && !check) {
    std::lock_guard<std::mutex> g(mu);
    check = admit;
  }
  if (result == 0 && check) result = check(s->meeting, s->kind, r);  // it may ask the meeting service: no lock
  const bool own = plain(r.client_id, [&](const std::string& v) { return Same(MediaMemberAccount(v), s->member); });
  std::lock_guard<std::mutex> g(mu);
  if (!sources.count(Key(s->meeting, s->member, s->kind))) return;  // closed meanwhile
  if (result == 0 && own) {
    // The member's own registration: where its stream comes from (RTCP from the port after RTP's).
    if (!s->have_publisher && r.req_type != 0) {
      // Only the first registration counts: an address already known, from here or from
      // SetPublisher, is kept. The other flow's port is derived: a request on RTCP from port 50001
      // puts RTP at 50000.
      s->have_publisher = true;
      s->publisher[flow] = from;
      s->publisher[1 - flow] = from;
      s->publisher[1 - flow].sin_port = htons(static_cast<uint16_t>(ntohs(from.sin_port) + (flow == 0 ? 1 : -1)));
    }
    return;  // a sharer waits for no answer
  }
  if (result == 0) {
    // One requester is one member channel: its client id and its RTP address (RTCP's port less one).
    sockaddr_in base = from;
    // Both flows of a channel come down to its RTP address: a request on RTP from 50000 and one on
    // RTCP from 50001 both give 50000, so they make one requester.
    if (flow == 1) base.sin_port = htons(static_cast<uint16_t>(ntohs(from.sin_port) - 1));
    auto& list = s->requesters;
    auto same = [&](const Requester& q) { return q.client_id == r.client_id && SameAddress(q.to[0], base); };
    if (r.req_type == 0) {
      // Cancelling when not listed changes nothing and is still answered with result 0.
      list.erase(std::remove_if(list.begin(), list.end(), same), list.end());
    } else {
      auto it = std::find_if(list.begin(), list.end(), same);
      // A repeated request is answered again but neither adds an entry, which would double the
      // stream, nor asks the member for another key frame.
      const bool fresh = it == list.end();
      if (fresh) {
        Requester q{r.client_id};
        q.to[0] = q.to[1] = base;
        q.to[1].sin_port = htons(static_cast<uint16_t>(ntohs(base.sin_port) + 1));
        it = list.insert(list.end(), q);
      }
      if (fresh) AskKeyFrame(*s);
    }
  }
  // Refusals arrive here too, with the requester list untouched. The answer leaves by the flow the
  // request came on.
  const std::string answer = MediaAnswer(r.conference, r.member, result, s->payload_type);
  SendTo(*s, flow, from, answer.data(), answer.size());
}

// RTP goes one way, from the member to those who asked. RTCP goes both ways, and the member's own
// RTCP may also subscribe its call to other streams. The lock is held throughout, as the lists
// being walked change under it.
void ConferenceMediaServer::State::OnMedia(const std::shared_ptr<Source>& s, int flow, const sockaddr_in& from,
                                           const uint8_t* data, size_t len) {
  std::lock_guard<std::mutex> g(mu);
  const bool from_member = s->have_publisher && SameAddress(from, s->publisher[flow]);
  if (flow == 0) {
    engine::RtpHeader h;
    if (!from_member || !engine::ParseRtpHeader(data, len, &h)) return;  // requesters' keep-alives end here
    // A packet without payload is not forwarded and does not mark the stream as started.
    if (h.payload_length == 0) return;
    s->have_stream = true;
    // Taken from each packet, so a stream that restarts with another SSRC or payload type is
    // followed, and later answers name the new type.
    s->stream_ssrc = h.ssrc;
    s->payload_type = h.payload_type;
    for (const Requester& q : s->requesters) {
      SendTo(*s, 0, q.to[0], data, len);
      ++s->forwarded;
    }
    auto& calls = s->by_ssrc;
    // A call's source that has closed leaves its weak pointer expired, and it is dropped here
    // before the list is walked.
    calls.erase(std::remove_if(calls.begin(), calls.end(), [](const std::weak_ptr<Source>& w) { return w.expired(); }),
                calls.end());
    for (auto& weak : calls)
      if (auto call = weak.lock(); call && call->have_publisher) {
        // Sent from the call's own RTP socket to the call's member, so the stream arrives on the
        // flow that call already has.
        SendTo(*call, 0, call->publisher[0], data, len);
        ++s->forwarded;
      }
    return;
  }
  if (!from_member) {
    // A requester's reports and key-frame requests go to the member whose stream it gets.
    const bool requester = std::any_of(s->requesters.begin(), s->requesters.end(),
                                       [&](const Requester& q) { return SameAddress(q.to[1], from); });
    // Only the RTCP address of a listed requester is accepted; from any other sender the datagram
    // ends here.
    if (requester && s->have_publisher) SendTo(*s, 1, s->publisher[1], data, len);
    return;
  }
  for (const Requester& q : s->requesters) SendTo(*s, 1, q.to[1], data, len);
  // The member's call asks for other members' streams by their SSRCs.
  for (uint32_t asked : AskedSsrcs(data, len)) {
    // A request naming the member's own stream has no other source to go to.
    if (s->have_stream && engine::SameStream(asked, s->stream_ssrc)) continue;
    for (auto& [key, other] : sources) {
      // Only started streams of the same meeting can match, whatever their kind.
      if (other == s || other->meeting != s->meeting || !other->have_stream ||
          !engine::SameStream(asked, other->stream_ssrc))
        continue;
      auto& calls = other->by_ssrc;
      // An indication is often repeated, so the call is listed once however many times it asks;
      // twice would send it each packet twice.
      if (std::none_of(calls.begin(), calls.end(), [&](const std::weak_ptr<Source>& w) { return w.lock() == s; }))
        calls.push_back(s);
      // Passed on every time, even when the call is already listed, since each indication asks for
      // a new key frame.
      if (other->have_publisher) SendTo(*other, 1, other->publisher[1], data, len);
    }
  }
}

ConferenceMediaServer::ConferenceMediaServer() : state_(std::make_shared<State>()) {}

ConferenceMediaServer::~ConferenceMediaServer() { Stop(); }

// Calling it again while the thread runs changes nothing. The thread holds its own reference to
// the state.
bool ConferenceMediaServer::Start() {
  if (state_->thread.joinable()) return true;
  if (!state_->wake.ok()) return false;
  state_->stop = false;
  state_->thread = std::thread([s = state_] {
    platform::BlockSigpipeInThisThread();
    s->Run();
  });
  return true;
}

// The flag is set before the signal, so the woken thread finds it. The sources are cleared after
// the join, and also when the thread was never started.
void ConferenceMediaServer::Stop() {
  if (state_->thread.joinable()) {
    state_->stop = true;
    state_->wake.Signal();
    state_->thread.join();
  }
  std::lock_guard<std::mutex> g(state_->mu);
  state_->sources.clear();
}

void ConferenceMediaServer::OnAdmit(AdmitFn fn) {
  std::lock_guard<std::mutex> g(state_->mu);
  // Counts from the next request on; one already being checked goes on with the copy it took.
  state_->admit = std::move(fn);
}

std::string ConferenceMediaServer::Open(const std::string& meeting, const std::string& room, const std::string& member,
                                        SourceKind kind, int payload_type, AdmitFn admit) {
  SourceFault fault = SourceFault::kNone;
  {
    std::lock_guard<std::mutex> g(state_->mu);
    // Faults are kept by account and kind, with no meeting, so one script covers the member's
    // sources in all meetings.
    if (auto it = state_->faults.find({MediaMemberAccount(member), kind}); it != state_->faults.end()) fault = it->second;
    if (auto s = state_->Find(meeting, member, kind))
      return fault == SourceFault::kBadAddress ? "127.0.0.1:65535" : "127.0.0.1:" + std::to_string(s->port);
  }
  auto s = std::make_shared<State::Source>();
  s->meeting = meeting;
  s->room = room;
  s->member = MediaMemberAccount(member);
  s->kind = kind;
  s->fault = fault;
  s->admit = std::move(admit);
  // An RTP payload type has 7 bits; anything outside 0 to 127 becomes 0.
  s->payload_type = payload_type >= 0 && payload_type <= 127 ? payload_type : 0;
  // An even RTP port with its RTCP port after it, as RTP's convention has them.
  for (int attempt = 0; attempt < 100 && !s->port; ++attempt) {
    platform::UniqueFd fds[2];
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof local;
    fds[0] = platform::UniqueFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Binding to port 0 lets the system choose, and getsockname tells which port it was. A failure
    // here ends the opening, while a failure on the second port only starts another attempt.
    if (!fds[0].valid() || bind(fds[0].get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(fds[0].get(), reinterpret_cast<sockaddr*>(&local), &len) != 0)
      return {};
    const uint16_t port = ntohs(local.sin_port);
    // A choice of 40001 is odd and dropped; 40000 is kept if 40001 can be bound too. The sockets
    // of a dropped attempt close as `fds` leaves scope.
    if (port % 2 != 0 || port >= 65534) continue;
    local.sin_port = htons(static_cast<uint16_t>(port + 1));
    fds[1] = platform::UniqueFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fds[1].valid() || bind(fds[1].get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) continue;
    s->fd[0] = std::move(fds[0]);
    s->fd[1] = std::move(fds[1]);
    s->port = port;
  }
  if (!s->port) return {};
  {
    std::lock_guard<std::mutex> g(state_->mu);
    // The lock was free while the ports were bound, so another Open may have filled this entry.
    // Ours is then released with its sockets, and both callers get the same address.
    auto& slot = state_->sources[State::Key(meeting, member, kind)];
    if (slot) s = slot;  // opened beside us: that one stays
    else slot = s;
  }
  state_->wake.Signal();
  // The bad address is the port just after the last a client may use.
  return fault == SourceFault::kBadAddress ? "127.0.0.1:65535" : "127.0.0.1:" + std::to_string(s->port);
}

void ConferenceMediaServer::Close(const std::string& meeting, const std::string& member, SourceKind kind) {
  {
    std::lock_guard<std::mutex> g(state_->mu);
    // The ports close when the last reference goes, which may be the forwarding thread's snapshot;
    // the signal below makes it take a new one soon.
    state_->sources.erase(State::Key(meeting, member, kind));
  }
  state_->wake.Signal();
}

void ConferenceMediaServer::EndRequests(const std::string& meeting, const std::string& member, SourceKind kind) {
  std::lock_guard<std::mutex> g(state_->mu);
  if (auto s = state_->Find(meeting, member, kind)) {
    // Nobody is barred: a later request, or an indication by SSRC, joins again.
    s->requesters.clear();
    s->by_ssrc.clear();
  }
}

void ConferenceMediaServer::CloseMember(const std::string& meeting, const std::string& member) {
  Close(meeting, member, SourceKind::kVideo);
  Close(meeting, member, SourceKind::kData);
}

void ConferenceMediaServer::CloseMeeting(const std::string& meeting) {
  {
    std::lock_guard<std::mutex> g(state_->mu);
    for (auto it = state_->sources.begin(); it != state_->sources.end();)
      it = it->second->meeting == meeting ? state_->sources.erase(it) : std::next(it);
  }
  state_->wake.Signal();
}

void ConferenceMediaServer::SetPublisher(const std::string& meeting, const std::string& member, SourceKind kind,
                                         const std::string& host, uint16_t rtp_port, uint16_t rtcp_port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Takes an IPv4 literal only. A host name or a zero port leaves the publisher as it was.
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 || rtp_port == 0 || rtcp_port == 0) return;
  std::lock_guard<std::mutex> g(state_->mu);
  auto s = state_->Find(meeting, member, kind);
  if (!s) return;
  // Replaces an address learned from the member's own registration. The source must be open
  // already.
  s->have_publisher = true;
  s->publisher[0] = s->publisher[1] = a;
  s->publisher[0].sin_port = htons(rtp_port);
  s->publisher[1].sin_port = htons(rtcp_port);
}

void ConferenceMediaServer::SetFault(const std::string& member, SourceKind kind, SourceFault fault) {
  std::lock_guard<std::mutex> g(state_->mu);
  // Copied into a source at its opening, so an open one keeps the behaviour it started with.
  state_->faults[{MediaMemberAccount(member), kind}] = fault;
}

size_t ConferenceMediaServer::Requesters(const std::string& meeting, const std::string& member, SourceKind kind) const {
  std::lock_guard<std::mutex> g(state_->mu);
  auto s = state_->Find(meeting, member, kind);
  if (!s) return 0;
  size_t by_ssrc = 0;
  // Expired calls stay listed until the next RTP packet prunes them, so they are left out of the
  // count.
  for (auto& weak : s->by_ssrc) by_ssrc += !weak.expired();
  return s->requesters.size() + by_ssrc;
}

uint64_t ConferenceMediaServer::Forwarded(const std::string& meeting, const std::string& member, SourceKind kind) const {
  std::lock_guard<std::mutex> g(state_->mu);
  auto s = state_->Find(meeting, member, kind);
  // Counts sends, not packets received: one packet to three receivers adds 3. A source opened anew
  // starts from 0.
  return s ? s->forwarded : 0;
}

uint64_t ConferenceMediaServer::requests() const { return state_->requests; }

size_t ConferenceMediaServer::sources() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->sources.size();
}

}  // namespace qx::devserver
