#include "transport/proto_message_item.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Every buffer carries one spare NUL so that a call id can be read as text. A failed
// allocation leaves the buffer absent; callers see a missing buffer, never a half one. With
// `cap` the buffer is reused when the bytes and their NUL fit, and a new one is made with room
// to spare (frames of a stream differ by a few bytes), its size written to *cap.
void Assign(std::unique_ptr<uint8_t[]>& buf, int32_t& len, const void* bytes, int32_t n, int32_t* cap = nullptr) {
  if (cap != nullptr && n >= 0 && buf && n < *cap) {
    if (bytes != nullptr) {
      std::memcpy(buf.get(), bytes, static_cast<size_t>(n));
    } else {
      std::memset(buf.get(), 0, static_cast<size_t>(n));
    }
    buf[static_cast<size_t>(n)] = 0;
    len = n;
    return;
  }
  if (cap != nullptr) *cap = 0;
  buf.reset();
  len = 0;
  if (n < 0) return;
  size_t size = static_cast<size_t>(n) + 1;
  if (cap != nullptr) size = (size + 63) & ~size_t{63};
  buf.reset(new (std::nothrow) uint8_t[size]());
  if (!buf) return;
  if (bytes != nullptr && n > 0) std::memcpy(buf.get(), bytes, static_cast<size_t>(n));
  len = n;
  if (cap != nullptr) *cap = static_cast<int32_t>(std::min<size_t>(size, INT32_MAX));
}

void CopyFrom(std::unique_ptr<uint8_t[]>& buf, int32_t& len, const std::unique_ptr<uint8_t[]>& src,
              int32_t srcLen, int32_t* cap = nullptr) {
  if (src) {
    Assign(buf, len, src.get(), srcLen, cap);
  } else {
    buf.reset();
    len = 0;
    if (cap != nullptr) *cap = 0;
  }
}

}  // namespace

ProtoMessageItem::ProtoMessageItem() { init(); }

void ProtoMessageItem::init() {
  clientNo = -1;
  type = 0;
  local = false;
  internal = false;
  callId_.reset();
  callIdLen_ = 0;
  extra_.reset();
  extraLen_ = 0;
  data_.reset();
  dataLen_ = 0;
  dataCap_ = 0;
}

ProtoMessageItem::ProtoMessageItem(const ProtoMessageItem& other) {
  init();
  *this = other;
}

ProtoMessageItem::ProtoMessageItem(ProtoMessageItem&& other) noexcept
    : clientNo(other.clientNo),
      type(other.type),
      local(other.local),
      internal(other.internal),
      callId_(std::move(other.callId_)),
      callIdLen_(other.callIdLen_),
      extra_(std::move(other.extra_)),
      extraLen_(other.extraLen_),
      data_(std::move(other.data_)),
      dataLen_(other.dataLen_),
      dataCap_(other.dataCap_) {
  other.init();
}

ProtoMessageItem& ProtoMessageItem::operator=(const ProtoMessageItem& other) {
  if (this == &other) return *this;
  CopyFrom(data_, dataLen_, other.data_, other.dataLen_, &dataCap_);
  CopyFrom(callId_, callIdLen_, other.callId_, other.callIdLen_);
  CopyFrom(extra_, extraLen_, other.extra_, other.extraLen_);
  type = other.type;
  clientNo = other.clientNo;
  local = other.local;
  internal = other.internal;
  return *this;
}

ProtoMessageItem& ProtoMessageItem::operator=(ProtoMessageItem&& other) noexcept {
  if (this == &other) return *this;
  data_ = std::move(other.data_);
  dataLen_ = other.dataLen_;
  dataCap_ = other.dataCap_;
  callId_ = std::move(other.callId_);
  callIdLen_ = other.callIdLen_;
  extra_ = std::move(other.extra_);
  extraLen_ = other.extraLen_;
  type = other.type;
  clientNo = other.clientNo;
  local = other.local;
  internal = other.internal;
  other.init();
  return *this;
}

void ProtoMessageItem::setData(const void* bytes, int32_t len) { Assign(data_, dataLen_, bytes, len, &dataCap_); }

void ProtoMessageItem::setFrame(const void* bytes, int32_t len) {
  clientNo = -1;
  type = 0;
  local = false;
  internal = false;
  if (callId_) setCallId(nullptr, -1);
  if (extra_) setExtra(nullptr, -1);
  // A failed allocation leaves the buffer absent, as setData does.
  Assign(data_, dataLen_, bytes, len, &dataCap_);
}

ProtoMessageItem& FrameSlots::Append() {
  if (count_ == slots_.size()) slots_.emplace_back();
  return slots_[count_++];
}

void FrameSlots::Trim(size_t keep) {
  next_ = count_ = 0;
  if (slots_.size() > keep) {
    slots_.resize(keep);
    slots_.shrink_to_fit();
  }
}

void FrameSlots::Swap(FrameSlots& other) noexcept {
  slots_.swap(other.slots_);
  std::swap(next_, other.next_);
  std::swap(count_, other.count_);
}

void ProtoMessageItem::setCallId(const char* text, int32_t len) { Assign(callId_, callIdLen_, text, len); }

void ProtoMessageItem::setExtra(const void* bytes, int32_t len) { Assign(extra_, extraLen_, bytes, len); }
