// The exports of a call's recordings and snapshots: each logs its name, result and arguments
// and returns what the call machine answered.
#include "core/voq_client_recording.h"
#include "foundation/qxlog.h"
#include "qxsdk/qxsdk.h"

namespace {

// The %s format needs a real string, so a null argument is logged as the word null, while an empty
// one stays empty and the two can be told apart. Only the log text changes: the call machine gets
// the pointer the host passed.
const char* Shown(const char* s) { return s ? s : "null"; }

// The export's log line with its call and file, and its result.
int Logged(const char* name, int ret, const char* callid) {
  QX_SDKLOG("      %s, nRet:%d, callid:%s", name, ret, Shown(callid));
  return ret;
}
// Overloads are picked by argument count: four arguments log call and file, three log the call
// alone, two log neither.
int Logged(const char* name, int ret, const char* callid, const char* fileName) {
  QX_SDKLOG("      %s, nRet:%d, callid:%s, fileName:%s", name, ret, Shown(callid), Shown(fileName));
  return ret;
}
// Has a name of its own because a Logged taking name, result and file would have the same
// parameter types as the one taking the call. Passing a file to that one would compile and log it
// as callid.
int LoggedFile(const char* name, int ret, const char* fileName) {
  QX_SDKLOG("      %s, nRet:%d, fileName:%s", name, ret, Shown(fileName));
  return ret;
}
int Logged(const char* name, int ret) {
  QX_SDKLOG("      %s, nRet:%d, ", name, ret);
  return ret;
}

}  // namespace

extern "C" {

// The core call is an argument of Logged, so it has finished before the line is written, and
// Logged hands its result back unchanged. The other one-line exports here work the same way.
QXSDK_API int GetLocalVideoSnapshot(const char* callid, const char* fileName) {
  return Logged("GetLocalVideoSnapshot", getLocalVideoSnapshot(callid, fileName), callid, fileName);
}

QXSDK_API int GetRemoteVideoSnapshot(const char* callid, const char* fileName) {
  return Logged("GetRemoteVideoSnapshot", getRemoteVideoSnapshot(callid, fileName), callid, fileName);
}

// The output pointers go to the core as they came. The line shows only the call and the result;
// nothing is read through data or size, so they need not be valid for the logging.
QXSDK_API int GetLocalVideoSnapshotEx(const char* callid, unsigned char** data, unsigned int* size,
                                      unsigned int* width, unsigned int* height) {
  return Logged("GetLocalVideoSnapshotEx", getLocalVideoSnapshotEx(callid, data, size, width, height), callid);
}

QXSDK_API int GetRemoteVideoSnapshotEx(const char* callid, unsigned char** data, unsigned int* size,
                                       unsigned int* width, unsigned int* height) {
  return Logged("GetRemoteVideoSnapshotEx", getRemoteVideoSnapshotEx(callid, data, size, width, height), callid);
}

QXSDK_API int StartRecordScreen(const char* callid, const char* fileName, int bitrates, int fps, int screenIndex) {
  // The result is kept in ret so that the logged and the returned value come from a single call.
  // The line is formed here because its spacing differs from that of Logged.
  int ret = startRecordScreen(callid, fileName, bitrates, fps, screenIndex);
  QX_SDKLOG("      %s  , nRet:%d, callid:%s", "StartRecordScreen", ret, Shown(callid));
  return ret;
}

QXSDK_API int StartRecordScreenEx(const char* callid, const char* fileName, int bitrates, int fps, int screenIndex,
                                  int left, int top, int width, int height) {
  int ret = startRecordScreenEx(callid, fileName, bitrates, fps, screenIndex, left, top, width, height);
  // The rectangle is logged in parameter order: left 10, top 20, width 640 and height 480 appear
  // as rect:10,20,640,480.
  QX_SDKLOG("      %s, nRet:%d, callid:%s, fileName:%s, bitrates:%d, fps:%d, screenIndex:%d, rect:%d,%d,%d,%d",
            "StartRecordScreenEx", ret, Shown(callid), Shown(fileName), bitrates, fps, screenIndex, left, top, width,
            height);
  return ret;
}

QXSDK_API int StopRecordScreen(const char* callid) {
  return Logged("StopRecordScreen", stopRecordScreen(callid), callid);
}

QXSDK_API int StartRecordRemoteVideo(const char* callid, const char* fileName) {
  return Logged("StartRecordRemoteVideo", startRecordRemoteVideo(callid, fileName), callid, fileName);
}

QXSDK_API int StopRecordRemoteVideo(const char* callid) {
  return Logged("StopRecordRemoteVideo", stopRecordRemoteVideo(callid), callid);
}

QXSDK_API int StartRecordLocalVideo(const char* callid, const char* fileName) {
  return Logged("StartRecordLocalVideo", startRecordLocalVideo(callid, fileName), callid, fileName);
}

QXSDK_API int StopRecordLocalVideo(const char* callid) {
  return Logged("StopRecordLocalVideo", stopRecordLocalVideo(callid), callid);
}

QXSDK_API int StartRecordPlayout(const char* callid, const char* fileName) {
  return Logged("StartRecordPlayout", startRecordPlayout(callid, fileName), callid, fileName);
}

QXSDK_API int StopRecordPlayout(const char* callid) {
  return Logged("StopRecordPlayout", stopRecordPlayout(callid), callid);
}

// No call id is involved, so the file name has to go through LoggedFile to be labelled correctly.
QXSDK_API int StartRecordMicrophone(const char* fileName) {
  return LoggedFile("StartRecordMicrophone", startRecordMicrophone(fileName), fileName);
}

QXSDK_API int StopRecordMicrophone(void) {
  return Logged("StopRecordMicrophone", stopRecordMicrophone());
}

QXSDK_API int StartRecordSendVoice(const char* fileName) {
  return LoggedFile("StartRecordSendVoice", startRecordSendVoice(fileName), fileName);
}

QXSDK_API int StopRecordSendVoice(void) {
  return Logged("StopRecordSendVoice", stopRecordSendVoice());
}

}  // extern "C"
