// Which datagrams of a channel come from the call's party: media is taken only from the
// addresses the call negotiated for the channel, or from the one source the channel latched
// onto when the party sits behind a NAT that rewrites its address. Everything else is dropped
// before SRTP, the jitter buffer or the DTMF reader see it.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx::engine {

// An IP address and port, IPv4 written as IPv4-mapped IPv6 so that the two forms a dual-stack
// socket may report compare equal.
struct Endpoint {
  uint8_t addr[16] = {};
  uint16_t port = 0;
  bool valid = false;
  static Endpoint Of(const sockaddr_storage& a, socklen_t len);
  bool SameHost(const Endpoint& o) const;
  bool operator==(const Endpoint& o) const { return valid && o.valid && port == o.port && SameHost(o); }
};

class PartyFilter {
 public:
  // In-sequence packets of one source and SSRC that make the channel latch onto it while the
  // negotiated address has sent nothing; a flood of garbage never lines up this way.
  static constexpr int kLatchPackets = 3;

  // The call named the party's RTP and RTCP addresses (either may be invalid). Earlier ones stay
  // accepted: the peer may still send from the old path (a relay) until it switches too.
  void Negotiated(const Endpoint& rtp, const Endpoint& rtcp);

  // Whether an RTP packet may pass from `from`. A packet from elsewhere counts towards
  // latching only when it is of a negotiated payload type (`negotiated_pt`); the call that
  // completes the latch lets its packet through. The party's own stream (its SSRC, its
  // numbering carrying on) from a new address is the party moving, when the peer switches to
  // a direct path or its NAT maps it anew: the channel follows it there.
  bool AcceptRtp(const Endpoint& from, uint32_t ssrc, uint16_t seq, bool negotiated_pt);
  // Whether an RTP packet with this SSRC and number from `from` could pass, with nothing
  // changed: the test before SRTP spends any work on it.
  bool MayAcceptRtp(const Endpoint& from, uint32_t ssrc, uint16_t seq) const;
  // RTCP comes from a negotiated address, from the latched source itself (multiplexed), or from
  // the latched host with the latched SSRC as sender (the NAT maps the RTCP port apart).
  bool AcceptRtcp(const Endpoint& from, uint32_t sender_ssrc) const;
  // How far a known stream's numbering may stand from where it was when it turns up at a new
  // address (packets lost or reordered across the move).
  static constexpr int kMoveWindow = 512;

  // Whether a packet that is not from a known address could still latch.
  bool MayLatch() const { return !latched_.valid && !heard_; }
  bool latched() const { return latched_.valid; }
  // Whether `from` is one of the party's known addresses (negotiated or latched).
  bool Knows(const Endpoint& from) const { return In(rtp_, from) || In(rtcp_, from) || from == latched_; }

 private:
  static bool In(const std::vector<Endpoint>& list, const Endpoint& e);
  bool ContinuesStream(uint32_t ssrc, uint16_t seq) const;
  static void Add(std::vector<Endpoint>* list, const Endpoint& e);

  std::vector<Endpoint> rtp_, rtcp_;
  bool heard_ = false;  // media came from a negotiated address: no latching from then on
  Endpoint latched_;
  uint32_t latched_ssrc_ = 0;
  bool have_stream_ = false;  // the party's stream as last accepted
  uint32_t stream_ssrc_ = 0;
  uint16_t stream_seq_ = 0;
  Endpoint candidate_;
  uint32_t candidate_ssrc_ = 0;
  uint16_t candidate_seq_ = 0;
  int candidate_count_ = 0;
};

}  // namespace qx::engine
