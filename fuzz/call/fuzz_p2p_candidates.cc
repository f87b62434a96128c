// Any text as the peer's candidate message: the agent reads nothing outside it and keeps at
// most four candidates of each kind, each with a kind, a flow, a port and a bounded address.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "call/call_p2p.h"
#include "call/call_media_layer.h"
#include "media/media_layer.h"

namespace {

class NoSession : public qx::P2PSessionLink {
 public:
  uint32_t nextSerial() override { return 1; }
  int sendCallCommand(uint32_t, const std::string&, const std::string&) override { return 0; }
  void onP2PPathChosen(int, bool) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qx::call::LayerCallMedia media;
  static NoSession session;
  qx::QXcallP2P agent(media, session);
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (agent.received_remote_candidate(text.c_str()) != -1) std::abort();
  for (int network : {qx::kP2PHost, qx::kP2PReflexive}) {
    const auto list = agent.candidates(network);
    if (list.size() != qx::QXcallP2P::kListSize) std::abort();
    for (const qx::P2PCandidate& c : list) {
      if (std::memchr(c.ip, '\0', sizeof c.ip) == nullptr) std::abort();
      if (c.network != 0 && c.network != network) std::abort();
      if (c.type < 0 || c.type > 4 || c.port < 0 || c.port > 65535) std::abort();
      if (c.confirmed || c.checkedByPeer) std::abort();
    }
  }
  return 0;
}
