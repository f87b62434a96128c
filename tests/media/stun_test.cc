// STUN coding against RFC 5769's vectors and byte-exact messages of the agent, plus the
// framing rules that keep a hostile datagram from being read past its end.
#include "media/stun.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace qx {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads two digits per byte; an unpaired last digit would be ignored.
Bytes hex(std::string_view text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

// Writes lower-case digits, high half first, so results compare directly with the literals in the
// tests.
std::string toHex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

// RFC 5769, 2.1 to 2.3.
const Bytes kSampleRequest = hex(
    "000100582112a442b7e7a701bc34d686fa87dfae802200105354554e207465737420636c69656e74"
    "002400046e0001ff80290008932ff9b151263b3600060009657674" "6a3a683676592020200008"
    "00149aeaa70cbfd8cb56781ef2b5b2d3f249c1b571a280280004e57a3bcf");
const Bytes kSampleIpv4Response = hex(
    "0101003c2112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f722000200008"
    "0001a147e112a643000800142b91f599fd9e90c38c7489f92af9ba53f06be7d780280004c07d4c96");
const Bytes kSampleIpv6Response = hex(
    "010100482112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f722000200014"
    "0002a1470113a9faa5d3f179bc25f4b5bed2b9d900080014a382954e4be67bf11784c97c8292c275"
    "bfe3ed4180280004c8fb0b4c");
const uint8_t kRfcTransaction[12] = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

bool parse(const Bytes& b, StunMessageRecord* r) { return stunParseMessage_P2P(b.data(), b.size(), r); }

// The parser stores attributes as fields with a has-flag each, and the fingerprint check works
// separately on the raw bytes.
TEST(Stun, Rfc5769SampleRequest) {
  StunMessageRecord r;
  ASSERT_TRUE(parse(kSampleRequest, &r));
  EXPECT_EQ(r.messageType, kStunBindingRequest);
  // The length excludes the 20-byte header: 0x58 is 88, and the datagram has 108 bytes.
  EXPECT_EQ(r.messageLength, 0x58);
  EXPECT_EQ(r.magicCookie, kStunMagicCookie);
  EXPECT_EQ(std::memcmp(r.transactionId, kRfcTransaction, 12), 0);
  ASSERT_TRUE(r.hasSoftware);
  EXPECT_STREQ(r.software.value, "STUN test client");
  EXPECT_EQ(r.software.length, 16);
  ASSERT_TRUE(r.hasPriority);
  EXPECT_EQ(r.priority, 0x6e0001ffu);
  ASSERT_TRUE(r.hasIceControlled);
  EXPECT_EQ(r.iceControlled, 0x932ff9b151263b36ull);
  EXPECT_FALSE(r.hasIceControlling);
  ASSERT_TRUE(r.hasUsername);
  // The attribute declares 9 bytes and is padded to 12 with blanks. The padding must not end up in
  // the text.
  EXPECT_STREQ(r.username.value, "evtj:h6vY");
  ASSERT_TRUE(r.hasMessageIntegrity);
  EXPECT_EQ(toHex(r.messageIntegrity, 20), "9aeaa70cbfd8cb56781ef2b5b2d3f249c1b571a2");
  ASSERT_TRUE(r.hasFingerprint);
  EXPECT_EQ(r.fingerprint, 0xe57a3bcfu);
  EXPECT_TRUE(stunFingerprintMatches(kSampleRequest.data(), kSampleRequest.size()));
  Bytes tampered = kSampleRequest;
  // Byte 30 lies within the SOFTWARE text, which starts at 24 after the message header and the
  // attribute header. One changed bit there must alter the checksum.
  tampered[30] ^= 1;
  EXPECT_FALSE(stunFingerprintMatches(tampered.data(), tampered.size()));
}

TEST(Stun, Rfc5769Ipv4ResponseAndRefusedIpv6Response) {
  StunMessageRecord r;
  ASSERT_TRUE(parse(kSampleIpv4Response, &r));
  EXPECT_EQ(r.messageType, kStunBindingResponse);
  ASSERT_TRUE(r.hasXorMappedAddress);
  EXPECT_EQ(r.xorMappedAddress.family, 1);
  // The wire holds the port masked with the upper half of the cookie: 0xA147 ^ 0x2112 = 0x8055,
  // which is 32853. The address uses the whole cookie: 0xE112A643 ^ 0x2112A442 = 0xC0000201.
  EXPECT_EQ(r.xorMappedAddress.port, 32853);
  EXPECT_EQ(r.xorMappedAddress.address, 0xC0000201u);  // 192.0.2.1
  EXPECT_STREQ(r.software.value, "test vector");  // 11 bytes; the blank after them is padding
  EXPECT_EQ(r.fingerprint, 0xc07d4c96u);
  EXPECT_TRUE(stunFingerprintMatches(kSampleIpv4Response.data(), kSampleIpv4Response.size()));

  // The fingerprint fits, so the refusal that follows is due to the IPv6 address and not to
  // damaged bytes.
  EXPECT_TRUE(stunFingerprintMatches(kSampleIpv6Response.data(), kSampleIpv6Response.size()));
  EXPECT_FALSE(parse(kSampleIpv6Response, &r));

  // The old XOR-MAPPED-ADDRESS type 0x8020 reads the same way.
  Bytes old = kSampleIpv4Response;
  // Confirms the offset before patching: the header takes 20 bytes and SOFTWARE 16, so the address
  // type sits at 36 and 37.
  ASSERT_EQ(old[37], 0x20);
  old[36] = 0x80;
  // The patched byte no longer agrees with the FINGERPRINT, yet the message is accepted, because
  // parsing stores that value without verifying it. Callers that need the check must call
  // stunFingerprintMatches themselves.
  ASSERT_TRUE(parse(old, &r));
  EXPECT_EQ(r.xorMappedAddress.port, 32853);
  EXPECT_EQ(r.xorMappedAddress.address, 0xC0000201u);
}

// The builder picks a random transaction id, which would make byte-exact comparison impossible, so
// it is replaced by a fixed one. The cookie set by the builder stays.
StunMessageRecord requestWithRfcId(uint16_t type) {
  StunMessageRecord r;
  stunBuildBindingRequest(&r, "", false, false, 0);
  r.messageType = type;
  std::memcpy(r.transactionId, kRfcTransaction, 12);
  return r;
}

// The password is empty, so no MESSAGE-INTEGRITY is written. A failed write returns 0 bytes and
// shows up as an empty string.
std::string encodeHex(const StunMessageRecord& r) {
  uint8_t buffer[2048];
  size_t n = stunWriteMessage(r, buffer, sizeof buffer, stunText(""));
  return toHex(buffer, n);
}

TEST(Stun, AgentMessagesAreByteExact) {
  // Gathering request: header only.
  EXPECT_EQ(encodeHex(requestWithRfcId(kStunBindingRequest)), "000100002112a442b7e7a701bc34d686fa87dfae");

  // Keep-alive indication: FINGERPRINT over the header with its length already 8.
  StunMessageRecord indication = requestWithRfcId(kStunBindingIndication);
  // The flag is enough; the writer computes the checksum itself instead of taking it from the
  // record.
  indication.hasFingerprint = true;
  EXPECT_EQ(encodeHex(indication), "001100082112a442b7e7a701bc34d686fa87dfae80280004eeb49508");

  // Connectivity check to 192.0.2.7:40000 on a host path, controlling side.
  StunMessageRecord check = requestWithRfcId(kStunBindingRequest);
  check.hasResponseAddress = true;
  // The members are reserved byte, family, port and address. This attribute travels unmasked, so
  // 40000 appears as 9c40 and the address as c0000207.
  check.responseAddress = StunAddress{0, 1, 40000, 0xC0000207};
  check.hasPriority = true;
  check.priority = 1;
  check.hasIceControlling = true;
  check.iceControlling = 0x0102030405060708ull;
  check.hasFingerprint = true;
  std::string checkHex = encodeHex(check);
  // The header length 0x28 is 40: 12 for the address, 8 for PRIORITY, 12 for ICE-CONTROLLING and 8
  // for FINGERPRINT.
  EXPECT_EQ(checkHex,
            "000100282112a442b7e7a701bc34d686fa87dfae0002000800019c40c0000207002400040000000180"
            "2a00080102030405060708802800043e3f9e0f");
  // Two digits per byte: the 20-byte header plus 40 bytes of attributes.
  EXPECT_EQ(checkHex.size(), 120u);

  // Its answer: REFLECTED-FROM, PRIORITY, ICE-CONTROLLED, FINGERPRINT.
  StunMessageRecord answer = requestWithRfcId(kStunBindingResponse);
  answer.hasReflectedFrom = true;
  answer.reflectedFrom = StunAddress{0, 1, 40000, 0xC0000207};
  answer.hasPriority = true;
  answer.priority = 2;
  answer.hasIceControlled = true;
  answer.iceControlled = 0x1122334455667788ull;
  answer.hasFingerprint = true;
  // The answer has the same size as the check, since ICE-CONTROLLED and REFLECTED-FROM are as long
  // as the attributes they stand in place of.
  EXPECT_EQ(encodeHex(answer),
            "010100282112a442b7e7a701bc34d686fa87dfae000b000800019c40c000020700240004000000028029"
            "0008112233445566778880280004a4d1af93");
}

// The fields are filled in an order unlike the written one, which shows that the encoder follows
// its own sequence and not that of the assignments.
TEST(Stun, EncoderWritesTheFixedOrderAndReadsBack) {
  StunMessageRecord r;
  stunBuildBindingRequest(&r, "user:peer", true, true, 0);
  r.hasSoftware = true;
  r.software = stunText("qx");
  r.hasIceControlled = true;
  r.iceControlled = 7;
  r.hasIceControlling = true;
  r.iceControlling = 8;
  r.hasUseCandidate = true;
  r.hasPriority = true;
  r.priority = 9;
  r.hasXorMappedAddress = true;
  r.xorMappedAddress = StunAddress{0, 1, 5000, 0x0A000001};
  r.hasRealm = true;
  r.realm = stunText("realm");
  r.hasNonce = true;
  r.nonce = stunText("nonce5");
  r.hasReflectedFrom = true;
  // A non-zero reserved byte, to show that it survives the round trip.
  r.reflectedFrom = StunAddress{3, 1, 1, 2};
  r.hasUnknownAttributes = true;
  // Three types take 6 bytes, which is not a multiple of four; the encoder fills the gap with the
  // last type, so 4 are read back.
  r.unknownAttributes.count = 3;
  r.unknownAttributes.types[0] = 0x0030;
  r.unknownAttributes.types[1] = 0x0031;
  r.unknownAttributes.types[2] = 0x0032;
  r.hasErrorCode = true;
  r.errorCode.errorClass = 4;
  r.errorCode.number = 20;
  std::strcpy(r.errorCode.reason, "Unknown");
  r.errorCode.reasonLength = 7;
  r.hasChangedAddress = true;
  r.changedAddress = StunAddress{0, 1, 3, 4};
  r.hasSourceAddress = true;
  r.sourceAddress = StunAddress{0, 1, 5, 6};
  r.hasResponseAddress = true;
  r.responseAddress = StunAddress{0, 1, 7, 8};
  r.hasMappedAddress = true;
  r.mappedAddress = StunAddress{0, 1, 9, 10};
  r.hasDontFragment = true;
  r.hasLifetime = true;
  r.lifetime = 600;
  r.hasRequestedTransport = true;
  r.requestedTransport[0] = 17;
  r.hasFingerprint = true;
  // Not written by the encoder.
  r.hasData = true;
  r.hasReservationToken = true;
  r.hasPassword = true;

  uint8_t buffer[2048];
  size_t n = stunWriteMessage(r, buffer, sizeof buffer, stunText(""));
  ASSERT_GT(n, 0u);
  std::vector<uint16_t> order;
  // Steps from attribute to attribute by header plus value rounded up to a multiple of four:
  // "nonce5" has 6 bytes, so its step is 4 + 8. The loop condition keeps the header reads inside
  // the message.
  for (size_t pos = kStunHeaderSize; pos + 4 <= n;) {
    order.push_back(static_cast<uint16_t>(buffer[pos] << 8 | buffer[pos + 1]));
    pos += 4 + ((static_cast<size_t>(buffer[pos + 2] << 8 | buffer[pos + 3]) + 3) & ~size_t{3});
  }
  // The sequence is not numeric: 0x0019, 0x000D and 0x001A come first, and NONCE (0x0015) precedes
  // REALM (0x0014). FINGERPRINT has to be last because it covers everything before it.
  EXPECT_EQ(order, (std::vector<uint16_t>{0x0019, 0x000D, 0x001A, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006,
                                          0x0009, 0x000A, 0x000B, 0x0015, 0x0014, 0x0020, 0x0024, 0x0025, 0x8029,
                                          0x802A, 0x8022, 0x8028}));
  EXPECT_TRUE(stunFingerprintMatches(buffer, n));

  StunMessageRecord back;
  ASSERT_TRUE(stunParseMessage_P2P(buffer, n, &back));
  EXPECT_EQ(back.changeRequest, kStunChangeIp | kStunChangePort);
  EXPECT_STREQ(back.username.value, "user:peer");
  EXPECT_EQ(back.xorMappedAddress.port, 5000);  // the XOR travels on the wire, not in the record
  EXPECT_EQ(back.xorMappedAddress.address, 0x0A000001u);
  EXPECT_EQ(back.reflectedFrom.reserved, 3);
  EXPECT_EQ(back.unknownAttributes.count, 4);  // an odd list repeats its last type
  EXPECT_EQ(back.unknownAttributes.types[2], 0x0032);
  EXPECT_EQ(back.unknownAttributes.types[3], 0x0032);
  EXPECT_STREQ(back.errorCode.reason, "Unknown");
  // Class and number are kept apart; together they stand for 4 * 100 + 20 = 420.
  EXPECT_EQ(back.errorCode.errorClass, 4);
  EXPECT_EQ(back.errorCode.number, 20);
  EXPECT_EQ(back.lifetime, 600u);
  EXPECT_EQ(back.requestedTransport[0], 17);
  EXPECT_STREQ(back.nonce.value, "nonce5");
  EXPECT_EQ(back.iceControlled, 7u);
  EXPECT_EQ(back.iceControlling, 8u);
  EXPECT_TRUE(back.hasUseCandidate && back.hasDontFragment);
  // Flags set in the source record but skipped by the encoder come back false, so such fields are
  // lost in a round trip without an error.
  EXPECT_FALSE(back.hasData || back.hasReservationToken || back.hasPassword);
  EXPECT_EQ(back.messageLength + kStunHeaderSize, n);
}

// The password is a separate argument and not part of the record. Both it and the user name must
// be present, or the attribute is left out despite its flag.
TEST(Stun, MessageIntegrityNeedsPasswordAndUsername) {
  StunMessageRecord r;
  stunBuildBindingRequest(&r, "evtj:h6vY", false, false, 0);
  r.hasMessageIntegrity = true;
  r.hasFingerprint = true;
  uint8_t buffer[256];
  size_t n = stunWriteMessage(r, buffer, sizeof buffer, stunText("VOkJxbRl1RmTxUk/WvJxBt"));
  // header, USERNAME (4 + 12), MESSAGE-INTEGRITY (4 + 20), FINGERPRINT (4 + 4)
  ASSERT_EQ(n, 20u + 16 + 24 + 8);
  // The integrity attribute starts at 36, after the header and the 16 bytes of USERNAME, and its
  // value starts at 40.
  EXPECT_EQ(buffer[36], 0x00);
  EXPECT_EQ(buffer[37], 0x08);
  // The HMAC covers everything before it, with the header length counting the attribute.
  uint8_t signedPart[36];
  std::memcpy(signedPart, buffer, 36);
  // The finished header says 48 because FINGERPRINT was added afterwards. The signature was made
  // with 40, so that length has to be put back before computing the HMAC again.
  signedPart[2] = 0;
  signedPart[3] = 16 + 24;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned macLength = 0;
  // The key is the password's 22 bytes as they stand, without hashing them first.
  HMAC(EVP_sha1(), "VOkJxbRl1RmTxUk/WvJxBt", 22, signedPart, 36, mac, &macLength);
  EXPECT_EQ(toHex(buffer + 40, 20), toHex(mac, 20));
  EXPECT_TRUE(stunFingerprintMatches(buffer, n));

  // An empty password drops the 24 bytes of the attribute, and the call still succeeds.
  EXPECT_EQ(stunWriteMessage(r, buffer, sizeof buffer, stunText("")), 20u + 16 + 8);
  r.hasUsername = false;
  EXPECT_EQ(stunWriteMessage(r, buffer, sizeof buffer, stunText("pw")), 20u + 8);
}

TEST(Stun, EncoderNeverWritesPastItsBuffer) {
  StunMessageRecord r;
  // 513 bytes is the longest user name the record holds; padding brings it to 516 on the wire.
  stunBuildBindingRequest(&r, std::string(513, 'u'), true, false, 0);
  r.hasSoftware = true;
  r.software = stunText(std::string(600, 's'));  // cut to 513
  r.hasFingerprint = true;
  r.hasMessageIntegrity = true;
  uint8_t full[2048];
  size_t n = stunWriteMessage(r, full, sizeof full, stunText("pw"));
  ASSERT_EQ(n, 20u + (4 + 516) + 8 + (4 + 516) + 24 + 8);
  // Tries each size up to 40, where the header and the first attributes begin, then steps by 7. As
  // 7 is no multiple of four, the later limits fall inside fields as well as on their borders.
  for (size_t capacity = 0; capacity < n; capacity += (capacity < 40 ? 1 : 7)) {
    // The 16 extra bytes lie past the stated capacity and act as a guard: a write beyond the limit
    // changes one of them.
    std::vector<uint8_t> buffer(capacity + 16, 0xEE);
    // A message that does not fit returns 0, not the number of bytes that did.
    EXPECT_EQ(stunWriteMessage(r, buffer.data(), capacity, stunText("pw")), 0u) << capacity;
    for (size_t i = capacity; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << capacity;
  }
  // Exactly the needed size must work, which catches a limit that is one byte too strict.
  std::vector<uint8_t> exact(n);
  EXPECT_EQ(stunWriteMessage(r, exact.data(), n, stunText("pw")), n);
  EXPECT_EQ(std::memcmp(exact.data(), full, n), 0);
  EXPECT_EQ(stunWriteMessage(r, nullptr, 4096, stunText("pw")), 0u);

  // Lengths beyond what the record can hold are bounded, not read past the arrays.
  r.username.length = 60000;
  r.errorCode.reasonLength = 60000;
  r.hasErrorCode = true;
  r.unknownAttributes.count = 60000;
  r.hasUnknownAttributes = true;
  n = stunWriteMessage(r, full, sizeof full, stunText("pw"));
  StunMessageRecord back;
  // Reading the message back gives the real limits: 513 characters of user name, 127 of reason
  // text and 8 unknown types.
  ASSERT_TRUE(stunParseMessage_P2P(full, n, &back));
  EXPECT_EQ(back.username.length, 513);
  EXPECT_EQ(back.errorCode.reasonLength, 127);
  EXPECT_EQ(back.unknownAttributes.count, 8);
}

// A message of the given type whose attributes are `body` (raw TLVs); the header length
// is the body's unless `headerLength` says otherwise.
Bytes message(const Bytes& body, int headerLength = -1) {
  // Bytes 2 and 3 are filled in below. The cookie is the real one and the transaction id is simply
  // 1 to 12.
  Bytes m = {0x00, 0x01, 0, 0, 0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  size_t length = headerLength < 0 ? body.size() : static_cast<size_t>(headerLength);
  // The field has 16 bits, so a body of 65536 bytes wraps to a length of 0. The case with a
  // 65532-byte value relies on this.
  m[2] = static_cast<uint8_t>(length >> 8);
  m[3] = static_cast<uint8_t>(length);
  m.resize(20 + body.size());  // resize + copy: gcc 12 misreads insert() here (-Warray-bounds)
  std::copy(body.begin(), body.end(), m.begin() + 20);
  return m;
}

// One attribute: type, length, `valueSize` bytes of 0x01 and `pad` bytes of padding.
Bytes attribute(uint16_t type, size_t valueSize, size_t pad = SIZE_MAX, uint16_t declared = 0xFFFF) {
  // 0xFFFF stands for "declare the real size"; another value makes the header disagree with the
  // bytes that follow.
  uint16_t length = declared == 0xFFFF ? static_cast<uint16_t>(valueSize) : declared;
  Bytes a = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), static_cast<uint8_t>(length >> 8),
             static_cast<uint8_t>(length)};
  a.insert(a.end(), valueSize, 0x01);
  // SIZE_MAX asks for correct padding: 5 bytes get 3, and the outer remainder turns 4 into 0 for
  // sizes already aligned. An explicit pad lets a test leave some out.
  if (pad == SIZE_MAX) pad = (4 - valueSize % 4) % 4;
  a.insert(a.end(), pad, 0x00);
  return a;
}

Bytes ipv4Address(uint16_t type, uint8_t family = 1, size_t length = 8) {
  Bytes a = attribute(type, length);
  // The family is the second byte of the value, at offset 5 after the 4-byte attribute header.
  // Without this step it would be the filler 1, which is IPv4 already.
  if (length >= 2) a[5] = family;
  return a;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Header length and datagram size must agree exactly, and padding must be present even after the
// last attribute. Unknown types below 0x8000 refuse the message, while higher ones are skipped;
// 0x0021 is accepted although it lies in the lower range.
TEST(Stun, TruncatedAndMalformedMessages) {
  // Many rows come in pairs around a limit. ERROR-CODE takes 4 fixed bytes plus up to 127 of
  // reason, so 131 passes and 132 fails. UNKNOWN-ATTRIBUTES holds up to 8 types in whole words: 16
  // bytes pass, 20 are too many and 6 are not aligned.
  struct Case {
    const char* what;
    Bytes bytes;
    bool accepted;
  } cases[] = {
      {"empty", {}, false},
      {"19 bytes", Bytes(19, 0), false},
      {"bare header", message({}), true},
      {"header longer than datagram", message({}, 4), false},
      {"datagram longer than header", message(Bytes(4, 0), 0), false},
      {"2 bytes left for an attribute header", message(Bytes{0x80, 0x22}), false},
      {"value past the end", message(attribute(kStunPriority, 4, 0, 8)), false},
      {"length 5 padded to 8", message(concat({attribute(kStunUsername, 5), attribute(kStunPriority, 4)})), true},
      {"padding missing at the end", message(attribute(kStunUsername, 5, 0)), false},
      {"padding cut short", message(attribute(kStunUsername, 5, 2)), false},
      {"IPv4 address", message(ipv4Address(kStunMappedAddress)), true},
      {"IPv6 family", message(ipv4Address(kStunMappedAddress, 2)), false},
      {"IPv6 XOR-MAPPED", message(ipv4Address(kStunXorMappedAddress, 2)), false},
      {"address of 12 bytes", message(ipv4Address(kStunResponseAddress, 1, 12)), false},
      {"address of 4 bytes", message(ipv4Address(kStunReflectedFrom, 1, 4)), false},
      {"XOR-PEER IPv4", message(ipv4Address(kStunXorPeerAddress)), true},
      {"XOR-RELAYED IPv6", message(ipv4Address(kStunXorRelayedAddress, 2)), false},
      {"unknown required 0x0030", message(attribute(0x0030, 4)), false},
      {"unknown optional 0x8030", message(attribute(0x8030, 4)), true},
      {"USERNAME 513", message(attribute(kStunUsername, 513)), true},
      {"USERNAME 514", message(attribute(kStunUsername, 514)), false},
      {"SOFTWARE 514", message(attribute(kStunSoftware, 514)), false},
      {"CHANGE-REQUEST of 3", message(attribute(kStunChangeRequest, 3)), false},
      {"MESSAGE-INTEGRITY of 19", message(attribute(kStunMessageIntegrity, 19)), false},
      {"ERROR-CODE of 3", message(attribute(kStunErrorCode, 3)), false},
      {"ERROR-CODE of 4", message(attribute(kStunErrorCode, 4)), true},
      {"ERROR-CODE of 131", message(attribute(kStunErrorCode, 131)), true},
      {"ERROR-CODE of 132", message(attribute(kStunErrorCode, 132)), false},
      {"UNKNOWN-ATTRIBUTES of 16", message(attribute(kStunUnknownAttributes, 16)), true},
      {"UNKNOWN-ATTRIBUTES of 6", message(attribute(kStunUnknownAttributes, 6)), false},
      {"UNKNOWN-ATTRIBUTES of 20", message(attribute(kStunUnknownAttributes, 20)), false},
      {"0x000C empty", message(attribute(kStunTwoValues, 0)), true},
      {"0x000C of 4", message(attribute(kStunTwoValues, 4)), false},
      {"DATA 1499", message(attribute(kStunData, 1499)), true},
      {"DATA 1500", message(attribute(kStunData, 1500)), false},
      {"DONT-FRAGMENT of 4", message(attribute(kStunDontFragment, 4)), true},
      {"USE-CANDIDATE of 0", message(attribute(kStunUseCandidate, 0)), true},
      {"FINGERPRINT of 8", message(attribute(kStunFingerprint, 8)), false},
      {"ICE-CONTROLLED of 4", message(attribute(kStunIceControlled, 4)), false},
      {"RESERVATION-TOKEN of 8", message(attribute(kStunReservationToken, 8)), true},
      {"REQUESTED-TRANSPORT of 8", message(attribute(kStunRequestedTransport, 8)), false},
      {"LIFETIME of 4", message(attribute(kStunLifetime, 4)), true},
      {"ignored 0x0021", message(attribute(0x0021, 12)), true},
      {"largest message", message(attribute(0x8030, 65528)), true},
      {"datagram beyond the 16-bit length", message(attribute(0x8030, 65532)), false},
      {"bad attribute after good ones",
       message(concat({attribute(kStunPriority, 4), attribute(kStunFingerprint, 4), attribute(0x7FFF, 0)})), false},
  };
  for (const Case& c : cases) {
    StunMessageRecord r;
    EXPECT_EQ(stunParseMessage_P2P(c.bytes.data(), c.bytes.size(), &r), c.accepted) << c.what;
  }
  StunMessageRecord r;
  Bytes header = message({});
  // Null pointers are refused before anything is read or written.
  EXPECT_FALSE(stunParseMessage_P2P(nullptr, 20, &r));
  EXPECT_FALSE(stunParseMessage_P2P(header.data(), header.size(), nullptr));
}

// When an attribute is repeated, the last one stays in the record.
TEST(Stun, ParserKeepsHeaderAsReceivedAndLaterAttributesWin) {
  Bytes m = message(concat({attribute(kStunPriority, 4), attribute(kStunPriority, 4)}));
  m[0] = 0xC1;  // the top bits of the type are not tested
  m[4] = 0;     // nor is the cookie
  // The first PRIORITY takes bytes 20 to 27 and the second 28 to 35, so this is the final byte of
  // the second value.
  m[35] = 0x05;  // the second PRIORITY ends in 5
  StunMessageRecord r;
  ASSERT_TRUE(stunParseMessage_P2P(m.data(), m.size(), &r));
  EXPECT_EQ(r.messageType, 0xC101);
  EXPECT_EQ(r.magicCookie, 0x0012a442u);
  EXPECT_EQ(r.priority, 0x01010105u);
  // A refused message leaves nothing of an earlier one behind.
  ASSERT_TRUE(parse(kSampleIpv4Response, &r));
  // The refused message has SOFTWARE ahead of its IPv6 address, so parsing gets past one good
  // attribute before it fails. The bare header read next must not show it.
  EXPECT_FALSE(parse(kSampleIpv6Response, &r));
  Bytes bare = message({});
  ASSERT_TRUE(stunParseMessage_P2P(bare.data(), bare.size(), &r));
  EXPECT_FALSE(r.hasXorMappedAddress || r.hasSoftware || r.hasFingerprint);
}

TEST(Stun, BindingRequestsHaveFreshIds) {
  StunMessageRecord a, b;
  stunBuildBindingRequest(&a, "", false, false, 0);
  stunBuildBindingRequest(&b, "", false, false, 0);
  EXPECT_EQ(a.messageType, kStunBindingRequest);
  EXPECT_EQ(a.magicCookie, kStunMagicCookie);
  EXPECT_EQ(b.magicCookie, kStunMagicCookie);
  EXPECT_NE(std::memcmp(a.transactionId, b.transactionId, 12), 0);
  EXPECT_FALSE(a.hasChangeRequest || a.hasUsername || a.hasFingerprint);

  // A repeated id would make the set smaller than the number of requests. The calls follow each
  // other closely, so ids that changed only with a coarse clock would be caught.
  std::set<std::string> ids;
  for (int i = 0; i < 200; ++i) {
    stunBuildBindingRequest(&a, "", false, false, 0);
    ids.insert(toHex(a.transactionId, 12));
  }
  EXPECT_EQ(ids.size(), 200u);

  // Changing the address is bit 4 and changing the port is bit 2, so both together give 6.
  struct Case {
    bool ip, port;
    bool has;
    uint32_t bits;
  } changes[] = {{true, false, true, 4}, {false, true, true, 2}, {true, true, true, 6}, {false, false, false, 0}};
  for (const Case& c : changes) {
    // The same record is used again each round, so the last case also proves that a change request
    // left from the round before is cleared.
    stunBuildBindingRequest(&a, "alice", c.ip, c.port, 0x1A5);
    EXPECT_EQ(a.hasChangeRequest, c.has);
    EXPECT_EQ(a.changeRequest, c.bits);
    EXPECT_TRUE(a.hasUsername);
    EXPECT_STREQ(a.username.value, "alice");
    // The low byte of the last argument becomes the first byte of the id: 0x1A5 is cut to 0xA5.
    EXPECT_EQ(a.transactionId[0], 0xA5);
  }
  std::set<uint64_t> tieBreakers;
  for (int i = 0; i < 100; ++i) tieBreakers.insert(stunRandomTieBreaker());
  EXPECT_EQ(tieBreakers.size(), 100u);
}

// A port made of digits alone must lie between 1024 and 65534, or the whole text is refused. A
// port that is empty or has other characters, like "x" or "40000x", is ignored in favour of the
// default.
TEST(Stun, HostTextWithOptionalPort) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t address;
    uint16_t port;
  } cases[] = {
      {"10.0.0.1:80", false, 0, 0},
      {"10.0.0.1:x", true, 0x0A000001, 5000},
      {"10.0.0.1", true, 0x0A000001, 5000},
      {"10.0.0.1:65535", false, 0, 0},
      {"10.0.0.1:65534", true, 0x0A000001, 65534},
      {"10.0.0.1:1024", true, 0x0A000001, 1024},
      {"10.0.0.1:1023", false, 0, 0},
      {"10.0.0.1:", true, 0x0A000001, 5000},
      {"10.0.0.1:40000x", true, 0x0A000001, 5000},
      {"192.0.2.200:99999999999999999999", false, 0, 0},
      {"not-an-address:4000", false, 0, 0},
      {"::1", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    // Both outputs start at 7 so that a refused text can be shown to leave them untouched.
    uint32_t address = 7;
    uint16_t port = 7;
    EXPECT_EQ(stunReadHostText(c.text, &address, &port, 5000), c.ok) << c.text;
    EXPECT_EQ(address, c.ok ? c.address : 7u) << c.text;
    EXPECT_EQ(port, c.ok ? c.port : 7) << c.text;
  }
  uint32_t address = 0;
  uint16_t port = 0;
  EXPECT_FALSE(stunReadHostText("10.0.0.1", &address, &port, 80));  // the default port is checked too
  // Six hundred trailing blanks do not cause a refusal, so neither the length of the text nor the
  // blanks after the port count against it.
  EXPECT_TRUE(stunReadHostText(std::string("10.0.0.2:6000") + std::string(600, ' '), &address, &port, 5000));
}

}  // namespace
}  // namespace qx
