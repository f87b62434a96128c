// Any bytes as a received call-signalling frame: the reader never crashes, a signal it
// accepts converts its SDP back, and the call machine steps the message without harm.
#include <cstdint>
#include <cstdlib>

#include "call/CallEventData.pb.h"
#include "call/call_layer.h"
#include "call/call_state_machine.h"
#include "call/sdp_protobuf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  qx::call::QXProtolBufCallLayer layer;
  bool mapped = false;
  const int rc = layer.ReceiveDataProcess(data, static_cast<int>(size), &mapped);
  if (rc == 0 && mapped && layer.m_CallMsg.m_pData) {
    SessionDesProtocolInner back;
    qx::call::SdpToProtobuf(layer.m_CallMsg.m_pData.get(), &back);
  }
  // The same bytes through the machine: decode, queue, dispatch.
  qx::call::QXCallStateMachine machine(nullptr);
  machine.InitManual();
  machine.TcpProtolBufEventReport(data, static_cast<int>(size));
  machine.RunQueue();
  if (machine.SessionCount() > 1) std::abort();
  machine.ReleaseAllCalls();
  if (machine.SessionCount() != 0) std::abort();
  return 0;
}
