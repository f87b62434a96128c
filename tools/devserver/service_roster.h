// The meeting service as the conference bridge and the call side see it.
#pragma once

#include "devserver/meeting_roster.h"
#include "devserver/meeting_service.h"

namespace qx::devserver {

class ServiceRoster : public MeetingRoster {
 public:
  explicit ServiceRoster(qxdev::MeetingService* service);
  ~ServiceRoster() override;
  ServiceRoster(const ServiceRoster&) = delete;
  ServiceRoster& operator=(const ServiceRoster&) = delete;

  // A called number names a meeting by its id (either form) or by its room number.
  bool Find(const std::string& number, RosterMeeting* out) override;
  void OnChange(ChangeFn fn) override;
  bool MayJoin(const RosterMeeting& meeting, const std::string& account, const std::string& password) override;
  void Joined(const std::string& meeting_id, const std::string& account) override;
  void Left(const std::string& meeting_id, const std::string& account) override;
  void OnInvite(InviteFn fn) override;

 private:
  qxdev::MeetingService* service_;
};

}  // namespace qx::devserver
