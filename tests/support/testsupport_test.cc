// The fixtures themselves: if these break, every network test lies.
#include "support/pki.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdio>

namespace {

// Gives null when the file cannot be opened or parsed; otherwise the caller frees the certificate.
X509* LoadCert(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  X509* c = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) std::fclose(f);
  return c;
}

int Verify(const std::string& ca, const std::string& leaf) {
  X509* ca_cert = LoadCert(ca);
  X509* leaf_cert = LoadCert(leaf);
  X509_STORE* store = X509_STORE_new();
  // The store takes its own reference, so ca_cert is still freed below.
  X509_STORE_add_cert(store, ca_cert);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  // No intermediates are passed, so the leaf has to be signed by the CA itself.
  X509_STORE_CTX_init(ctx, store, leaf_cert, nullptr);
  int ok = X509_verify_cert(ctx);
  int err = ok == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  X509_free(ca_cert);
  X509_free(leaf_cert);
  return err;
}

TEST(TestPki, IssuesVerifiableAndExpiredCertificates) {
  qxtest::TempDir dir;
  qxtest::TestPki pki(dir.path());
  auto good = pki.IssueServer("good");
  EXPECT_EQ(Verify(pki.ca().cert, good.cert), X509_V_OK);

  qxtest::TestPki::LeafOptions expired;
  // The window ran from ten days ago to yesterday: it has begun, so expiry is the one date error
  // possible.
  expired.valid_from_days = -10;
  expired.valid_to_days = -1;
  auto old = pki.IssueServer("old", expired);
  EXPECT_EQ(Verify(pki.ca().cert, old.cert), X509_V_ERR_CERT_HAS_EXPIRED);

  // The second name keeps its files apart from the first CA's in the same folder.
  qxtest::TestPki other(dir.path(), "other");
  EXPECT_NE(Verify(other.ca().cert, good.cert), X509_V_OK);
}

TEST(Process, StartsAndStopsAChild) {
  qxtest::TempDir dir;
  std::string sh = qxtest::FindProgram("sh");
  ASSERT_FALSE(sh.empty());
  // exec puts sleep in the shell's place, so the SIGTERM from stop() reaches it directly.
  qxtest::Process p({sh, "-c", "echo started; exec sleep 30"}, dir.file("log"));
  EXPECT_TRUE(p.running());
  // Waits up to about a second for the output; stopping sooner could end the shell before its
  // echo.
  for (int i = 0; i < 500 && qxtest::ReadFile(dir.file("log")).empty(); ++i) usleep(2000);
  p.stop();
  EXPECT_FALSE(p.running());
  EXPECT_EQ(qxtest::ReadFile(dir.file("log")), "started\n");
}

TEST(TempDir, RemovesItsTree) {
  std::string path;
  {
    qxtest::TempDir dir;
    path = dir.path();
    qxtest::WriteFile(dir.file("a"), "x");
  }
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

}  // namespace
