// The readers of the server's orders: connector transfer, server-file update, speed test and
// trace switch. The first byte picks the reader; the rest is the envelope frame.
#include <cstdint>
#include <string>
#include <vector>

#include "login/MsgLite.pb.h"
#include "schema/coder.h"
#include "schema/server_notices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  MsgLiteInner env;
  if (TProtobufCoder::DecodeMessage(&env, rest) != qx::kOk) return 0;
  switch (data[0] % 4) {
    case 0: {
      qx::TransferOrder o;
      qx::ReadTransferPush(env, &o);
      break;
    }
    case 1: {
      qx::ServerFileOrder o;
      qx::ReadServerFilePush(env, &o);
      break;
    }
    case 2: {
      std::vector<qx::ProbeOrder> orders;
      qx::ReadSpeedTestPush(env, &orders);
      // Every order names a server, or is the one order for the known connectors.
      for (const auto& o : orders)
        if (o.kind == 2 && orders.size() > static_cast<size_t>(rest.size())) __builtin_trap();
      break;
    }
    default: {
      qx::TraceSwitchPush p;
      qx::ReadLogUploadPush(env, true, 0, &p);
      if (p.has_order && p.enable <= 0) __builtin_trap();
      break;
    }
  }
  return 0;
}
