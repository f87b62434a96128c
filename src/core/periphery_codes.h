// Bounds of the server-ordered probes of the service core: they hold whatever the order says.
#pragma once

namespace qx {

constexpr int kMaxProbeCount = 100;
constexpr int kMinProbeIntervalMs = 10;
constexpr int kMaxProbeTimeOutMs = 30000;

}  // namespace qx
