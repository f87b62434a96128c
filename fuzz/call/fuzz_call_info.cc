// Any bytes as the body of a peer's INFO: the reader answers one of its results and never
// crashes, whatever the nesting or the size.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "call/call_msg.h"
#include "call/call_sdp.h"
#include "call/call_session.h"
#include "call/call_state_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qx::call::QXCallStateMachine* machine = [] {
    auto* m = new qx::call::QXCallStateMachine(nullptr);
    m->InitManual();
    return m;
  }();
  qx::call::QXcallsession s(machine, 1, machine->commonTable(), "fuzz-call");
  qx::call::QXCallSdp builder;
  qx::call::CallMsg msg(qx::call::CallMsg_ProtoBuf_Info);
  msg.m_Cause = "1";
  msg.m_VoqCustomData.assign(reinterpret_cast<const char*>(data), size);
  const int r = builder.ProcessInfoToSession(msg, &s);
  if (r < -3 || r > 3 || r == -1 || r == -2) std::abort();
  return 0;
}
