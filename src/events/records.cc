/*
 * Bounded text copy: a 5-byte array takes "abcd" of "abcdef", and a null source leaves it all
 * zeros.
 */
#include "events/records.h"

#include <cstring>

namespace qxsdk {

void CopyCut(char* dst, size_t size, const char* src, size_t limit) {
  if (dst == nullptr || size == 0) return;
  memset(dst, 0, size);
  if (src == nullptr) return;
  size_t max = size - 1 < limit ? size - 1 : limit;
  size_t len = strnlen(src, max);
  memcpy(dst, src, len);
}

}  // namespace qxsdk
