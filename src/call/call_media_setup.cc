// The machine's media set-up: the engine's start with its codec tables, the camera list and the
// desktop capture, the codec copies a call takes, the local RTP ports, and the engine ids the
// services find a call by.
#include <strings.h>

#include "call/call_session.h"
#include "call/call_state_machine.h"
#include "foundation/trace.h"

namespace qx::call {

void QXCallStateMachine::InitMedia() {
  // Other threads wait until the media is ready; the sharing set-up below re-enters.
  std::lock_guard<std::recursive_mutex> init(mediaInitLock_);
  if (m_bInitMedia.exchange(true)) return;
  // The first call's peer-to-peer search needs the STUN server's address.
  if (m_settings.natP2P() && media_->HasPeerSockets()) StunServerForAgents();
  media_->SetEvents(this);
  std::vector<AudioCodec> audio = media_->AudioCodecs();
  for (AudioCodec& c : audio) {
    const char* n = c.name.c_str();
    if (strcasecmp(n, "PCMU") == 0 && c.channels == 1) c.pltype = 0;
    else if (strcasecmp(n, "G729") == 0) c.pltype = 18;
    else if (strcasecmp(n, "opus") == 0 && c.plfreq == 8000) c.pltype = 121;
    else if (strcasecmp(n, "opus") == 0 && c.plfreq == 16000) c.pltype = 122;
    else if (strcasecmp(n, "red") == 0) c.pltype = 116;
    else if (strcasecmp(n, "telephone-event") == 0) c.pltype = 106;
    QX_TRACE_INFO("m_audioCodecs,m_audioCodecsNum=%d,pName=%s,plType=%d,plfreq=%d,pacsize=%d ,channels=%d,rate=%d\n",
                  static_cast<int>(audio.size()), c.name.c_str(), c.pltype, c.plfreq, c.pacsize, c.channels, c.rate);
  }
  std::vector<VideoCodec> video = media_->VideoCodecs();
  for (VideoCodec& c : video) {
    if (strcasecmp(c.name.c_str(), "VP8") == 0) c.plType = 120;
    else if (strcasecmp(c.name.c_str(), "H264") == 0) c.plType = 96;
  }
  devices_.LoadCameras();
  {
    std::lock_guard<std::mutex> g(codecLock_);
    m_audioCodecs = std::move(audio);
    m_videoCodecs = std::move(video);
  }
  // The one desktop capture of every share stream, with the first screen selected.
  sharing_.OpenCapture(*media_);
}

std::unique_ptr<AudioCodec> QXCallStateMachine::GetCodecInst(int pltype) {
  QX_TRACE_DEBUG("pltype=%d", pltype);
  std::lock_guard<std::mutex> g(codecLock_);
  for (const AudioCodec& c : m_audioCodecs)
    if (c.pltype == pltype) return std::make_unique<AudioCodec>(c);
  return nullptr;
}

std::unique_ptr<VideoCodec> QXCallStateMachine::GetCodecInstVideo(int pltype) {
  std::lock_guard<std::mutex> g(codecLock_);
  for (const VideoCodec& c : m_videoCodecs)
    if (c.plType == static_cast<uint8_t>(pltype)) return std::make_unique<VideoCodec>(c);
  QX_TRACE_ERR(" return NULL");
  return nullptr;
}

uint16_t QXCallStateMachine::AllocLocalPort(int type) {
  std::lock_guard<std::mutex> g(portLock_);
  if (type < 0 || type > 2) return static_cast<uint16_t>(m_localPort);
  // Even ports of the range in turn (RTCP on the odd one above), audio and video alike, from
  // this process's random start: hosts on one machine seldom try the same pair, and a call never
  // takes the fixed port where a peer of another process's ended call may still be sending.
  // Past the last one it starts again at the first, so a caller that retries kLocalPortPairs
  // times has tried them all.
  m_localPort += 2;
  if (m_localPort > kLastLocalPort) m_localPort = kFirstLocalPort;
  return static_cast<uint16_t>(m_localPort);
}

bool QXCallStateMachine::FindCallMediaIds(const char* callId, CallMediaIds* ids) {
  if (callId == nullptr || *callId == '\0') return false;
  std::lock_guard<std::mutex> g(sessionLock_);
  QXcallsession* s = FindSessionLocked(callId);
  if (s == nullptr) return false;
  ids->recordingsEnded = s->m_audio.channel >= 0 && s->m_audio.channel == s->m_recordingsEndedChannel;
  ids->audio = s->m_audio.channel;
  ids->video = s->m_video.channel;
  ids->share = s->m_share.channel;
  ids->capture = s->m_deviceidCapture;
  return true;
}

bool QXCallStateMachine::FindDeviceCall(const char* callId, bool current, CallDeviceIds* out) {
  std::lock_guard<std::mutex> g(sessionLock_);
  QXcallsession* s = nullptr;
  if (callId == nullptr || *callId == '\0') s = current ? m_currentCall : nullptr;
  else s = FindSessionLocked(callId);
  if (!s) return false;
  out->callId = s->m_callId;
  out->state = s->m_stateShown;
  out->video = s->IsVideoCall();
  out->audioChannel = s->m_audio.channel;
  out->videoChannel = s->m_video.channel;
  out->shareChannel = s->m_share.channel;
  out->capture = s->m_deviceidCapture;
  out->shareCapture = s->m_deviceidShare;
  out->ssrc = s->m_LocalSsrcShown;
  return true;
}

bool QXCallStateMachine::FindConferenceCall(const std::string& conferenceNo, ConferenceCallMedia* out) {
  if (conferenceNo.empty()) return false;
  // The call-event thread writes a session's ports and conference id: they are read there.
  ConferenceCallMedia found;
  const int rc = RunOnEventThread([&] {
    std::lock_guard<std::mutex> g(sessionLock_);
    for (const auto& [id, s] : m_sessionMap) {
      if (s->m_ConfNumber.find(conferenceNo) == std::string::npos) continue;
      found.callId = id;
      found.videoPort = s->m_video.localPort;
      found.videoIp = s->m_video.remoteIp;
      found.remoteVideoPort = s->m_video.remotePort;
      found.sharePort = s->m_share.localPort;
      found.shareIp = s->m_share.remoteIp;
      found.remoteSharePort = s->m_share.remotePort;
      return 1;
    }
    return 0;
  });
  if (rc != 1) return false;
  *out = std::move(found);
  return true;
}

void QXCallStateMachine::SetCallCapture(const std::string& callId, int captureId) {
  std::lock_guard<std::mutex> g(sessionLock_);
  if (QXcallsession* s = FindSessionLocked(callId)) s->m_deviceidCapture = captureId;
}


void QXCallStateMachine::EndCallRecordings(QXcallsession* session) {
  recordings_.EndCallRecordings(session->m_audio.channel, session->m_video.channel, [&] {
    std::lock_guard<std::mutex> g(sessionLock_);
    session->m_recordingsEndedChannel = session->m_audio.channel;
  });
}

void QXCallStateMachine::OnShareWindowSize(int channel, int width, int height) {
  // An engine thread: the session is changed on the call-event thread.
  if (m_IsProcessing == kProcessRun && eventThread_.joinable() && !OnEventThread()) {
    PostEventTask([this, width, height, channel] {
      CallEvt_MediaShareWindowSizeChange(width, height, channel);
      return 0;
    });
    return;
  }
  CallEvt_MediaShareWindowSizeChange(width, height, channel);
}

void QXCallStateMachine::CallEvt_MediaShareWindowSizeChange(int width, int height, int channel) {
  QX_TRACE_INFO("CallEvt_MediaShareWindowSizeChange,channelid=%d,width=%d,height=%d\n", channel, width, height);
  QXcallsession* s = currentSession();
  if (!s || s->m_share.channel != channel) return;
  float scale = 1.0f;
  if (host_) host_->ShareWindowSizeChanged(s->m_callId, s->m_ConfNumber, width, height, &scale);
  QX_TRACE_INFO("ShareScale=%f\n", static_cast<double>(scale));
  sharing_.ResizeShare(s, width, height, scale);
}

}  // namespace qx::call
