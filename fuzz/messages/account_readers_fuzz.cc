// Every reader of the account-level replies and pushes takes the same server bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "schema/account_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built with an explicit size, so NUL bytes inside the input reach the readers.
  const std::string body(reinterpret_cast<const char*>(data), size);
  using Reader = qx::schema::UpwardReply (*)(uint32_t, const std::string&);
  const Reader readers[] = {
      qx::schema::ReadSetPersonInfoReply, qx::schema::ReadGetPersonInfoReply, qx::schema::ReadGetUserStateReply,
      qx::schema::ReadMultiDeviceNotify,  qx::schema::ReadPresencePush,       qx::schema::ReadGetTopContactReply,
      qx::schema::ReadRedpacketTokenReply, qx::schema::ReadMsgReceiptReply,
  };
  for (Reader read : readers) {
    // Passes 200 each time, so the body alone varies between inputs.
    qx::schema::UpwardReply r = read(200, body);
    // A reader that sets has_json must supply text; has_json with an empty json stops the run.
    if (r.has_json && r.json.empty()) __builtin_trap();
  }
  return 0;
}
