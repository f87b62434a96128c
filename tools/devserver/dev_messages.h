// The devserver's message behaviour: puts the message store and service on a DevServer.
// Construct it before the login behaviour, so that its frame handler sees the message and
// account requests first, and tell it of every accepted login (SessionOnline).
#pragma once

#include <memory>
#include <string>

#include "devserver/dev_server.h"
#include "devserver/login_service.h"
#include "devserver/message_service.h"
#include "devserver/message_store.h"

namespace qx::devserver {

class DevMessages {
 public:
  // db_path: the SQLite file of the store (":memory:" for none on disk).
  DevMessages(DevServer* server, const std::string& db_path, qxdev::MessageServiceOptions options = {});
  ~DevMessages();
  DevMessages(const DevMessages&) = delete;
  DevMessages& operator=(const DevMessages&) = delete;

  // A login on this connection was accepted (call on the server thread, from the login behaviour).
  void SessionOnline(Connection& c, const std::string& account, uint32_t device, uint32_t network);
  // Learns of every login that `login` accepts.
  void FollowLogins(LoginService* login);

  qxdev::MessageStore& store();
  qxdev::MessageService& service();

 private:
  struct State;
  DevServer* server_;
  std::shared_ptr<State> state_;
};

}  // namespace qx::devserver
