// Video between two channels of one engine: VP8 and H.264 from the test camera at 640x480,
// rotation, key-frame requests, NACK under loss, snapshots; and desktop sharing under Xvfb.
#include <atomic>
#include <mutex>

#include "engine/engine_codes.h"
#include "engine/engine_fixture.h"
#include "engine/rtp_packet.h"

namespace {

using qxtest::WaitUntil;
using qxtest::WaitUntilStill;

std::atomic<int> g_width{0}, g_height{0}, g_key_requests{0}, g_frames{0};
std::atomic<int> g_encoded_sent{0}, g_encoded_received{0};

int OnEncoded(int, const uint8_t* data, int length, int width, int height, bool send) {
  if (data && length > 0 && width == 640 && height == 480) ++(send ? g_encoded_sent : g_encoded_received);
  return 0;
}

int OnRenderSize(int, int width, int height) {
  g_width = width;
  g_height = height;
  return 0;
}
int OnKeyFrameRequest(int) {
  ++g_key_requests;
  return 0;
}
int OnFrame(int, const uint8_t*, int length, int width, int height, int, int) {
  if (length == width * height * 3 / 2) ++g_frames;
  return 0;
}

struct VideoCase {
  const char* name;
  int type;
  int pt;
};

class Video : public qxtest::EngineFixture, public ::testing::WithParamInterface<VideoCase> {
 protected:
  void Start(const QXVideoCodec& codec, int rotation, bool nack) {
    g_width = g_height = g_key_requests = g_frames = 0;
    g_encoded_sent = g_encoded_received = 0;
    a_ = Channel(true, &pa_);
    b_ = Channel(true, &pb_);
    ASSERT_EQ(QXMedia_video_set_send_destination(a_, "127.0.0.1", pb_, nullptr, pb_ + 1), 0);
    ASSERT_EQ(QXMedia_video_set_send_destination(b_, "127.0.0.1", pa_, nullptr, pa_ + 1), 0);
    ASSERT_EQ(QXMedia_set_send_codec_video(a_, &codec), 0);
    ASSERT_EQ(QXMedia_set_receive_codec_video(b_, &codec), 0);
    ASSERT_EQ(QXMedia_set_NACK_status_video(a_, nack), 0);
    ASSERT_EQ(QXMedia_set_NACK_status_video(b_, nack), 0);
    ASSERT_EQ(QXMedia_set_key_frame_request_cb(a_, false, OnKeyFrameRequest), 0);
    ASSERT_EQ(QXMedia_add_render(b_, 0, OnRenderSize), 0);
    ASSERT_EQ(QXMedia_set_i420_framecallback(b_, OnFrame), 0);
    ASSERT_EQ(QXMedia_set_video_data_cb(a_, OnEncoded), 0);
    ASSERT_EQ(QXMedia_set_video_data_cb(b_, OnEncoded), 0);
    ASSERT_EQ(QXMedia_video_start_receive(b_), 0);
    ASSERT_EQ(QXMedia_video_start_send(a_), 0);
    ASSERT_GT(QXMdeia_num_of_capture_devices(), 0);
    char name[256], id[256];
    ASSERT_EQ(QXMedia_get_capture_device(0, name, sizeof name, id, sizeof id), 0);
    ASSERT_EQ(QXMedia_allocate_capture_device(id, static_cast<int>(strlen(id)), &capture_), 0);
    ASSERT_EQ(QXMedia_set_rotate_captured_frames(capture_, rotation), 0);
    ASSERT_EQ(QXMedia_connect_capture_device(capture_, a_), 0);
    ASSERT_EQ(QXMedia_start_capture(capture_, QXCaptureCapability{640, 480, 30}), 0);
  }
  void TearDown() override {
    if (capture_ >= 0) QXMedia_stop_capture(capture_);
    EngineFixture::TearDown();
  }
  QXVideoCodec Codec() {
    QXVideoCodec c = {};
    c.pltype = GetParam().pt;
    snprintf(c.plname, sizeof c.plname, "%s", GetParam().name);
    c.codecType = GetParam().type;
    c.width = 640;
    c.height = 480;
    c.maxFramerate = 30;
    c.startBitrate = 800;
    c.minBitrate = 200;
    c.maxBitrate = 1500;
    return c;
  }
  int a_ = -1, b_ = -1, pa_ = 0, pb_ = 0, capture_ = -1;
};

TEST_P(Video, FramesOfTheCameraSizeArriveAndKeyFramesCanBeAskedFor) {
  Start(Codec(), 0, false);
  ASSERT_TRUE(WaitUntil([] { return g_frames.load() >= 10; }, 20000)) << g_frames.load();
  EXPECT_EQ(g_width.load(), 640);
  EXPECT_EQ(g_height.load(), 480);
  EXPECT_GT(g_encoded_sent.load(), 5);      // the host sees our encoded frames
  EXPECT_GT(g_encoded_received.load(), 5);  // and the peer's
  EXPECT_EQ(QXmedia_enable_EnableBeautyFilter(capture_, true), 0);
  ASSERT_EQ(QXMedia_send_key_frame(b_), 0);
  EXPECT_TRUE(WaitUntil([] { return g_key_requests.load() >= 1; }, 10000));
  // Snapshots of both ends.
  uint8_t* data = nullptr;
  unsigned size = 0, w = 0, h = 0;
  ASSERT_EQ(QXMedia_get_remote_video_snapshot(b_, &data, &size, &w, &h), 0);
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 480u);
  EXPECT_EQ(size, 640u * 480 * 3 / 2);
  QXMedia_deletePbData(data);
  // Quotes, a backslash and a non-ASCII name reach the file system as they are.
  std::string png = dir_.file("remote \"shot\" \\ \u00e9t\u00e9.png"), jpg = dir_.file("local.JPG");
  ASSERT_EQ(QXMedia_save_remote_video_snapshot(b_, png.c_str()), 0);
  ASSERT_EQ(QXMedia_save_local_video_snapshot(capture_, jpg.c_str()), 0);
  std::string png_bytes = qxtest::ReadFile(png), jpg_bytes = qxtest::ReadFile(jpg);
  ASSERT_GT(png_bytes.size(), 8u);
  EXPECT_EQ(png_bytes.substr(1, 3), "PNG");
  ASSERT_GT(jpg_bytes.size(), 3u);
  EXPECT_EQ(static_cast<unsigned char>(jpg_bytes[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(jpg_bytes[1]), 0xD8);
}

TEST_P(Video, OnlyTheRequestedSourceIsReceived) {
  Start(Codec(), 0, false);
  ASSERT_EQ(QXMedia_video_set_local_ssrc(a_, 0x1234), 0);
  ASSERT_TRUE(WaitUntil([] { return g_frames.load() >= 3; }, 20000));
  ASSERT_EQ(QXMedia_video_request_remote_ssrc(b_, 0x9999), 0);  // not what a sends
  // The frames already in the decoder still come out, late on a busy machine; then the
  // pictures stop, where the other source's would keep coming at the camera's rate.
  ASSERT_TRUE(WaitUntilStill([] { return g_frames.load(); }, 800, 15000)) << "the other source is still shown";
  int frozen = g_frames.load();
  ASSERT_EQ(QXMedia_video_request_remote_ssrc(b_, 0x1234), 0);
  EXPECT_TRUE(WaitUntil([&] { return g_frames.load() >= frozen + 5; }, 20000));
}

TEST_P(Video, RotationByNinetyDegreesTurnsTheFrame) {
  QXVideoCodec codec = Codec();
  std::swap(codec.width, codec.height);
  Start(codec, 90, false);
  ASSERT_TRUE(WaitUntil([] { return g_frames.load() >= 10; }, 20000));
  EXPECT_EQ(g_width.load(), 480);
  EXPECT_EQ(g_height.load(), 640);
}

INSTANTIATE_TEST_SUITE_P(Codecs, Video,
                         ::testing::Values(VideoCase{"VP8", kQXVideoCodecVP8, 120},
                                           VideoCase{"H264", kQXVideoCodecH264, 96}),
                         [](const auto& info) { return std::string(info.param.name); });

std::atomic<int> g_camera_state{0};
int OnCameraState(int, int state) {
  g_camera_state = state;
  return 0;
}

class CameraFailure : public qxtest::EngineFixture {};

TEST_F(CameraFailure, ACameraThatCannotStartIsReported) {
  QXMediaTestDevices devices = {};
  devices.enabled = true;
  devices.cameraPattern = 999;  // no such test pattern: the capture cannot be built
  ASSERT_EQ(QXMedia_set_test_devices(&devices), 0);
  int port = 0;
  int a = Channel(true, &port);
  int capture = TestCamera(a);
  ASSERT_EQ(QXMedia_set_no_camera_capture_cb(capture, OnCameraState), 0);
  EXPECT_NE(QXMedia_start_capture(capture, QXCaptureCapability{320, 240, 15}), 0);
  EXPECT_EQ(g_camera_state.load(), 1);
  EXPECT_EQ(QXMedia_start_capture(capture, QXCaptureCapability{0, 240, 15}), qx::engine::kEngineBadArgument);
  EXPECT_EQ(QXMedia_start_capture(4242, QXCaptureCapability{320, 240, 15}), qx::engine::kEngineNoDevice);
}

// The first seconds of video are lost, and with them the first key frame; so is the first key
// frame request that follows.
std::atomic<bool> g_hold_video{false};
std::atomic<int> g_plis_seen{0};  // key frame requests that reached the sender's side
bool DropTheStartAndTheFirstRequest(void*, int, bool, const uint8_t* data, size_t length) {
  if (qx::engine::ClassifyDatagram(data, length) == qx::engine::DatagramKind::kRtp) return g_hold_video.load();
  qx::engine::RtcpInfo info;
  if (!qx::engine::ParseRtcp(data, length, &info) || !info.pli) return false;
  return g_plis_seen.fetch_add(1) == 0;
}

class VideoKeyFrames : public Video {};

TEST_P(VideoKeyFrames, AReceiverWithoutAPictureAsksAgainUntilAKeyFrameArrives) {
  g_hold_video = true;
  g_plis_seen = 0;
  QXEngineTest_set_drop_hook(DropTheStartAndTheFirstRequest, nullptr);
  Start(Codec(), 0, false);
  ASSERT_TRUE(WaitUntil([] { return g_encoded_sent.load() >= 10; }, 30000)) << g_encoded_sent.load();
  g_hold_video = false;
  // The encoder's own next key frame is 300 frames (10 s) away: a picture well before that
  // answers a request made after the first one was lost.
  EXPECT_TRUE(WaitUntil([&] { return QXEngineTest_rendered_frames(b_) > 0; }, 6000))
      << g_plis_seen.load() << " requests, " << g_encoded_sent.load() << " frames sent";
  EXPECT_GE(g_plis_seen.load(), 2);
  printf("key frame requests until the first picture: %d\n", g_plis_seen.load());
  QXEngineTest_set_drop_hook(nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoKeyFrames, ::testing::Values(VideoCase{"VP8", kQXVideoCodecVP8, 120}),
                         [](const auto& info) { return std::string(info.param.name); });

// 10% of the video packets towards b are dropped.
std::atomic<int> g_drop_channel{-1};
bool DropTenPercent(void*, int channel, bool rtcp, const uint8_t* data, size_t length) {
  static std::atomic<unsigned> n{0};
  if (rtcp || channel != g_drop_channel.load()) return false;
  if (qx::engine::ClassifyDatagram(data, length) != qx::engine::DatagramKind::kRtp) return false;
  return (++n * 2654435761u) % 10 == 0;
}

class VideoLoss : public Video {};

TEST_P(VideoLoss, NackLowersTheFramesLost) {
  // Over the same 90 frames sent, once the call carries pictures: a busy machine encodes
  // fewer frames in a given time and may take seconds to show the first (under
  // ThreadSanitizer beside a machine five times over busy, 90 frames took over a minute).
  constexpr int kSent = 90;
  auto frames_with = [&](bool nack) {
    Start(Codec(), 0, nack);
    EXPECT_TRUE(WaitUntil([&] { return QXEngineTest_rendered_frames(b_) > 0; }, 30000)) << "no picture";
    const int rendered = QXEngineTest_rendered_frames(b_), sent = g_encoded_sent.load();
    g_drop_channel = b_;
    QXEngineTest_set_drop_hook(DropTenPercent, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return g_encoded_sent.load() >= sent + kSent; }, 150000))
        << g_encoded_sent.load() - sent << " frames sent";
    int frames = QXEngineTest_rendered_frames(b_) - rendered;
    QXEngineTest_set_drop_hook(nullptr, nullptr);
    QXMedia_stop_capture(capture_);
    capture_ = -1;
    for (auto& [id, video] : channels_) QXMedia_delete_channel(&id, video);
    channels_.clear();
    return frames;
  };
  int without = frames_with(false);
  int with = frames_with(true);
  printf("frames rendered of %d sent with 10%% loss: %d without NACK, %d with\n", kSent, without, with);
  EXPECT_GT(with, without);
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoLoss, ::testing::Values(VideoCase{"VP8", kQXVideoCodecVP8, 120}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
