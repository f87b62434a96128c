// The inner client interface of a call's recordings, snapshots, RTP dumps and the ring player.
// Each function returns 171003 without a core.
#pragma once

extern "C" {

// Recordings, snapshots, RTP dumps and the ring player, through the call machine (171500 for a
// null or empty call id or file name, or an unknown call). The plain snapshots save a picture to
// a file; the Ex forms hand back the last frame as packed I420 in a buffer the caller frees.
int getLocalVideoSnapshot(const char* callId, const char* file);
int getLocalVideoSnapshotEx(const char* callId, unsigned char** data, unsigned int* size, unsigned int* width,
                            unsigned int* height);
int getRemoteVideoSnapshot(const char* callId, const char* file);
int getRemoteVideoSnapshotEx(const char* callId, unsigned char** data, unsigned int* size, unsigned int* width,
                             unsigned int* height);
int startRecordScreen(const char* callId, const char* file, int bitrates, int fps, int screenIndex);
int startRecordScreenEx(const char* callId, const char* file, int bitrates, int fps, int screenIndex, int left, int top,
                        int width, int height);
int stopRecordScreen(const char* callId);
int startRecordRemoteVideo(const char* callId, const char* file);
int stopRecordRemoteVideo(const char* callId);
int startRecordLocalVideo(const char* callId, const char* file);
int stopRecordLocalVideo(const char* callId);
int startRecordPlayout(const char* callId, const char* file);
int stopRecordPlayout(const char* callId);
int startRecordMicrophone(const char* file);
int stopRecordMicrophone();
int startRecordSendVoice(const char* file);
int stopRecordSendVoice();
// mediaType 0 audio, 1 video, 2 share video; direction 0 both, 1 received, 2 sent.
int startRtpDump(const char* callId, int mediaType, const char* file, int direction);
int stopRtpDump(const char* callId, int mediaType, int direction);
// The ring or ring-back sound: a sound that plays is stopped first.
int startPlayWaveFile(const char* file, bool loop);
int stopPlayWaveFile();
}
