// The call machine's recordings, snapshots, RTP dumps and the ring player: host operations that
// do not queue. Each per-call operation finds the call's engine ids and makes its engine call
// with no lock of the calls held.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <utility>

#include "call/call_access.h"
#include "core/call_machine.h"

namespace qx::call {

class CallRecordingService : public CallRecordingControl {
 public:
  // `calls` outlives the service.
  explicit CallRecordingService(CallAccess& calls) : calls_(calls) {}
  CallRecordingService(const CallRecordingService&) = delete;
  CallRecordingService& operator=(const CallRecordingService&) = delete;

  int startRecordPlayout(const char* callId, const char* file) override;
  int stopRecordPlayout(const char* callId) override;
  int startRecordRemoteVideo(const char* callId, const char* file) override;
  int stopRecordRemoteVideo(const char* callId) override;
  int startRecordLocalVideo(const char* callId, const char* file) override;
  int stopRecordLocalVideo(const char* callId) override;
  int startRecordScreen(const char* callId, const char* file, int bitrates, int fps, int screenIndex) override;
  int startRecordScreenEx(const char* callId, const char* file, int bitrates, int fps, int screenIndex, int left,
                          int top, int width, int height) override;
  int stopRecordScreen(const char* callId) override;
  int getLocalVideoSnapshot(const char* callId, uint8_t** data, unsigned* size, unsigned* width,
                            unsigned* height) override;
  int saveLocalVideoSnapshot(const char* callId, const char* file) override;
  int getRemoteVideoSnapshot(const char* callId, uint8_t** data, unsigned* size, unsigned* width,
                             unsigned* height) override;
  int saveRemoteVideoSnapshot(const char* callId, const char* file) override;
  int startRtpDump(const char* callId, int mediaType, const char* file, int direction) override;
  int stopRtpDump(const char* callId, int mediaType, int direction) override;
  int startRecordMicrophone(const char* file) override;
  int stopRecordMicrophone() override;
  int startRecordSendVoice(const char* file) override;
  int stopRecordSendVoice() override;
  int startPlayWaveFile(const char* file, bool loop) override;
  int stopPlayWaveFile() override;
  // Stops the ring if one plays (the machine's stop).
  void StopRing();

  // A call's channels are going: `markEnded` runs under the start lock (so a later start is
  // refused), then the screen and video recordings still running on the channels end, so that
  // their files are complete (the playout recording ends with the audio channel).
  void EndCallRecordings(int audioChannel, int videoChannel, const std::function<void()>& markEnded);

 private:
  int StartVideoRecording(const char* callId, const char* file, int kind);
  int StopVideoRecording(const char* callId, int kind);
  // Screen recordings (by audio channel) and video recordings (video channel, 0 remote or 1
  // local) still running, so that a call's end finishes their files.
  void Started(bool screen, int channel, int kind);
  void Stopped(bool screen, int channel, int kind);
  // Forgets and returns what ran on these channels.
  bool TakeScreen(int audioChannel);
  std::set<int> TakeVideo(int videoChannel);

  CallAccess& calls_;

  // The ring player: one ring at a time; the handle is the engine's, -1 while none plays. The
  // engine's ring start and stop run under the lock.
  std::mutex ringLock_;
  int ringHandle_ = -1;

  // Held across the start of a screen or video recording and across a call's end of them, so
  // that a recording is either started before the end (and stopped by it) or refused; the
  // engine is called under it.
  std::mutex startLock_;

  // Guards the running recordings below.
  std::mutex runningLock_;
  std::set<int> screens_;
  std::set<std::pair<int, int>> videos_;
};

}  // namespace qx::call
