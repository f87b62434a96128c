// The devserver's meeting behaviour: puts the meeting service on a DevServer beside the message
// behaviour, whose sessions and pushes it uses. Construct it after DevMessages and before the
// login behaviour (which answers what no one else handled).
#pragma once

#include <memory>
#include <string>

#include "devserver/dev_messages.h"
#include "devserver/dev_server.h"
#include "devserver/meeting_service.h"

namespace qx::devserver {

class DevMeetings {
 public:
  // db_path: the SQLite file of the meetings (":memory:" for none on disk).
  DevMeetings(DevServer* server, DevMessages* messages, const std::string& db_path,
              qx::ScramblerSettings scrambler = qx::DefaultScramblerSettings());
  ~DevMeetings();
  DevMeetings(const DevMeetings&) = delete;
  DevMeetings& operator=(const DevMeetings&) = delete;

  // What the call side asks of the meetings; lives as long as this behaviour.
  qxdev::MeetingDirectory& directory();
  qxdev::MeetingService& service();

 private:
  struct State;
  DevServer* server_;
  std::shared_ptr<State> state_;
};

}  // namespace qx::devserver
