// Call ids, SRTP suite names and keys.
#include <strings.h>

#include <cstdio>
#include <ctime>

#include "call/call_srtp_suites.h"
#include "call/call_state_machine.h"
#include "foundation/base64.h"
#include "foundation/trace.h"
#include "platform/clock.h"
#include "platform/sysinfo.h"

namespace qx::call {

namespace {

// The order is the numbering: suite n sits at index n - 1, and both directions of the conversion
// rely on it, so entries can't be reordered alone.
const char* const kSuites[] = {"AES_CM_128_HMAC_SHA1_80", "AES_CM_128_HMAC_SHA1_32", "AES_CM_256_HMAC_SHA1_80",
                               "AES_CM_256_HMAC_SHA1_32"};

}  // namespace

// Joins a running counter, the local time, the device id and the local IP. Counter 7 at 09:05:03
// gives "QX7090503@" before the last two. The counter keeps ids made within the same second apart.
std::string QXCallStateMachine::GenerateCallID() {
  const int n = ++m_callIdCounter;
  std::tm local{};
  LocalNow(&local);
  char buf[64];
  std::snprintf(buf, sizeof buf, "QX%d%02d%02d%02d@", n, local.tm_hour, local.tm_min, local.tm_sec);
  std::string id = buf;
  id += host_ ? host_->DeviceId() : std::string();
  id += LocalIPCall();
  QX_TRACE_INFO("[call function]<%-64s>\n", id.c_str());
  return id;
}

// A suite outside 1 to 4 leaves the text untouched, clears the stored SRTP suite setting and
// returns -1.
int QXCallStateMachine::CryptoTypeInt2String(int suite, std::string* text) {
  int ret = -1;
  if (suite >= 1 && suite <= 4) {
    *text = kSuites[suite - 1];
    ret = 0;
  } else {
    m_settings.clearSrtpCryptoType();
  }
  QX_TRACE_INFO("ret=%d,type=%d,sType=%s", ret, suite, ret == 0 ? text->c_str() : "");
  return ret;
}

int SrtpSuiteNumber(const std::string& name) {
  for (int i = 0; i < 4; ++i)
    if (strcasecmp(name.c_str(), kSuites[i]) == 0) return i + 1;
  return 0;
}

// An empty name returns before the output is written; an unknown name sets it to 0. Both return
// -1.
int QXCallStateMachine::CryptoTypeString2Int(const std::string& text, int* suite) {
  if (text.empty()) return -1;
  *suite = SrtpSuiteNumber(text);
  const int ret = *suite != 0 ? 0 : -1;
  QX_TRACE_INFO("ret=%d,sType=%s,type=%d", ret, text.c_str(), *suite);
  return ret;
}

// The length counts random bytes with base64 and output characters without it: 30 gives 40 base64
// characters, or 30 alphanumeric ones. The key is written only on success.
bool QXCallStateMachine::CryptokeyGenerate(std::string* key, int length, bool base64) {
  if (length <= 0 || length > 4096) return false;
  std::string raw(static_cast<size_t>(length), '\0');
  if (!RandomBytes(raw.data(), raw.size())) return false;
  std::string out;
  if (base64) {
    out = Base64EncodeString(raw);
  } else {
    // Characters drawn without bias from the 62 of A-Z, a-z and 0-9.
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    out.reserve(static_cast<size_t>(length));
    while (out.size() < static_cast<size_t>(length)) {
      unsigned char b[64];
      if (!RandomBytes(b, sizeof b)) return false;
      // 248 is 4 * 62, so bytes 248 to 255 are dropped; taking them modulo 62 would favour the
      // first eight letters.
      for (unsigned char c : b)
        if (c < 248 && out.size() < static_cast<size_t>(length)) out.push_back(kAlphabet[c % 62]);
    }
  }
  QX_TRACE_INFO("CryptokeyGenerate,len=%d,outlen=%d,base64=%d", length, static_cast<int>(out.size()), base64 ? 1 : 0);
  *key = std::move(out);
  return true;
}

bool QXCallStateMachine::ReadCryptoKey(const std::string& inlineValue, std::string* key) {
  const std::string text = inlineValue.substr(0, inlineValue.find('|'));
  std::string raw;
  if (text.empty() || !Base64DecodeBytes(text, &raw)) return false;
  // 30 bytes are a 16-byte AES key with its 14-byte salt, 46 a 32-byte key with the same salt. The
  // caller gets the base64 text, not these bytes.
  if (raw.size() != 30 && raw.size() != 46) return false;
  *key = text;
  return true;
}

}  // namespace qx::call
