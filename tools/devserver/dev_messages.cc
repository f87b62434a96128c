#include "devserver/dev_messages.h"

#include "devserver/dev_attached.h"

namespace qx::devserver {

// Lives as long as the server's handlers may run; `attached` turns them off when the
// behaviour goes away before the server does.
struct DevMessages::State {
  State(DevServer* server, const std::string& db_path, qxdev::MessageServiceOptions options)
      : store(db_path),
        service(
            &store,
            [server](qxdev::MessageService::SessionId id, const std::string& frame) {
              // Runs on the server thread, where WithConnection acts at once.
              return server->WithConnection(id, [&](Connection& c) { c.SendRaw(frame); });
            },
            options) {}

  qxdev::MessageStore store;
  qxdev::MessageService service;
  bool attached = true;  // server thread only
};

DevMessages::DevMessages(DevServer* server, const std::string& db_path, qxdev::MessageServiceOptions options)
    : server_(server), state_(std::make_shared<State>(server, db_path, options)) {
  std::shared_ptr<State> state = state_;
  AddServiceFrameHandler(server, state);
  server->OnDisconnect([state](Connection& c) {
    if (state->attached) state->service.SessionOffline(c.id());
  });
}

DevMessages::~DevMessages() {
  DetachFromServer(server_, state_);
}

void DevMessages::SessionOnline(Connection& c, const std::string& account, uint32_t device, uint32_t network) {
  state_->service.SessionOnline(c.id(), account, device, network);
}

void DevMessages::FollowLogins(LoginService* login) {
  std::shared_ptr<State> state = state_;
  login->OnLoginAccepted([state](Connection& c, const LoginRecord& r) {
    if (state->attached) state->service.SessionOnline(c.id(), r.userName, r.device, r.networkType);
  });
  // A client that finds a login reply without the newest version takes it for a server whose
  // counter went back to 0, and starts its versions over.
  login->SetVersionSource([state](const std::string& account) { return state->store.LastVersion(account); });
}

qxdev::MessageStore& DevMessages::store() { return state_->store; }
qxdev::MessageService& DevMessages::service() { return state_->service; }

}  // namespace qx::devserver
