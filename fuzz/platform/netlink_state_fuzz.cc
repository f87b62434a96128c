// Netlink datagrams folded into the routing state: whatever arrives, the state stays
// consistent and its summary is one of the known flag sets.
#include <cstddef>
#include <cstdint>

#include "platform/netlink_watch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  qx::platform::NetState state;
  // Two halves as two datagrams, so that removals meet what an earlier datagram added.
  const size_t half = size / 2;
  bool done = false;
  qx::platform::ApplyNetlinkMessages(data, half, &state, &done);
  qx::platform::ApplyNetlinkMessages(data + half, size - half, &state, &done);
  const uint32_t flags = qx::platform::ConnectivityFlags(state);
  if (flags & ~0x773u) __builtin_trap();
  if ((flags & qx::platform::kIpv4Internet) && !(flags & qx::platform::kIpv4LocalNetwork)) __builtin_trap();
  return 0;
}
