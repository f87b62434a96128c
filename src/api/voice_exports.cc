// Voice-message exports: file names arrive in UTF-8 and go to the recorder in the ANSI code
// page; its results come back unchanged. They work without QXSDK_Initialize.
#include <string>

#include "api/export_common.h"
#include "api/recorder/record_and_play.h"
#include "foundation/text.h"
#include "qxsdk/qxsdk.h"

using qxsdk::CRecordAndPlay;

namespace {

// A NULL name becomes "", which the recorder refuses with 170216.
std::string AnsiName(const char* utf8) { return UTF8ToANSI(qxsdk::TextOrEmpty(utf8)); }

}  // namespace

extern "C" {

QXSDK_API int StartVoiceRecording(const char* fileName, const char* userData) {
  return CRecordAndPlay::GetInstance().StartRecordingWithFileName(AnsiName(fileName).c_str(), userData);
}

QXSDK_API int StopVoiceRecording(void) { return CRecordAndPlay::GetInstance().StopRecording(); }

QXSDK_API int PlayVoiceMsg(const char* fileName, const char* userData) {
  return CRecordAndPlay::GetInstance().StartPlayVoiceMsg(AnsiName(fileName).c_str(), userData);
}

QXSDK_API int StopVoiceMsg(void) { return CRecordAndPlay::GetInstance().StopPlayVoiceMsg(); }

QXSDK_API int GetVoiceDuration(const char* fileName, int* duration) {
  return CRecordAndPlay::GetInstance().GetDuration(AnsiName(fileName).c_str(), duration);
}

}  // extern "C"
