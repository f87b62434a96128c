// Any text as the server's media command: parsing, the registration text and the log form
// never crash, and what is accepted names an address and a port the command may use.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "call/call_inbound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string logged = qx::call::RedactCommandForLog(text.c_str());
  qx::call::MediaCommand cmd;
  if (!qx::call::ParseMediaCommand(text.c_str(), &cmd)) return 0;
  if (cmd.port < 1 || cmd.port > 65534 || cmd.address.empty() || cmd.roomId.empty()) std::abort();
  std::string reg;
  if (qx::call::BuildShareRegistration(cmd.who, cmd.roomId, text, &reg) &&
      reg.size() > qx::call::kMaxShareRegistration)
    std::abort();
  return 0;
}
