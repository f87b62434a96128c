// The devserver's call routing: call signals (type 127) of logged-in sessions are answered
// with 200 and handed to the other party of their call, as the service delivers them: no
// serial, the call type in callType, a routing string in the envelope. An invite for an
// account that is not online is refused (480) to the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devserver/dev_server.h"
#include "devserver/login_service.h"

namespace qx::devserver {

class DevCalls {
 public:
  explicit DevCalls(DevServer* server);
  ~DevCalls();
  DevCalls(const DevCalls&) = delete;
  DevCalls& operator=(const DevCalls&) = delete;

  // A login on this connection was accepted (server thread).
  void SessionOnline(Connection& c, const std::string& account);
  void FollowLogins(LoginService* login);
  // Signals handed on so far (tests).
  uint64_t routed() const;

 private:
  struct State;
  DevServer* server_;
  std::shared_ptr<State> state_;
};

}  // namespace qx::devserver
