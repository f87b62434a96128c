// The devserver's media-statistics reports (envelope type 128): a report of a logged-in
// session is answered 200 and kept in SQLite with the account, the kind and call id that the
// engine names in the report's text, its size and its number of statistics sets. A report
// that does not decode is answered 400 and not kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devserver/dev_server.h"
#include "devserver/login_service.h"

namespace qx::devserver {

struct MediaReport {
  std::string account, kind, callId;
  int64_t size = 0;  // bytes of the engine's block
  int64_t sets = 0;
};

class DevStatistics {
 public:
  // `path` ":memory:" keeps the reports in memory. Install before the login service, which
  // would answer the reports itself.
  DevStatistics(DevServer* server, const std::string& path);
  ~DevStatistics();
  DevStatistics(const DevStatistics&) = delete;
  DevStatistics& operator=(const DevStatistics&) = delete;

  void FollowLogins(LoginService* login);
  // A login on this connection was accepted (server thread).
  void SessionOnline(Connection& c, const std::string& account);
  // The reports kept, oldest first (any thread).
  std::vector<MediaReport> reports();

 private:
  struct State;
  DevServer* server_;
  std::shared_ptr<State> state_;
};

}  // namespace qx::devserver
