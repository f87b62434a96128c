// One queued signalling exchange: an encoded frame plus the serial and envelope type the
// request manager schedules by, and the call id of call signalling. A value type: copies own
// fresh buffers, so a queue can hold copies while the builder drops its own item.
#pragma once

#include <cstdint>
#include <memory>

class ProtoMessageItem {
 public:
  ProtoMessageItem();
  ProtoMessageItem(const ProtoMessageItem& other);
  ProtoMessageItem(ProtoMessageItem&& other) noexcept;
  ProtoMessageItem& operator=(const ProtoMessageItem& other);
  ProtoMessageItem& operator=(ProtoMessageItem&& other) noexcept;
  ~ProtoMessageItem() = default;

  // Replaces the frame with len bytes copied from bytes (zero bytes when bytes is null).
  void setData(const void* bytes, int32_t len);
  // Replaces the call id with len bytes of text (zero bytes when text is null).
  void setCallId(const char* text, int32_t len);
  void setExtra(const void* bytes, int32_t len);

  const uint8_t* data() const { return data_.get(); }
  int32_t dataLen() const { return data_ ? dataLen_ : 0; }
  bool hasData() const { return data_ != nullptr; }
  // NUL-terminated call id, or null when absent.
  const char* callId() const { return reinterpret_cast<const char*>(callId_.get()); }
  int32_t callIdLen() const { return callId_ ? callIdLen_ : 0; }
  const uint8_t* extra() const { return extra_.get(); }
  int32_t extraLen() const { return extra_ ? extraLen_ : 0; }

  int32_t clientNo = -1;  // serial of the exchange; 0 on the keep-alive marker
  int32_t type = 0;       // envelope type; -1 marks the keep-alive marker
  // A reply made on this side rather than received: every serial, 4294967295 included, is a
  // valid serial, so no serial value can carry this mark.
  bool local = false;
  // The SDK's own request (a relogin): counted apart from the host's flood budget, so a host
  // that spends its budget cannot keep the session from coming back.
  bool internal = false;

 private:
  void init();

  std::unique_ptr<uint8_t[]> callId_;
  int32_t callIdLen_ = 0;
  std::unique_ptr<uint8_t[]> extra_;
  int32_t extraLen_ = 0;
  std::unique_ptr<uint8_t[]> data_;
  int32_t dataLen_ = 0;
};
