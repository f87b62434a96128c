#include "engine/srtp_context.h"

#include <srtp2/srtp.h>

#include <cstring>
#include <mutex>
#include <string>

#include "engine/engine_codes.h"
#include "foundation/base64.h"
#include "foundation/library_api.h"

namespace qx::engine {

namespace {

// libsrtp2 is opened with the first SRTP stream: it brings NSS along, which a call in the
// clear never needs.
struct Srtp2 {
  decltype(&srtp_init) init = nullptr;
  decltype(&srtp_create) create = nullptr;
  decltype(&srtp_dealloc) dealloc = nullptr;
  decltype(&srtp_protect) protect = nullptr;
  decltype(&srtp_protect_rtcp) protect_rtcp = nullptr;
  decltype(&srtp_unprotect) unprotect = nullptr;
  decltype(&srtp_unprotect_rtcp) unprotect_rtcp = nullptr;
  decltype(&srtp_crypto_policy_set_rtp_default) aes128_80 = nullptr;  // the default suite
  decltype(&srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32) aes128_32 = nullptr;
  decltype(&srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80) aes256_80 = nullptr;
  decltype(&srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32) aes256_32 = nullptr;
};

const Srtp2* Library() {
  return OpenLibraryOnce<Srtp2>("libsrtp2.so.1", "SRTP", [](LibraryTable& t, Srtp2& f) {
    t.Bind("srtp_init", &f.init).Bind("srtp_create", &f.create).Bind("srtp_dealloc", &f.dealloc);
    t.Bind("srtp_protect", &f.protect).Bind("srtp_protect_rtcp", &f.protect_rtcp);
    t.Bind("srtp_unprotect", &f.unprotect).Bind("srtp_unprotect_rtcp", &f.unprotect_rtcp);
    t.Bind("srtp_crypto_policy_set_rtp_default", &f.aes128_80);
    t.Bind("srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32", &f.aes128_32);
    t.Bind("srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80", &f.aes256_80);
    t.Bind("srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32", &f.aes256_32);
    if (t.ok() && f.init() != srtp_err_status_ok) t.Fail("libsrtp2 did not initialise");
  });
}

// Keys in SDP may come as "inline:KEY|lifetime|MKI"; only KEY is the base64 text.
std::string KeyText(const char* text) {
  std::string key(text);
  if (key.rfind("inline:", 0) == 0) key.erase(0, 7);
  size_t bar = key.find('|');
  if (bar != std::string::npos) key.resize(bar);
  return key;
}

}  // namespace

SrtpContext::~SrtpContext() { Stop(); }

int SrtpContext::KeyLength(int suite) {
  switch (suite) {
    case 1: case 2: return 30;
    case 3: case 4: return 46;
    default: return 0;
  }
}

int SrtpContext::Start(int suite, const char* key_base64, bool outbound) {
  Stop();
  int need = KeyLength(suite);
  if (need == 0 || key_base64 == nullptr) return kEngineBadKey;
  const Srtp2* srtp = Library();
  if (!srtp) return kEngineNotSupported;
  std::string master;
  if (!Base64DecodeBytes(KeyText(key_base64), &master) || static_cast<int>(master.size()) < need)
    return kEngineBadKey;

  srtp_policy_t policy;
  std::memset(&policy, 0, sizeof policy);
  switch (suite) {
    case 1:
      srtp->aes128_80(&policy.rtp);
      srtp->aes128_80(&policy.rtcp);
      break;
    case 2:  // SRTCP keeps the 80-bit tag (RFC 4568 section 6.2.1)
      srtp->aes128_32(&policy.rtp);
      srtp->aes128_80(&policy.rtcp);
      break;
    case 3:
      srtp->aes256_80(&policy.rtp);
      srtp->aes256_80(&policy.rtcp);
      break;
    case 4:
      srtp->aes256_32(&policy.rtp);
      srtp->aes256_80(&policy.rtcp);
      break;
  }
  unsigned char key[64];
  std::memcpy(key, master.data(), need);
  std::fill(master.begin(), master.end(), '\0');
  policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
  policy.key = key;
  policy.window_size = 1024;
  policy.allow_repeat_tx = 1;  // retransmissions resend the same protected packet
  srtp_err_status_t status = srtp->create(&session_, &policy);
  std::memset(key, 0, sizeof key);
  if (status != srtp_err_status_ok) {
    session_ = nullptr;
    return kEngineBadKey;
  }
  return kEngineOk;
}

void SrtpContext::Stop() {
  if (session_) Library()->dealloc(session_);
  session_ = nullptr;
}

bool SrtpContext::ProtectRtp(std::vector<uint8_t>* packet) {
  if (!session_) return false;
  int len = static_cast<int>(packet->size());
  packet->resize(packet->size() + SRTP_MAX_TRAILER_LEN);
  bool ok = Library()->protect(session_, packet->data(), &len) == srtp_err_status_ok;
  packet->resize(ok ? len : 0);
  return ok;
}

bool SrtpContext::ProtectRtcp(std::vector<uint8_t>* packet) {
  if (!session_) return false;
  int len = static_cast<int>(packet->size());
  packet->resize(packet->size() + SRTP_MAX_TRAILER_LEN + 4);
  bool ok = Library()->protect_rtcp(session_, packet->data(), &len) == srtp_err_status_ok;
  packet->resize(ok ? len : 0);
  return ok;
}

int SrtpContext::UnprotectRtp(uint8_t* data, size_t len) {
  if (!session_) return -1;
  int n = static_cast<int>(len);
  return Library()->unprotect(session_, data, &n) == srtp_err_status_ok ? n : -1;
}

int SrtpContext::UnprotectRtcp(uint8_t* data, size_t len) {
  if (!session_) return -1;
  int n = static_cast<int>(len);
  return Library()->unprotect_rtcp(session_, data, &n) == srtp_err_status_ok ? n : -1;
}

}  // namespace qx::engine
