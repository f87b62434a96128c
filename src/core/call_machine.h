// What the service core asks of the call machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/error_codes.h"

class ServiceCore;
struct QXMediaStatistics;

// The call machine's device lists, handed out by address and valid until the same list is read
// again (the exports copy them into the host's records).
struct CallCameraCapability {
  int32_t width = 0;
  int32_t height = 0;
  int32_t maxfps = 0;
};
struct CallCameraDevice {
  int32_t index = 0;
  char name[256] = {};
  char id[256] = {};
  int32_t capabilityCount = 0;
  const CallCameraCapability* capability = nullptr;  // capabilityCount entries, or null
};
struct CallSoundDevice {
  int32_t index = 0;
  char name[128] = {};
  char guid[128] = {};
};

// One screen or window that the host may share.
struct ShareDeviceEntry {
  int64_t id = 0;
  std::string name;
  int type = 0;  // 0 screen, 1 window
};

// The call machine's work is split by role: each role is a pure interface, so that a machine
// (or one of its services) that misses an operation does not build. The core's device, share,
// recording, statistics and options functions take the role they need from the machine.

// Media options of later calls (the beauty filter and the voice changer reach the current call
// at once).
class CallMediaOptions {
 public:
  virtual int setNatTraversal(bool on) = 0;
  virtual int getNatTraversal(bool* on) = 0;
  virtual int setStunServer(const char* host, int port) = 0;
  virtual int setCodecEnabledPolicy(int policy) = 0;
  virtual int setCodecRed(int value) = 0;
  virtual int getCodecRed(int* value) = 0;
  virtual int setRequestKeyFrameMode(int mode) = 0;
  virtual int setProtoRouter(bool on) = 0;
  virtual void setAudioCodecPacsizeScale(float scale) = 0;
  virtual void setMediaPacketTimeout(int seconds) = 0;
  // Platform objects (a Java VM, its environment, an application context) for the engine.
  virtual int setAndroidObjects(void* vm, void* env, void* context) = 0;
  virtual void setVideoBitRates(int bitrates) = 0;
  virtual int setAudioConfigEnabled(int type, bool enabled, int mode) = 0;
  virtual int getAudioConfigEnabled(int type, bool* enabled, int* mode) = 0;
  virtual int setCodecEnabled(int codec, bool enabled) = 0;
  virtual bool getCodecEnabled(int codec) = 0;
  virtual int setCodecNack(int audio, int video) = 0;
  virtual int getCodecNack(int* audio, int* video) = 0;
  virtual void setDtxEnabled(bool on) = 0;
  virtual int setLevelIdc(int width, int height, float fps, int level) = 0;
  virtual int setSDPProfile(int indication, int compatibility) = 0;
  virtual int setBeautyFilter(bool on) = 0;
  virtual int setMagicSound(const std::string& callId, bool on, int pitch, int tempo, int rate) = 0;
  virtual int setProcessDataEnabled(bool audio, bool video) = 0;
  virtual int setCaptureDataCallbackEnabled(bool audio, bool video) = 0;

 protected:
  ~CallMediaOptions() = default;
};

// Devices and views. The lists: the count (or a negative engine code), `*list` the machine's
// array or null.
class CallDeviceControl {
 public:
  virtual int getCameraInfo(const CallCameraDevice** list) = 0;
  virtual int selectCamera(int camera, int capability, int fps, int rotate, bool force, float scale) = 0;
  virtual int getSpeakerInfo(const CallSoundDevice** list) = 0;
  virtual int getMicroPhoneInfo(const CallSoundDevice** list) = 0;
  virtual int selectSpeaker(int index) = 0;
  virtual int selectMicroPhone(int index) = 0;
  virtual int getSpeakerVolume(unsigned* volume) = 0;
  virtual int setSpeakerVolume(unsigned volume) = 0;
  virtual int getMicVolume(unsigned* volume) = 0;
  virtual int setMicVolume(unsigned volume) = 0;
  virtual int setMute(bool on) = 0;
  virtual bool getMuteStatus() = 0;
  virtual int setSoftMute(const char* callId, bool on) = 0;
  virtual int getSoftMuteStatus(const char* callId, bool* muted) = 0;
  virtual int enableLoudsSpeaker(bool on) = 0;
  virtual bool getLoudsSpeakerStatus() = 0;
  virtual int getRecordingStatus() = 0;
  virtual int checkRecordPermission(int permission) = 0;
  virtual int setMicCapture(const char* callId, bool on) = 0;
  virtual int setSoftSpeak(const char* callId, bool on) = 0;
  virtual int setLocalCamera(const char* callId, bool on) = 0;
  virtual int getLocalCamera(bool* on) = 0;
  virtual int setRemoteShow(const char* callId, int camera, int share) = 0;
  virtual int setVideoView(intptr_t view, intptr_t localView, intptr_t remoteShareView, intptr_t localShareView) = 0;
  virtual int setVideoViewAttribute(int width, int height) = 0;
  virtual int resetVideoViews(const char* callId, intptr_t remoteView, intptr_t localView) = 0;

 protected:
  ~CallDeviceControl() = default;
};

// Statistics: the server's reporting policy, a call's figures and the engine's detail report.
class CallStatisticsControl {
 public:
  virtual int setReportMediaStatisticsPolicy(int summaryRule, int summaryTime, int detailRule, int detailTime) = 0;
  // Statistics of a call (171500 for no such call) and the engine's detail report as JSON
  // (valid until the next query).
  virtual int getCallStatistics(const char* callId, bool video, QXMediaStatistics* out) = 0;
  virtual int getNetworkStatistic(const char* callId, long long* durationMs, long long* sendSim, long long* recvSim,
                                  long long* sendWifi, long long* recvWifi) = 0;
  virtual int getStatsReports(const char** json) = 0;

 protected:
  ~CallStatisticsControl() = default;
};

// Screen and window sharing.
class CallShareControl {
 public:
  // The screens (type 0) then the windows (type 1) that can be shared; the number of entries.
  virtual int getShareDeviceInfo(std::vector<ShareDeviceEntry>* list) = 0;
  // The screen ids; the windows (type 1 entries); the number of entries, or the engine's error.
  virtual int getShareScreenInfo(std::vector<int64_t>* ids) = 0;
  virtual int getShareWindowInfo(std::vector<ShareDeviceEntry>* windows) = 0;
  // The capture size of a screen (type 0) or window (type 1); the engine's result.
  virtual int getShareDeviceSize(int type, int64_t id, int* width, int* height) = 0;
  // The share video's send size: a multiple of `division` (below 1: 171500); in scale mode 1
  // the fixed width and height.
  virtual int setShareDeviceCodecDivision(int division) = 0;
  virtual int setShareScaleMode(int mode, int width, int height) = 0;
  // 1 when the screen or window was selected, else 0.
  virtual int selectShareDevice(int type, int64_t id, int maxFps, float scale) = 0;
  virtual int setLocalShareDevice(const std::string& callId, bool on) = 0;
  virtual int getLocalShareDevice(bool* on) = 0;

 protected:
  ~CallShareControl() = default;
};

// Recordings, snapshots, RTP dumps (media type 0 audio, 1 video, 2 share) and the ring player.
// 171500 for a null or empty call id, a missing file name where one is needed, or an unknown
// call; otherwise the engine's result. A snapshot's `*data` is malloc'd (the caller frees it).
class CallRecordingControl {
 public:
  virtual int startRecordPlayout(const char* callId, const char* file) = 0;
  virtual int stopRecordPlayout(const char* callId) = 0;
  virtual int startRecordRemoteVideo(const char* callId, const char* file) = 0;
  virtual int stopRecordRemoteVideo(const char* callId) = 0;
  virtual int startRecordLocalVideo(const char* callId, const char* file) = 0;
  virtual int stopRecordLocalVideo(const char* callId) = 0;
  virtual int startRecordScreen(const char* callId, const char* file, int bitrates, int fps, int screenIndex) = 0;
  virtual int startRecordScreenEx(const char* callId, const char* file, int bitrates, int fps, int screenIndex,
                                  int left, int top, int width, int height) = 0;
  virtual int stopRecordScreen(const char* callId) = 0;
  virtual int getLocalVideoSnapshot(const char* callId, uint8_t** data, unsigned* size, unsigned* width,
                                    unsigned* height) = 0;
  virtual int saveLocalVideoSnapshot(const char* callId, const char* file) = 0;
  virtual int getRemoteVideoSnapshot(const char* callId, uint8_t** data, unsigned* size, unsigned* width,
                                     unsigned* height) = 0;
  virtual int saveRemoteVideoSnapshot(const char* callId, const char* file) = 0;
  virtual int startRtpDump(const char* callId, int mediaType, const char* file, int direction) = 0;
  virtual int stopRtpDump(const char* callId, int mediaType, int direction) = 0;
  virtual int startRecordMicrophone(const char* file) = 0;
  virtual int stopRecordMicrophone() = 0;
  virtual int startRecordSendVoice(const char* file) = 0;
  virtual int stopRecordSendVoice() = 0;
  virtual int startPlayWaveFile(const char* file, bool loop) = 0;
  virtual int stopPlayWaveFile() = 0;

 protected:
  ~CallRecordingControl() = default;
};

// Live streams, on the engine's handles under small integers of the machine's own (an engine
// handle does not fit the host's int). 171500 for a handle the machine does not know (or a bad
// argument); the engine's result otherwise (its codes of a refused URL or camera).
class CallLiveStreamControl {
 public:
  virtual int createLiveStream(int type, int* handle) = 0;
  virtual int playLiveStream(int handle, const char* url, int renderView) = 0;
  virtual int pushLiveStream(int handle, const char* url, int renderView) = 0;
  virtual int stopLiveStream(int handle) = 0;
  virtual int releaseLiveStream(int handle) = 0;
  // The camera and capability of the call camera's lists (the call camera's selection follows
  // them); 171500 when the lists do not hold them.
  virtual int setVideoProfileLiveStream(int handle, int cameraIndex, int capabilityIndex) = 0;
  virtual int selectLiveStreamShareWindow(int handle, int type, int windowId) = 0;
  virtual int setLiveStreamVideoSource(int handle, int videoSource) = 0;
  virtual int setLiveStreamBeauty(int handle, bool enable) = 0;

 protected:
  ~CallLiveStreamControl() = default;
};

// A conference member's video asked of the conference media server by its address: what the
// request names, by meaning. The host's view shows the picture; the password is the one the
// meeting was joined with (the form the join sent). The last four values only travel back to
// the host with the outcome.
struct MemberVideoAsk {
  std::string conferenceNo;
  std::string password;
  std::string member;
  intptr_t view = 0;
  std::string ip;
  int port = 0;
  std::string crypto, cryptoKey;  // SRTP suite name and key; both or neither
  int internalUsed = 0;
  int mediaSourceType = -1;
  std::string originalConferenceId, originalMember;
};

// The codes of the member-video address form.
constexpr int kMvNoMember = -1, kMvNoView = -2, kMvNoConference = -3, kMvNoRecord = -4, kMvNoUser = -5,
              kMvNoServer = -6, kMvNotFound = -7, kMvCanceling = -8, kMvNoChannel = -9, kMvNotStopped = -10,
              kMvBadSuite = -11, kMvNoPort = -12;

// Conference member video: by the media server's address (answered by the server, repeated
// and timed out by the machine) or by the stream's SSRC on the conference call's own ports.
// Results: 0, or the codes of the member-video operations (negative for the address form,
// 171550 to 171562 for the SSRC form).
class CallMemberVideoControl {
 public:
  // Put in front of the local user id in every request; 171500 for a null prefix.
  virtual int setVideoConferenceLocalNamePrefix(const char* prefix) = 0;
  virtual int requestMemberVideo(const MemberVideoAsk& ask) = 0;
  // Sends the cancel; with `erase` the member's channel and record go too.
  virtual int stopMemberVideo(const char* conferenceNo, const char* password, const char* member, const char* ip,
                              int port, bool erase) = 0;
  // Every member video of the conference, in both forms; 171558 when it had none.
  virtual int releaseVideoConference(const char* conferenceNo) = 0;
  virtual int resetVideoConfWindow(const char* conferenceNo, const char* member, intptr_t view, const char* ip,
                                   int port) = 0;
  virtual int setVideoConfShow(const char* conferenceNo, const char* member, const char* ip, int port,
                               bool show) = 0;
  virtual int setVideoConfRtpDump(const char* conferenceNo, const char* member, const char* ip, int port,
                                  bool start, const char* fileName) = 0;
  virtual int startMemberVideo_ssrc(const char* conferenceNo, const char* member, int mediaSourceType,
                                    intptr_t view, uint32_t ssrc, int width, int height, const char* crypto,
                                    const char* cryptoKey) = 0;
  virtual int stopMemberVideo_ssrc(const char* conferenceNo, const char* member, int mediaSourceType,
                                   bool erase) = 0;
  virtual int resetVideoConfWindow_ssrc(const char* conferenceNo, const char* member, int mediaSourceType,
                                        int width, int height, intptr_t view) = 0;
  virtual int setVideoConfShow_ssrc(const char* conferenceNo, const char* member, int mediaSourceType,
                                    bool show) = 0;
  virtual int setVideoConfRtpDump_ssrc(const char* conferenceNo, const char* member, int mediaSourceType,
                                       bool start, const char* fileName) = 0;

 protected:
  ~CallMemberVideoControl() = default;
};

// The machine's own work: its life, the calls, their signals and user data; and its services.
class QXCallMachine {
 public:
  virtual ~QXCallMachine() = default;
  virtual int Init() = 0;
  virtual void StopThreads() = 0;
  // The core's stop: every call the host placed or heard of ends with its release event, the
  // ring and the media's devices and threads stop, every thread of the machine is joined, and
  // no call is placed any more (makeCall answers 171003).
  virtual void Stop() = 0;
  // One received call-signalling frame (type 127 without a serial); bytes stay the caller's.
  virtual void TcpProtolBufEventReport(const uint8_t* bytes, int length) = 0;
  // A connector message for a call; `status` carries the service's code of a refused request.
  virtual void PostCallMsgById(const char* callId, int msgId, int status = 0) = 0;
  virtual void setLocalUserId(const char* user) = 0;
  virtual void setLocalUserId2(const char* user) = 0;
  virtual void SetLocalIP(const char* ip) = 0;
  virtual void setNetworkType(int type) = 0;
  virtual void ReleaseAllCalls() = 0;
  // Login: the media engine starts on a thread of its own, so that the first call does not
  // wait for it. Logout waits until that start is over.
  virtual void StartMediaInBackground() = 0;
  virtual void WaitMediaStart() = 0;
  virtual int OnP2PCandidateAnswer(uint32_t serial, int reason) = 0;
  // Whether `account` is the peer of the current call (candidates are taken from it only).
  virtual bool IsCurrentCallPeer(const std::string& account) = 0;
  virtual int PushRemoteCandidate(const char* json) = 0;
  // Call operations of the host; they queue and return 0.
  virtual std::string GenerateCallID() = 0;
  virtual int makeCall(const std::string& callId, int callType, const std::string& called, int internalCall) = 0;
  virtual int alertingCall(const std::string& callId) = 0;
  virtual int acceptCall(const std::string& callId) = 0;
  virtual int releaseCall(const std::string& callId, int reason, int internalCall) = 0;
  virtual int pauseCall(const std::string& callId) = 0;
  virtual int resumeCall(const std::string& callId) = 0;
  virtual int requestSwitchCallMedia(const std::string& callId, int mediaType) = 0;
  virtual int responseSwitchCallMedia(const std::string& callId, int mediaType) = 0;
  virtual int sendDTMF(const std::string& callId, char digit) = 0;
  // The invitation (type 2) or answer (type 3) user data of a call; false for an unknown call.
  virtual bool CallUserData(const std::string& callId, int type, std::string* out) = 0;
  // Type 2 keeps the user data the next outgoing invitation carries; 0, 1 and 3 are accepted
  // and dropped; 171500 for a null text, 171503 for another type.
  virtual int setUserData(int type, const char* data) = 0;
  // The current call; a call's media type (-1: unknown).
  virtual std::string CurrentCallId() = 0;
  virtual int CallType(const std::string& callId) = 0;
  // The media transport of new calls: 0 plain RTP, 1 SRTP with `cryptoType`'s suite.
  virtual void setSRTP(int transportType, int cryptoType) = 0;
  // A server media command for the client's own data sharing, and its execution.
  virtual void SipMessageCmdData(int var, const char* json) = 0;
  virtual void SipMessageCmdDataProcess(int var, const char* json) = 0;
  // A call's user data (type 2 the invitation's, 3 the answer's) into `buffer` and `data`.
  virtual int getUserData(int type, char* buffer, int length, const std::string& callId, const char** data) = 0;
  virtual int SetMediaTrace(int on, const char* path, void (*sink)(int, const char*), int level, int cap) = 0;

  // The services; they live as long as the machine.
  virtual CallMediaOptions& MediaOptions() = 0;
  virtual CallDeviceControl& DeviceControl() = 0;
  virtual CallStatisticsControl& StatisticsControl() = 0;
  virtual CallShareControl& ShareControl() = 0;
  virtual CallRecordingControl& RecordingControl() = 0;
  virtual CallLiveStreamControl& LiveStreamControl() = 0;
  virtual CallMemberVideoControl& MemberVideoControl() = 0;
};

// Makes the call machine of a new core; tests install a recording stand-in here.
using CallMachineFactory = QXCallMachine* (*)(ServiceCore* owner);
void SetCallMachineFactory(CallMachineFactory factory);
// The factory used when none was set: the library's own call machine registers itself here.
void SetDefaultCallMachineFactory(CallMachineFactory factory);
QXCallMachine* MakeCallMachine(ServiceCore* owner);
