// OpenSSL through the library's lazy functions, in a process that links no OpenSSL of its own:
// neither library is mapped before the first call, the first call (HMAC, seven arguments, one
// of them on the stack) opens both and gives RFC 2202's HMAC-SHA1, and TLS objects are made
// through them as the transport makes them.
#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

bool Mapped(const char* library) {
  std::ifstream in("/proc/self/maps");
  std::stringstream maps;
  maps << in.rdbuf();
  return maps.str().find(library) != std::string::npos;
}

// Taken as the process starts.
const bool g_sslAtStart = Mapped("libssl"), g_cryptoAtStart = Mapped("libcrypto");

TEST(OpensslLazy, OpenedWithTheFirstCallAndCalledThrough) {
  EXPECT_FALSE(g_sslAtStart);
  EXPECT_FALSE(g_cryptoAtStart);

  // RFC 2202, test case 1.
  unsigned char key[20];
  std::memset(key, 0x0b, sizeof key);
  const char data[] = "Hi There";
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ASSERT_NE(nullptr, HMAC(EVP_sha1(), key, sizeof key, reinterpret_cast<const unsigned char*>(data), 8, mac, &length));
  const unsigned char expected[20] = {0xb6, 0x17, 0x31, 0x86, 0x55, 0x05, 0x72, 0x64, 0xe2, 0x8b,
                                      0xc0, 0xb6, 0xfb, 0x37, 0x8c, 0x8e, 0xf1, 0x46, 0xbe, 0x00};
  ASSERT_EQ(20u, length);
  EXPECT_EQ(0, std::memcmp(expected, mac, 20));
  EXPECT_TRUE(Mapped("libssl"));
  EXPECT_TRUE(Mapped("libcrypto"));

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(nullptr, ctx);
  EXPECT_EQ(1, SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION));
  SSL* ssl = SSL_new(ctx);
  ASSERT_NE(nullptr, ssl);
  SSL_set_connect_state(ssl);
  EXPECT_EQ(0, SSL_is_init_finished(ssl));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
}

}  // namespace
