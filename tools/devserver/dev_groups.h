// The devserver's group behaviour: puts the group store and service on a DevServer beside the
// message behaviour, whose sessions and message delivery it uses. Construct it after
// DevMessages and before the login behaviour (which answers what no one else handled).
#pragma once

#include <memory>
#include <string>

#include "devserver/dev_messages.h"
#include "devserver/dev_server.h"
#include "devserver/group_service.h"
#include "devserver/group_store.h"

namespace qx::devserver {

class DevGroups {
 public:
  // db_path: the SQLite file of the group store (":memory:" for none on disk).
  DevGroups(DevServer* server, DevMessages* messages, const std::string& db_path);
  ~DevGroups();
  DevGroups(const DevGroups&) = delete;
  DevGroups& operator=(const DevGroups&) = delete;

  qxdev::GroupStore& store();
  qxdev::GroupService& service();

 private:
  struct State;
  DevServer* server_;
  std::shared_ptr<State> state_;
};

}  // namespace qx::devserver
