// The media options of the host: most only change the settings that later calls read; the
// audio processing goes to the engine at once, the beauty filter and the voice changer reach
// the current call. The media-data relays hand the engine's frames of a call to the host.
#include <cstdint>

#include "call/call_codes.h"
#include "call/call_options.h"
#include "call/call_session.h"
#include "call/call_state_machine.h"
#include "foundation/trace.h"

namespace qx::call {

int CallOptionsService::setAndroidObjects(void* vm, void* env, void* context) {
  return calls_.EngineWide().SetPlatformObjects(vm, env, context);
}

int CallOptionsService::setAudioConfigEnabled(int type, bool enabled, int mode) {
  calls_.StartMedia();
  EngineSettings& engine = calls_.EngineWide();
  return settings().setAudioConfigEnabled(
      [&engine](int kind, bool on, int stored) { return engine.SetAudioProcessing(kind, on, stored); }, type, enabled,
      mode);
}

int CallOptionsService::getAudioConfigEnabled(int type, bool* enabled, int* mode) {
  calls_.StartMedia();
  return settings().getAudioConfigEnabled(type, enabled, mode);
}

int QXCallStateMachine::SetMediaTrace(int on, const char* path, void (*sink)(int, const char*), int level, int cap) {
  QX_TRACE_INFO("on=%d,level=%d,cap=%d", on, level, cap);
  const long long bytes = cap > 0 ? static_cast<long long>(cap) * 1024 * 1024 : 0;  // the trace's cap is in MiB
  return media_->SetTrace(on != 0, path ? path : "", sink, level, bytes);
}

int QXCallStateMachine::setBeautyFilter(bool on) {
  m_settings.setBeautyFilter(on);
  PostEventTask([this, on] {
    ApplyBeautyFilter(on);
    return 0;
  });
  return 0;
}

void QXCallStateMachine::ApplyBeautyFilter(bool on) {
  QXcallsession* s = currentSession();
  // Without a camera of a call the next allocation applies it.
  const int ret = s && s->m_deviceidCapture >= 0 ? media_->SetBeautyFilter(s->m_deviceidCapture, on) : 0;
  QX_TRACE_INFO("ret=%d,enable=%d", ret, on ? 1 : 0);
}

int CallOptionsService::setMagicSound(const std::string& callId, bool on, int pitch, int tempo, int rate) {
  CallMediaIds ids;
  const int channel = calls_.FindCallMediaIds(callId.c_str(), &ids) ? ids.audio : -1;
  const int ret =
      channel < 0 ? ERR_CALL_BAD_ARGUMENT : calls_.StreamOptions().SetMagicSound(channel, on, pitch, tempo, rate);
  QX_TRACE_INFO("ret=%d,callid=%s,enable=%d,pitch=%d,tempo=%d,rate=%d", ret, callId.c_str(), on ? 1 : 0, pitch,
                tempo, rate);
  return ret;
}

void QXcallsession::ApplyMediaOptions(MediaKind kind) {
  const MediaSettings& settings = machine_->settings();
  CallMedia* media = machine_->media();
  if (kind == kMediaAudio) {
    media->SetDtx(m_audio.channel, settings.dtxEnabled());
    media->SetMediaDataCallbacks(m_audio.channel, kMediaAudio, settings.processAudioData(), settings.captureAudioData());
  } else {
    media->SetMediaDataCallbacks(m_video.channel, kMediaVideo, settings.processVideoData(),
                                 settings.captureVideoData());
  }
}

// ---- media-data relays: every frame, so no log; a channel of no call goes out with "" ----

namespace {

template <typename... V>
void Relay(CallMachineHost* host, CallMachineHost::MediaData kind, const std::string& callId, V... values) {
  const intptr_t words[] = {static_cast<intptr_t>(values)...};
  if (host) host->DeliverMediaData(kind, callId, words);
}

intptr_t Word(const void* p) { return reinterpret_cast<intptr_t>(p); }

}  // namespace

void QXCallStateMachine::OnAudioData(int channel, void* samples, int* length, int rate, int channels, bool send) {
  Relay(host_, CallMachineHost::MediaData::kAudio, CallIdOfChannel(channel, kMediaAudio), Word(samples), Word(length),
        rate, channels, send);
}

void QXCallStateMachine::OnVideoData(int channel, const uint8_t* data, int length, int width, int height, bool send) {
  Relay(host_, CallMachineHost::MediaData::kVideo, CallIdOfChannel(channel, kMediaVideo), Word(data), length, width,
        height, send);
}

void QXCallStateMachine::OnPcmAudioData(int channel, const void* samples, int length, int rate, int channels,
                                        bool send) {
  Relay(host_, CallMachineHost::MediaData::kCaptureAudio, CallIdOfChannel(channel, kMediaAudio), Word(samples),
        length, rate, channels, send);
}

void QXCallStateMachine::OnI420Frame(int channel, const uint8_t* data, int length, int width, int height,
                                     int yStride, int uvStride) {
  Relay(host_, CallMachineHost::MediaData::kCaptureVideo, CallIdOfChannel(channel, kMediaVideo), Word(data), length,
        width, height, yStride, uvStride);
}

}  // namespace qx::call
