/*
 * Runs each recording and each playback as a device plus a watcher thread that sees it to its end.
 * The microphone callback fills a buffer and publishes its byte count; the watcher reports levels,
 * enforces the time limit, then stops, encodes and writes under recordMu_. A playback is decoded
 * whole into its buffer first, and its session object is shared between the watcher and whoever
 * stops it. Finished watchers are joined at the next start, the rest in Shutdown, which writes an
 * open recording itself. The shutdown flag is set before either lock is taken, so no start can
 * slip past it.
 */
#include "api/recorder/record_and_play.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "api/recorder/amr_file.h"
#include "foundation/error_codes.h"
#include "foundation/wqlog.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace qxsdk {

namespace {

constexpr const char* kTag = "RecordAndPlay";
// How often a watcher looks at its recording or playback when nothing wakes it.
constexpr auto kWatchTick = std::chrono::milliseconds(10);
// Also bounds how long a stop request waits to be noticed, as the playback watcher looks at the
// flag between waits.
constexpr int kPlayWaitMs = 20;
// Added to the playing time, so that a slow device is not cut off.
constexpr uint64_t kPlayGraceMs = 10000;
constexpr auto kStopPlayBound = std::chrono::seconds(100);

// Counts bytes, not characters of a multi-byte encoding; null becomes an empty string.
std::string Cut(const char* text, size_t n) { return text == nullptr ? std::string() : std::string(text).substr(0, n); }

// |sample| / 32767, so that both full-scale values read 1.0.
double LevelOf(int16_t sample) { return std::min(1.0, std::abs(static_cast<int>(sample)) / 32767.0); }

// A null or empty file name: logged in the operation's words and refused with 170216.
bool NameMissing(const char* op, const char* fileName) {
  if (fileName == nullptr) {
    WriteWQLog(kTag, "%s, ERR_RECORD_PLAY_NULL,%s", op, "fileName=NULL");
  } else if (*fileName == '\0') {
    WriteWQLog(kTag, "%s, ERR_RECORD_PLAY_NULL,fileName=%s", op, fileName);
  } else {
    return false;
  }
  return true;
}

// Opens a voice file for playing or measuring: 0, qx::err::kPlayFileOpen or qx::err::kPlayNotAmr.
int OpenVoiceFile(const char* op, const char* fileName, FILE** file) {
  bool missing = false;
  // missing only picks the log text; both open failures return the same code.
  int ret = OpenAmrFile(fileName, file, &missing);
  if (ret == qx::err::kPlayFileOpen) {
    WriteWQLog(kTag, missing ? "CRecordAndPlay::%s,ERROR_FILE_NOT_FOUND,fileName=%s"
                             : "CRecordAndPlay::%s,INVALID_HANDLE_VALUE,fileName=%s",
               op, fileName);
  } else if (ret == qx::err::kPlayNotAmr) {
    WriteWQLog(kTag, "CRecordAndPlay::%s,ERR_PLAY_NOT_AMR_FILE,fileName=%s", op, fileName);
  }
  return ret;
}

}  // namespace

// State of one playback, held by shared pointer because its watcher may still be in the host's
// callback when the next playback replaces playSession_.
struct CRecordAndPlay::PlaySession {
  std::unique_ptr<qx::engine::PcmPlayback> output;
  std::string userData;
  uint64_t deadlineMs = 0;  // a speaker that never reports the end is closed then
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;  // under mu
};

// The capacity is cut to the buffer size and to an even number of bytes, so 1001 becomes 1000.
// Both buffers have the full size whatever capacity was asked for.
CRecordAndPlay::CRecordAndPlay(VoiceDevices devices, RecorderHost host, size_t recordBufferBytes)
    : devices_(std::move(devices)),
      host_(std::move(host)),
      recordCapacity_(std::min(recordBufferBytes, kBufferBytes) / 2 * 2),
      recordBuffer_(new int16_t[kBufferBytes / 2]()),
      playBuffer_(new int16_t[kBufferBytes / 2]()) {}

CRecordAndPlay::~CRecordAndPlay() { Shutdown(); }

// The lock order is playMu_, then the session's mu, as in the start and stop methods.
bool CRecordAndPlay::playing() const {
  std::lock_guard<std::mutex> lock(playMu_);
  if (!playSession_) return false;
  std::lock_guard<std::mutex> sessionLock(playSession_->mu);
  return !playSession_->closed;
}

// ---- recording ------------------------------------------------------------------------------

int CRecordAndPlay::StartRecordingWithFileName(const char* fileName, const char* userData) {
  if (NameMissing("StartRecordingWithFileName", fileName)) return qx::err::kRecordPlayNoFile;
  std::lock_guard<std::mutex> lock(recordMu_);
  // Tested under recordMu_: a start either sees the flag here, or finishes first and leaves its
  // recording for Shutdown to write.
  if (shutdown_) return qx::err::kRecordDeviceOpen;
  if (recordBusy_) {
    WriteWQLog(kTag, "CRecordAndPlay::StartRecordingWithFileName ERR_RECORD_IS_RECORDING");
    return qx::err::kAlreadyRecording;
  }
  // The file is written only when the recording ends: a path it cannot be made at is refused
  // now, before a minute of speech is recorded to be lost.
  if (std::strlen(fileName) > kMaxFileName || !qx::fs::CanCreateFileAt(fileName)) {
    WriteWQLog(kTag,
               qx::fs::IsDirectory(qx::fs::FolderOf(fileName))
                   ? "CRecordAndPlay::StartRecordingWithFileName,INVALID_HANDLE_VALUE,fileName=%s"
                   : "CRecordAndPlay::StartRecordingWithFileName,ERROR_FILE_NOT_FOUND,fileName=%s",
               fileName);
    return qx::err::kRecordFileCreate;
  }
  // Joins only watchers that have run to their end, so none of them can be waiting for the
  // recordMu_ held here.
  ReapWatchers(false);
  std::memset(recordBuffer_.get(), 0, recordCapacity_);
  recordedBytes_.store(0, std::memory_order_release);
  // Recording before the microphone opens: its first samples may already fill the buffer.
  isRecording_ = true;
  int error = 0;
  capture_ = devices_.openInput ? devices_.openInput([this](const int16_t* s, size_t n) { OnInput(s, n); }, &error)
                                : nullptr;
  // Only isRecording_ has been set so far, so it is all that needs taking back.
  if (!capture_) {
    isRecording_ = false;
    WriteWQLog(kTag, "CRecordAndPlay::StartRecordingWithFileName waveInOpen ret=%d", error);
    return qx::err::kRecordDeviceOpen;
  }
  isStopRecorded_ = false;
  recordBusy_ = true;
  fileName_ = fileName;
  // Copied now, so the host's string need not outlive this call.
  const std::string data = Cut(userData, kMaxUserData);
  const uint64_t startMs = qx::MonotonicMs();
  recordStartMs_ = startMs;
  bool started = false;
  // If the buffer fills at once, the new watcher waits on recordMu_ until this method has
  // returned.
  StartWatcher("qx-voice-rec", [this, data, startMs] { RecordWatcher(data, startMs); }, &started);
  if (!started) {
    WriteWQLog(kTag, "CRecordAndPlay::StartRecordingWithFileName waveInStart ret=%d", -1);
    // The microphone goes first, so that no input arrives while the flags are put back.
    capture_.reset();
    isRecording_ = false;
    isStopRecorded_ = true;
    recordBusy_ = false;
    recordStartMs_ = kNoStart;
    return qx::err::kRecordDeviceStart;
  }
  WriteWQLog(kTag, "CRecordAndPlay::StartRecordingWithFileName,m_pWaveHdr.dwBytesRecorded=%d", 0);
  return 0;
}

// On the engine's streaming thread: appends to the buffer and, once it is full, hands it back
// as a microphone does, which ends the recording.
void CRecordAndPlay::OnInput(const int16_t* samples, size_t frames) {
  // A relaxed read is enough, since nothing else moves the position while the microphone is open.
  // With capacity 1000 and position 960, room is 20 samples: of 160 offered, 20 are kept and the
  // position becomes 1000.
  const size_t pos = recordedBytes_.load(std::memory_order_relaxed);
  const size_t room = (recordCapacity_ - pos) / 2;
  const size_t n = std::min(frames, room);
  if (n > 0) {
    std::memcpy(reinterpret_cast<char*>(recordBuffer_.get()) + pos, samples, n * 2);
    // Published after the copy. The release pairs with the watcher's acquire, so samples below the
    // position are complete when it reads them.
    recordedBytes_.store(pos + n * 2, std::memory_order_release);
  }
  // The exchange lets only one callback end the recording; later ones copy nothing and find the
  // flag already false.
  if (pos + n * 2 >= recordCapacity_ && isRecording_.exchange(false)) {
    WriteWQLog(kTag, "waveInProc  WIM_DATA,IsRecording=false");
    WakeRecordWatcher();
  }
}

int CRecordAndPlay::StopRecording() {
  std::lock_guard<std::mutex> lock(recordMu_);
  return StopRecordingLocked();
}

// Needs recordMu_. The host, the watcher and Shutdown can each get here for the same recording;
// isStopRecorded_ lets the first do the work and turns the others into a plain 0.
int CRecordAndPlay::StopRecordingLocked() {
  recordStartMs_ = kNoStart;
  WriteWQLog(kTag, "CRecordAndPlay::StopRecording, start");
  if (isStopRecorded_) {
    WriteWQLog(kTag, "CRecordAndPlay::StopRecording %s", "IsStopRecorded");
    return 0;
  }
  isStopRecorded_ = true;
  // Closing the microphone returns the buffer: no input callback runs after it.
  capture_.reset();
  // Taken after the microphone is closed, so the count is final.
  savedBytes_ = recordedBytes_.load(std::memory_order_acquire);
  WriteWQLog(kTag, "CRecordAndPlay::StopRecording,2,m_pWaveHdr.dwBytesRecorded=%d", static_cast<int>(savedBytes_));
  // Cleared after savedBytes_ is set, as this is what sends the watcher off to write the file.
  isRecording_ = false;
  WakeRecordWatcher();
  WriteWQLog(kTag, "CRecordAndPlay::StopRecording %s", "StopRecorded");
  return 0;
}

// Needs recordMu_ and a preceding StopRecordingLocked, which sets savedBytes_. The duration is an
// integer division by the 16000 bytes of a second before scaling: 40000 bytes give 2000 ms, and
// anything under a second gives 0.
int CRecordAndPlay::RecordWriteLocked(int* durationMs) {
  WriteWQLog(kTag, "CRecordAndPlay::RecordWrite");
  const size_t bytes = savedBytes_;
  // Below 640 bytes there is no frame to encode, and the file holds the magic alone.
  const std::string file = EncodeAmrFile(recordBuffer_.get(), bytes);
  errno = 0;
  FILE* out = std::fopen(fileName_.c_str(), "wb");
  bool written = out != nullptr;
  if (!written) {
    WriteWQLog(kTag,
               errno == ENOENT ? "CRecordAndPlay::RecordWrite(),ERROR_FILE_NOT_FOUND,fileName=%s"
                               : "CRecordAndPlay::RecordWrite(),INVALID_HANDLE_VALUE,fileName=%s",
               fileName_.c_str());
  } else {
    written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    // fclose stands first so that it runs even after a short write; its result counts because
    // buffered data may fail to reach the disk only then.
    written = (std::fclose(out) == 0) && written;
    if (!written) {
      WriteWQLog(kTag, "CRecordAndPlay::RecordWrite(),INVALID_HANDLE_VALUE,fileName=%s", fileName_.c_str());
    }
  }
  WriteWQLog(kTag, "CRecordAndPlay::RecordWrite(),read=%d,m_pWaveHdr.dwBytesRecorded=%d",
             static_cast<int>(bytes % kAmrFrameBytesPcm), static_cast<int>(bytes));
  // Whole seconds, as hosts have always been told.
  recordDurationMs_ = written ? static_cast<int>(bytes / 16000 * 1000) : 0;
  isRecording_ = false;
  *durationMs = recordDurationMs_;
  return written ? 0 : qx::err::kRecordFileCreate;
}

void CRecordAndPlay::WakeRecordWatcher() {
  // The flags change outside wakeMu_. Taking it here keeps the notification from falling between
  // the watcher's test of them and its sleep, where it would be lost.
  std::lock_guard<std::mutex> lock(wakeMu_);
  wake_.notify_all();
}

// Lives as long as one recording. It is the only place that calls the amplitude and recordingEnded
// callbacks, and it holds no lock when it does.
void CRecordAndPlay::RecordWatcher(std::string userData, uint64_t startMs) {
  uint64_t lastReportMs = startMs;  // the first report comes 100 ms into the recording
  for (;;) {
    // Leaves the file to Shutdown, which writes it under recordMu_.
    if (shutdown_) return;
    if (!isRecording_) {
      int durationMs = 0;
      {
        std::lock_guard<std::mutex> lock(recordMu_);
        if (!recordBusy_) return;  // Shutdown wrote it
        // Closes the microphone after a full buffer; when the host has already stopped the
        // recording it changes nothing.
        StopRecordingLocked();
        RecordWriteLocked(&durationMs);
        // Cleared before the host is told, so that a new recording started from inside the
        // callback is not refused as busy.
        recordBusy_ = false;
      }
      if (!shutdown_ && host_.recordingEnded) host_.recordingEnded(durationMs, userData.c_str());
      return;
    }
    const uint64_t now = qx::MonotonicMs();
    if (now - lastReportMs > kLevelIntervalMs) {
      const size_t pos = recordedBytes_.load(std::memory_order_acquire);
      // Takes the newest published sample: position 320 gives index 159. With fewer than two
      // samples the level is 0.
      const double level = pos > 2 ? LevelOf(recordBuffer_[pos / 2 - 1]) : 0.0;
      if (host_.amplitude) host_.amplitude(level, userData.c_str());
      lastReportMs = now;
    }
    const uint64_t start = recordStartMs_;
    // start is a local copy, so a stop between the test and the subtraction cannot change it.
    // StopRecording clears isRecording_, and the next turn writes the file.
    if (start != kNoStart && now - start > kMaxRecordingMs) StopRecording();
    std::unique_lock<std::mutex> lock(wakeMu_);
    // The predicate is tested before sleeping, so a stop that came earlier in this turn is seen
    // without waiting for the tick.
    wake_.wait_for(lock, kWatchTick, [this] { return !isRecording_ || shutdown_; });
  }
}

// ---- playback -------------------------------------------------------------------------------

int CRecordAndPlay::StartPlayVoiceMsg(const char* fileName, const char* userData) {
  if (NameMissing("StartPlayVoiceMsg", fileName)) return qx::err::kRecordPlayNoFile;
  std::lock_guard<std::mutex> lock(playMu_);
  if (shutdown_) return qx::err::kPlayDeviceOpen;
  // The session stays here after its playback ended; closed tells whether the speaker and
  // playBuffer_ are free again.
  if (playSession_) {
    std::lock_guard<std::mutex> sessionLock(playSession_->mu);
    if (!playSession_->closed) return qx::err::kAlreadyPlaying;
  }
  ReapWatchers(false);
  FILE* file = nullptr;
  if (int ret = OpenVoiceFile("StartPlayVoiceMsg", fileName, &file); ret != 0) return ret;
  size_t samples = 0;
  {
    AmrFrameReader reader(file);
    AmrDecoder decoder;
    AmrFrame frame;
    // The limit keeps decoding inside playBuffer_: 6553 frames of 160 are 1048480 samples, and the
    // buffer holds 1048576. A longer file plays up to there.
    for (int frames = 0; frames < kMaxPlayFrames && reader.Next(&frame); ++frames) {
      decoder.Decode(frame, playBuffer_.get() + samples);
      samples += kAmrFrameSamples;
    }
  }
  std::fclose(file);

  int error = 0;
  auto output = devices_.openOutput ? devices_.openOutput(&error) : nullptr;
  if (!output) {
    WriteWQLog(kTag, "CRecordAndPlay::StartPlayVoiceMsg waveOutOpen ret=%d", error);
    return qx::err::kPlayDeviceOpen;
  }
  if (!output->Write(playBuffer_.get(), samples)) {
    WriteWQLog(kTag, "CRecordAndPlay::StartPlayVoiceMsg waveOutPrepareHeader ret=%d", -1);
    return qx::err::kPlayBufferPrepare;
  }
  output->Finish();
  auto session = std::make_shared<PlaySession>();
  session->output = std::move(output);
  session->userData = Cut(userData, kMaxUserData);
  // 8000 samples are 1000 ms, so the deadline lies 11 seconds ahead.
  session->deadlineMs = qx::MonotonicMs() + samples * 1000 / kSampleRate + kPlayGraceMs;
  bool started = false;
  StartWatcher("qx-voice-play", [this, session] { PlayWatcher(session); }, &started);
  if (!started) return qx::err::kPlayDeviceOpen;
  // Stored only once the watcher runs; after a failed start the earlier, closed session stays in
  // place.
  playSession_ = std::move(session);
  return 0;
}

void CRecordAndPlay::PlayWatcher(std::shared_ptr<PlaySession> session) {
  // Ends on a stop request, when the device reports the end, or at the deadline.
  while (!session->stop && !session->output->WaitDone(kPlayWaitMs) && qx::MonotonicMs() < session->deadlineMs) {
  }
  // The speaker is released before closed is set, so a start that sees closed never opens a second
  // one beside it.
  session->output.reset();
  {
    std::lock_guard<std::mutex> lock(session->mu);
    // Set under mu, so a waiter cannot miss the notification between its test and its sleep.
    session->closed = true;
  }
  session->cv.notify_all();
  // Comes after closed, so the host may start the next playback from here. The reason is 200
  // whether the playback ran out, was stopped or reached its deadline.
  if (!shutdown_ && host_.playingFinished) host_.playingFinished(session->userData.c_str(), kFinishedReason);
}

int CRecordAndPlay::StopPlayVoiceMsg() {
  std::lock_guard<std::mutex> lock(playMu_);
  std::shared_ptr<PlaySession> session = playSession_;
  if (!session) {
    WriteWQLog(kTag, "CRecordAndPlay::StopPlayVoiceMsg waveInReset IsStopPlayed");
    return 0;
  }
  // Set before waiting, as the watcher closes the session only after it has left its loop.
  session->stop = true;
  std::unique_lock<std::mutex> sessionLock(session->mu);
  if (session->closed) WriteWQLog(kTag, "CRecordAndPlay::StopPlayVoiceMsg waveInReset IsStopPlayed");
  // Returns at once for a closed session. playMu_ stays held meanwhile, so other starts wait; the
  // watcher needs only mu to get to closed.
  session->cv.wait_for(sessionLock, kStopPlayBound, [&] { return session->closed; });
  return 0;
}

// ---- measuring ------------------------------------------------------------------------------

int CRecordAndPlay::GetDuration(const char* fileName, int* durationMs) {
  // Touches no shared state and takes no lock, so it can run beside a recording or playback.
  if (NameMissing("GetDuration", fileName)) return qx::err::kRecordPlayNoFile;
  // The result pointer is the host's: without one there is nowhere to answer.
  if (durationMs == nullptr) return qx::err::kRecordPlayNoFile;
  FILE* file = nullptr;
  if (int ret = OpenVoiceFile("GetDuration", fileName, &file); ret != 0) return ret;
  // Counted in 64 bits so that the product with 20 cannot overflow before it is capped to an int.
  // 50 frames give 1000 ms; a last frame cut short is not counted.
  int64_t frames = 0;
  AmrFrameReader reader(file);
  AmrFrame frame;
  while (reader.Next(&frame)) ++frames;
  std::fclose(file);
  *durationMs = static_cast<int>(std::min<int64_t>(frames * 20, std::numeric_limits<int>::max()));
  return 0;
}

// ---- watchers and the end -------------------------------------------------------------------

void CRecordAndPlay::StartWatcher(const char* name, std::function<void()> body, bool* started) {
  // The flag is on the heap because both the thread and the list entry refer to it, and the entry
  // moves within the vector.
  auto done = std::make_shared<std::atomic<bool>>(false);
  Watcher w;
  w.done = done;
  *started = w.thread.Start(name, [body = std::move(body), done] {
    body();
    done->store(true);
  });
  // A thread that did not start leaves no entry to join.
  if (!*started) return;
  std::lock_guard<std::mutex> lock(watchersMu_);
  watchers_.push_back(std::move(w));
}

// Joins the watchers that have finished (all of them: waits for every one).
void CRecordAndPlay::ReapWatchers(bool all) {
  // Entries are moved out under the lock and joined after it is released, so a watcher being
  // waited for can still take watchersMu_ itself.
  std::vector<Watcher> finished;
  {
    std::lock_guard<std::mutex> lock(watchersMu_);
    // Running watchers go to the front and stay; those behind keep are finished, or all of them
    // when all is set.
    auto keep = std::partition(watchers_.begin(), watchers_.end(), [all](const Watcher& w) {
      return !all && !w.done->load();
    });
    for (auto it = keep; it != watchers_.end(); ++it) finished.push_back(std::move(*it));
    watchers_.erase(keep, watchers_.end());
  }
  for (Watcher& w : finished) w.thread.Join();  // a watcher reaping itself is left alone by Join
}

void CRecordAndPlay::Shutdown() {
  // The exchange lets the first caller do the work; the destructor's call after an explicit one
  // returns here.
  if (shutdown_.exchange(true)) return;
  WakeRecordWatcher();
  {
    std::lock_guard<std::mutex> lock(recordMu_);
    // True also when the buffer had filled but the watcher had not yet written; whoever takes
    // recordMu_ first writes, and the other finds the flag cleared.
    if (recordBusy_) {
      int durationMs = 0;
      StopRecordingLocked();
      RecordWriteLocked(&durationMs);
      recordBusy_ = false;
    }
  }
  std::shared_ptr<PlaySession> session;
  {
    std::lock_guard<std::mutex> lock(playMu_);
    // Copied out so that playMu_ is free during the wait.
    session = playSession_;
  }
  if (session) {
    session->stop = true;
    std::unique_lock<std::mutex> sessionLock(session->mu);
    session->cv.wait_for(sessionLock, kStopPlayBound, [&] { return session->closed; });
  }
  // Comes last and without recordMu_ or playMu_, because a watcher may need them to reach its end.
  ReapWatchers(true);
}

}  // namespace qxsdk
