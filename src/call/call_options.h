// The host's media options: most only change the media settings that later calls read; the
// audio processing goes to the engine at once, the beauty filter and the voice changer reach
// the current call, the STUN server starts its lookup.
#pragma once

#include <functional>
#include <string>

#include "call/call_access.h"
#include "core/call_machine.h"
#include "media/media_settings.h"

namespace qx::call {

class CallOptionsService : public CallMediaOptions {
 public:
  // What the machine does itself: the beauty filter switched on the current call's camera (on
  // the call-event thread), and a STUN server kept and looked up.
  struct Effects {
    std::function<int(bool on)> beautyFilter;
    std::function<int(const std::string& host, int port)> stunServer;
  };
  // `calls` outlives the service.
  CallOptionsService(CallAccess& calls, Effects effects) : calls_(calls), effects_(std::move(effects)) {}

  int setNatTraversal(bool on) override { return settings().setNatTraversal(on); }
  int getNatTraversal(bool* on) override { return settings().getNatTraversal(on); }
  int setStunServer(const char* host, int port) override {
    return effects_.stunServer(std::string(host ? host : ""), port);
  }
  int setCodecEnabledPolicy(int policy) override { return settings().setCodecEnabledPolicy(policy); }
  int setCodecRed(int value) override { return settings().setCodecRed(value); }
  int getCodecRed(int* value) override { return settings().getCodecRed(value); }
  int setRequestKeyFrameMode(int mode) override { return settings().setRequestKeyFrameMode(mode); }
  int setProtoRouter(bool on) override { return settings().setProtoRouter(on); }
  void setAudioCodecPacsizeScale(float scale) override { settings().setAudioCodecPacsizeScale(scale); }
  void setMediaPacketTimeout(int seconds) override { settings().setMediaPacketTimeout(seconds); }
  int setAndroidObjects(void* vm, void* env, void* context) override;
  void setVideoBitRates(int bitrates) override { settings().setVideoBitRates(bitrates); }
  int setAudioConfigEnabled(int type, bool enabled, int mode) override;
  int getAudioConfigEnabled(int type, bool* enabled, int* mode) override;
  int setCodecEnabled(int codec, bool enabled) override { return settings().setCodecEnabled(codec, enabled); }
  bool getCodecEnabled(int codec) override { return settings().getCodecEnabled(codec); }
  int setCodecNack(int audio, int video) override { return settings().setCodecNack(audio, video); }
  int getCodecNack(int* audio, int* video) override { return settings().getCodecNack(audio, video); }
  void setDtxEnabled(bool on) override { settings().setDtxEnabled(on); }
  int setLevelIdc(int width, int height, float fps, int level) override {
    return settings().setLevelIdc(width, height, fps, level);
  }
  int setSDPProfile(int indication, int compatibility) override {
    return settings().setSDPProfile(indication, compatibility);
  }
  int setBeautyFilter(bool on) override { return effects_.beautyFilter(on); }
  int setMagicSound(const std::string& callId, bool on, int pitch, int tempo, int rate) override;
  int setProcessDataEnabled(bool audio, bool video) override { return settings().setProcessDataEnabled(audio, video); }
  int setCaptureDataCallbackEnabled(bool audio, bool video) override {
    return settings().setCaptureDataCallbackEnabled(audio, video);
  }

 private:
  MediaSettings& settings() { return calls_.settings(); }

  CallAccess& calls_;
  Effects effects_;
};

}  // namespace qx::call
