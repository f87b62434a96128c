// A certificate authority made at test time, and leaf certificates it signs.
// Nothing here is ever trusted outside a test: keys live in a TempDir.
#pragma once

#include <string>
#include <vector>

namespace qxtest {

struct CertFiles {
  std::string cert;  // PEM certificate path
  std::string key;   // PEM private key path
};

class TestPki {
 public:
  // Creates "<dir>/<name>-ca.pem" and its key.
  TestPki(const std::string& dir, const std::string& name = "qx-test");
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  const CertFiles& ca() const { return ca_files_; }

  struct LeafOptions {
    std::string common_name = "localhost";
    std::vector<std::string> dns_names = {"localhost"};
    std::vector<std::string> ip_addresses = {"127.0.0.1"};
    int valid_from_days = -1;  // relative to now
    int valid_to_days = 30;    // relative to now; negative gives an expired certificate
  };
  // Issues a server certificate signed by this CA, written as "<dir>/<file_stem>.pem/.key".
  CertFiles IssueServer(const std::string& file_stem, const LeafOptions& options);
  CertFiles IssueServer(const std::string& file_stem) { return IssueServer(file_stem, LeafOptions{}); }

 private:
  std::string dir_;
  CertFiles ca_files_;
  void* ca_key_ = nullptr;   // EVP_PKEY*
  void* ca_cert_ = nullptr;  // X509*
  long serial_ = 1;
};

}  // namespace qxtest
