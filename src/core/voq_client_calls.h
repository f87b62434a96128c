// The inner client interface of calls and call requests. Each function returns 171003 without
// a core; the call operations then return 0 (their results arrive as call events).
#pragma once

#include <cstdint>
#include <vector>

#include "core/call_machine.h"

#include "core/call_machine.h"
struct QXMediaStatistics;

extern "C" {

// The new call's id is handed back through `callId`, valid until the next outgoing call.
int makeCall(const char** callId, int callType, const char* called);
int acceptCall(const char* callId, int type);
int alertingCall(const char* callId);
int releaseCall(const char* callId, int reason);
int pauseCall(const char* callId);
int resumeCall(const char* callId);
int requestSwitchCallMediaType(const char* callId, int mediaType);
int responseSwitchCallMediaType(const char* callId, int mediaType);
int sendDTMF(const char* callId, char digit);
int makeCallBack(uint32_t* serial, const char* caller, const char* called, const char* callerDisplay,
                 const char* calledDisplay, const char* userdata, int maxCallTime);
int inviteJoinThreePartConf(uint32_t* serial, const char* callId, const char* member, const char* disName);
int sendCmdToRest(uint32_t* serial, int cmdId, const char* cmdData, const char* userData);

// The user data of calls: kind 2 the invitation's, kind 3 the answer's. setUserData keeps the
// text the next outgoing call carries; getUserData zero-fills `buffer` and copies the call's
// text into it (cut to size - 1; nothing when size is below 1), with a peer's conftype 0 or 3
// shown as 1 or 2, and points `data` (when not NULL) at the whole text, valid on this thread
// until the next getUserData. 171500 for a NULL text or an unknown call, 171503 above 3.
int setUserData(int kind, const char* text);
int getUserData(int kind, char* buffer, int size, const char* callId, const char** data);
// The current call's id (valid on this thread until the next call), NULL when there is none.
const char* getCurrentCall();
// The call's media type; 171500 for an empty or unknown call id.
int getCallType(const char* callId);
// The media transport of the calls placed or answered from now on (0 RTP, 1 SRTP) and the
// SRTP suite; 171003 without a core, else 0.
int setSrtpEnabled(int transportType, int cryptoType);

// ---- media options of later calls (171003 without a core; getCodecEnabled is then false) ----
int setVideoBitRates(int bitrates);
// type 0 gain control, 1 echo cancellation, 2 noise suppression; -1 for another type.
int setAudioConfigEnabled(int type, bool enabled, int mode);
int getAudioConfigEnabled(int type, bool* enabled, int* mode);
int setCodecEnabled(int codec, bool enabled);
bool getCodecEnabled(int codec);
int setCodecNack(bool audio, bool video);
int getCodecNack(int* audio, int* video);
int setDtxEnabled(bool enabled);
int setNatTraversal(bool enabled);
int getNatTraversal(bool* enabled);
int setStunServer(const char* host, int port);
// 0 the engine's order, 1 and 2 the two preferred orders; 171500 for another.
int setCodecEnabledPolicy(int policy);
// 0 off, 1 on, 2 on for incoming calls only.
int setCodecRed(int value);
int getCodecRed(int* value);
// Non-zero: key frames go with a picture-fast-update INFO.
int setRequestKeyFrameMode(int mode);
int setProtoRouter(bool enabled);
// No result; nothing without a core.
void setAudioCodecPacsizeScale(float scale);
void setMediaPacketTimeout(int seconds);
// Hands three platform objects to the media engine (it has no use for them here); 0.
int setPlatformObjects(void* vm, void* env, void* context);
int setLevelIdc(int width, int height, float fps, int level);
int setSDPProfile(int profileIndication, int profileCompatibility);
// Also applied at once to the current call's camera.
int setBeautyFilter(bool enable);
// The voice changer of one call; 171500 for an empty or unknown call id.
int setMagicSound(const char* callId, bool enable, int pitch, int tempo, int rate);
// The host's media-data (VoIP fields 18, 19) and captured-data (fields 20, 21) callbacks of
// the calls whose media start from now on.
int setProcessDataEnabled(bool audio, bool video);
int setCaptureDataCallbackEnabled(bool audio, bool video);


// Devices and views (voq_client_devices.cc). The lists give -171003 without a core, the two
// states false and getRecordingStatus true; the rest 171003.
int getCameraInfo(const CallCameraDevice** list);
int selectCamera(int cameraIndex, int capabilityIndex, int fps, int rotate, bool force, float scale);
int getSpeakerInfo(const CallSoundDevice** list);
int getMicroPhoneInfo(const CallSoundDevice** list);
int selectSpeaker(int index);
int selectMicroPhone(int index);
int getSpeakerVolume(unsigned* volume);
int setSpeakerVolume(unsigned volume);
int getMicVolume(unsigned* volume);
int setMicVolume(unsigned volume);
int setMute(bool on);
bool getMuteStatus();
int setSoftMute(const char* callId, bool on);
int getSoftMuteStatus(const char* callId, bool* muted);
int enableLoudsSpeaker(bool on);
bool getLoudsSpeakerStatus();
int getRecordingStatus();
int setMicCapture(const char* callId, bool on);
int setSoftSpeak(const char* callId, bool on);
int setLocalCamera(const char* callId, bool on);
int getLocalCamera(bool* on);
int setVideoView(intptr_t view, intptr_t localView, intptr_t remoteShareView, intptr_t localShareView);
int setVideoViewAttribute(int width, int height);
int resetVideoView(const char* callId, intptr_t remoteView, intptr_t localView);
// Statistics of calls (the call machine's; 171500 for an unknown call). getStatsReports hands
// out the engine's detail report as JSON, valid until the next call.
int getCallStatistics(const char* callId, bool video, QXMediaStatistics* out);
int getNetworkStatistic(const char* callId, long long* durationMs, long long* sendSim, long long* recvSim,
                        long long* sendWifi, long long* recvWifi);
int getStatsReports(const char** json);
}

// Screen and window sharing. The list is the screens then the windows, its count the result
// (getShareScreenInfo answers -171003 without a core);
// selectShareDevice answers 1 when the engine took the selection, else 0; setLocalShareDevice
// starts or stops the sharing of a call (the current one for a NULL or empty id).
int getShareDeviceInfo(std::vector<ShareDeviceEntry>* list);
int getShareScreenInfo(std::vector<int64_t>* ids);
int getShareWindowInfo(std::vector<ShareDeviceEntry>* windows);
extern "C" {
int getShareDeviceSize(int type, int64_t id, int* width, int* height);
int setShareDeviceCodecDivision(int division);
int setShareScaleMode(int mode, int width, int height);
int selectShareDevice(int type, int64_t id, int maxFps, float scale);
int setLocalShareDevice(const char* callId, bool on);
int getLocalShareDevice(bool* on);
}

// Conference member video (the call machine's; see CallMemberVideoControl). requestConferenceMemberVideo
// asks by meaning: the window is the member's view, the password the one the meeting was joined
// with; nothing travels back but the outcome's events (internalUsed 0, mediaSourceType as given).
// cancelMemberVideo ends the member's channel and record with the cancel.
int setVideoConferenceLocalNamePrefix(const char* prefix);
int requestConferenceMemberVideo(const char* conferenceNo, const char* password, const char* member, intptr_t view,
                                 const char* ip, int port, const char* crypto, const char* cryptoKey,
                                 int mediaSourceType);
int cancelMemberVideo(const char* conferenceNo, const char* password, const char* member, const char* ip, int port);
int resetVideoConfWindow(const char* conferenceNo, const char* member, intptr_t view, const char* ip, int port);
int releaseVideoConference(const char* conferenceNo);
int setVideoConfShow(const char* conferenceNo, const char* member, const char* ip, int port, bool show);
int setVideoConfRtpDump(const char* conferenceNo, const char* member, const char* ip, int port, bool start,
                        const char* fileName);
int startMemberVideo_ssrc(const char* conferenceNo, const char* member, int mediaSourceType, intptr_t view,
                          uint32_t ssrc, int width, int height, const char* crypto, const char* cryptoKey);
int stopMemberVideo_ssrc(const char* conferenceNo, const char* member, int mediaSourceType);
int resetVideoConfWindow_ssrc(const char* conferenceNo, const char* member, int mediaSourceType, int width,
                              int height, intptr_t view);
int setVideoConfShow_ssrc(const char* conferenceNo, const char* member, int mediaSourceType, bool show);
int setVideoConfRtpDump_ssrc(const char* conferenceNo, const char* member, int mediaSourceType, bool start,
                             const char* fileName);
