#include "devserver/dev_meetings.h"

#include "devserver/dev_attached.h"

namespace qx::devserver {

// Lives as long as the server's handlers may run; `attached` turns them off when the
// behaviour goes away before the server does.
struct DevMeetings::State {
  State(const std::string& db_path, qxdev::MessageService* messages, qx::ScramblerSettings scrambler)
      : service(db_path, messages, std::move(scrambler)) {}

  qxdev::MeetingService service;
  bool attached = true;  // server thread only
};

DevMeetings::DevMeetings(DevServer* server, DevMessages* messages, const std::string& db_path,
                         qx::ScramblerSettings scrambler)
    : server_(server), state_(std::make_shared<State>(db_path, &messages->service(), std::move(scrambler))) {
  AddServiceFrameHandler(server, state_);
}

DevMeetings::~DevMeetings() { DetachFromServer(server_, state_); }

qxdev::MeetingDirectory& DevMeetings::directory() { return state_->service; }
qxdev::MeetingService& DevMeetings::service() { return state_->service; }

}  // namespace qx::devserver
