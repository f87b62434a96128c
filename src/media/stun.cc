/*
 * Translates between STUN datagrams and a flat record with one presence flag per attribute.
 * Parsing copies the header, walks the padded attributes and passes each value to one switch that
 * checks its length before storing it. Writing appends through a bounded output object whose
 * failure sticks, so most steps need no check of their own and the outcome is tested once near the
 * end. The HMAC and then the CRC come last, because each covers the bytes before it, including a
 * header length that already counts the attribute about to be added.
 */
#include "media/stun.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sysinfo.h"

namespace qx {

namespace {

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Each byte is widened before the shift, since shifting an int-promoted byte by 24 could run into
// the sign bit. Reading single bytes also makes the result independent of host byte order and of
// the alignment of `p`.
uint32_t get32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

uint64_t get64(const uint8_t* p) { return (static_cast<uint64_t>(get32(p)) << 32) | get32(p + 4); }

// Rounds up to the next multiple of 4: 5 gives 8, while 0 and 8 stay as they are.
size_t padded(size_t length) { return (length + 3) & ~static_cast<size_t>(3); }

// Transaction ids and tie-breakers must not be guessable by anyone on the media path.
void fillRandom(void* out, size_t size) {
  // The platform source is tried first and OpenSSL second; if both fail the process stops rather
  // than go on with predictable values.
  if (RandomBytes(out, size)) return;
  if (RAND_bytes(static_cast<uint8_t*>(out), static_cast<int>(size)) != 1) std::abort();  // no safe source left
}

bool readAddress(const uint8_t* v, size_t length, StunAddress* a) {
  // The length test has to come first, because it is what guarantees that v[1] exists.
  if (length != 8 || v[1] != 1) return false;  // IPv4 only
  a->reserved = v[0];
  a->family = v[1];
  a->port = get16(v + 2);
  a->address = get32(v + 4);
  return true;
}

bool readText(const uint8_t* v, size_t length, StunTextValue* t) {
  if (length > StunTextValue::kMax) return false;
  std::memcpy(t->value, v, length);
  // The array has kMax + 1 bytes, so the terminator fits even after the longest value. The value
  // itself may contain NULs, so `length` is the reliable size.
  t->value[length] = '\0';
  t->length = static_cast<uint16_t>(length);
  return true;
}

bool read32(const uint8_t* v, size_t length, uint32_t* out) {
  if (length != 4) return false;
  *out = get32(v);
  return true;
}

bool read64(const uint8_t* v, size_t length, uint64_t* out) {
  if (length != 8) return false;
  *out = get64(v);
  return true;
}

// One attribute into the record; false rejects the whole message.
bool readAttribute(uint16_t type, const uint8_t* v, size_t length, StunMessageRecord* r) {
  // The helper's result is both stored as the presence flag and returned, so a value of the wrong
  // size leaves its flag false and rejects the message. When an attribute occurs twice, the later
  // value replaces the earlier one.
  switch (type) {
    case kStunMappedAddress: return r->hasMappedAddress = readAddress(v, length, &r->mappedAddress);
    case kStunResponseAddress: return r->hasResponseAddress = readAddress(v, length, &r->responseAddress);
    case kStunSourceAddress: return r->hasSourceAddress = readAddress(v, length, &r->sourceAddress);
    case kStunChangedAddress: return r->hasChangedAddress = readAddress(v, length, &r->changedAddress);
    case kStunReflectedFrom: return r->hasReflectedFrom = readAddress(v, length, &r->reflectedFrom);
    case kStunXorPeerAddress: return r->hasXorPeerAddress = readAddress(v, length, &r->xorPeerAddress);
    case kStunXorRelayedAddress: return r->hasXorRelayedAddress = readAddress(v, length, &r->xorRelayedAddress);
    case kStunXorMappedAddress:
    case kStunXorMappedAddressOld:
      if (!readAddress(v, length, &r->xorMappedAddress)) return false;
      // The port is combined with the upper half of the cookie, 0x2112, so 0x3326 on the wire
      // becomes 0x1234. XOR is its own inverse, so stunWriteMessage applies the same constants to
      // get the wire form back.
      r->xorMappedAddress.port ^= static_cast<uint16_t>(kStunMagicCookie >> 16);
      r->xorMappedAddress.address ^= kStunMagicCookie;
      return r->hasXorMappedAddress = true;
    case kStunUsername: return r->hasUsername = readText(v, length, &r->username);
    case kStunPassword: return r->hasPassword = readText(v, length, &r->password);
    case kStunRealm: return r->hasRealm = readText(v, length, &r->realm);
    case kStunNonce: return r->hasNonce = readText(v, length, &r->nonce);
    case kStunSoftware: return r->hasSoftware = readText(v, length, &r->software);
    case kStunChangeRequest: return r->hasChangeRequest = read32(v, length, &r->changeRequest);
    case kStunLifetime: return r->hasLifetime = read32(v, length, &r->lifetime);
    case kStunPriority: return r->hasPriority = read32(v, length, &r->priority);
    case kStunFingerprint: return r->hasFingerprint = read32(v, length, &r->fingerprint);
    case kStunReservationToken: return r->hasReservationToken = read64(v, length, &r->reservationToken);
    case kStunIceControlled: return r->hasIceControlled = read64(v, length, &r->iceControlled);
    case kStunIceControlling: return r->hasIceControlling = read64(v, length, &r->iceControlling);
    case kStunRequestedTransport:
      if (length != 4) return false;
      std::memcpy(r->requestedTransport, v, 4);
      return r->hasRequestedTransport = true;
    case kStunMessageIntegrity:
      if (length != 20) return false;
      std::memcpy(r->messageIntegrity, v, 20);
      return r->hasMessageIntegrity = true;
    case kStunErrorCode: {
      // The first four bytes are the fixed part, so the reason may be empty but not longer than
      // its array allows with the NUL added.
      if (length < 4 || length > 4 + StunErrorCodeValue::kMaxReason) return false;
      StunErrorCodeValue& e = r->errorCode;
      e.reserved = get16(v);
      e.errorClass = v[2];
      e.number = v[3];
      e.reasonLength = static_cast<uint16_t>(length - 4);
      std::memcpy(e.reason, v + 4, e.reasonLength);
      e.reason[e.reasonLength] = '\0';
      return r->hasErrorCode = true;
    }
    case kStunUnknownAttributes:
      // At most 16 bytes are accepted because `types` has room for eight 16-bit entries.
      if (length > 16 || length % 4 != 0) return false;
      r->unknownAttributes.count = static_cast<uint16_t>(length / 2);
      for (size_t i = 0; i < length / 2; ++i) r->unknownAttributes.types[i] = get16(v + 2 * i);
      return r->hasUnknownAttributes = true;
    case kStunTwoValues:
      if (length != 0) return false;
      return r->hasTwoValues = true;
    case kStunData:
      if (length > StunDataValue::kMax) return false;
      std::memcpy(r->data.value, v, length);
      r->data.value[length] = '\0';
      r->data.length = static_cast<uint16_t>(length);
      return r->hasData = true;
    case kStunDontFragment: return r->hasDontFragment = true;
    case kStunUseCandidate: return r->hasUseCandidate = true;
    // These types are below 0x8000 and would be rejected by the default case; here they are
    // accepted and their values dropped.
    case 0x0010:
    case 0x0018:
    case 0x0021:
    case 0x0050:
      return true;
    default:
      // Types from 0x8000 up may be ignored by a receiver that does not know them, so an unlisted
      // 0x8023 is skipped while an unlisted 0x0030 fails the parse. Optional types that have a
      // case above must still pass their length check.
      return type >= 0x8000;  // unknown comprehension-required attributes reject the message
  }
}

// Appends to a fixed buffer; once something does not fit, nothing more is written.
class StunOut {
 public:
  StunOut(uint8_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  bool ok() const { return ok_; }
  size_t size() const { return size_; }
  uint8_t* data() { return buffer_; }
  bool room(size_t n) {
    // `size_` never exceeds `capacity_`, so the subtraction cannot wrap, whereas adding `n` to
    // `size_` could. Failure is permanent: a later, smaller write is refused too, so no message
    // can come out with a gap in it.
    if (ok_ && (buffer_ == nullptr || capacity_ - size_ < n)) ok_ = false;
    return ok_;
  }
  void put8(uint8_t v) { putBytes(&v, 1); }
  void put16(uint16_t v) {
    uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    putBytes(b, 2);
  }
  void put32(uint32_t v) {
    put16(static_cast<uint16_t>(v >> 16));
    put16(static_cast<uint16_t>(v));
  }
  void put64(uint64_t v) {
    put32(static_cast<uint32_t>(v >> 32));
    put32(static_cast<uint32_t>(v));
  }
  void putBytes(const void* p, size_t n) {
    if (!room(n)) return;
    if (n > 0) std::memcpy(buffer_ + size_, p, n);
    size_ += n;
  }
  void pad() {
    static const uint8_t zeros[3] = {0, 0, 0};
    // Padding is worked out from the total size, not from the value. That is right only because
    // the header is 20 bytes long and every attribute starts on a multiple of 4.
    putBytes(zeros, padded(size_) - size_);
  }
  // Attribute header, when the whole padded value fits behind it.
  bool begin(uint16_t type, size_t length) {
    // Space for header, value and padding is claimed together, so once this returns true the
    // writes for that attribute cannot run out of room.
    if (!room(4 + padded(length))) return false;
    put16(type);
    put16(static_cast<uint16_t>(length));
    return true;
  }
  // Writes into the buffer without a bounds check, so call it only while ok() is true and after
  // the message header has been put.
  void setHeaderLength(size_t length) {
    buffer_[2] = static_cast<uint8_t>(length >> 8);
    buffer_[3] = static_cast<uint8_t>(length);
  }

 private:
  uint8_t* buffer_;
  size_t capacity_;
  size_t size_ = 0;
  bool ok_ = true;
};

void writeAddress(StunOut& out, uint16_t type, const StunAddress& a, uint16_t portXor = 0, uint32_t addressXor = 0) {
  if (!out.begin(type, 8)) return;
  out.put8(a.reserved);
  // The family is written as the constant 1, whatever the record holds, to match the 8-byte IPv4
  // layout.
  out.put8(1);
  out.put16(a.port ^ portXor);
  out.put32(a.address ^ addressXor);
}

void writeText(StunOut& out, uint16_t type, const StunTextValue& t) {
  // `length` is a plain field that a caller may have set too high; the clamp keeps the copy inside
  // `value`.
  size_t length = t.length < StunTextValue::kMax ? t.length : StunTextValue::kMax;
  if (!out.begin(type, length)) return;
  out.putBytes(t.value, length);
  out.pad();
}

void write32(StunOut& out, uint16_t type, uint32_t value) {
  if (out.begin(type, 4)) out.put32(value);
}

void write64(StunOut& out, uint16_t type, uint64_t value) {
  if (out.begin(type, 8)) out.put64(value);
}

void writeFlag(StunOut& out, uint16_t type) { out.begin(type, 0); }

}  // namespace

bool stunParseMessage_P2P(const uint8_t* bytes, size_t length, StunMessageRecord* record) {
  if (bytes == nullptr || record == nullptr) return false;
  // Clearing the record makes every presence flag false, so attributes absent from this datagram
  // cannot show values from an earlier use. After a failed parse the record may be partly filled,
  // and only the return value tells whether it can be used.
  std::memset(record, 0, sizeof *record);
  if (length < kStunHeaderSize) return false;
  record->messageType = get16(bytes);
  record->messageLength = get16(bytes + 2);
  record->magicCookie = get32(bytes + 4);
  std::memcpy(record->transactionId, bytes + 8, sizeof record->transactionId);
  // The length field counts what follows the 20-byte header, and it must match the datagram
  // exactly: a field of 8 requires 28 bytes.
  if (length != record->messageLength + kStunHeaderSize) return false;

  size_t pos = kStunHeaderSize;
  while (pos < length) {
    size_t left = length - pos;
    // This check comes before the type and length are read, and it also keeps `left - 4` below
    // from wrapping.
    if (left < 4) return false;
    uint16_t type = get16(bytes + pos);
    size_t valueLength = get16(bytes + pos + 2);
    if (left - 4 < valueLength) return false;
    if (!readAttribute(type, bytes + pos + 4, valueLength, record)) return false;
    // Padding must be present even after the last attribute. A 5-byte value takes 8 bytes, so
    // `pos` moves on by 12; if the datagram ended right after the value, the message would be
    // rejected.
    if (left - 4 < padded(valueLength)) return false;
    pos += 4 + padded(valueLength);
  }
  return true;
}

size_t stunWriteMessage(const StunMessageRecord& r, uint8_t* buffer, size_t capacity, const StunTextValue& password) {
  StunOut out(buffer, capacity);
  out.put16(r.messageType);
  // Holds the place of the length field, which setHeaderLength fills in once the size is known.
  out.put16(0);
  out.put32(r.magicCookie);
  out.putBytes(r.transactionId, sizeof r.transactionId);

  if (r.hasRequestedTransport && out.begin(kStunRequestedTransport, 4)) out.putBytes(r.requestedTransport, 4);
  if (r.hasLifetime) write32(out, kStunLifetime, r.lifetime);
  if (r.hasDontFragment) writeFlag(out, kStunDontFragment);
  if (r.hasMappedAddress) writeAddress(out, kStunMappedAddress, r.mappedAddress);
  if (r.hasResponseAddress) writeAddress(out, kStunResponseAddress, r.responseAddress);
  if (r.hasChangeRequest) write32(out, kStunChangeRequest, r.changeRequest);
  if (r.hasSourceAddress) writeAddress(out, kStunSourceAddress, r.sourceAddress);
  if (r.hasChangedAddress) writeAddress(out, kStunChangedAddress, r.changedAddress);
  if (r.hasUsername) writeText(out, kStunUsername, r.username);
  if (r.hasErrorCode) {
    const StunErrorCodeValue& e = r.errorCode;
    // Limits the copy to the reason array, whatever length the record claims.
    size_t reason = e.reasonLength < StunErrorCodeValue::kMaxReason ? e.reasonLength : StunErrorCodeValue::kMaxReason;
    if (out.begin(kStunErrorCode, reason + 4)) {
      out.put16(e.reserved);
      out.put8(e.errorClass);
      out.put8(e.number);
      out.putBytes(e.reason, reason);
      out.pad();
    }
  }
  if (r.hasUnknownAttributes) {
    // An odd list repeats its last type so that the value stays a multiple of 4 bytes.
    size_t count = r.unknownAttributes.count < 8 ? r.unknownAttributes.count : 8;
    // Three types are written as four entries, the fourth repeating types[2], and a parser then
    // reports a count of 4. With a count of 0 the loop does not run, so `count - 1` is never
    // evaluated.
    size_t written = count + count % 2;
    if (out.begin(kStunUnknownAttributes, 2 * written)) {
      for (size_t i = 0; i < written; ++i) out.put16(r.unknownAttributes.types[i < count ? i : count - 1]);
    }
  }
  if (r.hasReflectedFrom) writeAddress(out, kStunReflectedFrom, r.reflectedFrom);
  if (r.hasNonce) writeText(out, kStunNonce, r.nonce);
  if (r.hasRealm) writeText(out, kStunRealm, r.realm);
  if (r.hasXorMappedAddress) {
    // The record holds the plain address; on the wire it travels XORed, as the parser expects.
    writeAddress(out, kStunXorMappedAddress, r.xorMappedAddress, static_cast<uint16_t>(kStunMagicCookie >> 16),
                 kStunMagicCookie);
  }
  if (r.hasPriority) write32(out, kStunPriority, r.priority);
  if (r.hasUseCandidate) writeFlag(out, kStunUseCandidate);
  if (r.hasIceControlled) write64(out, kStunIceControlled, r.iceControlled);
  if (r.hasIceControlling) write64(out, kStunIceControlling, r.iceControlling);
  if (r.hasSoftware) writeText(out, kStunSoftware, r.software);

  size_t passwordLength = password.length < StunTextValue::kMax ? password.length : StunTextValue::kMax;
  // room() stays last in this condition because it marks the output as failed when space is short,
  // which must not happen to a message that needs no MAC. The 24 bytes are the 4-byte attribute
  // header plus the 20-byte SHA-1 result.
  if (r.hasMessageIntegrity && passwordLength > 0 && r.hasUsername && out.room(24)) {
    // The MAC covers the header, so its length field must already count this attribute: with 28
    // bytes written so far it becomes 28 - 20 + 24 = 32. The MAC is computed afresh, and the
    // record's own `messageIntegrity` bytes are not used.
    out.setHeaderLength(out.size() - kStunHeaderSize + 24);
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned macLength = 0;
    // No MAC (OpenSSL unavailable) is no message: never 20 bytes of whatever the stack held.
    if (!HMAC(EVP_sha1(), password.value, static_cast<int>(passwordLength), out.data(), out.size(), mac,
              &macLength) ||
        macLength != 20)
      return 0;
    if (out.begin(kStunMessageIntegrity, 20)) out.putBytes(mac, 20);
  }
  // This attribute has to remain the last one, since stunFingerprintMatches looks for it in the
  // final 8 bytes. Its CRC also covers the MAC, so it cannot be computed any earlier.
  if (r.hasFingerprint && out.room(8)) {
    out.setHeaderLength(out.size() - kStunHeaderSize + 8);
    uint32_t crc = static_cast<uint32_t>(crc32(0L, out.data(), static_cast<uInt>(out.size())));
    write32(out, kStunFingerprint, crc ^ kStunFingerprintXor);
  }
  // A failed output may hold fewer than the 4 bytes that setHeaderLength touches, or none at all
  // for a null buffer, so the test must come before that call.
  if (!out.ok()) return 0;
  out.setHeaderLength(out.size() - kStunHeaderSize);
  return out.size();
}

void stunBuildBindingRequest(StunMessageRecord* record, std::string_view username, bool changeIp, bool changePort,
                             unsigned id) {
  if (record == nullptr) return;
  std::memset(record, 0, sizeof *record);
  record->messageType = kStunBindingRequest;
  record->magicCookie = kStunMagicCookie;
  fillRandom(record->transactionId, sizeof record->transactionId);
  // Only the low 8 bits of `id` are kept, so 257 stores 1; the other eleven bytes stay random. It
  // has to follow fillRandom, which would otherwise overwrite it.
  if (id != 0) record->transactionId[0] = static_cast<uint8_t>(id);
  if (changeIp || changePort) {
    record->hasChangeRequest = true;
    // The two bits combine, so asking for both changes gives 6.
    record->changeRequest = (changeIp ? kStunChangeIp : 0) | (changePort ? kStunChangePort : 0);
  }
  if (!username.empty()) {
    record->hasUsername = true;
    record->username = stunText(username);
  }
}

bool stunReadHostText(std::string_view text, uint32_t* address, uint16_t* port, int defaultPort) {
  if (address == nullptr || port == nullptr) return false;
  text = text.substr(0, 511);
  size_t colon = text.find(':');
  // Without a colon `colon` is npos, and substr then takes the whole text as the host.
  std::string_view host = text.substr(0, colon);
  long value = defaultPort;
  if (colon != std::string_view::npos) {
    std::string_view digits = text.substr(colon + 1);
    bool numeric = !digits.empty();
    long parsed = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') {
        numeric = false;
        break;
      }
      // Accumulation stops once the value is above 65535, so a long run of digits cannot overflow;
      // the range test below then rejects it.
      if (parsed <= 65535) parsed = parsed * 10 + (c - '0');
    }
    if (numeric) value = parsed;
  }
  // The default port goes through the same test, so a `defaultPort` of 0 makes text without a port
  // fail. A numeric port out of range, such as 80, fails as well and does not fall back to the
  // default.
  if (value < 1024 || value > 65534) return false;
  // inet_pton needs a NUL-terminated string, which a view into the middle of `text` does not
  // provide.
  std::string hostText(host);
  in_addr parsedAddress{};
  if (inet_pton(AF_INET, hostText.c_str(), &parsedAddress) != 1) return false;
  *address = ntohl(parsedAddress.s_addr);
  *port = static_cast<uint16_t>(value);
  return true;
}

uint64_t stunRandomTieBreaker() {
  uint64_t value = 0;
  fillRandom(&value, sizeof value);
  return value;
}

bool stunFingerprintMatches(const uint8_t* bytes, size_t length) {
  // The smallest match is a bare 20-byte header followed by the 8-byte attribute; the check also
  // keeps the offset below from going before the buffer.
  if (bytes == nullptr || length < kStunHeaderSize + 8) return false;
  const uint8_t* attribute = bytes + length - 8;
  if (get16(attribute) != kStunFingerprint || get16(attribute + 2) != 4) return false;
  // The CRC stops just short of the attribute but includes the header, whose length field already
  // counts these 8 bytes, exactly as stunWriteMessage sets it before its own CRC.
  uint32_t crc = static_cast<uint32_t>(crc32(0L, bytes, static_cast<uInt>(length - 8)));
  return (crc ^ kStunFingerprintXor) == get32(attribute + 4);
}

StunTextValue stunText(std::string_view text) {
  StunTextValue t{};
  // The cut is made by bytes, so a multi-byte character at the limit may be split. Together with
  // the NUL, 513 bytes fill the array exactly.
  size_t length = text.size() < StunTextValue::kMax ? text.size() : StunTextValue::kMax;
  std::memcpy(t.value, text.data(), length);
  t.value[length] = '\0';
  t.length = static_cast<uint16_t>(length);
  return t;
}

}  // namespace qx
