// The devserver media server's request reader over any bytes: what it takes writes back to the
// same text, and its answer to it is one the member channel reads, with the same ids.
#include <cstddef>
#include <cstdint>
#include <string>

#include "devserver/conference_media_server.h"
#include "engine/member_video.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::devserver::MediaRequest r;
  if (!qx::devserver::ReadMediaRequest(data, size, &r)) return 0;
  const std::string again = "quorvellanzq[client_id:" + r.client_id + ",conf_id:" + r.conference +
                            ",member_id:" + r.member + ",conf_pass:" + r.password +
                            ",req_type:" + std::to_string(r.req_type) + "]";
  if (again != std::string(reinterpret_cast<const char*>(data), size)) __builtin_trap();
  for (int result : {0, -1, 486}) {
    const std::string answer = qx::devserver::MediaAnswer(r.conference, r.member, result, 127);
    qx::engine::MemberVideoAnswer read;
    if (!qx::engine::ReadMemberVideoAnswer(reinterpret_cast<const uint8_t*>(answer.data()), answer.size(), &read) ||
        read.conference != r.conference || read.member != r.member || read.result != result || read.payload_type != 127)
      __builtin_trap();
  }
  return 0;
}
