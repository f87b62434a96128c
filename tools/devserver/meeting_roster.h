// What the conference bridge reads of a meeting: its members and their rights, and the floor of
// an interphone. The meeting service implements it; the bridge only reads.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qx::devserver {

struct RosterMember {
  std::string account;  // as logged in, without the VoIP prefix
  bool speak = true;    // false: left out of every mix
  bool listen = true;   // false: sent nothing
};

struct RosterMeeting {
  std::string id;  // the meeting's own id
  bool interphone = false;
  std::string floor;  // interphone: the account holding the floor; empty when nobody does
  std::vector<RosterMember> members;

  const RosterMember* Member(const std::string& account) const {
    for (const RosterMember& m : members)
      if (m.account == account) return &m;
    return nullptr;
  }
};

class MeetingRoster {
 public:
  using ChangeFn = std::function<void(const std::string& meeting_id)>;
  virtual ~MeetingRoster() = default;
  // The meeting a called number names, in any of its accepted forms; false when it names none
  // (or the meeting is gone). Any thread; never calls back into the bridge.
  virtual bool Find(const std::string& number, RosterMeeting* out) = 0;
  // The one change function: run after every change of a meeting's members, rights or floor,
  // and after its dismissal, with no lock of the roster held, on any thread.
  virtual void OnChange(ChangeFn fn) = 0;

  // The call side's part. Whether `account` may join by calling: a member, or a caller who
  // knows the meeting's password (`password` as the call's user data carries it).
  virtual bool MayJoin(const RosterMeeting& meeting, const std::string& account, const std::string& password) {
    (void)password;
    return meeting.Member(account) != nullptr;
  }
  // A member's call entered or left the meeting.
  virtual void Joined(const std::string& meeting_id, const std::string& account) { (void)meeting_id, (void)account; }
  virtual void Left(const std::string& meeting_id, const std::string& account) { (void)meeting_id, (void)account; }
  // The one invitation function: run for each account invited into a meeting, whose call the
  // call side then places; same threads and locks as the change function.
  using InviteFn = std::function<void(const RosterMeeting& meeting, const std::string& account)>;
  virtual void OnInvite(InviteFn fn) { (void)fn; }
};

}  // namespace qx::devserver
