// The inner functions of a call's recordings, snapshots, RTP dumps and the ring player: each
// hands its arguments to the call machine unchanged.
#include "core/voq_client_recording.h"
#include "core/voq_client_internal.h"

extern "C" {

int getLocalVideoSnapshot(const char* callId, const char* file) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->saveLocalVideoSnapshot(callId, file); });
}

int getLocalVideoSnapshotEx(const char* callId, unsigned char** data, unsigned int* size, unsigned int* width,
                            unsigned int* height) {
  return WithCore(
      [&](ServiceCore& c) { return c.callMachine()->getLocalVideoSnapshot(callId, data, size, width, height); });
}

int getRemoteVideoSnapshot(const char* callId, const char* file) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->saveRemoteVideoSnapshot(callId, file); });
}

int getRemoteVideoSnapshotEx(const char* callId, unsigned char** data, unsigned int* size, unsigned int* width,
                             unsigned int* height) {
  return WithCore(
      [&](ServiceCore& c) { return c.callMachine()->getRemoteVideoSnapshot(callId, data, size, width, height); });
}

int startRecordScreen(const char* callId, const char* file, int bitrates, int fps, int screenIndex) {
  return WithCore(
      [&](ServiceCore& c) { return c.callMachine()->startRecordScreen(callId, file, bitrates, fps, screenIndex); });
}

int startRecordScreenEx(const char* callId, const char* file, int bitrates, int fps, int screenIndex, int left, int top,
                        int width, int height) {
  return WithCore([&](ServiceCore& c) {
    return c.callMachine()->startRecordScreenEx(callId, file, bitrates, fps, screenIndex, left, top, width, height);
  });
}

int stopRecordScreen(const char* callId) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->stopRecordScreen(callId); });
}

int startRecordRemoteVideo(const char* callId, const char* file) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->startRecordRemoteVideo(callId, file); });
}

int stopRecordRemoteVideo(const char* callId) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->stopRecordRemoteVideo(callId); });
}

int startRecordLocalVideo(const char* callId, const char* file) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->startRecordLocalVideo(callId, file); });
}

int stopRecordLocalVideo(const char* callId) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->stopRecordLocalVideo(callId); });
}

int startRecordPlayout(const char* callId, const char* file) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->startRecordPlayout(callId, file); });
}

int stopRecordPlayout(const char* callId) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->stopRecordPlayout(callId); });
}

int startRecordMicrophone(const char* file) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->startRecordMicrophone(file); });
}

int stopRecordMicrophone() {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->stopRecordMicrophone(); });
}

int startRecordSendVoice(const char* file) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->startRecordSendVoice(file); });
}

int stopRecordSendVoice() {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->stopRecordSendVoice(); });
}

int startRtpDump(const char* callId, int mediaType, const char* file, int direction) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->startRtpDump(callId, mediaType, file, direction); });
}

int stopRtpDump(const char* callId, int mediaType, int direction) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->stopRtpDump(callId, mediaType, direction); });
}

int startPlayWaveFile(const char* file, bool loop) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->startPlayWaveFile(file, loop); });
}

int stopPlayWaveFile() {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->stopPlayWaveFile(); });
}
}
