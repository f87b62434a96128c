// One queued signalling exchange: an encoded frame plus the serial and envelope type the
// request manager schedules by, and the call id of call signalling. A value type: copies own
// fresh buffers, so a queue can hold copies while the builder drops its own item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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
  // The same for a received frame written into a kept item: the frame's buffer is reused when
  // it is large enough, and every other member is reset.
  void setFrame(const void* bytes, int32_t len);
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
  int32_t dataCap_ = 0;  // the bytes data_ holds, its spare NUL among them
};

// Received frames in arrival order, in items that keep their buffers: a handled item is
// written again in place (setFrame) once the queue and the list being handled have traded
// places, so a stream of frames allocates nothing per frame, and the thread that writes the
// frames and the one that handles them do not free each other's buffers.
class FrameSlots {
 public:
  bool empty() const { return next_ == count_; }
  size_t size() const { return count_ - next_; }
  // The next item, to be written in place.
  ProtoMessageItem& Append();
  ProtoMessageItem& Front() { return slots_[next_]; }
  void PopFront() { ++next_; }
  // Drops what is left; the items stay for the next frames.
  void Clear() { next_ = count_ = 0; }
  // Drops what is left and frees the kept items beyond `keep`, on the caller's thread.
  void Trim(size_t keep);
  void Swap(FrameSlots& other) noexcept;

 private:
  std::vector<ProtoMessageItem> slots_;
  size_t next_ = 0, count_ = 0;
};
