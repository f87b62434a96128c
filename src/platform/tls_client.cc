/*
 * Runs TLS client sessions over sockets that the caller owns, using OpenSSL with a custom BIO for
 * the socket I/O. A process-wide holder keeps the settings and the context built from them; Attach
 * takes a reference to that context, makes a session from it and binds the socket and the expected
 * peer name. Handshake must then return kOk before Read, Peek, Drain or Write will move bytes,
 * because done_ gates them. When an OpenSSL step does not complete, Fail turns its result into a
 * TlsStatus and empties the thread's error queue. A mutex guards the holder, while a TlsConnection
 * has no lock of its own.
 */
#include "platform/tls_client.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/socket_resolve.h"

namespace qx::platform {
namespace {

// TLS 1.2 suites: ECDHE or DHE key exchange with AES-GCM or ChaCha20-Poly1305 only. TLS 1.3
// keeps the library's default suites, which are all AEAD.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384";
constexpr int kVerifyDepth = 10;

// A socket BIO that sends with MSG_NOSIGNAL; OpenSSL's own uses write(), which raises SIGPIPE
// when the peer has closed.
int FdOf(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

// EINTR is treated like a full or empty socket: the step ends with a want status and the caller's
// next call repeats it.
bool Retriable(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// The retry flag is what makes SSL_get_error answer WANT_WRITE; without it a full socket buffer
// would look like a fatal socket error. Flags are cleared first so that one left by an earlier
// call cannot mislabel this result.
int BioWrite(BIO* bio, const char* data, int len) {
  BIO_clear_retry_flags(bio);
  ssize_t r = ::send(FdOf(bio), data, static_cast<size_t>(len), MSG_NOSIGNAL);
  if (r < 0 && Retriable(errno)) BIO_set_retry_write(bio);
  return static_cast<int>(r);
}

// A result of 0 (the peer closed the socket) sets no retry flag, so it counts as end of stream and
// not as a reason to wait.
int BioRead(BIO* bio, char* buf, int len) {
  BIO_clear_retry_flags(bio);
  ssize_t r = ::recv(FdOf(bio), buf, static_cast<size_t>(len), MSG_NOSIGNAL);
  if (r < 0 && Retriable(errno)) BIO_set_retry_read(bio);
  return static_cast<int>(r);
}

// OpenSSL flushes the BIO during a handshake and takes 0 or less as failure, so the flush must
// answer 1 although nothing is buffered here.
long BioCtrl(BIO* bio, int cmd, long, void* ptr) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_C_GET_FD:
      if (ptr) *static_cast<int*>(ptr) = FdOf(bio);
      return FdOf(bio);
    default:
      return 0;
  }
}

BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                 "qx nosigpipe socket");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioCtrl);
    return m;
  }();
  return method;
}

// Peeks at the newest queue entry without removing it, so callers clear the queue themselves once
// they have the text.
std::string LibraryError() {
  unsigned long code = ERR_peek_last_error();
  if (code == 0) return "";
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return text;
}

// An empty path means "not used"; key_file is read only when cert_file is set.
struct Settings {
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
};

// Builds a client context for the given settings, or null (with `error`) when they cannot be used.
SSL_CTX* BuildContext(const Settings& s, std::string* error) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // The error text has to be read before the queue is cleared. SSL_CTX_free accepts null, so this
  // also serves the case where creating the context failed.
  auto fail = [&](const std::string& what) -> SSL_CTX* {
    *error = what + ": " + LibraryError();
    ERR_clear_error();
    SSL_CTX_free(ctx);
    return nullptr;
  };
  if (!ctx) return fail("cannot create TLS context");
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return fail("cannot require TLS 1.2");
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  if (SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1) return fail("cannot set cipher list");
  // Partial writes let Write accept fewer bytes than it was offered. The moving-buffer mode lets a
  // retry pass the same bytes from another address, for instance after the caller's buffer was
  // reallocated.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_verify_depth(ctx, kVerifyDepth);
  // A missing system store is not fatal: a CA file may still supply the anchors.
  SSL_CTX_set_default_verify_paths(ctx);
  // Errors left by loading the system store would otherwise stay in this thread's queue and could
  // be taken for those of a later call.
  ERR_clear_error();
  if (!s.ca_file.empty() && SSL_CTX_load_verify_locations(ctx, s.ca_file.c_str(), nullptr) != 1) {
    return fail("cannot load CA file " + s.ca_file);
  }
  if (!s.cert_file.empty()) {
    if (SSL_CTX_use_certificate_chain_file(ctx, s.cert_file.c_str()) != 1) {
      return fail("cannot read client certificate " + s.cert_file);
    }
    // The key comes after the certificate so that the two can be compared: a readable key that
    // belongs to another certificate is refused here and not in some later handshake.
    if (SSL_CTX_use_PrivateKey_file(ctx, s.key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
      return fail("cannot read client key " + s.key_file);
    }
  }
  return ctx;
}

// The process-wide context. Replacing it leaves connections made from the old one intact: each
// SSL holds its own reference to the context it came from.
class ContextHolder {
 public:
  // A new reference to the current context (building it on first use), or null.
  SSL_CTX* Acquire(std::string* error) {
    // Held during the build too, so two first callers cannot each build a context. A failed build
    // leaves ctx_ null, and the next call tries again.
    std::lock_guard<std::mutex> lock(mu_);
    if (!ctx_) ctx_ = BuildContext(settings_, error);
    // This reference belongs to the caller, who releases it with SSL_CTX_free; it keeps the
    // context alive if Replace drops the holder's own in the meantime.
    if (ctx_) SSL_CTX_up_ref(ctx_);
    return ctx_;
  }

  // Builds before taking the lock, so reading files does not hold up Acquire. Nothing is changed
  // until the new context exists, which is how a failure keeps the old context and settings in
  // force.
  bool Replace(const Settings& s) {
    std::string error;
    SSL_CTX* fresh = BuildContext(s, &error);
    if (!fresh) return false;
    std::lock_guard<std::mutex> lock(mu_);
    SSL_CTX_free(ctx_);
    ctx_ = fresh;
    settings_ = s;
    return true;
  }

  Settings settings() {
    std::lock_guard<std::mutex> lock(mu_);
    return settings_;
  }

 private:
  std::mutex mu_;
  // Null until the first successful Acquire or Replace; the holder owns one reference.
  SSL_CTX* ctx_ = nullptr;
  Settings settings_;
};

ContextHolder& Holder() {
  static ContextHolder* holder = new ContextHolder();  // lives to process exit
  return *holder;
}

}  // namespace

bool SetTlsCaFile(const std::string& pem_path) {
  // Starts from a copy of the current settings, so a configured client certificate survives a
  // change of CA file.
  Settings s = Holder().settings();
  s.ca_file = pem_path;
  return Holder().Replace(s);
}

std::string TlsCaFile() { return Holder().settings().ca_file; }

bool SetTlsClientCertificate(const std::string& cert_path, const std::string& key_path) {
  Settings s = Holder().settings();
  s.cert_file = cert_path;
  s.key_file = cert_path.empty() ? std::string() : key_path;
  return Holder().Replace(s);
}

const char* TlsStatusName(TlsStatus status) {
  switch (status) {
    case TlsStatus::kOk: return "ok";
    case TlsStatus::kWantRead: return "want read";
    case TlsStatus::kWantWrite: return "want write";
    case TlsStatus::kClosed: return "closed";
    case TlsStatus::kError: return "error";
  }
  return "?";
}

TlsConnection::~TlsConnection() { Reset(); }

TlsConnection::TlsConnection(TlsConnection&& other) noexcept
    : ssl_(std::exchange(other.ssl_, nullptr)),
      done_(std::exchange(other.done_, false)),
      shut_(std::exchange(other.shut_, false)),
      error_(std::move(other.error_)) {}

TlsConnection& TlsConnection::operator=(TlsConnection&& other) noexcept {
  // Without this test a self-move would free the session it is meant to keep.
  if (this != &other) {
    Reset();
    ssl_ = std::exchange(other.ssl_, nullptr);
    done_ = std::exchange(other.done_, false);
    shut_ = std::exchange(other.shut_, false);
    error_ = std::move(other.error_);
  }
  return *this;
}

bool TlsConnection::Attach(int fd, const std::string& host) {
  // Ends any earlier session, so an attached object can be attached again. Reset leaves error_
  // alone, which lets the failure paths below reset the object and still report their text.
  Reset();
  error_.clear();
  if (fd < 0 || host.empty()) {
    error_ = "no socket or no host name to verify";
    return false;
  }
  SSL_CTX* ctx = Holder().Acquire(&error_);
  if (!ctx) return false;
  ssl_ = SSL_new(ctx);
  SSL_CTX_free(ctx);  // the SSL keeps its own reference
  BIO* bio = ssl_ ? BIO_new(SocketMethod()) : nullptr;
  if (!bio) {
    error_ = "cannot create TLS connection: " + LibraryError();
    ERR_clear_error();
    Reset();
    return false;
  }
  // The descriptor number itself is stored in the data pointer, and FdOf casts it back. The method
  // has no destroy callback, so freeing the BIO leaves the socket open for its owner.
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
  BIO_set_init(bio, 1);
  // Using one BIO for both directions hands over a single reference, which SSL_free later
  // releases; freeing the BIO here as well would be a double free.
  SSL_set_bio(ssl_, bio, bio);
  SSL_set_connect_state(ssl_);

  bool ok;
  // A literal is matched against the certificate's IP entries and is not sent as SNI, which
  // carries DNS names only.
  if (IsIpLiteral(host)) {
    ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str()) == 1;
  } else {
    // A wildcard must fill a whole label: a certificate name starting "*." can still match, one
    // starting "w*." cannot.
    SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    ok = SSL_set_tlsext_host_name(ssl_, host.c_str()) == 1 && SSL_set1_host(ssl_, host.c_str()) == 1;
  }
  if (!ok) {
    error_ = "cannot set the name to verify: " + host;
    ERR_clear_error();
    Reset();
    return false;
  }
  return true;
}

// Has to follow the failed call directly, since SSL_get_error consults the thread's error queue
// and errno may hold the socket's error. The two want statuses and kClosed leave error_ as it was.
TlsStatus TlsConnection::Fail(int ret, const char* what) {
  int err = SSL_get_error(ssl_, ret);
  TlsStatus status = TlsStatus::kError;
  switch (err) {
    case SSL_ERROR_WANT_READ:
      status = TlsStatus::kWantRead;
      break;
    case SSL_ERROR_WANT_WRITE:
      status = TlsStatus::kWantWrite;
      break;
    case SSL_ERROR_ZERO_RETURN:
      status = TlsStatus::kClosed;
      break;
    case SSL_ERROR_SYSCALL:
      // The caller zeroed errno before the step, so 0 here means no system call reported an error
      // and strerror would have nothing useful to say.
      error_ = std::string(what) + ": " + (errno ? std::strerror(errno) : "connection closed");
      break;
    default: {
      long verify = SSL_get_verify_result(ssl_);
      if (!done_ && verify != X509_V_OK) {
        error_ = std::string(what) + ": certificate verify failed: " +
                 X509_verify_cert_error_string(verify);
      } else {
        std::string lib = LibraryError();
        error_ = std::string(what) + ": " + (lib.empty() ? "TLS failure" : lib);
      }
    }
  }
  ERR_clear_error();
  return status;
}

TlsStatus TlsConnection::Handshake() {
  if (!ssl_) return TlsStatus::kError;
  if (done_) return TlsStatus::kOk;
  // Stale entries in this thread's queue could make SSL_get_error report a failure for a step that
  // only needs to wait.
  ERR_clear_error();
  errno = 0;
  int r = SSL_do_handshake(ssl_);
  if (r != 1) return Fail(r, "handshake");
  if (!SSL_is_init_finished(ssl_)) return TlsStatus::kWantRead;
  // Verification failures already fail the handshake; this guards against a context someone
  // configured without it.
  if (SSL_get0_peer_certificate(ssl_) == nullptr || SSL_get_verify_result(ssl_) != X509_V_OK) {
    error_ = "handshake: server certificate not verified";
    return TlsStatus::kError;
  }
  // Set only after the checks above, because the reading and writing methods rely on this flag
  // alone.
  done_ = true;
  return TlsStatus::kOk;
}

TlsStatus TlsConnection::ReadWith(int (*op)(SSL*, void*, size_t, size_t*), const char* what,
                                  void* buf, size_t len, size_t* n) {
  *n = 0;
  // A call before the handshake is done gives kError without touching error_.
  if (!ssl_ || !done_) return TlsStatus::kError;
  if (len == 0) return TlsStatus::kOk;
  ERR_clear_error();
  errno = 0;
  if (op(ssl_, buf, len, n) == 1) return TlsStatus::kOk;
  *n = 0;
  // The _ex functions return just 1 or 0, so 0 is the value SSL_get_error has to be given.
  return Fail(0, what);
}

TlsStatus TlsConnection::Read(void* buf, size_t len, size_t* n) {
  return ReadWith(SSL_read_ex, "read", buf, len, n);
}

TlsStatus TlsConnection::Peek(void* buf, size_t len, size_t* n) {
  return ReadWith(SSL_peek_ex, "peek", buf, len, n);
}

// Grows `out` for each read and trims it to what arrived. With max_bytes 20000, the first read
// asks for 16384; if it gets 5000, the next asks for 15000, and if that one must wait, `out` is
// cut back to 5000 new bytes and the result is kOk. With max_bytes 0 nothing is read and the
// result is kOk.
TlsStatus TlsConnection::Drain(std::vector<uint8_t>* out, size_t max_bytes) {
  constexpr size_t kStep = 16 * 1024;
  size_t start = out->size();
  TlsStatus status = TlsStatus::kOk;
  while (out->size() - start < max_bytes) {
    size_t want = std::min(kStep, max_bytes - (out->size() - start));
    size_t at = out->size();
    out->resize(at + want);
    size_t got = 0;
    status = Read(out->data() + at, want, &got);
    out->resize(at + got);
    if (status != TlsStatus::kOk) break;
  }
  if (out->size() > start) return TlsStatus::kOk;
  return status;
}

// Of 40000 bytes OpenSSL may accept one record's 16384; the caller then passes the remaining 23616
// in its next call.
TlsStatus TlsConnection::Write(const void* buf, size_t len, size_t* n) {
  *n = 0;
  if (!ssl_ || !done_) return TlsStatus::kError;
  if (len == 0) return TlsStatus::kOk;
  ERR_clear_error();
  errno = 0;
  if (SSL_write_ex(ssl_, buf, len, n) == 1) return TlsStatus::kOk;
  *n = 0;
  return Fail(0, "write");
}

size_t TlsConnection::Pending() const {
  return ssl_ ? static_cast<size_t>(SSL_pending(ssl_)) : 0;
}

void TlsConnection::Shutdown() {
  if (!ssl_ || !done_ || shut_) return;
  // Set before the attempt, so close_notify is tried once per session even if the socket cannot
  // take it.
  shut_ = true;
  ERR_clear_error();
  SSL_shutdown(ssl_);
  ERR_clear_error();
}

void TlsConnection::Reset() {
  if (ssl_) SSL_free(ssl_);
  ssl_ = nullptr;
  done_ = false;
  shut_ = false;
}

// X509_V_OK speaks for the peer only once the handshake is done, since OpenSSL also reports it
// before any certificate was seen.
long TlsConnection::verify_result() const {
  return ssl_ ? SSL_get_verify_result(ssl_) : X509_V_ERR_UNSPECIFIED;
}

std::string TlsConnection::protocol() const {
  return ssl_ && done_ ? SSL_get_version(ssl_) : "";
}

std::string TlsConnection::cipher() const {
  const char* name = ssl_ && done_ ? SSL_get_cipher_name(ssl_) : nullptr;
  return name ? name : "";
}

}  // namespace qx::platform
