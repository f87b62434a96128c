// Which datagrams of a channel come from the call's party: media is taken only from the
// addresses the call negotiated for the channel, or from the one source the channel latched
// onto when the party sits behind a NAT that rewrites its address, and a voice channel takes
// only the one stream of the party it follows. Everything else is dropped before the jitter
// buffer or the DTMF reader see it (strangers, and other streams while the followed one talks,
// before SRTP too).
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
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
  // In-sequence packets that make a new stream valid (RFC 3550 A.1's MIN_SEQUENTIAL), and that
  // show the party's own stream at a new address.
  static constexpr int kMinSequential = 2;
  // How long the followed stream must have been silent before another stream may take its
  // place: longer than the gaps a jittery path leaves between two packets.
  static constexpr uint64_t kStreamQuietUs = 200000;
  // The least time per packet, on the whole, of a run that replaces a stream or contends for
  // the first (and between two packets of a move): a voice stream sends a packet every 10 ms or
  // more, a flood of numbered packets far faster.
  static constexpr uint64_t kRunSpacingUs = 5000;

  enum class Verdict {
    kAccept,
    kStranger,     // not from the party
    kOtherStream,  // from the party, but not the stream the channel follows
  };

  // A voice channel follows one stream (SSRC) of its party: packets of any other are turned
  // away, so that a second stream from the party's address (a flood, a stray leg of a relay)
  // neither resets its playout nor dials digits. A video channel takes every stream.
  void FollowOneStream(bool on) { one_stream_ = on; }

  // The call named the party's RTP and RTCP addresses (either may be invalid). Earlier ones stay
  // accepted: the peer may still send from the old path (a relay) until it switches too.
  void Negotiated(const Endpoint& rtp, const Endpoint& rtcp);

  // Whether an RTP packet that arrived at `arrival_us` may pass from `from`. A packet from
  // elsewhere counts towards latching only when it is of a negotiated payload type
  // (`negotiated_pt`); the call that completes the latch lets its packet through. The party's
  // own stream (its SSRC, its numbering carrying on in sequence) from a new address is the
  // party moving, when the peer switches to a direct path or its NAT maps it anew: the channel
  // follows it there. Of the party's packets in a negotiated payload type, a channel that
  // follows one stream takes those of that stream: the first to come kMinSequential times in
  // sequence (while another SSRC is on probation beside it, over a time of kRunSpacingUs a
  // packet at least), and another in its place once the followed one has been quiet for
  // kStreamQuietUs and the new one came kMinSequential times in sequence, over kRunSpacingUs a
  // packet at least (the packets of a move kRunSpacingUs apart).
  Verdict AcceptRtp(const Endpoint& from, uint32_t ssrc, uint16_t seq, bool negotiated_pt, uint64_t arrival_us);
  // What AcceptRtp could say of an RTP packet with this SSRC and number from `from`, with
  // nothing changed (kAccept: it may pass): the test before SRTP spends any work on it.
  Verdict Screen(const Endpoint& from, uint32_t ssrc, uint16_t seq, uint64_t arrival_us) const;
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
  // The stream followed (a voice channel's) or last taken, and how many were taken in turn.
  bool have_stream() const { return have_stream_; }
  uint32_t stream_ssrc() const { return stream_ssrc_; }
  uint32_t streams_taken() const { return streams_taken_; }
  // Whether the packet AcceptRtp just turned away began a run that the stream's next packet in
  // sequence completes (a new stream's probation, the party's stream at a new address): the
  // caller may hold it, and play it before the packet that completed_run() says did so.
  bool began_run() const { return began_run_; }
  bool completed_run() const { return completed_run_; }

 private:
  // A stream on probation (RFC 3550 A.1) while the followed one is quiet: its next number.
  struct Probation {
    uint32_t ssrc = 0;
    uint16_t next_seq = 0;
    uint32_t count = 0;  // in-sequence packets so far; 0: the slot is free
    uint64_t run_from_us = 0;  // when the first of them came
  };
  static constexpr size_t kProbationSlots = 256;

  static bool In(const std::vector<Endpoint>& list, const Endpoint& e);
  bool ContinuesStream(uint32_t ssrc, uint16_t seq) const;
  bool FollowedStillTalks(uint64_t arrival_us) const;
  // The party's packet in a negotiated payload type: whether it belongs to the stream taken.
  bool TakeStream(uint32_t ssrc, uint16_t seq, uint64_t arrival_us);
  void StartStream(uint32_t ssrc, uint16_t seq, uint64_t arrival_us);
  static void Add(std::vector<Endpoint>* list, const Endpoint& e);

  std::vector<Endpoint> rtp_, rtcp_;
  bool one_stream_ = false;
  bool heard_ = false;  // media came from a negotiated address: no latching from then on
  Endpoint latched_;
  uint32_t latched_ssrc_ = 0;
  bool have_stream_ = false;  // the party's stream as followed (or last accepted)
  uint32_t stream_ssrc_ = 0;
  uint16_t stream_seq_ = 0;
  uint64_t stream_heard_us_ = 0;
  uint32_t streams_taken_ = 0;
  bool began_run_ = false, completed_run_ = false;
  // Streams on probation, by a hash of their SSRC: a flood of random SSRCs overwrites only the
  // slots it lands in, so a real new stream still lines up its packets. Made on first need.
  std::unique_ptr<Probation[]> probation_;
  // The SSRC last on probation, and until when another beside it makes probation ask for pace.
  bool probed_ = false;
  uint32_t probed_ssrc_ = 0;
  uint64_t contended_until_us_ = 0;
  Endpoint candidate_;  // a latch or a move being counted
  uint32_t candidate_ssrc_ = 0;
  uint16_t candidate_seq_ = 0;
  uint64_t candidate_us_ = 0;
  int candidate_count_ = 0;
};

}  // namespace qx::engine
