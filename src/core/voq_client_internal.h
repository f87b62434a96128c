// Shared by the files of the inner interface: the current core, kept alive while a call uses it.
#pragma once

#include <memory>

#include "core/client_callback_interface.h"
#include "core/service_core.h"
#include "core/voq_client.h"

// The core, or null. A call holds the returned pointer for its whole run, so a racing
// unInitialize cannot free the core under it. Null from the moment a stop begins.
std::shared_ptr<ServiceCore> CurrentCore();
// The same for the core's own threads (the transport's hooks): the core also while it stops,
// so that the answers the stop waits for still reach it.
std::shared_ptr<ServiceCore> LiveCore();

// Runs op on the current core, which stays alive for the call; 171003 without one.
template <typename Op>
int WithCore(Op op) {
  std::shared_ptr<ServiceCore> core = CurrentCore();
  return core ? op(*core) : qx::err::kNoCore;
}

// The same with the core's call machine; `without` when there is no core (or machine).
template <typename Op>
int WithMachine(Op op, int without = qx::err::kNoCore) {
  std::shared_ptr<ServiceCore> core = CurrentCore();
  return core && core->callMachine() ? op(*core->callMachine()) : without;
}

// The same with one of the machine's services.
template <typename Op>
int WithOptions(Op op, int without = qx::err::kNoCore) {
  return WithMachine([&](QXCallMachine& m) { return op(m.MediaOptions()); }, without);
}
template <typename Op>
int WithDevices(Op op, int without = qx::err::kNoCore) {
  return WithMachine([&](QXCallMachine& m) { return op(m.DeviceControl()); }, without);
}

// The client layer's callbacks as servicecoreInitialize copied them.
const ClientCallBackInterface& ClientCallbacks();

// The two common trampoline shapes: the trace line of a result (ERR for a reason other than 0
// and 200), then the member when it is set (a null text goes on as the empty text).
int SlotResult(int (*member)(uint32_t, int32_t), uint32_t serial, int32_t reason);
int SlotJsonResult(int (*member)(uint32_t, int32_t, const char*), uint32_t serial, int32_t reason, const char* json);

// Slot 59's work for a push decoded once (its trace line, the taker, the count towards the
// confirmation); false when no taker stands in for the registered member.
bool TakePushedMessage(ServiceCore* core, qx::MessagePushOutcome* push);

// Fills the core callback table with the trampolines.
void FillCoreCallbacks(ServiceCoreCallbacks* table);
// The slots of the message, profile, presence and contact families (core_callbacks_messages.cc).
void FillMessageCoreCallbacks(ServiceCoreCallbacks* table);
// The call slots (core_callbacks_calls.cc).
void FillCallCoreCallbacks(ServiceCoreCallbacks* table);
// The slots of the core's own file jobs (core_callbacks_periphery.cc).
void FillPeripheryCoreCallbacks(ServiceCoreCallbacks* table);
// The slots of the group family (core_callbacks_groups.cc).
void FillGroupCoreCallbacks(ServiceCoreCallbacks* table);
void FillConferenceCoreCallbacks(ServiceCoreCallbacks* table);

// Trace lines go to the client's log member.
void trace_to_client(int, const char* line);

// Trace settings kept by setTraceFlag.
struct TraceSettings {
  int level = 10;
  int policy = -1;
  int64_t uploadTime = -1;
  int mode = 0;
  int64_t maxSize = -1;
  // The log files a log upload gathers, and where the media engine writes its own trace.
  std::string traceFileName;
  std::string sdkLogFileName;
  std::string thirdLogFileName;
  std::string logDirectory;
  std::string mediaConsoleLogPath;
  std::string kolmConsoleLogPath;
};
TraceSettings CurrentTraceSettings();
// The log-upload schedule a server order or an upload changes: policy -1 none, 1 at once,
// 2 on Wi-Fi or LAN; time -1 none, else seconds since 1970.
void SetLogUploadPolicy(int policy);
void SetLogUploadTime(int64_t stamp);
// Where the device is, as last given to setGeographical.
void CurrentGeographical(float* latitude, float* longitude);

// Drops the members that carry tokens from a JSON text before it is written to a trace line.
std::string RedactedJson(const char* json);
