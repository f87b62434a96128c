/*
 * Adapts a MeetingService to the MeetingRoster interface, turning its meeting and member records
 * into RosterMeeting snapshots and passing joins, departures and callbacks through. The service is
 * borrowed and must outlive this object, whose destructor still calls it.
 */
#include "devserver/service_roster.h"

namespace qx::devserver {

namespace {

constexpr uint32_t kInterphone = 3;

RosterMeeting RosterOf(const qxdev::MeetingInfo& info, const std::vector<qxdev::MeetingMemberInfo>& members) {
  RosterMeeting m;
  m.id = info.id;
  m.interphone = info.kind == kInterphone;
  m.floor = info.floor;
  for (const qxdev::MeetingMemberInfo& member : members) m.members.push_back({member.account, member.speak, member.listen});
  return m;
}

}  // namespace

ServiceRoster::ServiceRoster(qxdev::MeetingService* service) : service_(service) {}

ServiceRoster::~ServiceRoster() {
  // The invite callback captures `this`, so it has to be unhooked before the object goes.
  service_->OnChange(nullptr);
  service_->OnInvited(nullptr);
}

bool ServiceRoster::Find(const std::string& number, RosterMeeting* out) {
  auto info = service_->Meeting(number);
  // The room number is tried only when no meeting has this id; if both fail, *out stays untouched.
  if (!info) info = service_->MeetingOfRoom(number);
  if (!info) return false;
  *out = RosterOf(*info, service_->Members(info->id));
  return true;
}

void ServiceRoster::OnChange(ChangeFn fn) { service_->OnChange(std::move(fn)); }

bool ServiceRoster::MayJoin(const RosterMeeting& meeting, const std::string& account, const std::string& password) {
  // Someone already in the snapshot's member list needs no password.
  return meeting.Member(account) != nullptr || service_->CheckPassword(meeting.id, password);
}

void ServiceRoster::Joined(const std::string& meeting_id, const std::string& account) {
  service_->MemberJoined(meeting_id, account);
}

void ServiceRoster::Left(const std::string& meeting_id, const std::string& account) {
  service_->MemberLeft(meeting_id, account);
}

void ServiceRoster::OnInvite(InviteFn fn) {
  // Wrapping an empty fn would register a callback that fails when called.
  if (!fn) return service_->OnInvited(nullptr);
  service_->OnInvited([this, fn](const qxdev::MeetingInfo& info, const std::string& account) {
    fn(RosterOf(info, service_->Members(info.id)), account);
  });
}

}  // namespace qx::devserver
