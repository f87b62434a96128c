// The process's one recorder: the engine's devices, the host's message table.
#include <cstdlib>
#include <mutex>
#include <utility>

#include "api/recorder/record_and_play.h"
#include "events/client_voq_voice.h"

namespace qxsdk {

namespace {

void ShutdownAtExit() { CRecordAndPlay::GetInstance().Shutdown(); }

std::once_flag g_exitRegistered;

// The end-of-process handler is registered once a device has been opened, that is after the
// engine set itself up, so that it runs while the engine is still there.
template <class Open>
auto RegisteringExit(Open open) {
  return [open](auto&&... args) {
    auto device = open(std::forward<decltype(args)>(args)...);
    if (device) std::call_once(g_exitRegistered, [] { std::atexit(ShutdownAtExit); });
    return device;
  };
}

}  // namespace

VoiceDevices EngineVoiceDevices() {
  VoiceDevices devices;
  devices.openInput = [](qx::engine::PcmSink sink, int* error) {
    return qx::engine::OpenPcmCapture(CRecordAndPlay::kSampleRate, 1, std::move(sink), error);
  };
  devices.openOutput = [](int* error) { return qx::engine::OpenPcmPlayback(CRecordAndPlay::kSampleRate, 1, error); };
  return devices;
}

CRecordAndPlay& CRecordAndPlay::GetInstance() {
  static CRecordAndPlay* const instance = [] {
    VoiceDevices engine = EngineVoiceDevices();
    VoiceDevices devices{RegisteringExit(engine.openInput), RegisteringExit(engine.openOutput)};
    RecorderHost host{DeliverRecordingTimeOut, DeliverFinishedPlaying, DeliverRecordingAmplitude};
    return new CRecordAndPlay(devices, host);
  }();
  return *instance;
}

}  // namespace qxsdk
