// The call machine: one QXcallsession per call, stepped through the state table "Common" by
// the call-event thread, one queued CallMsg at a time; a call-timer thread turns expired call
// timers into messages. Host operations, received signals, connector results and engine
// reports only queue messages, so every session lives and changes on the call-event thread.
// Its services (statistics, recordings, imitation senders, media options, sharing, devices) are
// classes of their own that reach the calls through CallAccess.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "call/call_devices.h"
#include "call/call_events.h"
#include "call/call_host.h"
#include "call/call_imitation.h"
#include "call/call_live_stream.h"
#include "call/call_media.h"
#include "call/call_member_video.h"
#include "call/call_msg.h"
#include "call/call_notifier.h"
#include "call/call_options.h"
#include "call/call_recording.h"
#include "call/call_sdp_hooks.h"
#include "call/call_statistics.h"
#include "call/call_share.h"
#include "call/fsm.h"
#include "core/call_machine.h"
#include "media/media_settings.h"
#include "platform/socket_wake.h"
#include "platform/thread.h"
#include "transport/proto_message_item.h"

namespace qx::call {

class QXcallsession;
class SessionP2P;

// Run-flag values of the two loops.
constexpr int kProcessStop = 0;
constexpr int kProcessRun = 1;
constexpr int kProcessOver = 2;

struct CallTimer {
  int32_t id = 0;
  std::string callId;
  uint64_t expiry = 0;  // GetCurrentMs scale
};

// Local RTP ports: even ports of this range, RTCP on the port above each.
constexpr int kFirstLocalPort = 9080;
constexpr int kLastLocalPort = 65534;
constexpr int kLocalPortPairs = (kLastLocalPort - kFirstLocalPort) / 2 + 1;
// Call ids count from a random start below this (ten digits at most, no overflow of the counter).
constexpr uint32_t kCallIdCounterSpan = 1000000000;

// Parts of a call id and other bounds the machine enforces on outside input.
constexpr size_t kMaxCallIdLength = 127;
constexpr size_t kMaxPartyLength = 127;

class QXCallStateMachine : public QXCallMachine,
                           public fsm::CFsmService<CallMsg, QXcallsession>,
                           private CallMediaEvents,
                           private CallAccess {
 public:
  using Table = fsm::CFsmStateTableT<QXcallsession, CallMsg>;

  // `host` outlives the machine. Without a media engine the machine drives a silent one.
  explicit QXCallStateMachine(CallMachineHost* host, std::unique_ptr<CallMedia> media = nullptr);
  ~QXCallStateMachine() override;
  QXCallStateMachine(const QXCallStateMachine&) = delete;
  QXCallStateMachine& operator=(const QXCallStateMachine&) = delete;

  // ---- life ----
  // Builds the tables, starts the call-event and call-timer threads, initialises the media.
  int Init() override;
  // The same without threads: the owner steps the machine with RunQueue and ProcessTimer
  // (tests, and hosts that drive the machine themselves).
  void InitManual();
  // Stops both loops, waits at most about 3 s for them to leave, joins them; work queued for
  // the call-event thread that a host thread waits for gives up (kCallInternalError).
  void StopThreads() override;
  // Stops for good: later signals neither queue nor restart the call-event thread; the call
  // events already posted are delivered and the notifier thread is joined.
  void Shutdown();
  // Shutdown for the core's stop, which the host sees: what the call-event thread left is
  // reported released first (ReportLeftCalls), and the ring and the media stop.
  void Stop() override;
  void InitStateTables() override;
  CallMediaOptions& MediaOptions() override { return options_; }
  CallDeviceControl& DeviceControl() override { return devices_; }
  CallStatisticsControl& StatisticsControl() override { return statistics_; }
  CallShareControl& ShareControl() override { return sharing_; }
  CallRecordingControl& RecordingControl() override { return recordings_; }
  CallLiveStreamControl& LiveStreamControl() override { return liveStreams_; }
  CallMemberVideoControl& MemberVideoControl() override { return memberVideo_; }

  // ---- call operations (any thread; they only queue) ----
  int makeCall(const std::string& callId, int callType, const std::string& called, int internalCall) override;
  int alertingCall(const std::string& callId) override;
  int acceptCall(const std::string& callId) override;
  int releaseCall(const std::string& callId, int reason, int internalCall) override;
  bool CallUserData(const std::string& callId, int type, std::string* out) override;
  int pauseCall(const std::string& callId) override;
  int resumeCall(const std::string& callId) override;
  int requestSwitchCallMedia(const std::string& callId, int mediaType) override;
  int responseSwitchCallMedia(const std::string& callId, int mediaType) override;
  int sendDTMF(const std::string& callId, char digit) override;
  // The release reason a host's reason becomes.
  static int MapReleaseReason(int reason);

  // ---- queue ----
  void PostCallMsg(const CallMsg& msg);
  void PostCallMsgFront(const CallMsg& msg);
  void PostCallMsgById(const char* callId, int msgId, int status = 0) override;
  // Wakes the call-event thread with nothing queued, to look at its state and wait again.
  void WakeEventThread();
  void setSelectCallTime(int seconds) override;
  // Dispatches every queued message on the calling thread (InitManual only); returns how many.
  int RunQueue();
  size_t QueueSize();

  // ---- lookups ----
  // Only on the call-event thread (the sessions live there).
  QXcallsession* FindSession(const std::string& callId);
  QXcallsession* currentSession();
  QXcallsession* EventThreadCall(const std::string& callId) override;
  void setCurrentSession(QXcallsession* session);
  // The answer's user data of a call, which host threads read (CallUserData).
  void SetAnswerUserData(QXcallsession* session, const std::string& text);
  // Any thread.
  bool HasSession(const std::string& callId);
  size_t SessionCount();
  std::string CurrentCallId() override;
  int CallType(const std::string& callId) override;
  void setSRTP(int transportType, int cryptoType) override;
  int setUserData(int type, const char* data) override { return m_settings.setUserData(type, data); }
  static std::string GetMsgName(uint32_t id) { return CallMsgName(id); }
  static int32_t NextSessionNo();
  const Table* commonTable() const { return common_; }

  // ---- fsm::CFsmService ----
  QXcallsession* PrehandleMessage(const CallMsg& msg) override;
  void HandleAfterEnterStateProcessed(QXcallsession* session) override;
  bool OnUnexpectedEvent(const CallMsg& msg) override;

  // Ends every call: a BYE for each session, then the sessions still there are dropped with
  // the queued messages and the timers. Runs on the call-event thread; a caller elsewhere
  // waits until it has run (at most 3 s).
  void ReleaseAllCalls() override;

  // ---- timers ----
  static uint64_t GetCurrentMs();
  // `stepped`: the timer thread steps work every 100 ms while the timer runs (a peer-to-peer
  // search, the member-video requests), so it starts looking at once; any other timer wakes it
  // only when due before the thread's next look.
  int32_t StartTimer(const std::string& callId, uint32_t ms, bool stepped);
  // The services' timer: the member-video requests, which the thread steps.
  int32_t StartTimer(const std::string& callId, uint32_t ms) override { return StartTimer(callId, ms, true); }
  void StopTimer(int32_t timerId) override;
  bool GetTimerMessage(CallMsg* msg, bool* hasTimers);
  bool IsTimerIdle(bool* hasTimers);
  // One round of the call-timer thread without its waits: expired timers become messages.
  void ProcessTimer();
  size_t TimerCount();

  // ---- signals ----
  uint32_t NextSerial();
  // On the call-event thread a signal waits for the end of the queue's run (or for a few
  // signals, or 200 us) and leaves with the others the run wrote: a host answering at once gets
  // its alerting and answer on the wire with the trying, in one write. Elsewhere it leaves now.
  void PutCallPacketFront(const ProtoMessageItem& packet);
  void PutCallPacket(const ProtoMessageItem& packet);
  // Tests: how long a signal may wait (set before calls start).
  void SetSignalHoldForTesting(std::chrono::microseconds hold) { maxHoldUs_ = static_cast<uint64_t>(hold.count()); }
  int SendCallCmdToServer(uint32_t* serial, const std::string& receiver, const std::string& text);

  // ---- inbound ----
  void TcpProtolBufEventReport(const uint8_t* bytes, int length) override;
  void SipMessageCmdData(int var, const char* data) override;
  void SipMessageCmdDataProcess(int var, const char* data) override;
  void SetLocalIP(const char* ip) override;
  void setNetworkType(int type) override;
  void setLocalUserId(const char* user) override;
  void setLocalUserId2(const char* user) override;
  int PushRemoteCandidate(const char* json) override;
  int OnP2PCandidateAnswer(uint32_t serial, int reason) override;
  bool IsCurrentCallPeer(const std::string& account) override;

  // ---- helpers ----
  std::string GenerateCallID() override;
  int CryptoTypeInt2String(int suite, std::string* text);
  int CryptoTypeString2Int(const std::string& text, int* suite);
  // A fresh SRTP key: `length` bytes from the system's CSPRNG, handed out base64-encoded; without
  // the base64 flag `length` characters of A-Z, a-z and 0-9. False when no random bytes came.
  static bool CryptokeyGenerate(std::string* key, int length, bool base64);
  // The key of a peer's "inline:" parameter: cut at its first "|", base64 that decodes to 30 or
  // 46 bytes. False (and `key` left) for anything else.
  static bool ReadCryptoKey(const std::string& inlineValue, std::string* key);

  // ---- media set-up ----
  void InitMedia();
  // Copies of the machine's codec entries; null when none has the payload type.
  std::unique_ptr<AudioCodec> GetCodecInst(int pltype);
  std::unique_ptr<VideoCodec> GetCodecInstVideo(int pltype) override;
  uint16_t AllocLocalPort(int type) override;
  CallMedia* media() { return media_.get(); }
  void StartMedia() override { InitMedia(); }
  EngineStreams& Streams() override { return *media_; }
  EngineStreamOptions& StreamOptions() override { return *media_; }
  EngineSettings& EngineWide() override { return *media_; }
  EngineStatistics& Figures() override { return *media_; }
  EngineDesktop& Desktop() override { return *media_; }
  EnginePaths& Paths() override { return *media_; }
  EngineRecorders* Recorders() override { return WithDevices(*media_); }
  EngineCameras* Cameras() override { return WithDevices(*media_); }
  EngineSound* Sound() override { return WithDevices(*media_); }
  EngineLiveStreams* LiveStreams() override { return WithDevices(*media_); }
  EngineMemberChannels* MemberChannels() override { return WithDevices(*media_); }
  CallMachineHost::Proxy NetworkProxy() { return host_ ? host_->NetworkProxy() : CallMachineHost::Proxy(); }
  void SetSdpBuilder(std::unique_ptr<CallSdpBuilder> builder) { sdp_ = std::move(builder); }
  CallSdpBuilder* sdp() { return sdp_.get(); }

  // ---- call events (each returns at once; the notifier thread delivers them in this order) ----
  void CallEvt_IncomingCall(int callType, int confType, const std::string& callId, const std::string& party);
  void CallEvt_Proceeding(const std::string& callId);
  void CallEvt_Alerting(const std::string& callId);
  void CallEvt_Answered(const std::string& callId, int internalCall);
  void CallEvt_Hangup(const std::string& callId, int reason, int state, uint32_t event, int internalCall);
  void CallEvt_SwitchCallMediaRequest(const std::string& callId, int first, int second);
  void CallEvt_SwitchCallMediaResponse(const std::string& callId, int first, int second);
  void CallEvt_Paused(const std::string& callId, int first, int second);
  void CallEvt_Resumed(const std::string& callId, int first, int second);
  void CallEvt_MediaDestinationChanged(const std::string& callId, int mediaType, const std::string& ip, int port,
                                       int path);
  void CallEvt_FloorStatus(const std::string& callId, int status);
  void CallEvt_NoCamera(int device, const char* callId, int type);
  void CallEvt_NoMicRecording(int channel, const char* callId, int type, int reason);
  // A live stream's network state and played picture size, straight to the core's slots on the
  // engine's thread.
  void CallEvt_LiveStreamNetworkStatus(int handle, int status);
  void CallEvt_LiveStreamVideoResolution(int handle, int width, int height);
  // Engine reports.
  void CallEvt_DtmfReceived(int channel, int digit);
  void CallEvt_MediaPacketTimeout(int channel);
  // At most once a second (whole seconds of the system clock): a picture-fast-update INFO for
  // the call of the video channel, sent from the call-event thread.
  void CallEvt_MediaRequestKeyFrame(int channel);
  // A sound device came back: talking calls start their playout (0) or recording (1) again.
  void CallEvt_SoundCardOn(int deviceType);
  void OnDtmf(int channel, int digit) override { CallEvt_DtmfReceived(channel, digit); }
  void OnPacketTimeout(int channel) override { CallEvt_MediaPacketTimeout(channel); }
  void OnKeyFrameRequest(int channel) override { CallEvt_MediaRequestKeyFrame(channel); }
  void OnSoundCardOn(int deviceType) override { CallEvt_SoundCardOn(deviceType); }
  // The voice engine failed on a channel during a call: the host hears of a microphone that
  // stopped recording.
  void onVoiceEngineError(int channel, int error) { CallEvt_NoMicRecording(channel, nullptr, 1, error); }
  void OnVoiceEngineError(int channel, int error) override { onVoiceEngineError(channel, error); }
  // Off stops the engine's trace; on starts it again with the file, line function, level and
  // size cap (the low 32 bits of the trace's cap, -1 for none).
  int SetMediaTrace(int on, const char* path, void (*sink)(int, const char*), int level, int cap) override;
  void OnRenderSize(int channel, int width, int height) override;
  void OnCameraState(int captureId, int state) override;
  // The shared area of a share channel changed size: the current call re-encodes its share video.
  void CallEvt_MediaShareWindowSizeChange(int width, int height, int channel);
  void OnShareWindowSize(int channel, int width, int height) override;
  // The media server answered a member channel: the member-video service hears of it on the
  // call-event thread (a task), never behind the host's callbacks on the notifier.
  void OnVideoConference(int channel, int status, int payloadType) override;
  ShareState& share() { return sharing_.state(); }
  // Runs `fn` on the call-event thread and waits for its result (at most 3 s in the queue, then
  // kCallInternalError; once it runs, until it ends); inline on that thread, or when the
  // machine runs no thread.
  int RunOnEventThread(std::function<int()> fn) override;
  // Queues `fn` behind the messages queued before it, to run on the call-event thread (or in
  // RunQueue): the machine's own work that touches sessions, from any thread.
  struct EventTask;
  std::shared_ptr<EventTask> PostEventTask(std::function<int()> fn);

  // The media engine starts at login (StartMediaInBackground) or with the first call that
  // needs it instead of at Init, so that a host that never logs in never loads it.
  void SetLazyMediaInit(bool lazy) { lazyMediaInit_ = lazy; }
  // InitMedia on the media-start thread, unless the media is up or starting; a call or device
  // query meanwhile waits for it under the media-start lock.
  void StartMediaInBackground() override;
  // Joins the media-start thread (its start runs to its end).
  void WaitMediaStart() override;
  // Tests: deliver events on the posting thread instead of the notifier thread.
  void SetInlineEvents(bool inlineEvents) { inlineEvents_ = inlineEvents; }

  // The beauty filter kept in the settings and applied to the current call's camera on the
  // call-event thread (the options' effect).
  int setBeautyFilter(bool on);
  int getUserData(int type, char* buffer, int length, const std::string& callId, const char** data) override;
  // The engine's media data of a call's channel, handed to the host's slots as they come.
  void OnAudioData(int channel, void* samples, int* length, int rate, int channels, bool send) override;
  void OnVideoData(int channel, const uint8_t* data, int length, int width, int height, bool send) override;
  void OnPcmAudioData(int channel, const void* samples, int length, int rate, int channels, bool send) override;
  void OnI420Frame(int channel, const uint8_t* data, int length, int width, int height, int yStride,
                   int uvStride) override;


  // A call's channels are going: the screen and video recordings still running on them end,
  // so that their files are complete (the playout recording ends with the audio channel).
  void EndCallRecordings(QXcallsession* session);
  // The engine ids of a call (any thread); false for a null, empty or unknown call id.
  bool FindCallMediaIds(const char* callId, CallMediaIds* ids) override;
  // The engine ids and state of a call that a device operation works on.
  bool FindDeviceCall(const char* callId, bool current, CallDeviceIds* out) override;
  void SetCallCapture(const std::string& callId, int captureId) override;
  // The engine's render-size report of a remote stream: the host hears the remote video size
  // and the call's imitation packets slow down.
  void CallEvt_ReturnVideoWidthHeight(int width, int height, int channel);

 public:
  // ---- services ----
  CallStatisticsService& statistics() { return statistics_; }
  CallRecordingService& recordings() { return recordings_; }
  CallImitationSenders& imitation() { return imitation_; }
  CallOptionsService& options() { return options_; }
  CallShareService& sharing() { return sharing_; }
  CallDeviceService& devices() { return devices_; }
  CallMemberVideoService& memberVideo() { return memberVideo_; }

  // ---- peer-to-peer paths ----
  // The STUN server the agents learn their public addresses from.
  std::pair<std::string, int> StunServer() const;
  // Kept in the media settings: an empty host changes nothing (171500).
  int setStunServer(const std::string& host, int port);
  // The same with the host as numeric text once a lookup off the call-event thread found it
  // (the host text until then); asking starts the lookup when none ran for the host.
  std::pair<std::string, int> StunServerForAgents();
  // Gives a session its agent where the other threads find it (call-event thread).
  void SetSessionP2P(QXcallsession* session, std::shared_ptr<SessionP2P> p2p);
  // The current call's agent, if it has one (any thread).
  std::shared_ptr<SessionP2P> CurrentP2P();
  // Peer-to-peer work on the call-event thread: a pushed candidate message (`json`), a chosen
  // path or the reconnect notice of the call.
  enum class P2PWork { kCandidates, kChosen, kReconnect };
  void RunP2PMessage(P2PWork what, const std::string& callId, const std::string& json = std::string());

  // ---- settings the call code reads ----
  // Texts that other threads set while the call-event thread reads them.
  std::string LocalUserId() const override { return Locked(m_localUserId); }
  std::string LocalUserId2() const { return Locked(m_localUserId2); }
  std::string LocalIP() const { return Locked(m_LocalIP); }
  std::string LocalIPCall() const { return Locked(m_LocalIPCall); }
  // The media settings of every call: the host changes them, offers, answers and the talking
  // state read them.
  MediaSettings& settings() override { return m_settings; }
  const MediaSettings& settings() const { return m_settings; }
  std::string m_MediaVersion = "QXMedia";
  bool m_bAllowSrtpDowngrade = false;     // a SAVP offer answered with plain RTP ends the call
  std::atomic<bool> m_bWifi{false};

 private:
  std::string Locked(const std::string& text) const {
    std::lock_guard<std::mutex> g(textLock_);
    return text;
  }
  void Set(std::string& field, const std::string& text) {
    std::lock_guard<std::mutex> g(textLock_);
    field = text;
  }

  mutable std::mutex textLock_;
  std::string m_localUserId, m_localUserId2;
  std::string m_LocalIP, m_LocalIPCall;
  MediaSettings m_settings;
  // The last lookup of the STUN host; shared with the thread that runs it, which may outlive the
  // machine.
  struct StunLookup;
  std::shared_ptr<StunLookup> stunLookup_;

  // Counts the one-shot threads still running, so that the machine outlives them.
  struct NotifierTracker {
    std::mutex mu;
    std::condition_variable cv;
    int running = 0;
  };

  void StartEventThread();
  // Wakes the call-event thread for work just queued.
  void WakeForQueued();
  // A signal for this machine is being read: a sleeping call-event thread is woken now, so that
  // its wake-up overlaps the decoding, and watches the queue for the signal.
  void WakeToWatch();
  void StartEventThreadLocked();  // startLock_ held
  void CallEventLoop();
  void TimerLoop();
  void PostExpiredTimers();  // expired timers become messages
  void CallEventProcessRound();
  // One entry of the call-event queue: a message, or the machine's own work when `task` is set.
  struct QueuedWork {
    CallMsg msg;
    std::shared_ptr<EventTask> task;
  };
  // False (and nothing queued) once the machine has stopped for good.
  bool Enqueue(QueuedWork work, bool front);
  bool PopFront(QueuedWork* work);
  void PushLocked(QueuedWork work, bool front);  // queueLock_ held
  // On the call-event thread: whether a call waits in its set-up for the peer or the host.
  bool SetupUnderWay() const;
  void DispatchOne(const QueuedWork& work);
  void RunTask(EventTask& task);
  // Work queued for a loop that is gone: its waiters give up at once.
  void DropWaitedTasks();
  // Nothing queues from now on; the messages that were queued are handed back, the waited
  // tasks given up.
  std::vector<CallMsg> CloseQueue();
  void ReleaseAllCallsOnEventThread();
  // After the call-event thread: each call placed whose invite it never took, and each call
  // still up, is reported released once; nothing queues after this.
  void ReportLeftCalls();
  // Waits (5 s at most) for the one-shot threads RunTracked started.
  void WaitTrackedThreads();
  void PostEvent(const CallEventRecord& record) override;
  // The same; the notifier's number of the post (0 when it was delivered on this thread).
  uint64_t PostNumberedEvent(const CallEventRecord& record);
  bool FindConferenceCall(const std::string& conferenceNo, ConferenceCallMedia* out) override;
  // Runs `fn` on a one-shot thread that the machine waits for before it goes (inline when no
  // thread can be had).
  void RunTracked(const char* name, std::function<void()> fn);
  void RunMediaCommand(const std::string& data);
  void Notify(const CallEventRecord& record);
  bool OnEventThread() const;
  QXcallsession* NewSession(const std::string& callId, const std::function<void(QXcallsession*)>& fill);
  QXcallsession* FindSessionLocked(const std::string& callId);
  // Queues an in-call request for a known call outside a conference (a video call when
  // `needsVideo`); 171500 for an empty call id, 171005 for any other call.
  int PostCallRequest(const std::string& callId, uint32_t msgId, bool needsVideo, int value);
  std::string CallIdOfChannel(int channel, int kind);
  // The beauty filter on the current call's camera (call-event thread, which owns the camera).
  void ApplyBeautyFilter(bool on);
  void RememberEnded(const std::string& callId);
  // The current call's agent's step of the call-timer thread.
  void RunP2PTimer();

  CallMachineHost* host_;
  std::unique_ptr<CallMedia> media_;
  std::unique_ptr<CallSdpBuilder> sdp_;
  CallStatisticsService statistics_;
  CallRecordingService recordings_;
  CallImitationSenders imitation_;
  CallOptionsService options_;
  CallShareService sharing_;
  CallDeviceService devices_;
  CallLiveStreamService liveStreams_;
  CallMemberVideoService memberVideo_;
  const Table* common_ = nullptr;

  // Set when the machine is going away: nothing restarts its threads any more.
  std::atomic<bool> destroying_{false};
  std::atomic<int> m_IsProcessing{kProcessStop};
  std::atomic<int> m_IsProcessingTimer{kProcessStop};
  std::atomic<int> m_selectCallTime{3};
  platform::WakeEvent timerWake_;
  Thread eventThread_;
  Thread timerThread_;
  std::atomic<std::thread::id> eventThreadId_{};
  std::mutex startLock_;  // the restart of the call-event thread

  // The call-event thread sleeps on queueWake_ under queueLock_: a post wakes it only while it
  // waits (a futex, no system call while it is busy), and `wakeAsked_` wakes it with nothing
  // queued (a stop, a new wait time, a test's stepped clock).
  std::mutex queueLock_;
  std::condition_variable queueWake_;
  std::deque<QueuedWork> m_callMsgQueue;
  // Counts every post, written under queueLock_: the thread watches it for a moment before it
  // sleeps (see CallEventProcessRound).
  std::atomic<uint64_t> posted_{0};
  static constexpr std::chrono::microseconds kQueueSpin{50};
  bool wakeAsked_ = false;
  // Signals written in the current run of the queue (call-event thread only).
  void HoldOrPut(const ProtoMessageItem& packet, bool front);
  void PutHeldPackets();
  struct Held {
    ProtoMessageItem packet;
    bool front;
  };
  std::vector<Held> heldPackets_;
  std::vector<CallMachineHost::HeldPacket> heldRefs_;
  bool holdPackets_ = false;
  // The incoming call's event the host is deciding on (its notifier number, 0 for none): a
  // host answering from the event itself has its answer go out with the trying.
  bool AwaitHostAnswer();
  uint64_t hostDecides_ = 0;
  uint64_t hostDecidesUntilUs_ = 0;
  uint64_t heldSinceUs_ = 0;
  static constexpr size_t kMaxHeldPackets = 8;
  std::atomic<uint64_t> maxHoldUs_{200};  // set by a test thread, read by the call-event thread
  // Under queueLock_: the thread waits on queueWake_ (`sleeping_`); `watchAsked_` wakes it to
  // watch the queue for a signal still being read (WakeToWatch).
  bool sleeping_ = false;
  bool watchAsked_ = false;
  bool queueClosed_ = false;  // under queueLock_: set by ReportLeftCalls

  std::mutex timerLock_;
  std::vector<CallTimer> m_timers;
  // When the call-timer thread looks at the timers next (monotonic ms, under timerLock_): a
  // timer due later needs no wake-up. The maximum until the thread has waited once.
  uint64_t timerNextLook_ = UINT64_MAX;

  // Guards the session map and the current call. Sessions are created, stepped and deleted on
  // the call-event thread; other threads only look up what a session's call id or channels are.
  std::mutex sessionLock_;
  std::map<std::string, std::unique_ptr<QXcallsession>> m_sessionMap;
  QXcallsession* m_currentCall = nullptr;

  // Call ids of the last calls that ended (call-event thread only).
  std::deque<std::string> endedIds_;

  std::atomic<int> m_callIdCounter{0};
  std::mutex portLock_;
  int m_localPort = kFirstLocalPort;
  std::recursive_mutex mediaInitLock_;
  std::mutex mediaThreadLock_;  // the media-start thread's start and join
  Thread mediaStartThread_;
  std::atomic<bool> m_bInitMedia{false};
  bool lazyMediaInit_ = false;
  std::mutex codecLock_;
  std::vector<AudioCodec> m_audioCodecs;
  std::vector<VideoCodec> m_videoCodecs;

  std::atomic<bool> inlineEvents_{false};
  std::atomic<int64_t> lastKeyFrameMs_{-1000};  // the first request always goes
  std::shared_ptr<NotifierTracker> notifiers_;
  CallNotifier notifier_;

};

}  // namespace qx::call
