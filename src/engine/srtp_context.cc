#include "engine/srtp_context.h"

#include <srtp2/srtp.h>

#include <cstring>
#include <mutex>
#include <string>

#include "engine/engine_codes.h"
#include "foundation/base64.h"

namespace qx::engine {

namespace {

bool InitLibrary() {
  static const bool ok = srtp_init() == srtp_err_status_ok;
  return ok;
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
  if (need == 0 || key_base64 == nullptr || !InitLibrary()) return kEngineBadKey;
  std::string master;
  if (!Base64DecodeBytes(KeyText(key_base64), &master) || static_cast<int>(master.size()) < need)
    return kEngineBadKey;

  srtp_policy_t policy;
  std::memset(&policy, 0, sizeof policy);
  switch (suite) {
    case 1:
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
      break;
    case 2:  // SRTCP keeps the 80-bit tag (RFC 4568 section 6.2.1)
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
      break;
    case 3:
      srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtp);
      srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtcp);
      break;
    case 4:
      srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32(&policy.rtp);
      srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtcp);
      break;
  }
  unsigned char key[64];
  std::memcpy(key, master.data(), need);
  std::fill(master.begin(), master.end(), '\0');
  policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
  policy.key = key;
  policy.window_size = 1024;
  policy.allow_repeat_tx = 1;  // retransmissions resend the same protected packet
  srtp_err_status_t status = srtp_create(&session_, &policy);
  std::memset(key, 0, sizeof key);
  if (status != srtp_err_status_ok) {
    session_ = nullptr;
    return kEngineBadKey;
  }
  return kEngineOk;
}

void SrtpContext::Stop() {
  if (session_) srtp_dealloc(session_);
  session_ = nullptr;
}

bool SrtpContext::ProtectRtp(std::vector<uint8_t>* packet) {
  if (!session_) return false;
  int len = static_cast<int>(packet->size());
  packet->resize(packet->size() + SRTP_MAX_TRAILER_LEN);
  bool ok = srtp_protect(session_, packet->data(), &len) == srtp_err_status_ok;
  packet->resize(ok ? len : 0);
  return ok;
}

bool SrtpContext::ProtectRtcp(std::vector<uint8_t>* packet) {
  if (!session_) return false;
  int len = static_cast<int>(packet->size());
  packet->resize(packet->size() + SRTP_MAX_TRAILER_LEN + 4);
  bool ok = srtp_protect_rtcp(session_, packet->data(), &len) == srtp_err_status_ok;
  packet->resize(ok ? len : 0);
  return ok;
}

int SrtpContext::UnprotectRtp(uint8_t* data, size_t len) {
  if (!session_) return -1;
  int n = static_cast<int>(len);
  return srtp_unprotect(session_, data, &n) == srtp_err_status_ok ? n : -1;
}

int SrtpContext::UnprotectRtcp(uint8_t* data, size_t len) {
  if (!session_) return -1;
  int n = static_cast<int>(len);
  return srtp_unprotect_rtcp(session_, data, &n) == srtp_err_status_ok ? n : -1;
}

}  // namespace qx::engine
