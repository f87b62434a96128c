// The media-option exports: codecs, NACK, DTX, NAT traversal, H.264 level and profile, audio
// processing, the beauty filter, the voice changer and the host's media-data callbacks. Each
// logs one line and returns what the inner function answered.
#include "core/voq_client_calls.h"
#include "foundation/qxlog.h"
#include "qxsdk/qxsdk.h"

namespace {

// The export's line: its name, the inner function's result, then the arguments.
template <typename... A>
int Logged(int ret, const char* format, const char* name, A... args) {
  // Name and result come first, so every format passed here must begin with a %s and a %d before
  // those of its own arguments. __LINE__ is expanded here and is therefore the same for all
  // exports that log through this helper.
  PrintQXLog(__LINE__, format, name, ret, args...);
  return ret;
}

}  // namespace

extern "C" {

QXSDK_API int SetVideoBitRates(int bitrates) {
  // The inner call is an argument of Logged and so has returned before the line is written; the
  // exports below rely on the same order.
  return Logged(setVideoBitRates(bitrates), "      %s, nRet:%d, bitrates:%d", "SetVideoBitRates", bitrates);
}

QXSDK_API int SetAudioConfigEnabled(int type, bool enabled, int mode) {
  return Logged(setAudioConfigEnabled(type, enabled, mode), "      %s, nRet:%d, type:%d, enabled:%d, mode:%d",
                "SetAudioConfigEnabled", type, enabled, mode);
}

QXSDK_API int GetAudioConfigEnabled(int type, bool *enabled, int *mode) {
  // The two result pointers go to the inner function as they came, and the line shows only the
  // type asked for.
  return Logged(getAudioConfigEnabled(type, enabled, mode), "      %s, nRet:%d, type:%d", "GetAudioConfigEnabled",
                type);
}

QXSDK_API int SetCodecEnabled(int codec, bool enabled) {
  return Logged(setCodecEnabled(codec, enabled), "      %s, nRet:%d, codec:%d, enabled:%d", "SetCodecEnabled", codec,
                enabled);
}

QXSDK_API bool GetCodecEnabled(int codec) {
  // Any non-zero answer reads as true to the host; the number itself appears only in the log.
  return Logged(getCodecEnabled(codec), "      %s, nRet:%d, codec:%d", "GetCodecEnabled", codec) != 0;
}

QXSDK_API int SetCodecNack(bool audio, bool video) {
  return Logged(setCodecNack(audio, video), "      %s, nRet:%d, audio:%d, video:%d", "SetCodecNack", audio, video);
}

QXSDK_API int GetCodecNack(bool *audio, bool *video) {
  // The inner function fills ints while the host passes bools, so the answer goes through locals.
  // They start at 0: a value the inner function leaves alone reaches the host as false.
  int a = 0, v = 0;
  int ret = getCodecNack(&a, &v);
  // Either pointer may be null when the host wants only the other value. Both are filled whatever
  // ret says.
  if (audio != nullptr) *audio = a != 0;
  if (video != nullptr) *video = v != 0;
  // The locals are logged rather than the host's pointers, so the line is complete even when those
  // are null.
  return Logged(ret, "      %s, nRet:%d, audio:%d, video:%d", "GetCodecNack", a != 0, v != 0);
}

QXSDK_API int SetDtxEnabled(bool enabled) {
  return Logged(setDtxEnabled(enabled), "      %s, nRet:%d, enabled:%d", "SetDtxEnabled", enabled);
}

QXSDK_API int SetNatTraversal(bool enabled) {
  return Logged(setNatTraversal(enabled), "      %s, nRet:%d, bNatP2P:%d", "SetNatTraversal", enabled);
}

QXSDK_API int SetLevelIdc(int width, int height, float fps, int level) {
  int ret = setLevelIdc(width, height, fps, level);
  // This line has no nRet field, so it does not fit Logged and the result is returned separately.
  QX_SDKLOG("      %s  width:%d, height:%d, fps:%f, level:%d", "SetLevelIdc", width, height, static_cast<double>(fps),
            level);
  return ret;
}

QXSDK_API int SetSDPProfile(int profileIndication, int profileCompatibility) {
  return Logged(setSDPProfile(profileIndication, profileCompatibility),
                "      %s, nRet:%d, profileIndication:%d, profileCompatibility:%d", "SetSDPProfile", profileIndication,
                profileCompatibility);
}

QXSDK_API int SetBeautyFilter(bool enable) {
  return Logged(setBeautyFilter(enable), "      %s, nRet:%d, enable:%d", "SetBeautyFilter", enable);
}

QXSDK_API int SetMagicSound(const char *callid, bool enable, int pitch, int tempo) {
  // The inner function's last argument is fixed at 0 and not logged. A null callid is passed on as
  // null; only the log line replaces it, because %s needs a real string.
  return Logged(setMagicSound(callid, enable, pitch, tempo, 0),
                "      %s, nRet:%d, callid:%s, enable:%d, pitch:%d, tempo:%d", "SetMagicSound",
                callid ? callid : "null", enable, pitch, tempo);
}

QXSDK_API int SetProcessDataEnabled(bool audio, bool video) {
  // The two switches travel together, so a host that wants to change one has to state the other as
  // well.
  return Logged(setProcessDataEnabled(audio, video), "      %s, nRet:%d, bAudio:%d, bVideo:%d",
                "SetProcessDataEnabled", audio, video);
}

QXSDK_API int SetCaptureDataCallbackEnabled(bool audio, bool video) {
  return Logged(setCaptureDataCallbackEnabled(audio, video), "      %s, nRet:%d, bAudio:%d, bVideo:%d",
                "SetCaptureDataCallbackEnabled", audio, video);
}
}
