// MD5 digests (RFC 1321), used to sign requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

class MD5 {
 public:
  MD5();
  // Digest of the whole text, finalised.
  explicit MD5(const std::string& text);

  void update(const void* data, size_t size);
  // Once only; later calls leave the object unchanged.
  MD5& finalize();
  // 32 hex digits; empty before finalize().
  std::string hexdigest(bool upper_case = true) const;
  const uint8_t* digest() const { return digest_; }

 private:
  void Transform(const uint8_t block[64]);

  bool finalized_ = false;
  uint8_t buffer_[64];
  uint64_t bit_count_ = 0;
  uint32_t state_[4];
  uint8_t digest_[16];
};

// Upper-case hex digest.
std::ostream& operator<<(std::ostream& out, MD5 md5);

std::string Md5HexDigest(const std::string& text, bool upper_case);
