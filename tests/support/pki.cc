/*
 * Builds a throw-away certificate authority and the server certificates it signs, all with fresh
 * P-256 keys, and writes each pair as PEM files. The constructor makes the self-signed root and
 * keeps its key and certificate in memory; IssueServer signs with these, so the CA files on disk
 * are never read back. Both take their serial from one counter, which gives the root 1 and the
 * first leaf 2. A key, extension or file that cannot be made throws.
 */
#include "support/pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace qxtest {
namespace {

EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("EVP_EC_gen failed");
  return key;
}

// The context names issuer and subject because some values are computed from them: "hash" is
// derived from the certificate's public key, so the key must be set before this runs.
void AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("X509V3_EXT_conf_nid failed");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

X509* NewCert(EVP_PKEY* key, const std::string& cn, long serial, int from_days, int to_days) {
  X509* cert = X509_new();
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // The offset is in seconds from now: -1 day becomes -86400, so a certificate is valid from
  // yesterday.
  X509_gmtime_adj(X509_getm_notBefore(cert), static_cast<long>(from_days) * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(to_days) * 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return cert;
}

void WritePem(const std::string& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  PEM_write_X509(f, cert);
  std::fclose(f);
}

void WriteKey(const std::string& path, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

}  // namespace

TestPki::TestPki(const std::string& dir, const std::string& name) : dir_(dir) {
  EVP_PKEY* key = NewKey();
  X509* cert = NewCert(key, name + " CA", serial_++, -1, 365);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  AddExt(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExt(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExt(cert, cert, NID_subject_key_identifier, "hash");
  X509_sign(cert, key, EVP_sha256());
  ca_files_ = {dir + "/" + name + "-ca.pem", dir + "/" + name + "-ca.key"};
  WritePem(ca_files_.cert, cert);
  WriteKey(ca_files_.key, key);
  // The members take ownership here; the destructor frees both.
  ca_key_ = key;
  ca_cert_ = cert;
}

TestPki::~TestPki() {
  X509_free(static_cast<X509*>(ca_cert_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(ca_key_));
}

CertFiles TestPki::IssueServer(const std::string& file_stem, const LeafOptions& o) {
  X509* issuer = static_cast<X509*>(ca_cert_);
  EVP_PKEY* key = NewKey();
  X509* cert = NewCert(key, o.common_name, serial_++, o.valid_from_days, o.valid_to_days);
  X509_set_issuer_name(cert, X509_get_subject_name(issuer));
  std::string san;
  for (const auto& d : o.dns_names) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
  for (const auto& ip : o.ip_addresses) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
  AddExt(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
  AddExt(cert, issuer, NID_ext_key_usage, "serverAuth");
  if (!san.empty()) AddExt(cert, issuer, NID_subject_alt_name, san);
  // Signing comes last because the signature covers names, dates and extensions; a later change
  // would invalidate it.
  X509_sign(cert, static_cast<EVP_PKEY*>(ca_key_), EVP_sha256());
  CertFiles files{dir_ + "/" + file_stem + ".pem", dir_ + "/" + file_stem + ".key"};
  WritePem(files.cert, cert);
  WriteKey(files.key, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return files;
}

}  // namespace qxtest
