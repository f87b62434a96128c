/*
 * Computes MD5 digests piece by piece: update() cuts the input into 64-byte blocks, Transform()
 * folds a block into the four state words, and finalize() pads, appends the bit length and writes
 * the words out as 16 bytes. Bytes short of a block wait in buffer_; bit_count_ gives their number
 * and later the length trailer. After finalize() the object is frozen: update() ignores its input,
 * and hexdigest() returns digits from then on.
 */
#include "foundation/md5.h"

#include <cstring>
#include <ostream>

namespace {

// Indexed by step number, 0 to 63 across the four rounds, so the order of the entries matters.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// `c` must stay within 1 to 31, as a shift by 32 is undefined; the steps below pass 4 to 23.
inline uint32_t Rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// Copies instead of casting because update() passes the caller's own pointer to Transform(), and
// that need not be aligned for a uint32_t.
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);  // x86-64 is little-endian, as MD5 wants
  return v;
}

}  // namespace

MD5::MD5() : buffer_(), state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, digest_() {}

MD5::MD5(const std::string& text) : MD5() {
  update(text.data(), text.size());
  finalize();
}

// The four rounds written out step by step: the compiler keeps everything in registers.
#define QX_MD5_STEP(f, a, b, c, d, x, t, s) \
  (a) += f((b), (c), (d)) + (x) + (t);      \
  (a) = Rotl((a), (s)) + (b)
// Takes the bit of y where x has a 1 and that of z where x has a 0; G does the same with z
// choosing between x and y.
#define QX_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define QX_MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define QX_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define QX_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

void MD5::Transform(const uint8_t block[64]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = Load32(block + 4 * i);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  const uint32_t* k = kSine;
  // The arguments rotate from step to step instead of the values moving between variables; after
  // four steps a to d are back in their places.
  for (int i = 0; i < 16; i += 4) {
    QX_MD5_STEP(QX_MD5_F, a, b, c, d, m[i], k[i], 7);
    QX_MD5_STEP(QX_MD5_F, d, a, b, c, m[i + 1], k[i + 1], 12);
    QX_MD5_STEP(QX_MD5_F, c, d, a, b, m[i + 2], k[i + 2], 17);
    QX_MD5_STEP(QX_MD5_F, b, c, d, a, m[i + 3], k[i + 3], 22);
  }
  // The message words are read in a different order per round: here i = 16 reads m[1], m[6], m[11]
  // and m[0].
  for (int i = 16; i < 32; i += 4) {
    QX_MD5_STEP(QX_MD5_G, a, b, c, d, m[(5 * i + 1) & 15], k[i], 5);
    QX_MD5_STEP(QX_MD5_G, d, a, b, c, m[(5 * i + 6) & 15], k[i + 1], 9);
    QX_MD5_STEP(QX_MD5_G, c, d, a, b, m[(5 * i + 11) & 15], k[i + 2], 14);
    QX_MD5_STEP(QX_MD5_G, b, c, d, a, m[(5 * i + 16) & 15], k[i + 3], 20);
  }
  for (int i = 32; i < 48; i += 4) {
    QX_MD5_STEP(QX_MD5_H, a, b, c, d, m[(3 * i + 5) & 15], k[i], 4);
    QX_MD5_STEP(QX_MD5_H, d, a, b, c, m[(3 * i + 8) & 15], k[i + 1], 11);
    QX_MD5_STEP(QX_MD5_H, c, d, a, b, m[(3 * i + 11) & 15], k[i + 2], 16);
    QX_MD5_STEP(QX_MD5_H, b, c, d, a, m[(3 * i + 14) & 15], k[i + 3], 23);
  }
  for (int i = 48; i < 64; i += 4) {
    QX_MD5_STEP(QX_MD5_I, a, b, c, d, m[(7 * i) & 15], k[i], 6);
    QX_MD5_STEP(QX_MD5_I, d, a, b, c, m[(7 * i + 7) & 15], k[i + 1], 10);
    QX_MD5_STEP(QX_MD5_I, c, d, a, b, m[(7 * i + 14) & 15], k[i + 2], 15);
    QX_MD5_STEP(QX_MD5_I, b, c, d, a, m[(7 * i + 21) & 15], k[i + 3], 21);
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

#undef QX_MD5_STEP
#undef QX_MD5_F
#undef QX_MD5_G
#undef QX_MD5_H
#undef QX_MD5_I

void MD5::update(const void* data, size_t size) {
  if (finalized_ || size == 0) return;
  const auto* in = static_cast<const uint8_t*>(data);
  // Read before bit_count_ grows: this is the number of bytes already waiting in buffer_.
  size_t used = size_t(bit_count_ / 8 % 64);
  bit_count_ += uint64_t(size) * 8;
  if (used) {
    // Completes the waiting block first: with 60 bytes held and 10 arriving, 4 fill it and 6 are
    // left for the code below.
    size_t take = 64 - used < size ? 64 - used : size;
    memcpy(buffer_ + used, in, take);
    in += take;
    size -= take;
    if (used + take < 64) return;
    Transform(buffer_);
  }
  for (; size >= 64; in += 64, size -= 64) Transform(in);
  memcpy(buffer_, in, size);
}

MD5& MD5::finalize() {
  if (finalized_) return *this;
  uint8_t length[8];
  // Saved before the padding goes in, because update() adds the padding to bit_count_ as well.
  for (int i = 0; i < 8; ++i) length[i] = uint8_t(bit_count_ >> (8 * i));
  size_t used = size_t(bit_count_ / 8 % 64);
  // Pads to 8 bytes short of a block end: 3 waiting bytes need 53, while 60 need 60 and spill into
  // a second block. The result is 1 to 64, so kPadding is long enough.
  size_t pad = used < 56 ? 56 - used : 120 - used;
  static const uint8_t kPadding[64] = {0x80};
  update(kPadding, pad);
  update(length, 8);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest_[4 * i + j] = uint8_t(state_[i] >> (8 * j));
  memset(buffer_, 0, sizeof buffer_);
  bit_count_ = 0;
  // Set after the last update() call, which would otherwise do nothing.
  finalized_ = true;
  return *this;
}

std::string MD5::hexdigest(bool upper_case) const {
  if (!finalized_) return {};
  const char* digits = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = digits[digest_[i] >> 4];
    out[2 * i + 1] = digits[digest_[i] & 15];
  }
  return out;
}

// An object that is not finalised prints as an empty string.
std::ostream& operator<<(std::ostream& out, MD5 md5) { return out << md5.hexdigest(true); }

std::string Md5HexDigest(const std::string& text, bool upper_case) {
  return MD5(text).hexdigest(upper_case);
}
