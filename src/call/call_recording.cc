// The recordings, snapshots, RTP dumps and the ring player. Each per-call operation finds the
// call's engine ids and makes one engine call after it; the starts of screen and video
// recordings hold the start lock, the ring operations the ring lock.
#include <string>

#include "call/call_media.h"
#include "call/call_recording.h"
#include "foundation/error_codes.h"
#include "foundation/trace.h"

namespace qx::call {

namespace {

// Each host request becomes one engine call with a result code, and screen and video recordings
// are also remembered while they run. WithCall turns a call id into engine ids, WithEngine serves
// what needs no call, and both stop short when there is no engine. A screen or video start that
// returns 0 is noted in screens_ or videos_, a stop with a call id removes the note, and
// EndCallRecordings stops whatever is still noted on the ending channels. The start lock is taken
// before the running lock, an order that new code has to keep.
bool Given(const char* text) { return text != nullptr && *text != '\0'; }
// Keeps a null pointer out of the %s fields of the traces.
const char* Shown(const char* text) { return text ? text : ""; }

}  // namespace

// ---- the running recordings ----

void CallRecordingService::Started(bool screen, int channel, int kind) {
  // The sets hold one entry per recording, so a repeated start on the same channel adds nothing.
  // For screens the kind is ignored.
  std::lock_guard<std::mutex> g(runningLock_);
  if (screen) screens_.insert(channel);
  else videos_.insert({channel, kind});
}

// Erasing an entry that is not there does nothing, so a stop without a noted start passes through
// quietly.
void CallRecordingService::Stopped(bool screen, int channel, int kind) {
  std::lock_guard<std::mutex> g(runningLock_);
  if (screen) screens_.erase(channel);
  else videos_.erase({channel, kind});
}

// erase gives the number of entries removed, 0 or 1. Test and removal share one hold of the lock,
// so of two callers just one gets true and stops the recording.
bool CallRecordingService::TakeScreen(int audioChannel) {
  std::lock_guard<std::mutex> g(runningLock_);
  return screens_.erase(audioChannel) > 0;
}

std::set<int> CallRecordingService::TakeVideo(int videoChannel) {
  std::lock_guard<std::mutex> g(runningLock_);
  std::set<int> kinds;
  // Both kinds are probed by their exact pair. With {7,0} and {7,1} noted, channel 7 gives {0,1}
  // and leaves neither behind.
  for (int kind : {0, 1})
    if (videos_.erase({videoChannel, kind})) kinds.insert(kind);
  return kinds;
}

namespace {

// The operation of a call's engine ids, or 171500 without the call; an engine without devices
// has none of these operations.
template <typename Op>
int WithCall(CallAccess& m, const char* callId, Op op) {
  CallMediaIds ids;
  // recordingsEnded refuses everything that comes through here, so stops, snapshots and dumps fail
  // after the end as well as starts. The call is looked up before the engine, so an unknown call
  // gives kCallBadArgument even when there is no engine.
  if (!m.FindCallMediaIds(callId, &ids) || ids.recordingsEnded) return err::kCallBadArgument;
  EngineRecorders* media = m.Recorders();
  return media ? op(*media, ids) : err::kEngineNotSupported;
}

// For operations that belong to no call: no id is looked up and recordingsEnded plays no part.
template <typename Op>
int WithEngine(CallAccess& m, Op op) {
  EngineRecorders* media = m.Recorders();
  return media ? op(*media) : err::kEngineNotSupported;
}

}  // namespace

// ---- playout, call video and screen ----

int CallRecordingService::startRecordPlayout(const char* callId, const char* file) {
  // A missing file name is refused before the call is looked up, and this return leaves no trace
  // line.
  if (!Given(file)) return err::kCallBadArgument;
  const int ret = WithCall(calls_, callId, [&](EngineRecorders& l, const CallMediaIds& c) {
    return l.StartRecordPlayout(c.audio, file);
  });
  QX_TRACE_INFO("ret=%d", ret);
  return ret;
}

int CallRecordingService::stopRecordPlayout(const char* callId) {
  const int ret = WithCall(calls_, callId,
                           [&](EngineRecorders& l, const CallMediaIds& c) { return l.StopRecordPlayout(c.audio); });
  QX_TRACE_INFO("ret=%d", ret);
  return ret;
}

// kind 0 records what the peer sends, 1 what this side sends.
int CallRecordingService::StartVideoRecording(const char* callId, const char* file, int kind) {
  if (!Given(file)) return err::kCallBadArgument;
  // The lock has to cover the lookup in WithCall as well as the engine's start. Taken later, a
  // call's end could run between the reading of recordingsEnded and the start, and the new
  // recording would miss its stop.
  std::lock_guard<std::mutex> g(startLock_);
  return WithCall(calls_, callId, [&](EngineRecorders& l, const CallMediaIds& c) {
    const int ret = l.StartRecordVideo(c.audio, c.video, kind == 1, file);
    // A failed start is not noted, so the call's end makes no stop for it. The note is made still
    // under the start lock, before EndCallRecordings can look for it.
    if (ret == 0) Started(false, c.video, kind);
    return ret;
  });
}

int CallRecordingService::StopVideoRecording(const char* callId, int kind) {
  return WithCall(calls_, callId, [&](EngineRecorders& l, const CallMediaIds& c) {
    // The note goes before the engine is called, so a call's end arriving in between does not find
    // it and does not stop the same recording a second time.
    Stopped(false, c.video, kind);
    return l.StopRecordVideo(c.audio, c.video, kind == 1);
  });
}

int CallRecordingService::startRecordRemoteVideo(const char* callId, const char* file) {
  return StartVideoRecording(callId, file, 0);
}
int CallRecordingService::stopRecordRemoteVideo(const char* callId) { return StopVideoRecording(callId, 0); }
int CallRecordingService::startRecordLocalVideo(const char* callId, const char* file) {
  return StartVideoRecording(callId, file, 1);
}
int CallRecordingService::stopRecordLocalVideo(const char* callId) { return StopVideoRecording(callId, 1); }

int CallRecordingService::startRecordScreen(const char* callId, const char* file, int bitrates, int fps,
                                          int screenIndex) {
  // Same locking as for video: lookup, engine start and note form one step against
  // EndCallRecordings.
  std::lock_guard<std::mutex> g(startLock_);
  return WithCall(calls_, callId, [&](EngineRecorders& l, const CallMediaIds& c) {
    const int ret = l.StartRecordScreen(c.audio, file, bitrates, fps, screenIndex);
    // Screens are keyed by the audio channel, and the 0 is a mere filler for the unused kind.
    if (ret == 0) Started(true, c.audio, 0);
    return ret;
  });
}

int CallRecordingService::startRecordScreenEx(const char* callId, const char* file, int bitrates, int fps,
                                            int screenIndex, int left, int top, int width, int height) {
  std::lock_guard<std::mutex> g(startLock_);
  return WithCall(calls_, callId, [&](EngineRecorders& l, const CallMediaIds& c) {
    const int ret = l.StartRecordScreenArea(c.audio, file, bitrates, fps, screenIndex, left, top, width, height);
    // An area recording shares the entry of a whole-screen one on that audio channel, so
    // stopRecordScreen and the call's end treat both alike.
    if (ret == 0) Started(true, c.audio, 0);
    return ret;
  });
}

int CallRecordingService::stopRecordScreen(const char* callId) {
  // Without a call id the engine is asked to stop on channel -1 rather than refused.
  if (!Given(callId)) return WithEngine(calls_, [](EngineRecorders& l) { return l.StopRecordScreen(-1); });
  return WithCall(calls_, callId, [&](EngineRecorders& l, const CallMediaIds& c) {
    Stopped(true, c.audio, 0);
    return l.StopRecordScreen(c.audio);
  });
}

// Negative channels mean the call has none of that medium. Without an engine the method returns
// before markEnded, so a caller cannot count on markEnded having run.
void CallRecordingService::EndCallRecordings(int audio, int video, const std::function<void()>& markEnded) {
  EngineRecorders* media = calls_.Recorders();
  if (media == nullptr) return;
  std::lock_guard<std::mutex> start(startLock_);
  // The mark comes before the notes are taken: a start waiting on the lock then finds the call
  // ended and is refused. markEnded must not itself start a screen or video recording, since
  // startLock_ is not recursive.
  markEnded();
  // The engine is asked to stop just what was noted as running. The sign test comes first, so a
  // missing channel is not looked up.
  if (audio >= 0 && TakeScreen(audio)) media->StopRecordScreen(audio);
  if (video < 0) return;
  // TakeVideo has released the running lock by the time the loop calls the engine. With both kinds
  // noted, the remote recording stops first, then the local one.
  for (int kind : TakeVideo(video)) {
    media->StopRecordVideo(audio, video, kind == 1);
  }
}

// ---- snapshots ----

int CallRecordingService::getLocalVideoSnapshot(const char* callId, uint8_t** data, unsigned* size, unsigned* width,
                                              unsigned* height) {
  // The local picture is taken by the capture id, the remote one by the video channel, and the
  // leading bool tells the engine which it is. When the call is not found the output pointers are
  // left untouched.
  return WithCall(calls_, callId, [&](EngineRecorders& l, const CallMediaIds& c) {
    return l.VideoSnapshot(true, c.capture, data, size, width, height);
  });
}

int CallRecordingService::saveLocalVideoSnapshot(const char* callId, const char* file) {
  return WithCall(calls_, callId, [&](EngineRecorders& l, const CallMediaIds& c) {
    return l.SaveVideoSnapshot(true, c.capture, file);
  });
}

int CallRecordingService::getRemoteVideoSnapshot(const char* callId, uint8_t** data, unsigned* size, unsigned* width,
                                               unsigned* height) {
  return WithCall(calls_, callId, [&](EngineRecorders& l, const CallMediaIds& c) {
    return l.VideoSnapshot(false, c.video, data, size, width, height);
  });
}

int CallRecordingService::saveRemoteVideoSnapshot(const char* callId, const char* file) {
  return WithCall(calls_, callId, [&](EngineRecorders& l, const CallMediaIds& c) {
    return l.SaveVideoSnapshot(false, c.video, file);
  });
}

// ---- RTP dumps ----

namespace {

// The channel of media type 0 (audio), 1 (video) or 2 (share video); false for any other type.
bool DumpChannel(const CallMediaIds& c, int mediaType, int* channel, bool* video) {
  // Shared video counts as video for the engine and differs by its channel alone. For an unknown
  // type the outputs keep the caller's values.
  switch (mediaType) {
    case 0: *channel = c.audio; *video = false; return true;
    case 1: *channel = c.video; *video = true; return true;
    case 2: *channel = c.share; *video = true; return true;
    default: return false;
  }
}

}  // namespace

int CallRecordingService::startRtpDump(const char* callId, int mediaType, const char* file, int direction) {
  // Preset so that a missing file name falls through to the trace below instead of returning
  // early.
  int ret = err::kCallBadArgument;
  if (Given(file)) {
    ret = WithCall(calls_, callId, [&](EngineRecorders& l, const CallMediaIds& c) {
      int channel = -1;
      bool video = false;
      if (!DumpChannel(c, mediaType, &channel, &video)) return err::kCallBadArgument;
      return l.StartRtpDump(channel, video, file, direction);
    });
  }
  // Both texts may be null at this point, since refused requests are traced too.
  QX_TRACE_INFO("ret=%d,callid=%s,mediaType=%d,filename=%s,direction=%d", ret, Shown(callId), mediaType,
                Shown(file), direction);
  return ret;
}

int CallRecordingService::stopRtpDump(const char* callId, int mediaType, int direction) {
  const int ret = WithCall(calls_, callId, [&](EngineRecorders& l, const CallMediaIds& c) {
    int channel = -1;
    bool video = false;
    // An unknown media type is refused before the engine sees channel -1.
    if (!DumpChannel(c, mediaType, &channel, &video)) return err::kCallBadArgument;
    return l.StopRtpDump(channel, video, direction);
  });
  QX_TRACE_INFO("ret=%d,callid=%s,mediaType=%d,direction=%d", ret, Shown(callId), mediaType, direction);
  return ret;
}

// ---- the whole engine's recordings ----

int CallRecordingService::startRecordMicrophone(const char* file) {
  if (!Given(file)) return err::kCallBadArgument;
  const int ret = WithEngine(calls_, [&](EngineRecorders& l) { return l.StartRecordMicrophone(file); });
  QX_TRACE_INFO("ret=%d", ret);
  return ret;
}

int CallRecordingService::stopRecordMicrophone() {
  const int ret = WithEngine(calls_, [](EngineRecorders& l) { return l.StopRecordMicrophone(); });
  QX_TRACE_INFO("ret=%d", ret);
  return ret;
}

int CallRecordingService::startRecordSendVoice(const char* file) {
  if (!Given(file)) return err::kCallBadArgument;
  return WithEngine(calls_, [&](EngineRecorders& l) { return l.StartRecordSendVoice(file); });
}

int CallRecordingService::stopRecordSendVoice() {
  return WithEngine(calls_, [](EngineRecorders& l) { return l.StopRecordSendVoice(); });
}

// ---- the ring player ----

int CallRecordingService::startPlayWaveFile(const char* file, bool loop) {
  // Runs before the file name is checked and before WithEngine asks for the engine, so it happens
  // even for a request that is then refused.
  calls_.StartMedia();
  if (!Given(file)) return err::kCallBadArgument;
  return WithEngine(calls_, [&](EngineRecorders& l) {
    std::lock_guard<std::mutex> g(ringLock_);
    // One handle serves one ring, so a playing ring is stopped before the handle is reused. Stop
    // and start share one hold of the lock, so no other ring operation gets between them.
    if (ringHandle_ >= 0) l.StopRing(&ringHandle_);
    QX_TRACE_INFO("fileName=%s,bLoop=%d\n", file, loop ? 1 : 0);
    return l.StartRing(&ringHandle_, file, loop);
  });
}

void CallRecordingService::StopRing() {
  std::lock_guard<std::mutex> g(ringLock_);
  // The handle is tested under the lock, as a start on another thread may be changing it.
  if (ringHandle_ < 0) return;
  if (EngineRecorders* media = calls_.Recorders()) media->StopRing(&ringHandle_);
  // Reset here whatever the engine did with the handle, and also when there is no engine left to
  // ask.
  ringHandle_ = -1;
}

int CallRecordingService::stopPlayWaveFile() {
  calls_.StartMedia();
  return WithEngine(calls_, [&](EngineRecorders& l) {
    std::lock_guard<std::mutex> g(ringLock_);
    // Unlike StopRing, this passes the handle on even at -1 and returns the engine's own result.
    return l.StopRing(&ringHandle_);
  });
}

}  // namespace qx::call
