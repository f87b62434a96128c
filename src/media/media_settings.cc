/*
 * Stores the media choices that calls are set up with and hands them out again. Setters check or
 * normalise a value and keep it, getters read it back, and switchesForNewCall() copies a subset
 * into a snapshot for one call. The text settings are guarded by textMu_ and leave as copies,
 * while the numbers and flags are accessed without that lock. Only setAudioConfigEnabled() reaches
 * the engine, through QXMediaLayer.
 */
#include "media/media_settings.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "foundation/trace.h"
#include "foundation/error_codes.h"
#include "media/media_layer.h"

namespace qx {

namespace {

// The settings belong to the call machine; their trace lines carry its source name.
constexpr const char* kSource = "source/call/QXCallStateMachine";

// enabledByDefault seeds each MediaSettings; settable decides whether setCodecEnabled() may change
// it later. OPUS48K starts off but can be switched on, while PCMA starts off and stays off.
struct CodecRow {
  const char* name;
  bool enabledByDefault;
  bool settable;
};

// The position of a row is the codec type number (H264 is 4, VP8 is 7), so reordering rows changes
// what callers' numbers mean.
constexpr CodecRow kCodecs[kCodecCount] = {
    {"iLBC", false, false}, {"G729", true, true},      {"PCMU", true, true},     {"PCMA", false, false},
    {"H264", true, true},   {"SILK8K", false, false},  {"AMR", false, false},    {"VP8", true, true},
    {"SILK16K", false, false}, {"OPUS48K", false, true}, {"OPUS16K", true, true}, {"OPUS8K", true, true},
};

bool InCodecRange(int type) { return type >= 0 && type < kCodecCount; }

// Rows must stay in ascending maxSampleRate order, because the lookup returns the first one that
// fits.
struct LevelRow {
  int64_t maxSampleRate;
  int level;
};

// There is no row for level 40: the one after 32 is 41.
constexpr LevelRow kLevels[] = {
    {380160, 10},    {768000, 11},    {1536000, 12},   {3041280, 20},    {5068800, 21},
    {5184000, 22},   {10368000, 30},  {27648000, 31},  {55296000, 32},   {62914560, 41},
    {125829120, 42}, {150994944, 50}, {251658240, 51},
};

}  // namespace

const char* MediaCodecName(int type) { return InCodecRange(type) ? kCodecs[type].name : "none"; }

// Picks the lowest level whose limit covers width * height * fps. 640x480 at 30 gives 9216000,
// above the 5184000 of level 22 and within 10368000, hence 30.
int LevelIdcForSampleRate(int width, int height, float fps) {
  // The frame size wraps like the 32-bit product it always was; the rate saturates instead of
  // overflowing the conversion.
  const int frame = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(width) * height));
  // NaN comes from a NaN fps or from a zero frame size times infinity. It would fail both range
  // comparisons below and reach the integer cast, which is undefined for it.
  double rate = std::trunc(static_cast<double>(frame) * fps);
  if (std::isnan(rate)) rate = 0;
  int64_t n = rate >= static_cast<double>(std::numeric_limits<int>::max())   ? std::numeric_limits<int>::max()
              : rate <= static_cast<double>(std::numeric_limits<int>::min()) ? std::numeric_limits<int>::min()
                                                                              : static_cast<int64_t>(rate);
  // Limits are inclusive: 1280x720 at 30 is exactly 27648000 and gets 31. Zero and negative rates
  // match the first row, level 10.
  for (const LevelRow& row : kLevels) {
    if (n <= row.maxSampleRate) return row.level;
  }
  // Reached above 251658240, for example 3840x2160 at 60.
  return 52;
}

MediaSettings::MediaSettings() {
  for (int i = 0; i < kCodecCount; ++i) codecEnabled_[i] = kCodecs[i].enabledByDefault;
}

// Returns 0 even when the type is unknown or not settable; the stored switch is then unchanged and
// the trace line shows "none" as the name.
int MediaSettings::setCodecEnabled(int type, bool enabled) {
  const bool settable = InCodecRange(type) && kCodecs[type].settable;
  if (settable) codecEnabled_[type] = enabled;
  log_message(kSource, __LINE__, "QXCallStateMachine::setCodecEnabled", TRACE_INFO, " type=%d,mime=%s enabled=%s\r\n",
              type, settable ? kCodecs[type].name : "none", enabled ? "yes" : "no");
  return 0;
}

bool MediaSettings::getCodecEnabled(int type) const { return InCodecRange(type) && codecEnabled_[type]; }

// A policy outside 0 to 2 is refused and the previous one stays in force.
int MediaSettings::setCodecEnabledPolicy(int policy) {
  if (policy < 0 || policy > 2) return err::kCallBadArgument;
  codecPolicy_ = policy;
  return 0;
}

int MediaSettings::setCodecNack(int audio, int video) {
  audioNack_ = audio;
  videoNack_ = video;
  return 0;
}

// Either pointer may be null when the caller wants just one value.
int MediaSettings::getCodecNack(int* audio, int* video) const {
  if (audio != nullptr) *audio = audioNack_;
  if (video != nullptr) *video = videoNack_;
  return 0;
}

int MediaSettings::setCodecRed(int value) {
  audioRed_ = value;
  return 0;
}

int MediaSettings::getCodecRed(int* value) const {
  if (value != nullptr) *value = audioRed_;
  return 0;
}

// A transport type other than 0 or 1 changes nothing, and type 0 leaves the stored crypto type as
// it was.
void MediaSettings::setSRTP(int transportType, int cryptoType) {
  if (transportType == 0) {
    std::lock_guard<std::mutex> lock(textMu_);
    transportProtocol_ = kTransportRtpAvp;
  } else if (transportType == 1) {
    // Values other than 1, 3 and 4 become 2, so a cryptoType of 0 is stored as 2.
    srtpCryptoType_ = (cryptoType == 1 || cryptoType == 3 || cryptoType == 4) ? cryptoType : 2;
    std::lock_guard<std::mutex> lock(textMu_);
    transportProtocol_ = kTransportRtpSavp;
  }
}

int MediaSettings::setNatTraversal(bool on) {
  natP2P_ = on;
  return 0;
}

int MediaSettings::getNatTraversal(bool* on) const {
  if (on != nullptr) *on = natP2P_;
  return 0;
}

// A null or empty host is refused before anything is stored, so the earlier server and port
// survive. The port is kept unchecked.
int MediaSettings::setStunServer(const char* host, int port) {
  if (host == nullptr || *host == '\0') return err::kCallBadArgument;
  {
    std::lock_guard<std::mutex> lock(textMu_);
    stunServer_ = host;
  }
  stunPort_ = port;
  return 0;
}

int MediaSettings::setRequestKeyFrameMode(int mode) {
  requestKeyFrameMode_ = mode;
  return 0;
}

int MediaSettings::setProtoRouter(bool on) {
  protoRouter_ = on;
  return 0;
}

// A level from 10 to 52 is taken as given, even one without a table row such as 40. Anything else
// is computed: level 0 with 1280x720 at 30 stores 31.
int MediaSettings::setLevelIdc(int width, int height, float fps, int level) {
  levelIdc_ = (level >= 10 && level <= 52) ? level : LevelIdcForSampleRate(width, height, fps);
  log_message(kSource, __LINE__, "QXCallStateMachine::setLevelIdc", TRACE_INFO,
              "width=%d,height=%d,fps=%f,level=%d,m_iLevleIdc=%d\r\n", width, height, static_cast<double>(fps), level,
              levelIdc_.load());
  return 0;
}

// The two values are judged separately and a rejected one keeps its old setting, still with result
// 0. With 100 and 300, only the indication changes.
int MediaSettings::setSDPProfile(int indication, int compatibility) {
  switch (indication) {
    case 66: case 77: case 100: case 110: case 122: case 244:
      profileIndication_ = indication;
      break;
    default:
      break;
  }
  if (compatibility >= 0 && compatibility <= 255) profileCompatibility_ = compatibility;
  return 0;
}

int MediaSettings::setProcessDataEnabled(bool audio, bool video) {
  processAudio_ = audio;
  processVideo_ = video;
  return 0;
}

int MediaSettings::setCaptureDataCallbackEnabled(bool audio, bool video) {
  captureAudio_ = audio;
  captureVideo_ = video;
  return 0;
}

// Supplies the engine call for the overload below, which runs it before returning, so capturing
// media by reference is enough.
int MediaSettings::setAudioConfigEnabled(QXMediaLayer& media, int type, bool enabled, int mode) {
  return setAudioConfigEnabled(
      [&media](int kind, bool on, int stored) {
        switch (kind) {
          case kAudioAgc: return media.QXML_set_AgcStatus(on, stored);
          case kAudioAec: return media.QXML_set_EcStatus(on, stored);
          // Stands for kAudioNs alone, since the overload rejects types outside the range before
          // calling this.
          default: return media.QXML_set_NsStatus(on, stored);
        }
      },
      type, enabled, mode);
}

// Mode 0 means keep the stored mode: after a call with mode 3, one with mode 0 passes 3 to apply.
// The new state is stored first and remains even if apply returns an error.
int MediaSettings::setAudioConfigEnabled(const std::function<int(int, bool, int)>& apply, int type, bool enabled,
                                         int mode) {
  // Also guards the index into audio_.
  if (type < kAudioAgc || type > kAudioNs) return -1;
  AudioSwitch& s = audio_[type];
  s.enabled = enabled;
  if (mode != 0) s.mode = mode;
  return apply(type, enabled, s.mode);
}

int MediaSettings::getAudioConfigEnabled(int type, bool* enabled, int* mode) const {
  if (type < kAudioAgc || type > kAudioNs) return -1;
  if (enabled != nullptr) *enabled = audio_[type].enabled;
  if (mode != nullptr) *mode = audio_[type].mode;
  return 0;
}

int MediaSettings::setUserData(int type, const char* data) {
  if (data == nullptr) return err::kCallBadArgument;
  if (type == 2) {
    std::lock_guard<std::mutex> lock(textMu_);
    userDataForInvite_ = data;
    return 0;
  }
  return (type >= 0 && type <= 3) ? 0 : err::kCallUserDataType;
}

// Integer settings collapse to on or off, any nonzero value being on. The result is a copy, so
// later setter calls don't alter it.
CallMediaSwitches MediaSettings::switchesForNewCall() const {
  CallMediaSwitches c;
  for (int i = 0; i < kCodecCount; ++i) c.codecEnabled[i] = codecEnabled_[i];
  c.audioRed = audioRed_ != 0;
  c.audioRtcpNack = audioNack_ != 0;
  c.videoRtcpNack = videoNack_ != 0;
  c.protoRouter = protoRouter_;
  c.requestKeyFrame = requestKeyFrameMode_ != 0;
  return c;
}

// The copy is made while the lock is held, so a concurrent setStunServer() can't change the text
// the caller receives.
std::string MediaSettings::stunServer() const {
  std::lock_guard<std::mutex> lock(textMu_);
  return stunServer_;
}

std::string MediaSettings::transportProtocol() const {
  std::lock_guard<std::mutex> lock(textMu_);
  return transportProtocol_;
}

std::string MediaSettings::userDataForInvite() const {
  std::lock_guard<std::mutex> lock(textMu_);
  return userDataForInvite_;
}

std::string MediaSettings::userDataFor200OK() const {
  std::lock_guard<std::mutex> lock(textMu_);
  return userDataFor200OK_;
}

}  // namespace qx
