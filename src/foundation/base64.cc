/*
 * Encodes bytes to base64 and decodes them in two ways. Both decoders look characters up in a
 * table built at compile time; the encoder's main loop uses a second one that yields two
 * characters at once. The lenient path measures the leading alphabet run first and derives its
 * output size from that. The strict path goes through one bounded routine, whose wrappers add the
 * terminator, the string handling or the cut at a NUL. No state changes between calls.
 */
#include "foundation/base64.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

struct DecodeTable {
  uint8_t value[256];
  constexpr DecodeTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = kInvalid;
    // Stops at 64, so the NUL that ends kAlphabet stays invalid and ends a run like any foreign
    // character.
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = uint8_t(i);
  }
};
constexpr DecodeTable kDecode;

// Two output characters per 12 bits of input.
struct PairTable {
  char pair[4096][2];
  constexpr PairTable() : pair() {
    for (int i = 0; i < 4096; ++i) {
      pair[i][0] = kAlphabet[i >> 6];
      pair[i][1] = kAlphabet[i & 63];
    }
  }
};
constexpr PairTable kPairs;

// The cast keeps characters above 127 from becoming negative indexes.
inline uint8_t Value(char c) { return kDecode.value[static_cast<unsigned char>(c)]; }

size_t AlphabetRun(const char* text) {
  size_t k = 0;
  while (text[k] && Value(text[k]) != kInvalid) ++k;
  return k;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The strict decoder over [text, text + size). Writes at most `cap` bytes; returns the count,
// or -1 when malformed or when the output would not fit.
long DecodeStrict(const char* text, size_t size, unsigned char* out, size_t cap) {
  size_t i = 0, written = 0;
  for (;;) {
    // Plain groups of four alphabet characters, the bulk of any input.
    while (size - i >= 4 && cap - written >= 3) {
      uint8_t a = Value(text[i]), b = Value(text[i + 1]), c = Value(text[i + 2]),
              d = Value(text[i + 3]);
      // Valid values are at most 63, so bit 7 is set only by kInvalid. One test covers four
      // characters; the slower code below then sorts out white space, padding and errors.
      if ((a | b | c | d) & 0x80) break;
      out[written] = uint8_t(a << 2 | b >> 4);
      out[written + 1] = uint8_t(b << 4 | c >> 2);
      out[written + 2] = uint8_t(c << 6 | d);
      written += 3;
      i += 4;
    }
    while (i < size && IsSpace(text[i])) ++i;
    if (i >= size) break;
    if (size - i < 4) return -1;
    const char* g = text + i;
    uint8_t a = Value(g[0]), b = Value(g[1]), c = Value(g[2]), d = Value(g[3]);
    if (a == kInvalid || b == kInvalid) return -1;
    if ((c == kInvalid && g[2] != '=') || (d == kInvalid && g[3] != '=')) return -1;
    // "QQ==" gives one byte and "QUI=" two. An invalid c or d is thus never shifted into the
    // output.
    size_t count = g[2] == '=' ? 1 : g[3] == '=' ? 2 : 3;
    // The fast loop also stops when fewer than 3 bytes of room remain, yet a padded group may
    // still fit.
    if (cap - written < count) return -1;
    out[written++] = uint8_t(a << 2 | b >> 4);
    if (count > 1) out[written++] = uint8_t(b << 4 | c >> 2);
    if (count > 2) out[written++] = uint8_t(c << 6 | d);
    i += 4;
  }
  return long(written);
}

}  // namespace

int Base64EncodedSize(int n) {
  if (n < 0) return 1;
  // Widened to 64 bits because n + 2 and the product can overflow an int; n = 5 gives 7 / 3 * 4 +
  // 1 = 9.
  int64_t size = (int64_t(n) + 2) / 3 * 4 + 1;
  return size > INT32_MAX ? INT32_MAX : int(size);
}

int Base64Encode(char* out, const void* data, int len) {
  const auto* in = static_cast<const unsigned char*>(data);
  if (len < 0) len = 0;
  int o = 0, i = 0;
  for (; i + 3 <= len; i += 3, o += 4) {
    // "Man" is 0x4D616E: the upper 12 bits, 0x4D6, select "TW" and the lower, 0x16E, select "Fu".
    uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
    memcpy(out + o, kPairs.pair[v >> 12], 2);
    memcpy(out + o + 2, kPairs.pair[v & 4095], 2);
  }
  if (len - i == 1) {
    uint32_t v = uint32_t(in[i]) << 16;
    out[o++] = kAlphabet[v >> 18];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = '=';
    out[o++] = '=';
  } else if (len - i == 2) {
    uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8;
    out[o++] = kAlphabet[v >> 18];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = '=';
  }
  out[o++] = '\0';
  return o;
}

int Base64DecodedSize(const char* text) {
  if (!text) return 1;
  return int((AlphabetRun(text) + 3) / 4 * 3 + 1);
}

int Base64Decode(void* out, size_t out_size, const char* text) {
  auto* o = static_cast<unsigned char*>(out);
  if (!o || out_size == 0) return -1;
  size_t k = text ? AlphabetRun(text) : 0;
  // A single leftover character carries only 6 bits and yields no byte. A run of 6 gives 3 + 1 = 4
  // bytes, so out_size must be at least 5.
  size_t count = k / 4 * 3 + (k % 4 == 2 ? 1 : k % 4 == 3 ? 2 : 0);
  if (count + 1 > out_size) return -1;
  size_t w = 0, i = 0;
  for (; i + 4 <= k; i += 4) {
    uint32_t v = uint32_t(Value(text[i])) << 18 | uint32_t(Value(text[i + 1])) << 12 |
                 uint32_t(Value(text[i + 2])) << 6 | Value(text[i + 3]);
    o[w++] = uint8_t(v >> 16);
    o[w++] = uint8_t(v >> 8);
    o[w++] = uint8_t(v);
  }
  if (k - i >= 2) {
    uint32_t v = uint32_t(Value(text[i])) << 18 | uint32_t(Value(text[i + 1])) << 12;
    if (k - i == 3) v |= uint32_t(Value(text[i + 2])) << 6;
    o[w++] = uint8_t(v >> 16);
    if (k - i == 3) o[w++] = uint8_t(v >> 8);
  }
  o[w] = '\0';
  return int(w);
}

unsigned char* Base64DecodeChecked(const char* text, unsigned char* out, size_t out_size,
                                   size_t* out_len) {
  if (!text || !*text || !out || out_size == 0) return nullptr;
  // One byte is held back for the NUL. On failure, out may already hold the groups decoded before
  // the error.
  long n = DecodeStrict(text, strlen(text), out, out_size - 1);
  if (n < 0) return nullptr;
  out[n] = '\0';
  if (out_len) *out_len = size_t(n);
  return out;
}

bool Base64DecodeBytes(std::string_view text, std::string* bytes) {
  // The extra 3 bytes keep the buffer non-empty and leave the fast loop room up to the last group.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  long n = DecodeStrict(text.data(), text.size(), reinterpret_cast<unsigned char*>(&out[0]),
                        out.size());
  // Returns before the assignment, so a malformed text leaves *bytes untouched.
  if (n < 0) return false;
  out.resize(size_t(n));
  *bytes = std::move(out);
  return true;
}

std::string Base64DecodeString(const std::string& text) {
  std::string bytes;
  // A text value ends at its first NUL; so does the input, as for any C text.
  if (!Base64DecodeBytes(std::string_view(text.c_str()), &bytes)) return {};
  return std::string(bytes.c_str());
}

std::string Base64EncodeString(std::string_view bytes) {
  std::string out(size_t(Base64EncodedSize(int(bytes.size()))), '\0');
  int n = Base64Encode(&out[0], bytes.data(), int(bytes.size()));
  // n counts the NUL, which the string must not contain.
  out.resize(size_t(n - 1));
  return out;
}
