// A meeting roster kept in memory by the test: one meeting whose members, rights and floor the
// test edits; every edit runs the change function as the meeting service would.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "devserver/meeting_roster.h"

namespace qxtest {

inline constexpr const char* kTestMeeting = "conf0000000001700000000000000101";

class TestRoster : public qx::devserver::MeetingRoster {
 public:
  bool Find(const std::string& number, qx::devserver::RosterMeeting* out) override {
    std::lock_guard<std::mutex> g(mu_);
    // The id, or its first 30 characters as requests carry it.
    if (!present_ || (number != meeting_.id && !(number.size() == 30 && meeting_.id.compare(0, 30, number) == 0)))
      return false;
    *out = meeting_;
    return true;
  }
  void OnChange(ChangeFn fn) override {
    std::lock_guard<std::mutex> g(mu_);
    fn_ = std::move(fn);
  }
  void Set(const std::function<void(qx::devserver::RosterMeeting&)>& edit) {
    ChangeFn fn;
    {
      std::lock_guard<std::mutex> g(mu_);
      edit(meeting_);
      fn = fn_;
    }
    if (fn) fn(meeting_id());
  }
  void Dismiss() {
    ChangeFn fn;
    {
      std::lock_guard<std::mutex> g(mu_);
      present_ = false;
      fn = fn_;
    }
    if (fn) fn(meeting_id());
  }
  std::string meeting_id() const { return kTestMeeting; }

 private:
  std::mutex mu_;
  qx::devserver::RosterMeeting meeting_{kTestMeeting, false, "", {}};
  bool present_ = true;
  ChangeFn fn_;
};

}  // namespace qxtest
