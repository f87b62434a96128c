/*
 * Reads and writes the small records of an SDP description: connection, time, bandwidth and key.
 * Constructors taking text split it into fields and throw SdpExceptions with a code on which the
 * parser decides whether to skip the line or refuse the text. The write methods go the other way
 * and append their lines to a shared SdpWriter, which fills either a fixed buffer or a string and
 * carries the flag that hides keys.
 */
#include "media/sdp_records.h"

#include <charconv>
#include <cstring>

#include "media/sdp_text.h"

namespace qx {

const char kSdpRedacted[] = "***";

// ---- SdpWriter ----

SdpWriter::SdpWriter(char* buffer, size_t capacity, bool redactKeys)
    : buffer_(buffer), capacity_(capacity), redactKeys_(redactKeys) {
  // Makes the buffer a valid empty C string even if nothing is ever put.
  if (buffer_ && capacity_ > 0) buffer_[0] = '\0';
}

// Text is appended, so whatever the string already holds stays in front and is counted by size().
SdpWriter::SdpWriter(std::string* out, bool redactKeys) : out_(out), redactKeys_(redactKeys) {}

// In buffer mode, text that does not fit is cut without a sign to the caller. No terminator is
// written here; finish() does that.
SdpWriter& SdpWriter::put(std::string_view text) {
  if (out_) {
    out_->append(text);
    return *this;
  }
  if (capacity_ == 0) return *this;
  // With capacity 8 and length 5 there is room for 2, so "abc" adds "ab". The length never passes
  // capacity - 1, which keeps this subtraction from wrapping.
  size_t room = capacity_ - 1 - length_;  // one place stays for the terminator
  size_t n = text.size() < room ? text.size() : room;
  if (n > 0) {
    std::memcpy(buffer_ + length_, text.data(), n);
    length_ += n;
  }
  return *this;
}

SdpWriter& SdpWriter::putInt(long long value) {
  // The longest 64-bit number takes 20 characters with its sign, so the conversion cannot run out
  // of room and its error code is not looked at.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return put(std::string_view(digits, static_cast<size_t>(end - digits)));
}

SdpWriter& SdpWriter::putUInt(unsigned long long value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return put(std::string_view(digits, static_cast<size_t>(end - digits)));
}

size_t SdpWriter::size() const { return out_ ? out_->size() : length_; }

// The view points into the buffer or the target string and holds only as long as that is neither
// changed nor freed.
std::string_view SdpWriter::finish() {
  if (out_) return *out_;
  if (capacity_ == 0) return std::string_view();
  buffer_[length_] = '\0';
  return std::string_view(buffer_, length_);
}

// ---- SdpMulticastAddress / SdpConnection ----

void SdpMulticastAddress::assign(const SdpMulticastAddress& other) {
  address_ = other.address_;
  ttl_ = other.ttl_;
  count_ = other.count_;
}

void SdpMulticastAddress::setTtl(int ttl) {
  // A value outside one byte is ignored and the earlier one stays.
  if (ttl >= 0 && ttl <= 255) ttl_ = ttl;
}

// Splits at "/" first, then the front part at spaces: "IN IP4 host/127/3" gives ttl 127, count 3
// and address "host". One slash is enough to make the connection multicast.
SdpConnection::SdpConnection(std::string_view text) {
  std::string_view parts[3];
  size_t partCount = splitFields(text, '/', parts, 3);
  if (partCount >= 2) {
    SdpMulticastAddress& m = setMulticast();
    m.setTtl(readInt(parts[1]));
    if (partCount >= 3) m.setCount(readInt(parts[2]));
  }
  std::string_view fields[3];
  // Too few fields do not throw; the object keeps what it has so far.
  if (splitFields(parts[0], ' ', fields, 3) < 3) return;
  if (fields[0] != "IN") throw SdpExceptions{0};
  networkType_ = 1;
  if (fields[1] == "IP4") {
    addressType_ = 1;
  } else if (fields[1] == "IP6") {
    addressType_ = 2;
  } else {
    throw SdpExceptions{1};
  }
  // The address lives in just one of two places, and a non-null multicast_ says which. Code that
  // reads or changes it must test that pointer first.
  if (multicast_) {
    multicast_->setAddress(fields[2]);
  } else {
    address_ = fields[2];
  }
}

SdpConnection::SdpConnection(const SdpConnection& other)
    : networkType_(other.networkType_), addressType_(other.addressType_), address_(other.address_) {
  // The multicast part is owned through a unique pointer, so a copy needs its own object.
  if (other.multicast_) multicast_ = std::make_unique<SdpMulticastAddress>(*other.multicast_);
}

void SdpConnection::assign(const SdpConnection& other) {
  if (this == &other) return;
  networkType_ = other.networkType_;
  addressType_ = other.addressType_;
  if (other.multicast_) {
    setMulticast().assign(*other.multicast_);
  } else {
    // A multicast part left behind would hide the new plain address from write() and
    // isUnspecified().
    multicast_.reset();
    address_ = other.address_;
  }
}

SdpMulticastAddress& SdpConnection::setMulticast() {
  if (!multicast_) multicast_ = std::make_unique<SdpMulticastAddress>();
  return *multicast_;
}

std::string_view SdpConnection::networkTypeTextOf(int type) { return type == 1 ? "IN" : ""; }

std::string_view SdpConnection::addressTypeTextOf(int type) {
  if (type == 1) return "IP4";
  if (type == 2) return "IP6";
  return "";
}

// Replaces only the address text; address type, ttl and count stay as they were.
void SdpConnection::setUnspecified() {
  if (multicast_) {
    multicast_->setAddress("0.0.0.0");
  } else {
    address_ = "0.0.0.0";
  }
}

bool SdpConnection::isUnspecified() const {
  // This is a plain text comparison, so an IPv6 zero address does not count as unspecified.
  return (multicast_ ? multicast_->address() : address_) == "0.0.0.0";
}

void SdpConnection::write(SdpWriter& out) const {
  out.put("c=").put(networkTypeTextOf(networkType_)).put(' ').put(addressTypeTextOf(addressType_)).put(' ');
  if (multicast_) {
    out.put(multicast_->address()).put('/').putInt(multicast_->ttl());
    // The ttl is always written for multicast, the count only when positive: ttl 127 and count 3
    // give "/127/3", the form the constructor reads.
    if (multicast_->count() > 0) out.put('/').putInt(multicast_->count());
  } else {
    out.put(address_);
  }
  out.endLine();
}

std::string SdpConnection::toString() const {
  std::string line;
  SdpWriter out(&line);
  write(out);
  return line;
}

// ---- SdpTime ----

namespace {

std::string ntpSecondsText(uint32_t unixSeconds) {
  char text[16];
  // The sum is cut to 32 bits, at most ten digits, so 16 places are enough.
  auto end = std::to_chars(text, text + sizeof text, static_cast<uint32_t>(unixSeconds + kNtpEpochOffset)).ptr;
  return std::string(text, static_cast<size_t>(end - text));
}

// The value of a line: what follows its first "=", or the whole line.
std::string_view lineValue(std::string_view line) {
  size_t eq = line.find('=');
  return eq == std::string_view::npos ? line : line.substr(eq + 1);
}

}  // namespace

// Starts now; a stop of "0" means in SDP that the session has no fixed end.
SdpTime::SdpTime() : start_(ntpSecondsText(currentTimeOfDay().seconds)), stop_("0") {}

// Both arguments are Unix seconds and both are shifted, so a stop of 0 does not give the "0" of
// the default constructor.
SdpTime::SdpTime(uint32_t start, uint32_t stop) : start_(ntpSecondsText(start)), stop_(ntpSecondsText(stop)) {}

// Takes a t= line with its r= lines. Values stay text, so short forms such as "7d" are written
// back unchanged.
SdpTime::SdpTime(const std::vector<std::string_view>& lines) {
  std::vector<std::string_view> fields;
  for (std::string_view line : lines) {
    if (line.empty()) continue;
    if (line[0] == 't') {
      splitViews(fields, lineValue(line), ' ');
      if (fields.size() != 2) throw SdpExceptions{2};
      start_ = fields[0];
      stop_ = fields[1];
    } else if (line[0] == 'r') {
      splitViews(fields, lineValue(line), ' ');
      if (fields.size() < 2) throw SdpExceptions{2};
      SdpRepeatTime repeat;
      repeat.interval_ = fields[0];
      repeat.duration_ = fields[1];
      // "7d 1h 0 25h" gives interval "7d", duration "1h" and the offsets "0" and "25h".
      for (size_t i = 2; i < fields.size(); ++i) repeat.offsets_.emplace_back(fields[i]);
      repeats_.push_back(std::move(repeat));
    }
  }
}

void SdpTime::write(SdpWriter& out) const {
  out.put("t=").put(start_).put(' ').put(stop_).endLine();
  for (const SdpRepeatTime& r : repeats_) {
    out.put("r=").put(r.interval()).put(' ').put(r.duration());
    for (const std::string& offset : r.offsets_) out.put(' ').put(offset);
    out.endLine();
  }
}

// ---- SdpBandwidth ----

SdpBandwidth::SdpBandwidth(std::string_view text) {
  // "AS:512" gives kAS and 512. A missing part throws 2 and any modifier other than AS or CT
  // throws 3, the "X-" ones included.
  std::string_view fields[2];
  if (splitFields(text, ':', fields, 2) < 2) throw SdpExceptions{2};
  if (fields[0] == "AS") {
    modifier_ = kAS;
  } else if (fields[0] == "CT") {
    modifier_ = kCT;
  } else {
    throw SdpExceptions{3};
  }
  value_ = readInt(fields[1]);
}

std::string SdpBandwidth::modifierText() const {
  if (modifier_ == kAS) return "AS";
  if (modifier_ == kCT) return "CT";
  return "";
}

bool SdpBandwidth::isExperimentalModifier(std::string_view text) {
  return text.size() >= 2 && text.substr(0, 2) == "X-";
}

void SdpBandwidth::write(SdpWriter& out) const {
  out.put("b=").put(modifierText()).put(':').putInt(value_).endLine();
}

// ---- SdpEncryptionKey ----

SdpEncryptionKey::SdpEncryptionKey(std::string_view text) {
  // The uri form is handled before the split because a URI has colons of its own: "uri:sip:a" must
  // keep "sip:a" whole.
  size_t colon = text.find(':');
  if (colon != std::string_view::npos && text.substr(0, colon) == "uri") {
    method_ = kUri;
    key_ = text.substr(colon + 1);
    return;
  }
  std::string_view fields[2];
  size_t count = splitFields(text, ':', fields, 2);
  if (count == 1) {
    // Only "prompt" may stand alone, since the other methods need a key after the colon.
    if (fields[0] != "prompt") throw SdpExceptions{5};
    method_ = kPrompt;
    return;
  }
  if (count != 2) throw SdpExceptions{5};
  if (fields[0] == "clear") {
    method_ = kClear;
    key_ = fields[1];
  } else if (fields[0] == "base64") {
    method_ = kBase64;
    key_ = fields[1];
  } else if (fields[0] == "prompt") {
    method_ = kPrompt;
  } else {
    throw SdpExceptions{5};
  }
}

void SdpEncryptionKey::write(SdpWriter& out) const {
  const char* word = nullptr;
  switch (method_) {
    case kClear: word = "clear"; break;
    case kBase64: word = "base64"; break;
    case kUri: word = "uri"; break;
    // A prompt has no key, so it skips the "method:key" line below; an unknown method writes
    // nothing at all.
    case kPrompt: out.put("k=prompt").endLine(); return;
    default: return;
  }
  // Redaction replaces the key but keeps the method, as in "k=clear:***", so a log still shows
  // which kind was used.
  out.put("k=").put(word).put(':').put(out.redactKeys() ? std::string_view(kSdpRedacted) : std::string_view(key_));
  out.endLine();
}

}  // namespace qx
