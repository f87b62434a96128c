#include "engine/party_filter.h"

#include <netinet/in.h>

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

// With no address negotiated the channel was set up by hand (a one-way stream): it has no party
// to tell apart, and takes what comes.
bool PartyFilter::MayAcceptRtp(const Endpoint& from, uint32_t ssrc, uint16_t seq) const {
  return rtp_.empty() || In(rtp_, from) || from == latched_ || MayLatch() || ContinuesStream(ssrc, seq);
}

bool PartyFilter::AcceptRtp(const Endpoint& from, uint32_t ssrc, uint16_t seq, bool negotiated_pt) {
  if (rtp_.empty()) return true;
  const bool negotiated_address = In(rtp_, from);
  if (negotiated_address || from == latched_) {
    if (negotiated_pt) {
      heard_ = heard_ || negotiated_address;
      have_stream_ = true;
      stream_ssrc_ = ssrc;
      stream_seq_ = seq;
    }
    return true;
  }
  if (!negotiated_pt) return false;
  if (ContinuesStream(ssrc, seq)) {
    latched_ = from;
    latched_ssrc_ = ssrc;
    if (static_cast<int16_t>(static_cast<uint16_t>(seq - stream_seq_)) > 0) stream_seq_ = seq;
    return true;
  }
  if (!MayLatch()) return false;
  if (candidate_ == from && candidate_ssrc_ == ssrc && static_cast<uint16_t>(candidate_seq_ + 1) == seq) {
    ++candidate_count_;
  } else {
    candidate_ = from;
    candidate_ssrc_ = ssrc;
    candidate_count_ = 1;
  }
  candidate_seq_ = seq;
  if (candidate_count_ < kLatchPackets) return false;
  latched_ = from;
  latched_ssrc_ = ssrc;
  have_stream_ = true;
  stream_ssrc_ = ssrc;
  stream_seq_ = seq;
  candidate_ = Endpoint();
  return true;
}

bool PartyFilter::AcceptRtcp(const Endpoint& from, uint32_t sender_ssrc) const {
  if (rtp_.empty() || In(rtcp_, from) || In(rtp_, from)) return true;
  if (!latched_.valid) return false;
  return from == latched_ || (from.SameHost(latched_) && sender_ssrc == latched_ssrc_);
}

}  // namespace qx::engine
