// The inner client interface of screen and window sharing: straight to the call machine.
#include "core/voq_client.h"
#include "core/voq_client_calls.h"
#include "core/voq_client_internal.h"
#include "transport/service_manage_trace.h"

// The list is emptied before the core is looked up, so without a core the caller finds no entries
// rather than old ones. It must not be null, as it is used at once.
int getShareDeviceInfo(std::vector<ShareDeviceEntry>* list) {
  list->clear();
  return WithCore([&](ServiceCore& c) { return c.callMachine()->ShareControl().getShareDeviceInfo(list); });
}

// These vector functions stay outside the extern "C" block below, their parameters having no C
// form.
int getShareScreenInfo(std::vector<int64_t>* ids) {
  ids->clear();
  // A count: without a core the code is negative, so that it reads as no screen.
  std::shared_ptr<ServiceCore> core = CurrentCore();
  // WithCore is passed over here so that the error code can be negated: a positive code would read
  // as that many screens.
  return core ? core->callMachine()->ShareControl().getShareScreenInfo(ids) : -qx::err::kNoCore;
}

int getShareWindowInfo(std::vector<ShareDeviceEntry>* windows) {
  windows->clear();
  return WithCore([&](ServiceCore& c) { return c.callMachine()->ShareControl().getShareWindowInfo(windows); });
}

extern "C" {

int getShareDeviceSize(int type, int64_t id, int* width, int* height) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->ShareControl().getShareDeviceSize(type, id, width, height); });
}

int setShareDeviceCodecDivision(int division) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->ShareControl().setShareDeviceCodecDivision(division); });
}

int setShareScaleMode(int mode, int width, int height) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->ShareControl().setShareScaleMode(mode, width, height); });
}

int selectShareDevice(int type, int64_t id, int maxFps, float scale) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->ShareControl().selectShareDevice(type, id, maxFps, scale); });
}

// A null call id is turned into an empty string twice, for the log, where %s must not get a null
// pointer, and for the control. The log line comes first, so it is written even without a core.
int setLocalShareDevice(const char* callId, bool on) {
  SM_LOG(SM_INFO, "setLocalShareDevice,callid=%s,on=%d \n", callId ? callId : "", on ? 1 : 0);
  return WithCore([&](ServiceCore& c) { return c.callMachine()->ShareControl().setLocalShareDevice(callId ? callId : "", on); });
}

int getLocalShareDevice(bool* on) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->ShareControl().getLocalShareDevice(on); });
}
}
