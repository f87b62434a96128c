// The error-code file: whatever it holds, reading it never fails badly, and a table that was
// read writes out and reads back to the same pairs.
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
  return std::string("/tmp/qx_fuzz_err_") + stem + "_" + std::to_string(getpid()) + ".xml";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ServiceCore& core = Core();
  const std::string in = TempPath("in");
  if (FILE* f = std::fopen(in.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  core.tolvane_core_read_errcodexml(in.c_str());
  const std::string out = TempPath("out");
  if (core.tolvane_core_write_errcodexml(out.c_str()) != 0) return 0;
  std::string before;
  for (int code : {0, 1, 520001, 171030, -5}) {
    std::string t;
    if (core.ErrcodeMapFind(code, &t) == 0) before += std::to_string(code) + "=" + t + ";";
  }
  if (core.tolvane_core_read_errcodexml(out.c_str()) != 0) __builtin_trap();
  std::string after;
  for (int code : {0, 1, 520001, 171030, -5}) {
    std::string t;
    if (core.ErrcodeMapFind(code, &t) == 0) after += std::to_string(code) + "=" + t + ";";
  }
  if (before != after) __builtin_trap();
  return 0;
}
