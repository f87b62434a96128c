// Live-stream reports to the host: straight through, on the engine's watcher thread.
#include "events/client_voq.h"
#include "events/client_voq_internal.h"
#include "foundation/qxlog.h"

namespace qxsdk {

// Hands two live-stream events to the host's VoIP table directly on the calling thread, with no
// queue item in between, so a slow host function holds that thread up. If the table check fails or
// the host left the function unset, the event is only logged; the return is 0 either way.
int CClientVOQ::onLiveStreamNetworkStatus(int handle, int status) {
  QX_SDKLOG("      %s handle:%d, status:%d", "qxsdk::CClientVOQ::onLiveStreamNetworkStatus", handle, status);
  if (!CheckCallBackInterface(HostTable::kVoIP)) return 0;
  const VoIPCallBackInterface* v = VoIP();
  if (v->pfonLiveStreamNetworkStatus) v->pfonLiveStreamNetworkStatus(handle, status);
  return 0;
}

int CClientVOQ::onLiveStreamVideoResolution(int handle, int width, int height) {
  QX_SDKLOG("      %s handle:%d, width:%d, height:%d", "qxsdk::CClientVOQ::onLiveStreamVideoResolution", handle, width,
            height);
  if (!CheckCallBackInterface(HostTable::kVoIP)) return 0;
  const VoIPCallBackInterface* v = VoIP();
  if (v->pfonLiveStreamVideoResolution) v->pfonLiveStreamVideoResolution(handle, width, height);
  return 0;
}

}  // namespace qxsdk
