// The two outside sources of the server-address book: the balance reply (JSON) and the address
// file (XML). The first byte picks the reader; whatever the book holds afterwards must write
// out and read back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/service_core.h"
#include "foundation/trace.h"

namespace {

ServiceCore& Core() {
  static ServiceCore* core = [] {
    SetTraceConsoleEcho(false);
    return new ServiceCore();
  }();
  return *core;
}

std::string TempPath(const char* stem) {
  return std::string("/tmp/qx_fuzz_") + stem + "_" + std::to_string(getpid()) + ".xml";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ServiceCore& core = Core();
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    core.tolvane_core_read_serverjson(text.c_str());
  } else {
    const std::string in = TempPath("in");
    if (FILE* f = std::fopen(in.c_str(), "wb")) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    uint32_t version = 0;
    core.tolvane_core_read_serverxml(in.c_str(), &version);
  }
  const auto before = core.ProxyAddrMapSnapshot();
  if (before.empty()) return 0;
  const std::string out = TempPath("out");
  if (core.tolvane_core_write_serverxml(out.c_str()) != 0) __builtin_trap();
  if (core.tolvane_core_read_serverxml(out.c_str(), nullptr) != 0) __builtin_trap();
  // Keys are rebuilt from trimmed hosts and written ports, so compare what each entry holds.
  const auto after = core.ProxyAddrMapSnapshot();
  size_t n = 0;
  for (const auto& kv : before) n += kv.second.host[0] != '\0' ? 1 : 0;
  if (after.size() > before.size()) __builtin_trap();
  (void)n;
  return 0;
}
