// The conference media server's answer as the member channel reads it, and the match against
// the request it waits for.
#include <cstddef>
#include <cstdint>

#include "engine/member_video.h"

using namespace qx::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemberVideoAnswer answer;
  if (!ReadMemberVideoAnswer(data, size, &answer)) return 0;
  if (answer.conference.empty() || answer.member.empty() || answer.payload_type < 0 || answer.payload_type > 127)
    __builtin_trap();
  MemberVideoWait wait;
  wait.armed = true;
  wait.conference = "8800";
  wait.member = "1002";
  wait.Matches(Endpoint{}, answer);
  return 0;
}
