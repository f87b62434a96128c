/*
 * Exercises block encryption, its base64 form and zlib inflation from base64, mostly at the exact
 * buffer sizes where a call turns from refused to accepted. Encryption returns the padded byte
 * count, which decryption needs as its input length; decryption and both base64 calls return 0 on
 * success. The last test runs the same calls with tracing redirected into a shared list and
 * searches the lines for the key and the clear text. That list and the trace settings are
 * process-wide, so the test puts a lock around the one and resets the others.
 */
#include "core/cipher_utils.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/compress_utils.h"
#include "foundation/base64.h"
#include "foundation/trace.h"

namespace {

const char kKey[] = "0123456789ABCDEF0123456789ABCDEF";
constexpr int kBad = qx::err::kBadArgument;

TEST(Cipher, EncryptedLengthIsPaddedToBlocks) {
  struct Case {
    std::string text;
    int result;
  };
  // Lengths round up to a multiple of 8, and a text that already fills its blocks gains no extra
  // one: 8 stays 8, 9 becomes 16.
  const Case cases[] = {{"", 0}, {"12345678", 8}, {"123456789", 16}, {std::string(16, 'x'), 16}, {"abc", 8}};
  for (const Case& c : cases) {
    // The buffer is the smallest accepted, text length plus 9. The filler byte makes untouched
    // positions visible, so the empty text proves that all nine bytes are cleared.
    std::vector<char> out(c.text.size() + 9, '\x7f');
    EXPECT_EQ(qx::CipherEncrypt(out.data(), static_cast<int>(out.size()), c.text.c_str(), kKey), c.result) << c.text;
    if (c.text.empty()) {
      EXPECT_EQ(std::string(out.begin(), out.end()), std::string(9, '\0'));
    }
  }
}

TEST(Cipher, BadArgumentsAndBufferSizes) {
  char out[64];
  const std::string text = "secret text";  // 11 characters
  const int n = static_cast<int>(text.size());
  // For 11 characters, 19 bytes are refused and 20 accepted, although the result takes only 16.
  // The limit follows the text length, not the padded length.
  EXPECT_EQ(qx::CipherEncrypt(out, n + 8, text.c_str(), kKey), kBad);
  EXPECT_EQ(qx::CipherEncrypt(out, n + 9, text.c_str(), kKey), 16);
  EXPECT_EQ(qx::CipherEncrypt(nullptr, 64, text.c_str(), kKey), kBad);
  EXPECT_EQ(qx::CipherEncrypt(out, 64, nullptr, kKey), kBad);
  EXPECT_EQ(qx::CipherEncrypt(out, 64, text.c_str(), nullptr), kBad);
  EXPECT_EQ(qx::CipherDecrypt(out, 16, out, 16, kKey), kBad) << "cipher length not below the output size";
  EXPECT_EQ(qx::CipherDecrypt(out, 17, nullptr, 16, kKey), kBad);
  EXPECT_EQ(qx::CipherDecrypt(out, 17, out, -1, kKey), kBad);

  // The base64 text of 16 scrambled bytes takes 24 characters and a NUL.
  EXPECT_EQ(qx::CipherEncryptBase64(out, 24, text.c_str(), kKey), kBad);
  EXPECT_EQ(qx::CipherEncryptBase64(out, 25, text.c_str(), kKey), 0);
  EXPECT_EQ(std::strlen(out), 24u);
  char back[64];
  // The limit here applies to the base64 text, not to the decoded bytes: 24 characters need an
  // output of at least 25, even though they decode to 16.
  EXPECT_EQ(qx::CipherDecryptBase64(back, 24, out, kKey), kBad) << "text as long as the output";
  EXPECT_EQ(qx::CipherDecryptBase64(back, 25, out, kKey), 0);
  EXPECT_EQ(std::string(back), text);
  EXPECT_EQ(qx::CipherDecryptBase64(back, 25, nullptr, kKey), kBad);
}

TEST(Cipher, RoundTripsForEveryShortLength) {
  // Running to 33 covers each remainder modulo 8 several times, including the empty text and exact
  // multiples. At 33 the padded 40 bytes make 56 base64 characters plus a NUL, which fits the
  // 64-byte buffers.
  for (size_t n = 0; n <= 33; ++n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += static_cast<char>('a' + (i * 7) % 26);
    std::vector<char> cipher(n + 9 + 8), plain(n + 17), b64(64), plain2(64);
    int len = qx::CipherEncrypt(cipher.data(), static_cast<int>(cipher.size()), text.c_str(), kKey);
    ASSERT_EQ(len % 8, 0);
    // Comparing zero bytes reports equality, so the empty text has to be left out of this check.
    if (n > 0) {
      EXPECT_NE(std::memcmp(cipher.data(), text.data(), n), 0) << "scrambled";
    }
    ASSERT_EQ(qx::CipherDecrypt(plain.data(), static_cast<int>(plain.size()), cipher.data(), len, kKey), 0);
    EXPECT_EQ(std::string(plain.data()), text) << n;

    ASSERT_EQ(qx::CipherEncryptBase64(b64.data(), static_cast<int>(b64.size()), text.c_str(), kKey), 0);
    ASSERT_EQ(qx::CipherDecryptBase64(plain2.data(), static_cast<int>(plain2.size()), b64.data(), kKey), 0);
    EXPECT_EQ(std::string(plain2.data()), text) << n;
  }
}

std::string Base64OfZlib(const std::string& text) {
  std::vector<uint8_t> packed(compressBound(text.size()));
  // Goes in as the buffer's capacity and comes back as the compressed size; the steps below must
  // use the latter.
  uLongf len = packed.size();
  compress2(packed.data(), &len, reinterpret_cast<const Bytef*>(text.data()), text.size(), 6);
  std::vector<char> b64(static_cast<size_t>(Base64EncodedSize(static_cast<int>(len))));
  Base64Encode(b64.data(), packed.data(), static_cast<int>(len));
  // Building the string from a pointer stops at the first NUL, so this relies on the encoder
  // ending its text with one.
  return b64.data();
}

TEST(UncompressBase64, InflatesAndAlwaysLeavesATerminatedText) {
  const std::string text = "hello, compressed world";
  const std::string b64 = Base64OfZlib(text);
  std::vector<char> out(text.size() + 1, 'x');
  EXPECT_EQ(qx::UncompressBase64(out.data(), static_cast<int>(out.size()), b64.c_str()), Z_OK);
  EXPECT_EQ(std::string(out.data()), text);
  // One byte short: the 23 characters would fit but not their NUL. The call reports lack of room
  // and still ends the buffer with a NUL.
  std::vector<char> exact(text.size(), 'x');
  EXPECT_EQ(qx::UncompressBase64(exact.data(), static_cast<int>(exact.size()), b64.c_str()), Z_BUF_ERROR);
  EXPECT_EQ(exact.back(), '\0');

  EXPECT_EQ(qx::UncompressBase64(out.data(), static_cast<int>(out.size()), "bm90IHpsaWI="), Z_DATA_ERROR);
  EXPECT_NE(qx::UncompressBase64(out.data(), static_cast<int>(out.size()), ""), Z_OK);
  EXPECT_EQ(qx::UncompressBase64(nullptr, 10, b64.c_str()), kBad);
  EXPECT_EQ(qx::UncompressBase64(out.data(), 10, nullptr), kBad);
  EXPECT_EQ(qx::UncompressBase64(out.data(), 0, b64.c_str()), kBad);
}

std::mutex g_lines_lock;
std::vector<std::string> g_lines;
void CollectLine(int, const char* line) {
  // Copies the line, so the list doesn't depend on the caller's buffer after the hook returns.
  std::lock_guard<std::mutex> lock(g_lines_lock);
  g_lines.emplace_back(line);
}

TEST(Cipher, NeitherKeyNorClearTextReachesTheTrace) {
  const char key[] = "FEDCBA9876543210FEDCBA9876543210";
  const char text[] = "my-distinctive-clear-text";
  SetTracePath(nullptr);
  SetTraceConsoleEcho(false);
  // Lowers the threshold to debug so that detailed lines are captured too, and keeps the old level
  // for restoring. Level and hook are both set before the trace opens.
  const int level = g_traceLevel.exchange(TRACE_DEBUG);
  g_traceLineHook = &CollectLine;
  OpenTraceFile();
  char cipher[64], b64[64], plain[64];
  int len = qx::CipherEncrypt(cipher, sizeof cipher, text, key);
  qx::CipherDecrypt(plain, sizeof plain, cipher, len, key);
  qx::CipherEncryptBase64(b64, sizeof b64, text, key);
  qx::CipherDecryptBase64(plain, sizeof plain, b64, key);
  qx::CipherEncrypt(cipher, 3, text, key);  // a refusal logs too
  // Closed before the hook is removed and before the test takes the list's lock, which the hook
  // also needs.
  CloseTraceFile();
  g_traceLineHook = nullptr;
  g_traceLevel = level;
  SetTraceConsoleEcho(true);

  std::lock_guard<std::mutex> lock(g_lines_lock);
  // Without at least one captured line, the searches below would pass while checking nothing.
  ASSERT_FALSE(g_lines.empty());
  for (const std::string& line : g_lines) {
    EXPECT_EQ(line.find(key), std::string::npos) << line;
    EXPECT_EQ(line.find(text), std::string::npos) << line;
  }
}

}  // namespace
