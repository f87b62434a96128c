// Our SRTP and SRTCP: the key derivation and key stream of RFC 3711's appendix B and RFC 6188,
// packets exchanged both ways with libsrtp2 for every suite (across a rollover of the sequence
// numbers, several SSRCs), the replay window, late packets around a rollover, and packets that
// are tampered, cut short or garbage.
#include <gtest/gtest.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_codes.h"
#include "engine/rtp_packet.h"
#include "engine/srtp_context.h"
#include "foundation/base64.h"

namespace qx::engine {
namespace {

std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> out;
  for (const char* p = text; p[0] && p[1]; p += 2) {
    if (*p == ' ') {
      --p;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
  }
  return out;
}

TEST(SrtpKeys, DerivationAndKeyStreamOfTheRfcs) {
  struct Case {
    const char* name;
    const char* master_key;
    const char* master_salt;
    uint8_t label;
    const char* expected;
  };
  const Case cases[] = {
      // RFC 3711 B.2: AES-CM's key stream from the counter F0F1...FD0000 (label 0 leaves it so).
      {"B.2 key stream", "2B7E151628AED2A6ABF7158809CF4F3C", "F0F1F2F3F4F5F6F7F8F9FAFBFCFD", 0,
       "E03EAD0935C95E80E166B16DD92B4EB4 D23513162B02D0F72A43A2FE4A5F97AB 41E95B3BB0A2E8DD477901E4FCA894C0"},
      // RFC 3711 B.3: the session keys of one master key.
      {"B.3 cipher key", "E1F97A0D3E018BE0D64FA32C06DE4139", "0EC675AD498AFEEBB6960B3AABE6", 0,
       "C61E7A93744F39EE10734AFE3FF7A087"},
      {"B.3 cipher salt", "E1F97A0D3E018BE0D64FA32C06DE4139", "0EC675AD498AFEEBB6960B3AABE6", 2,
       "30CBBC08863D8C85D49DB34A9AE1"},
      {"B.3 auth key", "E1F97A0D3E018BE0D64FA32C06DE4139", "0EC675AD498AFEEBB6960B3AABE6", 1,
       "CEBE321F6FF7716B6FD4AB49AF256A156D38BAA4"},
      // RFC 6188 section 7.4: AES-256.
      {"6188 cipher key", "f0f04914b513f2763a1b1fa130f10e2998f6f6e43e4309d1e622a0e332b9f1b6",
       "3b04803de51ee7c96423ab5b78d2", 0, "5ba1064e30ec51613cad926c5a28ef731ec7fb397f70a960653caf06554cd8c4"},
      {"6188 cipher salt", "f0f04914b513f2763a1b1fa130f10e2998f6f6e43e4309d1e622a0e332b9f1b6",
       "3b04803de51ee7c96423ab5b78d2", 2, "fa31791685ca444a9e07c6c64e93"},
      {"6188 auth key", "f0f04914b513f2763a1b1fa130f10e2998f6f6e43e4309d1e622a0e332b9f1b6",
       "3b04803de51ee7c96423ab5b78d2", 1, "fd9c32d39ed5fbb5a9dc96b30818454d1313dc05"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> key = Hex(c.master_key), salt = Hex(c.master_salt), expected = Hex(c.expected);
    std::vector<uint8_t> out(expected.size());
    ASSERT_TRUE(SrtpContext::DeriveKey(key.data(), key.size(), salt.data(), c.label, out.data(), out.size()))
        << c.name;
    EXPECT_EQ(out, expected) << c.name;
  }
}

// libsrtp2 as the other end, with the master key and salt of our base64 text.
class Libsrtp {
 public:
  Libsrtp(int suite, const std::string& master, bool outbound) {
    static const bool init = srtp_init() == srtp_err_status_ok;
    EXPECT_TRUE(init);
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof policy);
    switch (suite) {
      case 1: srtp_crypto_policy_set_rtp_default(&policy.rtp); break;
      case 2: srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp); break;
      case 3: srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtp); break;
      default: srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32(&policy.rtp); break;
    }
    if (suite <= 2)
      srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
    else
      srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtcp);
    std::memcpy(key_, master.data(), master.size());
    policy.key = key_;
    policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
    policy.window_size = 1024;
    policy.allow_repeat_tx = 1;
    EXPECT_EQ(srtp_create(&session_, &policy), srtp_err_status_ok);
  }
  ~Libsrtp() { srtp_dealloc(session_); }
  std::vector<uint8_t> Protect(std::vector<uint8_t> p, bool rtcp) {
    int len = static_cast<int>(p.size());
    p.resize(p.size() + SRTP_MAX_TRAILER_LEN + 4);
    const srtp_err_status_t s = rtcp ? srtp_protect_rtcp(session_, p.data(), &len) : srtp_protect(session_, p.data(), &len);
    EXPECT_EQ(s, srtp_err_status_ok);
    p.resize(s == srtp_err_status_ok ? len : 0);
    return p;
  }
  // The plain packet, or empty when libsrtp2 refuses it.
  std::vector<uint8_t> Unprotect(std::vector<uint8_t> p, bool rtcp) {
    int len = static_cast<int>(p.size());
    const srtp_err_status_t s =
        rtcp ? srtp_unprotect_rtcp(session_, p.data(), &len) : srtp_unprotect(session_, p.data(), &len);
    p.resize(s == srtp_err_status_ok ? len : 0);
    return p;
  }

 private:
  srtp_t session_ = nullptr;
  unsigned char key_[64] = {};
};

const char kKey30[] = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNk";
const char kKey46[] = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWYwMTIzNDU2Nzg5YWJjZA==";

std::vector<uint8_t> Rtp(uint16_t seq, uint32_t ssrc, size_t payload, uint8_t fill) {
  std::vector<uint8_t> p;
  WriteRtpHeader(&p, 0, false, seq, 160u * seq, ssrc);
  p.resize(12 + payload, fill);
  return p;
}

// A receiver report with one block, the sender's SSRC at bytes 4..7.
std::vector<uint8_t> Rtcp(uint32_t ssrc, uint8_t fill) {
  std::vector<uint8_t> p = {0x81, 201, 0, 7, static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
                            static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
  p.resize(32, fill);
  return p;
}

int Unprotect(SrtpContext& c, std::vector<uint8_t>* p, bool rtcp) {
  const int n = rtcp ? c.UnprotectRtcp(p->data(), p->size()) : c.UnprotectRtp(p->data(), p->size());
  if (n >= 0) p->resize(static_cast<size_t>(n));
  return n;
}

class SrtpSuites : public ::testing::TestWithParam<int> {};

TEST_P(SrtpSuites, PacketsGoBothWaysWithLibsrtp2AcrossARollover) {
  const int suite = GetParam();
  const char* key = suite <= 2 ? kKey30 : kKey46;
  std::string master;
  ASSERT_TRUE(Base64DecodeBytes(key, &master));
  SrtpContext ours_out, ours_in;
  ASSERT_EQ(ours_out.Start(suite, key, true), kEngineOk);
  ASSERT_EQ(ours_in.Start(suite, (std::string("inline:") + key + "|2^31").c_str(), false), kEngineOk);
  Libsrtp their_out(suite, master, true), their_in(suite, master, false);
  const size_t tag = suite % 2 ? 10 : 4;
  // Two streams, the sequence numbers of the first running over 65535.
  for (uint32_t ssrc : {0x11223344u, 0xCAFEBABEu}) {
    for (uint32_t i = 0; i < 40; ++i) {
      const uint16_t seq = static_cast<uint16_t>(ssrc == 0x11223344u ? 65516 + i : 7 + i);
      const std::vector<uint8_t> plain = Rtp(seq, ssrc, 20 + i * 7, static_cast<uint8_t>(i));
      std::vector<uint8_t> ours = plain;
      ASSERT_TRUE(ours_out.ProtectRtp(&ours));
      EXPECT_EQ(ours.size(), plain.size() + tag);
      EXPECT_EQ(their_in.Unprotect(ours, false), plain) << "seq " << seq;
      std::vector<uint8_t> theirs = their_out.Protect(plain, false);
      EXPECT_EQ(theirs, ours) << "the same packet under the same key";
      ASSERT_EQ(Unprotect(ours_in, &theirs, false), static_cast<int>(plain.size())) << "seq " << seq;
      EXPECT_EQ(theirs, plain);
    }
    for (int i = 0; i < 5; ++i) {
      const std::vector<uint8_t> plain = Rtcp(ssrc, static_cast<uint8_t>(0x40 + i));
      std::vector<uint8_t> ours = plain;
      ASSERT_TRUE(ours_out.ProtectRtcp(&ours));
      // The E flag and the index, counted from 0 (RFC 3711 section 3.4), then the 80-bit tag;
      // libsrtp2 counts its own from 1, so only the plain packets are compared.
      ASSERT_EQ(ours.size(), plain.size() + 14);
      EXPECT_EQ(std::vector<uint8_t>(ours.begin() + 32, ours.begin() + 36),
                (std::vector<uint8_t>{0x80, 0, 0, static_cast<uint8_t>(i)}));
      EXPECT_EQ(their_in.Unprotect(ours, true), plain);
      std::vector<uint8_t> theirs = their_out.Protect(plain, true);
      ASSERT_EQ(Unprotect(ours_in, &theirs, true), static_cast<int>(plain.size()));
      EXPECT_EQ(theirs, plain);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllSuites, SrtpSuites, ::testing::Values(1, 2, 3, 4));

TEST(Srtp, ReplaysAndPacketsBeyondTheWindowAreRefused) {
  SrtpContext out, in;
  ASSERT_EQ(out.Start(1, kKey30, true), kEngineOk);
  ASSERT_EQ(in.Start(1, kKey30, false), kEngineOk);
  std::vector<std::vector<uint8_t>> sent;
  for (uint16_t seq = 100; seq < 1300; ++seq) {
    std::vector<uint8_t> p = Rtp(seq, 7, 40, 0x5A);
    ASSERT_TRUE(out.ProtectRtp(&p));
    sent.push_back(p);
  }
  // In order up to 1199, skipping 1150..1159; then a packet again, then the late ones.
  for (size_t i = 0; i < 1100; ++i) {
    std::vector<uint8_t> p = sent[i];
    if (i < 50 || (i >= 1050 && i < 1060)) continue;
    ASSERT_GT(Unprotect(in, &p, false), 0) << i;
  }
  std::vector<uint8_t> again = sent[1099];
  EXPECT_LT(Unprotect(in, &again, false), 0) << "a replay of the newest";
  again = sent[1000];
  EXPECT_LT(Unprotect(in, &again, false), 0) << "a replay within the window";
  std::vector<uint8_t> late = sent[1055];
  EXPECT_GT(Unprotect(in, &late, false), 0) << "late, not yet seen, within the window";
  late = sent[1055];
  EXPECT_LT(Unprotect(in, &late, false), 0) << "the same late packet twice";
  late = sent[49];  // 1050 behind the newest: past the 1024 the window keeps
  EXPECT_LT(Unprotect(in, &late, false), 0) << "older than the window";
  // A resend the sender protects again is the same packet, which the receiver takes once.
  std::vector<uint8_t> resend = Rtp(1150, 7, 40, 0x5A);
  ASSERT_TRUE(out.ProtectRtp(&resend));
  EXPECT_EQ(resend, sent[1050]);
  EXPECT_GT(Unprotect(in, &resend, false), 0);

  // SRTCP keeps its own window by index.
  std::vector<std::vector<uint8_t>> reports;
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> p = Rtcp(7, 1);
    ASSERT_TRUE(out.ProtectRtcp(&p));
    reports.push_back(p);
  }
  std::vector<uint8_t> r = reports[2];
  EXPECT_GT(Unprotect(in, &r, true), 0);
  r = reports[0];
  EXPECT_GT(Unprotect(in, &r, true), 0) << "an older report not yet seen";
  r = reports[2];
  EXPECT_LT(Unprotect(in, &r, true), 0) << "a replayed report";
}

TEST(Srtp, ALatePacketFromBeforeTheRolloverStillDecodes) {
  SrtpContext out, in;
  ASSERT_EQ(out.Start(2, kKey30, true), kEngineOk);
  ASSERT_EQ(in.Start(2, kKey30, false), kEngineOk);
  std::vector<std::vector<uint8_t>> sent;
  for (uint32_t i = 0; i < 12; ++i) {
    std::vector<uint8_t> p = Rtp(static_cast<uint16_t>(65530 + i), 9, 30, static_cast<uint8_t>(i));
    ASSERT_TRUE(out.ProtectRtp(&p));
    sent.push_back(p);
  }
  // 65530..65533, then 2..5 (after the rollover), then the late 65534 and 65535, then 0 and 1.
  for (size_t i : {0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7}) {
    std::vector<uint8_t> p = sent[i];
    ASSERT_EQ(Unprotect(in, &p, false), 42) << i;
    EXPECT_EQ(p, Rtp(static_cast<uint16_t>(65530 + i), 9, 30, static_cast<uint8_t>(i))) << i;
  }
}

TEST(Srtp, TamperedShortAndGarbagePacketsAreRefusedAndLoseNothing) {
  SrtpContext out, in;
  ASSERT_EQ(out.Start(3, kKey46, true), kEngineOk);
  ASSERT_EQ(in.Start(3, kKey46, false), kEngineOk);
  std::vector<uint8_t> good = Rtp(1, 5, 160, 0x33);
  ASSERT_TRUE(out.ProtectRtp(&good));
  std::vector<uint8_t> report = Rtcp(5, 0x44);
  ASSERT_TRUE(out.ProtectRtcp(&report));
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    bool rtcp;
  };
  std::vector<Case> cases;
  for (size_t at : {size_t{3}, size_t{9}, size_t{12}, size_t{100}, good.size() - 1}) {
    std::vector<uint8_t> p = good;
    p[at] ^= 0x01;
    cases.push_back({"one bit flipped", p, false});
  }
  cases.push_back({"no tag", std::vector<uint8_t>(good.begin(), good.end() - 10), false});
  cases.push_back({"shorter than a header and tag", std::vector<uint8_t>(good.begin(), good.begin() + 15), false});
  cases.push_back({"empty", {}, false});
  cases.push_back({"not RTP", std::vector<uint8_t>(200, 0xFF), false});
  std::vector<uint8_t> extension = good;
  extension[0] |= 0x10;  // an extension header that would run past the packet
  cases.push_back({"extension past the end", extension, false});
  for (size_t at : {size_t{1}, size_t{10}, report.size() - 12, report.size() - 1}) {
    std::vector<uint8_t> p = report;
    p[at] ^= 0x80;
    cases.push_back({"report bit flipped", p, true});
  }
  cases.push_back({"report cut short", std::vector<uint8_t>(report.begin(), report.begin() + 20), true});
  cases.push_back({"report of garbage", std::vector<uint8_t>(64, 0xA5), true});
  for (Case& c : cases) EXPECT_LT(Unprotect(in, &c.packet, c.rtcp), 0) << c.name;
  // None of them moved the windows: the genuine packets still decode.
  EXPECT_EQ(Unprotect(in, &good, false), 172);
  EXPECT_EQ(Unprotect(in, &report, true), 32);
  // A context never started refuses everything.
  SrtpContext idle;
  std::vector<uint8_t> p = Rtp(1, 5, 10, 0);
  EXPECT_FALSE(idle.ProtectRtp(&p));
  EXPECT_LT(idle.UnprotectRtp(good.data(), good.size()), 0);
}

}  // namespace
}  // namespace qx::engine
