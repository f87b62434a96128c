// Who a channel takes media from: the negotiated addresses, one source latched onto by its
// in-sequence packets while the negotiated address is silent, and nobody else; and, for a
// voice channel, only the one stream of the party it follows.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <random>
#include <string>

#include "engine/party_filter.h"

using qx::engine::Endpoint;
using qx::engine::PartyFilter;

namespace {

using Verdict = PartyFilter::Verdict;

// Folds the verdict into yes or no, so a test that must tell another stream from a stranger has to
// call AcceptRtp itself. Each call also moves the filter's state on, so packets must be offered in
// the order they are meant to arrive. Without a time they all arrive at 0, which is enough where
// pace does not matter: the RTCP test below latches that way.
bool Accepts(PartyFilter& f, const Endpoint& from, uint32_t ssrc, uint16_t seq, bool negotiated_pt,
             uint64_t arrival_us = 0) {
  return f.AcceptRtp(from, ssrc, seq, negotiated_pt, arrival_us) == Verdict::kAccept;
}

// Takes the port in host order and hands Endpoint::Of the length of the IPv4 structure, not of the
// whole storage, as a socket call would report it.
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
  // A dual-stack IPv6 socket reports an IPv4 peer in the mapped ::ffff: form. Without this
  // equality a party negotiated by its IPv4 address would look like a stranger there.
  EXPECT_TRUE(V4("192.0.2.1", 4000) == V6("::ffff:192.0.2.1", 4000));
  EXPECT_FALSE(V4("192.0.2.1", 4000) == V4("192.0.2.1", 4001));
  EXPECT_FALSE(V4("192.0.2.1", 4000) == V4("192.0.2.2", 4000));
  EXPECT_FALSE(V6("2001:db8::1", 4000) == V6("2001:db8::2", 4000));
  sockaddr_storage unix_family = {};
  unix_family.ss_family = AF_UNIX;
  EXPECT_FALSE(Endpoint::Of(unix_family, sizeof unix_family).valid);
  // The family is right but four bytes cannot hold a sockaddr_in, so the length must be checked as
  // well as the family.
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
  // False stands for a packet in a payload type that was not negotiated. It can neither latch a
  // new source nor move the party's stream.
  bool negotiated_pt;
  bool accepted;
};

struct LatchRow {
  const char* name;
  std::vector<Offer> offers;
};

// Latching needs three packets in a row from one source with one SSRC: 10, 11, 12 pass on 12,
// while 10, 12, 13, 14 pass only on 14, because the gap makes 12 the first again. A stream already
// heard from the negotiated address needs only two at its new address: after 10 there, 11 is
// refused and 12 passes. The old address stays good, so its late packet 9 is still taken.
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
    {"the party's stream at a new address is followed there once two of its packets came in sequence",
     {{"192.0.2.1", 4000, 1, 10, true, true},
      {"198.51.100.20", 5000, 1, 11, true, false},
      {"198.51.100.20", 5000, 1, 12, true, true},
      {"198.51.100.20", 5000, 1, 13, true, true},
      {"192.0.2.1", 4000, 1, 9, true, true}}},
    {"the party's SSRC from a new address with numbers out of sequence stays out",
     {{"192.0.2.1", 4000, 1, 10, true, true},
      {"198.51.100.20", 5000, 1, 15, true, false},
      {"198.51.100.20", 5000, 1, 12, true, false},
      {"198.51.100.20", 5000, 1, 40, true, false},
      {"198.51.100.20", 5000, 1, 7, true, false}}},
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
    // A new filter for each row, as the latch, the counts and the heard address would otherwise
    // carry over into the next one.
    PartyFilter f;
    f.Negotiated(V4("192.0.2.1", 4000), V4("192.0.2.1", 4001));
    int i = 0;
    for (const Offer& o : row.offers) {
      const uint64_t at = static_cast<uint64_t>(i) * 20000;  // a packet every 20 ms
      EXPECT_EQ(o.accepted, Accepts(f, V4(o.from, o.port), o.ssrc, o.seq, o.negotiated_pt, at)) << "packet " << i;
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
  // Sequence numbers 10, 11 and 12: the third one latches. The single verdicts are not checked
  // here, only the latch they lead to.
  for (uint16_t seq = 10; seq < 13; ++seq) Accepts(f, V4("198.51.100.7", 30000), 5, seq, true);
  ASSERT_TRUE(f.latched());
  EXPECT_TRUE(f.AcceptRtcp(V4("198.51.100.7", 30000), 0)) << "the latched source itself";
  EXPECT_TRUE(f.AcceptRtcp(V4("198.51.100.7", 31777), 5)) << "the NAT's RTCP port, the latched SSRC";
  EXPECT_FALSE(f.AcceptRtcp(V4("198.51.100.7", 31777), 6)) << "another SSRC from that host";
  EXPECT_FALSE(f.AcceptRtcp(V4("198.51.100.8", 31777), 5)) << "the SSRC from another host";
}

TEST(PartyFilter, ANewPathAddsToTheOldAndMayLatchAgainUntilHeard) {
  PartyFilter f;
  // An empty Endpoint means that no RTCP address was negotiated.
  f.Negotiated(V4("192.0.2.1", 4000), Endpoint());
  EXPECT_TRUE(Accepts(f, V4("192.0.2.1", 4000), 1, 1, true));
  EXPECT_FALSE(f.MayLatch());
  // The call moves to a direct path; the relay's packets in flight still belong to the party.
  f.Negotiated(V4("198.51.100.20", 5000), Endpoint());
  // The new address has not been heard yet, so latching is open again, although the old address
  // had closed it.
  EXPECT_TRUE(f.MayLatch());
  EXPECT_TRUE(Accepts(f, V4("192.0.2.1", 4000), 1, 2, true));
  // Hearing the new address itself closes latching again, which the check after the repeated
  // address relies on.
  EXPECT_TRUE(Accepts(f, V4("198.51.100.20", 5000), 1, 3, true));
  EXPECT_FALSE(Accepts(f, V4("203.0.113.9", 6000), 9, 3, true));
  // The same address named again is no new path.
  f.Negotiated(V4("198.51.100.20", 5000), Endpoint());
  EXPECT_FALSE(f.MayLatch());
}

// With no address to compare against, the filter lets in RTP and RTCP from anywhere, and Screen
// must agree with AcceptRtp. Negotiating an address is what starts the filtering.
TEST(PartyFilter, WithNothingNegotiatedEverySourceIsTaken) {
  PartyFilter f;
  EXPECT_EQ(Verdict::kAccept, f.Screen(V4("203.0.113.9", 6000), 9, 3, 0));
  EXPECT_TRUE(Accepts(f, V4("203.0.113.9", 6000), 9, 3, true));
  EXPECT_TRUE(f.AcceptRtcp(V4("203.0.113.9", 6001), 9));
}

// Packets offered to a voice channel's filter (negotiated 192.0.2.1:4000) at a time of their own.
struct StreamOffer {
  uint32_t ssrc;
  uint16_t seq;
  // In milliseconds for easy reading; the test multiplies by 1000, as the filter counts in
  // microseconds.
  uint64_t at_ms;
  // kOtherStream is also the verdict on a stream's own first packet, while it is still on
  // probation and not yet followed.
  Verdict verdict;
  // Rows leave this out unless the packet comes from a stranger. The port is 4000 in either case.
  const char* from = "192.0.2.1";
};

struct StreamRow {
  const char* name;
  std::vector<StreamOffer> offers;
};

// Silence is counted from the followed stream's last packet. In the 200 ms row that is at 20 ms,
// so a packet at 210 is too early and does not count towards the probation, 230 starts it and 250
// completes it. Pace counts too: with packets at 230, 232, 234 and 240 the last gap is 6 ms, yet
// three gaps took only 10 ms and the stream is refused; at 250 four gaps have taken 20 ms and it
// is accepted. Once followed, a stream may be late or skip numbers, as 9 and 14 after 11 show.
const StreamRow kStreamRows[] = {
    {"the first stream is taken on its second packet in sequence",
     {{1, 10, 0, Verdict::kOtherStream}, {1, 11, 20, Verdict::kAccept}, {1, 12, 40, Verdict::kAccept}}},
    {"a first packet out of sequence starts the probation again",
     {{1, 10, 0, Verdict::kOtherStream},
      {1, 12, 20, Verdict::kOtherStream},
      {1, 13, 40, Verdict::kAccept}}},
    {"another stream is turned away while the followed one talks, in sequence or not",
     {{1, 10, 0, Verdict::kOtherStream},
      {1, 11, 20, Verdict::kAccept},
      {2, 500, 30, Verdict::kOtherStream},
      {2, 501, 50, Verdict::kOtherStream},
      {1, 12, 60, Verdict::kAccept},
      {2, 502, 200, Verdict::kOtherStream},
      {2, 503, 250, Verdict::kOtherStream},
      {1, 13, 255, Verdict::kAccept}}},
    {"the followed stream quiet for 200 ms gives way to a new one on its second packet",
     {{1, 10, 0, Verdict::kOtherStream},
      {1, 11, 20, Verdict::kAccept},
      {2, 500, 210, Verdict::kOtherStream},  // 190 ms after the last: still the followed one's
      {2, 501, 230, Verdict::kOtherStream},  // 210 ms: the probation starts
      {2, 502, 250, Verdict::kAccept},
      {1, 12, 260, Verdict::kOtherStream},  // the old one is another stream now
      {2, 503, 270, Verdict::kAccept}}},
    {"the first stream may come in a burst",
     {{1, 10, 0, Verdict::kOtherStream}, {1, 11, 0, Verdict::kAccept}, {1, 12, 0, Verdict::kAccept}}},
    {"a numbered flood held up once between two packets does not pass for a voice stream",
     {{1, 10, 0, Verdict::kOtherStream},
      {2, 500, 0, Verdict::kOtherStream},
      {2, 501, 0, Verdict::kOtherStream},
      {2, 502, 6, Verdict::kOtherStream},
      {2, 503, 6, Verdict::kOtherStream},
      {1, 11, 20, Verdict::kAccept}}},
    {"beside another stream on probation the first must come at a voice stream's pace",
     {{1, 10, 0, Verdict::kOtherStream},
      {2, 500, 0, Verdict::kOtherStream},
      {2, 501, 0, Verdict::kOtherStream},
      {2, 502, 1, Verdict::kOtherStream},
      {1, 11, 20, Verdict::kAccept},
      {2, 503, 21, Verdict::kOtherStream}}},
    {"packets of a stream that replaces a quiet one less than 5 ms apart do not validate it",
     {{1, 10, 0, Verdict::kOtherStream},
      {1, 11, 20, Verdict::kAccept},
      {2, 500, 230, Verdict::kOtherStream},
      {2, 501, 232, Verdict::kOtherStream},
      {2, 502, 234, Verdict::kOtherStream},
      {2, 503, 240, Verdict::kOtherStream},  // four in 10 ms: not yet a voice stream's pace
      {2, 504, 250, Verdict::kAccept}}},
    {"a packet the followed stream sends late still counts as its own",
     {{1, 10, 0, Verdict::kOtherStream},
      {1, 11, 20, Verdict::kAccept},
      {1, 9, 30, Verdict::kAccept},
      {1, 14, 40, Verdict::kAccept}}},
    {"the followed stream's SSRC from a stranger is a stranger's",
     {{1, 10, 0, Verdict::kOtherStream},
      {1, 11, 20, Verdict::kAccept},
      {1, 12, 30, Verdict::kStranger, "203.0.113.9"},
      {1, 40000, 35, Verdict::kStranger, "203.0.113.9"}}},
};

TEST(PartyFilter, AVoiceChannelFollowsOneStream) {
  for (const StreamRow& row : kStreamRows) {
    SCOPED_TRACE(row.name);
    PartyFilter f;
    // Turns on the one-stream rule, which is off by default; without it every SSRC from the
    // party's address passes at once, as the video test shows.
    f.FollowOneStream(true);
    f.Negotiated(V4("192.0.2.1", 4000), V4("192.0.2.1", 4001));
    int i = 0;
    for (const StreamOffer& o : row.offers) {
      const Endpoint from = V4(o.from, 4000);
      const uint64_t at = o.at_ms * 1000;
      // Screen is asked before AcceptRtp, so both judge the packet by the state that the earlier
      // packets left.
      const Verdict screened = f.Screen(from, o.ssrc, o.seq, at);
      // The test before SRTP never turns away what would pass, and says other stream or
      // stranger only as the filter would.
      if (o.verdict == Verdict::kAccept) {
        EXPECT_EQ(Verdict::kAccept, screened) << "packet " << i;
      }
      // The check runs one way only: Screen may let through a packet that AcceptRtp then turns
      // away, but a refusal by Screen must give the same reason.
      if (screened != Verdict::kAccept) {
        EXPECT_EQ(o.verdict, screened) << "packet " << i;
      }
      EXPECT_EQ(o.verdict, f.AcceptRtp(from, o.ssrc, o.seq, true, at)) << "packet " << i;
      ++i;
    }
  }
}

// Runs three kinds of flood against a filter that already follows stream 1. The flood must never
// be accepted or interrupt the followed stream, and it must not keep the party's real second
// stream from taking over once the first goes quiet.
TEST(PartyFilter, AFloodNeverTakesTheStreamAndARealNewOneStillDoes) {
  struct Flood {
    const char* what;
    bool random_ssrc;  // else the followed stream's own SSRC, or a second one's when numbered
    bool numbered;     // in sequence, else random numbers
    const char* from;
  } floods[] = {
      {"random SSRCs and numbers from the party's address", true, false, "192.0.2.1"},
      {"a second stream numbered in sequence from the party's address", false, true, "192.0.2.1"},
      {"the followed SSRC with random numbers from a stranger", false, false, "203.0.113.9"},
  };
  for (const Flood& flood : floods) {
    SCOPED_TRACE(flood.what);
    // A fixed seed gives the same flood on each run, so the bounds on the take-over do not depend
    // on luck.
    std::mt19937 random(7);
    PartyFilter f;
    f.FollowOneStream(true);
    f.Negotiated(V4("192.0.2.1", 4000), Endpoint());
    const Endpoint party = V4("192.0.2.1", 4000), flooder = V4(flood.from, 4000);
    uint64_t now = 0;
    uint16_t seq = 100;
    // Packets 100 and 101, 20 ms apart, get stream 1 followed before the flood begins.
    ASSERT_FALSE(Accepts(f, party, 1, seq++, true, now));
    ASSERT_TRUE(Accepts(f, party, 1, seq++, true, now += 20000));
    // 10,000 flood packets a second against the followed stream's 50, for four seconds; from the
    // second on, the followed stream stops and another of the party's takes its place.
    int flood_taken = 0, stream2 = 0, stream2_taken_at = -1;
    uint16_t seq2 = 7000, flood_seq = 20000;
    // 200 ticks of 20 ms make the four seconds: stream 1 talks in ticks 0 to 49 and stream 2 in
    // the remaining 150.
    for (int tick = 0; tick < 200; ++tick) {
      now += 20000;
      if (tick < 50) {
        EXPECT_TRUE(Accepts(f, party, 1, seq++, true, now));
      } else {
        const bool taken = Accepts(f, party, 2, seq2++, true, now);
        ++stream2;
        if (taken && stream2_taken_at < 0) stream2_taken_at = stream2;
        // Once taken, the second stream must not lose a single packet to the flood.
        if (stream2_taken_at >= 0) {
          EXPECT_TRUE(taken) << "packet " << stream2 << " of the second stream";
        }
      }
      for (int k = 0; k < 200; ++k) {
        // The numbered flood uses SSRC 3 so that it competes with stream 2 as a separate stream.
        // The last kind uses SSRC 1, the followed stream's own, and only its address gives it
        // away.
        const uint32_t ssrc = flood.random_ssrc ? static_cast<uint32_t>(random()) : flood.numbered ? 3 : 1;
        const uint16_t number = flood.numbered ? flood_seq++ : static_cast<uint16_t>(random());
        // 200 packets 100 us apart fill the 20 ms up to the next tick, the last at 19.9 ms, so
        // arrival times never run backwards.
        flood_taken += Accepts(f, flooder, ssrc, number, true, now + k * 100);
      }
    }
    EXPECT_EQ(flood_taken, 0);
    // Quiet for 200 ms (ten packets turned away meanwhile), then its probation: the flood
    // overwrites the slot it needs now and then, which costs it a packet or two more.
    EXPECT_GE(stream2_taken_at, 11);
    // Packet n of the second stream comes 20n ms after the first stream's last one. The tenth is
    // therefore the first to find 200 ms of quiet and the eleventh the first that can pass; 16
    // leaves five more for overwritten slots.
    EXPECT_LE(stream2_taken_at, 16);
    EXPECT_EQ(f.stream_ssrc(), 2u);
    // Streams 1 and 2 only: a flood stream followed even for a moment would raise the count.
    EXPECT_EQ(f.streams_taken(), 2u);
  }
}

// Without FollowOneStream there is no probation: the first packet passes at once, and a second
// SSRC 1 ms later passes beside it.
TEST(PartyFilter, AVideoChannelTakesEveryStreamOfItsParty) {
  PartyFilter f;
  f.Negotiated(V4("192.0.2.1", 4000), Endpoint());
  EXPECT_TRUE(Accepts(f, V4("192.0.2.1", 4000), 1, 10, true, 0));
  EXPECT_TRUE(Accepts(f, V4("192.0.2.1", 4000), 2, 500, true, 1000));
  EXPECT_TRUE(Accepts(f, V4("192.0.2.1", 4000), 1, 11, true, 2000));
}

TEST(PartyFilter, AKeepAliveOfAnotherStreamPassesAndLeavesTheFollowedOneAlone) {
  PartyFilter f;
  f.FollowOneStream(true);
  f.Negotiated(V4("192.0.2.1", 4000), Endpoint());
  const Endpoint party = V4("192.0.2.1", 4000);
  Accepts(f, party, 1, 10, true, 0);
  ASSERT_TRUE(Accepts(f, party, 1, 11, true, 20000));
  // The false marks a payload type that was not negotiated. With a negotiated one, SSRC 9 would be
  // turned away as another stream while stream 1 talks.
  EXPECT_TRUE(Accepts(f, party, 9, 3, false, 30000)) << "refreshes the time-out, decodes nothing";
  EXPECT_EQ(f.stream_ssrc(), 1u);
  // Stream 1 goes on with its next number and no new probation, so the keep-alive has not
  // disturbed its state.
  EXPECT_TRUE(Accepts(f, party, 1, 12, true, 40000));
}

}  // namespace
