// The core's call machine when no call room is linked: no calls, and every operation answers
// as a machine without calls or devices would. Test stand-ins derive from it and override what
// they watch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/call_machine.h"
#include "foundation/error_codes.h"

class NoCallMachine : public QXCallMachine,
                      public CallMediaOptions,
                      public CallDeviceControl,
                      public CallStatisticsControl,
                      public CallShareControl,
                      public CallRecordingControl,
                      public CallLiveStreamControl,
                      public CallMemberVideoControl {
 public:
  int Init() override { return 0; }
  void StopThreads() override {}
  void Stop() override {}
  void TcpProtolBufEventReport(const uint8_t* /*bytes*/, int /*length*/) override {}
  void PostCallMsgById(const char* /*callId*/, int /*msgId*/, int /*status*/) override {}
  void setLocalUserId(const char* /*user*/) override {}
  void setLocalUserId2(const char* /*user*/) override {}
  void SetLocalIP(const char* /*ip*/) override {}
  void setNetworkType(int /*type*/) override {}
  void ReleaseAllCalls() override {}
  void StartMediaInBackground() override {}
  void WaitMediaStart() override {}
  int OnP2PCandidateAnswer(uint32_t /*serial*/, int /*reason*/) override { return -1; }
  bool IsCurrentCallPeer(const std::string& /*account*/) override { return false; }
  int PushRemoteCandidate(const char* /*json*/) override { return 0; }
  std::string GenerateCallID() override { return std::string(); }
  int makeCall(const std::string& /*callId*/, int /*callType*/, const std::string& /*called*/,
               int /*internalCall*/) override {
    return 0;
  }
  int alertingCall(const std::string& /*callId*/) override { return 0; }
  int acceptCall(const std::string& /*callId*/) override { return 0; }
  int releaseCall(const std::string& /*callId*/, int /*reason*/, int /*internalCall*/) override { return 0; }
  int pauseCall(const std::string& /*callId*/) override { return 0; }
  int resumeCall(const std::string& /*callId*/) override { return 0; }
  int requestSwitchCallMedia(const std::string& /*callId*/, int /*mediaType*/) override { return 0; }
  int responseSwitchCallMedia(const std::string& /*callId*/, int /*mediaType*/) override { return 0; }
  int sendDTMF(const std::string& /*callId*/, char /*digit*/) override { return 0; }
  bool CallUserData(const std::string& /*callId*/, int /*type*/, std::string* /*out*/) override { return false; }
  int setUserData(int /*type*/, const char* /*data*/) override { return 0; }
  std::string CurrentCallId() override { return std::string(); }
  int CallType(const std::string& /*callId*/) override { return -1; }
  void setSRTP(int /*transportType*/, int /*cryptoType*/) override {}
  void SipMessageCmdData(int /*var*/, const char* /*json*/) override {}
  void SipMessageCmdDataProcess(int /*var*/, const char* /*json*/) override {}
  int getUserData(int /*type*/, char* /*buffer*/, int /*length*/, const std::string& /*callId*/,
                  const char** /*data*/) override {
    return qx::err::kCallBadArgument;
  }
  int SetMediaTrace(int /*on*/, const char* /*path*/, void (* /*sink*/)(int, const char*), int /*level*/,
                    int /*cap*/) override {
    return 0;
  }

  CallMediaOptions& MediaOptions() override { return *this; }
  CallDeviceControl& DeviceControl() override { return *this; }
  CallStatisticsControl& StatisticsControl() override { return *this; }
  CallShareControl& ShareControl() override { return *this; }
  CallRecordingControl& RecordingControl() override { return *this; }
  CallLiveStreamControl& LiveStreamControl() override { return *this; }
  CallMemberVideoControl& MemberVideoControl() override { return *this; }

  // ---- media options ----
  int setNatTraversal(bool /*on*/) override { return 0; }
  int getNatTraversal(bool* on) override {
    if (on) *on = false;
    return 0;
  }
  int setStunServer(const char* /*host*/, int /*port*/) override { return 0; }
  int setCodecEnabledPolicy(int /*policy*/) override { return 0; }
  int setCodecRed(int /*value*/) override { return 0; }
  int getCodecRed(int* value) override {
    if (value) *value = 0;
    return 0;
  }
  int setRequestKeyFrameMode(int /*mode*/) override { return 0; }
  int setProtoRouter(bool /*on*/) override { return 0; }
  void setAudioCodecPacsizeScale(float /*scale*/) override {}
  void setMediaPacketTimeout(int /*seconds*/) override {}
  int setAndroidObjects(void* /*vm*/, void* /*env*/, void* /*context*/) override { return 0; }
  void setVideoBitRates(int /*bitrates*/) override {}
  int setAudioConfigEnabled(int /*type*/, bool /*enabled*/, int /*mode*/) override { return -1; }
  int getAudioConfigEnabled(int /*type*/, bool* /*enabled*/, int* /*mode*/) override { return -1; }
  int setCodecEnabled(int /*codec*/, bool /*enabled*/) override { return 0; }
  bool getCodecEnabled(int /*codec*/) override { return false; }
  int setCodecNack(int /*audio*/, int /*video*/) override { return 0; }
  int getCodecNack(int* /*audio*/, int* /*video*/) override { return 0; }
  void setDtxEnabled(bool /*on*/) override {}
  int setLevelIdc(int /*width*/, int /*height*/, float /*fps*/, int /*level*/) override { return 0; }
  int setSDPProfile(int /*indication*/, int /*compatibility*/) override { return 0; }
  int setBeautyFilter(bool /*on*/) override { return 0; }
  int setMagicSound(const std::string& /*callId*/, bool /*on*/, int /*pitch*/, int /*tempo*/, int /*rate*/) override {
    return qx::err::kCallBadArgument;
  }
  int setProcessDataEnabled(bool /*audio*/, bool /*video*/) override { return 0; }
  int setCaptureDataCallbackEnabled(bool /*audio*/, bool /*video*/) override { return 0; }

  // ---- devices and views ----
  int getCameraInfo(const CallCameraDevice** list) override {
    if (list) *list = nullptr;
    return 0;
  }
  int selectCamera(int /*camera*/, int /*capability*/, int /*fps*/, int /*rotate*/, bool /*force*/,
                   float /*scale*/) override {
    return 0;
  }
  int getSpeakerInfo(const CallSoundDevice** list) override {
    if (list) *list = nullptr;
    return 0;
  }
  int getMicroPhoneInfo(const CallSoundDevice** list) override {
    if (list) *list = nullptr;
    return 0;
  }
  int selectSpeaker(int /*index*/) override { return 0; }
  int selectMicroPhone(int /*index*/) override { return 0; }
  int getSpeakerVolume(unsigned* /*volume*/) override { return 0; }
  int setSpeakerVolume(unsigned /*volume*/) override { return 0; }
  int getMicVolume(unsigned* /*volume*/) override { return 0; }
  int setMicVolume(unsigned /*volume*/) override { return 0; }
  int setMute(bool /*on*/) override { return 0; }
  bool getMuteStatus() override { return false; }
  int setSoftMute(const char* /*callId*/, bool /*on*/) override { return 0; }
  int getSoftMuteStatus(const char* /*callId*/, bool* /*muted*/) override { return 0; }
  int enableLoudsSpeaker(bool /*on*/) override { return 0; }
  bool getLoudsSpeakerStatus() override { return false; }
  int getRecordingStatus() override { return 1; }
  int checkRecordPermission(int /*permission*/) override { return 0; }
  int setMicCapture(const char* /*callId*/, bool /*on*/) override { return 0; }
  int setSoftSpeak(const char* /*callId*/, bool /*on*/) override { return 0; }
  int setLocalCamera(const char* /*callId*/, bool /*on*/) override { return 0; }
  int getLocalCamera(bool* /*on*/) override { return 0; }
  int setRemoteShow(const char* /*callId*/, int /*camera*/, int /*share*/) override { return 0; }
  int setVideoView(intptr_t /*view*/, intptr_t /*localView*/, intptr_t /*remoteShareView*/,
                   intptr_t /*localShareView*/) override {
    return 0;
  }
  int setVideoViewAttribute(int /*width*/, int /*height*/) override { return 0; }
  int resetVideoViews(const char* /*callId*/, intptr_t /*remoteView*/, intptr_t /*localView*/) override { return 0; }

  // ---- statistics ----
  int setReportMediaStatisticsPolicy(int, int, int, int) override { return 0; }
  int getCallStatistics(const char* /*callId*/, bool /*video*/, QXMediaStatistics* /*out*/) override {
    return qx::err::kCallBadArgument;
  }
  int getNetworkStatistic(const char* /*callId*/, long long* /*durationMs*/, long long* /*sendSim*/,
                          long long* /*recvSim*/, long long* /*sendWifi*/, long long* /*recvWifi*/) override {
    return qx::err::kCallBadArgument;
  }
  int getStatsReports(const char** /*json*/) override { return qx::err::kCallBadArgument; }

  // ---- sharing ----
  int getShareDeviceInfo(std::vector<ShareDeviceEntry>* list) override {
    list->clear();
    return 0;
  }
  int getShareScreenInfo(std::vector<int64_t>* ids) override {
    ids->clear();
    return 0;
  }
  int getShareWindowInfo(std::vector<ShareDeviceEntry>* windows) override {
    windows->clear();
    return 0;
  }
  int getShareDeviceSize(int /*type*/, int64_t /*id*/, int* /*width*/, int* /*height*/) override { return 0; }
  int setShareDeviceCodecDivision(int /*division*/) override { return 0; }
  int setShareScaleMode(int /*mode*/, int /*width*/, int /*height*/) override { return 0; }
  int selectShareDevice(int /*type*/, int64_t /*id*/, int /*maxFps*/, float /*scale*/) override { return 0; }
  int setLocalShareDevice(const std::string& /*callId*/, bool /*on*/) override { return 0; }
  int getLocalShareDevice(bool* on) override {
    if (on) *on = false;
    return 0;
  }

  // ---- recordings ----
  int startRecordPlayout(const char* /*callId*/, const char* /*file*/) override { return 0; }
  int stopRecordPlayout(const char* /*callId*/) override { return 0; }
  int startRecordRemoteVideo(const char* /*callId*/, const char* /*file*/) override { return 0; }
  int stopRecordRemoteVideo(const char* /*callId*/) override { return 0; }
  int startRecordLocalVideo(const char* /*callId*/, const char* /*file*/) override { return 0; }
  int stopRecordLocalVideo(const char* /*callId*/) override { return 0; }
  int startRecordScreen(const char* /*callId*/, const char* /*file*/, int /*bitrates*/, int /*fps*/,
                        int /*screenIndex*/) override {
    return 0;
  }
  int startRecordScreenEx(const char* /*callId*/, const char* /*file*/, int /*bitrates*/, int /*fps*/,
                          int /*screenIndex*/, int /*left*/, int /*top*/, int /*width*/, int /*height*/) override {
    return 0;
  }
  int stopRecordScreen(const char* /*callId*/) override { return 0; }
  int getLocalVideoSnapshot(const char* /*callId*/, uint8_t** /*data*/, unsigned* /*size*/, unsigned* /*width*/,
                            unsigned* /*height*/) override {
    return 0;
  }
  int saveLocalVideoSnapshot(const char* /*callId*/, const char* /*file*/) override { return 0; }
  int getRemoteVideoSnapshot(const char* /*callId*/, uint8_t** /*data*/, unsigned* /*size*/, unsigned* /*width*/,
                             unsigned* /*height*/) override {
    return 0;
  }
  int saveRemoteVideoSnapshot(const char* /*callId*/, const char* /*file*/) override { return 0; }
  int startRtpDump(const char* /*callId*/, int /*mediaType*/, const char* /*file*/, int /*direction*/) override {
    return 0;
  }
  int stopRtpDump(const char* /*callId*/, int /*mediaType*/, int /*direction*/) override { return 0; }
  int startRecordMicrophone(const char* /*file*/) override { return 0; }
  int stopRecordMicrophone() override { return 0; }
  int startRecordSendVoice(const char* /*file*/) override { return 0; }
  int stopRecordSendVoice() override { return 0; }
  int startPlayWaveFile(const char* /*file*/, bool /*loop*/) override { return 0; }
  int stopPlayWaveFile() override { return 0; }

  // ---- live streams: no engine, so no stream ----
  int createLiveStream(int /*type*/, int* /*handle*/) override { return qx::err::kEngineNotSupported; }
  int playLiveStream(int /*handle*/, const char* /*url*/, int /*renderView*/) override {
    return qx::err::kCallBadArgument;
  }
  int pushLiveStream(int /*handle*/, const char* /*url*/, int /*renderView*/) override {
    return qx::err::kCallBadArgument;
  }
  int stopLiveStream(int /*handle*/) override { return qx::err::kCallBadArgument; }
  int releaseLiveStream(int /*handle*/) override { return qx::err::kCallBadArgument; }
  int setVideoProfileLiveStream(int /*handle*/, int /*cameraIndex*/, int /*capabilityIndex*/) override {
    return qx::err::kCallBadArgument;
  }
  int selectLiveStreamShareWindow(int /*handle*/, int /*type*/, int /*windowId*/) override {
    return qx::err::kCallBadArgument;
  }
  int setLiveStreamVideoSource(int /*handle*/, int /*videoSource*/) override { return qx::err::kCallBadArgument; }
  int setLiveStreamBeauty(int /*handle*/, bool /*enable*/) override { return qx::err::kCallBadArgument; }

  // ---- conference member video: no engine channel, no call, no record ----
  int setVideoConferenceLocalNamePrefix(const char* prefix) override {
    return prefix ? 0 : qx::err::kCallBadArgument;
  }
  int requestMemberVideo(const MemberVideoAsk& /*ask*/) override { return kMvNoChannel; }
  int stopMemberVideo(const char* /*conferenceNo*/, const char* /*password*/, const char* /*member*/,
                      const char* /*ip*/, int /*port*/, bool /*erase*/) override {
    return kMvNotFound;
  }
  int releaseVideoConference(const char* /*conferenceNo*/) override { return qx::err::kVideoNoRecord; }
  int resetVideoConfWindow(const char* /*conferenceNo*/, const char* /*member*/, intptr_t /*view*/,
                           const char* /*ip*/, int /*port*/) override {
    return kMvNoRecord;
  }
  int setVideoConfShow(const char* /*conferenceNo*/, const char* /*member*/, const char* /*ip*/, int /*port*/,
                       bool /*show*/) override {
    return kMvNoRecord;
  }
  int setVideoConfRtpDump(const char* /*conferenceNo*/, const char* /*member*/, const char* /*ip*/, int /*port*/,
                          bool /*start*/, const char* /*fileName*/) override {
    return qx::err::kVideoNoRecord;
  }
  int startMemberVideo_ssrc(const char* /*conferenceNo*/, const char* /*member*/, int /*mediaSourceType*/,
                            intptr_t /*view*/, uint32_t /*ssrc*/, int /*width*/, int /*height*/,
                            const char* /*crypto*/, const char* /*cryptoKey*/) override {
    return qx::err::kVideoNoCall;
  }
  int stopMemberVideo_ssrc(const char* /*conferenceNo*/, const char* /*member*/, int /*mediaSourceType*/,
                           bool /*erase*/) override {
    return qx::err::kVideoNoRecord;
  }
  int resetVideoConfWindow_ssrc(const char* /*conferenceNo*/, const char* /*member*/, int /*mediaSourceType*/,
                                int /*width*/, int /*height*/, intptr_t /*view*/) override {
    return qx::err::kVideoNoRecord;
  }
  int setVideoConfShow_ssrc(const char* /*conferenceNo*/, const char* /*member*/, int /*mediaSourceType*/,
                            bool /*show*/) override {
    return qx::err::kVideoNoRecord;
  }
  int setVideoConfRtpDump_ssrc(const char* /*conferenceNo*/, const char* /*member*/, int /*mediaSourceType*/,
                               bool /*start*/, const char* /*fileName*/) override {
    return qx::err::kVideoNoRecord;
  }
};
