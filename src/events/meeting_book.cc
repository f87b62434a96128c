/*
 * Keeps what is known of each meeting in a small vector, searched front to back under one mutex.
 * Note is the only way a record comes in: it folds the records its two ids name into the earliest
 * one, adds the ids, runs the caller's change and stamps the record from a counter. Lookups go
 * through MeetingRecord::Names and return copies, because a later insert or erase moves the
 * records. Eviction runs at the end of Note and goes by the stamps.
 */
#include "events/meeting_book.h"

#include <strings.h>

#include <algorithm>

#include "foundation/text.h"
#include "schema/meeting_messages.h"

namespace qxsdk {

namespace {

// An empty id matches nothing; otherwise a record that lacks an id would answer to an empty one.
bool Same(std::string_view a, const std::string& b) {
  return !a.empty() && a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The ids `id` gives a record that lacks them: the service form keeps its full text, and every
// id its conference form and the media layer's name of that.
void TakeIds(MeetingRecord* r, std::string_view id) {
  if (id.empty()) return;
  if (r->serviceId.empty() && qx::schema::IsServiceMeetingId(id)) r->serviceId = std::string(id);
  // The media id follows the conference id, so this replaces one that Note took from the room
  // alone.
  if (r->conferenceId.empty()) {
    r->conferenceId = qx::schema::ConferenceIdOf(id);
    r->mediaId = ShortenId(r->conferenceId);
  }
}

// What `from` knows and `into` does not; the members of both.
void Merge(MeetingRecord* into, MeetingRecord&& from) {
  auto fill = [](std::string& to, std::string& v) {
    if (to.empty()) to = std::move(v);
  };
  // kMeeting is the default and counts as unknown, so a more specific kind wins.
  if (into->kind == MeetingRecord::Kind::kMeeting) into->kind = from.kind;
  fill(into->serviceId, from.serviceId);
  if (into->conferenceId.empty()) {
    into->conferenceId = std::move(from.conferenceId);
    into->mediaId = std::move(from.mediaId);
  }
  fill(into->room, from.room);
  fill(into->password, from.password);
  fill(into->prefix, from.prefix);
  fill(into->callId, from.callId);
  fill(into->who, from.who);
  fill(into->crypto, from.crypto);
  fill(into->cryptoKey, from.cryptoKey);
  for (auto& [account, member] : from.members) into->members.emplace(account, std::move(member));
}

}  // namespace

bool MeetingRecord::Names(std::string_view id) const {
  if (id.empty()) return false;
  if (Same(id, serviceId) || Same(id, conferenceId) || Same(id, room) || Same(id, mediaId)) return true;
  // A full service id also finds a record that holds only the cut form.
  return qx::schema::IsServiceMeetingId(id) && Same(id.substr(0, qx::schema::kMeetingIdMax), conferenceId);
}

// With prefix "80012345", member "80012345000001" (14 characters) stays as it is and "1001"
// becomes "80012345$1001".
std::string MeetingRecord::MemberKey(const std::string& member) const {
  if (!prefix.empty() && member.compare(0, prefix.size(), prefix) == 0 && member[0] == '8' &&
      (member.size() == 14 || member.size() == 16))
    return member;
  return prefix + "$" + member;
}

std::vector<MeetingRecord>::iterator MeetingBook::FindLocked(std::string_view id) {
  return std::find_if(records_.begin(), records_.end(), [&](const MeetingRecord& r) { return r.Names(id); });
}

MeetingRecord MeetingBook::Note(std::string_view id, std::string_view room, const Change& change) {
  if (id.empty() && room.empty()) return MeetingRecord();
  // A long id's characters 14 to 29 are its room number, as the media layer names it: a record
  // known by its room alone is this meeting's too (one with an id of its own is another's).
  const std::string media = id.size() > 29 ? ShortenId(qx::schema::ConferenceIdOf(id)) : std::string();
  std::lock_guard<std::mutex> g(mu_);
  // Every record the ids name is this meeting's.
  std::vector<size_t> named;
  for (size_t i = 0; i < records_.size(); ++i) {
    const MeetingRecord& r = records_[i];
    if (r.Names(id) || r.Names(room) || (r.conferenceId.empty() && r.Names(media))) named.push_back(i);
  }
  // Added before the reference below is taken, since growing the vector would leave it dangling.
  if (named.empty()) {
    records_.emplace_back();
    named.push_back(records_.size() - 1);
  }
  MeetingRecord& r = records_[named.front()];
  // Highest index first, so an erase never shifts a record still to be merged: for 1, 4, 6 it
  // folds in 6, then 4, and stops before 1.
  for (auto it = named.rbegin(); it + 1 != named.rend(); ++it) {
    Merge(&r, std::move(records_[*it]));
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(*it));
  }
  TakeIds(&r, id);
  if (!room.empty()) {
    r.room = std::string(room);
    if (r.conferenceId.empty()) r.mediaId = ShortenId(r.room);
  }
  if (change) change(r);
  r.touched = ++clock_;
  // Copied before eviction, whose erase can move or drop the record r refers to.
  MeetingRecord copy = r;
  EvictLocked();
  return copy;
}

std::optional<MeetingRecord> MeetingBook::Find(std::string_view id) const {
  std::lock_guard<std::mutex> g(mu_);
  for (const MeetingRecord& r : records_)
    if (r.Names(id)) return r;
  return std::nullopt;
}

bool MeetingBook::Update(std::string_view id, const Change& change) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = FindLocked(id);
  if (it == records_.end()) return false;
  change(*it);
  it->touched = ++clock_;
  return true;
}

void MeetingBook::CallEnded(std::string_view callId) {
  if (callId.empty()) return;
  std::lock_guard<std::mutex> g(mu_);
  for (MeetingRecord& r : records_)
    if (r.callId == callId) r.callId.clear();
}

std::optional<MeetingRecord> MeetingBook::CurrentThreeParty() const {
  std::lock_guard<std::mutex> g(mu_);
  if (three_party_.empty()) return std::nullopt;
  for (const MeetingRecord& r : records_)
    if (r.kind == MeetingRecord::Kind::kThreeParty && r.Names(three_party_)) return r;
  return std::nullopt;
}

void MeetingBook::SetCurrentThreeParty(std::string_view room) {
  std::lock_guard<std::mutex> g(mu_);
  three_party_ = std::string(room);
}

size_t MeetingBook::size() const {
  std::lock_guard<std::mutex> g(mu_);
  return records_.size();
}

void MeetingBook::Clear() {
  std::lock_guard<std::mutex> g(mu_);
  records_.clear();
  three_party_.clear();
}

// The caller holds mu_. Records with a call and the current three-party conference are passed
// over; if nothing else is left, the book stays above its limit.
void MeetingBook::EvictLocked() {
  while (records_.size() > kMaxRecords) {
    auto oldest = records_.end();
    for (auto it = records_.begin(); it != records_.end(); ++it)
      if (it->callId.empty() && !it->Names(three_party_) && (oldest == records_.end() || it->touched < oldest->touched))
        oldest = it;
    if (oldest == records_.end()) return;
    records_.erase(oldest);
  }
}

}  // namespace qxsdk
