// The machine's devices and views against the real engine on its test devices: the camera list
// and its selection, the camera's send size in a video call and as the selection turns it,
// speakers, microphones, volumes and mute, the per-call switches' refusals, and a video call
// without camera, which keeps its video path open with imitation packets.
#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "call/call_devices.h"
#include "call/call_media_layer.h"
#include "call/call_session.h"
#include "call_fixture.h"
#include "media/media_layer.h"
#include "support/udp_end.h"

using namespace calltest;

namespace {

using UdpPeer = qxtest::UdpEnd;

// An empty string stands for a timeout, so a caller can't tell it from an empty datagram; the
// callers here go by size and take both as nothing received.
std::string Receive(UdpPeer& peer, int ms) {
  std::vector<uint8_t> data;
  sockaddr_in from{};
  return peer.Receive(&data, &from, ms) ? std::string(data.begin(), data.end()) : std::string();
}

// The next datagram of `size` bytes within `ms`.
std::string ReceiveSized(UdpPeer& peer, size_t size, int ms) {
  // Datagrams of another size are taken off the socket and dropped, so a later wait won't see
  // them. The deadline is checked between receives of up to 100 ms, so the wait can overrun `ms`
  // by about that much.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string d = Receive(peer, 100);
    if (d.size() == size) return d;
  }
  return std::string();
}

// Unplugs the engine's test camera for the object's life.
struct NoCamera {
  // The variable belongs to the whole process, and the destructor removes it instead of restoring
  // an earlier value. Inside DevicesWithoutCamera this object would therefore plug the camera back
  // in when it goes.
  NoCamera() { setenv("QX_MEDIA_TEST_CAMERA", "0", 1); }
  ~NoCamera() { unsetenv("QX_MEDIA_TEST_CAMERA"); }
};

class Devices : public ::testing::Test {
 protected:
  void SetUp() override {
    QXMediaTestDevices devices = {};
    devices.enabled = true;
    devices.toneHz = 440;
    m_ = EngineMachine(&host_, devices);
    ASSERT_NE(nullptr, m_);
    // The cast is unchecked: it holds only while EngineMachine builds its machine on
    // LayerCallMedia. The pointer is borrowed through the machine, so it must not be used once m_
    // is reset.
    layer_ = &static_cast<LayerCallMedia*>(m_->media())->layer();
  }
  void TearDown() override {
    m_.reset();
    // The engine is the process's: leave it as the next test expects.
    layer_ = nullptr;
  }

  // Places call `id` and lets the peer answer with audio and, for a video call, H.264 video.
  void Talk(const std::string& id, int type, const UdpPeer& audio, const UdpPeer* video) {
    // makeCall only posts work; RunQueue carries it out on the test's thread. The session has to
    // exist before the answer below comes in, or the 200 would belong to no call.
    m_->makeCall(id, type, "bob", 0);
    m_->RunQueue();
    CallMsg ok(CallMsg_User_200OK);
    ok.m_callId = id;
    ok.m_Caller = "bob";
    ok.m_Called = "alice";
    ok.m_pData = std::make_unique<qx::SdpSession>();
    // The ports are those of the test's own sockets, so whatever the engine sends after the answer
    // arrives there. Without `video` the answer has no video section at all.
    std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=peer\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                      std::to_string(audio.port()) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n";
    if (video)
      sdp += "m=video " + std::to_string(video->port()) + " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=sendrecv\r\n";
    ok.m_pData->parse(sdp);
    const std::string f = PeerFrame(ok);
    // The answer enters as framed bytes through the entrance for network data, so decoding is
    // exercised too. `f` has to stay alive for the call, which gets a bare pointer into it.
    m_->TcpProtolBufEventReport(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()));
    m_->RunQueue();
  }

  // Releasing takes two steps: the machine sends its BYE, and the session goes when the peer's 200
  // for that call id comes in. Without the second half SessionCount would not be back at 0 here.
  void HangUp(const std::string& id) {
    m_->releaseCall(id, 0, 0);
    m_->RunQueue();
    CallMsg byeOk(CallMsg_User_200OK);
    byeOk.m_callId = id;
    const std::string g = PeerFrame(byeOk);
    m_->TcpProtolBufEventReport(reinterpret_cast<const uint8_t*>(g.data()), static_cast<int>(g.size()));
    m_->RunQueue();
  }

  // For an unknown call the codec stays zeroed, so the size checks fail on 0 instead of crashing
  // on a null session.
  QXVideoCodec SendCodec(const std::string& id) {
    QXVideoCodec c{};
    QXcallsession* s = m_->FindSession(id);
    if (s) layer_->QXML_get_send_codec_video(s->m_video.channel, &c);
    return c;
  }

  // The machine holds a pointer to host_. Members are destroyed in reverse order, so host_ must
  // stay declared before m_ to outlive it.
  RecordingHost host_;
  qx::QXMediaLayer* layer_ = nullptr;
  std::unique_ptr<QXCallStateMachine> m_;
};

TEST(DeviceRules, RotationsAndSendSizes) {
  // Only 2, 3 and 4 name a turn. 0 gives -1, which is distinct from the 0 degrees that 1 and the
  // out-of-range values 5 and -1 give.
  const struct {
    int rotate, degrees;
  } rotations[] = {{0, -1}, {2, 90}, {3, 180}, {4, 270}, {1, 0}, {5, 0}, {-1, 0}};
  for (const auto& r : rotations) EXPECT_EQ(r.degrees, CameraRotation(r.rotate)) << "rotate " << r.rotate;

  // Alignment rounds down: 642 is 160 * 4 + 2 and becomes 640, and 482 becomes 480. A turn by 90
  // or 270 swaps width and height, one by 180 does not. No row combines a turn with a scale, so
  // the order of those two steps is not pinned down here.
  const struct {
    int width, height;
    double scale;
    int orientation, alignment, sendWidth, sendHeight;
  } sizes[] = {
      {640, 480, 1.0, 180, 4, 640, 480},  // rotate 3
      {640, 480, 1.0, 90, 4, 480, 640},   // rotate 2
      {640, 480, 1.0, 270, 4, 480, 640},
      {642, 482, 1.0, 0, 4, 640, 480},    // alignment 4
      {1280, 720, 0.5, 0, 4, 640, 360},
      {642, 482, 1.0, 0, 1, 642, 482},    // no alignment
  };
  for (const auto& s : sizes) {
    const VideoSize v = CameraSize(s.width, s.height, s.scale, s.orientation, s.alignment);
    EXPECT_EQ(s.sendWidth, v.width) << s.width << "x" << s.height << " at " << s.orientation;
    EXPECT_EQ(s.sendHeight, v.height) << s.width << "x" << s.height << " at " << s.orientation;
  }
}

TEST_F(Devices, TheCameraListStaysWhileTheDevicesDoAndTheSelectionIsKept) {
  const CallCameraDevice* first = nullptr;
  ASSERT_EQ(1, m_->devices().getCameraInfo(&first));
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(0, first[0].index);
  EXPECT_STREQ("QX test camera", first[0].name);
  ASSERT_EQ(3, first[0].capabilityCount);
  EXPECT_EQ(640, first[0].capability[0].width);
  EXPECT_EQ(480, first[0].capability[0].height);
  EXPECT_EQ(30, first[0].capability[0].maxfps);
  CurrentCamera current;
  ASSERT_TRUE(m_->devices().GetCurrentCameraInfo(&current)) << "the first camera with capabilities is selected";
  EXPECT_EQ(30, current.fps) << "at its first capability's frame rate";

  // Outside a call a selection is only stored.
  EXPECT_EQ(0, m_->devices().selectCamera(0, 2, 10, 3, false, 0.5f));
  const CallCameraDevice* second = nullptr;
  ASSERT_EQ(1, m_->devices().getCameraInfo(&second));
  // This compares addresses, not contents: a host may still hold the first pointer, so an
  // unchanged list must not be rebuilt elsewhere.
  EXPECT_EQ(first, second) << "unchanged devices give the same list";
  ASSERT_TRUE(m_->devices().GetCurrentCameraInfo(&current));
  EXPECT_EQ(10, current.fps) << "the selection was left alone";
  // The selection passed rotate 3, which CameraRotation turns into 180 degrees; the current camera
  // reports the degrees, not the code.
  EXPECT_EQ(180, current.rotation);
  EXPECT_DOUBLE_EQ(0.5, current.scale);

  // The frame rate of 0 is refused. The scale of 2.0 differs from the stored 0.5, so a selection
  // that stored its values before checking them would show up below.
  EXPECT_EQ(171507, m_->devices().selectCamera(0, 0, 0, 0, false, 2.0f));
  ASSERT_TRUE(m_->devices().GetCurrentCameraInfo(&current));
  EXPECT_DOUBLE_EQ(0.5, current.scale) << "a refused selection changes not even the scale";
  EXPECT_EQ(10, current.fps);

  {
    // The machine is already running, so this also shows that each listing looks at the devices
    // anew. `none` starts out non-null to prove that an empty list clears the caller's pointer.
    NoCamera unplugged;
    const CallCameraDevice* none = first;
    EXPECT_EQ(0, m_->devices().getCameraInfo(&none));
    EXPECT_EQ(nullptr, none);
    EXPECT_FALSE(m_->devices().GetCurrentCameraInfo(&current));
  }
  ASSERT_EQ(1, m_->devices().getCameraInfo(&second));
  EXPECT_TRUE(m_->devices().GetCurrentCameraInfo(&current)) << "a camera that comes back is selected again";
}

TEST_F(Devices, SpeakersMicrophonesVolumesAndMute) {
  const CallSoundDevice* speakers = nullptr;
  const int nSpeakers = m_->devices().getSpeakerInfo(&speakers);
  ASSERT_GE(nSpeakers, 1);
  ASSERT_NE(nullptr, speakers);
  EXPECT_NE('\0', speakers[0].name[0]);
  const CallSoundDevice* again = nullptr;
  EXPECT_EQ(nSpeakers, m_->devices().getSpeakerInfo(&again));
  EXPECT_EQ(speakers, again);
  const CallSoundDevice* mics = nullptr;
  ASSERT_GE(m_->devices().getMicroPhoneInfo(&mics), 1);
  ASSERT_NE(nullptr, mics);
  EXPECT_EQ(0, m_->devices().selectSpeaker(0));
  EXPECT_EQ(0, m_->devices().selectMicroPhone(0));
  // The index lies past the end of the list just counted. Only a nonzero result is expected, since
  // the code is the engine's own.
  EXPECT_NE(0, m_->devices().selectSpeaker(nSpeakers + 5)) << "the engine's refusal comes back";

  unsigned volume = 0;
  EXPECT_EQ(0, m_->devices().setSpeakerVolume(200));
  EXPECT_EQ(0, m_->devices().getSpeakerVolume(&volume));
  EXPECT_EQ(200u, volume);
  // `volume` still holds the speaker's 200, and the microphone gets a different value, so a getter
  // that left it untouched or read the wrong device would fail.
  EXPECT_EQ(0, m_->devices().setMicVolume(90));
  EXPECT_EQ(0, m_->devices().getMicVolume(&volume));
  EXPECT_EQ(90u, volume);

  EXPECT_EQ(0, m_->devices().setMute(true));
  EXPECT_TRUE(m_->devices().getMuteStatus());
  bool muted = false;
  EXPECT_EQ(0, m_->devices().getSoftMuteStatus("any call", &muted));
  EXPECT_TRUE(muted);
  EXPECT_EQ(0, m_->devices().getSoftMuteStatus("any call", nullptr));
  // One microphone for every call: a soft mute with any call id is the mute.
  EXPECT_EQ(0, m_->devices().setSoftMute("another call", false));
  EXPECT_FALSE(m_->devices().getMuteStatus());

  EXPECT_EQ(0, m_->devices().enableLoudsSpeaker(true));
  EXPECT_TRUE(m_->devices().getLoudsSpeakerStatus());
  EXPECT_EQ(0, m_->devices().enableLoudsSpeaker(false));
  EXPECT_FALSE(m_->devices().getLoudsSpeakerStatus());
}

TEST_F(Devices, ViewsAndSwitchesRefuseWhatTheyCannotDo) {
  // 171500 answers a bad argument and, in most of these calls, an unknown call id. resetVideoViews
  // tells the two apart: a null or empty id gives 171500, an id without a session 171005.
  EXPECT_EQ(171500, m_->devices().setVideoViewAttribute(0, 480));
  EXPECT_EQ(171500, m_->devices().setVideoViewAttribute(640, 0));
  EXPECT_EQ(0, m_->devices().setVideoViewAttribute(320, 240));
  EXPECT_EQ(171500, m_->devices().getLocalCamera(nullptr));
  bool on = false;
  EXPECT_EQ(0, m_->devices().getLocalCamera(&on));
  EXPECT_TRUE(on);
  EXPECT_EQ(171500, m_->devices().resetVideoViews(nullptr, 1, 2));
  EXPECT_EQ(171500, m_->devices().resetVideoViews("", 1, 2));
  EXPECT_EQ(171005, m_->devices().resetVideoViews("no such call", 1, 2));
  EXPECT_EQ(171500, m_->devices().setMicCapture("no such call", true));
  EXPECT_EQ(171500, m_->devices().setMicCapture(nullptr, true));
  EXPECT_EQ(171500, m_->devices().setSoftSpeak("no such call", true));
  EXPECT_EQ(0, m_->devices().setSoftSpeak(nullptr, true)) << "no call named and none current";
  EXPECT_EQ(171500, m_->devices().setLocalCamera("no such call", true));
  // With no call named and none current this still succeeds and changes the setting that
  // getLocalCamera reports. `on` is true from the earlier read, so the false below must come from
  // the call.
  EXPECT_EQ(0, m_->devices().setLocalCamera(nullptr, false));
  EXPECT_EQ(0, m_->devices().getLocalCamera(&on));
  EXPECT_FALSE(on);
  EXPECT_EQ(171500, m_->devices().setRemoteShow("no such call", 1, 0));
  EXPECT_EQ(0, m_->devices().setVideoView(11, 12, 13, 14));
}

TEST_F(Devices, AVideoCallSendsTheSelectedCameraAndTurnsWithTheSelection) {
  UdpPeer audio, video;
  Talk("c1", 1, audio, &video);
  QXcallsession* s = m_->FindSession("c1");
  ASSERT_NE(nullptr, s);
  ASSERT_EQ(stVoipTalking, s->currentState);
  EXPECT_GE(s->m_deviceidCapture, 0) << "the camera was opened for the call";
  QXVideoCodec c = SendCodec("c1");
  EXPECT_EQ(640, c.width);
  EXPECT_EQ(480, c.height);
  EXPECT_EQ(30, c.maxFramerate);
  std::string rtp;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (rtp.size() <= 20 && std::chrono::steady_clock::now() < deadline) rtp = Receive(video, 200);
  // Imitation packets are exactly 20 bytes long, so only something longer counts as camera video.
  ASSERT_GT(rtp.size(), 20u) << "no camera video reached the peer";
  // The mask takes off the RTP marker bit, which shares this byte with the payload type; 96 is the
  // type the peer's answer gave for H.264.
  EXPECT_EQ(96, static_cast<unsigned char>(rtp[1]) & 0x7F);

  // rotate 2: the 640 x 480 capability goes out turned.
  EXPECT_EQ(0, m_->devices().selectCamera(0, 0, 15, 2, true, 1.0f));
  c = SendCodec("c1");
  EXPECT_EQ(480, c.width);
  EXPECT_EQ(640, c.height);
  EXPECT_EQ(15, c.maxFramerate);
  // A scale shrinks the capture size.
  EXPECT_EQ(0, m_->devices().selectCamera(0, 1, 30, 0, true, 0.5f));
  // Capability 1 is 1280 x 720, and half of that without a turn is 640 x 360. The change reaches
  // the running call's send codec at once, with no queue to run.
  c = SendCodec("c1");
  EXPECT_EQ(640, c.width);
  EXPECT_EQ(360, c.height);

  EXPECT_EQ(0, m_->devices().resetVideoViews("c1", 0, 0));
  EXPECT_EQ(0, m_->devices().setMicCapture("c1", true));
  EXPECT_EQ(0, m_->devices().setLocalCamera("c1", false));
  EXPECT_EQ(0, m_->devices().setLocalCamera("c1", true));
  EXPECT_TRUE(host_.EventsOf(kEvtNoCamera).empty());
  HangUp("c1");
  EXPECT_EQ(0u, m_->SessionCount());
}

// Camera video reaching the peer within `ms`: a datagram longer than an empty RTP packet.
bool VideoArrives(UdpPeer& peer, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline)
    if (Receive(peer, 100).size() > 20) return true;
  return false;
}

// The camera has stopped: `quiet_ms` pass without camera video, within `patience_ms`. What was
// already on its way may still come first, late on a loaded machine; a camera that still runs
// never leaves such a gap.
bool CameraStops(UdpPeer& peer, int quiet_ms, int patience_ms) {
  using Clock = std::chrono::steady_clock;
  // `last` starts at now, so silence from the very start counts as well. With 1500 and 15000, each
  // video datagram restarts the 1.5 s, and a camera that keeps sending uses up the 15 s and gives
  // false. Short packets such as the imitation ones don't restart it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(patience_ms);
  auto last = Clock::now();
  while (Clock::now() < deadline) {
    if (Receive(peer, 100).size() > 20) last = Clock::now();
    if (Clock::now() - last >= std::chrono::milliseconds(quiet_ms)) return true;
  }
  return false;
}

TEST_F(Devices, ASwitchToVoiceStopsTheCameraAndTheSwitchBackOpensItAgain) {
  UdpPeer audio, video;
  Talk("c5", 1, audio, &video);
  QXcallsession* s = m_->FindSession("c5");
  ASSERT_NE(nullptr, s);
  ASSERT_TRUE(VideoArrives(video, 10000));
  // Kept to tell a reopened camera from one that was never closed: the id after the switch back
  // has to differ.
  const int first = s->m_deviceidCapture;

  m_->requestSwitchCallMedia("c5", 0);
  m_->RunQueue();
  EXPECT_EQ(Renegotiation::kAudioOnly, s->m_renegotiation);
  // Waiting for the gap also empties the socket of old video, so what VideoArrives sees after the
  // switch back was sent by the newly opened camera.
  EXPECT_TRUE(CameraStops(video, 1500, 15000)) << "the camera still sends after the switch to voice";

  // The host takes the peer's offer of video again.
  m_->responseSwitchCallMedia("c5", 1);
  m_->RunQueue();
  EXPECT_EQ(Renegotiation::kNone, s->m_renegotiation);
  EXPECT_GE(s->m_deviceidCapture, 0);
  EXPECT_NE(first, s->m_deviceidCapture) << "the camera was opened anew";
  EXPECT_TRUE(VideoArrives(video, 10000)) << "no camera video after the switch back";
  QXVideoCodec c = SendCodec("c5");
  EXPECT_EQ(640, c.width);
  EXPECT_EQ(480, c.height);
  HangUp("c5");
}

TEST_F(Devices, AMachineThatGoesAwayDuringAVideoCallLeavesNoCameraRunning) {
  UdpPeer audio, video;
  Talk("c6", 1, audio, &video);
  ASSERT_TRUE(VideoArrives(video, 10000));
  // The sockets are the test's locals and outlive the machine, so they can still hear a camera
  // left running. TearDown then resets an empty pointer, which does nothing.
  m_.reset();
  EXPECT_TRUE(CameraStops(video, 1500, 15000)) << "the camera outlived the machine";
}

TEST_F(Devices, AnAudioCallHasNoVideoToMove) {
  UdpPeer audio;
  Talk("c2", 0, audio, nullptr);
  ASSERT_NE(nullptr, m_->FindSession("c2"));
  // The call exists but has no video, and the refusal is the same 171005 that an unknown call
  // gets.
  EXPECT_EQ(171005, m_->devices().resetVideoViews("c2", 1, 2));
  EXPECT_EQ(0, m_->devices().setMicCapture("c2", false));
  EXPECT_EQ(0, m_->devices().setSoftSpeak("c2", false));
  EXPECT_EQ(0, m_->devices().setSoftSpeak(nullptr, true)) << "the current call";
  HangUp("c2");
}

class DevicesWithoutCamera : public Devices {
 protected:
  void SetUp() override {
    // The variable must be set before the base SetUp builds the machine, or the test camera could
    // be found and selected at the start. TearDown goes the other way round, so the machine is
    // gone before the camera comes back.
    setenv("QX_MEDIA_TEST_CAMERA", "0", 1);
    Devices::SetUp();
  }
  void TearDown() override {
    Devices::TearDown();
    unsetenv("QX_MEDIA_TEST_CAMERA");
  }
};

TEST_F(DevicesWithoutCamera, TurningTheCameraOnBeforeAnyWasSelectedIsARefusedFrameRate) {
  UdpPeer audio;
  Talk("c3", 0, audio, nullptr);
  ASSERT_NE(nullptr, m_->FindSession("c3"));
  // With no camera nothing was ever selected, so there is no frame rate to open with; the code is
  // the one a selection at 0 frames per second gets.
  EXPECT_EQ(171507, m_->devices().setLocalCamera("c3", true));
  HangUp("c3");
}

TEST_F(DevicesWithoutCamera, AVideoCallWithoutCameraKeepsItsPathOpenUntilTheRemoteVideoArrives) {
  UdpPeer audio, video;
  Talk("c4", 1, audio, &video);
  QXcallsession* s = m_->FindSession("c4");
  ASSERT_NE(nullptr, s);
  ASSERT_EQ(stVoipTalking, s->currentState);
  // A negative id means that no capture device is open; the call reaches the talking state all the
  // same.
  EXPECT_LT(s->m_deviceidCapture, 0);
  const auto noCamera = host_.EventsOf(kEvtNoCamera);
  ASSERT_EQ(1u, noCamera.size()) << "reported once, with no camera (3)";
  EXPECT_STREQ("c4", noCamera[0].callId);

  // 0x80, the payload type with its top bit, 18 zero bytes.
  const std::string packet = ReceiveSized(video, 20, 5000);
  ASSERT_EQ(20u, packet.size()) << "no imitation packet reached the peer";
  // The casts matter where char is signed: 0x80 would otherwise compare as -128. The next byte is
  // 0x80 | 96 = 0xE0, and with the 18 zeros that makes the 20 bytes waited for.
  EXPECT_EQ(0x80, static_cast<unsigned char>(packet[0]));
  EXPECT_EQ(0x80 | 96, static_cast<unsigned char>(packet[1]));
  EXPECT_EQ(std::string(18, '\0'), packet.substr(2));
  EXPECT_EQ(20u, ReceiveSized(video, 20, 2000).size()) << "they keep coming";
  EXPECT_EQ(1u, m_->imitation().Count());

  // The peer's picture arrived: the host hears its size and the packets slow down.
  m_->CallEvt_ReturnVideoWidthHeight(320, 240, s->m_video.channel);
  const auto sizes = host_.EventsOf(kEvtRemoteVideoRatio);
  ASSERT_EQ(1u, sizes.size());
  EXPECT_STREQ("c4", sizes[0].callId);
  EXPECT_EQ(320, sizes[0].param1);
  EXPECT_EQ(240, sizes[0].param2);
  EXPECT_EQ(0, sizes[0].param3) << "not a conference's video";
  // Those already on their way (a loaded machine may hold any number, and a sender thread
  // woken late one more) are let through first; a sender that kept its 200 ms pace would never
  // leave a gap of 1.5 s.
  bool gap = false;
  // ReceiveSized returns at the first packet, so each round opens a new 1.5 s window and the gap
  // is measured from the last one received. At a 200 ms pace about seven packets would fall into
  // each window, and the loop would run out its 15 s.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
       !gap && std::chrono::steady_clock::now() < until;)
    gap = ReceiveSized(video, 20, 1500).empty();
  EXPECT_TRUE(gap) << "the packets kept their pace once the video arrived";

  HangUp("c4");
  // The sender runs on a thread of its own and may end some time after HangUp returns, so the
  // count is polled instead of being read once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (m_->imitation().Count() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(0u, m_->imitation().Count()) << "the sender ends with its call";
}

}  // namespace
