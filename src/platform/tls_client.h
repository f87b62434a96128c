// The one TLS client layer of the SDK, shared by the signalling transport and the HTTP client.
//
// One client context per process, made on first use: peer verification on, TLS 1.2 or later,
// forward-secret AEAD ciphers only, trust in the system store plus an optional CA file. Every
// connection sets SNI and checks the server's name (or IP address) against its certificate.
//
// The connection object does no waiting of its own: each call is one non-blocking step on a
// non-blocking socket and says what it needs next (readable or writable), so the caller's own
// poll loop and clock bound every wait. Records are written with MSG_NOSIGNAL, so a peer that
// has gone away never raises SIGPIPE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef struct ssl_st SSL;

namespace qx::platform {

// Extra trust anchors (a PEM file of CA certificates) besides the system store; an empty path
// means the system store only. Connections made afterwards use the new setting; connections
// already open keep the context they were made with. Returns false (and keeps the old setting)
// when the file cannot be loaded.
bool SetTlsCaFile(const std::string& pem_path);
std::string TlsCaFile();

// Optional client certificate and private key (PEM files) presented when a server asks for one;
// empty paths remove them. Returns false (and keeps the old setting) when either cannot be used.
bool SetTlsClientCertificate(const std::string& cert_path, const std::string& key_path);

enum class TlsStatus {
  kOk,         // the step completed (handshake finished, or bytes moved)
  kWantRead,   // call again once the socket is readable
  kWantWrite,  // call again once the socket is writable
  kClosed,     // the peer ended the TLS session cleanly (close_notify)
  kError,      // fatal: verification failed, protocol error, socket error, unexpected EOF
};

const char* TlsStatusName(TlsStatus status);

class TlsConnection {
 public:
  TlsConnection() = default;
  ~TlsConnection();
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;
  TlsConnection(TlsConnection&& other) noexcept;
  TlsConnection& operator=(TlsConnection&& other) noexcept;

  // Binds a new TLS session to a connected socket (which the caller keeps owning and should
  // have made non-blocking). `host` is the name the certificate must carry: a DNS name (sent as
  // SNI too) or an IPv4/IPv6 literal (checked against the certificate's IP addresses).
  bool Attach(int fd, const std::string& host);
  bool attached() const { return ssl_ != nullptr; }

  // One handshake step. kOk only once the library reports the handshake finished and the
  // peer's chain and name verified.
  TlsStatus Handshake();
  bool handshake_done() const { return done_; }

  // Reads up to `len` decrypted bytes; *n is set to the count (0 unless kOk).
  TlsStatus Read(void* buf, size_t len, size_t* n);
  // As Read, but the bytes stay to be read again.
  TlsStatus Peek(void* buf, size_t len, size_t* n);
  // Appends everything that can be read now to `out`, including bytes the library already holds
  // decrypted (which poll cannot see), at most `max_bytes` of them. kOk when bytes were
  // appended (call again: a close or an error shows on the next call); otherwise the status of
  // the read that found nothing.
  TlsStatus Drain(std::vector<uint8_t>* out, size_t max_bytes);
  // Writes up to `len` bytes; *n is set to the count accepted (partial writes are allowed). After
  // kWantRead/kWantWrite, retry with the same bytes.
  TlsStatus Write(const void* buf, size_t len, size_t* n);
  // Decrypted bytes held inside the library, ready to read without touching the socket.
  size_t Pending() const;

  // Sends close_notify once, without waiting for the peer's; the socket stays with the caller.
  void Shutdown();
  // Frees the session (without close_notify); the object can be attached again.
  void Reset();

  // The last failure as text: the verification result or the library's error queue.
  const std::string& error() const { return error_; }
  // The certificate verification result (X509_V_OK is 0).
  long verify_result() const;
  std::string protocol() const;  // "TLSv1.3", "TLSv1.2", or empty
  std::string cipher() const;
  SSL* native() const { return ssl_; }

 private:
  TlsStatus Fail(int ret, const char* what);
  TlsStatus ReadWith(int (*op)(SSL*, void*, size_t, size_t*), const char* what, void* buf,
                     size_t len, size_t* n);

  SSL* ssl_ = nullptr;
  bool done_ = false;
  bool shut_ = false;
  std::string error_;
};

}  // namespace qx::platform
