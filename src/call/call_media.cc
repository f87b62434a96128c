#include "call/call_media.h"

#include "foundation/error_codes.h"

namespace qx::call {

std::vector<AudioCodec> SilentCallMedia::AudioCodecs() {
  return {{0, "PCMU", 8000, 160, 1, 64000},
          {18, "G729", 8000, 160, 1, 8000},
          {111, "opus", 16000, 320, 1, 32000},
          {101, "telephone-event", 8000, 160, 1, 0}};
}

std::vector<VideoCodec> SilentCallMedia::VideoCodecs() {
  VideoCodec h264;
  h264.name = "H264";
  h264.plType = 100;
  h264.width = 640;
  h264.height = 480;
  h264.maxFramerate = 15;
  return {h264};
}

namespace {
constexpr int kNoDesktop = err::kEngineNotSupported;
}  // namespace

int CallMedia::AllocateDesktopCapture(int* deviceId) {
  if (deviceId) *deviceId = -1;
  return kNoDesktop;
}
int CallMedia::ReleaseDesktopCapture(int) { return kNoDesktop; }
int CallMedia::ConnectDesktopCapture(int, int) { return kNoDesktop; }
int CallMedia::DisconnectDesktopCapture(int) { return kNoDesktop; }
int CallMedia::ScreenList(int, std::vector<int64_t>* ids) {
  ids->clear();
  return kNoDesktop;
}
int CallMedia::WindowList(int, std::vector<ShareWindow>* windows) {
  windows->clear();
  return kNoDesktop;
}
int CallMedia::SelectScreen(int, int64_t) { return 0; }
int CallMedia::SelectWindow(int, int) { return 0; }
int CallMedia::DesktopCaptureSize(int, int*, int*) { return kNoDesktop; }
int CallMedia::StartDesktopCapture(int, int) { return kNoDesktop; }
int CallMedia::StopDesktopCapture(int) { return kNoDesktop; }
int CallMedia::SetScreenShareActivity(int, void*) { return kNoDesktop; }
int CallMedia::WatchShareWindow(int, int) { return kNoDesktop; }
int CallMedia::GetSendCodecVideo(int, VideoCodec* codec) {
  *codec = VideoCodec();
  return kNoDesktop;
}
int CallMedia::SetLocalVideoSsrc(int, uint32_t) { return kNoDesktop; }

}  // namespace qx::call
