// The media settings of the call machine: one set for the whole SDK, changed by the host
// through the inner interface and read by the SDP builders and the call sessions. They are not
// saved; every machine starts from the defaults below.
//
// Setters run on host threads while the call-event thread reads, so every scalar is atomic and
// the texts sit behind a small lock: a reader always gets a whole value, never half a text.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace qx {

class QXMediaLayer;

// The codecs a call may offer, as setCodecEnabled and getCodecEnabled number them.
enum MediaCodecType {
  kCodecIlbc = 0,
  kCodecG729 = 1,
  kCodecPcmu = 2,
  kCodecPcma = 3,
  kCodecH264 = 4,
  kCodecSilk8k = 5,
  kCodecAmr = 6,
  kCodecVp8 = 7,
  kCodecSilk16k = 8,
  kCodecOpus48k = 9,
  kCodecOpus16k = 10,
  kCodecOpus8k = 11,
  kCodecCount = 12,
};

// The name the codec log lines use; "none" outside the enum.
const char* MediaCodecName(int type);

// Audio processing kinds of setAudioConfigEnabled.
enum AudioConfigType { kAudioAgc = 0, kAudioAec = 1, kAudioNs = 2 };

// setSRTP's transport types and the profiles they select.
constexpr const char* kTransportRtpAvp = "RTP/AVP";
constexpr const char* kTransportRtpSavp = "RTP/SAVP";

// What a new call session copies from the settings when it is created; later changes of the
// settings leave an existing call alone.
struct CallMediaSwitches {
  bool codecEnabled[kCodecCount] = {};
  bool audioRed = false;  // the RED setting as a flag (1 and 2 both count)
  bool audioRtcpNack = false;
  bool videoRtcpNack = false;
  bool protoRouter = false;
  bool requestKeyFrame = false;  // the key-frame request mode as a flag
};

class MediaSettings {
 public:
  static constexpr int kDefaultStunPort = 3478;
  static constexpr const char* kDefaultStunServer = "stun.quorvellan.com";

  MediaSettings();
  MediaSettings(const MediaSettings&) = delete;
  MediaSettings& operator=(const MediaSettings&) = delete;

  // Setters and getters of the host, with the call machine's results.
  int setCodecEnabled(int type, bool enabled);  // only settable codecs change; always 0
  bool getCodecEnabled(int type) const;         // false outside the enum
  int setCodecEnabledPolicy(int policy);        // 0..2, else 171500
  int setCodecNack(int audio, int video);
  int getCodecNack(int* audio, int* video) const;
  int setCodecRed(int value);
  int getCodecRed(int* value) const;
  void setDtxEnabled(bool on) { dtx_ = on; }
  void setVideoBitRates(int bitrates) { videoBitrates_ = bitrates; }
  // 0: plain RTP, suite kept; 1: SRTP with suite 1, 3 or 4 as asked, else 2; other: nothing.
  void setSRTP(int transportType, int cryptoType);
  // A suite that names no SRTP profile was met: back to "none" (offers then use suite 2).
  void clearSrtpCryptoType() { srtpCryptoType_ = 0; }
  void setMediaPacketTimeout(int seconds) { mediaPacketTimeout_ = seconds; }
  int setNatTraversal(bool on);
  int getNatTraversal(bool* on) const;
  int setStunServer(const char* host, int port);  // null or empty host: 171500
  int setRequestKeyFrameMode(int mode);
  int setProtoRouter(bool on);
  // A level of 10..52 is taken as it is; any other is derived from size and frame rate.
  int setLevelIdc(int width, int height, float fps, int level);
  int setSDPProfile(int indication, int compatibility);
  void setAudioCodecPacsizeScale(float scale) { audioPacsizeScale_ = scale; }
  int setProcessDataEnabled(bool audio, bool video);
  int setCaptureDataCallbackEnabled(bool audio, bool video);
  // Stores the switch (and the mode when it is not 0) and hands both to the engine; the
  // engine's result, -1 for an unknown type. The caller has initialised the engine.
  int setAudioConfigEnabled(QXMediaLayer& media, int type, bool enabled, int mode);
  // The same with the engine reached through `apply` (type, switch, stored mode).
  int setAudioConfigEnabled(const std::function<int(int, bool, int)>& apply, int type, bool enabled, int mode);
  int getAudioConfigEnabled(int type, bool* enabled, int* mode) const;  // -1 for an unknown type
  // Type 2 is the user data of the next invitation; 0, 1 and 3 are accepted and dropped.
  int setUserData(int type, const char* data);

  // The beauty filter of camera capture; whoever allocates a call's camera applies it.
  void setBeautyFilter(bool on) { beautyFilter_ = on; }
  bool beautyFilter() const { return beautyFilter_; }

  CallMediaSwitches switchesForNewCall() const;

  // What the SDP builders and the call sessions read.
  int videoBitrates() const { return videoBitrates_; }
  bool dtxEnabled() const { return dtx_; }
  int codecPolicy() const { return codecPolicy_; }
  int audioRed() const { return audioRed_; }
  int audioRtcpNack() const { return audioNack_; }
  int videoRtcpNack() const { return videoNack_; }
  bool natP2P() const { return natP2P_; }
  std::string stunServer() const;
  int stunPort() const { return stunPort_; }
  std::string transportProtocol() const;
  int srtpCryptoType() const { return srtpCryptoType_; }
  int mediaPacketTimeout() const { return mediaPacketTimeout_; }
  int requestKeyFrameMode() const { return requestKeyFrameMode_; }
  bool protoRouter() const { return protoRouter_; }
  int levelIdc() const { return levelIdc_; }
  int profileIndication() const { return profileIndication_; }
  int profileCompatibility() const { return profileCompatibility_; }
  float audioPacsizeScale() const { return audioPacsizeScale_; }
  bool processAudioData() const { return processAudio_; }
  bool processVideoData() const { return processVideo_; }
  bool captureAudioData() const { return captureAudio_; }
  bool captureVideoData() const { return captureVideo_; }
  std::string userDataForInvite() const;
  std::string userDataFor200OK() const;

 private:
  struct AudioSwitch {
    std::atomic<bool> enabled;
    std::atomic<int> mode;
  };

  std::atomic<int> videoBitrates_{0};
  std::atomic<bool> dtx_{false};
  std::atomic<bool> codecEnabled_[kCodecCount];
  std::atomic<int> codecPolicy_{0};
  std::atomic<int> audioRed_{2};
  std::atomic<int> audioNack_{1};
  std::atomic<int> videoNack_{1};
  std::atomic<bool> natP2P_{true};
  std::atomic<int> stunPort_{kDefaultStunPort};
  std::atomic<int> srtpCryptoType_{0};
  std::atomic<int> mediaPacketTimeout_{20};
  std::atomic<int> requestKeyFrameMode_{0};
  std::atomic<bool> protoRouter_{true};
  std::atomic<int> levelIdc_{31};
  std::atomic<int> profileIndication_{66};
  std::atomic<int> profileCompatibility_{192};
  std::atomic<float> audioPacsizeScale_{1.0f};
  std::atomic<bool> processAudio_{false};
  std::atomic<bool> processVideo_{false};
  std::atomic<bool> captureAudio_{false};
  std::atomic<bool> captureVideo_{false};
  std::atomic<bool> beautyFilter_{false};
  // Until the host sets them the engine keeps its own defaults; these are the values the
  // media initialisation applies.
  AudioSwitch audio_[3] = {{{false}, {3}}, {{true}, {2}}, {{true}, {6}}};

  mutable std::mutex textMu_;
  std::string stunServer_ = kDefaultStunServer;
  std::string transportProtocol_ = kTransportRtpAvp;
  std::string userDataForInvite_;
  std::string userDataFor200OK_;
};

// The H.264 level_idc whose bound the luma sample rate width x height x fps does not exceed.
int LevelIdcForSampleRate(int width, int height, float fps);

}  // namespace qx
