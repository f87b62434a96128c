// The machine's recordings, snapshots, RTP dumps and the ring player. Each per-call operation
// finds the call's engine ids under the session lock and makes one engine call after it; the
// starts of screen and video recordings hold the start lock, the ring operations the ring lock.
#include <string>

#include "call/call_session.h"
#include "call/call_state_machine.h"
#include "foundation/error_codes.h"
#include "foundation/trace.h"
#include "media/media_layer.h"

namespace qx::call {

namespace {

bool Given(const char* text) { return text != nullptr && *text != '\0'; }
const char* Shown(const char* text) { return text ? text : ""; }

}  // namespace

// ---- CallRecordings ----

void CallRecordings::Started(bool screen, int channel, int kind) {
  std::lock_guard<std::mutex> g(mu_);
  if (screen) screens_.insert(channel);
  else videos_.insert({channel, kind});
}

void CallRecordings::Stopped(bool screen, int channel, int kind) {
  std::lock_guard<std::mutex> g(mu_);
  if (screen) screens_.erase(channel);
  else videos_.erase({channel, kind});
}

bool CallRecordings::TakeScreen(int audioChannel) {
  std::lock_guard<std::mutex> g(mu_);
  return screens_.erase(audioChannel) > 0;
}

std::set<int> CallRecordings::TakeVideo(int videoChannel) {
  std::lock_guard<std::mutex> g(mu_);
  std::set<int> kinds;
  for (int kind : {0, 1})
    if (videos_.erase({videoChannel, kind})) kinds.insert(kind);
  return kinds;
}

// ---- look-up ----

bool QXCallStateMachine::FindCallMediaIds(const char* callId, CallMediaIds* ids) {
  if (!Given(callId)) return false;
  std::lock_guard<std::mutex> g(sessionLock_);
  QXcallsession* s = FindSessionLocked(callId);
  if (s == nullptr) return false;
  ids->recordingsEnded = s->m_channelid >= 0 && s->m_channelid == s->m_recordingsEndedChannel;
  ids->audio = s->m_channelid;
  ids->video = s->m_channelidVideo;
  ids->share = s->m_channelidShare;
  ids->capture = s->m_deviceidCapture;
  return true;
}

namespace {

// The operation of a call's engine ids, or 171500 without the call; an engine without a layer
// has none of these operations.
template <typename Op>
int WithCall(QXCallStateMachine& m, const char* callId, Op op) {
  CallMediaIds ids;
  if (!m.FindCallMediaIds(callId, &ids) || ids.recordingsEnded) return err::kCallBadArgument;
  QXMediaLayer* layer = m.media()->Devices();
  return layer ? op(*layer, ids) : err::kEngineNotSupported;
}

template <typename Op>
int WithLayer(QXCallStateMachine& m, Op op) {
  QXMediaLayer* layer = m.media()->Devices();
  return layer ? op(*layer) : err::kEngineNotSupported;
}

}  // namespace

// ---- playout, call video and screen ----

int QXCallStateMachine::startRecordPlayout(const char* callId, const char* file) {
  if (!Given(file)) return err::kCallBadArgument;
  const int ret = WithCall(*this, callId, [&](QXMediaLayer& l, const CallMediaIds& c) {
    return l.QXML_start_record_playout(c.audio, file);
  });
  QX_TRACE_INFO("ret=%d", ret);
  return ret;
}

int QXCallStateMachine::stopRecordPlayout(const char* callId) {
  const int ret = WithCall(*this, callId,
                           [&](QXMediaLayer& l, const CallMediaIds& c) { return l.QXML_stop_record_playout(c.audio); });
  QX_TRACE_INFO("ret=%d", ret);
  return ret;
}

// kind 0 records what the peer sends, 1 what this side sends.
int QXCallStateMachine::StartVideoRecording(const char* callId, const char* file, int kind) {
  if (!Given(file)) return err::kCallBadArgument;
  std::lock_guard<std::mutex> g(recordings_.startLock);
  return WithCall(*this, callId, [&](QXMediaLayer& l, const CallMediaIds& c) {
    const int ret = kind == 0 ? l.QXML_start_record_remote_video(c.audio, c.video, file)
                              : l.QXML_start_record_local_video(c.audio, c.video, file);
    if (ret == 0) recordings_.Started(false, c.video, kind);
    return ret;
  });
}

int QXCallStateMachine::StopVideoRecording(const char* callId, int kind) {
  return WithCall(*this, callId, [&](QXMediaLayer& l, const CallMediaIds& c) {
    recordings_.Stopped(false, c.video, kind);
    return kind == 0 ? l.QXML_stop_record_remote_video(c.audio, c.video)
                     : l.QXML_stop_record_local_video(c.audio, c.video);
  });
}

int QXCallStateMachine::startRecordRemoteVideo(const char* callId, const char* file) {
  return StartVideoRecording(callId, file, 0);
}
int QXCallStateMachine::stopRecordRemoteVideo(const char* callId) { return StopVideoRecording(callId, 0); }
int QXCallStateMachine::startRecordLocalVideo(const char* callId, const char* file) {
  return StartVideoRecording(callId, file, 1);
}
int QXCallStateMachine::stopRecordLocalVideo(const char* callId) { return StopVideoRecording(callId, 1); }

int QXCallStateMachine::startRecordScreen(const char* callId, const char* file, int bitrates, int fps,
                                          int screenIndex) {
  std::lock_guard<std::mutex> g(recordings_.startLock);
  return WithCall(*this, callId, [&](QXMediaLayer& l, const CallMediaIds& c) {
    const int ret = l.QXML_start_record_screen(c.audio, file, bitrates, fps, screenIndex);
    if (ret == 0) recordings_.Started(true, c.audio, 0);
    return ret;
  });
}

int QXCallStateMachine::startRecordScreenEx(const char* callId, const char* file, int bitrates, int fps,
                                            int screenIndex, int left, int top, int width, int height) {
  std::lock_guard<std::mutex> g(recordings_.startLock);
  return WithCall(*this, callId, [&](QXMediaLayer& l, const CallMediaIds& c) {
    const int ret = l.QXML_start_record_screen_ex(c.audio, file, bitrates, fps, screenIndex, left, top, width, height);
    if (ret == 0) recordings_.Started(true, c.audio, 0);
    return ret;
  });
}

int QXCallStateMachine::stopRecordScreen(const char* callId) {
  // Without a call id the engine is asked to stop on channel -1 rather than refused.
  if (!Given(callId)) return WithLayer(*this, [](QXMediaLayer& l) { return l.QXML_stop_record_screen(-1); });
  return WithCall(*this, callId, [&](QXMediaLayer& l, const CallMediaIds& c) {
    recordings_.Stopped(true, c.audio, 0);
    return l.QXML_stop_record_screen(c.audio);
  });
}

void QXCallStateMachine::EndCallRecordings(QXcallsession* session) {
  QXMediaLayer* layer = media_->Devices();
  if (layer == nullptr) return;
  std::lock_guard<std::mutex> start(recordings_.startLock);
  const int audio = session->m_channelid, video = session->m_channelidVideo;
  {
    std::lock_guard<std::mutex> g(sessionLock_);
    session->m_recordingsEndedChannel = audio;
  }
  if (audio >= 0 && recordings_.TakeScreen(audio)) layer->QXML_stop_record_screen(audio);
  if (video < 0) return;
  for (int kind : recordings_.TakeVideo(video)) {
    if (kind == 0) layer->QXML_stop_record_remote_video(audio, video);
    else layer->QXML_stop_record_local_video(audio, video);
  }
}

// ---- snapshots ----

int QXCallStateMachine::getLocalVideoSnapshot(const char* callId, uint8_t** data, unsigned* size, unsigned* width,
                                              unsigned* height) {
  return WithCall(*this, callId, [&](QXMediaLayer& l, const CallMediaIds& c) {
    return l.QXML_get_local_video_snapshot(c.capture, data, size, width, height);
  });
}

int QXCallStateMachine::saveLocalVideoSnapshot(const char* callId, const char* file) {
  return WithCall(*this, callId, [&](QXMediaLayer& l, const CallMediaIds& c) {
    return l.QXML_save_local_video_snapshot(c.capture, file);
  });
}

int QXCallStateMachine::getRemoteVideoSnapshot(const char* callId, uint8_t** data, unsigned* size, unsigned* width,
                                               unsigned* height) {
  return WithCall(*this, callId, [&](QXMediaLayer& l, const CallMediaIds& c) {
    return l.QXML_get_remote_video_snapshot(c.video, data, size, width, height);
  });
}

int QXCallStateMachine::saveRemoteVideoSnapshot(const char* callId, const char* file) {
  return WithCall(*this, callId, [&](QXMediaLayer& l, const CallMediaIds& c) {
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

int QXCallStateMachine::startRtpDump(const char* callId, int mediaType, const char* file, int direction) {
  int ret = err::kCallBadArgument;
  if (Given(file)) {
    ret = WithCall(*this, callId, [&](QXMediaLayer& l, const CallMediaIds& c) {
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

int QXCallStateMachine::stopRtpDump(const char* callId, int mediaType, int direction) {
  const int ret = WithCall(*this, callId, [&](QXMediaLayer& l, const CallMediaIds& c) {
    int channel = -1;
    bool video = false;
    if (!DumpChannel(c, mediaType, &channel, &video)) return err::kCallBadArgument;
    return l.QXML_stop_rtp_dump(channel, video, direction);
  });
  QX_TRACE_INFO("ret=%d,callid=%s,mediaType=%d,direction=%d", ret, Shown(callId), mediaType, direction);
  return ret;
}

// ---- the whole engine's recordings ----

int QXCallStateMachine::startRecordMicrophone(const char* file) {
  if (!Given(file)) return err::kCallBadArgument;
  const int ret = WithLayer(*this, [&](QXMediaLayer& l) { return l.QXML_start_record_microphone(file); });
  QX_TRACE_INFO("ret=%d", ret);
  return ret;
}

int QXCallStateMachine::stopRecordMicrophone() {
  const int ret = WithLayer(*this, [](QXMediaLayer& l) { return l.QXML_stop_record_microphone(); });
  QX_TRACE_INFO("ret=%d", ret);
  return ret;
}

int QXCallStateMachine::startRecordSendVoice(const char* file) {
  if (!Given(file)) return err::kCallBadArgument;
  return WithLayer(*this, [&](QXMediaLayer& l) { return l.QXML_start_record_send_voice(file); });
}

int QXCallStateMachine::stopRecordSendVoice() {
  return WithLayer(*this, [](QXMediaLayer& l) { return l.QXML_stop_record_send_voice(); });
}

// ---- the ring player ----

int QXCallStateMachine::startPlayWaveFile(const char* file, bool loop) {
  InitMedia();
  if (!Given(file)) return err::kCallBadArgument;
  return WithLayer(*this, [&](QXMediaLayer& l) {
    std::lock_guard<std::mutex> g(recordings_.ringLock);
    if (recordings_.ringHandle >= 0) l.QXML_ring_stop(&recordings_.ringHandle);
    QX_TRACE_INFO("fileName=%s,bLoop=%d\n", file, loop ? 1 : 0);
    return l.QXML_ring_start(&recordings_.ringHandle, file, loop);
  });
}

int QXCallStateMachine::stopPlayWaveFile() {
  InitMedia();
  return WithLayer(*this, [&](QXMediaLayer& l) {
    std::lock_guard<std::mutex> g(recordings_.ringLock);
    return l.QXML_ring_stop(&recordings_.ringHandle);
  });
}

}  // namespace qx::call
