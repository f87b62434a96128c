// The inner functions of the media options: each hands its arguments to the call machine.
#include "core/call_machine.h"
#include "core/voq_client_calls.h"
#include "core/voq_client_internal.h"

extern "C" {

// The lambda works on references to the arguments, so it relies on WithOptions running it before
// this function returns. The closing 0 gives it an int result like its neighbours; whatever the
// setter makes of the value is not reported.
int setVideoBitRates(int bitrates) {
  return WithOptions([&](CallMediaOptions& m) {
    m.setVideoBitRates(bitrates);
    return 0;
  });
}

int setAudioConfigEnabled(int type, bool enabled, int mode) {
  return WithOptions([&](CallMediaOptions& m) { return m.setAudioConfigEnabled(type, enabled, mode); });
}

// Neither pointer is checked here, so a null goes on to the media options as it is.
int getAudioConfigEnabled(int type, bool* enabled, int* mode) {
  return WithOptions([&](CallMediaOptions& m) { return m.getAudioConfigEnabled(type, enabled, mode); });
}

int setCodecEnabled(int codec, bool enabled) {
  return WithOptions([&](CallMediaOptions& m) { return m.setCodecEnabled(codec, enabled); });
}

// A bool has no room for an error code, so a missing core reads as false, just like a disabled
// codec. The local shared_ptr keeps the core alive until the options have answered, even if
// another thread lets go of it meanwhile.
bool getCodecEnabled(int codec) {
  std::shared_ptr<ServiceCore> core = CurrentCore();
  return core && core->callMachine()->MediaOptions().getCodecEnabled(codec);
}

int setCodecNack(bool audio, bool video) {
  return WithOptions([&](CallMediaOptions& m) { return m.setCodecNack(audio, video); });
}

// The setter takes bools but this getter writes ints, so callers must pass the addresses of int
// variables.
int getCodecNack(int* audio, int* video) {
  return WithOptions([&](CallMediaOptions& m) { return m.getCodecNack(audio, video); });
}

int setDtxEnabled(bool enabled) {
  return WithOptions([&](CallMediaOptions& m) {
    m.setDtxEnabled(enabled);
    return 0;
  });
}

int setNatTraversal(bool enabled) {
  return WithOptions([&](CallMediaOptions& m) { return m.setNatTraversal(enabled); });
}

int getNatTraversal(bool* enabled) {
  return WithOptions([&](CallMediaOptions& m) { return m.getNatTraversal(enabled); });
}

int setStunServer(const char* host, int port) {
  return WithOptions([&](CallMediaOptions& m) { return m.setStunServer(host, port); });
}

int setCodecEnabledPolicy(int policy) {
  return WithOptions([&](CallMediaOptions& m) { return m.setCodecEnabledPolicy(policy); });
}

int setCodecRed(int value) {
  return WithOptions([&](CallMediaOptions& m) { return m.setCodecRed(value); });
}

int getCodecRed(int* value) {
  return WithOptions([&](CallMediaOptions& m) { return m.getCodecRed(value); });
}

int setRequestKeyFrameMode(int mode) {
  return WithOptions([&](CallMediaOptions& m) { return m.setRequestKeyFrameMode(mode); });
}

int setProtoRouter(bool enabled) {
  return WithOptions([&](CallMediaOptions& m) { return m.setProtoRouter(enabled); });
}

// Without a return value the result of WithOptions is dropped: the caller cannot tell from here
// whether the scale reached the options. The same holds for setMediaPacketTimeout.
void setAudioCodecPacsizeScale(float scale) {
  WithOptions([&](CallMediaOptions& m) {
    m.setAudioCodecPacsizeScale(scale);
    return 0;
  });
}

void setMediaPacketTimeout(int seconds) {
  WithOptions([&](CallMediaOptions& m) {
    m.setMediaPacketTimeout(seconds);
    return 0;
  });
}

// The answer of the options is dropped and 0 is returned in every case, so this result does not
// tell whether there was a core to take the pointers.
int setPlatformObjects(void* vm, void* env, void* context) {
  WithOptions([&](CallMediaOptions& m) { return m.setAndroidObjects(vm, env, context); });
  return 0;
}

int setLevelIdc(int width, int height, float fps, int level) {
  return WithOptions([&](CallMediaOptions& m) { return m.setLevelIdc(width, height, fps, level); });
}

int setSDPProfile(int profileIndication, int profileCompatibility) {
  return WithOptions([&](CallMediaOptions& m) { return m.setSDPProfile(profileIndication, profileCompatibility); });
}

int setBeautyFilter(bool enable) {
  return WithOptions([&](CallMediaOptions& m) { return m.setBeautyFilter(enable); });
}

// A null call id becomes an empty string, so the options get a readable C string in either case.
int setMagicSound(const char* callId, bool enable, int pitch, int tempo, int rate) {
  return WithOptions([&](CallMediaOptions& m) { return m.setMagicSound(callId ? callId : "", enable, pitch, tempo, rate); });
}

int setProcessDataEnabled(bool audio, bool video) {
  return WithOptions([&](CallMediaOptions& m) { return m.setProcessDataEnabled(audio, video); });
}

int setCaptureDataCallbackEnabled(bool audio, bool video) {
  return WithOptions([&](CallMediaOptions& m) { return m.setCaptureDataCallbackEnabled(audio, video); });
}
}
