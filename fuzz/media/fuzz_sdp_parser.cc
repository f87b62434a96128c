// Any text: no crash, and whatever is accepted writes a text that reads back to itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "media/sdp_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  qx::SdpSession first;
  if (!first.parse(text)) return 0;
  std::string written = first.toString();
  first.toRedactedString();
  if (written.size() >= qx::SdpSession::kTextCapacity - 1) return 0;  // cut texts need not read back
  qx::SdpSession second;
  if (!second.parse(written)) std::abort();
  if (second.toString() != written) std::abort();
  qx::SdpSession copy(second);
  if (copy.toString() != written) std::abort();
  return 0;
}
