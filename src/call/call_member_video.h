// Conference member video of the call machine. A member's picture asked of the conference media
// server by its address gets a channel of its own, whose RTP and RTCP flows carry the request
// text to the server; the server's answer (the engine's conference callback, handed to the
// call-event thread as a task) makes the record running or failed, the call-timer thread repeats
// an unanswered request and times it out. A member's picture by SSRC gets a channel that shares the conference call's video ports.
// One lock (the member-video lock) guards both maps; the call-timer lock is only ever taken
// after it, and no host code runs under it: the outcome goes to the host on the notifier thread
// once the record is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "call/call_access.h"
#include "call/call_events.h"
#include "core/call_machine.h"

namespace qx::call {

// Record states.
enum MemberVideoState : int {
  kMemberVideoNew = 0,
  kMemberVideoRequesting = 1,
  kMemberVideoFailed = 2,
  kMemberVideoRunning = 3,
  kMemberVideoCanceling = 4,
};

// Times of the request: repeated every 3 s from second 15 on while unanswered, failed with
// result -1 at second 61; the call timer that keeps the timer thread in its rounds meanwhile.
constexpr uint64_t kMemberVideoRepeatAfterMs = 15000;
constexpr uint64_t kMemberVideoRepeatEveryMs = 3000;
constexpr uint64_t kMemberVideoTimeoutMs = 61000;
constexpr uint32_t kMemberVideoTimerMs = 65000;

// Longest texts a record keeps: longer ones are refused, never cut.
constexpr size_t kMvMemberMax = 127, kMvConferenceMax = 63, kMvPasswordMax = 127, kMvIpMax = 63,
                 kMvCryptoMax = 63, kMvKeyMax = 127, kMvOriginalMax = 127, kMvSsrcConferenceMax = 127;

// One member video asked for by the media server's address.
struct VideoConferenceDescription {
  std::string member;
  int localPort = 0;  // RTCP on the port above
  intptr_t view = 0;
  int waiting = 1;  // 1 until answered, 0 after an answer, -1 after the time-out
  uint64_t requestMs = 0;
  int result = -1;  // the server's result (0 success); -1 before it and after the time-out
  int state = kMemberVideoNew;
  std::string ip;
  int port = 0;  // the server's RTP port; RTCP on the port above
  int32_t timerId = 0;
  int channel = -1;
  std::string conferenceNo, password;
  uint64_t lastSendMs = 0;
  std::string crypto, cryptoKey;
  int internalUsed = 0;
  int mediaSourceType = -1;
  std::string originalConferenceId, originalMember;
  bool Srtp() const { return !crypto.empty() && !cryptoKey.empty(); }
};

// One member video by SSRC on the conference call's ports.
struct VideoConferenceSsrcDescription {
  uint32_t ssrc = 0;
  int channel = -1;
  int mediaSourceType = 0;  // 2 the member's shared screen, else its camera
  intptr_t view = 0;
  std::string conferenceNo, member;
  std::string crypto, cryptoKey;
  bool Srtp() const { return !crypto.empty() && !cryptoKey.empty(); }
};

// The engine as member video uses it: the member channels, their streams and stream options,
// their views and RTP dumps; none on an engine without devices, which has no member channels.
struct MemberVideoEngine {
  EngineMemberChannels* channels = nullptr;
  EngineStreams* streams = nullptr;
  EngineStreamOptions* options = nullptr;
  EngineCameras* views = nullptr;
  EngineRecorders* dumps = nullptr;
  explicit operator bool() const { return channels != nullptr; }
};

class CallMemberVideoService : public CallMemberVideoControl {
 public:
  // `calls` outlives the service.
  explicit CallMemberVideoService(CallAccess& calls);
  CallMemberVideoService(const CallMemberVideoService&) = delete;
  CallMemberVideoService& operator=(const CallMemberVideoService&) = delete;

  int setVideoConferenceLocalNamePrefix(const char* prefix) override;
  int requestMemberVideo(const MemberVideoAsk& ask) override;
  int stopMemberVideo(const char* conferenceNo, const char* password, const char* member, const char* ip, int port,
                      bool erase) override;
  int releaseVideoConference(const char* conferenceNo) override;
  int resetVideoConfWindow(const char* conferenceNo, const char* member, intptr_t view, const char* ip,
                           int port) override;
  int setVideoConfShow(const char* conferenceNo, const char* member, const char* ip, int port, bool show) override;
  int setVideoConfRtpDump(const char* conferenceNo, const char* member, const char* ip, int port, bool start,
                          const char* fileName) override;
  int startMemberVideo_ssrc(const char* conferenceNo, const char* member, int mediaSourceType, intptr_t view,
                            uint32_t ssrc, int width, int height, const char* crypto, const char* cryptoKey) override;
  int stopMemberVideo_ssrc(const char* conferenceNo, const char* member, int mediaSourceType, bool erase) override;
  int resetVideoConfWindow_ssrc(const char* conferenceNo, const char* member, int mediaSourceType, int width,
                                int height, intptr_t view) override;
  int setVideoConfShow_ssrc(const char* conferenceNo, const char* member, int mediaSourceType, bool show) override;
  int setVideoConfRtpDump_ssrc(const char* conferenceNo, const char* member, int mediaSourceType, bool start,
                               const char* fileName) override;

  // Every member video of every conference (the end of all calls).
  void releaseVideoConferenceALL();
  // The member videos of the conference whose call (conference id `callConference`) ends: every
  // record whose conference number it contains.
  void ReleaseForCall(const std::string& callConference);
  // One step of the call-timer thread: unanswered requests are repeated or timed out.
  void checkMemberVideoTimeouts();
  // The media server's answer on a member channel (call-event thread).
  void CallEvt_VideoConference(int channel, int status, int payloadType);
  // The size reports (code 82) a rendered member channel gives: at most one per map.
  std::vector<CallEventRecord> RenderSizeEvents(int channel, int width, int height);

  // Tests: the clock of the time-outs (monotonic milliseconds).
  void SetClock(std::function<uint64_t()> nowMs) { now_ = std::move(nowMs); }
  // Copies of the records (tests and the trace).
  std::vector<VideoConferenceDescription> Records();
  std::vector<VideoConferenceSsrcDescription> SsrcRecords();

 private:
  MemberVideoEngine Layer();
  // Sends the request (1, then 3 on the RTCP flow) or the cancel (0) of `d` on its channel.
  int SendRequest(const MemberVideoEngine& layer, const VideoConferenceDescription& d, bool cancel);
  // Stops, and deletes the channel of, a record (lock held); the record stays in its map.
  void TearDown(const MemberVideoEngine& layer, VideoConferenceDescription& d);
  void TearDownSsrc(const MemberVideoEngine& layer, VideoConferenceSsrcDescription& d);
  std::map<int, VideoConferenceDescription>::iterator Find(const char* conferenceNo, const char* member,
                                                            const char* ip, int port);
  std::map<int, VideoConferenceSsrcDescription>::iterator FindSsrc(const char* conferenceNo, const char* member,
                                                                   int mediaSourceType);
  // Releases the records `match` picks in both maps (lock held); whether any was found.
  bool ReleaseLocked(const MemberVideoEngine& layer, const std::function<bool(const std::string&)>& match,
                     std::vector<CallEventRecord>* events);
  CallEventRecord Outcome(int32_t code, const VideoConferenceDescription& d) const;
  CallEventRecord SsrcOutcome(int32_t code, const VideoConferenceSsrcDescription& d) const;
  void Post(const std::vector<CallEventRecord>& events);

  CallAccess& calls_;
  std::function<uint64_t()> now_;
  std::mutex mu_;  // the member-video lock
  std::string prefix_;
  std::map<int, VideoConferenceDescription> videoConferenceM_;
  std::map<int, VideoConferenceSsrcDescription> videoConferenceSSRC_;
};

}  // namespace qx::call
