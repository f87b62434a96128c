/*
 * Plays both surroundings of a call machine under test, the host with its server and the media
 * engine, and keeps what the machine asks of them. Outgoing packets are unwrapped from envelope to
 * call data and stored as SentSignal records; media requests become MediaCall records. In the
 * other direction PeerFrame and FrameOf build the bytes of a pushed signal, and FromPeer hands
 * such a frame to the machine. The recorded signals, events and media calls are guarded by a mutex
 * and read as copies, so a test can look at them while other threads add more.
 */
#include "call_fixture.h"

namespace calltest {

// A packet that fails to decode at either level is still recorded, with callEvent 0 and empty
// strings, so it shows up in the count of sent signals. Decoding happens before the lock is taken,
// which is then held only for the append.
void RecordingHost::PutCallPacket(const ProtoMessageItem& packet, bool front) {
  SentSignal s;
  s.front = front;
  MsgLiteInner env;
  if (TProtobufCoder::DecodeMessage(&env, packet.data(), packet.dataLen()) == 0 &&
      TProtobufCoder::DecodeMessage(&s.data, env.data()) == 0) {
    s.callEvent = s.data.callevent();
    s.callId = s.data.callid();
    s.caller = s.data.caller();
    s.called = s.data.called();
    s.cause = s.data.cause();
    s.userData = s.data.userdata();
    s.router = env.protorouter();
    s.hasSdp = s.data.has_sdp();
  }
  std::lock_guard<std::mutex> g(mu_);
  sent.push_back(std::move(s));
}

std::vector<uint32_t> RecordingHost::SentEvents() {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<uint32_t> out;
  for (const auto& s : sent) out.push_back(s.callEvent);
  return out;
}

std::vector<CallEventRecord> RecordingHost::EventsOf(int code) {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<CallEventRecord> out;
  for (const auto& e : events)
    if (e.code == code) out.push_back(e);
  return out;
}

std::vector<SentSignal> RecordingHost::Sent() {
  std::lock_guard<std::mutex> g(mu_);
  return sent;
}

std::vector<CallEventRecord> RecordingHost::Events() {
  std::lock_guard<std::mutex> g(mu_);
  return events;
}

// Forgets signals and events only: digits, media data, peer-to-peer commands and share sizes stay,
// and serials go on counting.
void RecordingHost::Clear() {
  std::lock_guard<std::mutex> g(mu_);
  sent.clear();
  events.clear();
}

// Extra codecs go last, so the three fixed ones keep their positions whatever a test adds.
std::vector<AudioCodec> RecordingMedia::AudioCodecs() {
  AudioCodec pcmu{0, "PCMU", 8000, 160, 1, 64000};
  AudioCodec opus{111, "opus", 16000, 320, 1, 32000};
  AudioCodec dtmf{101, "telephone-event", 8000, 160, 1, 0};
  std::vector<AudioCodec> all = {pcmu, opus, dtmf};
  all.insert(all.end(), extraAudio.begin(), extraAudio.end());
  return all;
}

std::vector<VideoCodec> RecordingMedia::VideoCodecs() {
  VideoCodec h264;
  h264.name = "H264";
  h264.plType = 100;
  h264.width = 640;
  h264.height = 480;
  return {h264};
}

// Audio and video share one counter, so a channel number is unique across both kinds. A forced
// failure uses up no number and leaves *channel unwritten: with createFailures at 1, the first
// call returns -1 and the second gets channel 0. The records are appended directly because Rec
// would lock the same non-recursive mutex again; they are therefore kept even when keepRecords is
// off.
int RecordingMedia::CreateChannel(MediaKind, int* channel) {
  std::lock_guard<std::mutex> g(mu_);
  if (createFailures > 0) {
    --createFailures;
    calls_.push_back({"create", -1, -1, {}});
    return -1;
  }
  *channel = next_++;
  calls_.push_back({"create", *channel, 0, {}});
  return 0;
}

// The result is 0 whether or not the call is kept, so an override can return it as the engine's
// success.
int RecordingMedia::Rec(const char* what, int channel, int a, const std::string& text) {
  if (!keepRecords) return 0;
  std::lock_guard<std::mutex> g(mu_);
  calls_.push_back({what, channel, a, text});
  return 0;
}

int RecordingMedia::SetSendCodecVideo(int channel, const VideoCodec& c) {
  {
    // This scope must end before Rec is called, since Rec takes the same mutex. Codecs are
    // appended, not replaced, so videoCodecs() shows the whole history.
    std::lock_guard<std::mutex> g(mu_);
    videoCodecs_.emplace_back(channel, c);
  }
  return Rec("vsendcodec", channel, c.plType);
}

int RecordingMedia::GetSendCodecVideo(int channel, VideoCodec* codec) {
  std::lock_guard<std::mutex> g(mu_);
  // Searching from the back finds the latest setting: a channel set to 640 wide and then to 320
  // wide gives the 320 one. A channel never set gives a default codec and -1.
  for (auto it = videoCodecs_.rbegin(); it != videoCodecs_.rend(); ++it)
    if (it->first == channel) {
      *codec = it->second;
      return 0;
    }
  *codec = VideoCodec();
  return -1;
}

std::vector<std::pair<int, VideoCodec>> RecordingMedia::videoCodecs() {
  std::lock_guard<std::mutex> g(mu_);
  return videoCodecs_;
}

// A refused request leaves no record. SelectScreen and SelectWindow compare this result with 0, so
// they return 1 for a recorded request.
int RecordingMedia::Desktop(const char* what, int channel, int a) {
  if (!desktop) return qx::err::kEngineNotSupported;
  return Rec(what, channel, a);
}

int RecordingMedia::AllocateDesktopCapture(int* id) {
  if (!desktop) return none_.AllocateDesktopCapture(id);
  *id = 7;
  return Rec("shareallocate", 7);
}

int RecordingMedia::ScreenList(int id, std::vector<int64_t>* ids) {
  if (!desktop) return none_.ScreenList(id, ids);
  *ids = screens;
  return static_cast<int>(screens.size());
}

// A windowError other than 0 wins over the list: the caller gets no windows and that value as the
// result. Otherwise the result is the number of windows.
int RecordingMedia::WindowList(int id, std::vector<ShareWindow>* list) {
  if (!desktop) return none_.WindowList(id, list);
  *list = windowError != 0 ? std::vector<ShareWindow>() : windows;
  return windowError != 0 ? windowError : static_cast<int>(windows.size());
}

int RecordingMedia::DesktopCaptureSize(int id, int* width, int* height) {
  if (!desktop) return none_.DesktopCaptureSize(id, width, height);
  *width = desktopWidth;
  *height = desktopHeight;
  return 0;
}

int RecordingMedia::Count(const std::string& what) {
  std::lock_guard<std::mutex> g(mu_);
  int n = 0;
  for (const auto& c : calls_) n += c.what == what;
  return n;
}

std::vector<MediaCall> RecordingMedia::calls() {
  std::lock_guard<std::mutex> g(mu_);
  return calls_;
}

std::string PeerFrame(const CallMsg& msg, bool withCallType) {
  // Build the signal as a client would send it, then strip the serial, as the server does.
  QXProtolBufCallLayer layer;
  // A signal the layer does not encode gives an empty frame, which FromPeer would pass on with
  // size 0.
  if (layer.SendDataProcess(1, msg) != 0 || !layer.m_Packet.hasData()) return std::string();
  MsgLiteInner env;
  TProtobufCoder::DecodeMessage(&env, layer.m_Packet.data(), layer.m_Packet.dataLen());
  env.clear_clientno();
  CallEventDataInner data;
  TProtobufCoder::DecodeMessage(&data, env.data());
  // The server tells the receiver the call type in callType (requestCallType is the caller's ask).
  if (data.has_requestcalltype() && withCallType) data.set_calltype(data.requestcalltype());
  // Only the type as told to the receiver is removed; a requestCallType in the signal stays, so
  // the machine can be shown a push that carries the caller's ask alone.
  if (!withCallType) data.clear_calltype();
  // Signals that map back to the receive ids.
  TProtobufCoder inner;
  // The envelope holds the call data as encoded bytes, so the data must be complete and encoded
  // before the envelope is; a later change to it would not reach the frame.
  inner.EncodeMessage(data);
  env.set_data(std::string(inner.Encoded()));
  TProtobufCoder outer;
  outer.EncodeMessage(env);
  return std::string(outer.Encoded());
}

// Bypasses CallMsg and the call layer, so the fields arrive exactly as the test set them, with no
// call type filled in.
std::string FrameOf(const CallEventDataInner& data) {
  TProtobufCoder inner;
  inner.EncodeMessage(data);
  MsgLiteInner env;
  env.set_type(127);
  env.set_data(std::string(inner.Encoded()));
  TProtobufCoder outer;
  outer.EncodeMessage(env);
  return std::string(outer.Encoded());
}

// Only reports the frame; where the machine is stepped by hand, the caller still has to run its
// queue for queued work to take effect.
void FromPeer(QXCallStateMachine& machine, uint32_t id, int32_t status, std::unique_ptr<qx::SdpSession> sdp,
              const std::string& callId) {
  CallMsg m(id, status);
  m.m_callId = callId;
  m.m_Caller = "bob";
  m.m_Called = "alice";
  m.m_pData = std::move(sdp);
  const std::string f = PeerFrame(m);
  machine.TcpProtolBufEventReport(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()));
}

// The key is used only with savp. PeerSdp(4000) offers "m=audio 4000 RTP/AVP 0 106"; its
// telephone-event is 106 while RecordingMedia lists 101, so a test can tell whose number was used.
// The attributes follow the m= line because that makes them belong to the audio.
std::unique_ptr<qx::SdpSession> PeerSdp(int port, bool savp, const std::string& key) {
  auto s = std::make_unique<qx::SdpSession>();
  std::string text =
      "v=0\r\no=- 1 1 IN IP4 10.0.0.2\r\ns=peer\r\nc=IN IP4 10.0.0.2\r\nt=0 0\r\nm=audio " + std::to_string(port) +
      (savp ? " RTP/SAVP" : " RTP/AVP") + " 0 106\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:106 telephone-event/8000\r\n";
  if (savp) text += "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "\r\n";
  text += "a=sendrecv\r\n";
  s->parse(text);
  return s;
}

// The user id, the address and inline delivery are set before InitManual, so they already hold
// when the machine starts.
std::unique_ptr<QXCallStateMachine> ManualMachine(CallMachineHost* host, std::unique_ptr<CallMedia> media) {
  auto m = std::make_unique<QXCallStateMachine>(host, std::move(media));
  m->SetInlineEvents(true);
  m->setLocalUserId("alice");
  m->SetLocalIP("10.0.0.1");
  m->InitManual();
  return m;
}

}  // namespace calltest
