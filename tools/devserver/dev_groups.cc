#include "devserver/dev_groups.h"

#include "devserver/dev_attached.h"

namespace qx::devserver {

// Lives as long as the server's handlers may run; `attached` turns them off when the
// behaviour goes away before the server does.
struct DevGroups::State {
  State(qxdev::MessageService* messages, const std::string& db_path) : store(db_path), service(&store, messages) {}

  qxdev::GroupStore store;
  qxdev::GroupService service;
  bool attached = true;  // server thread only
};

DevGroups::DevGroups(DevServer* server, DevMessages* messages, const std::string& db_path)
    : server_(server), state_(std::make_shared<State>(&messages->service(), db_path)) {
  std::shared_ptr<State> state = state_;
  messages->service().SetGroupRoute(
      [state](const std::string& sender, const std::string& receiver, std::vector<std::string>* to) -> uint32_t {
        return state->attached ? state->service.Route(sender, receiver, to) : 0;
      });
  AddServiceFrameHandler(server, state);
}

DevGroups::~DevGroups() {
  DetachFromServer(server_, state_);
}

qxdev::GroupStore& DevGroups::store() { return state_->store; }
qxdev::GroupService& DevGroups::service() { return state_->service; }

}  // namespace qx::devserver
