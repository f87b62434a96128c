// The records of the SDP lines other than m= and a=: c=, t=/r=, z=, b= and k=, with the
// line each one writes and the reader of that line. Readers throw SdpExceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

// What every SDP reading operation throws; `code` tells which rule was broken:
// 0 network type not IN, 1 address type not IP4/IP6, 2 too few fields, 3 unknown bandwidth
// modifier, 4 a line a media section cannot hold, 5 unknown key method, 6 a bad a=, b= or
// c= line inside a media section.
struct SdpExceptions {
  int code;
};

// Output of the SDP writers: either a fixed buffer whose overflow is dropped (keeping room for
// the terminator) or a growing string. With `redactKeys` set, key material is left out.
class SdpWriter {
 public:
  SdpWriter(char* buffer, size_t capacity, bool redactKeys = false);
  explicit SdpWriter(std::string* out, bool redactKeys = false);

  SdpWriter& put(std::string_view text);
  SdpWriter& put(char c) { return put(std::string_view(&c, 1)); }
  SdpWriter& putInt(long long value);
  SdpWriter& putUInt(unsigned long long value);
  SdpWriter& endLine() { return put("\r\n"); }

  bool redactKeys() const { return redactKeys_; }
  // Characters written so far (in buffer mode, without the terminator).
  size_t size() const;
  // Buffer mode: terminates the text and returns it.
  std::string_view finish();

 private:
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
  size_t length_ = 0;
  std::string* out_ = nullptr;
  bool redactKeys_ = false;
};

// Placeholder that stands for key material in redacted output.
extern const char kSdpRedacted[];

class SdpMulticastAddress {
 public:
  void assign(const SdpMulticastAddress& other);
  void setAddress(std::string_view address) { address_ = address; }
  const std::string& address() const { return address_; }
  // Stores the TTL only when it lies within 0..255.
  void setTtl(int ttl);
  int ttl() const { return ttl_; }
  void setCount(int count) { count_ = count; }
  int count() const { return count_; }

 private:
  std::string address_;
  int ttl_ = 0;
  int count_ = 0;
};

class SdpConnection {
 public:
  SdpConnection() = default;
  // Reads the text after "c="; throws code 0 or 1. A text of fewer than three fields keeps
  // the defaults.
  explicit SdpConnection(std::string_view text);
  SdpConnection(const SdpConnection& other);
  SdpConnection& operator=(const SdpConnection& other) { assign(other); return *this; }
  void assign(const SdpConnection& other);

  int networkType() const { return networkType_; }
  void setNetworkType(int type) { networkType_ = type; }
  int addressType() const { return addressType_; }
  void setAddressType(int type) { addressType_ = type; }
  void setAddress(std::string_view address) { address_ = address; }
  std::string address() const { return address_; }
  const SdpMulticastAddress* multicast() const { return multicast_.get(); }
  // Creates the multicast part on first use.
  SdpMulticastAddress& setMulticast();
  std::string networkTypeText() const { return std::string(networkTypeTextOf(networkType_)); }
  std::string addressTypeText() const { return std::string(addressTypeTextOf(addressType_)); }
  // "IN" for 1; "IP4" for 1, "IP6" for 2; empty for anything else.
  static std::string_view networkTypeTextOf(int type);
  static std::string_view addressTypeTextOf(int type);
  // The address in use (the multicast one when present) becomes or is compared with 0.0.0.0.
  void setUnspecified();
  bool isUnspecified() const;

  void write(SdpWriter& out) const;
  std::string toString() const;

 private:
  int networkType_ = 1;
  int addressType_ = 1;
  std::string address_ = "0.0.0.0";
  std::unique_ptr<SdpMulticastAddress> multicast_;
};

class SdpRepeatTime {
 public:
  void setInterval(std::string_view text) { interval_ = text; }
  const std::string& interval() const { return interval_; }
  void setDuration(std::string_view text) { duration_ = text; }
  const std::string& duration() const { return duration_; }
  void addOffset(std::string_view text) { offsets_.emplace_back(text); }
  std::vector<std::string> offsets() const { return offsets_; }
  size_t offsetCount() const { return offsets_.size(); }

 private:
  friend class SdpTime;
  std::string interval_;
  std::string duration_;
  std::vector<std::string> offsets_;
};

// Seconds since 1970 that map to the 1900-based times of SDP.
constexpr uint32_t kNtpEpochOffset = 2208988800u;

class SdpTime {
 public:
  // Starts now (as seconds since 1900), stops "0".
  SdpTime();
  // From two times in seconds since 1970; both are written 1900-based.
  SdpTime(uint32_t start, uint32_t stop);
  // Reads one t= line and the r= lines after it; throws code 2.
  explicit SdpTime(const std::vector<std::string_view>& lines);

  void setStart(std::string_view text) { start_ = text; }
  const std::string& start() const { return start_; }
  void setStop(std::string_view text) { stop_ = text; }
  const std::string& stop() const { return stop_; }
  void addRepeat(const SdpRepeatTime& repeat) { repeats_.push_back(repeat); }
  const std::vector<SdpRepeatTime>& repeats() const { return repeats_; }

  void write(SdpWriter& out) const;

 private:
  std::string start_;
  std::string stop_;
  std::vector<SdpRepeatTime> repeats_;
};

class SdpZoneAdjustment {
 public:
  SdpZoneAdjustment() = default;
  SdpZoneAdjustment(std::string_view time, std::string_view offset) : time_(time), offset_(offset) {}
  void setTime(std::string_view text) { time_ = text; }
  const std::string& time() const { return time_; }
  void setOffset(std::string_view text) { offset_ = text; }
  const std::string& offset() const { return offset_; }

 private:
  std::string time_;
  std::string offset_;
};

class SdpBandwidth {
 public:
  static constexpr int kAS = 0;
  static constexpr int kCT = 1;

  SdpBandwidth() = default;
  SdpBandwidth(int modifier, int value) : modifier_(modifier), value_(value) {}
  // Reads the text after "b="; throws code 2 or 3.
  explicit SdpBandwidth(std::string_view text);
  void assign(const SdpBandwidth& other) { modifier_ = other.modifier_; value_ = other.value_; }

  int modifier() const { return modifier_; }
  void setModifier(int modifier) { modifier_ = modifier; }
  int value() const { return value_; }
  void setValue(int value) { value_ = value; }
  std::string modifierText() const;
  static bool isExperimentalModifier(std::string_view text);

  void write(SdpWriter& out) const;

 private:
  int modifier_ = kAS;
  int value_ = 64;
};

class SdpEncryptionKey {
 public:
  static constexpr int kNone = 0;
  static constexpr int kClear = 1;
  static constexpr int kBase64 = 2;
  static constexpr int kUri = 3;
  static constexpr int kPrompt = 4;

  SdpEncryptionKey() = default;
  SdpEncryptionKey(int method, std::string_view key) : key_(key), method_(method) {}
  // Reads the text after "k="; throws code 5.
  explicit SdpEncryptionKey(std::string_view text);
  void assign(const SdpEncryptionKey& other) { key_ = other.key_; method_ = other.method_; }

  const std::string& key() const { return key_; }
  void setKey(std::string_view key) { key_ = key; }
  int method() const { return method_; }
  void setMethod(int method) { method_ = method; }
  bool isValid() const { return true; }

  void write(SdpWriter& out) const;

 private:
  std::string key_;
  int method_ = kNone;
};

}  // namespace qx
