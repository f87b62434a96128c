// What the machine keeps for a call's recordings and for the ring player.
#pragma once

#include <mutex>
#include <set>
#include <utility>

#include "call/call_access.h"

namespace qx::call {

class CallRecordings {
 public:
  // The ring player: one ring at a time; the handle is the engine's, -1 while none plays.
  std::mutex ringLock;
  int ringHandle = -1;

  // Held across the start of a screen or video recording and across a call's end of them, so
  // that a recording is either started before the end (and stopped by it) or refused.
  std::mutex startLock;

  // Screen recordings (by audio channel) and video recordings (video channel, 0 remote or 1
  // local) still running, so that a call's end finishes their files.
  void Started(bool screen, int channel, int kind);
  void Stopped(bool screen, int channel, int kind);
  // Forgets and returns what ran on these channels.
  bool TakeScreen(int audioChannel);
  std::set<int> TakeVideo(int videoChannel);

 private:
  std::mutex mu_;
  std::set<int> screens_;
  std::set<std::pair<int, int>> videos_;
};

}  // namespace qx::call
