#include "transport/proto_message_item.h"

#include <cstring>
#include <new>

namespace {

// Every buffer carries one spare NUL so that a call id can be read as text. A failed
// allocation leaves the buffer absent; callers see a missing buffer, never a half one.
void Assign(std::unique_ptr<uint8_t[]>& buf, int32_t& len, const void* bytes, int32_t n) {
  buf.reset();
  len = 0;
  if (n < 0) return;
  buf.reset(new (std::nothrow) uint8_t[static_cast<size_t>(n) + 1]());
  if (!buf) return;
  if (bytes != nullptr && n > 0) std::memcpy(buf.get(), bytes, static_cast<size_t>(n));
  len = n;
}

void CopyFrom(std::unique_ptr<uint8_t[]>& buf, int32_t& len, const std::unique_ptr<uint8_t[]>& src,
              int32_t srcLen) {
  if (src) {
    Assign(buf, len, src.get(), srcLen);
  } else {
    buf.reset();
    len = 0;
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
      dataLen_(other.dataLen_) {
  other.init();
}

ProtoMessageItem& ProtoMessageItem::operator=(const ProtoMessageItem& other) {
  if (this == &other) return *this;
  CopyFrom(data_, dataLen_, other.data_, other.dataLen_);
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

void ProtoMessageItem::setData(const void* bytes, int32_t len) { Assign(data_, dataLen_, bytes, len); }

void ProtoMessageItem::setCallId(const char* text, int32_t len) { Assign(callId_, callIdLen_, text, len); }

void ProtoMessageItem::setExtra(const void* bytes, int32_t len) { Assign(extra_, extraLen_, bytes, len); }
