// The engine's own wire formats: demux, RTP, RTCP, telephone events, SRTP contexts.
#include <gtest/gtest.h>

#include <vector>

#include "engine/engine_codes.h"
#include "engine/rtp_packet.h"
#include "engine/srtp_context.h"

namespace qx::engine {
namespace {

// Builds packets by hand or with the engine's own writers, then checks what the parsers read back
// and which damaged or truncated forms they refuse. The writers append to a caller's vector, so
// one buffer can grow from a header to a whole packet or an RTCP compound. Refusal cases mostly
// start from a good packet and change one field, so a failure points at one check. The SRTP test
// runs a sending and a receiving context over the same key, and the order of its calls matters
// because the receiver keeps replay state. This helper makes a 20-byte STUN header with its
// cookie, a zero transaction ID and a zero body.
std::vector<uint8_t> Stun(uint16_t type, uint16_t body) {
  std::vector<uint8_t> p = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type),
                            static_cast<uint8_t>(body >> 8), static_cast<uint8_t>(body),
                            0x21, 0x12, 0xA4, 0x42};
  p.resize(20 + body, 0);
  return p;
}

TEST(Demux, TellsStunRtpAndRtcpApart) {
  std::vector<uint8_t> rtp;
  WriteRtpHeader(&rtp, 0, false, 7, 160, 0x1234);
  rtp.resize(rtp.size() + 160);
  std::vector<uint8_t> rtcp;
  WriteRtcpReport(&rtcp, 0x1234, nullptr, nullptr);
  struct Case {
    std::vector<uint8_t> data;
    DatagramKind kind;
  } cases[] = {
      {Stun(0x0001, 8), DatagramKind::kStun},     // binding request
      {Stun(0x0101, 12), DatagramKind::kStun},    // binding success
      {rtp, DatagramKind::kRtp},
      {rtcp, DatagramKind::kRtcp},
      {{0x80, 0x00, 0x00}, DatagramKind::kUnknown},  // too short for RTP
      {{0x40, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, DatagramKind::kUnknown},  // version 1
      {{}, DatagramKind::kUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyDatagram(c.data.data(), c.data.size()), c.kind);
  // A STUN length that does not match the datagram, or a wrong cookie, is not STUN.
  std::vector<uint8_t> bad = Stun(0x0001, 8);
  // The length field still says 8 while only 7 body bytes remain.
  bad.pop_back();
  EXPECT_FALSE(IsStun(bad.data(), bad.size()));
  bad = Stun(0x0001, 8);
  // Byte 7 is the last of the cookie, so 0x42 becomes 0x43.
  bad[7] ^= 1;
  EXPECT_FALSE(IsStun(bad.data(), bad.size()));
}

TEST(Demux, Socks5HeaderLengths) {
  // Three zero bytes, address type 1, four address bytes and the port 0x1F90 (8080) make 10; the
  // final 0x80 is the first byte of the data.
  const std::vector<uint8_t> v4 = {0, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x90, 0x80};
  // An IPv6 header takes 4 + 16 + 2 = 22 bytes, with one data byte after it; the address type is
  // set in the copy below.
  const std::vector<uint8_t> v6(22 + 1, 0);
  std::vector<uint8_t> v6h = v6;
  v6h[3] = 4;
  const std::vector<uint8_t> name = {0, 0, 0, 3, 3, 'a', 'b', 'c', 0, 80, 0x80};
  EXPECT_EQ(Socks5HeaderLength(v4.data(), v4.size()), 10u);
  EXPECT_EQ(Socks5HeaderLength(v6h.data(), v6h.size()), 22u);
  EXPECT_EQ(Socks5HeaderLength(name.data(), name.size()), 10u);  // 4 + 1 + "abc" + port
  std::vector<uint8_t> frag = v4;
  frag[2] = 1;  // fragments are refused
  EXPECT_EQ(Socks5HeaderLength(frag.data(), frag.size()), 0u);
  EXPECT_EQ(Socks5HeaderLength(v4.data(), 9), 0u);  // cut short
  std::vector<uint8_t> rtp;
  // RTP's version bits make the first byte non-zero, where a SOCKS5 header has a reserved zero.
  WriteRtpHeader(&rtp, 0, false, 1, 2, 3);
  EXPECT_EQ(Socks5HeaderLength(rtp.data(), rtp.size()), 0u);
}

TEST(Rtp, ParsesHeadersAndRefusesWhatDoesNotFit) {
  std::vector<uint8_t> p;
  WriteRtpHeader(&p, 111, true, 0xBEEF, 0x01020304, 0xCAFEBABE);
  p.insert(p.end(), {1, 2, 3, 4});
  RtpHeader h;
  ASSERT_TRUE(ParseRtpHeader(p.data(), p.size(), &h));
  EXPECT_EQ(h.payload_type, 111);
  EXPECT_TRUE(h.marker);
  EXPECT_EQ(h.seq, 0xBEEF);
  EXPECT_EQ(h.timestamp, 0x01020304u);
  EXPECT_EQ(h.ssrc, 0xCAFEBABEu);
  EXPECT_EQ(h.header_length, 12u);
  EXPECT_EQ(h.payload_length, 4u);
  // CSRC count beyond the data, an extension beyond the data, padding larger than the payload.
  std::vector<uint8_t> csrc = p;
  // Five CSRCs need 20 bytes, but only 4 follow the fixed header.
  csrc[0] |= 0x05;
  EXPECT_FALSE(ParseRtpHeader(csrc.data(), csrc.size(), &h));
  std::vector<uint8_t> ext = p;
  ext[0] |= 0x10;
  // The extension claims 9 words, 36 bytes, with only 4 left after its own header.
  ext.insert(ext.begin() + 12, {0xBE, 0xDE, 0x00, 0x09});
  EXPECT_FALSE(ParseRtpHeader(ext.data(), ext.size(), &h));
  std::vector<uint8_t> pad = p;
  pad[0] |= 0x20;
  // With the padding bit set, the last byte counts the padding, itself included: 9 cannot fit in a
  // payload of 4, while 4 below uses it all up and leaves a valid, empty payload.
  pad.back() = 9;
  EXPECT_FALSE(ParseRtpHeader(pad.data(), pad.size(), &h));
  pad.back() = 4;
  ASSERT_TRUE(ParseRtpHeader(pad.data(), pad.size(), &h));
  EXPECT_EQ(h.payload_length, 0u);
}

TEST(Rtcp, ReportsPliAndNackRoundTrip) {
  std::vector<uint8_t> p;
  SenderInfo sender;
  sender.ntp = 0x1122334455667788ULL;
  sender.packets = 50;
  sender.octets = 8000;
  RtcpReportBlock block;
  block.ssrc = 0xAAAA;
  block.fraction_lost = 25;
  block.cumulative_lost = 7;
  block.extended_max = 0x10005;
  block.jitter = 12;
  block.last_sr = 0x33445566;
  block.delay_since_last_sr = 65536;
  // The report opens the compound, and the two feedback packets are appended to the same buffer.
  WriteRtcpReport(&p, 0xBBBB, &sender, &block);
  WriteRtcpPli(&p, 0xBBBB, 0xAAAA);
  // A NACK entry names one packet and has a 16-bit mask for the 16 after it, so 100 reaches 101,
  // 103 and 116, while 117 and 200 lie beyond it. This tests both edges of the mask.
  WriteRtcpNack(&p, 0xBBBB, 0xAAAA, {100, 101, 103, 116, 117, 200});
  RtcpInfo info;
  ASSERT_TRUE(ParseRtcp(p.data(), p.size(), &info));
  EXPECT_TRUE(info.has_sr);
  EXPECT_EQ(info.sender_ssrc, 0xBBBBu);
  // The middle 32 bits of the 64-bit NTP time, the form in which a report block's last_sr echoes
  // it.
  EXPECT_EQ(info.sr_ntp_middle, 0x33445566u);
  EXPECT_EQ(info.sr_packets, 50u);
  EXPECT_EQ(info.sr_octets, 8000u);
  ASSERT_EQ(info.reports.size(), 1u);
  EXPECT_EQ(info.reports[0].cumulative_lost, 7u);
  EXPECT_EQ(info.reports[0].fraction_lost, 25);
  EXPECT_EQ(info.reports[0].extended_max, 0x10005u);
  EXPECT_TRUE(info.pli);
  EXPECT_EQ(info.nack, (std::vector<uint16_t>{100, 101, 103, 116, 117, 200}));
  // Cut anywhere inside, the compound is refused.
  for (size_t n = 1; n < p.size(); ++n) {
    // The sender report with its block is 52 bytes and the PLI 12 more; a cut at 52 or 64 leaves
    // whole packets, which form a valid shorter compound.
    if (n == 28 + 24 || n == 28 + 24 + 12) continue;  // packet boundaries
    EXPECT_FALSE(ParseRtcp(p.data(), n, &info)) << n;
  }
}

TEST(TelephoneEvents, DigitsAndPayloads) {
  const char digits[] = "0123456789*#ABCD";
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(DtmfEventOf(digits[i]), i);
    EXPECT_EQ(DtmfDigitOf(i), digits[i]);
    // Raw event numbers 0 to 15 are taken as well as characters; they cannot collide, since the
    // lowest digit character, '#', is 35.
    EXPECT_EQ(DtmfEventOf(static_cast<char>(i)), i);
  }
  EXPECT_EQ(DtmfEventOf('x'), -1);
  EXPECT_EQ(DtmfEventOf('e'), -1);
  std::vector<uint8_t> payload;
  WriteTelephoneEvent(&payload, TelephoneEvent{11, true, 10, 960});
  // 0x8A is the end bit 0x80 plus volume 10, and 960 is 0x03C0 in network order.
  EXPECT_EQ(payload, (std::vector<uint8_t>{11, 0x8A, 0x03, 0xC0}));
  TelephoneEvent e;
  ASSERT_TRUE(ParseTelephoneEvent(payload.data(), payload.size(), &e));
  EXPECT_EQ(e.event, 11);
  EXPECT_TRUE(e.end);
  EXPECT_EQ(e.duration, 960);
  EXPECT_FALSE(ParseTelephoneEvent(payload.data(), 3, &e));
  // Event 16 is the first past the sixteen digits.
  payload[0] = 16;
  EXPECT_FALSE(ParseTelephoneEvent(payload.data(), payload.size(), &e));
}

TEST(SrtpContextTest, SuitesKeysAndTampering) {
  const char* key30 = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNk";
  const char* key46 = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWYwMTIzNDU2Nzg5YWJjZA==";
  for (int suite = 1; suite <= 4; ++suite) {
    const char* key = suite <= 2 ? key30 : key46;
    SrtpContext out, in;
    ASSERT_EQ(out.Start(suite, key, true), kEngineOk) << suite;
    // The receiver gets the key in its SDP form, with prefix and lifetime, and the sender gets it
    // bare; both must give the same keys or the round trip below fails.
    ASSERT_EQ(in.Start(suite, (std::string("inline:") + key + "|2^31").c_str(), false), kEngineOk);
    std::vector<uint8_t> p;
    WriteRtpHeader(&p, 0, false, 1, 160, 42);
    p.resize(12 + 160, 0x55);
    std::vector<uint8_t> plain = p;
    ASSERT_TRUE(out.ProtectRtp(&p));
    EXPECT_EQ(p.size(), plain.size() + (suite % 2 ? 10u : 4u));  // the tag of the suite
    std::vector<uint8_t> tampered = p;
    // Byte 20 lies in the payload, past the 12-byte header, so the header still parses and
    // authentication has to catch the change.
    tampered[20] ^= 1;
    EXPECT_LT(in.UnprotectRtp(tampered.data(), tampered.size()), 0);
    // The genuine packet has the same sequence number as the tampered one refused just before, so
    // it passes only if a failed check leaves the replay window untouched.
    int n = in.UnprotectRtp(p.data(), p.size());
    ASSERT_EQ(n, static_cast<int>(plain.size()));
    p.resize(n);
    EXPECT_EQ(p, plain);
  }
  SrtpContext c;
  EXPECT_EQ(c.Start(5, key30, true), kEngineBadKey);
  EXPECT_EQ(c.Start(3, key30, true), kEngineBadKey);  // 30 bytes are too few for AES-256
  EXPECT_EQ(c.Start(1, "not base64!", true), kEngineBadKey);
  EXPECT_EQ(c.Start(1, nullptr, true), kEngineBadKey);
  // None of the failed starts may leave the context active.
  EXPECT_FALSE(c.active());
}

}  // namespace
}  // namespace qx::engine
