// The SDP description of a call (RFC 4566) as an object model with its text writer and
// parser. The model holds no call state and takes no locks; descriptions travel between
// threads as copies (assign).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "media/sdp_records.h"

namespace qx {

// A generic a= line: name ":" value; both are cut to 255 characters.
class SdpAttribute {
 public:
  static constexpr size_t kMaxText = 255;

  SdpAttribute() = default;
  SdpAttribute(std::string_view name, std::string_view value) { setName(name); setValue(value); }
  void setName(std::string_view name) { name_ = name.substr(0, kMaxText); }
  const std::string& name() const { return name_; }
  void setValue(std::string_view value) { value_ = value.substr(0, kMaxText); }
  const std::string& value() const { return value_; }
  void write(SdpWriter& out) const;

 private:
  std::string name_;
  std::string value_;
};

// The value of `attribute` as a log may show it: an SDES "crypto" value keeps its tag and
// suite, its key material becomes kSdpRedacted; any other value comes back unchanged.
std::string redactedAttributeValue(const SdpAttribute& attribute);

// An a=rtpmap line.
class SdpRtpMap {
 public:
  void setPayloadType(int type) { payloadType_ = type; }
  int payloadType() const { return payloadType_; }
  void setEncodingName(std::string_view name) { encodingName_ = name.substr(0, SdpAttribute::kMaxText); }
  const std::string& encodingName() const { return encodingName_; }
  void setClockRate(int rate) { clockRate_ = rate; }
  int clockRate() const { return clockRate_; }
  void setChannels(int channels) { channels_ = channels; }
  int channels() const { return channels_; }
  void write(SdpWriter& out) const;

 private:
  int payloadType_ = -1;
  std::string encodingName_;
  int clockRate_ = -1;
  int channels_ = 0;
};

// Session-level attributes: four independent direction flags and the generic attributes.
class SdpAttributes {
 public:
  SdpAttributes() = default;
  SdpAttributes(const SdpAttributes& other);
  SdpAttributes& operator=(const SdpAttributes& other) { assign(other); return *this; }
  virtual ~SdpAttributes() = default;

  void setRecvOnly() { recvOnly_ = true; }
  void setSendOnly() { sendOnly_ = true; }
  void setSendRecv() { sendRecv_ = true; }
  void setInactive() { inactive_ = true; }
  bool isRecvOnly() const { return recvOnly_; }
  bool isSendOnly() const { return sendOnly_; }
  bool isSendRecv() const { return sendRecv_; }
  bool isInactive() const { return inactive_; }

  void addAttribute(std::unique_ptr<SdpAttribute> attribute);
  void addAttribute(std::string_view name, std::string_view value);
  void clearAttributes() { attributes_.clear(); }
  const std::vector<std::unique_ptr<SdpAttribute>>& attributeList() const { return attributes_; }

  void assign(const SdpAttributes& other);
  // One a= value without its "a=": a direction word sets its flag, "name:value" adds a
  // generic attribute (value = everything after the first colon), any other word is dropped.
  void parse(std::string_view text);
  // The direction line (the first set flag of recvonly, sendonly, sendrecv, inactive), then
  // the generic attributes.
  void write(SdpWriter& out) const;

 protected:
  void writeDirection(SdpWriter& out) const;
  void writeGeneric(SdpWriter& out) const;

 private:
  bool recvOnly_ = false;
  bool sendOnly_ = false;
  bool sendRecv_ = false;
  bool inactive_ = false;
  std::vector<std::unique_ptr<SdpAttribute>> attributes_;
};

// Media-level attributes: adds the rtpmaps.
class MediaAttributes : public SdpAttributes {
 public:
  MediaAttributes() = default;
  MediaAttributes(const MediaAttributes& other) = default;
  MediaAttributes& operator=(const MediaAttributes& other) { assign(other); return *this; }
  ~MediaAttributes() override = default;

  void addRtpMap(const SdpRtpMap& map) { rtpMaps_.push_back(map); }
  void clearRtpMaps() { rtpMaps_.clear(); }
  const std::vector<SdpRtpMap>& rtpMapList() const { return rtpMaps_; }

  // As SdpAttributes::assign; the rtpmaps are replaced only when `other` has some.
  void assign(const MediaAttributes& other);
  // An rtpmap value (throws code 2 with fewer than two fields) or any other a= value.
  void parse(std::string_view text);
  // The rtpmaps, the direction line, the generic attributes.
  void write(SdpWriter& out) const;

 private:
  std::vector<SdpRtpMap> rtpMaps_;
};

// One m= section.
class SdpMediaDescription {
 public:
  // Protocol codes; 0 and unknown values have no text.
  static constexpr int kProtoNone = 0;
  static constexpr int kRtpAvp = 1;
  static constexpr int kRtpSavp = 2;
  static constexpr int kRtpSavpf = 3;
  static constexpr int kUdp = 4;
  static constexpr int kUdpTlsRtpSavpf = 5;

  SdpMediaDescription() = default;
  // A section that starts empty and takes everything of `other`, formats included.
  SdpMediaDescription(const SdpMediaDescription& other);
  SdpMediaDescription(SdpMediaDescription&& other) noexcept = default;
  SdpMediaDescription& operator=(const SdpMediaDescription&) = delete;
  // Reads an m= line and the lines of its section; throws SdpExceptions (code 2 for a short
  // m= line, 4 for a line a section cannot hold, 6 for a bad a=, b= or c= line).
  explicit SdpMediaDescription(const std::vector<std::string_view>& lines)
      : SdpMediaDescription(lines.data(), lines.size()) {}
  SdpMediaDescription(const std::string_view* lines, size_t count);

  // Copies everything; the formats only when `other` has at least one.
  void assign(const SdpMediaDescription& other);

  int mediaCode() const { return mediaCode_; }
  // Changes only the name: "audio" (1), "video" (2), "unknown" (any other).
  void setMediaType(int code);
  // Sets the name and the code that goes with it (1 audio, 2 video, 0 other).
  void setMediaName(std::string_view name);
  std::string mediaName() const { return mediaName_; }
  void setPort(int port) { port_ = port; }
  int port() const { return port_; }
  void setPortCount(int count) { portCount_ = count; }
  int portCount() const { return portCount_; }
  void setProtocol(std::string_view text);
  void setProtocolCode(int code) { protocol_ = code; }
  int protocolCode() const { return protocol_; }
  // Code 1 only for an even port within 1024..65535, code 4 for any port within it.
  void setProtocolIfPortValid(int code);
  std::string protocolText() const;
  static std::string_view protocolTextOf(int code);
  // The code of an exact protocol text, kProtoNone for any other.
  static int protocolCodeOf(std::string_view text);

  // Appends the text, and its leading number (from at most 15 characters) when it has one.
  void addFormat(std::string_view text);
  void addFormatNumber(int number);
  void clearFormats();
  const std::vector<std::string>& formatTexts() const { return formatTexts_; }
  const std::vector<int>& numericFormats() const { return formatNumbers_; }
  const std::vector<std::string>* formatTextsOrNull() const { return formatTexts_.empty() ? nullptr : &formatTexts_; }
  const std::vector<int>* numericFormatsOrNull() const { return formatNumbers_.empty() ? nullptr : &formatNumbers_; }

  void setAttributes(const MediaAttributes& attributes);
  MediaAttributes* attributes() { return attributes_.get(); }
  const MediaAttributes* attributes() const { return attributes_.get(); }
  // Creates the attributes on first use.
  MediaAttributes& mutableAttributes();
  void setConnection(const SdpConnection& connection);
  const SdpConnection* connection() const { return connection_.get(); }
  void setBandwidth(const SdpBandwidth& bandwidth);
  const SdpBandwidth* bandwidth() const { return bandwidth_.get(); }
  void setEncryptionKey(const SdpEncryptionKey& key);
  const SdpEncryptionKey* encryptionKey() const { return key_.get(); }
  void setTitle(std::string_view title) { title_ = title; }
  const std::string& title() const { return title_; }

  void write(SdpWriter& out) const;

 private:
  int mediaCode_ = 1;
  std::string mediaName_ = "audio";
  int port_ = -1;
  int portCount_ = 0;
  int protocol_ = kRtpAvp;
  std::vector<std::string> formatTexts_;
  std::vector<int> formatNumbers_;
  std::unique_ptr<MediaAttributes> attributes_;
  std::unique_ptr<SdpConnection> connection_;
  std::unique_ptr<SdpBandwidth> bandwidth_;
  std::unique_ptr<SdpEncryptionKey> key_;
  std::string title_;
};

// One SDP description with its session-level fields and its media sections.
class SdpSession {
 public:
  static constexpr size_t kTextCapacity = 6144;

  SdpSession();
  SdpSession(const SdpSession& other);
  SdpSession& operator=(const SdpSession& other) { return assign(other); }
  ~SdpSession();

  // Deep copy, content flag included; the template kind stays.
  SdpSession& assign(const SdpSession& other);

  // The SDP text (CRLF line ends), empty while the description has no content. Written into
  // the session's own buffer and cut to kTextCapacity - 1 characters.
  std::string toString();
  // The same text with key material (SDES crypto keys, k= keys) replaced by kSdpRedacted:
  // the form for logs. Leaves the session's buffer alone.
  std::string toRedactedString() const;

  // Reads SDP text into this description; false when the text is refused. Never throws.
  bool parse(std::string_view text);
  // The same on lines already split (without their line ends).
  bool parseLines(const std::vector<std::string>& lines);

  bool hasContent() const { return content_; }
  int protocolVersion() const { return protocolVersion_; }
  void setOriginUser(std::string_view user);
  const std::string& originUser() const { return originUser_; }
  void setSessionId(uint32_t id);
  uint32_t sessionId() const { return sessionId_; }
  void setSessionVersion(uint32_t version);
  uint32_t sessionVersion() const { return sessionVersion_; }
  int originNetworkType() const { return originNetworkType_; }
  void setOriginNetworkType(int type) { originNetworkType_ = type; }
  int originAddressType() const { return originAddressType_; }
  void setOriginAddressType(int type) { originAddressType_ = type; }
  void setOriginAddress(std::string_view address) { originAddress_ = address; }
  std::string originAddress() const { return originAddress_; }
  void setSessionName(std::string_view name) { sessionName_ = name; }
  void setSessionNameText(const char* name) { sessionName_ = name ? name : ""; }
  std::string sessionName() const { return sessionName_; }
  void setInformation(std::string_view text) { information_ = text; }
  const std::string& information() const { return information_; }
  void setUri(std::string_view text) { uri_ = text; }
  const std::string& uri() const { return uri_; }
  void addEmail(std::string_view address) { emails_.emplace_back(address); }
  const std::vector<std::string>& emails() const { return emails_; }
  void addPhone(std::string_view number) { phones_.emplace_back(number); }
  const std::vector<std::string>& phones() const { return phones_; }

  void setConnection(const SdpConnection& connection);
  SdpConnection* connection() { return connection_.get(); }
  const SdpConnection* connection() const { return connection_.get(); }
  void setConnectionUnspecified();
  bool isConnectionUnspecified() const;
  void setBandwidth(const SdpBandwidth& bandwidth);
  const SdpBandwidth* bandwidth() const { return bandwidth_.get(); }
  void setEncryptionKey(const SdpEncryptionKey& key);
  const SdpEncryptionKey* encryptionKey() const { return key_.get(); }
  void setAttributes(const SdpAttributes& attributes);
  const SdpAttributes* attributes() const { return attributes_.get(); }
  // Creates the session attributes on first use.
  SdpAttributes& mutableAttributes();

  void clearTimes();
  void addTime(const SdpTime& time);
  std::vector<SdpTime> copyTimes() const { return times_; }
  const std::vector<SdpTime>& times() const { return times_; }
  void addZoneAdjustment(const SdpZoneAdjustment& adjustment) { zones_.push_back(adjustment); }
  const std::vector<SdpZoneAdjustment>& zoneAdjustments() const { return zones_; }

  // Appends a copy of `media`.
  void addMedia(const SdpMediaDescription& media);
  void addMedia(SdpMediaDescription&& media);
  void clearMedia() { media_.clear(); }
  // The sections in order; the session keeps them.
  std::vector<SdpMediaDescription*> copyMediaList() const;
  const std::vector<std::unique_ptr<SdpMediaDescription>>& mediaList() const { return media_; }

  void reset();
  // Kind 1 fills the minimal template: origin user and session name "-", c=IN IP4 0.0.0.0,
  // b=AS:64, one time description and one default audio section.
  void setTemplateKind(int kind);
  int templateKind() const { return templateKind_; }
  bool isValid(int kind) const;

 private:
  // Writes the text into `buffer` (kTextCapacity characters) and returns a copy of it.
  std::string writeText(char* buffer, bool redactKeys) const;
  bool parseViews(const std::vector<std::string_view>& lines);

  char text_[kTextCapacity];
  bool content_ = false;
  int templateKind_ = 0;
  int protocolVersion_ = 0;
  std::string originUser_ = "-";
  uint32_t sessionId_;
  uint32_t sessionVersion_;
  int originNetworkType_ = 1;
  int originAddressType_ = 1;
  std::string originAddress_ = "0.0.0.0";
  std::string sessionName_;
  std::string information_;
  std::string uri_;
  std::vector<std::string> emails_;
  std::vector<std::string> phones_;
  std::unique_ptr<SdpConnection> connection_;
  std::unique_ptr<SdpBandwidth> bandwidth_;
  std::vector<SdpTime> times_;
  std::vector<SdpZoneAdjustment> zones_;
  std::unique_ptr<SdpEncryptionKey> key_;
  std::unique_ptr<SdpAttributes> attributes_;
  std::vector<std::unique_ptr<SdpMediaDescription>> media_;
};

}  // namespace qx
