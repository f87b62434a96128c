#include "engine/party_filter.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace qx::engine {

namespace {
constexpr size_t kRemembered = 4;  // negotiated addresses kept per flow
}

Endpoint Endpoint::Of(const sockaddr_storage& a, socklen_t len) {
  Endpoint e;
  if (a.ss_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    e.addr[10] = 0xFF;
    e.addr[11] = 0xFF;
    memcpy(&e.addr[12], &v4.sin_addr, 4);
    e.port = ntohs(v4.sin_port);
    e.valid = true;
  } else if (a.ss_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    memcpy(e.addr, &v6.sin6_addr, 16);
    e.port = ntohs(v6.sin6_port);
    e.valid = true;
  }
  return e;
}

bool Endpoint::SameHost(const Endpoint& o) const {
  return valid && o.valid && memcmp(addr, o.addr, sizeof addr) == 0;
}

bool PartyFilter::In(const std::vector<Endpoint>& list, const Endpoint& e) {
  for (const Endpoint& x : list)
    if (x == e) return true;
  return false;
}

void PartyFilter::Add(std::vector<Endpoint>* list, const Endpoint& e) {
  if (!e.valid || In(*list, e)) return;
  if (list->size() >= kRemembered) list->erase(list->begin());
  list->push_back(e);
}

void PartyFilter::Negotiated(const Endpoint& rtp, const Endpoint& rtcp) {
  // A party at a new address has not been heard there yet: it may still need a latch.
  if (rtp.valid && !In(rtp_, rtp)) heard_ = false;
  Add(&rtp_, rtp);
  Add(&rtcp_, rtcp);
}

bool PartyFilter::ContinuesStream(uint32_t ssrc, uint16_t seq) const {
  const int step = static_cast<int16_t>(static_cast<uint16_t>(seq - stream_seq_));
  return have_stream_ && ssrc == stream_ssrc_ && step > -kMoveWindow && step < kMoveWindow;
}

bool PartyFilter::FollowedStillTalks(uint64_t arrival_us) const {
  return have_stream_ && arrival_us < stream_heard_us_ + kStreamQuietUs;
}

// With no address negotiated the channel was set up by hand (a one-way stream): it has no party
// to tell apart, and takes what comes.
PartyFilter::Verdict PartyFilter::Screen(const Endpoint& from, uint32_t ssrc, uint16_t seq,
                                         uint64_t arrival_us) const {
  const bool party = rtp_.empty() || In(rtp_, from) || from == latched_;
  if (!party && !MayLatch() && !ContinuesStream(ssrc, seq)) return Verdict::kStranger;
  if (one_stream_ && have_stream_ && ssrc != stream_ssrc_ && FollowedStillTalks(arrival_us))
    return party ? Verdict::kOtherStream : Verdict::kStranger;
  return Verdict::kAccept;
}

PartyFilter::Verdict PartyFilter::AcceptRtp(const Endpoint& from, uint32_t ssrc, uint16_t seq, bool negotiated_pt,
                                            uint64_t arrival_us) {
  began_run_ = completed_run_ = false;
  const bool negotiated_address = In(rtp_, from);
  if (rtp_.empty() || negotiated_address || from == latched_) {
    if (!negotiated_pt) return Verdict::kAccept;
    heard_ = heard_ || negotiated_address;
    return TakeStream(ssrc, seq, arrival_us) ? Verdict::kAccept : Verdict::kOtherStream;
  }
  if (!negotiated_pt) return Verdict::kStranger;
  // A stream at an address not known yet: the party's own moving there (a few packets of it in
  // sequence, which a flood that knows its SSRC but not its numbering never lines up), or one to
  // latch onto.
  const bool moving = ContinuesStream(ssrc, seq);
  if (!moving && !MayLatch()) return Verdict::kStranger;
  if (candidate_ == from && candidate_ssrc_ == ssrc && static_cast<uint16_t>(candidate_seq_ + 1) == seq &&
      (!moving || arrival_us >= candidate_us_ + kRunSpacingUs)) {
    ++candidate_count_;
  } else {
    candidate_ = from;
    candidate_ssrc_ = ssrc;
    candidate_count_ = 1;
  }
  candidate_seq_ = seq;
  candidate_us_ = arrival_us;
  if (candidate_count_ < (moving ? kMinSequential : kLatchPackets)) {
    began_run_ = moving && candidate_count_ == 1;
    return Verdict::kStranger;
  }
  latched_ = from;
  latched_ssrc_ = ssrc;
  candidate_ = Endpoint();
  if (moving) {
    completed_run_ = true;
    return TakeStream(ssrc, seq, arrival_us) ? Verdict::kAccept : Verdict::kOtherStream;
  }
  // Three in sequence validate a stream as well as the two of a probation do.
  if (!have_stream_ || !one_stream_ || !FollowedStillTalks(arrival_us)) StartStream(ssrc, seq, arrival_us);
  return TakeStream(ssrc, seq, arrival_us) ? Verdict::kAccept : Verdict::kOtherStream;
}

void PartyFilter::StartStream(uint32_t ssrc, uint16_t seq, uint64_t arrival_us) {
  if (!have_stream_ || ssrc != stream_ssrc_) ++streams_taken_;
  have_stream_ = true;
  stream_ssrc_ = ssrc;
  stream_seq_ = seq;
  stream_heard_us_ = arrival_us;
  probation_.reset();
}

bool PartyFilter::TakeStream(uint32_t ssrc, uint16_t seq, uint64_t arrival_us) {
  if (have_stream_ && ssrc == stream_ssrc_) {
    if (static_cast<int16_t>(static_cast<uint16_t>(seq - stream_seq_)) > 0) stream_seq_ = seq;
    stream_heard_us_ = std::max(stream_heard_us_, arrival_us);
    return true;
  }
  if (!one_stream_) {
    StartStream(ssrc, seq, arrival_us);
    return true;
  }
  if (FollowedStillTalks(arrival_us)) return false;
  // Probation (RFC 3550 A.1): the new stream's packets must come in sequence.
  if (!probation_) probation_.reset(new Probation[kProbationSlots]());
  static_assert(kProbationSlots == 256, "the hash's top eight bits pick the slot");
  Probation& p = probation_[(ssrc * 0x9E3779B1u) >> 24];
  // The first stream may come in a burst (a relay's queue, the path's bunching) while it is the
  // only one on probation; beside another, or to take the place of a stream followed before, its
  // run must have come at a voice stream's pace on the whole, which a flood of numbered packets
  // does not, even where its sender was held up between two of them.
  if (probed_ && ssrc != probed_ssrc_) contended_until_us_ = arrival_us + kStreamQuietUs;
  probed_ = true;
  probed_ssrc_ = ssrc;
  if (p.count > 0 && p.ssrc == ssrc && p.next_seq == seq) {
    ++p.count;
  } else {
    p.ssrc = ssrc;
    p.count = 1;
    p.run_from_us = arrival_us;
  }
  p.next_seq = static_cast<uint16_t>(seq + 1);
  const bool alone = streams_taken_ == 0 && arrival_us >= contended_until_us_;
  const bool paced = arrival_us - p.run_from_us >= (p.count - 1) * kRunSpacingUs;
  began_run_ = p.count == 1;
  if (p.count < kMinSequential || !(alone || paced)) return false;
  StartStream(ssrc, seq, arrival_us);
  completed_run_ = true;
  return true;
}

bool PartyFilter::AcceptRtcp(const Endpoint& from, uint32_t sender_ssrc) const {
  if (rtp_.empty() || In(rtcp_, from) || In(rtp_, from)) return true;
  if (!latched_.valid) return false;
  return from == latched_ || (from.SameHost(latched_) && sender_ssrc == latched_ssrc_);
}

}  // namespace qx::engine
