// Who a channel takes media from: the negotiated addresses, one source latched onto by its
// in-sequence packets while the negotiated address is silent, and nobody else.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "engine/party_filter.h"

using qx::engine::Endpoint;
using qx::engine::PartyFilter;

namespace {

Endpoint V4(const char* ip, uint16_t port) {
  sockaddr_storage s = {};
  auto* a = reinterpret_cast<sockaddr_in*>(&s);
  a->sin_family = AF_INET;
  inet_pton(AF_INET, ip, &a->sin_addr);
  a->sin_port = htons(port);
  return Endpoint::Of(s, sizeof(sockaddr_in));
}

Endpoint V6(const char* ip, uint16_t port) {
  sockaddr_storage s = {};
  auto* a = reinterpret_cast<sockaddr_in6*>(&s);
  a->sin6_family = AF_INET6;
  inet_pton(AF_INET6, ip, &a->sin6_addr);
  a->sin6_port = htons(port);
  return Endpoint::Of(s, sizeof(sockaddr_in6));
}

TEST(Endpoint, AnIpv4AddressEqualsItsMappedFormAndNothingElse) {
  EXPECT_TRUE(V4("192.0.2.1", 4000) == V6("::ffff:192.0.2.1", 4000));
  EXPECT_FALSE(V4("192.0.2.1", 4000) == V4("192.0.2.1", 4001));
  EXPECT_FALSE(V4("192.0.2.1", 4000) == V4("192.0.2.2", 4000));
  EXPECT_FALSE(V6("2001:db8::1", 4000) == V6("2001:db8::2", 4000));
  sockaddr_storage unix_family = {};
  unix_family.ss_family = AF_UNIX;
  EXPECT_FALSE(Endpoint::Of(unix_family, sizeof unix_family).valid);
  sockaddr_storage short_v4 = {};
  short_v4.ss_family = AF_INET;
  EXPECT_FALSE(Endpoint::Of(short_v4, 4).valid) << "a length that does not fit is no address";
}

// One packet offered to a filter negotiated for 192.0.2.1:4000 (RTCP 4001).
struct Offer {
  const char* from;
  uint16_t port;
  uint32_t ssrc;
  uint16_t seq;
  bool negotiated_pt;
  bool accepted;
};

struct LatchRow {
  const char* name;
  std::vector<Offer> offers;
};

const LatchRow kLatchRows[] = {
    {"the negotiated address passes with any SSRC",
     {{"192.0.2.1", 4000, 1, 10, true, true}, {"192.0.2.1", 4000, 99, 500, true, true}}},
    {"three in-sequence packets of one SSRC latch; the third passes",
     {{"198.51.100.7", 30000, 5, 10, true, false},
      {"198.51.100.7", 30000, 5, 11, true, false},
      {"198.51.100.7", 30000, 5, 12, true, true},
      {"198.51.100.7", 30000, 5, 13, true, true},
      {"203.0.113.9", 30000, 9, 14, true, false}}},
    {"a gap in the numbering starts the count again",
     {{"198.51.100.7", 30000, 5, 10, true, false},
      {"198.51.100.7", 30000, 5, 12, true, false},
      {"198.51.100.7", 30000, 5, 13, true, false},
      {"198.51.100.7", 30000, 5, 14, true, true}}},
    {"another SSRC from the same source starts the count again",
     {{"198.51.100.7", 30000, 5, 10, true, false},
      {"198.51.100.7", 30000, 6, 11, true, false},
      {"198.51.100.7", 30000, 6, 12, true, false},
      {"198.51.100.7", 30000, 6, 13, true, true}}},
    {"packets of other payload types never latch",
     {{"198.51.100.7", 30000, 5, 10, false, false},
      {"198.51.100.7", 30000, 5, 11, false, false},
      {"198.51.100.7", 30000, 5, 12, false, false},
      {"198.51.100.7", 30000, 5, 13, false, false}}},
    {"the numbering wraps within a latch",
     {{"198.51.100.7", 30000, 5, 65534, true, false},
      {"198.51.100.7", 30000, 5, 65535, true, false},
      {"198.51.100.7", 30000, 5, 0, true, true}}},
    {"once the negotiated address was heard nobody latches",
     {{"192.0.2.1", 4000, 1, 10, true, true},
      {"198.51.100.7", 30000, 5, 10, true, false},
      {"198.51.100.7", 30000, 5, 11, true, false},
      {"198.51.100.7", 30000, 5, 12, true, false},
      {"198.51.100.7", 30000, 5, 13, true, false}}},
    {"the party's stream at a new address is followed there",
     {{"192.0.2.1", 4000, 1, 10, true, true},
      {"198.51.100.20", 5000, 1, 11, true, true},
      {"198.51.100.20", 5000, 1, 12, true, true},
      {"192.0.2.1", 4000, 1, 9, true, true}}},
    {"the party's SSRC with numbering far from its stream stays out",
     {{"192.0.2.1", 4000, 1, 10, true, true}, {"198.51.100.20", 5000, 1, 1000, true, false}}},
    {"another SSRC from a new address stays out",
     {{"192.0.2.1", 4000, 1, 10, true, true}, {"198.51.100.20", 5000, 2, 11, true, false}}},
    {"the party's SSRC in another payload type does not move it",
     {{"192.0.2.1", 4000, 1, 10, true, true}, {"198.51.100.20", 5000, 1, 11, false, false}}},
    {"after a latch the negotiated address still passes",
     {{"198.51.100.7", 30000, 5, 10, true, false},
      {"198.51.100.7", 30000, 5, 11, true, false},
      {"198.51.100.7", 30000, 5, 12, true, true},
      {"192.0.2.1", 4000, 1, 10, true, true}}},
};

TEST(PartyFilter, LatchingTable) {
  for (const LatchRow& row : kLatchRows) {
    SCOPED_TRACE(row.name);
    PartyFilter f;
    f.Negotiated(V4("192.0.2.1", 4000), V4("192.0.2.1", 4001));
    int i = 0;
    for (const Offer& o : row.offers) {
      EXPECT_EQ(o.accepted, f.AcceptRtp(V4(o.from, o.port), o.ssrc, o.seq, o.negotiated_pt)) << "packet " << i;
      ++i;
    }
  }
}

TEST(PartyFilter, RtcpComesFromANegotiatedAddressOrTheLatchedHostWithItsSsrc) {
  PartyFilter f;
  f.Negotiated(V4("192.0.2.1", 4000), V4("192.0.2.1", 4001));
  EXPECT_TRUE(f.AcceptRtcp(V4("192.0.2.1", 4001), 1));
  EXPECT_TRUE(f.AcceptRtcp(V4("192.0.2.1", 4000), 1)) << "multiplexed on the RTP port";
  EXPECT_FALSE(f.AcceptRtcp(V4("192.0.2.1", 4002), 1));
  EXPECT_FALSE(f.AcceptRtcp(V4("198.51.100.7", 30001), 5)) << "nothing is latched yet";
  for (uint16_t seq = 10; seq < 13; ++seq) f.AcceptRtp(V4("198.51.100.7", 30000), 5, seq, true);
  ASSERT_TRUE(f.latched());
  EXPECT_TRUE(f.AcceptRtcp(V4("198.51.100.7", 30000), 0)) << "the latched source itself";
  EXPECT_TRUE(f.AcceptRtcp(V4("198.51.100.7", 31777), 5)) << "the NAT's RTCP port, the latched SSRC";
  EXPECT_FALSE(f.AcceptRtcp(V4("198.51.100.7", 31777), 6)) << "another SSRC from that host";
  EXPECT_FALSE(f.AcceptRtcp(V4("198.51.100.8", 31777), 5)) << "the SSRC from another host";
}

TEST(PartyFilter, ANewPathAddsToTheOldAndMayLatchAgainUntilHeard) {
  PartyFilter f;
  f.Negotiated(V4("192.0.2.1", 4000), Endpoint());
  EXPECT_TRUE(f.AcceptRtp(V4("192.0.2.1", 4000), 1, 1, true));
  EXPECT_FALSE(f.MayLatch());
  // The call moves to a direct path; the relay's packets in flight still belong to the party.
  f.Negotiated(V4("198.51.100.20", 5000), Endpoint());
  EXPECT_TRUE(f.MayLatch());
  EXPECT_TRUE(f.AcceptRtp(V4("192.0.2.1", 4000), 1, 2, true));
  EXPECT_TRUE(f.AcceptRtp(V4("198.51.100.20", 5000), 1, 3, true));
  EXPECT_FALSE(f.AcceptRtp(V4("203.0.113.9", 6000), 9, 3, true));
  // The same address named again is no new path.
  f.Negotiated(V4("198.51.100.20", 5000), Endpoint());
  EXPECT_FALSE(f.MayLatch());
}

TEST(PartyFilter, WithNothingNegotiatedEverySourceIsTaken) {
  PartyFilter f;
  EXPECT_TRUE(f.MayAcceptRtp(V4("203.0.113.9", 6000), 9, 3));
  EXPECT_TRUE(f.AcceptRtp(V4("203.0.113.9", 6000), 9, 3, true));
  EXPECT_TRUE(f.AcceptRtcp(V4("203.0.113.9", 6001), 9));
}

}  // namespace
