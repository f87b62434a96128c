// Call events on their way to the host: a record filled by a poster of the call machine and
// delivered by a one-shot notifier thread into the core callback table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::call {

// Event codes of the records.
enum CallEventCode : int32_t {
  kEvtIncomingCall = 31,
  kEvtProceeding = 32,
  kEvtAlerting = 33,
  kEvtAnswered = 34,
  kEvtHangup = 35,
  kEvtSwitchMediaRequest = 36,
  kEvtSwitchMediaResponse = 37,
  kEvtPaused = 38,
  kEvtResumed = 39,
  kEvtMediaDestinationChanged = 40,
  kEvtFloorStatus = 41,
  kEvtNoCamera = 42,
  kEvtNoMicRecording = 43,
  // A conference member's video: the outcome of a request, and of a cancel.
  kEvtMemberVideoResult = 80,
  kEvtMemberVideoCancelled = 81,
  kEvtRemoteVideoRatio = 82,
};

struct CallEventRecord {
  int32_t code = 0;
  int32_t param1 = 0;
  int32_t param2 = 0;
  int32_t param3 = 0;
  int32_t param4 = 0;
  char text1[128] = {};
  char text2[128] = {};
  char text3[128] = {};
  char text4[128] = {};
  char callId[64] = {};
  int32_t param5 = 0;
};

// Bounded copy with a forced terminator.
template <size_t N>
void CopyEventText(char (&field)[N], const char* text) {
  size_t i = 0;
  if (text)
    for (; i + 1 < N && text[i]; ++i) field[i] = text[i];
  field[i] = '\0';
}

}  // namespace qx::call
