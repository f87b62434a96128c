// The inner functions of a call's recordings, snapshots, RTP dumps and the ring player: each
// hands its arguments to the call machine unchanged.
#include "core/voq_client_recording.h"
#include "core/voq_client_internal.h"

extern "C" {

// The call id and the file name are passed on even when null; refusing them is left to the
// recording control. The lambda holds references to them, so it must run before this function
// returns, which its result being returned here also requires.
int getLocalVideoSnapshot(const char* callId, const char* file) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->RecordingControl().saveLocalVideoSnapshot(callId, file); });
}

// The names cross over between the two layers: this Ex form calls the control's
// getLocalVideoSnapshot, while the plain form above calls saveLocalVideoSnapshot. Take care to
// keep the pairs when changing either; the remote snapshots follow the same pattern.
int getLocalVideoSnapshotEx(const char* callId, unsigned char** data, unsigned int* size, unsigned int* width,
                            unsigned int* height) {
  return WithCore(
      [&](ServiceCore& c) { return c.callMachine()->RecordingControl().getLocalVideoSnapshot(callId, data, size, width, height); });
}

int getRemoteVideoSnapshot(const char* callId, const char* file) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->RecordingControl().saveRemoteVideoSnapshot(callId, file); });
}

int getRemoteVideoSnapshotEx(const char* callId, unsigned char** data, unsigned int* size, unsigned int* width,
                             unsigned int* height) {
  return WithCore(
      [&](ServiceCore& c) { return c.callMachine()->RecordingControl().getRemoteVideoSnapshot(callId, data, size, width, height); });
}

// The screen is chosen by its index alone; use startRecordScreenEx to record just a rectangle of
// it.
int startRecordScreen(const char* callId, const char* file, int bitrates, int fps, int screenIndex) {
  return WithCore(
      [&](ServiceCore& c) { return c.callMachine()->RecordingControl().startRecordScreen(callId, file, bitrates, fps, screenIndex); });
}

// The last four arguments are all ints and are passed in the order left, top, width, height. A
// swapped pair would still compile, so check the order against the control when touching this.
int startRecordScreenEx(const char* callId, const char* file, int bitrates, int fps, int screenIndex, int left, int top,
                        int width, int height) {
  return WithCore([&](ServiceCore& c) {
    return c.callMachine()->RecordingControl().startRecordScreenEx(callId, file, bitrates, fps, screenIndex, left, top, width, height);
  });
}

// There is no Ex form of the stop: the call id alone names the recording, whichever of the two
// start functions was used.
int stopRecordScreen(const char* callId) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->RecordingControl().stopRecordScreen(callId); });
}

int startRecordRemoteVideo(const char* callId, const char* file) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->RecordingControl().startRecordRemoteVideo(callId, file); });
}

int stopRecordRemoteVideo(const char* callId) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->RecordingControl().stopRecordRemoteVideo(callId); });
}

int startRecordLocalVideo(const char* callId, const char* file) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->RecordingControl().startRecordLocalVideo(callId, file); });
}

int stopRecordLocalVideo(const char* callId) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->RecordingControl().stopRecordLocalVideo(callId); });
}

int startRecordPlayout(const char* callId, const char* file) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->RecordingControl().startRecordPlayout(callId, file); });
}

int stopRecordPlayout(const char* callId) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->RecordingControl().stopRecordPlayout(callId); });
}

// Unlike the recordings above, this one takes no call id, so it is not bound to a call and its
// stop needs no argument either. The same goes for startRecordSendVoice.
int startRecordMicrophone(const char* file) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->RecordingControl().startRecordMicrophone(file); });
}

int stopRecordMicrophone() {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->RecordingControl().stopRecordMicrophone(); });
}

int startRecordSendVoice(const char* file) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->RecordingControl().startRecordSendVoice(file); });
}

int stopRecordSendVoice() {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->RecordingControl().stopRecordSendVoice(); });
}

// A dump is described by call, media type and direction. For example mediaType 1 with direction 2
// writes the video that is sent, and stopRtpDump is then given the same call id, 1 and 2.
int startRtpDump(const char* callId, int mediaType, const char* file, int direction) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->RecordingControl().startRtpDump(callId, mediaType, file, direction); });
}

int stopRtpDump(const char* callId, int mediaType, int direction) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->RecordingControl().stopRtpDump(callId, mediaType, direction); });
}

// The sound belongs to no call: neither this nor stopPlayWaveFile takes a call id.
int startPlayWaveFile(const char* file, bool loop) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->RecordingControl().startPlayWaveFile(file, loop); });
}

int stopPlayWaveFile() {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->RecordingControl().stopPlayWaveFile(); });
}
}
