// The recordings, snapshots, RTP dumps and the ring player. Each per-call operation finds the
// call's engine ids and makes one engine call after it; the starts of screen and video
// recordings hold the start lock, the ring operations the ring lock.
#include <string>

#include "call/call_media.h"
#include "call/call_recording.h"
#include "foundation/error_codes.h"
#include "foundation/trace.h"
#include "media/media_layer.h"

namespace qx::call {

namespace {

bool Given(const char* text) { return text != nullptr && *text != '\0'; }
const char* Shown(const char* text) { return text ? text : ""; }

}  // namespace

// ---- the running recordings ----

void CallRecordingService::Started(bool screen, int channel, int kind) {
  std::lock_guard<std::mutex> g(runningLock_);
  if (screen) screens_.insert(channel);
  else videos_.insert({channel, kind});
}

void CallRecordingService::Stopped(bool screen, int channel, int kind) {
  std::lock_guard<std::mutex> g(runningLock_);
  if (screen) screens_.erase(channel);
  else videos_.erase({channel, kind});
}

bool CallRecordingService::TakeScreen(int audioChannel) {
  std::lock_guard<std::mutex> g(runningLock_);
  return screens_.erase(audioChannel) > 0;
}

std::set<int> CallRecordingService::TakeVideo(int videoChannel) {
  std::lock_guard<std::mutex> g(runningLock_);
  std::set<int> kinds;
  for (int kind : {0, 1})
    if (videos_.erase({videoChannel, kind})) kinds.insert(kind);
  return kinds;
}

namespace {

// The operation of a call's engine ids, or 171500 without the call; an engine without a layer
// has none of these operations.
template <typename Op>
int WithCall(CallAccess& m, const char* callId, Op op) {
  CallMediaIds ids;
  if (!m.FindCallMediaIds(callId, &ids) || ids.recordingsEnded) return err::kCallBadArgument;
  QXMediaLayer* layer = m.Media().Devices();
  return layer ? op(*layer, ids) : err::kEngineNotSupported;
}

template <typename Op>
int WithLayer(CallAccess& m, Op op) {
  QXMediaLayer* layer = m.Media().Devices();
  return layer ? op(*layer) : err::kEngineNotSupported;
}

}  // namespace

// ---- playout, call video and screen ----

int CallRecordingService::startRecordPlayout(const char* callId, const char* file) {
  if (!Given(file)) return err::kCallBadArgument;
  const int ret = WithCall(calls_, callId, [&](QXMediaLayer& l, const CallMediaIds& c) {
    return l.QXML_start_record_playout(c.audio, file);
  });
  QX_TRACE_INFO("ret=%d", ret);
  return ret;
}

int CallRecordingService::stopRecordPlayout(const char* callId) {
  const int ret = WithCall(calls_, callId,
                           [&](QXMediaLayer& l, const CallMediaIds& c) { return l.QXML_stop_record_playout(c.audio); });
  QX_TRACE_INFO("ret=%d", ret);
  return ret;
}

// kind 0 records what the peer sends, 1 what this side sends.
int CallRecordingService::StartVideoRecording(const char* callId, const char* file, int kind) {
  if (!Given(file)) return err::kCallBadArgument;
  std::lock_guard<std::mutex> g(startLock_);
  return WithCall(calls_, callId, [&](QXMediaLayer& l, const CallMediaIds& c) {
    const int ret = kind == 0 ? l.QXML_start_record_remote_video(c.audio, c.video, file)
                              : l.QXML_start_record_local_video(c.audio, c.video, file);
    if (ret == 0) Started(false, c.video, kind);
    return ret;
  });
}

int CallRecordingService::StopVideoRecording(const char* callId, int kind) {
  return WithCall(calls_, callId, [&](QXMediaLayer& l, const CallMediaIds& c) {
    Stopped(false, c.video, kind);
    return kind == 0 ? l.QXML_stop_record_remote_video(c.audio, c.video)
                     : l.QXML_stop_record_local_video(c.audio, c.video);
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
  std::lock_guard<std::mutex> g(startLock_);
  return WithCall(calls_, callId, [&](QXMediaLayer& l, const CallMediaIds& c) {
    const int ret = l.QXML_start_record_screen(c.audio, file, bitrates, fps, screenIndex);
    if (ret == 0) Started(true, c.audio, 0);
    return ret;
  });
}

int CallRecordingService::startRecordScreenEx(const char* callId, const char* file, int bitrates, int fps,
                                            int screenIndex, int left, int top, int width, int height) {
  std::lock_guard<std::mutex> g(startLock_);
  return WithCall(calls_, callId, [&](QXMediaLayer& l, const CallMediaIds& c) {
    const int ret = l.QXML_start_record_screen_ex(c.audio, file, bitrates, fps, screenIndex, left, top, width, height);
    if (ret == 0) Started(true, c.audio, 0);
    return ret;
  });
}

int CallRecordingService::stopRecordScreen(const char* callId) {
  // Without a call id the engine is asked to stop on channel -1 rather than refused.
  if (!Given(callId)) return WithLayer(calls_, [](QXMediaLayer& l) { return l.QXML_stop_record_screen(-1); });
  return WithCall(calls_, callId, [&](QXMediaLayer& l, const CallMediaIds& c) {
    Stopped(true, c.audio, 0);
    return l.QXML_stop_record_screen(c.audio);
  });
}

void CallRecordingService::EndCallRecordings(int audio, int video, const std::function<void()>& markEnded) {
  QXMediaLayer* layer = calls_.Media().Devices();
  if (layer == nullptr) return;
  std::lock_guard<std::mutex> start(startLock_);
  markEnded();
  if (audio >= 0 && TakeScreen(audio)) layer->QXML_stop_record_screen(audio);
  if (video < 0) return;
  for (int kind : TakeVideo(video)) {
    if (kind == 0) layer->QXML_stop_record_remote_video(audio, video);
    else layer->QXML_stop_record_local_video(audio, video);
  }
}

// ---- snapshots ----

int CallRecordingService::getLocalVideoSnapshot(const char* callId, uint8_t** data, unsigned* size, unsigned* width,
                                              unsigned* height) {
  return WithCall(calls_, callId, [&](QXMediaLayer& l, const CallMediaIds& c) {
    return l.QXML_get_local_video_snapshot(c.capture, data, size, width, height);
  });
}

int CallRecordingService::saveLocalVideoSnapshot(const char* callId, const char* file) {
  return WithCall(calls_, callId, [&](QXMediaLayer& l, const CallMediaIds& c) {
    return l.QXML_save_local_video_snapshot(c.capture, file);
  });
}

int CallRecordingService::getRemoteVideoSnapshot(const char* callId, uint8_t** data, unsigned* size, unsigned* width,
                                               unsigned* height) {
  return WithCall(calls_, callId, [&](QXMediaLayer& l, const CallMediaIds& c) {
    return l.QXML_get_remote_video_snapshot(c.video, data, size, width, height);
  });
}

int CallRecordingService::saveRemoteVideoSnapshot(const char* callId, const char* file) {
  return WithCall(calls_, callId, [&](QXMediaLayer& l, const CallMediaIds& c) {
    return l.QXML_save_remote_video_snapshot(c.video, file);
  });
}

// ---- RTP dumps ----

namespace {

// The channel of media type 0 (audio), 1 (video) or 2 (share video); false for any other type.
bool DumpChannel(const CallMediaIds& c, int mediaType, int* channel, bool* video) {
  switch (mediaType) {
    case 0: *channel = c.audio; *video = false; return true;
    case 1: *channel = c.video; *video = true; return true;
    case 2: *channel = c.share; *video = true; return true;
    default: return false;
  }
}

}  // namespace

int CallRecordingService::startRtpDump(const char* callId, int mediaType, const char* file, int direction) {
  int ret = err::kCallBadArgument;
  if (Given(file)) {
    ret = WithCall(calls_, callId, [&](QXMediaLayer& l, const CallMediaIds& c) {
      int channel = -1;
      bool video = false;
      if (!DumpChannel(c, mediaType, &channel, &video)) return err::kCallBadArgument;
      return l.QXML_start_rtp_dump(channel, video, file, direction);
    });
  }
  QX_TRACE_INFO("ret=%d,callid=%s,mediaType=%d,filename=%s,direction=%d", ret, Shown(callId), mediaType,
                Shown(file), direction);
  return ret;
}

int CallRecordingService::stopRtpDump(const char* callId, int mediaType, int direction) {
  const int ret = WithCall(calls_, callId, [&](QXMediaLayer& l, const CallMediaIds& c) {
    int channel = -1;
    bool video = false;
    if (!DumpChannel(c, mediaType, &channel, &video)) return err::kCallBadArgument;
    return l.QXML_stop_rtp_dump(channel, video, direction);
  });
  QX_TRACE_INFO("ret=%d,callid=%s,mediaType=%d,direction=%d", ret, Shown(callId), mediaType, direction);
  return ret;
}

// ---- the whole engine's recordings ----

int CallRecordingService::startRecordMicrophone(const char* file) {
  if (!Given(file)) return err::kCallBadArgument;
  const int ret = WithLayer(calls_, [&](QXMediaLayer& l) { return l.QXML_start_record_microphone(file); });
  QX_TRACE_INFO("ret=%d", ret);
  return ret;
}

int CallRecordingService::stopRecordMicrophone() {
  const int ret = WithLayer(calls_, [](QXMediaLayer& l) { return l.QXML_stop_record_microphone(); });
  QX_TRACE_INFO("ret=%d", ret);
  return ret;
}

int CallRecordingService::startRecordSendVoice(const char* file) {
  if (!Given(file)) return err::kCallBadArgument;
  return WithLayer(calls_, [&](QXMediaLayer& l) { return l.QXML_start_record_send_voice(file); });
}

int CallRecordingService::stopRecordSendVoice() {
  return WithLayer(calls_, [](QXMediaLayer& l) { return l.QXML_stop_record_send_voice(); });
}

// ---- the ring player ----

int CallRecordingService::startPlayWaveFile(const char* file, bool loop) {
  calls_.StartedMedia();
  if (!Given(file)) return err::kCallBadArgument;
  return WithLayer(calls_, [&](QXMediaLayer& l) {
    std::lock_guard<std::mutex> g(ringLock_);
    if (ringHandle_ >= 0) l.QXML_ring_stop(&ringHandle_);
    QX_TRACE_INFO("fileName=%s,bLoop=%d\n", file, loop ? 1 : 0);
    return l.QXML_ring_start(&ringHandle_, file, loop);
  });
}

int CallRecordingService::stopPlayWaveFile() {
  calls_.StartedMedia();
  return WithLayer(calls_, [&](QXMediaLayer& l) {
    std::lock_guard<std::mutex> g(ringLock_);
    return l.QXML_ring_stop(&ringHandle_);
  });
}

}  // namespace qx::call
