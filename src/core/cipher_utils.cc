/*
 * Scrambles short texts into raw bytes or base64 text, turns them back, and inflates
 * base64-wrapped zlib data, all into buffers the caller supplies. Both encrypting functions share
 * one length check and one padding step and differ in how the result is written out. The
 * decrypting functions refuse input that is not shorter than the output, so that a zero byte
 * remains behind the copied text. Nothing is kept between calls.
 */
#include "core/cipher_utils.h"

#include <zlib.h>

#include <cstring>
#include <vector>

#include "core/compress_utils.h"
#include "foundation/base64.h"
#include "foundation/scrambler.h"
#include "foundation/trace.h"

namespace qx {

namespace {

// The clear text zero-padded to a multiple of 8 and scrambled.
void ScrambleText(const char* in, size_t n, const char* key, std::vector<unsigned char>* cipher) {
  // The 9 spare bytes leave room for padding whether or not a text of full blocks gains another
  // one: n = 8 gives 17 bytes, enough for 8 or 16.
  std::vector<unsigned char> plain(n + 9, 0);
  std::memcpy(plain.data(), in, n);
  size_t padded = ScramblerPaddedLength(n);
  cipher->assign(n + 9, 0);
  MessageScramblerEncrypt(plain.data(), static_cast<int>(padded), cipher->data(), key);
  cipher->resize(padded);
}

// Checks shared by both encrypting forms; returns the text length or -1.
int EncryptableLength(const char* out, int out_size, const char* in, const char* key) {
  if (!out || !in || !key) {
    QX_TRACE_ERR("((NULL==out)||(NULL==in)||(NULL==key))\n");
    return -1;
  }
  size_t n = std::strlen(in);
  // The first test runs before the casts, so neither the cast of n nor the + 9 can overflow an
  // int. A text of 10 characters needs an out_size of at least 19.
  if (n > static_cast<size_t>(INT32_MAX - 16) || out_size < static_cast<int>(n) + 9) {
    QX_TRACE_ERR("out must more 8 Bytes than in,outSize=%d,inSize=%d,ret=%d", out_size, static_cast<int>(n) + 1,
                 err::kBadArgument);
    return -1;
  }
  QX_TRACE_INFO("inLen=%d,outSize=%d", static_cast<int>(n), out_size);
  return static_cast<int>(n);
}

}  // namespace

int CipherEncrypt(char* out, int out_size, const char* in, const char* key) {
  int n = EncryptableLength(out, out_size, in, key);
  if (n < 0) return err::kBadArgument;
  // Clears out before `in` is read, so the two buffers must not overlap.
  std::memset(out, 0, static_cast<size_t>(n) + 9);
  std::vector<unsigned char> cipher;
  ScrambleText(in, static_cast<size_t>(n), key, &cipher);
  std::memcpy(out, cipher.data(), cipher.size());
  // Scrambled bytes may include zeros, so the caller needs this count as in_len for CipherDecrypt;
  // strlen would not do.
  return static_cast<int>(cipher.size());
}

int CipherDecrypt(char* out, int out_size, const char* in, int in_len, const char* key) {
  if (!out || !in || !key) {
    QX_TRACE_ERR("((NULL==out)||(NULL==in)||(NULL==key))\n");
    return err::kBadArgument;
  }
  // Being strictly below out_size keeps one cleared byte as the terminator, and a zero or negative
  // out_size is refused as well.
  if (in_len < 0 || in_len >= out_size) {
    QX_TRACE_ERR("out must more than in,outSize=%d,inSize=%d,ret=%d", out_size, in_len, err::kBadArgument);
    return err::kBadArgument;
  }
  QX_TRACE_INFO("inLen=%d,outSize=%d", in_len, out_size);
  std::memset(out, 0, static_cast<size_t>(out_size));
  std::vector<unsigned char> plain(static_cast<size_t>(in_len) + 8, 0);
  MessageScramblerDecrypt(reinterpret_cast<const unsigned char*>(in), in_len, plain.data(), key);
  std::memcpy(out, plain.data(), static_cast<size_t>(in_len));
  return 0;
}

int CipherEncryptBase64(char* out, int out_size, const char* in, const char* key) {
  int n = EncryptableLength(out, out_size, in, key);
  if (n < 0) return err::kBadArgument;
  std::vector<unsigned char> cipher;
  ScrambleText(in, static_cast<size_t>(n), key, &cipher);
  // The shared check is too weak for base64: 20 characters pass it with 29 bytes, but pad to 24
  // and encode to 32 characters plus the NUL.
  if (Base64EncodedSize(static_cast<int>(cipher.size())) > out_size) {
    QX_TRACE_ERR("out must more 8 Bytes than in,outSize=%d,inSize=%d,ret=%d", out_size, n + 1, err::kBadArgument);
    return err::kBadArgument;
  }
  std::memset(out, 0, static_cast<size_t>(n) + 9);
  Base64Encode(out, cipher.data(), static_cast<int>(cipher.size()));
  return 0;
}

int CipherDecryptBase64(char* out, int out_size, const char* in, const char* key) {
  if (!out || !in || !key) {
    QX_TRACE_ERR("((NULL==out)||(NULL==in)||(NULL==key))\n");
    return err::kBadArgument;
  }
  size_t m = std::strlen(in);
  // A negative out_size counts as 0 here; cast directly it would become a huge limit and let any
  // text pass.
  if (m >= static_cast<size_t>(out_size > 0 ? out_size : 0)) {
    QX_TRACE_ERR("out must more than in,outSize=%d,inSize=%d,ret=%d", out_size, static_cast<int>(m),
                 err::kBadArgument);
    return err::kBadArgument;
  }
  std::memset(out, 0, static_cast<size_t>(out_size));
  std::vector<unsigned char> cipher(m + 8, 0);
  int len = Base64Decode(cipher.data(), cipher.size(), in);
  // An empty text ends here with result 0 and out all zeros, so callers see an empty string.
  if (len <= 0) return 0;
  std::vector<unsigned char> plain(static_cast<size_t>(len) + 8, 0);
  MessageScramblerDecrypt(cipher.data(), len, plain.data(), key);
  std::memcpy(out, plain.data(), static_cast<size_t>(len));
  return 0;
}

int UncompressBase64(char* out, int out_size, const char* in) {
  QX_TRACE_INFO("out=%p,in=%s,outSize=%d", static_cast<void*>(out), in ? in : "NULL", out_size);
  if (!out || !in) {
    QX_TRACE_ERR("((NULL==out)||(NULL==in))\n");
    return err::kBadArgument;
  }
  if (out_size <= 0) {
    QX_TRACE_ERR("outSize<=0\n");
    return err::kBadArgument;
  }
  std::vector<unsigned char> packed(static_cast<size_t>(Base64DecodedSize(in)), 0);
  int packed_len = Base64Decode(packed.data(), packed.size(), in);
  std::memset(out, 0, static_cast<size_t>(out_size));
  // In and out value: the room for inflated bytes going in, and what the trace below reports
  // coming back.
  unsigned long dest_len = static_cast<unsigned long>(out_size) - 1;
  // A negative decode result is passed on as length 0, because cast to unsigned long it would
  // become an enormous size.
  int rc = UncompressBuffer(reinterpret_cast<uint8_t*>(out), &dest_len, packed.data(),
                            static_cast<unsigned long>(packed_len > 0 ? packed_len : 0));
  QX_TRACE_INFO("ret=%d,destLen=%d", rc, static_cast<int>(dest_len));
  return rc;
}

}  // namespace qx
