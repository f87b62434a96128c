// libssl and libcrypto are opened with the first call of any of their functions, not when our
// library loads: a login in the clear and its calls never reach them (random bytes come from
// the kernel), and loading them would cost a process some 1.7 MB of mapped pages and
// relocations. Every OpenSSL function the rooms call is a lazy function
// (platform/lazy_functions.h); one the libraries lack gets a stand-in that returns 0, which
// every caller takes as OpenSSL's failure.
#include <cstdint>
#include <mutex>

#include "platform/lazy_functions.h"
#include "platform/shared_library.h"

#define QX_SSL_FUNCTIONS(X) \
    X(BIO_clear_flags) X(BIO_get_data) X(BIO_get_new_index) X(BIO_meth_new) X(BIO_meth_set_ctrl) \
    X(BIO_meth_set_read) X(BIO_meth_set_write) X(BIO_new) X(BIO_set_data) X(BIO_set_flags) \
    X(BIO_set_init) X(ERR_clear_error) X(ERR_error_string_n) X(ERR_peek_last_error) X(EVP_sha1) \
    X(HMAC) X(OPENSSL_cleanse) X(RAND_bytes) X(SSL_CIPHER_get_name) X(SSL_CTX_check_private_key) \
    X(SSL_CTX_ctrl) X(SSL_CTX_free) X(SSL_CTX_load_verify_locations) X(SSL_CTX_new) \
    X(SSL_CTX_set_cipher_list) X(SSL_CTX_set_default_verify_paths) X(SSL_CTX_set_options) \
    X(SSL_CTX_set_verify) X(SSL_CTX_set_verify_depth) X(SSL_CTX_up_ref) \
    X(SSL_CTX_use_PrivateKey_file) X(SSL_CTX_use_certificate_chain_file) X(SSL_ctrl) \
    X(SSL_do_handshake) X(SSL_free) X(SSL_get0_param) X(SSL_get0_peer_certificate) \
    X(SSL_get_current_cipher) X(SSL_get_error) X(SSL_get_verify_result) X(SSL_get_version) \
    X(SSL_is_init_finished) X(SSL_new) X(SSL_peek_ex) X(SSL_pending) X(SSL_read_ex) \
    X(SSL_set1_host) X(SSL_set_bio) X(SSL_set_connect_state) X(SSL_set_hostflags) \
    X(SSL_shutdown) X(SSL_write_ex) X(TLS_client_method) X(X509_NAME_oneline) \
    X(X509_VERIFY_PARAM_set1_ip_asc) X(X509_get_issuer_name) X(X509_get_subject_name) \
    X(X509_verify_cert_error_string)

#define QX_SSL_SLOT(name) QX_LAZY_SLOT(ssl, name)
QX_SSL_FUNCTIONS(QX_SSL_SLOT)
#undef QX_SSL_SLOT
#define QX_SSL_STUB(name) QX_LAZY_STUB(ssl, name)
QX_SSL_FUNCTIONS(QX_SSL_STUB)
#undef QX_SSL_STUB
QX_LAZY_TRAMPOLINE(ssl)

namespace qx {

namespace {

extern "C" uintptr_t qx_ssl_missing() { return 0; }

std::once_flag g_once;

void Load() {
  // libssl brings its libcrypto along; each is asked for its own functions.
  void* const handles[] = {OpenLibrary("libssl.so.3", nullptr), OpenLibrary("libcrypto.so.3", nullptr)};
  auto find = [&](const char* name) -> void* {
    for (void* h : handles) {
      void* fn = nullptr;
      if (LibraryFunction(h, name, &fn)) return fn;
    }
    return static_cast<void*>(nullptr);
  };
  // One function missing makes all of OpenSSL missing: the stand-in answers 0, which is a
  // failure for most calls (a context, a session, a MAC) but success for a few
  // (SSL_get_verify_result's X509_V_OK), and those must never run on their own.
  bool complete = true;
#define QX_SSL_CHECK(name) complete = complete && find(#name) != nullptr;
  QX_SSL_FUNCTIONS(QX_SSL_CHECK)
#undef QX_SSL_CHECK
  void* const missing = reinterpret_cast<void*>(&qx_ssl_missing);
#define QX_SSL_FILL(name) QX_LAZY_FILL(ssl, name, complete ? find(#name) : missing)
  QX_SSL_FUNCTIONS(QX_SSL_FILL)
#undef QX_SSL_FILL
}

}  // namespace

extern "C" __attribute__((visibility("hidden"))) void qx_ssl_resolve() { std::call_once(g_once, Load); }

}  // namespace qx
