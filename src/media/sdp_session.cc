/*
 * Holds, copies and writes an SDP description: a session owns its media sections, and both own
 * optional connection, bandwidth, key and attribute parts that stay null until set. Copying goes
 * top down through the assign methods, so two descriptions share no parts. Writing also goes top
 * down: one SdpWriter passes from the session through every part, carrying the buffer limit and
 * the redaction choice. The session's content flag decides whether there is text at all. Single a=
 * values are read here too, into direction flags, rtpmaps or generic attributes.
 */
#include "media/sdp_session.h"

#include <cstring>

#include "media/sdp_text.h"

namespace qx {

namespace {

// Makes an optional part match its source: a null source drops the target, a missing target is
// copy-constructed, and an existing one is assigned in place, so pointers to it stay good. The
// last two can differ: MediaAttributes::assign keeps the old rtpmaps when the source has none,
// while a new copy has none either.
template <typename T>
void copyOwned(std::unique_ptr<T>& target, const std::unique_ptr<T>& source) {
  if (!source) {
    target.reset();
  } else if (!target) {
    target = std::make_unique<T>(*source);
  } else {
    target->assign(*source);
  }
}

}  // namespace

std::string redactedAttributeValue(const SdpAttribute& attribute) {
  if (!equalsNoCase(attribute.name(), "crypto")) return attribute.value();
  // "tag suite key-params [session-params]": tag and suite say nothing about the key.
  std::string_view value = attribute.value();
  // For "1 SUITE inline:abc" the blanks are at 1 and 7, so the first eight characters, "1 SUITE ",
  // are kept and the placeholder follows. With fewer than two blanks nothing is kept, because the
  // key can't be told from the rest.
  size_t first = value.find(' ');
  size_t second = first == std::string_view::npos ? first : value.find(' ', first + 1);
  std::string out;
  if (second != std::string_view::npos) out.assign(value.substr(0, second + 1));
  return out + kSdpRedacted;
}

// ---- SdpAttribute / SdpRtpMap ----

void SdpAttribute::write(SdpWriter& out) const {
  // The colon is written even for an empty value, so such an attribute comes out as "a=name:".
  out.put("a=").put(name_).put(':');
  if (out.redactKeys()) {
    out.put(redactedAttributeValue(*this));
  } else {
    out.put(value_);
  }
  out.endLine();
}

void SdpRtpMap::write(SdpWriter& out) const {
  out.put("a=rtpmap:").putInt(payloadType_).put(' ').put(encodingName_).put('/').putInt(clockRate_);
  // A channel count of 0 means none was given and leaves the last field out: "opus/48000/2" with
  // two channels, "PCMU/8000" with none.
  if (channels_ > 0) out.put('/').putInt(channels_);
  out.endLine();
}

// ---- SdpAttributes / MediaAttributes ----

SdpAttributes::SdpAttributes(const SdpAttributes& other) { assign(other); }

void SdpAttributes::addAttribute(std::unique_ptr<SdpAttribute> attribute) {
  // Dropping null here keeps the list free of null entries, which assign and writeGeneric
  // dereference without a check.
  if (attribute) attributes_.push_back(std::move(attribute));
}

void SdpAttributes::addAttribute(std::string_view name, std::string_view value) {
  if (attributes_.empty()) attributes_.reserve(8);  // sections carry several; skip the small steps
  attributes_.push_back(std::make_unique<SdpAttribute>(name, value));
}

void SdpAttributes::assign(const SdpAttributes& other) {
  // Without this check, assigning an object to itself would clear the list before the loop could
  // copy from it.
  if (this == &other) return;
  recvOnly_ = other.recvOnly_;
  sendOnly_ = other.sendOnly_;
  sendRecv_ = other.sendRecv_;
  inactive_ = other.inactive_;
  attributes_.clear();
  attributes_.reserve(other.attributes_.size());
  for (const auto& a : other.attributes_) attributes_.push_back(std::make_unique<SdpAttribute>(*a));
}

// The colon is looked for first, so a direction word counts only when it stands alone. Flags are
// set and never cleared here, so two different direction lines leave two flags set.
void SdpAttributes::parse(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    if (text == "recvonly") {
      recvOnly_ = true;
    } else if (text == "sendrecv") {
      sendRecv_ = true;
    } else if (text == "sendonly") {
      sendOnly_ = true;
    } else if (text == "inactive") {
      inactive_ = true;
    }
    return;  // any other single word carries nothing this model keeps
  }
  addAttribute(text.substr(0, colon), text.substr(colon + 1));
}

// At most one line is written, however many flags are set: with both recvonly and sendrecv set,
// only a=recvonly appears. With no flag set there is no direction line.
void SdpAttributes::writeDirection(SdpWriter& out) const {
  if (recvOnly_) {
    out.put("a=recvonly").endLine();
  } else if (sendOnly_) {
    out.put("a=sendonly").endLine();
  } else if (sendRecv_) {
    out.put("a=sendrecv").endLine();
  } else if (inactive_) {
    out.put("a=inactive").endLine();
  }
}

void SdpAttributes::writeGeneric(SdpWriter& out) const {
  for (const auto& a : attributes_) a->write(out);
}

void SdpAttributes::write(SdpWriter& out) const {
  writeDirection(out);
  writeGeneric(out);
}

// Hides the base method rather than overriding it, as parse and write do too. A call through an
// SdpAttributes reference runs the base version and passes over the rtpmaps.
void MediaAttributes::assign(const MediaAttributes& other) {
  if (this == &other) return;
  SdpAttributes::assign(other);
  if (!other.rtpMaps_.empty()) rtpMaps_ = other.rtpMaps_;
}

// "rtpmap:96 opus/48000/2" gives payload type 96, name "opus", clock rate 48000 and 2 channels. A
// missing slash makes find return npos, and substr then takes the whole rest; fields not present
// keep the SdpRtpMap defaults. The map is appended last, so a line that throws leaves the list as
// it was.
void MediaAttributes::parse(std::string_view text) {
  static constexpr std::string_view kRtpMap = "rtpmap:";
  size_t at = text.find(kRtpMap);
  if (at == std::string_view::npos) {
    SdpAttributes::parse(text);
    return;
  }
  std::string_view rest = text.substr(at + kRtpMap.size());
  size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) throw SdpExceptions{2};
  std::string_view codec = rest.substr(blank + 1);
  codec = codec.substr(0, codec.find(' '));  // further fields are ignored

  SdpRtpMap map;
  map.setPayloadType(readInt(rest.substr(0, blank)));
  size_t slash = codec.find('/');
  map.setEncodingName(codec.substr(0, slash));
  if (slash != std::string_view::npos) {
    std::string_view numbers = codec.substr(slash + 1);
    size_t slash2 = numbers.find('/');
    map.setClockRate(readInt(numbers.substr(0, slash2)));
    if (slash2 != std::string_view::npos) {
      std::string_view channels = numbers.substr(slash2 + 1);
      map.setChannels(readInt(channels.substr(0, channels.find('/'))));
    }
  }
  if (rtpMaps_.empty()) rtpMaps_.reserve(8);
  rtpMaps_.push_back(std::move(map));
}

void MediaAttributes::write(SdpWriter& out) const {
  for (const SdpRtpMap& map : rtpMaps_) map.write(out);
  writeDirection(out);
  writeGeneric(out);
}

// ---- SdpMediaDescription ----

SdpMediaDescription::SdpMediaDescription(const SdpMediaDescription& other) { assign(other); }

void SdpMediaDescription::assign(const SdpMediaDescription& other) {
  if (this == &other) return;
  mediaCode_ = other.mediaCode_;
  mediaName_ = other.mediaName_;
  port_ = other.port_;
  portCount_ = other.portCount_;
  protocol_ = other.protocol_;
  title_ = other.title_;
  // Texts and numbers are replaced together, even when the new texts yield no numbers, so that the
  // numbers belong to the texts beside them.
  if (!other.formatTexts_.empty()) {
    formatTexts_ = other.formatTexts_;
    formatNumbers_ = other.formatNumbers_;
  }
  // Parts that `other` lacks are removed here, unlike the formats above, which survive an empty
  // source.
  copyOwned(attributes_, other.attributes_);
  copyOwned(connection_, other.connection_);
  copyOwned(bandwidth_, other.bandwidth_);
  copyOwned(key_, other.key_);
}

void SdpMediaDescription::setMediaType(int code) {
  mediaName_ = code == 1 ? "audio" : code == 2 ? "video" : "unknown";
}

void SdpMediaDescription::setMediaName(std::string_view name) {
  mediaName_ = name;
  mediaCode_ = name == "audio" ? 1 : name == "video" ? 2 : 0;
}

void SdpMediaDescription::setProtocol(std::string_view text) {
  // A media name in place of a protocol selects RTP/AVP. Any unknown text stores kProtoNone
  // instead of keeping the previous code.
  protocol_ = (text == "audio" || text == "video") ? kRtpAvp : protocolCodeOf(text);
}

int SdpMediaDescription::protocolCodeOf(std::string_view text) {
  // Relies on the codes being consecutive from kRtpAvp to kUdpTlsRtpSavpf. A code added after the
  // last one needs this bound moved as well as a case in protocolTextOf.
  for (int code = kRtpAvp; code <= kUdpTlsRtpSavpf; ++code) {
    if (text == protocolTextOf(code)) return code;
  }
  return kProtoNone;
}

// Set the port first, since the default of -1 fails the range. Port 5004 accepts code 1, while
// 5005 accepts only code 4; a refused or different code leaves the protocol unchanged without
// notice.
void SdpMediaDescription::setProtocolIfPortValid(int code) {
  bool inRange = port_ >= 1024 && port_ <= 65535;
  if (code == kRtpAvp && inRange && port_ % 2 == 0) {
    protocol_ = kRtpAvp;
  } else if (code == kUdp && inRange) {
    protocol_ = kUdp;
  }
}

std::string_view SdpMediaDescription::protocolTextOf(int code) {
  switch (code) {
    case kRtpAvp: return "RTP/AVP";
    case kRtpSavp: return "RTP/SAVP";
    case kRtpSavpf: return "RTP/SAVPF";
    case kUdp: return "UDP";
    case kUdpTlsRtpSavpf: return "UDP/TLS/RTP/SAVPF";
    default: return "";
  }
}

std::string SdpMediaDescription::protocolText() const { return std::string(protocolTextOf(protocol_)); }

// A text without a leading number goes into the text list alone, so the two lists can differ in
// length and an index into one doesn't fit the other.
void SdpMediaDescription::addFormat(std::string_view text) {
  formatTexts_.emplace_back(text);
  size_t consumed = 0;
  int number = readInt(text.substr(0, 15), &consumed);
  if (consumed > 0) formatNumbers_.push_back(number);
}

void SdpMediaDescription::addFormatNumber(int number) {
  formatTexts_.push_back(std::to_string(number));
  formatNumbers_.push_back(number);
}

void SdpMediaDescription::clearFormats() {
  // Swapping with an empty temporary also frees the storage, which clear() would keep.
  std::vector<std::string>().swap(formatTexts_);
  std::vector<int>().swap(formatNumbers_);
}

void SdpMediaDescription::setAttributes(const MediaAttributes& attributes) { mutableAttributes().assign(attributes); }

MediaAttributes& SdpMediaDescription::mutableAttributes() {
  if (!attributes_) attributes_ = std::make_unique<MediaAttributes>();
  return *attributes_;
}

void SdpMediaDescription::setConnection(const SdpConnection& connection) {
  if (!connection_) connection_ = std::make_unique<SdpConnection>();
  connection_->assign(connection);
}

void SdpMediaDescription::setBandwidth(const SdpBandwidth& bandwidth) {
  if (!bandwidth_) bandwidth_ = std::make_unique<SdpBandwidth>();
  *bandwidth_ = bandwidth;
}

void SdpMediaDescription::setEncryptionKey(const SdpEncryptionKey& key) {
  if (!key_) key_ = std::make_unique<SdpEncryptionKey>();
  key_->assign(key);
}

// The lines follow the order RFC 4566 sets for a section: m=, i=, c=, b=, k=, a=. A port count
// above 0 is joined to the port, as in "m=audio 5004/2 RTP/AVP 0".
void SdpMediaDescription::write(SdpWriter& out) const {
  out.put("m=").put(mediaName_).put(' ').putInt(port_);
  if (portCount_ > 0) out.put('/').putInt(portCount_);
  out.put(' ').put(protocolTextOf(protocol_));
  for (const std::string& format : formatTexts_) out.put(' ').put(format);
  out.endLine();
  if (!title_.empty()) out.put("i=").put(title_).endLine();
  if (connection_) connection_->write(out);
  if (bandwidth_) bandwidth_->write(out);
  if (key_) key_->write(out);
  if (attributes_) attributes_->write(out);
}

// ---- SdpSession ----

SdpSession::SdpSession() {
  text_[0] = '\0';
  // Origin ids are 1900-based like the times; each field reads the clock on its own.
  sessionId_ = currentTimeOfDay().seconds + kNtpEpochOffset;
  sessionVersion_ = currentTimeOfDay().seconds + kNtpEpochOffset;
  // Starts with one time description, since isValid refuses a session without any. It is added
  // directly, not through addTime, so the content flag stays false and a new session writes empty
  // text.
  times_.emplace_back();
}

// The delegated constructor first gives the buffer and the template kind, which assign doesn't
// copy, their starting values.
SdpSession::SdpSession(const SdpSession& other) : SdpSession() { assign(other); }

SdpSession::~SdpSession() = default;

SdpSession& SdpSession::assign(const SdpSession& other) {
  if (this == &other) return *this;
  protocolVersion_ = other.protocolVersion_;
  originUser_ = other.originUser_;
  sessionId_ = other.sessionId_;
  sessionVersion_ = other.sessionVersion_;
  originNetworkType_ = other.originNetworkType_;
  originAddressType_ = other.originAddressType_;
  originAddress_ = other.originAddress_;
  sessionName_ = other.sessionName_;
  information_ = other.information_;
  uri_ = other.uri_;
  emails_ = other.emails_;
  phones_ = other.phones_;
  copyOwned(connection_, other.connection_);
  copyOwned(bandwidth_, other.bandwidth_);
  copyOwned(key_, other.key_);
  copyOwned(attributes_, other.attributes_);
  times_ = other.times_;
  zones_ = other.zones_;
  // Each section is copied into a fresh description, so one without formats stays without.
  media_.clear();
  media_.reserve(other.media_.size());
  for (const auto& m : other.media_) media_.push_back(std::make_unique<SdpMediaDescription>(*m));
  // The buffer still holds text of the old description; it is emptied rather than copied because
  // toString builds it anew.
  text_[0] = '\0';
  content_ = other.content_;
  return *this;
}

// Raises the content flag, without which writeText returns an empty string. setConnection,
// setBandwidth and addMedia don't touch it, so a new session given only those still has no text.
void SdpSession::setOriginUser(std::string_view user) {
  originUser_ = user;
  content_ = true;
}

void SdpSession::setSessionId(uint32_t id) {
  sessionId_ = id;
  content_ = true;
}

void SdpSession::setSessionVersion(uint32_t version) {
  sessionVersion_ = version;
  content_ = true;
}

void SdpSession::setConnection(const SdpConnection& connection) {
  if (!connection_) connection_ = std::make_unique<SdpConnection>();
  connection_->assign(connection);
}

// Acts on the session-level c= line alone: without one nothing happens, and connections inside
// media sections keep their addresses.
void SdpSession::setConnectionUnspecified() {
  if (connection_) connection_->setUnspecified();
}

bool SdpSession::isConnectionUnspecified() const { return connection_ && connection_->isUnspecified(); }

void SdpSession::setBandwidth(const SdpBandwidth& bandwidth) {
  if (!bandwidth_) bandwidth_ = std::make_unique<SdpBandwidth>();
  bandwidth_->setModifier(bandwidth.modifier());
  bandwidth_->setValue(bandwidth.value());
}

void SdpSession::setEncryptionKey(const SdpEncryptionKey& key) {
  if (!key_) key_ = std::make_unique<SdpEncryptionKey>();
  key_->assign(key);
}

void SdpSession::setAttributes(const SdpAttributes& attributes) { mutableAttributes().assign(attributes); }

SdpAttributes& SdpSession::mutableAttributes() {
  if (!attributes_) attributes_ = std::make_unique<SdpAttributes>();
  return *attributes_;
}

// Also lowers the content flag, so the text is empty until addTime or one of the origin setters
// raises it again.
void SdpSession::clearTimes() {
  times_.clear();
  content_ = false;
}

void SdpSession::addTime(const SdpTime& time) {
  times_.push_back(time);
  content_ = true;
}

void SdpSession::addMedia(const SdpMediaDescription& media) {
  media_.push_back(std::make_unique<SdpMediaDescription>(media));
}

void SdpSession::addMedia(SdpMediaDescription&& media) {
  media_.push_back(std::make_unique<SdpMediaDescription>(std::move(media)));
}

// Only the list is a copy, so callers must not delete the entries. Adding sections leaves the
// pointers good, as each section has its own allocation; clearMedia, reset and assign to this
// session end their life.
std::vector<SdpMediaDescription*> SdpSession::copyMediaList() const {
  std::vector<SdpMediaDescription*> list;
  list.reserve(media_.size());
  for (const auto& m : media_) list.push_back(m.get());
  return list;
}

// Destroys the optional parts and the sections, so pointers obtained earlier from connection() or
// copyMediaList() must not be used afterwards.
void SdpSession::reset() {
  templateKind_ = 0;
  protocolVersion_ = 0;
  originUser_ = "-";
  sessionId_ = currentTimeOfDay().seconds;
  sessionVersion_ = currentTimeOfDay().seconds;
  originNetworkType_ = 1;
  originAddressType_ = 1;
  originAddress_ = "0.0.0.0";
  sessionName_ = "-";
  connection_.reset();
  attributes_.reset();
  bandwidth_.reset();
  key_.reset();
  times_.clear();
  times_.emplace_back();
  content_ = false;
  media_.clear();
  zones_.clear();
  phones_.clear();
  emails_.clear();
  uri_.clear();
  information_.clear();
}

// Kinds other than 1 are just recorded. The template section is appended to those already present,
// so start from a new or reset session to get exactly one.
void SdpSession::setTemplateKind(int kind) {
  templateKind_ = kind;
  if (kind != 1) return;
  setOriginUser("-");
  sessionName_ = "-";
  setConnection(SdpConnection());
  setBandwidth(SdpBandwidth());
  // This order matters: clearTimes lowers the content flag and addTime raises it again, so the
  // finished template has text.
  clearTimes();
  addTime(SdpTime());
  addMedia(SdpMediaDescription());
}

// Kind 0 asks for the basics: a time, version 0 and origin types that are set. Kind 1 asks for the
// template's shape, though the bandwidth value is free and only the first section is examined.
// Kinds other than these two pass unchecked.
bool SdpSession::isValid(int kind) const {
  if (kind == 0) {
    return !times_.empty() && protocolVersion_ == 0 && originNetworkType_ != 0 && originAddressType_ != 0;
  }
  if (kind != 1) return true;
  if (protocolVersion_ != 0 || originUser_ != "-" || originNetworkType_ != 1 || originAddressType_ != 1 ||
      sessionName_ != "-") {
    return false;
  }
  if (!connection_ || connection_->networkType() != 1 || connection_->addressType() != 1 || connection_->multicast()) {
    return false;
  }
  // The test for empty media must come before front() below, which is undefined on an empty
  // vector.
  if (!bandwidth_ || bandwidth_->modifier() != SdpBandwidth::kAS || times_.empty() || media_.empty()) return false;
  return media_.front()->mediaCode() == 1 && media_.front()->protocolCode() == SdpMediaDescription::kRtpAvp;
}

std::string SdpSession::toString() { return writeText(text_, false); }

std::string SdpSession::toRedactedString() const {
  // A heap buffer lets this method stay const and keeps 6144 characters off the stack.
  std::unique_ptr<char[]> buffer(new char[kTextCapacity]);
  return writeText(buffer.get(), true);
}

// Lines come in the order RFC 4566 sets, with times and zones between b= and k=. The writer drops
// what exceeds the buffer, so an overlong description returns shortened rather than failing.
std::string SdpSession::writeText(char* buffer, bool redactKeys) const {
  SdpWriter out(buffer, kTextCapacity, redactKeys);
  if (!content_) return std::string();
  out.put("v=").putInt(protocolVersion_).endLine();
  out.put("o=").put(originUser_).put(' ').putUInt(sessionId_).put(' ').putUInt(sessionVersion_).put(' ');
  out.put(SdpConnection::networkTypeTextOf(originNetworkType_)).put(' ');
  out.put(SdpConnection::addressTypeTextOf(originAddressType_)).put(' ').put(originAddress_).endLine();
  out.put("s=").put(sessionName_).endLine();
  if (!information_.empty()) out.put("i=").put(information_).endLine();
  if (!uri_.empty()) out.put("u=").put(uri_).endLine();
  for (const std::string& e : emails_) out.put("e=").put(e).endLine();
  for (const std::string& p : phones_) out.put("p=").put(p).endLine();
  if (connection_) connection_->write(out);
  if (bandwidth_) bandwidth_->write(out);
  for (const SdpTime& t : times_) t.write(out);
  // All adjustments share a single z= line as time and offset pairs: two of them give "z=t1 o1 t2
  // o2".
  if (!zones_.empty()) {
    out.put("z=");
    for (size_t i = 0; i < zones_.size(); ++i) {
      if (i > 0) out.put(' ');
      out.put(zones_[i].time()).put(' ').put(zones_[i].offset());
    }
    out.endLine();
  }
  if (key_) key_->write(out);
  if (attributes_) attributes_->write(out);
  for (const auto& m : media_) m->write(out);
  return std::string(out.finish());
}

}  // namespace qx
