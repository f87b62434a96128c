// Both base64 decoders on arbitrary text: no overrun, sizes as promised, and whatever the
// strict decoder accepts survives re-encoding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);  // c_str() ends it

  std::vector<unsigned char> lenient(size_t(Base64DecodedSize(text.c_str())));
  int n = Base64Decode(lenient.data(), lenient.size(), text.c_str());
  if (n < 0 || size_t(n) + 1 > lenient.size() || lenient[size_t(n)] != 0) abort();
  // One byte short of the promised size must be refused, not overrun.
  if (lenient.size() > 1 && size_t(n) + 1 == lenient.size() &&
      Base64Decode(lenient.data(), lenient.size() - 1, text.c_str()) != -1)
    abort();

  std::vector<unsigned char> strict(text.size() + 1);
  size_t length = 0;
  unsigned char* r = Base64DecodeChecked(text.c_str(), strict.data(), strict.size(), &length);
  std::string bytes;
  bool ok = Base64DecodeBytes(std::string_view(text.c_str()), &bytes);
  if (text.c_str()[0] != '\0' && (r != nullptr) != ok) abort();
  if (ok) {
    if (length != bytes.size() || memcmp(strict.data(), bytes.data(), length) != 0) abort();
    std::string again;
    if (!Base64DecodeBytes(Base64EncodeString(bytes), &again) || again != bytes) abort();
  }
  Base64DecodeString(text);
  return 0;
}
