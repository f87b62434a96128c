// A call's own camera video: the camera opened and started during set-up, its picture sized
// into the send codec when the talk starts, the imitation packets that keep the video path
// open when there is no camera, and the engine's report of the remote picture's size.
#include <chrono>
#include <cstring>

#include "call/call_codes.h"
#include "call/call_media.h"
#include "call/call_session.h"
#include "call/call_state_machine.h"
#include "call/call_video_rules.h"
#include "foundation/trace.h"

namespace qx::call {

namespace {

// A configured rotation wins; -1 means none is set and the engine is asked. The 0 set beforehand
// stands if the engine writes nothing.
int Orientation(CallMedia& media, const CurrentCamera& camera) {
  if (camera.rotation != -1) return camera.rotation;
  int orientation = 0;
  media.CameraOrientation(camera.id.c_str(), &orientation);
  return orientation;
}

}  // namespace

// Opens the current camera and ties it to the call's video channel. It returns nothing: success
// shows as m_deviceidCapture >= 0, which StartCameraStream and RestartCamera check afterwards.
// With a capture already held it does nothing, so a second call doesn't open the camera twice.
void QXcallsession::StartCamera() {
  QXCallStateMachine& m = *machine_;
  CallMedia* layer = WithDevices(*m.media());
  if (!layer || m_video.channel < 0 || m_deviceidCapture >= 0) return;
  // Held until the method returns, so a caller must not hold the camera lock already: a std::mutex
  // can't be locked again by its own thread.
  std::lock_guard<std::mutex> lock(m.devices().CameraLock());
  CurrentCamera camera;
  if (!m.devices().GetCurrentCameraInfo(&camera)) return;
  QX_TRACE_INFO("cameraInfo,m_channelidVideo=%d,index=%d,id=%s", m_video.channel.load(), camera.index,
                camera.id.c_str());
  int capture = -1;
  int ret = layer->AllocateCamera(camera.id.c_str(), static_cast<int>(camera.id.size()), &capture);
  if (ret < 0 || capture < 0) {
    QX_TRACE_ERR("<%-64s>QXML_allocate_capture_device,ret=%d,id=%s", m_callId.c_str(), ret, camera.id.c_str());
    return;
  }
  // The id is kept before the remaining steps. A failed connect or capture start below doesn't
  // clear it, so StopCamera can still find the capture and stop it.
  m_deviceidCapture = capture;
  layer->WatchCamera(capture);
  layer->SetBeautyFilter(capture, m.settings().beautyFilter());
  ret = layer->ConnectCamera(capture, m_video.channel);
  if (ret < 0) QX_TRACE_ERR("QXML_connect_capture_device,Open Camera:%s Failed!  \n", camera.id.c_str());
  layer->RotateCapturedFrames(capture, Orientation(*layer, camera));
  intptr_t remoteView = 0, localView = 0;
  int viewWidth = 0, viewHeight = 0;
  m.devices().Views(&remoteView, &localView, &viewWidth, &viewHeight);
  if (localView != 0) {
    ret = layer->SetLocalVideoWindow(capture, localView);
    QX_TRACE_INFO("QXML_set_local_video_window,ret=%d,deviceid=%d,m_localView=%ld", ret, capture,
                  static_cast<long>(localView));
  }
  CallCameraCapability capability;
  int fps = 0;
  // Capturing needs both a known capability and the local camera switched on. Otherwise the camera
  // stays allocated and connected, but no capture starts.
  if (m.devices().GetCurrentCameraCapability(&capability, &fps, capture) && m.devices().LocalCamera()) {
    ret = layer->StartCapture(capture, capability.width, capability.height, fps);
    // The last argument tells the cases apart: 1 is the engine's own report (OnCameraState), 2 a
    // capture that didn't start here, 3 a talk starting without a camera (StartCameraStream).
    if (ret != 0) m.CallEvt_NoCamera(capture, m_callId.c_str(), 2);
  }
}

// The counterpart of StartCamera: it also gives up the capture id, so a later StartCamera opens
// the camera afresh.
void QXcallsession::StopCamera() {
  CallMedia* layer = WithDevices(*machine_->media());
  if (!layer) return;
  std::lock_guard<std::mutex> lock(machine_->devices().CameraLock());
  // Taking the id and leaving -1 is one atomic step, so of two calls one stops the capture and the
  // other returns at the next line.
  const int capture = m_deviceidCapture.exchange(-1);
  if (capture < 0) return;
  if (m_video.channel >= 0) layer->StopRender(m_video.channel, capture);
  layer->SetBeautyFilter(capture, false);
  layer->StopCapture(capture);
}

// Starts the call's outgoing video at the talk's start. The caller's codec is changed in place:
// camera size, frame rate and bit rates are written into it before it goes to the engine.
void QXcallsession::StartCameraStream(VideoCodec* codec) {
  QXCallStateMachine& m = *machine_;
  CallMedia* media = m.media();
  CallMedia* layer = WithDevices(*media);
  const int video = m_video.channel;
  // A relay already carries the video (the talk's start pointed the channel at it).
  const bool relayed = m_pCallProxy && !m_pCallProxy->relay(QXcallProxy::kVideoRtp).ip.empty();
  if (!layer) {
    // An engine without devices feeds the channel itself.
    ApplyBitRates(codec, m.settings().videoBitrates());
    media->SetSendCodecVideo(video, *codec);
    media->SetRtpKeepalive(video, kMediaVideo, codec->plType, kRtpKeepaliveSeconds);
    // Setting the peer's address here would replace the relay's. Without a relay the channel sends
    // to the peer's port and the one after it, for example 4000 and 4001.
    if (!relayed)
      media->SetSendDestination(video, kMediaVideo, m_video.remoteIp, m_video.remotePort, m_video.remotePort + 1);
    media->StartSend(video, kMediaVideo);
    return;
  }
  CurrentCamera camera;
  bool haveCamera = m.devices().GetCurrentCameraInfo(&camera);
  if (haveCamera) {
    QX_TRACE_INFO("cameraInfo,m_channelidVideo=%d,index=%d,id=%s", video, camera.index, camera.id.c_str());
    StartCamera();
    // A camera that is listed but couldn't be opened counts as no camera, so the call falls back
    // to the imitation packets below.
    haveCamera = m_deviceidCapture >= 0;
  }
  if (haveCamera) {
    CallCameraCapability capability;
    int fps = 0;
    // Without a capability the codec keeps the size, frame rate and bit rates the caller passed
    // in.
    if (m.devices().GetCurrentCameraCapability(&capability, &fps, m_deviceidCapture)) {
      const VideoSize size =
          CameraSize(capability.width, capability.height, camera.scale, Orientation(*layer, camera), camera.alignment);
      codec->width = static_cast<uint16_t>(size.width);
      codec->height = static_cast<uint16_t>(size.height);
      // The field holds 8 bits, so the frame rate must stay below 256; width and height have 16
      // bits each.
      codec->maxFramerate = static_cast<uint8_t>(fps);
      ApplyBitRates(codec, m.settings().videoBitrates());
    }
  } else {
    QX_TRACE_WARN("cameraInfo is NULL,m_channelidVideo=%d", video);
  }
  // The picture's size and frame rate are written into the SSRC itself, so this must follow the
  // sizing of the codec above. An SSRC of 0 means the call has none, and the codec's simulcast
  // count is left alone.
  if (m_LocalSsrc != 0) {
    SetSsrcMediaType(&m_LocalSsrc, 1);
    SetSsrcMediaAttribute(&m_LocalSsrc, codec->width, codec->height, codec->maxFramerate);
    codec->numberOfSimulcastStreams = 2;
  }
  m_LocalSsrcShown = m_LocalSsrc;
  layer->SetLocalVideoSsrc(video, m_LocalSsrc);
  const int ret = media->SetSendCodecVideo(video, *codec);
  QX_TRACE_INFO("QXML_set_send_codec_video,m_channelidVideo=%d,ret=%d", video, ret);
  media->SetRtpKeepalive(video, kMediaVideo, codec->plType, kRtpKeepaliveSeconds);
  QX_TRACE_INFO("set,plType=%d,codecType=%d,width=%d ,height=%d,maxfps=%d,startBitrate=%u,minBitrate=%u,maxBitrate=%u\n",
                codec->plType, codec->codecType, codec->width, codec->height, codec->maxFramerate, codec->startBitrate,
                codec->minBitrate, codec->maxBitrate);
  if (!relayed)
    media->SetSendDestination(video, kMediaVideo, m_video.remoteIp, m_video.remotePort, m_video.remotePort + 1);
  if (haveCamera) {
    media->StartSend(video, kMediaVideo);
  } else {
    // Without a camera StartSend isn't called; the imitation sender gets its own copy of the
    // address and payload type instead.
    CallImitationSenders::Target target;
    target.callId = m_callId;
    target.channel = video;
    target.ip = m_video.remoteIp;
    target.port = m_video.remotePort;
    target.payloadType = codec->plType;
    if (m_pCallProxy) {
      const QXcallProxy::Relay& relay = m_pCallProxy->relay(QXcallProxy::kVideoRtp);
      // Through a relay the packets go to the relay's address, and the 10-byte header made from
      // the peer's address is put in front. Without a usable relay address and port they go
      // straight to the peer with no prefix.
      if (!relay.ip.empty() && relay.port > 0) {
        uint8_t header[10];
        QXcallProxy::setData(m_video.remoteIp.c_str(), m_video.remotePort, header, sizeof header);
        target.ip = relay.ip;
        target.port = relay.port;
        // The length is given explicitly because the header is binary and may contain zero bytes.
        target.prefix.assign(reinterpret_cast<const char*>(header), sizeof header);
      }
    }
    m.imitation().Start(target);
    m.CallEvt_NoCamera(m_deviceidCapture, m_callId.c_str(), 3);
  }
  intptr_t remoteView = 0, localView = 0;
  int viewWidth = 0, viewHeight = 0;
  m.devices().Views(&remoteView, &localView, &viewWidth, &viewHeight);
  if (remoteView != 0) layer->AddRender(video, remoteView);
  // The requested SSRC carries the size of the host's remote view, not that of the local camera,
  // while the frame rate is the send codec's.
  if (m_RemoteSsrc != 0) {
    SetSsrcMediaType(&m_RemoteSsrc, 1);
    SetSsrcMediaAttribute(&m_RemoteSsrc, viewWidth, viewHeight, codec->maxFramerate);
    layer->RequestRemoteSsrc(video, m_RemoteSsrc);
  }
}

// Unlike StopCamera this keeps m_deviceidCapture, so StartCamera alone would return at once
// afterwards; RestartCamera clears the id first.
void QXcallsession::StopCapture() {
  CallMedia* layer = WithDevices(*machine_->media());
  if (!layer || m_video.channel < 0) return;
  std::lock_guard<std::mutex> lock(machine_->devices().CameraLock());
  layer->StopRender(m_video.channel, m_deviceidCapture);
  if (m_deviceidCapture >= 0) layer->StopCapture(m_deviceidCapture);
}

// Opens the camera again in a running call and sets both the send and the receive codec anew. It
// returns false when the codec is missing, and true also when there are no devices or no video
// channel. `where` just labels the log lines.
bool QXcallsession::RestartCamera(const char* where) {
  QXCallStateMachine& m = *machine_;
  CallMedia* media = m.media();
  CallMedia* layer = WithDevices(*media);
  const int video = m_video.channel;
  if (!layer || video < 0) return true;
  auto codec = m.GetCodecInstVideo(m_video.ownPayload);
  if (!codec) {
    QX_TRACE_ERR("<%-64s>%s,videoCodec0 == NULL", m_callId.c_str(), where);
    SendInternalError(ERR_CALL_CODEC_MISSING);
    return false;
  }
  if (m_video.peerPayload >= 0) codec->plType = static_cast<uint8_t>(m_video.peerPayload);
  // The stopped capture stays with the engine; the camera is opened anew.
  {
    // The inner block releases the lock before StartCamera takes it again. The id must be -1 by
    // then, or StartCamera would take the camera for open.
    std::lock_guard<std::mutex> lock(m.devices().CameraLock());
    m_deviceidCapture = -1;
  }
  StartCamera();
  CurrentCamera camera;
  CallCameraCapability capability;
  int fps = 0;
  if (m_deviceidCapture >= 0 && m.devices().GetCurrentCameraInfo(&camera) &&
      m.devices().GetCurrentCameraCapability(&capability, &fps, m_deviceidCapture)) {
    const VideoSize size =
        CameraSize(capability.width, capability.height, camera.scale, Orientation(*layer, camera), camera.alignment);
    codec->width = static_cast<uint16_t>(size.width);
    codec->height = static_cast<uint16_t>(size.height);
    codec->maxFramerate = static_cast<uint8_t>(fps);
    ApplyBitRates(codec.get(), m.settings().videoBitrates());
  }
  intptr_t remoteView = 0, localView = 0;
  int viewWidth = 0, viewHeight = 0;
  m.devices().Views(&remoteView, &localView, &viewWidth, &viewHeight);
  if (remoteView != 0) layer->AddRender(video, remoteView);
  const int ret = media->SetSendCodecVideo(video, *codec);
  QX_TRACE_INFO("<%-64s>%s,QXML_set_send_codec_video,width=%d,height=%d,ret=%d", m_callId.c_str(), where, codec->width,
                codec->height, ret);
  // Sending uses the peer's payload type, while receiving depends on the side. With own 96 and
  // peer 102, both sides send 102; a caller or conference call receives 96, a called party 102.
  const int receive = (m_bCaller || !m_ConfNumber.empty()) ? m_video.ownPayload : m_video.peerPayload;
  if (receive >= 0) codec->plType = static_cast<uint8_t>(receive);
  // The same codec object is reused for receiving, so these changes must come after
  // SetSendCodecVideo.
  codec->numberOfSimulcastStreams = 0;
  media->SetReceiveCodecVideo(video, *codec);
  return true;
}

// ---- the machine's side ----

void QXCallStateMachine::OnRenderSize(int channel, int width, int height) {
  // With inline events the work is done on the calling thread; otherwise it is queued to the
  // notifier.
  if (inlineEvents_) {
    CallEvt_ReturnVideoWidthHeight(width, height, channel);
    return;
  }
  notifier_.Post([this, channel, width, height] { CallEvt_ReturnVideoWidthHeight(width, height, channel); });
}

void QXCallStateMachine::OnVideoConference(int channel, int status, int payloadType) {
  if (inlineEvents_) {
    memberVideo_.CallEvt_VideoConference(channel, status, payloadType);
    return;
  }
  // The answer sets keys and codecs and starts the picture on the engine: work of the call-event
  // thread, so that a host callback running on the notifier never holds a member's picture back.
  PostEventTask([this, channel, status, payloadType] {
    memberVideo_.CallEvt_VideoConference(channel, status, payloadType);
    return 0;
  });
}

void QXCallStateMachine::OnCameraState(int captureId, int state) {
  // The engine reports a capture that failed (or a camera that went away) with 1.
  if (state == 1) CallEvt_NoCamera(captureId, nullptr, 1);
}

// Finds the call that owns the channel, marks its remote video as arrived and tells the host the
// picture's size.
void QXCallStateMachine::CallEvt_ReturnVideoWidthHeight(int width, int height, int channel) {
  QX_TRACE_INFO("channelid=%d,width=%d,height=%d\n", channel, width, height);
  std::string callId;
  {
    // The lock covers just the search and the copy of the call id. The host is called after it is
    // released, so its callback doesn't run under the session lock.
    std::lock_guard<std::mutex> g(sessionLock_);
    QXcallsession* s = nullptr;
    // The current call is tried first; the map is searched when it doesn't own the channel.
    if (m_currentCall && m_currentCall->m_video.channel == channel) s = m_currentCall;
    for (auto it = m_sessionMap.begin(); it != m_sessionMap.end() && !s; ++it)
      if (it->second->m_video.channel == channel) s = it->second.get();
    if (s) {
      s->m_bRemoteVideoArrived = true;
      callId = s->m_callId;
    }
  }
  if (!host_) return;
  if (callId.empty()) {
    // A conference member's channel: the host hears the size with the member named.
    for (const CallEventRecord& r : memberVideo_.RenderSizeEvents(channel, width, height)) host_->DeliverCallEvent(r);
    return;
  }
  CallEventRecord r;
  r.code = kEvtRemoteVideoRatio;
  CopyEventText(r.callId, callId.c_str());
  r.param1 = width;
  r.param2 = height;
  host_->DeliverCallEvent(r);
}

}  // namespace qx::call
