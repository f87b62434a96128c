// The exports of devices and video views. Each list is copied out of the call machine's into
// records of the public header, which the SDK keeps until the same query is made again.
#include <cstring>
#include <mutex>
#include <vector>

#include "core/voq_client_calls.h"
#include "foundation/fixed_field.h"
#include "foundation/qxlog.h"
#include "qxsdk/qxsdk.h"

namespace {

// The machine's fields are never larger than the public ones, so every name fits whole; an
// unterminated one is refused (left empty) rather than read past.
template <size_t N, size_t M>
void CopyText(char (&to)[N], const char (&from)[M]) {
  // Checked at compile time for each pair of array sizes, so a public field that shrinks below its
  // source stops the build instead of losing text at run time.
  static_assert(M <= N, "a public field smaller than the machine's would cut names");
  // strnlen looks at no more than M bytes, so a source without a terminator gives length M and the
  // read stays inside its array.
  qx::CopyIfFits(to, N, std::string_view(from, strnlen(from, M)));
}

// Each record's capabilities pointer leads into the vector at the same index in capabilities, so
// the two vectors must be rebuilt together under mu. The lock covers the rebuild, not the host's
// later reading: the host must be done with the list before it queries cameras again.
struct CameraList {
  std::mutex mu;
  std::vector<CameraInfo> records;
  std::vector<std::vector<CameraCapability>> capabilities;
} g_cameras;

// Speakers and microphones have separate instances, so querying one leaves the records handed out
// for the other untouched.
template <typename Record>
struct SoundList {
  std::mutex mu;
  std::vector<Record> records;
};
SoundList<SpeakerInfo> g_speakers;
SoundList<MicroPhoneInfo> g_microphones;

// Rebuilds the kept list from the machine's and points out at it. The count goes back unchanged,
// so a negative result reaches the host as it came, with an empty list: -1 gives no records and a
// null *out.
template <typename Record>
int CopySoundList(SoundList<Record>& list, int count, const CallSoundDevice* from, Record** out) {
  std::lock_guard<std::mutex> g(list.mu);
  // The sign is tested before the cast, as a negative count turned into size_t would ask for a
  // huge list. Assigning fresh records also clears text left from the previous query.
  list.records.assign(count > 0 && from ? static_cast<size_t>(count) : 0, Record{});
  for (size_t i = 0; i < list.records.size(); ++i) {
    list.records[i].index = from[i].index;
    CopyText(list.records[i].name, from[i].name);
    CopyText(list.records[i].guid, from[i].guid);
  }
  // An empty vector's data() need not be null, so the empty case is spelled out for the host.
  if (out) *out = list.records.empty() ? nullptr : list.records.data();
  return count;
}

}  // namespace

extern "C" {

// Differs from the sound lists in that each camera owns a nested array, which has to live as long
// as its record.
QXSDK_API int GetCameraInfo(CameraInfo** cameras) {
  QX_SDKLOG("      %s  ", "GetCameraInfo");
  const CallCameraDevice* from = nullptr;
  const int count = getCameraInfo(&from);
  std::lock_guard<std::mutex> g(g_cameras.mu);
  // The previous list goes whole, its capability arrays with it.
  const size_t n = count > 0 && from ? static_cast<size_t>(count) : 0;
  g_cameras.records.assign(n, CameraInfo{});
  // One slot per camera is made up front, so records[i] and capabilities[i] match even for a
  // camera that lists none.
  g_cameras.capabilities.assign(n, {});
  for (size_t i = 0; i < n; ++i) {
    CameraInfo& r = g_cameras.records[i];
    r.index = from[i].index;
    CopyText(r.name, from[i].name);
    CopyText(r.id, from[i].id);
    // Such a camera is still reported with its index, name and id; its capability members keep
    // their initial values from CameraInfo{}.
    if (from[i].capabilityCount <= 0 || !from[i].capability) continue;
    std::vector<CameraCapability>& caps = g_cameras.capabilities[i];
    for (int j = 0; j < from[i].capabilityCount; ++j)
      caps.push_back({from[i].capability[j].width, from[i].capability[j].height, from[i].capability[j].maxfps});
    r.capabilityCount = from[i].capabilityCount;
    // Taken only after the last push_back, since growing the vector may move its elements and
    // leave an earlier pointer dangling.
    r.capabilities = caps.data();
  }
  if (cameras) *cameras = g_cameras.records.empty() ? nullptr : g_cameras.records.data();
  return count;
}

QXSDK_API int SelectCamera(int cameraIndex, int capabilityIndex, int fps, int rotate, bool force) {
  QX_SDKLOG("      %s  ", "SelectCamera");
  // The trailing 1.0f is fixed here; the host has no parameter for it.
  return selectCamera(cameraIndex, capabilityIndex, fps, rotate, force, 1.0f);
}

QXSDK_API int GetSpeakerInfo(SpeakerInfo** speakers) {
  const CallSoundDevice* from = nullptr;
  const int count = getSpeakerInfo(&from);
  // Logged after the query so that the line can show the count, which may be negative.
  QX_SDKLOG("      %s, count:%d  ", "GetSpeakerInfo", count);
  return CopySoundList(g_speakers, count, from, speakers);
}

QXSDK_API int GetMicroPhoneInfo(MicroPhoneInfo** microphones) {
  const CallSoundDevice* from = nullptr;
  const int count = getMicroPhoneInfo(&from);
  QX_SDKLOG("      %s, count:%d  ", "GetMicroPhoneInfo", count);
  return CopySoundList(g_microphones, count, from, microphones);
}

QXSDK_API int SelectSpeaker(int index) {
  QX_SDKLOG("      %s  ", "SelectSpeaker");
  return selectSpeaker(index);
}

QXSDK_API int SelectMicroPhone(int index) {
  QX_SDKLOG("      %s  ", "SelectMicroPhone");
  return selectMicroPhone(index);
}

QXSDK_API int EnableLoudsSpeaker(bool enable) {
  QX_SDKLOG("      %s  ", "EnableLoudsSpeaker");
  return enableLoudsSpeaker(enable);
}

QXSDK_API bool GetLoudsSpeakerStatus(void) {
  QX_SDKLOG("      %s  ", "GetLoudsSpeakerStatus");
  return getLoudsSpeakerStatus();
}

QXSDK_API int SetMute(bool mute) {
  QX_SDKLOG("      %s  ", "SetMute");
  return setMute(mute);
}

QXSDK_API bool GetMuteStatus(void) {
  // Read once, so the logged value and the returned one are the same.
  const bool muted = getMuteStatus();
  QX_SDKLOG("      %s ,nRet:%d ", "GetMuteStatus", muted ? 1 : 0);
  return muted;
}

QXSDK_API int SetSoftMute(const char* callid, bool mute) {
  // Null is replaced for the log text only; the call below receives callid as the host gave it.
  QX_SDKLOG("      %s  ,callid:%s, mute:%d", "SetSoftMute", callid ? callid : "null", mute ? 1 : 0);
  return setSoftMute(callid, mute);
}

QXSDK_API int GetSoftMuteStatus(const char* callid, bool* mute) {
  QX_SDKLOG("      %s  ", "GetSoftMuteStatus");
  return getSoftMuteStatus(callid, mute);
}

QXSDK_API int GetSpeakerVolume(unsigned* volume) {
  QX_SDKLOG("      %s  ", "GetSpeakerVolume");
  // A missing output pointer is answered with -1 here, before the machine is asked. GetMicVolume
  // does the same.
  if (volume == nullptr) return -1;
  return getSpeakerVolume(volume);
}

QXSDK_API int SetSpeakerVolume(unsigned volume) {
  QX_SDKLOG("      %s  ", "SetSpeakerVolume");
  return setSpeakerVolume(volume);
}

QXSDK_API int GetMicVolume(unsigned* volume) {
  QX_SDKLOG("      %s, volume", "GetMicVolume");
  if (volume == nullptr) return -1;
  return getMicVolume(volume);
}

QXSDK_API int SetMicVolume(unsigned volume) {
  // The cast matches the %d in the format; the unsigned value itself is passed on.
  QX_SDKLOG("      %s, volume:%d", "SetMicVolume", static_cast<int>(volume));
  return setMicVolume(volume);
}

QXSDK_API int SetLocalCamera(const char* callid, bool enable) {
  QX_SDKLOG("      %s  ", "SetLocalCamera");
  return setLocalCamera(callid, enable);
}

QXSDK_API int SetVideoView(intptr_t view, intptr_t localView) {
  QX_SDKLOG("      %s  ", "SetVideoView");
  // The last two arguments are fixed at 0, and no call id is given, unlike in ResetVideoView.
  return setVideoView(view, localView, 0, 0);
}

QXSDK_API int ResetVideoView(const char* callid, intptr_t remoteView, intptr_t localView) {
  QX_SDKLOG("      %s  ", "ResetVideoView");
  return resetVideoView(callid, remoteView, localView);
}
}
