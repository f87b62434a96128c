// The reader of bodies that may arrive scrambled: the first four bytes give plainLen, the
// rest is the data. Nothing may be read outside the data, whatever the lengths claim.
#include <cstdint>
#include <cstring>
#include <string>

#include "login/PushMsg.pb.h"
#include "schema/body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 1 << 16) return 0;
  uint32_t plain_len = 0;
  std::memcpy(&plain_len, data, 4);
  MsgLiteInner env;
  env.set_errorcode(200);
  env.set_data(reinterpret_cast<const char*>(data + 4), size - 4);
  if (plain_len % 3 != 0) env.set_plainlen(plain_len % 64);  // mostly small, plausible lengths
  std::string framed;
  if (qx::ReceivedBody(env, &framed) == qx::kOk && env.plainlen() != 0 &&
      framed.size() != env.plainlen()) {
    __builtin_trap();
  }
  PushMsgInner message;
  qx::DecodeBody(env, true, &message);
  return 0;
}
