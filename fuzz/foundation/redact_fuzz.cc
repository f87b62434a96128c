// Secret masking runs over every log line: it must never crash, and masking twice changes
// nothing more.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/redact.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string once = qx::RedactSecrets(text);
  if (qx::RedactSecrets(once) != once) abort();
  return 0;
}
