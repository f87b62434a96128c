// The inner functions that read and set what the host's exports see of the calls.
#include <string>

#include "core/call_machine.h"
#include "core/voq_client.h"
#include "core/voq_client_calls.h"
#include "core/voq_client_internal.h"
#include "foundation/error_codes.h"

extern "C" {

int setUserData(int kind, const char* text) {
  return WithMachine([&](QXCallMachine& m) { return m.setUserData(kind, text); });
}

// A null call id becomes an empty string here, since a std::string cannot be built from a null
// pointer.
int getUserData(int kind, char* buffer, int size, const char* callId, const char** data) {
  return WithMachine([&](QXCallMachine& m) { return m.getUserData(kind, buffer, size, callId ? callId : "", data); });
}

const char* getCurrentCall() {
  // The thread's own copy keeps the returned pointer usable after the core is let go, and another
  // thread's lookup cannot overwrite it.
  thread_local std::string current;
  // Holding this shared_ptr keeps the core alive while its machine is asked, even if a stop on
  // another thread drops its own reference meanwhile.
  std::shared_ptr<ServiceCore> core = CurrentCore();
  if (!core) return nullptr;
  current = core->callMachine()->CurrentCallId();
  return current.empty() ? nullptr : current.c_str();
}

int setSrtpEnabled(int transportType, int cryptoType) {
  return WithMachine([&](QXCallMachine& m) {
    m.setSRTP(transportType, cryptoType);
    return 0;
  });
}

int getCallType(const char* callId) {
  return WithMachine([&](QXCallMachine& m) {
    if (callId == nullptr || *callId == '\0') return qx::err::kCallBadArgument;
    const int type = m.CallType(callId);
    // A negative type becomes the error code, so -1 comes back as 171500 while type 0 passes
    // through as 0.
    return type < 0 ? qx::err::kCallBadArgument : type;
  });
}
}
