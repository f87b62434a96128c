// What the client knows of each meeting, in one record under every id the SDK hands a host for
// it: the service's own id (a creation's, an invitation's "confid=", a notice's "chatroomid" or
// "interphoneid"), the conference id the callbacks report and the requests send (the service
// form cut to 30 characters), the room number of the notices ("roomid") and the id the media
// layer names it by. Beside the ids: the password it was joined with, its VoIP prefix, its call,
// its members' video and data sources and the member videos asked for. A three-party conference
// is a record of its room. Every export finds the record by any of these ids.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/register/request_records.h"

namespace qxsdk {

// A member of a meeting as its video goes: where the media server takes its camera and its
// shared screen, and which of the two this client asked to see.
struct MeetingMember {
  MemberVideoRecord sources;
  bool watchingVideo = false, watchingData = false;
};

struct MeetingRecord {
  enum class Kind { kMeeting, kInterphone, kThreeParty };
  Kind kind = Kind::kMeeting;
  std::string serviceId;     // the service's own form ("conf" and 28 characters), once a fact names it
  std::string conferenceId;  // the service form cut to 30 characters, any other id as it came
  std::string room;          // the notices' "roomid"
  std::string mediaId;       // the conference as the media layer names it (ShortenId of the above)
  std::string password;      // as the join sent it ("confpwd="): scrambled and base64; empty for none
  std::string prefix;        // the conference's VoIP prefix ("voipprefix", "receiverprefix")
  std::string callId;        // the meeting's own call while it runs
  std::map<std::string, MeetingMember> members;  // VoIP members, by account
  // A three-party conference: its member as the notice names it ("<room>$<member>"), and the
  // crypto suite and key of its member's video (the key is never logged).
  std::string who, crypto, cryptoKey;
  uint64_t touched = 0;

  // The id a request for it carries.
  const std::string& RequestId() const { return conferenceId.empty() ? room : conferenceId; }
  // The member as the media server knows it: the conference's own numbers (beginning "8" and
  // its prefix, of 14 or 16 characters) as they are, everyone else as "<prefix>$<member>".
  std::string MemberKey(const std::string& member) const;
  // Whether `id` is one of its ids (ASCII case ignored): any form above, or an id whose
  // conference form is its conference id.
  bool Names(std::string_view id) const;
};

class MeetingBook {
 public:
  // Records kept; past it the one touched longest ago goes, unless its call runs.
  static constexpr size_t kMaxRecords = 256;
  using Change = std::function<void(MeetingRecord&)>;

  // The record that `id` or `room` names (either may be empty), made when none does; records
  // that each name it become one. `change` runs on it under the book's lock and must call out
  // to nothing. A copy of the record after the change; an empty one when both ids are empty.
  MeetingRecord Note(std::string_view id, std::string_view room, const Change& change = nullptr);
  std::optional<MeetingRecord> Find(std::string_view id) const;
  // The change on the record `id` names, when there is one; whether there was.
  bool Update(std::string_view id, const Change& change);
  // The record whose call this is: its call id is cleared; the record stays.
  void CallEnded(std::string_view callId);
  // The three-party conference of the last three-party notice.
  std::optional<MeetingRecord> CurrentThreeParty() const;
  void SetCurrentThreeParty(std::string_view room);
  size_t size() const;
  void Clear();

 private:
  std::vector<MeetingRecord>::iterator FindLocked(std::string_view id);
  void EvictLocked();

  mutable std::mutex mu_;
  std::vector<MeetingRecord> records_;  // a few; searched through
  uint64_t clock_ = 0;
  std::string three_party_;
};

}  // namespace qxsdk
