// Conference member video: the records of both forms, the request and cancel texts on a member
// channel, the server's answer, the repetition and time-out of unanswered requests, and the
// release of a conference's (or every) member video.
#include "call/call_member_video.h"

#include <strings.h>

#include <cstring>

#include "call/call_codes.h"
#include "call/call_media.h"
#include "call/call_srtp_suites.h"
#include "call/call_video_rules.h"
#include "foundation/error_codes.h"
#include "foundation/trace.h"
#include "media/media_settings.h"
#include "platform/clock.h"
#include "platform/socket_resolve.h"

namespace qx::call {

namespace {

// This counts the tries after the first, so the loop in requestMemberVideo makes at most 51 binds
// before it gives up with kMvNoPort.
constexpr int kMaxReceiverRetries = 50;
constexpr int kVp8PayloadType = 120;
// Stands in when the payload type named in an answer has no codec of its own; the codec found
// under 96 is then renumbered to the answered type.
constexpr int kH264PayloadType = 96;
// Used when a window reset asks for a new picture size; the start of an SSRC stream takes the
// frame rate from its codec instead.
constexpr int kSsrcFrameRate = 30;
constexpr size_t kMemberVideoTextBytes = 512;

bool Empty(const char* text) { return text == nullptr || *text == '\0'; }
const char* OrEmpty(const char* text) { return text ? text : ""; }
// Case is ignored, so "Room1" and "room1" name the same conference, and a null b matches nothing,
// not even an empty a.
bool SameText(const std::string& a, const char* b) { return b != nullptr && strcasecmp(a.c_str(), b) == 0; }
// Lengths are counted in bytes, and a text of exactly max bytes still passes. The overload for C
// strings lets null through as not too long.
bool TooLong(const std::string& text, size_t max) { return text.size() > max; }
bool TooLong(const char* text, size_t max) { return text != nullptr && strlen(text) > max; }

// A server address the request may go to: an IP literal (v4 or v6) and a port of 1..65534, so
// that the RTCP port above it exists.
bool ServerAddress(const std::string& ip, int port) {
  return port >= 1 && port <= 65534 && platform::IsIpLiteral(ip);
}

// Checked where a host hands a window, outside the member-video lock: the engine asks the X server.
bool NoWindow(const MemberVideoEngine& layer, intptr_t view) {
  // A zero view is not reported here, because some callers refuse it themselves and others take it
  // as "show nowhere". An engine without views cannot be asked, so that also yields false and the
  // caller's own check of the layer decides.
  return view != 0 && layer.views != nullptr && layer.views->CheckWindow(view) == err::kEngineNoWindow;
}

// A member's codec takes the bit-rate setting only when that is above the codec's own start.
void MemberBitRates(VideoCodec* codec, int setting) {
  // With a codec start of 300 and a setting of 800 the codec gets start 800, minimum 400 and
  // maximum 1200. A setting of 300 or less leaves all three as they were. The early return also
  // keeps negative settings out of the unsigned cast, where they would turn into huge rates.
  if (setting <= 0 || static_cast<uint32_t>(setting) <= codec->startBitrate) return;
  codec->startBitrate = static_cast<uint32_t>(setting);
  codec->minBitrate = codec->startBitrate / 2;
  codec->maxBitrate = codec->startBitrate * 3 / 2;
}

}  // namespace

// Ages are computed by unsigned subtraction of an earlier reading of now_ from a later one, so
// whatever clock stands here must not run backwards: a step back would look like an enormous age
// and time requests out.
CallMemberVideoService::CallMemberVideoService(CallAccess& calls) : calls_(calls), now_(&MonotonicMs) {}

// Collects the engine parts a method needs in one value, filled by position, so the order here
// must follow the fields of MemberVideoEngine. Without member channels the result is empty, and
// callers test it with !layer before they touch a channel.
MemberVideoEngine CallMemberVideoService::Layer() {
  EngineMemberChannels* channels = calls_.MemberChannels();
  if (!channels) return {};
  return {channels, &calls_.Streams(), &calls_.StreamOptions(), calls_.Cameras(), calls_.Recorders()};
}

// An empty prefix is accepted, only null is refused. SendRequest reads the prefix anew for each
// text, so a change also shows in the repeats and cancels of requests that are already out.
int CallMemberVideoService::setVideoConferenceLocalNamePrefix(const char* prefix) {
  if (prefix == nullptr) return err::kCallBadArgument;
  std::lock_guard<std::mutex> g(mu_);
  prefix_ = prefix;
  return 0;
}

// ---- the address form ----

int CallMemberVideoService::SendRequest(const MemberVideoEngine& layer, const VideoConferenceDescription& d,
                                        bool cancel) {
  // The caller holds mu_, which guards prefix_. The request struct only points into client and d,
  // so both must outlive the calls below.
  const std::string client = prefix_ + calls_.LocalUserId();
  QXMemberVideoRequest r = {client.c_str(), d.conferenceNo.c_str(), d.member.c_str(), d.password.c_str(),
                            cancel ? 0 : 1, d.Srtp()};
  int rc = layer.channels->SendMemberRequest(d.channel, r, d.port, d.ip);
  // A request goes out as two texts, type 1 and then type 3, and the second is sent only if the
  // first went out. The result is that of the last text sent. A cancel is a single text of type 0.
  if (rc == 0 && !cancel) {
    r.reqType = 3;
    rc = layer.channels->SendMemberRequest(d.channel, r, d.port, d.ip);
  }
  // The text is built again for the trace from r as it stands now, so after a successful request
  // the trace shows the type 3 text. A text that cannot be built is logged as empty.
  char logged[kMemberVideoTextBytes];
  if (layer.channels->MemberRequestText(r, true, logged, sizeof logged) < 0) logged[0] = '\0';
  QX_TRACE_INFO("channel=%d,ret=%d,data=%s\n", d.channel, rc, logged);
  return rc;
}

// Takes the channel down from the outside in: picture, receiving, SRTP, then the channel itself,
// since the earlier steps need it to exist. Setting the channel to -1 turns a second call into a
// no-op. The record stays in the map; erasing it is the caller's part.
void CallMemberVideoService::TearDown(const MemberVideoEngine& layer, VideoConferenceDescription& d) {
  if (d.channel < 0) return;
  // An accepted answer stores result 0 before it attaches the window. A refusal stores its nonzero
  // status and a time-out stores -1, so both skip this step.
  if (d.result == 0) layer.views->StopRender(d.channel, -1);
  layer.streams->StopReceive(d.channel, kMediaVideo);
  if (d.Srtp()) layer.streams->ShutdownSrtp(d.channel, kMediaVideo);
  layer.streams->DeleteChannel(d.channel, kMediaVideo);
  d.channel = -1;
}

// The map is keyed by channel, while the host names a video by its texts, hence the linear search.
// Conference, member, address and port must all agree; the password takes no part. A null text
// finds nothing.
std::map<int, VideoConferenceDescription>::iterator CallMemberVideoService::Find(const char* conferenceNo,
                                                                                const char* member, const char* ip,
                                                                                int port) {
  if (!conferenceNo || !member || !ip) return videoConferenceM_.end();
  for (auto it = videoConferenceM_.begin(); it != videoConferenceM_.end(); ++it) {
    const VideoConferenceDescription& d = it->second;
    if (SameText(d.member, member) && SameText(d.conferenceNo, conferenceNo) && SameText(d.ip, ip) && d.port == port)
      return it;
  }
  return videoConferenceM_.end();
}

// Builds the host's event from a record without changing it; param1 carries whatever result the
// record holds at that moment, so d.result must be set first.
CallEventRecord CallMemberVideoService::Outcome(int32_t code, const VideoConferenceDescription& d) const {
  CallEventRecord r;
  r.code = code;
  r.param1 = d.result;
  r.param2 = d.port;
  r.param3 = d.internalUsed;
  r.param4 = d.mediaSourceType;
  CopyEventText(r.text1, d.ip.c_str());
  CopyEventText(r.text2, d.member.c_str());
  CopyEventText(r.text3, d.originalConferenceId.c_str());
  CopyEventText(r.text4, d.originalMember.c_str());
  CopyEventText(r.callId, d.conferenceNo.c_str());
  // Only the cancel event names the window, so the host can tell which one has become free. X
  // window ids fit in 32 bits, so the cast keeps them.
  if (code == kEvtMemberVideoCancelled) r.param5 = static_cast<int32_t>(d.view);
  return r;
}

// A return of 0 means only that the request was sent. The outcome follows as a
// kEvtMemberVideoResult event, either from CallEvt_VideoConference when the server answers or from
// checkMemberVideoTimeouts when it does not.
int CallMemberVideoService::requestMemberVideo(const MemberVideoAsk& a) {
  QX_TRACE_INFO("conferenceNo=%s,sipNo=%s,view=%ld,ip=%s,port=%d,crypto=%s,internalUsed=%d,mediaSourceType=%d\n",
                a.conferenceNo.c_str(), a.member.c_str(), static_cast<long>(a.view), a.ip.c_str(), a.port,
                a.crypto.c_str(), a.internalUsed, a.mediaSourceType);
  // Checked before StartMedia, so an ask with an overlong text starts nothing.
  if (TooLong(a.member, kMvMemberMax) || TooLong(a.conferenceNo, kMvConferenceMax) ||
      TooLong(a.password, kMvPasswordMax) || TooLong(a.ip, kMvIpMax) || TooLong(a.crypto, kMvCryptoMax) ||
      TooLong(a.cryptoKey, kMvKeyMax) || TooLong(a.originalConferenceId, kMvOriginalMax) ||
      TooLong(a.originalMember, kMvOriginalMax)) {
    QX_TRACE_ERR("request video failed, a text does not fit its record\n");
    return err::kCallBadArgument;
  }
  // StartMedia must come before Layer, which copies the engine pointers as they are at that
  // moment.
  calls_.StartMedia();
  const MemberVideoEngine layer = Layer();
  if (NoWindow(layer, a.view)) {
    QX_TRACE_ERR("request video failed, the window names no window of the display\n");
    return err::kEngineNoWindow;
  }
  std::lock_guard<std::mutex> g(mu_);
  // The order of these checks decides which code the host sees when several things are wrong: an
  // ask with neither member nor window returns kMvNoMember.
  if (a.member.empty()) {
    QX_TRACE_ERR("request video failed, sip no is null, check it!\n");
    return kMvNoMember;
  }
  if (a.view == 0) {
    QX_TRACE_ERR("request video failed, video window is null, check it!\n");
    return kMvNoView;
  }
  if (a.conferenceNo.empty()) {
    QX_TRACE_ERR("request video failed, conferenceNo is null, check it!\n");
    return kMvNoConference;
  }
  if (calls_.LocalUserId().empty()) {
    QX_TRACE_ERR("request video failed, self sip is null, check it!\n");
    return kMvNoUser;
  }
  if (!ServerAddress(a.ip, a.port)) {
    QX_TRACE_ERR("request video failed, video conference ip is null, check it!\n");
    return kMvNoServer;
  }
  // An empty suite name passes and means a request without this check; a name that is given must
  // map to a suite number, with 0 standing for an unknown name. The answer handler relies on this
  // when it sets the keys.
  if (!a.crypto.empty() && SrtpSuiteNumber(a.crypto) == 0) {
    QX_TRACE_ERR("crypto not ok\n");
    return kMvBadSuite;
  }
  // One record per conference, member, address and port. A record that stopMemberVideo kept while
  // cancelling still blocks a new request, but with its own code, so the host can tell "wait for
  // the cancel" from "already running".
  auto found = Find(a.conferenceNo.c_str(), a.member.c_str(), a.ip.c_str(), a.port);
  if (found != videoConferenceM_.end()) {
    const bool canceling = found->second.state == kMemberVideoCanceling;
    QX_TRACE_ERR(canceling ? "[ERROR] %s, %s is  canceling!" : "[ERROR] %s, %s is  not stop !", a.conferenceNo.c_str(),
                 a.member.c_str());
    return canceling ? kMvCanceling : kMvNotStopped;
  }
  if (!layer) return kMvNoChannel;

  VideoConferenceDescription d;
  d.member = a.member;
  d.ip = a.ip;
  d.port = a.port;
  d.conferenceNo = a.conferenceNo;
  d.password = a.password;
  d.crypto = a.crypto;
  d.cryptoKey = a.cryptoKey;
  d.internalUsed = a.internalUsed;
  d.mediaSourceType = a.mediaSourceType;
  d.originalConferenceId = a.originalConferenceId;
  d.originalMember = a.originalMember;
  if (layer.channels->CreateMemberChannel(&d.channel) != 0 || d.channel < 0) {
    d.channel = -1;
    return kMvNoChannel;
  }
  d.localPort = calls_.AllocLocalPort(0);
  bool bound = false;
  // The first pass uses the port allotted above and each later pass takes a new one, so a port
  // that is in use is not tried again by this loop on purpose. The pair is the port and the one
  // above it: 40000 binds 40000 and 40001.
  for (int i = 0; i <= kMaxReceiverRetries && !bound; ++i) {
    if (i > 0) d.localPort = calls_.AllocLocalPort(0);
    bound = layer.streams->SetLocalReceiver(d.channel, kMediaVideo, d.localPort, d.localPort + 1) == 0;
  }
  if (!bound) {
    TearDown(layer, d);
    return kMvNoPort;
  }
  layer.streams->SetLocalVideoSsrc(d.channel, 0);
  layer.streams->SetSendDestination(d.channel, kMediaVideo, d.ip, d.port, d.port + 1);
  // The watch is set before the request goes out, so that an answer arriving at once is not
  // missed.
  layer.channels->WatchVideoConference(d.channel);
  layer.streams->StartReceive(d.channel, kMediaVideo);
  const bool nack = VideoNackOn(false, calls_.settings().videoRtcpNack(), true);
  layer.channels->SetMemberVideoNack(d.channel, nack);
  d.view = a.view;
  // Both times come from one reading. requestMs stays fixed and measures the time-out, while
  // lastSendMs moves with each repeat.
  d.requestMs = d.lastSendMs = now_();
  // SRTP is only prepared here; the keys are set when the server accepts.
  if (d.Srtp()) layer.channels->InitSrtp(d.channel, kMediaVideo);
  // If the request cannot be sent there is neither record nor timer yet, so giving back the
  // channel is all the undoing needed, and no event follows: the return code is the whole report.
  if (int rc = SendRequest(layer, d, false)) {
    TearDown(layer, d);
    return rc;
  }
  d.state = kMemberVideoRequesting;
  d.timerId = calls_.StartTimer(d.conferenceNo, kMemberVideoTimerMs);
  // Keyed by channel because the answer names nothing else. mu_ has been held since before the
  // send, so an answer handled on another thread waits in CallEvt_VideoConference until this
  // record can be found.
  videoConferenceM_[d.channel] = d;
  return 0;
}

// Cancels one video. With erase set, the record and its channel go at once and the cancel event is
// posted here. Without it, both stay in the cancelling state so that the server's answer can still
// arrive and be reported by CallEvt_VideoConference.
int CallMemberVideoService::stopMemberVideo(const char* conferenceNo, const char* password, const char* member,
                                            const char* ip, int port, bool erase) {
  (void)password;  // the cancel carries the password the request was made with
  const MemberVideoEngine layer = Layer();
  std::vector<CallEventRecord> events;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (Empty(member)) {
      QX_TRACE_ERR("stop video failed, sip no is null, check it!\n");
      return kMvNoMember;
    }
    if (Empty(conferenceNo)) {
      QX_TRACE_ERR("stop video failed, conferenceNo is null, check it!\n");
      return kMvNoConference;
    }
    if (calls_.LocalUserId().empty()) {
      QX_TRACE_ERR("stop video failed, self sip is null, check it!\n");
      return kMvNoUser;
    }
    if (Empty(ip)) {
      QX_TRACE_ERR("stop video failed, video conference ip is null, check it!\n");
      return kMvNoServer;
    }
    auto it = Find(conferenceNo, member, ip, port);
    if (it == videoConferenceM_.end() || !layer) {
      QX_TRACE_ERR("[ERROR] %s,Cannot find specified video conference description \n", conferenceNo);
      return kMvNotFound;
    }
    VideoConferenceDescription& d = it->second;
    d.state = kMemberVideoCanceling;
    QX_TRACE_INFO("%s, send cancel oder on channel:%d\n", member, d.channel);
    // Sent while the channel still exists, since the text travels over it. The result is not
    // looked at: the stop goes ahead even if the cancel could not be sent.
    SendRequest(layer, d, true);
    calls_.StopTimer(d.timerId);
    d.timerId = 0;
    if (erase) {
      // The channel goes with the record, so no answer to the cancel can come: the host hears
      // of the cancel now.
      events.push_back(Outcome(kEvtMemberVideoCancelled, d));
      // Outcome copied the result of the request into param1; a cancel made by the host itself is
      // reported with 0 instead.
      events.back().param1 = 0;
      TearDown(layer, d);
      // The erase ends the life of d, so the event above had to be filled first.
      videoConferenceM_.erase(it);
    }
  }
  // Posted after mu_ is released: the mutex is not recursive, and a receiver that called back into
  // this service while it was held would block for good.
  Post(events);
  return 0;
}

// One sweep over the address-form records: it ends those that timed out or hold a failed result,
// and repeats requests that are still waiting. Events are gathered under the lock and posted after
// it.
void CallMemberVideoService::checkMemberVideoTimeouts() {
  std::vector<CallEventRecord> events;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (videoConferenceM_.empty()) return;
    const MemberVideoEngine layer = Layer();
    if (!layer) return;
    const uint64_t now = now_();
    for (auto it = videoConferenceM_.begin(); it != videoConferenceM_.end();) {
      VideoConferenceDescription& d = it->second;
      const uint64_t since = now - d.requestMs;
      // waiting is 1 while no answer has come, 0 once one has, and -1 after a time-out.
      const bool timedOut = d.waiting == 1 && since >= kMemberVideoTimeoutMs;
      // CallEvt_VideoConference drops a refused request by itself, so an answered record with a
      // nonzero result that is still here is one that was being cancelled when its answer came.
      const bool refused = d.waiting == 0 && d.result != 0;
      if (timedOut) {
        // Set before Outcome and TearDown read the record, so the host gets -1 in param1.
        d.waiting = -1;
        d.result = -1;
      }
      if (timedOut || refused) {
        QX_TRACE_ERR("member video %s of %s finished unanswered,result=%d\n", d.member.c_str(),
                     d.conferenceNo.c_str(), d.result);
        events.push_back(Outcome(kEvtMemberVideoResult, d));
        d.state = kMemberVideoCanceling;
        // The server is told to forget the request even though it never answered, since an answer
        // may merely have been lost. This has to precede TearDown, which deletes the channel the
        // text is sent on.
        SendRequest(layer, d, true);
        calls_.StopTimer(d.timerId);
        TearDown(layer, d);
        // erase returns the next valid iterator; stepping with ++it after it would use a dead one.
        it = videoConferenceM_.erase(it);
        continue;
      }
      // A repeat needs both ages: long enough since the first request, and long enough since the
      // last text. Records being cancelled are left out, so a stopped video is not asked for
      // again.
      if (d.waiting == 1 && d.state == kMemberVideoRequesting && since >= kMemberVideoRepeatAfterMs &&
          now - d.lastSendMs >= kMemberVideoRepeatEveryMs) {
        // Set whether or not the send works, so a failed repeat waits a full interval before the
        // next. requestMs is untouched, which keeps repeats from pushing the time-out back.
        d.lastSendMs = now;
        SendRequest(layer, d, false);
      }
      ++it;
    }
  }
  Post(events);
}

// Takes the server's answer for a channel. What it means depends on the state of the record: while
// requesting, status 0 starts the picture and any other status ends the request; while cancelling,
// it confirms the cancel. An answer without a positive payload type is logged and changes no
// record.
void CallMemberVideoService::CallEvt_VideoConference(int channel, int status, int payloadType) {
  QX_TRACE_INFO("channelID=%d,status=%d,payload=%d\n", channel, status, payloadType);
  if (payloadType <= 0) {
    QX_TRACE_ERR("payload=%d\n", payloadType);
    return;
  }
  const MemberVideoEngine layer = Layer();
  std::vector<CallEventRecord> events;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = videoConferenceM_.find(channel);
    if (it == videoConferenceM_.end() || !layer) {
      QX_TRACE_ERR("Cannot find specified video conference description according to channel id : %d\n", channel);
      return;
    }
    VideoConferenceDescription& d = it->second;
    QX_TRACE_INFO("conference_state:%d\n", d.state);
    // Each request is sent as two texts and may be repeated, so more than one answer can come.
    // Once the video runs, later ones must not set it up again or overwrite its result.
    if (d.state == kMemberVideoFailed || d.state == kMemberVideoRunning) {
      QX_TRACE_ERR("[ERROR] channel:%d,auto request ,more result: %d\n", channel, status);
      return;
    }
    d.result = status;
    d.waiting = 0;
    // An answer ends the wait, so the timer goes in all cases; clearing the id keeps a later stop
    // from naming a timer that is gone.
    calls_.StopTimer(d.timerId);
    d.timerId = 0;
    if (d.state == kMemberVideoRequesting && status == 0) {
      if (d.Srtp()) {
        const int suite = SrtpSuiteNumber(d.crypto);
        // Suite and key are the same for both values of the direction flag. The suite cannot be 0
        // here, because requestMemberVideo refuses names it does not know.
        layer.channels->SetSrtpKey(channel, kMediaVideo, false, suite, d.cryptoKey);
        layer.channels->SetSrtpKey(channel, kMediaVideo, true, suite, d.cryptoKey);
        QX_TRACE_INFO("channel=%d,srtp suite=%d\n", channel, suite);
      }
      std::unique_ptr<VideoCodec> codec = calls_.GetCodecInstVideo(payloadType);
      if (!codec) codec = calls_.GetCodecInstVideo(kH264PayloadType);
      if (codec) {
        // Needed for the fallback above: if the server answers 98 and no codec is known under it,
        // the codec found under 96 is used with its number changed to 98, so that it matches the
        // packets.
        codec->plType = static_cast<uint8_t>(payloadType);
        MemberBitRates(codec.get(), calls_.settings().videoBitrates());
        layer.streams->SetReceiveCodecVideo(channel, *codec);
        layer.streams->SetSendCodecVideo(channel, *codec);
        layer.options->SetRtpKeepalive(channel, kMediaVideo, payloadType, kRtpKeepaliveSeconds);
        // Receiving started at the request could not decode yet: the engine refuses it without
        // a codec, which only the answer names.
        layer.streams->StartReceive(channel, kMediaVideo);
      }
      // d.view is read now and not at the request, as resetVideoConfWindow may have changed or
      // cleared it while the answer was pending.
      if (d.view != 0) layer.views->AddRender(channel, d.view);
      d.state = kMemberVideoRunning;
      events.push_back(Outcome(kEvtMemberVideoResult, d));
    } else if (d.state == kMemberVideoRequesting) {
      QX_TRACE_ERR("VideoConference default\n");
      d.state = kMemberVideoFailed;
      events.push_back(Outcome(kEvtMemberVideoResult, d));
      d.state = kMemberVideoCanceling;
      // The refused request is cancelled while its channel still exists. The failed state set
      // above lasts only within this lock, because the record is erased here.
      SendRequest(layer, d, true);
      TearDown(layer, d);
      videoConferenceM_.erase(it);
    } else if (d.state == kMemberVideoCanceling) {
      QX_TRACE_INFO("cancel response\n");
      // Only the report is made here. The record and its channel remain until a stop with erase, a
      // release, or, after a nonzero status, the next sweep removes them.
      events.push_back(Outcome(kEvtMemberVideoCancelled, d));
    }
  }
  Post(events);
}

// Moves the picture to another window, or takes it off the screen when view is 0. The new window
// is stored in the record, so an answer that arrives later and setVideoConfShow both use it.
int CallMemberVideoService::resetVideoConfWindow(const char* conferenceNo, const char* member, intptr_t view,
                                                 const char* ip, int port) {
  const MemberVideoEngine layer = Layer();
  if (NoWindow(layer, view)) return err::kEngineNoWindow;
  std::lock_guard<std::mutex> g(mu_);
  auto it = Find(conferenceNo, member, ip, port);
  if (it == videoConferenceM_.end() || !layer) {
    QX_TRACE_ERR("[ERROR] %s,Cannot find specified video conference description \n", OrEmpty(conferenceNo));
    return kMvNoRecord;
  }
  VideoConferenceDescription& d = it->second;
  d.view = view;
  // The old window is detached first, so the picture is not drawn in two windows at once.
  layer.views->StopRender(d.channel, -1);
  if (view != 0) layer.views->AddRender(d.channel, view);
  return 0;
}

// Hiding only detaches the picture: the stream keeps running and d.view is kept, so showing it
// again needs no new request. A record whose window was reset to 0 has nothing to show, and the
// call still returns 0.
int CallMemberVideoService::setVideoConfShow(const char* conferenceNo, const char* member, const char* ip, int port,
                                             bool show) {
  const MemberVideoEngine layer = Layer();
  std::lock_guard<std::mutex> g(mu_);
  auto it = Find(conferenceNo, member, ip, port);
  if (it == videoConferenceM_.end() || !layer) return kMvNoRecord;
  VideoConferenceDescription& d = it->second;
  layer.views->StopRender(d.channel, -1);
  if (show && d.view != 0) layer.views->AddRender(d.channel, d.view);
  return 0;
}

int CallMemberVideoService::setVideoConfRtpDump(const char* conferenceNo, const char* member, const char* ip,
                                                int port, bool start, const char* fileName) {
  const MemberVideoEngine layer = Layer();
  std::lock_guard<std::mutex> g(mu_);
  auto it = Find(conferenceNo, member, ip, port);
  // A missing record gives err::kVideoNoRecord here, whereas setVideoConfShow returns kMvNoRecord.
  // Otherwise the recorder's own result is passed on.
  if (it == videoConferenceM_.end() || !layer) return err::kVideoNoRecord;
  const int channel = it->second.channel;
  return start ? layer.dumps->StartRtpDump(channel, true, fileName, 0) : layer.dumps->StopRtpDump(channel, true, 0);
}

// ---- the SSRC form ----

std::map<int, VideoConferenceSsrcDescription>::iterator CallMemberVideoService::FindSsrc(const char* conferenceNo,
                                                                                        const char* member,
                                                                                        int mediaSourceType) {
  // The source type is part of the identity, so one member's camera and shared screen can run side
  // by side as two records.
  if (!conferenceNo || !member) return videoConferenceSSRC_.end();
  for (auto it = videoConferenceSSRC_.begin(); it != videoConferenceSSRC_.end(); ++it) {
    const VideoConferenceSsrcDescription& d = it->second;
    if (SameText(d.conferenceNo, conferenceNo) && SameText(d.member, member) && d.mediaSourceType == mediaSourceType)
      return it;
  }
  return videoConferenceSSRC_.end();
}

// The SSRC form has no server answer to report, so param1 is fixed at 0. A start that fails is
// told by its return code and makes no event.
CallEventRecord CallMemberVideoService::SsrcOutcome(int32_t code, const VideoConferenceSsrcDescription& d) const {
  CallEventRecord r;
  r.code = code;
  r.param1 = 0;
  r.param2 = 0;
  r.param3 = 1;  // internal: the host hears of it in the SSRC form's own terms
  r.param4 = d.mediaSourceType;
  CopyEventText(r.text2, d.member.c_str());
  CopyEventText(r.text3, d.conferenceNo.c_str());
  CopyEventText(r.text4, d.member.c_str());
  CopyEventText(r.callId, d.conferenceNo.c_str());
  if (code == kEvtMemberVideoCancelled) r.param5 = static_cast<int32_t>(d.view);
  return r;
}

// Withdraws the request for the remote stream first, while the channel can still carry it, then
// stops both directions and deletes the channel. As in TearDown, channel -1 makes a repeated call
// harmless, which matters for records kept by a stop without erase.
void CallMemberVideoService::TearDownSsrc(const MemberVideoEngine& layer, VideoConferenceSsrcDescription& d) {
  if (d.channel < 0) return;
  if (d.ssrc != 0) layer.options->CancelRemoteSsrc(d.channel);
  layer.views->StopRender(d.channel, -1);
  layer.streams->StopSend(d.channel, kMediaVideo);
  layer.streams->StopReceive(d.channel, kMediaVideo);
  if (d.Srtp()) layer.streams->ShutdownSrtp(d.channel, kMediaVideo);
  layer.streams->DeleteChannel(d.channel, kMediaVideo);
  d.channel = -1;
}

// Asks for a member's stream by its SSRC over the media path of an existing conference call.
// Nothing is awaited: on return the stream is either running, recorded and announced by an event,
// or fully undone.
int CallMemberVideoService::startMemberVideo_ssrc(const char* conferenceNo, const char* member, int mediaSourceType,
                                                  intptr_t view, uint32_t ssrc, int width, int height,
                                                  const char* crypto, const char* cryptoKey) {
  QX_TRACE_INFO("conferenceNo=%s,member=%s,mediaSourceType=%d,view=%ld,ssrc=%u,width=%d,height=%d,crypto=%s\n",
                OrEmpty(conferenceNo), OrEmpty(member), mediaSourceType, static_cast<long>(view), ssrc, width, height,
                OrEmpty(crypto));
  if (Empty(member)) {
    QX_TRACE_ERR("request video failed, member no is null, check it!\n");
    return err::kVideoMissingArgument;
  }
  if (view == 0) {
    QX_TRACE_ERR("request video failed, video window is null, check it!\n");
    return err::kVideoMissingArgument;
  }
  if (Empty(conferenceNo)) {
    QX_TRACE_ERR("request video failed, conferenceNo is null, check it!\n");
    return err::kVideoMissingArgument;
  }
  if (ssrc == 0) {
    QX_TRACE_ERR("request video failed, 0==ssrc, check it!\n");
    return err::kVideoMissingArgument;
  }
  // Arguments are settled before StartMedia, so a faulty call does not bring the media up.
  if (TooLong(conferenceNo, kMvSsrcConferenceMax) || TooLong(member, kMvMemberMax) ||
      TooLong(crypto, kMvCryptoMax) || TooLong(cryptoKey, kMvKeyMax))
    return err::kCallBadArgument;
  if (!Empty(crypto) && SrtpSuiteNumber(crypto) == 0) {
    QX_TRACE_ERR("crypto not ok\n");
    return err::kVideoSrtpSuite;
  }
  calls_.StartMedia();
  const MemberVideoEngine layer = Layer();
  if (NoWindow(layer, view)) {
    QX_TRACE_ERR("request video failed, the window names no window of the display\n");
    return err::kEngineNoWindow;
  }
  // The call (looked up on the call-event thread, never under the member-video lock, which that
  // thread takes when a call ends) and the codec first: a start that cannot succeed makes no
  // channel.
  ConferenceCallMedia call;
  // Only 2 selects the shared screen; every other value takes the call's camera ports and address.
  // A local port of 0 means the call has no such medium, and the start is refused just as if there
  // were no call.
  const bool share = mediaSourceType == 2;
  if (!calls_.FindConferenceCall(conferenceNo, &call) || (share ? call.sharePort : call.videoPort) == 0) {
    QX_TRACE_ERR("conferenceNo=%s not find call\n", conferenceNo);
    return err::kVideoNoCall;
  }
  std::vector<CallEventRecord> events;
  {
    std::lock_guard<std::mutex> g(mu_);
    // The search and the insert at the end happen under one lock, so two threads starting the same
    // stream cannot both get through.
    if (FindSsrc(conferenceNo, member, mediaSourceType) != videoConferenceSSRC_.end()) {
      QX_TRACE_ERR("[ERROR]  %s is  not stop !", member);
      return err::kVideoStarted;
    }
    // No answer names a payload type in this form, so the codec is fixed at 120. That also allows
    // it to be set before receiving starts, which the address form cannot do.
    std::unique_ptr<VideoCodec> codec = calls_.GetCodecInstVideo(kVp8PayloadType);
    if (!codec) {
      QX_TRACE_ERR("videoCodec is null,rtpPayloadVP8=%d \n", kVp8PayloadType);
      return err::kVideoNoVp8;
    }
    MemberBitRates(codec.get(), calls_.settings().videoBitrates());
    if (!layer) return err::kVideoNoChannel;
    VideoConferenceSsrcDescription d;
    d.conferenceNo = conferenceNo;
    d.member = member;
    d.mediaSourceType = mediaSourceType;
    d.view = view;
    d.crypto = OrEmpty(crypto);
    d.cryptoKey = OrEmpty(cryptoKey);
    if (layer.channels->CreateMemberChannel(&d.channel) != 0 || d.channel < 0) {
      d.channel = -1;
      return err::kVideoNoChannel;
    }
    // The call holds these ports: the bind fails, and the request below shares the call's sockets.
    const int local = share ? call.sharePort : call.videoPort;
    layer.streams->SetLocalReceiver(d.channel, kMediaVideo, local, local + 1);
    const std::string& peer = share ? call.shareIp : call.videoIp;
    const int peerPort = share ? call.remoteSharePort : call.remoteVideoPort;
    layer.streams->SetSendDestination(d.channel, kMediaVideo, peer, peerPort, peerPort + 1);
    layer.streams->SetReceiveCodecVideo(d.channel, *codec);
    const bool nack = VideoNackOn(false, calls_.settings().videoRtcpNack(), true);
    layer.channels->SetMemberVideoNack(d.channel, nack);
    if (d.Srtp()) {
      const int suite = SrtpSuiteNumber(d.crypto);
      layer.channels->InitSrtp(d.channel, kMediaVideo);
      layer.channels->SetSrtpKey(d.channel, kMediaVideo, false, suite, d.cryptoKey);
      layer.channels->SetSrtpKey(d.channel, kMediaVideo, true, suite, d.cryptoKey);
      QX_TRACE_INFO("channel=%d,srtp suite=%d\n", d.channel, suite);
    }
    layer.views->AddRender(d.channel, view);
    // The stream's media type bits name the member's camera (1) or its shared screen (2).
    d.ssrc = ssrc;
    // These calls rewrite parts of the number the host passed. The record keeps the rewritten
    // value, which resetVideoConfWindow_ssrc later adjusts for a new size.
    SetSsrcMediaType(&d.ssrc, share ? 2 : 1);
    SetSsrcMediaAttribute(&d.ssrc, width, height, codec->maxFramerate);
    layer.options->SetRtpKeepalive(d.channel, kMediaVideo, codec->plType, kRtpKeepaliveSeconds);
    // Receiving starts only if the stream request was accepted. The result of StartSend is not
    // looked at, so rc reflects the request and the receive alone.
    int rc = layer.views->RequestRemoteSsrc(d.channel, d.ssrc);
    layer.streams->StartSend(d.channel, kMediaVideo);
    if (rc == 0) rc = layer.streams->StartReceive(d.channel, kMediaVideo);
    if (rc != 0) {
      QX_TRACE_ERR("member %s by ssrc did not start,ret=%d\n", member, rc);
      // The record was never stored, so the channel would be lost if it were not deleted here.
      TearDownSsrc(layer, d);
      return rc;
    }
    events.push_back(SsrcOutcome(kEvtMemberVideoResult, d));
    videoConferenceSSRC_[d.channel] = d;
  }
  Post(events);
  return 0;
}

int CallMemberVideoService::stopMemberVideo_ssrc(const char* conferenceNo, const char* member, int mediaSourceType,
                                                 bool erase) {
  if (Empty(member)) {
    QX_TRACE_ERR("stop video failed, member no is null, check it!\n");
    return err::kVideoMissingArgument;
  }
  if (Empty(conferenceNo)) {
    QX_TRACE_ERR("stop video failed, conferenceNo is null, check it!\n");
    return err::kVideoMissingArgument;
  }
  const MemberVideoEngine layer = Layer();
  std::vector<CallEventRecord> events;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = FindSsrc(conferenceNo, member, mediaSourceType);
    if (it == videoConferenceSSRC_.end() || !layer) {
      QX_TRACE_ERR("Cannot find specified video conference description \n");
      return err::kVideoNoRecord;
    }
    // Safe to do before the event is built, since SsrcOutcome reads neither the channel nor the
    // SSRC.
    TearDownSsrc(layer, it->second);
    events.push_back(SsrcOutcome(kEvtMemberVideoCancelled, it->second));
    // Without erase the record stays with channel -1. Such a record still makes
    // startMemberVideo_ssrc return kVideoStarted, and a second stop finds it, tears nothing down
    // and reports the cancel again.
    if (erase) videoConferenceSSRC_.erase(it);
  }
  Post(events);
  return 0;
}

int CallMemberVideoService::resetVideoConfWindow_ssrc(const char* conferenceNo, const char* member,
                                                      int mediaSourceType, int width, int height, intptr_t view) {
  const MemberVideoEngine layer = Layer();
  if (NoWindow(layer, view)) return err::kEngineNoWindow;
  std::lock_guard<std::mutex> g(mu_);
  auto it = FindSsrc(conferenceNo, member, mediaSourceType);
  // The test for a negative channel catches records kept by a stop without erase, which no longer
  // have a channel to draw or request on.
  if (it == videoConferenceSSRC_.end() || !layer || it->second.channel < 0) {
    QX_TRACE_ERR("Cannot find specified video conference description \n");
    return err::kVideoNoRecord;
  }
  VideoConferenceSsrcDescription& d = it->second;
  d.view = view;
  layer.views->StopRender(d.channel, -1);
  if (view != 0) layer.views->AddRender(d.channel, view);
  // A negative width or height changes only the window: -1 by -1 keeps the size asked for before,
  // while 640 by 360 is written into the SSRC and requested anew. The result of that request is
  // not returned.
  if (width >= 0 && height >= 0) {
    SetSsrcMediaAttribute(&d.ssrc, width, height, kSsrcFrameRate);
    layer.views->RequestRemoteSsrc(d.channel, d.ssrc);
  }
  return 0;
}

int CallMemberVideoService::setVideoConfShow_ssrc(const char* conferenceNo, const char* member, int mediaSourceType,
                                                  bool show) {
  const MemberVideoEngine layer = Layer();
  std::lock_guard<std::mutex> g(mu_);
  auto it = FindSsrc(conferenceNo, member, mediaSourceType);
  if (it == videoConferenceSSRC_.end() || !layer || it->second.channel < 0) return err::kVideoNoRecord;
  VideoConferenceSsrcDescription& d = it->second;
  layer.views->StopRender(d.channel, -1);
  // The window in the record survives hiding, so it is attached again without a new stream
  // request.
  if (show && d.view != 0) layer.views->AddRender(d.channel, d.view);
  return 0;
}

int CallMemberVideoService::setVideoConfRtpDump_ssrc(const char* conferenceNo, const char* member,
                                                     int mediaSourceType, bool start, const char* fileName) {
  const MemberVideoEngine layer = Layer();
  std::lock_guard<std::mutex> g(mu_);
  auto it = FindSsrc(conferenceNo, member, mediaSourceType);
  if (it == videoConferenceSSRC_.end() || !layer || it->second.channel < 0) return err::kVideoNoRecord;
  const int channel = it->second.channel;
  return start ? layer.dumps->StartRtpDump(channel, true, fileName, 0) : layer.dumps->StopRtpDump(channel, true, 0);
}

// ---- release ----

bool CallMemberVideoService::ReleaseLocked(const MemberVideoEngine& layer,
                                           const std::function<bool(const std::string&)>& match,
                                           std::vector<CallEventRecord>* events) {
  // The caller holds mu_ and posts the events after releasing it. Both maps are searched with the
  // same test, and the result says whether either had a match.
  bool found = false;
  for (auto it = videoConferenceM_.begin(); it != videoConferenceM_.end();) {
    VideoConferenceDescription& d = it->second;
    if (!match(d.conferenceNo)) {
      ++it;
      continue;
    }
    found = true;
    calls_.StopTimer(d.timerId);
    d.state = kMemberVideoCanceling;
    // Without an engine no cancel can be sent and no channel deleted, but the record is still
    // dropped. Address-form records leave without an event here; only SSRC records add one.
    if (layer) {
      SendRequest(layer, d, true);
      TearDown(layer, d);
    }
    it = videoConferenceM_.erase(it);
  }
  for (auto it = videoConferenceSSRC_.begin(); it != videoConferenceSSRC_.end();) {
    if (!match(it->second.conferenceNo)) {
      ++it;
      continue;
    }
    found = true;
    if (layer) TearDownSsrc(layer, it->second);
    events->push_back(SsrcOutcome(kEvtMemberVideoCancelled, it->second));
    it = videoConferenceSSRC_.erase(it);
  }
  return found;
}

int CallMemberVideoService::releaseVideoConference(const char* conferenceNo) {
  QX_TRACE_INFO("conferenceNo=%s\n", OrEmpty(conferenceNo));
  if (Empty(conferenceNo)) return err::kVideoNoRecord;
  const MemberVideoEngine layer = Layer();
  std::vector<CallEventRecord> events;
  bool found;
  {
    std::lock_guard<std::mutex> g(mu_);
    // The whole number must match, ignoring case, unlike the search for a part in ReleaseForCall.
    found = ReleaseLocked(layer, [&](const std::string& c) { return SameText(c, conferenceNo); }, &events);
  }
  Post(events);
  return found ? 0 : err::kVideoNoRecord;
}

void CallMemberVideoService::releaseVideoConferenceALL() {
  const MemberVideoEngine layer = Layer();
  std::vector<CallEventRecord> events;
  {
    std::lock_guard<std::mutex> g(mu_);
    ReleaseLocked(layer, [](const std::string&) { return true; }, &events);
  }
  Post(events);
}

// Runs when a call ends, with the call's conference text. A record matches if its conference
// number occurs anywhere in that text, with case respected: "conf-1234" releases the records of
// "1234".
void CallMemberVideoService::ReleaseForCall(const std::string& callConference) {
  if (callConference.empty()) return;
  const MemberVideoEngine layer = Layer();
  std::vector<CallEventRecord> events;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (videoConferenceM_.empty() && videoConferenceSSRC_.empty()) return;
    ReleaseLocked(
        layer, [&](const std::string& c) { return !c.empty() && callConference.find(c) != std::string::npos; },
        &events);
  }
  Post(events);
}

// ---- reports ----

std::vector<CallEventRecord> CallMemberVideoService::RenderSizeEvents(int channel, int width, int height) {
  // Turns a new picture size on a channel into events and hands them back instead of posting them,
  // so the caller has to pass them on. A channel found in neither map gives an empty list.
  std::vector<CallEventRecord> events;
  std::lock_guard<std::mutex> g(mu_);
  auto it = videoConferenceM_.find(channel);
  // Other values of internalUsed give no event. With 0 the host hears the conference and member of
  // the request plus the server's address and port; with 1 it hears the original conference and
  // member, and param3 carries the source type.
  if (it != videoConferenceM_.end() && (it->second.internalUsed == 0 || it->second.internalUsed == 1)) {
    const VideoConferenceDescription& d = it->second;
    CallEventRecord r;
    r.code = kEvtRemoteVideoRatio;
    r.param1 = width;
    r.param2 = height;
    if (d.internalUsed == 0) {
      CopyEventText(r.callId, d.conferenceNo.c_str());
      r.param3 = 1;
      CopyEventText(r.text1, d.member.c_str());
      CopyEventText(r.text2, d.ip.c_str());
      r.param4 = d.port;
    } else {
      CopyEventText(r.callId, d.originalConferenceId.c_str());
      r.param3 = d.mediaSourceType;
      CopyEventText(r.text1, d.originalMember.c_str());
    }
    events.push_back(r);
  }
  auto s = videoConferenceSSRC_.find(channel);
  if (s != videoConferenceSSRC_.end()) {
    CallEventRecord r;
    r.code = kEvtRemoteVideoRatio;
    CopyEventText(r.callId, s->second.conferenceNo.c_str());
    r.param1 = width;
    r.param2 = height;
    r.param3 = 1;  // a conference member's picture
    CopyEventText(r.text1, s->second.member.c_str());
    events.push_back(r);
  }
  return events;
}

// Returns copies taken under the lock, in ascending order of channel, so the caller can read them
// freely but changes to them do not reach the service.
std::vector<VideoConferenceDescription> CallMemberVideoService::Records() {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<VideoConferenceDescription> out;
  for (const auto& [channel, d] : videoConferenceM_) out.push_back(d);
  return out;
}

// The list may hold records with channel -1, left by a stop without erase.
std::vector<VideoConferenceSsrcDescription> CallMemberVideoService::SsrcRecords() {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<VideoConferenceSsrcDescription> out;
  for (const auto& [channel, d] : videoConferenceSSRC_) out.push_back(d);
  return out;
}

// Must be called without mu_ held; the events go out in the order in which they were gathered.
void CallMemberVideoService::Post(const std::vector<CallEventRecord>& events) {
  for (const CallEventRecord& r : events) calls_.PostEvent(r);
}

}  // namespace qx::call
