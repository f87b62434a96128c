// Conference members' video on the conference call's own ports. Linux gives a unicast datagram
// to one socket only, so a member's channel does not bind the ports again: it becomes a guest
// of the call's video channel, sends from duplicates of its sockets, and the call's channel
// hands each datagram on to the guest that asked for its stream.
#include <fcntl.h>

#include <algorithm>

#include "engine/channel_access.h"
#include "engine/engine_codes.h"
#include "engine/engine_internal.h"
#include "engine/engine_trace.h"

namespace qx::engine {

namespace {

// Taken before any channel's lock, never under one; only attach and release take it.
std::mutex g_share_mu;

void ReleaseSharingLocked(const std::shared_ptr<Channel>& c) {
  std::shared_ptr<Channel> host;
  std::vector<std::weak_ptr<Channel>> guests;
  {
    std::lock_guard<std::mutex> lock(c->mu);
    std::lock_guard<std::mutex> sending(c->send_mu);
    if (c->guest) {
      host = c->host.lock();
      // The duplicates are the host's sockets: a channel that stops being its guest has none.
      c->fd[0].reset();
      c->fd[1].reset();
      c->local_port[0] = c->local_port[1] = 0;
    }
    c->guest = false;
    c->host.reset();
    guests.swap(c->guests);
  }
  if (host) {
    std::lock_guard<std::mutex> lock(host->mu);
    auto& list = host->guests;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const std::weak_ptr<Channel>& w) {
                                auto g = w.lock();
                                return !g || g == c;
                              }),
               list.end());
  }
  // A holder that goes leaves its sockets to its first guest, which serves the others.
  std::shared_ptr<Channel> heir;
  for (auto& weak : guests) {
    auto g = weak.lock();
    if (!g) continue;
    if (!heir) {
      heir = g;
      std::lock_guard<std::mutex> lock(g->mu);
      g->guest = false;
      g->host.reset();
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(g->mu);
      g->host = heir;
    }
    std::lock_guard<std::mutex> lock(heir->mu);
    heir->guests.push_back(g);
  }
  if (heir) QX_ENGINE_TRACE("shared ports,channel=%d,holder now", heir->id);
}

}  // namespace

bool AttachToHolder(const std::shared_ptr<Channel>& c, int rtp_port, int rtcp_port) {
  if (!c || !c->video) return false;
  std::lock_guard<std::mutex> share(g_share_mu);
  std::shared_ptr<Channel> holder;
  platform::UniqueFd fds[2];
  bool ipv6 = false;
  for (auto& other : Engine::Get().AllChannels()) {
    if (other == c || !other->video) continue;
    std::lock_guard<std::mutex> lock(other->mu);
    if (other->guest || !other->fd[0].valid() || other->local_port[0] != rtp_port ||
        other->local_port[1] != rtcp_port)
      continue;
    for (int flow = 0; flow < 2; ++flow) {
      if (!other->fd[flow].valid()) continue;
      fds[flow] = platform::UniqueFd(fcntl(other->fd[flow].get(), F_DUPFD_CLOEXEC, 0));
      if (!fds[flow].valid()) return false;
    }
    ipv6 = other->ipv6;
    holder = other;
    break;
  }
  if (!holder) return false;
  ReleaseSharingLocked(c);
  {
    std::lock_guard<std::mutex> lock(c->mu);
    std::lock_guard<std::mutex> sending(c->send_mu);
    c->fd[0] = std::move(fds[0]);
    c->fd[1] = std::move(fds[1]);
    c->local_port[0] = rtp_port;
    c->local_port[1] = rtcp_port;
    c->ipv6 = ipv6;
    c->guest = true;
    c->share_ports[0] = c->share_ports[1] = 0;
    c->host = holder;
  }
  {
    std::lock_guard<std::mutex> lock(holder->mu);
    holder->guests.push_back(c);
  }
  QX_ENGINE_TRACE("shared ports,channel=%d,holder=%d,port=%d", c->id, holder->id, rtp_port);
  Engine::Get().SocketsChanged();
  return true;
}

void ReleaseSharing(const std::shared_ptr<Channel>& c) {
  if (!c || !c->video) return;
  {
    std::lock_guard<std::mutex> share(g_share_mu);
    ReleaseSharingLocked(c);
  }
  Engine::Get().SocketsChanged();
}

std::shared_ptr<Channel> Channel::GuestFor(DatagramKind kind, const uint8_t* data, size_t len,
                                           const Endpoint& from, uint64_t arrival_us) {
  if (kind == DatagramKind::kStun) return nullptr;
  std::vector<std::shared_ptr<Channel>> list;
  {
    std::lock_guard<std::mutex> lock(mu);
    for (auto& weak : guests)
      if (auto g = weak.lock()) list.push_back(std::move(g));
  }
  if (list.empty()) return nullptr;
  if (kind == DatagramKind::kUnknown) {
    MemberVideoAnswer answer;
    if (!ReadMemberVideoAnswer(data, len, &answer)) return nullptr;
    for (auto& g : list) {
      std::lock_guard<std::mutex> lock(g->mu);
      if (g->member_wait.Matches(from, answer)) return g;
    }
    return nullptr;
  }
  // Classified RTP has 12 bytes and RTCP 8: the SSRC of the stream or of the report's sender.
  const uint32_t ssrc = ReadBe32(data + (kind == DatagramKind::kRtp ? 8 : 4));
  const uint16_t seq = static_cast<uint16_t>(data[2] << 8 | data[3]);
  for (auto& g : list) {
    std::lock_guard<std::mutex> lock(g->mu);
    if (g->wanted_ssrc != 0 && SameStream(g->wanted_ssrc, ssrc)) return g;
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    if (kind == DatagramKind::kRtp ? party.Screen(from, ssrc, seq, arrival_us) == PartyFilter::Verdict::kAccept
                                   : party.AcceptRtcp(from, ssrc))
      return nullptr;
  }
  // Not from the holder's party: a sharer that asked for no stream may be talking to another.
  for (auto& g : list) {
    std::lock_guard<std::mutex> lock(g->mu);
    if (g->wanted_ssrc == 0 && g->party.Knows(from)) return g;
  }
  return nullptr;
}

}  // namespace qx::engine

using namespace qx::engine;

extern "C" {

int QXMedia_video_request_remote_ssrc(int channel, unsigned int ssrc) {
  auto ch = VideoChannel(channel);
  int ports[2] = {0, 0};
  WithChannel(ch, [&](Channel& c) {
    if (c.fd[0].valid()) return;
    ports[0] = c.share_ports[0];
    ports[1] = c.share_ports[1];
  });
  // A member's channel on the conference call's ports, which it could not bind itself.
  if (ssrc != 0 && ports[0] > 0) AttachToHolder(ch, ports[0], ports[1]);
  int r = WithChannel(ch, [&](Channel& c) {
    c.wanted_ssrc = ssrc;
    c.wanted_heard = false;
    c.wanted_asked_us = 0;
  });
  QX_ENGINE_TRACE("request remote ssrc,channel=%d,ssrc=%u,ret=%d", channel, ssrc, r);
  if (r == kEngineOk && ssrc != 0) Engine::Get().Wake();  // asked for at once
  return r;
}

int QXMedia_video_cancel_remote_ssrc(int channel) {
  QX_ENGINE_TRACE("cancel remote ssrc,channel=%d", channel);
  return WithChannel(VideoChannel(channel), [&](Channel& c) { c.wanted_ssrc = 0; });
}

}  // extern "C"
