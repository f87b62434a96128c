// A conference media host for tests: hands out addresses of its own (10.1.2.3, even ports from
// 40000) or refuses, and records every call as "open ACCOUNT ROOM" or "close ACCOUNT ROOM SOURCE".
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "devserver/meeting_service.h"

namespace qxtest {

class RecordingMediaHost : public qxdev::ConferenceMediaHost {
 public:
  std::string OnPublished(const qxdev::MeetingInfo& meeting, const std::string& account) override {
    std::lock_guard<std::mutex> g(mu_);
    calls_.push_back("open " + account + " " + meeting.room);
    if (refuse_) return {};
    return "10.1.2.3:" + std::to_string(40000 + 2 * opened_++);
  }
  void OnUnpublished(const qxdev::MeetingInfo& meeting, const std::string& account, const std::string& source) override {
    std::lock_guard<std::mutex> g(mu_);
    calls_.push_back("close " + account + " " + meeting.room + " " + source);
  }
  // The calls since the last look.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<std::string> out;
    out.swap(calls_);
    return out;
  }
  void Refuse(bool on) {
    std::lock_guard<std::mutex> g(mu_);
    refuse_ = on;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> calls_;
  int opened_ = 0;
  bool refuse_ = false;
};

}  // namespace qxtest
