// The voice-message recorder and player: records 8 kHz mono 16-bit PCM from the engine's
// microphone into memory and writes it as an AMR file (4.75 kbit/s) when the recording ends;
// decodes such a file whole and plays it on the engine's speaker; measures such a file.
//
// A recording ends when the host stops it, after 61 seconds, or when its buffer is full; a
// watcher thread of its own then writes the file and tells the host. Each playback has a
// watcher too, which tells the host when it ran out or was stopped. The host hears of both,
// and of the input level at most every 100 ms, on those watcher threads, never under a lock
// of ours, so it may start the next recording or playback from inside a callback.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/audio_device.h"
#include "platform/thread.h"

namespace qxsdk {

// Where the recorder's audio comes from and goes to: 8 kHz mono. Null with *error set when
// the device cannot be opened.
struct VoiceDevices {
  std::function<std::unique_ptr<qx::engine::PcmCapture>(qx::engine::PcmSink sink, int* error)> openInput;
  std::function<std::unique_ptr<qx::engine::PcmPlayback>(int* error)> openOutput;
};

// The engine's selected microphone and speaker.
VoiceDevices EngineVoiceDevices();

// What the recorder tells the host; an empty function is not called.
struct RecorderHost {
  std::function<void(int durationMs, const char* userData)> recordingEnded;
  std::function<void(const char* userData, int reason)> playingFinished;
  std::function<void(double level, const char* userData)> amplitude;
};

class CRecordAndPlay {
 public:
  static constexpr int kSampleRate = 8000;
  static constexpr size_t kBufferBytes = 2097152;  // 65.536 s
  static constexpr uint64_t kMaxRecordingMs = 61000;
  static constexpr uint64_t kLevelIntervalMs = 100;
  static constexpr int kMaxPlayFrames = static_cast<int>(kBufferBytes / 320);  // 6553, 131.06 s
  static constexpr size_t kMaxUserData = 32;
  // The longest file path a recording is written to.
  static constexpr size_t kMaxFileName = 1023;
  static constexpr int kFinishedReason = 200;

  // The one recorder of the process, on the engine's devices, reporting to the host's message
  // table. Never destroyed: at process end it writes a recording under way and stops a
  // playback, without calling the host.
  static CRecordAndPlay& GetInstance();

  // recordBufferBytes bounds a recording (rounded down to whole samples).
  CRecordAndPlay(VoiceDevices devices, RecorderHost host, size_t recordBufferBytes = kBufferBytes);
  ~CRecordAndPlay();
  CRecordAndPlay(const CRecordAndPlay&) = delete;
  CRecordAndPlay& operator=(const CRecordAndPlay&) = delete;

  // The file is written when the recording ends. User data: its first 32 characters come back
  // with the callbacks of this recording ("" without).
  int StartRecordingWithFileName(const char* fileName, const char* userData);
  // 0 also when nothing is recording.
  int StopRecording();
  int StartPlayVoiceMsg(const char* fileName, const char* userData);
  int StopPlayVoiceMsg();
  // 20 ms per complete frame.
  int GetDuration(const char* fileName, int* durationMs);

  // What the destruction does: writes a recording under way, stops a playback, joins the
  // watchers; the host hears nothing of it. Idempotent.
  void Shutdown();

  // Bytes recorded so far by the current or the last recording.
  size_t recordedBytes() const { return recordedBytes_.load(std::memory_order_acquire); }
  // True from a successful start until the recording's file has been written.
  bool recordingBusy() const { return recordBusy_.load(); }
  bool playing() const;

 private:
  struct PlaySession;

  void OnInput(const int16_t* samples, size_t frames);
  int StopRecordingLocked();
  // Writes the ended recording's file; its duration in ms, 0 when it could not be written.
  int RecordWriteLocked(int* durationMs);
  void RecordWatcher(std::string userData, uint64_t startMs);
  void PlayWatcher(std::shared_ptr<PlaySession> session);
  void StartWatcher(const char* name, std::function<void()> body, bool* started);
  void ReapWatchers(bool all);
  void WakeRecordWatcher();

  const VoiceDevices devices_;
  const RecorderHost host_;
  std::atomic<bool> shutdown_{false};

  // Recording. recordMu_ serialises starts, stops and the file write; the input callback
  // touches only the buffer past the published position and the atomics.
  std::mutex recordMu_;
  const size_t recordCapacity_;
  std::unique_ptr<int16_t[]> recordBuffer_;
  std::atomic<size_t> recordedBytes_{0};
  std::atomic<bool> isRecording_{false};     // the microphone holds the buffer
  std::atomic<bool> isStopRecorded_{true};   // the microphone has been stopped
  std::atomic<bool> recordBusy_{false};      // started and not yet written
  static constexpr uint64_t kNoStart = ~uint64_t{0};
  std::atomic<uint64_t> recordStartMs_{kNoStart};
  std::unique_ptr<qx::engine::PcmCapture> capture_;
  std::string fileName_;
  size_t savedBytes_ = 0;
  int recordDurationMs_ = 0;
  std::mutex wakeMu_;
  std::condition_variable wake_;

  // Playback. playMu_ serialises starts and stops; each playback's device belongs to its
  // session, which its watcher closes.
  mutable std::mutex playMu_;
  std::unique_ptr<int16_t[]> playBuffer_;
  std::shared_ptr<PlaySession> playSession_;

  struct Watcher {
    qx::Thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex watchersMu_;
  std::vector<Watcher> watchers_;
};

}  // namespace qxsdk
