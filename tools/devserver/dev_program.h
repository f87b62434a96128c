// The devserver as the `devserver` program runs it: messages, calls, groups and meetings on one
// server, the meetings' calls answered and mixed by the conference bridge, published video and
// shared screens forwarded by the conference media server (which also takes three-party
// members' cameras when calls are anchored), statistics and logins. main.cc adds the file
// service and the command line; a test that wants what the program ships builds this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devserver/conference_media_server.h"
#include "devserver/dev_calls.h"
#include "devserver/dev_meetings.h"
#include "devserver/dev_messages.h"
#include "devserver/dev_server.h"
#include "devserver/login_service.h"

namespace qx::devserver {

struct DevProgramOptions {
  DevServerOptions server;
  // "APP/USER/TOKEN" each.
  std::vector<std::string> accounts = {"qxchat/alice/qxchat-token", "qxchat/bob/qxchat-token"};
  std::string store = ":memory:", groups_store = ":memory:", meetings_store = ":memory:",
              stats_store = ":memory:";
  qxdev::MessageServiceOptions messages;
  // Summary rule, summary period, detail rule, detail period (seconds); empty for none.
  std::vector<uint32_t> stats_policy;
  // Voice calls between accounts go through the three-party bridge.
  bool three_party = false;
  // "MEMBER:silent|refuse|bad-address" each.
  std::vector<std::string> media_faults;
};

// Whether the options can run: false with the reason (a bad account or fault script).
bool CheckDevProgramOptions(const DevProgramOptions& options, std::string* error);

class DevProgram {
 public:
  // The options are checked (CheckDevProgramOptions) by the caller.
  explicit DevProgram(const DevProgramOptions& options);
  ~DevProgram();
  DevProgram(const DevProgram&) = delete;
  DevProgram& operator=(const DevProgram&) = delete;

  // Listens; false with the reason. Services that cannot run (the bridge, the media server)
  // are left out with a line on standard error, as the program does; the three-party bridge
  // asked for and not running is an error.
  bool Start(std::string* error);
  // Stops the server first, so that no frame reaches a service that goes.
  void Stop();

  DevServer& server();
  DevMessages& messages();
  DevCalls& calls();
  DevMeetings& meetings();
  ConferenceMediaServer& media();
  LoginService& login();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace qx::devserver
