// STUN message coding for the peer-to-peer media paths: RFC 5389 framing (magic cookie,
// 4-byte padded attributes, FINGERPRINT) with the RFC 3489, TURN and ICE attributes the
// agent uses. Plain functions; multi-byte fields are in host order in the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qx {

constexpr uint16_t kStunBindingRequest = 0x0001;
constexpr uint16_t kStunBindingResponse = 0x0101;
constexpr uint16_t kStunBindingErrorResponse = 0x0111;
constexpr uint16_t kStunBindingIndication = 0x0011;
constexpr uint32_t kStunMagicCookie = 0x2112A442;
constexpr uint32_t kStunFingerprintXor = 0x5354554E;
constexpr size_t kStunHeaderSize = 20;

// Attribute types on the wire.
enum StunAttributeType : uint16_t {
  kStunMappedAddress = 0x0001,
  kStunResponseAddress = 0x0002,
  kStunChangeRequest = 0x0003,
  kStunSourceAddress = 0x0004,
  kStunChangedAddress = 0x0005,
  kStunUsername = 0x0006,
  kStunPassword = 0x0007,
  kStunMessageIntegrity = 0x0008,
  kStunErrorCode = 0x0009,
  kStunUnknownAttributes = 0x000A,
  kStunReflectedFrom = 0x000B,
  kStunTwoValues = 0x000C,
  kStunLifetime = 0x000D,
  kStunXorPeerAddress = 0x0012,
  kStunData = 0x0013,
  kStunRealm = 0x0014,
  kStunNonce = 0x0015,
  kStunXorRelayedAddress = 0x0016,
  kStunRequestedTransport = 0x0019,
  kStunDontFragment = 0x001A,
  kStunXorMappedAddress = 0x0020,
  kStunReservationToken = 0x0022,
  kStunPriority = 0x0024,
  kStunUseCandidate = 0x0025,
  kStunXorMappedAddressOld = 0x8020,
  kStunSoftware = 0x8022,
  kStunFingerprint = 0x8028,
  kStunIceControlled = 0x8029,
  kStunIceControlling = 0x802A,
};

// CHANGE-REQUEST bits.
constexpr uint32_t kStunChangeIp = 4;
constexpr uint32_t kStunChangePort = 2;

struct StunAddress {
  uint8_t reserved;
  uint8_t family;  // 1 = IPv4, the only family this coder carries
  uint16_t port;
  uint32_t address;
};

// Text attributes: up to 513 bytes, kept with a NUL after them.
struct StunTextValue {
  static constexpr size_t kMax = 513;
  char value[kMax + 1];
  uint16_t length;
};

struct StunErrorCodeValue {
  static constexpr size_t kMaxReason = 127;
  uint16_t reserved;
  uint8_t errorClass;
  uint8_t number;
  char reason[kMaxReason + 1];
  uint16_t reasonLength;
};

struct StunUnknownAttributesValue {
  uint16_t types[8];
  uint16_t count;
};

struct StunTwoValues {
  uint16_t first;
  uint16_t second;
};

struct StunDataValue {
  static constexpr size_t kMax = 1499;
  char value[kMax + 1];
  uint16_t length;
};

// One message: a flag per optional attribute, followed by its value.
struct StunMessageRecord {
  uint16_t messageType;
  uint16_t messageLength;
  uint32_t magicCookie;
  uint8_t transactionId[12];

  bool hasMappedAddress;
  StunAddress mappedAddress;
  bool hasResponseAddress;
  StunAddress responseAddress;
  bool hasChangeRequest;
  uint32_t changeRequest;
  bool hasSourceAddress;
  StunAddress sourceAddress;
  bool hasChangedAddress;
  StunAddress changedAddress;
  bool hasUsername;
  StunTextValue username;
  bool hasPassword;
  StunTextValue password;
  bool hasMessageIntegrity;
  uint8_t messageIntegrity[20];
  bool hasErrorCode;
  StunErrorCodeValue errorCode;
  bool hasUnknownAttributes;
  StunUnknownAttributesValue unknownAttributes;
  bool hasReflectedFrom;
  StunAddress reflectedFrom;
  bool hasTwoValues;
  StunTwoValues twoValues;
  bool hasLifetime;
  uint32_t lifetime;
  bool hasXorMappedAddress;
  StunAddress xorMappedAddress;  // the plain address: the XOR is undone when parsed
  bool hasXorPeerAddress;
  StunAddress xorPeerAddress;    // kept as on the wire
  bool hasXorRelayedAddress;
  StunAddress xorRelayedAddress; // kept as on the wire
  bool hasData;
  StunDataValue data;
  bool hasRealm;
  StunTextValue realm;
  bool hasNonce;
  StunTextValue nonce;
  bool hasRequestedTransport;
  uint8_t requestedTransport[4];  // kept as on the wire
  bool hasDontFragment;
  bool hasUseCandidate;
  bool hasReservationToken;
  uint64_t reservationToken;
  bool hasPriority;
  uint32_t priority;
  bool hasIceControlled;
  uint64_t iceControlled;
  bool hasIceControlling;
  uint64_t iceControlling;
  bool hasSoftware;
  StunTextValue software;
  bool hasFingerprint;
  uint32_t fingerprint;
};

// Fills `record` (cleared first) from one datagram. False for a null argument or a message
// that breaks a framing or attribute rule; nothing is read before it is known to be there.
// MESSAGE-INTEGRITY and FINGERPRINT are stored, not verified (see stunFingerprintMatches).
bool stunParseMessage_P2P(const uint8_t* bytes, size_t length, StunMessageRecord* record);

// Encodes `record` into `out`; returns the message length, or 0 when it does not fit in
// `capacity`. MESSAGE-INTEGRITY (HMAC-SHA1 keyed with `password`) is written only when the
// record asks for it, the password is not empty and a USERNAME is present.
size_t stunWriteMessage(const StunMessageRecord& record, uint8_t* out, size_t capacity,
                        const StunTextValue& password);

// A binding request with a fresh random transaction id and the magic cookie; CHANGE-REQUEST
// when a change is asked for, USERNAME when `username` is not empty (cut to 513 bytes). A
// non-zero `id` goes into the first byte of the transaction id.
void stunBuildBindingRequest(StunMessageRecord* record, std::string_view username, bool changeIp,
                             bool changePort, unsigned id);

// Reads "a.b.c.d" or "a.b.c.d:port" (a non-numeric port gives `defaultPort`); the address
// comes back in host order. False, with nothing written, for a port outside 1024..65534 or
// text that is no dotted IPv4 address.
bool stunReadHostText(std::string_view text, uint32_t* address, uint16_t* port, int defaultPort);

// A random 64-bit ICE tie-breaker from the system's cryptographic source.
uint64_t stunRandomTieBreaker();

// True when the message ends in a FINGERPRINT attribute whose value is the CRC-32 of
// everything before it XOR 0x5354554E.
bool stunFingerprintMatches(const uint8_t* bytes, size_t length);

// A StunTextValue holding `text` (cut to 513 bytes).
StunTextValue stunText(std::string_view text);

}  // namespace qx
