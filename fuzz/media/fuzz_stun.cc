// Any datagram: the decoder reads nothing outside it, and whatever it accepts encodes to a
// message that decodes again and re-encodes to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media/stun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qx::StunMessageRecord first, second;
  static uint8_t once[4096], twice[4096];
  // Half the inputs get the FINGERPRINT check as well.
  if (size > 0 && data[0] & 1) qx::stunFingerprintMatches(data, size);
  if (!qx::stunParseMessage_P2P(data, size, &first)) return 0;
  size_t n = qx::stunWriteMessage(first, once, sizeof once, qx::stunText(""));
  if (n < qx::kStunHeaderSize) std::abort();
  if (!qx::stunParseMessage_P2P(once, n, &second)) std::abort();
  size_t m = qx::stunWriteMessage(second, twice, sizeof twice, qx::stunText(""));
  if (m != n || std::memcmp(once, twice, n) != 0) std::abort();
  return 0;
}
