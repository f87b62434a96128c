// Screen and window sharing: the service's desktop capture, its lists and selection, the share
// switch of a call under the floor rules, and the share video a call carries on its share
// channel. Host threads reach the sessions only through RunOnEventThread.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>

#include "call/call_codes.h"
#include "call/call_session.h"
#include "call/call_state_machine.h"
#include "call/call_video_rules.h"
#include "foundation/error_codes.h"
#include "foundation/trace.h"
#include "media/media_settings.h"

namespace qx::call {

namespace {

// The desktop size when the engine reports none.
constexpr int kDefaultDesktopWidth = 640;
constexpr int kDefaultDesktopHeight = 480;

// Copies at most limit bytes and at most N - 1, so the terminating zero has room in any case. A
// 70-byte title in a 64-byte field with the default limit keeps 63 bytes.
template <size_t N>
void CopyName(char (&field)[N], const std::string& text, size_t limit = N - 1) {
  const size_t n = std::min({text.size(), limit, N - 1});
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

WindowInfo ToWindowInfo(const ShareWindow& w) {
  // Cleared first, so the bytes after a short name are zero. getShareDeviceInfo copies the whole
  // field, not just the text.
  WindowInfo info{};
  info.id = static_cast<int64_t>(w.id);  // a 32-bit engine id, widened with its sign
  CopyName(info.name, w.title, kShareWindowNameBytes);
  return info;
}

// A new send codec for the share channel: a share SSRC is marked as share video of the codec's
// resolution class first.
void SendShareCodec(EngineStreams* media, QXcallsession* s, VideoCodec* codec) {
  // A zero SSRC means that no share SSRC was assigned: it is passed on unmarked and the codec's
  // stream count stays as it was.
  if (s->m_ShareSsrc != 0) {
    // The field is signed but the marking works on an unsigned value in place, so a copy is marked
    // and written back. Since this happens for each new codec, the mark follows every change of
    // resolution.
    uint32_t ssrc = static_cast<uint32_t>(s->m_ShareSsrc);
    SetSsrcMediaType(&ssrc, 2);
    SetSsrcMediaAttribute(&ssrc, codec->width, codec->height, codec->maxFramerate);
    s->m_ShareSsrc = static_cast<int32_t>(ssrc);
    codec->numberOfSimulcastStreams = 2;
  }
  media->SetLocalVideoSsrc(s->m_share.channel, static_cast<uint32_t>(s->m_ShareSsrc));
  media->SetSendCodecVideo(s->m_share.channel, *codec);
}

// A window (type 1) or a screen (any other type) on the desktop capture; 1 when the engine took it.
int SelectOnEngine(EngineDesktop* media, int device, int type, int64_t id) {
  // Narrowing the window id undoes the widening in ToWindowInfo: an engine id of -2 is listed as
  // the 64-bit -2 and comes back as -2. Screen ids stay 64 bits wide throughout.
  return type == kShareWindow ? media->SelectWindow(device, static_cast<int>(id)) : media->SelectScreen(device, id);
}

// The words are used only in traces, to tell which form of share a line belongs to.
const char* FormName(ShareForm form) {
  switch (form) {
    case ShareForm::kSlides: return "CISCO_DOUBLE_CURRENT_CALL";
    case ShareForm::kFloor: return "POLYCOM_DOUBLE_CURRENT_CALL";
    default: return "share";
  }
}

}  // namespace

// ---- ShareState ----

void ShareState::select(int type, int64_t id, int maxFps, float scale) {
  // Type and id are always taken, the other two only when usable. A rate of 60 or a scale of 0
  // keeps the earlier value, so a caller can change the target alone.
  std::lock_guard<std::mutex> g(mu_);
  selection_.type = type;
  selection_.id = id;
  if (maxFps >= 1 && maxFps <= 30) selection_.fps = maxFps;
  if (scale > 0) selection_.scale = scale;
}

bool ShareState::setDivision(int division) {
  // Checked before the lock and before any change, so a refused value leaves the earlier division
  // in force.
  if (division < 1) return false;
  std::lock_guard<std::mutex> g(mu_);
  sizing_.division = division;
  return true;
}

void ShareState::setScaleMode(int mode, int width, int height) {
  std::lock_guard<std::mutex> g(mu_);
  // Switching the mode off keeps the stored width and height. A later mode 1 with 0 by 0 therefore
  // returns to the last size given.
  if (mode != 1) {
    sizing_.scaleMode = 0;
    return;
  }
  sizing_.scaleMode = 1;
  if (width > 0 && height > 0) {
    sizing_.scaleWidth = width;
    sizing_.scaleHeight = height;
  }
}

// Uses the scale of the stored selection. ResizeShare and the stream starts call the other
// overload with a scale of their own.
VideoSize ShareState::SendSize(int width, int height) const { return SendSize(width, height, selection().scale); }

VideoSize ShareState::SendSize(int width, int height, float scale) const {
  // One copy is used for the whole calculation, so mode, size and division belong together even if
  // the host changes them meanwhile.
  const Sizing z = sizing();
  return ShareSize(width, height, z.scaleMode, z.scaleWidth, z.scaleHeight, scale, z.division);
}

// ---- lists and selection ----

int CallShareService::getShareScreenInfo(const int64_t** list) {
  calls_.StartMedia();
  EngineDesktop& media = calls_.Desktop();
  const int device = state_.deviceId();
  // The engine fills a local list first, so listMu is not held while the engine works.
  std::vector<int64_t> ids;
  const int n = media.ScreenList(device, &ids);
  {
    // The pointer handed out refers to the kept list and holds only until the next screen listing
    // replaces it. With no screens or an error, *list is not written, so a caller has to check the
    // count first.
    std::lock_guard<std::mutex> g(state_.listMu);
    state_.screens.clear();
    if (n > 0) {
      state_.screens = std::move(ids);
      state_.screens.resize(static_cast<size_t>(n));
      if (list) *list = state_.screens.data();
    }
  }
  int w = kDefaultDesktopWidth, h = kDefaultDesktopHeight;
  // The H.264 level we offer follows the desktop the share video is cut from; an engine without
  // a desktop leaves the level as it is rather than derive it from a size nothing captures.
  if (media.DesktopCaptureSize(device, &w, &h) == 0)
    calls_.settings().setLevelIdc(w, h, static_cast<float>(state_.selection().fps), 0);
  QX_TRACE_INFO("screen count=%d,width=%d,height=%d,m_iLevleIdc=%d", n, w, h, calls_.settings().levelIdc());
  return n;
}

int CallShareService::getShareWindowInfo(const WindowInfo** list) {
  calls_.StartMedia();
  EngineDesktop& media = calls_.Desktop();
  std::vector<ShareWindow> windows;
  const int n = media.WindowList(state_.deviceId(), &windows);
  std::lock_guard<std::mutex> g(state_.listMu);
  state_.windows.clear();
  if (n <= 0) return n;
  // Both the reported count and the real length bound the loop: a count of 5 with 3 entries yields
  // 3. The return value is then the number kept, not the number reported.
  for (int i = 0; i < n && i < static_cast<int>(windows.size()); ++i)
    state_.windows.push_back(ToWindowInfo(windows[static_cast<size_t>(i)]));
  if (list) *list = state_.windows.data();
  return static_cast<int>(state_.windows.size());
}

int CallShareService::getShareDeviceInfo(const ShareDeviceInfo** list) {
  calls_.StartMedia();
  EngineDesktop& media = calls_.Desktop();
  const int device = state_.deviceId();
  std::vector<int64_t> screens;
  std::vector<ShareWindow> windows;
  const int s = media.ScreenList(device, &screens);
  const int w = media.WindowList(device, &windows);
  QX_TRACE_INFO("screennum=%d,windownum=%d", s, w);
  // Taken only after both engine calls are done. Screens go in first and windows after them, and a
  // list that failed with a negative count adds nothing, so one failure does not hide the other
  // list.
  std::lock_guard<std::mutex> g(state_.listMu);
  state_.devices.clear();
  for (int i = 0; i < s && i < static_cast<int>(screens.size()); ++i) {
    ShareDeviceInfo d{};
    d.id = screens[static_cast<size_t>(i)];
    char name[64];
    // A screen has no title of its own, so the label comes from its id: screen 1 is shown as
    // "desktop 1".
    std::snprintf(name, sizeof name, "desktop %lld", static_cast<long long>(d.id));
    CopyName(d.name, name);
    d.type = kShareScreen;
    state_.devices.push_back(d);
  }
  for (int i = 0; i < w && i < static_cast<int>(windows.size()); ++i) {
    const WindowInfo info = ToWindowInfo(windows[static_cast<size_t>(i)]);
    ShareDeviceInfo d{};
    d.id = info.id;
    // Copies as many bytes as the target field has, so the name field of WindowInfo must be at
    // least that long. Keep the two sizes in step.
    std::memcpy(d.name, info.name, sizeof d.name);
    d.type = kShareWindow;
    state_.devices.push_back(d);
  }
  const int total = static_cast<int>(state_.devices.size());
  if (total > 0 && list) *list = state_.devices.data();
  return total;
}

int CallShareService::getShareDeviceInfo(std::vector<ShareDeviceEntry>* list) {
  // The typed null picks the pointer overload, which refreshes the kept list; a bare nullptr could
  // not tell the overloads apart.
  const int n = getShareDeviceInfo(static_cast<const ShareDeviceInfo**>(nullptr));
  list->clear();
  // The kept list itself, not a pointer to it: another thread may have listed again since.
  std::lock_guard<std::mutex> g(state_.listMu);
  for (const ShareDeviceInfo& d : state_.devices)
    list->push_back({d.id, std::string(d.name, strnlen(d.name, sizeof d.name)), d.type});
  // Counts what was copied, which can differ from n if another thread has listed again in between.
  return n > 0 ? static_cast<int>(list->size()) : n;
}

int CallShareService::getShareScreenInfo(std::vector<int64_t>* ids) {
  const int n = getShareScreenInfo(static_cast<const int64_t**>(nullptr));
  std::lock_guard<std::mutex> g(state_.listMu);
  *ids = state_.screens;
  return n;
}

int CallShareService::getShareWindowInfo(std::vector<ShareDeviceEntry>* windows) {
  const int n = getShareWindowInfo(static_cast<const WindowInfo**>(nullptr));
  windows->clear();
  std::lock_guard<std::mutex> g(state_.listMu);
  for (const WindowInfo& w : state_.windows)
    windows->push_back({w.id, std::string(w.name, strnlen(w.name, sizeof w.name)), kShareWindow});
  return n;
}

int CallShareService::getShareDeviceSize(int type, int64_t id, int* width, int* height) {
  calls_.StartMedia();
  EngineDesktop& media = calls_.Desktop();
  const int device = state_.deviceId();
  // The engine measures only what is selected, so the shared capture device is pointed at the
  // target first. The stored selection is not touched, and setLocalShareDevice applies that one
  // again when sharing is switched on.
  SelectOnEngine(&media, device, type, id);
  const int ret = media.DesktopCaptureSize(device, width, height);
  QX_TRACE_INFO("ret=%d,type= %d ,id=%lld,width=%d,height=%d\n", ret, type, static_cast<long long>(id),
                width ? *width : 0, height ? *height : 0);
  return ret;
}

int CallShareService::SelectShareTarget(int type, int64_t id, int maxFps, float scale) {
  // The choice is stored whether or not the engine took it, so the return value is the caller's
  // only sign of a refusal.
  const int selected = SelectOnEngine(&calls_.Desktop(), state_.deviceId(), type, id);
  state_.select(type, id, maxFps, scale);
  return selected;
}

int CallShareService::selectShareDevice(int type, int64_t id, int maxFps, float scale) {
  calls_.StartMedia();
  QX_TRACE_INFO("type= %d ,id=%lld,maxFps=%d,scale=%f\n", type, static_cast<long long>(id), maxFps,
                static_cast<double>(scale));
  const int selected = SelectShareTarget(type, id, maxFps, scale);
  // A share already running gets a codec that fits the new target. This must also work when called
  // on the event thread, since setLocalShareDevice reaches it from inside its own task there.
  calls_.RunOnEventThread([this] {
    EngineStreams& streams = calls_.Streams();
    EngineDesktop& desktop = calls_.Desktop();
    QXcallsession* s = calls_.EventThreadCall(std::string());
    // With no call or no share stream there is no codec to change. The stored selection is enough,
    // as StartShareStream reads it later.
    if (!s || s->m_deviceidShare < 0) return 0;
    const int t = s->m_CallType;
    // Types 6 and 8 carry share video only in the dual-stream phase, and type 7 only in the
    // video-talk phase. Before that, the channel's codec is left alone; other types have no such
    // condition.
    if (((t == 6 || t == 8) && s->m_renegotiation != Renegotiation::kDualStream) ||
        (t == 7 && s->m_renegotiation != Renegotiation::kVideoTalk)) {
      QX_TRACE_INFO("callid=%s,POLYCOM_DOUBLE_CURRENT_CALL, not TalkSubStat_PolycomDoubleCurrent \n",
                    s->m_callId.c_str());
      return 0;
    }
    VideoCodec codec;
    streams.GetSendCodecVideo(s->m_share.channel, &codec);
    QX_TRACE_INFO("callid=%s,get_send_codec_video,plType=%d,width=%d,height=%d,maxfps=%d", s->m_callId.c_str(),
                  codec.plType, codec.width, codec.height, codec.maxFramerate);
    // An all-zero codec means that the channel gave back no send codec, so there is nothing to
    // adapt.
    if (codec.plType == 0 && codec.width == 0 && codec.height == 0 && codec.maxFramerate == 0) {
      QX_TRACE_ERR("callid=%s, tempVideoCodec err \n", s->m_callId.c_str());
      return 0;
    }
    // The defaults stand in if the engine writes no size, so the calculation below never starts
    // from unset values.
    int w = kDefaultDesktopWidth, h = kDefaultDesktopHeight;
    desktop.DesktopCaptureSize(s->m_deviceidShare, &w, &h);
    const VideoSize size = state_.SendSize(w, h);
    QX_TRACE_INFO("QXML_get_desktop_capture_size,m_deviceidShare=%d,width=%d,height=%d\n", s->m_deviceidShare.load(),
                  size.width, size.height);
    codec.width = static_cast<uint16_t>(size.width);
    codec.height = static_cast<uint16_t>(size.height);
    codec.maxFramerate = static_cast<uint8_t>(state_.selection().fps);
    // Comes after size and frame rate because it is handed the codec as a whole; the other places
    // that build a share codec keep the same order.
    ApplyBitRates(&codec, calls_.settings().videoBitrates());
    SendShareCodec(&streams, s, &codec);
    desktop.WatchShareWindow(s->m_deviceidShare, s->m_share.channel);
    return 0;
  });
  return selected;
}

int CallShareService::setShareDeviceCodecDivision(int division) {
  // The send size is cut to a multiple of the division: 0 or less cannot be one.
  if (!state_.setDivision(division)) return err::kCallBadArgument;
  return 0;
}

int CallShareService::setShareScaleMode(int mode, int width, int height) {
  // There is no failing input here: any mode other than 1 switches scaling off, and a size that is
  // not positive keeps the earlier one.
  state_.setScaleMode(mode, width, height);
  return 0;
}

int CallShareService::getLocalShareDevice(bool* on) {
  if (!on) return err::kCallBadArgument;
  *on = state_.localShare();
  return 0;
}

int CallShareService::setScreenShareActivity(void* activity) {
  calls_.StartMedia();
  const int ret = calls_.Desktop().SetScreenShareActivity(state_.deviceId(), activity);
  QX_TRACE_ERR("setScreenShareActivity,ret=%d", ret);
  return ret;
}

// ---- the share switch of a call ----

int CallShareService::setLocalShareDevice(const std::string& callId, bool on) {
  calls_.StartMedia();
  QX_TRACE_INFO("callid= %s ,on=%d\n", callId.c_str(), on ? 1 : 0);
  // Set before the task runs, and even when there is no call. StartShareStream reads this flag, so
  // a stream that comes up later starts the capture by itself.
  state_.setLocalShare(on);
  const int ret = calls_.RunOnEventThread([this, callId, on] {
    EngineDesktop& media = calls_.Desktop();
    QXcallsession* s = calls_.EventThreadCall(callId);
    // An empty id with no call is fine, as the switch is then just remembered. An id that was
    // given but matches no call is an error.
    if (!s) return callId.empty() ? 0 : err::kCallBadArgument;
    const ShareState::Selection sel = state_.selection();
    const int device = s->m_deviceidShare;
    auto reselect = [&] {
      // The selection is kept whole, so the capture restarts on the screen or window chosen.
      return selectShareDevice(sel.type, sel.id, sel.fps, sel.scale);
    };
    // Floor messages are queued and not handled inside this task, so the capture change below
    // finishes before the state machine acts on them.
    auto floor = [&](int msgId) {
      calls_.PostCallMsgById(s->m_callId.c_str(), msgId, 0);
    };
    // The result is only traced. What the host gets back comes from the selection that follows.
    auto start = [&] {
      const int r = media.StartDesktopCapture(device, sel.fps);
      QX_TRACE_INFO("QXML_start_desktop_share_capture ret=%d,m_deviceidShare=%d", r, device);
    };
    auto stop = [&] {
      const int r = media.StopDesktopCapture(device);
      QX_TRACE_INFO("QXML_stop_desktop_share_capture ret=%d", r);
      return r;
    };
    const int t = s->m_CallType;
    const bool hasFloor = s->m_isBfcp != 0;
    // When switching on, this becomes the selection's result, which is 1 when the engine took the
    // target. When switching off, it is the engine's stop result, and it stays 0 if a stored
    // command is run instead.
    int result = 0;
    if (t == 6 || t == 8) {
      // These types share only under floor control, so without it the switch is refused before any
      // capture is touched.
      if (!hasFloor) return err::kCallShareRefused;
      if (!on) {
        result = stop();
        floor(CallMsg_User_FloorRelease);
      } else {
        // Capture starts now only if the second stream is already up. Otherwise the floor request
        // leads the way, and StartShareStream starts the capture when it sets up the stream.
        if (s->m_renegotiation == Renegotiation::kDualStream) start();
        result = reselect();
        floor(CallMsg_User_FloorRequest);
      }
    } else if (t == 7) {
      if (!on) {
        result = stop();
        // For type 7 floor control is optional: the capture is switched in any case, and the floor
        // messages are sent only if the peer takes part.
        if (hasFloor) floor(CallMsg_User_FloorRelease);
      } else {
        if (s->m_renegotiation == Renegotiation::kVideoTalk) start();
        result = reselect();
        if (hasFloor) floor(CallMsg_User_FloorRequest);
      }
    } else if (!on) {
      result = stop();
      QX_TRACE_INFO("QXML_stop_desktop_share_capture callid= %s ,on=%d\n", s->m_callId.c_str(), 0);
    } else if (!s->m_SipMessageCmdData.empty()) {
      // Moved out and cleared before it is processed, so the command runs once even if its
      // handling comes back to this session. The clear is needed because a moved-from string has
      // no guaranteed content.
      const std::string command = std::move(s->m_SipMessageCmdData);
      s->m_SipMessageCmdData.clear();
      calls_.SipMessageCmdDataProcess(-1, command.c_str());
    } else {
      // No command is waiting, so the capture starts directly and the stored target is applied to
      // it.
      const int r = media.StartDesktopCapture(device, sel.fps);
      QX_TRACE_ERR("QXML_start_desktop_share_capture ret=%d,m_deviceidShare=%d", r, device);
      result = reselect();
    }
    return result;
  });
  QX_TRACE_INFO("ret=%d", ret);
  return ret;
}

// ---- the share video of a call ----

bool QXcallsession::StartShareStream(ShareForm form) {
  QXCallStateMachine& m = *machine_;
  CallMedia* media = m.media();
  ShareState& share = m.share();
  const char* word = FormName(form);
  // From here on the session counts as sharing: selectShareDevice and StopShareStream both go by
  // this id being 0 or more.
  m_deviceidShare = share.deviceId();
  // The share uses the codec agreed for the camera video; only size, rates and payload type are
  // changed below.
  auto codec = m.GetCodecInstVideo(m_video.ownPayload);
  if (!codec) {
    QX_TRACE_ERR("<%-64s>%s videoCodec0 == NULL,codectype=%d", m_callId.c_str(), word, m_video.ownPayload);
    SendInternalError(ERR_CALL_CODEC_MISSING);
    return false;
  }
  // One copy serves the whole start, so size and frame rate come from the same selection even if
  // the host picks another target meanwhile.
  const ShareState::Selection sel = share.selection();
  // The floor-controlled stream starts small until the capture tells its size.
  int w = form == ShareForm::kFloor ? 320 : kDefaultDesktopWidth;
  int h = form == ShareForm::kFloor ? 240 : kDefaultDesktopHeight;
  // Connected before the size is asked for. If the engine reports no size, the start values above
  // remain, 320 by 240 for the floor form and 640 by 480 for the others.
  media->ConnectDesktopCapture(m_deviceidShare, m_share.channel);
  media->DesktopCaptureSize(m_deviceidShare, &w, &h);
  const VideoSize size = share.SendSize(w, h, sel.scale);
  QX_TRACE_INFO("<%-64s>%s,QXML_get_desktop_capture_size,m_deviceidShare=%d,width=%d,height=%d\n", m_callId.c_str(),
                word, m_deviceidShare.load(), size.width, size.height);
  codec->width = static_cast<uint16_t>(size.width);
  codec->height = static_cast<uint16_t>(size.height);
  codec->maxFramerate = static_cast<uint8_t>(sel.fps);
  ApplyBitRates(codec.get(), m.settings().videoBitrates());

  // False only for the answering side of a conference, which keeps the codec's own payload type
  // for sending. Everyone else sends with the type the peer asked for, if there is one.
  const bool ownSide = m_bCaller || m_ConfNumber.empty();
  const int streamPayload = form == ShareForm::kShare ? m_video.peerPayload : m_share.peerPayload;
  if (ownSide && streamPayload >= 0) codec->plType = static_cast<uint8_t>(streamPayload);
  // When the host has not switched sharing on, the stream is still set up, just without a running
  // capture. setLocalShareDevice can then start it at once.
  if (share.localShare()) media->StartDesktopCapture(m_deviceidShare, sel.fps);
  media->WatchShareWindow(m_deviceidShare, m_share.channel);
  const int ret = media->SetSendCodecVideo(m_share.channel, *codec);
  QX_TRACE_INFO("<%-64s>%s,QXML_set_send_codec_video,m_channelidShare=%d,ret=%d", m_callId.c_str(), word,
                m_share.channel.load(), ret);
  // Has to come before the payload type is replaced for receiving, as the keepalive belongs to the
  // sending side.
  media->SetRtpKeepalive(m_share.channel, kMediaVideo, codec->plType, kRtpKeepaliveSeconds);

  // The same codec object is now turned into the receive codec. On an incoming call outside a
  // conference, the slides form with a share peer payload of 98 receives 98; the offering side or
  // a conference receives its own video payload.
  int receive;
  if (form == ShareForm::kFloor)
    receive = 127;
  else if (m_bCaller || !m_ConfNumber.empty())
    receive = m_video.ownPayload;
  else
    receive = form == ShareForm::kShare ? m_video.peerPayload : m_share.peerPayload;
  if (receive >= 0) codec->plType = static_cast<uint8_t>(receive);
  // The stream count concerns sending only and is cleared before the codec is used for receiving.
  codec->numberOfSimulcastStreams = 0;
  media->SetReceiveCodecVideo(m_share.channel, *codec);

  // The share channel never goes through the media relay.
  const bool onVideoAddress = form == ShareForm::kShare;
  // The plain share form has no address of its own and uses the one agreed for video; the other
  // forms use the share address.
  const std::string& ip = onVideoAddress ? m_video.remoteIp : m_share.remoteIp;
  const int port = onVideoAddress ? m_video.remotePort : m_share.remotePort;
  media->SetSendDestination(m_share.channel, kMediaVideo, ip, port, port + 1);
  media->StartReceive(m_share.channel, kMediaVideo);
  media->StartSend(m_share.channel, kMediaVideo);
  const bool nack = VideoNackOn(m_bVideoNackNegotiated, m.settings().videoRtcpNack(), !m_ConfNumber.empty());
  if (nack) QX_TRACE_INFO("<%-64s>%s NACK start", m_callId.c_str(), word);
  media->SetVideoNack(m_share.channel, nack);
  return true;
}

bool QXcallsession::StartConferenceShare(const std::string& ip, int port, uint32_t shareSsrc) {
  QXCallStateMachine& m = *machine_;
  CallMedia* media = m.media();
  ShareState& share = m.share();
  // Unlike StartShareStream, the address comes from the caller and not from the peer's
  // description, and a missing codec returns false without an internal error, so the call itself
  // goes on.
  m_deviceidShare = share.deviceId();
  auto codec = m.GetCodecInstVideo(m_video.ownPayload);
  if (!codec) {
    QX_TRACE_ERR("<%-64s>SipMessageCmdDataProcess,videoCodec == NULL,codectype=%d", m_callId.c_str(),
                 m_video.ownPayload);
    // Payload 96 is the second choice when the agreed video payload has no codec. Only if that is
    // missing too does the share fail.
    codec = m.GetCodecInstVideo(96);
  }
  if (!codec) {
    QX_TRACE_ERR("<%-64s>SipMessageCmdDataProcess,videoCodec == NULL,defaultcodectype=%d", m_callId.c_str(), 96);
    return false;
  }
  const ShareState::Selection sel = share.selection();
  int w = kDefaultDesktopWidth, h = kDefaultDesktopHeight;
  media->ConnectDesktopCapture(m_deviceidShare, m_share.channel);
  media->DesktopCaptureSize(m_deviceidShare, &w, &h);
  const VideoSize size = share.SendSize(w, h, sel.scale);
  QX_TRACE_INFO("SipMessageCmdDataProcess,QXML_get_desktop_capture_size,m_deviceidShare=%d,width=%d,height=%d\n",
                m_deviceidShare.load(), size.width, size.height);
  codec->width = static_cast<uint16_t>(size.width);
  codec->height = static_cast<uint16_t>(size.height);
  codec->maxFramerate = static_cast<uint8_t>(sel.fps);
  ApplyBitRates(codec.get(), m.settings().videoBitrates());
  if (share.localShare()) media->StartDesktopCapture(m_deviceidShare, sel.fps);
  media->WatchShareWindow(m_deviceidShare, m_share.channel);
  // The receive codec is set while the codec still has our own payload type. The lines after it
  // switch to the peer's type for sending, so the order must stay.
  media->SetReceiveCodecVideo(m_share.channel, *codec);
  if ((m_bCaller || m_ConfNumber.empty()) && m_video.peerPayload >= 0)
    codec->plType = static_cast<uint8_t>(m_video.peerPayload);
  // Zero keeps the SSRC of an earlier share. It has to be stored before SendShareCodec, which
  // reads it from the session, marks it and hands it to the engine.
  if (shareSsrc != 0) m_ShareSsrc = static_cast<int32_t>(shareSsrc);
  SendShareCodec(media, this, codec.get());
  media->SetRtpKeepalive(m_share.channel, kMediaVideo, codec->plType, kRtpKeepaliveSeconds);
  media->SetSendDestination(m_share.channel, kMediaVideo, ip, port, port + 1);
  // Kept in the session as well, because no description has filled in this address.
  m_share.remoteIp = ip;
  m_share.remotePort = static_cast<uint16_t>(port);
  media->StartReceive(m_share.channel, kMediaVideo);
  media->StartSend(m_share.channel, kMediaVideo);
  media->SetVideoNack(m_share.channel, VideoNackOn(m_bVideoNackNegotiated, m.settings().videoRtcpNack(), !m_ConfNumber.empty()));
  return true;
}

// Each part checks its own id, so this may run for a share that is half set up or already stopped.
// The stream stops first, then the capture is detached and stopped.
void QXcallsession::StopShareStream() {
  CallMedia* media = machine_->media();
  if (m_share.channel >= 0) {
    media->StopReceive(m_share.channel, kMediaVideo);
    media->StopSend(m_share.channel, kMediaVideo);
  }
  if (m_deviceidShare >= 0) {
    if (m_share.channel >= 0) media->DisconnectDesktopCapture(m_share.channel);
    QX_TRACE_INFO("<%-64s>QXML_stop_desktop_share_capture before", m_callId.c_str());
    media->StopDesktopCapture(m_deviceidShare);
    // The host's switch is cleared with the stream, so a later share does not capture the desktop
    // until the host turns it on again.
    machine_->share().setLocalShare(false);
    QX_TRACE_INFO("<%-64s>QXML_stop_desktop_share_capture end,m_bEnableLocalShare=false", m_callId.c_str());
  }
  // Tells selectShareDevice that there is no share to adapt any more.
  m_deviceidShare = -1;
}

// ---- the shared area changed size ----

void CallShareService::OpenCapture(EngineDesktop& media) {
  int device = -1;
  const int ret = media.AllocateDesktopCapture(&device);
  // A failed allocation leaves -1 as the device, whatever the engine wrote, so no half-made id is
  // used later.
  state_.setDeviceId(ret == 0 ? device : -1);
  QX_TRACE_INFO("QXML_allocate_desktopShare_capture,ret=%d,m_ShareDeviceId=%d", ret, state_.deviceId());
  const int64_t* screens = nullptr;
  // The first screen becomes the starting target, so a share can begin before the host has chosen
  // one. Frame rate and scale are passed back as they are and stay the same.
  if (getShareScreenInfo(&screens) > 0 && screens) {
    const ShareState::Selection sel = state_.selection();
    SelectShareTarget(kShareScreen, screens[0], sel.fps, sel.scale);
  }
}

void CallShareService::ResizeShare(QXcallsession* s, int width, int height, float scale) {
  EngineStreams& media = calls_.Streams();
  const int channel = s->m_share.channel;
  // Uses the scale passed in with the event and not the stored one, and leaves the stored
  // selection unchanged.
  const VideoSize size = state_.SendSize(width, height, scale);
  VideoCodec codec;
  // Starts from the codec in use, so payload type and codec type survive and only size, frame rate
  // and bit rates are replaced.
  media.GetSendCodecVideo(channel, &codec);
  QX_TRACE_INFO("%s,get_send_codec_video,plType=%d,codecType=%d,width=%d,height=%d,maxfps=%d,startBitrate=%u,"
                "minBitrate=%u,maxBitrate=%u\n",
                "CallEvt_MediaShareWindowSizeChange", codec.plType, codec.codecType, codec.width, codec.height,
                codec.maxFramerate, codec.startBitrate, codec.minBitrate, codec.maxBitrate);
  codec.width = static_cast<uint16_t>(size.width);
  codec.height = static_cast<uint16_t>(size.height);
  codec.maxFramerate = static_cast<uint8_t>(state_.selection().fps);
  ApplyBitRates(&codec, calls_.settings().videoBitrates());
  QX_TRACE_INFO("%s,set_send_codec_video,width=%d,height=%d,maxfps=%d,startBitrate=%u,minBitrate=%u,maxBitrate=%u\n",
                "CallEvt_MediaShareWindowSizeChange", codec.width, codec.height, codec.maxFramerate,
                codec.startBitrate, codec.minBitrate, codec.maxBitrate);
  // Goes through the shared helper so that the SSRC is marked again for the new size. Setting the
  // codec alone would leave the old resolution class on it.
  SendShareCodec(&media, s, &codec);
}

}  // namespace qx::call
