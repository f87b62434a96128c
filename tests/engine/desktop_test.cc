// Desktop sharing under a private Xvfb: the screen list, the desktop size and a share channel
// that delivers frames. Skipped when Xvfb is not installed.
#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "engine/engine_fixture.h"
#include "foundation/error_codes.h"
#include "support/xvfb.h"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using qxtest::WaitUntil;
using qxtest::Xvfb;

// The callbacks store what the engine reports in these atomics while the test polls them through
// WaitUntil. They are shared by the tests of this process and keep their values from one to the
// next, so a test that waits for a frame count has to start from a known one.
std::atomic<int> g_frames{0}, g_width{0}, g_height{0}, g_share_w{0}, g_share_h{0};
int OnShareSize(int, int width, int height) {
  g_share_w = width;
  g_share_h = height;
  return 0;
}
// The count goes up last: a test that has seen it rise also finds the size of that frame, or of a
// later one, already stored.
int OnFrame(int, const uint8_t*, int, int width, int height, int, int) {
  g_width = width;
  g_height = height;
  ++g_frames;
  return 0;
}

class Desktop : public qxtest::EngineFixture {};

TEST_F(Desktop, ScreensSizeAndAShareChannelUnderXvfb) {
  Xvfb x;
  if (qxtest::FindProgram("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_FALSE(x.display().empty());
  setenv("DISPLAY", x.display().c_str(), 1);
  int device = -1;
  ASSERT_EQ(QXMedia_allocate_desktopShare_capture(&device), 0);
  const int64_t* screens = nullptr;
  ASSERT_GE(QXMedia_get_screen_list(device, &screens), 1);
  EXPECT_TRUE(QXMedia_select_screen(device, screens[0]));
  // 99 stands for an id that is not in the list; the refusal must leave the screen chosen above in
  // place, as the size check that follows relies on it.
  EXPECT_FALSE(QXMedia_select_screen(device, 99));
  int w = 0, h = 0;
  ASSERT_EQ(QXMedia_get_desktop_capture_size(device, &w, &h), 0);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  const QXShareWindow* windows = nullptr;
  EXPECT_GE(QXMedia_get_window_list(device, &windows), 0);

  int pa = 0, pb = 0;
  int a = Channel(true, &pa), b = Channel(true, &pb);
  // The codec has the size of the virtual screen, 800x600, so the frames that reach b can be
  // compared with the desktop's own size.
  QXVideoCodec vp8 = {120, "VP8", kQXVideoCodecVP8, 800, 600, 5, 500, 100, 1000};
  ASSERT_EQ(QXMedia_set_frame_scale_type(a, 1), 0);
  ASSERT_EQ(QXMedia_video_set_send_destination(a, "127.0.0.1", pb, nullptr, pb + 1), 0);
  ASSERT_EQ(QXMedia_set_send_codec_video(a, &vp8), 0);
  ASSERT_EQ(QXMedia_set_receive_codec_video(b, &vp8), 0);
  // The callback is set before either side starts, so no early frame goes uncounted.
  ASSERT_EQ(QXMedia_set_i420_framecallback(b, OnFrame), 0);
  ASSERT_EQ(QXMedia_video_start_receive(b), 0);
  ASSERT_EQ(QXMedia_video_start_send(a), 0);
  ASSERT_EQ(QXMedia_connect_desktop_captureDevice(device, a), 0);
  ASSERT_EQ(QXMedia_set_desktop_share_window_change_cb(device, a, OnShareSize), 0);
  ASSERT_EQ(QXMedia_start_desktop_capture(device, 5), 0);
  // At 5 frames a second three frames need about 0.6 s; the long limit only leaves room for a slow
  // machine.
  EXPECT_TRUE(WaitUntil([] { return g_frames.load() >= 3; }, 20000));
  EXPECT_EQ(g_width.load(), 800);
  EXPECT_EQ(g_height.load(), 600);
  EXPECT_EQ(g_share_w.load(), 800);
  EXPECT_EQ(g_share_h.load(), 600);
  EXPECT_EQ(QXMedia_stop_desktop_capture(device), 0);
  EXPECT_EQ(QXMedia_release_desktop_capture(device), 0);
  unsetenv("DISPLAY");
}

// Counts the pixels of a window that are not black.
int LitPixels(Display* d, Window w, int width, int height) {
  XImage* image = XGetImage(d, w, 0, 0, width, height, AllPlanes, ZPixmap);
  if (!image) return 0;
  int lit = 0;
  // Samples every eighth pixel both ways: a 320x240 window gives 40 x 30 = 1200 samples, so the
  // tests' "> 600" means more than half the window is lit. An image that can't be read counts as
  // 0, which a polling caller takes as not drawn yet.
  for (int y = 0; y < height; y += 8)
    for (int x = 0; x < width; x += 8) lit += XGetPixel(image, x, y) != 0;
  XDestroyImage(image);
  return lit;
}

TEST_F(Desktop, RemoteVideoAndPreviewAreDrawnIntoHostWindows) {
  Xvfb x;
  if (qxtest::FindProgram("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_FALSE(x.display().empty());
  setenv("DISPLAY", x.display().c_str(), 1);
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  Window remote = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 320, 240, 0, 0, 0);
  // Placed at x = 400, clear of the first window, which ends at 319: XGetImage doesn't give
  // dependable contents for a part that another window covers.
  Window local = XCreateSimpleWindow(d, DefaultRootWindow(d), 400, 0, 320, 240, 0, 0, 0);
  XMapWindow(d, remote);
  XMapWindow(d, local);
  // Xlib buffers requests, so the sync makes sure the server has both windows before their ids are
  // handed to the engine.
  XSync(d, False);
  EXPECT_EQ(LitPixels(d, remote, 320, 240), 0);

  int a = -1, b = -1;
  QXVideoCodec vp8 = {120, "VP8", kQXVideoCodecVP8, 320, 240, 15, 300, 100, 600};
  VideoPair(vp8, &a, &b);
  ASSERT_EQ(QXMedia_add_render(b, static_cast<intptr_t>(remote), nullptr), 0);
  int capture = TestCamera(a);
  ASSERT_EQ(QXMedia_set_local_video_window(capture, static_cast<intptr_t>(local)), 0);
  ASSERT_EQ(QXMedia_start_capture(capture, QXCaptureCapability{320, 240, 15}), 0);
  // The test camera's colour bars light up most of both windows.
  EXPECT_TRUE(WaitUntil([&] { return LitPixels(d, remote, 320, 240) > 600; }, 20000));
  EXPECT_TRUE(WaitUntil([&] { return LitPixels(d, local, 320, 240) > 600; }, 20000));
  // The views are taken down before XCloseDisplay, because closing the connection that created the
  // windows destroys them.
  QXMedia_stop_render(b, capture);
  QXMedia_set_local_video_window(capture, 0);
  QXMedia_stop_capture(capture);
  XCloseDisplay(d);
  unsetenv("DISPLAY");
}

// The render-size reports of channels: a view whose window went is told as 0x0.
std::mutex g_sizes_mu;
// Each entry is {channel, width, height}. The callback appends while the test scans, so both hold
// g_sizes_mu.
std::vector<std::array<int, 3>> g_sizes;
int OnRenderSize(int channel, int width, int height) {
  std::lock_guard<std::mutex> g(g_sizes_mu);
  g_sizes.push_back({channel, width, height});
  return 0;
}
bool ToldEnded(int channel) {
  std::lock_guard<std::mutex> g(g_sizes_mu);
  return std::any_of(g_sizes.begin(), g_sizes.end(),
                     [channel](const std::array<int, 3>& s) { return s[0] == channel && s[1] == 0 && s[2] == 0; });
}

// An X error's default handler ends the process: a window id that names no window, or a window
// the user closes while it is drawn into or shared, must cost the view and never the host.
class DeadWindows : public Desktop {
 protected:
  // The base fixture comes up first, then DISPLAY is set for the engine, and the test opens a
  // connection of its own to create and destroy windows. A skip or a failed assertion here still
  // leads to TearDown, with d_ possibly null.
  void SetUp() override {
    Desktop::SetUp();
    if (qxtest::FindProgram("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_FALSE(x_.display().empty());
    setenv("DISPLAY", x_.display().c_str(), 1);
    d_ = XOpenDisplay(x_.display().c_str());
    ASSERT_NE(d_, nullptr);
  }
  void TearDown() override {
    if (d_) XCloseDisplay(d_);
    unsetenv("DISPLAY");
    Desktop::TearDown();
  }
  // Returns only once the server has handled the creation, so the id is good on any connection.
  // Callers that need two windows pass 0 and 400 to keep them from overlapping.
  Window NewWindow(int x) {
    Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), x, 0, 320, 240, 0, 0, 0);
    XMapWindow(d_, w);
    XSync(d_, False);
    return w;
  }
  // The sync makes the destruction complete on return; NoWindow depends on that, as do the tests
  // that expect a refusal right afterwards.
  void Destroy(Window w) {
    XDestroyWindow(d_, w);
    XSync(d_, False);
  }
  // An id that named a window a moment ago and names none now.
  Window NoWindow() {
    const Window w = NewWindow(0);
    Destroy(w);
    return w;
  }

  Xvfb x_;
  Display* d_ = nullptr;
};

TEST_F(DeadWindows, AnIdThatNamesNoWindowIsRefusedAndChangesNothing) {
  const Window none = NoWindow();
  int a = -1, b = -1;
  QXVideoCodec vp8 = {120, "VP8", kQXVideoCodecVP8, 320, 240, 15, 300, 100, 600};
  VideoPair(vp8, &a, &b);
  const Window remote = NewWindow(0);
  ASSERT_EQ(QXMedia_add_render(b, static_cast<intptr_t>(remote), OnRenderSize), 0);
  // Asked for on the same channel that already draws into the first window, so the picture check
  // at the end shows whether a refusal disturbed it.
  EXPECT_EQ(QXMedia_add_render(b, static_cast<intptr_t>(none), OnRenderSize), qx::err::kEngineNoWindow);
  EXPECT_EQ(QXMedia_add_render(b, -5, OnRenderSize), qx::err::kEngineNoWindow);
  const int capture = TestCamera(a);
  EXPECT_EQ(QXMedia_set_local_video_window(capture, static_cast<intptr_t>(none)), qx::err::kEngineNoWindow);
  int desktop = -1;
  ASSERT_EQ(QXMedia_allocate_desktopShare_capture(&desktop), 0);
  EXPECT_FALSE(QXMedia_select_window(desktop, static_cast<int>(none)));
  // The refused id left the first window in place: the camera's picture reaches it.
  ASSERT_EQ(QXMedia_start_capture(capture, QXCaptureCapability{320, 240, 15}), 0);
  EXPECT_TRUE(WaitUntil([&] { return LitPixels(d_, remote, 320, 240) > 600; }, 20000));
  QXMedia_stop_render(b, capture);
  QXMedia_stop_capture(capture);
  QXMedia_release_desktop_capture(desktop);
}

TEST_F(DeadWindows, AWindowClosedWhileDrawnIntoEndsItsViewWithAReportAndTheEngineGoesOn) {
  int a = -1, b = -1;
  QXVideoCodec vp8 = {120, "VP8", kQXVideoCodecVP8, 320, 240, 15, 300, 100, 600};
  VideoPair(vp8, &a, &b);
  const Window remote = NewWindow(0), local = NewWindow(400);
  ASSERT_EQ(QXMedia_add_render(b, static_cast<intptr_t>(remote), OnRenderSize), 0);
  const int capture = TestCamera(a);
  ASSERT_EQ(QXMedia_set_local_video_window(capture, static_cast<intptr_t>(local)), 0);
  ASSERT_EQ(QXMedia_start_capture(capture, QXCaptureCapability{320, 240, 15}), 0);
  ASSERT_TRUE(WaitUntil([&] { return LitPixels(d_, remote, 320, 240) > 600; }, 20000));
  ASSERT_TRUE(WaitUntil([&] { return LitPixels(d_, local, 320, 240) > 600; }, 20000));

  // Both windows go while the camera is running and both pictures are known to be drawn, so the
  // engine meets the loss in the middle of its work.
  Destroy(remote);
  Destroy(local);
  // Only the remote view is checked this way, since the local window was set without a report
  // callback.
  EXPECT_TRUE(WaitUntil([&] { return ToldEnded(b); }, 20000)) << "the remote view's end is reported";
  // The call's video goes on: new windows are drawn into.
  const Window again = NewWindow(0), local_again = NewWindow(400);
  // No stop_render comes first: the ended view must not stand in the way of a new one on the same
  // channel.
  ASSERT_EQ(QXMedia_add_render(b, static_cast<intptr_t>(again), OnRenderSize), 0);
  ASSERT_EQ(QXMedia_set_local_video_window(capture, static_cast<intptr_t>(local_again)), 0);
  EXPECT_TRUE(WaitUntil([&] { return LitPixels(d_, again, 320, 240) > 600; }, 20000));
  EXPECT_TRUE(WaitUntil([&] { return LitPixels(d_, local_again, 320, 240) > 600; }, 20000));
  QXMedia_stop_render(b, capture);
  QXMedia_set_local_video_window(capture, 0);
  QXMedia_stop_capture(capture);
}

TEST_F(DeadWindows, ASharedWindowClosedWhileCapturedEndsOnlyTheCapture) {
  int desktop = -1;
  ASSERT_EQ(QXMedia_allocate_desktopShare_capture(&desktop), 0);
  const Window shared = NewWindow(0);
  ASSERT_TRUE(QXMedia_select_window(desktop, static_cast<int>(shared)));
  int a = -1, b = -1;
  VideoPair({120, "VP8", kQXVideoCodecVP8, 320, 240, 5, 300, 100, 600}, &a, &b);
  ASSERT_EQ(QXMedia_set_i420_framecallback(b, OnFrame), 0);
  ASSERT_EQ(QXMedia_connect_desktop_captureDevice(desktop, a), 0);
  // Frames counted by an earlier test would satisfy the wait below before this capture had
  // delivered anything.
  g_frames = 0;
  ASSERT_EQ(QXMedia_start_desktop_capture(desktop, 5), 0);
  // Two frames prove the capture is running before its window is destroyed.
  ASSERT_TRUE(WaitUntil([] { return g_frames.load() >= 2; }, 20000));
  Destroy(shared);
  // What the capture does now is its own; the process lives to stop it, and a start for the
  // window that is gone is refused.
  int w = 0, h = 0;
  // With the window gone the size query reports no device, while a new start reports no window;
  // stop and release must still succeed.
  EXPECT_EQ(QXMedia_get_desktop_capture_size(desktop, &w, &h), qx::err::kEngineNoDevice);
  EXPECT_EQ(QXMedia_stop_desktop_capture(desktop), 0);
  EXPECT_EQ(QXMedia_start_desktop_capture(desktop, 5), qx::err::kEngineNoWindow);
  EXPECT_EQ(QXMedia_release_desktop_capture(desktop), 0);
}

TEST_F(Desktop, NoDisplayMeansEmptyLists) {
  const char* saved = getenv("DISPLAY");
  // Copied before unsetenv, which may invalidate the pointer getenv returned. From here on saved
  // only tells whether the variable was set, so that an unset DISPLAY stays unset at the end.
  std::string keep = saved ? saved : "";
  unsetenv("DISPLAY");
  int device = -1;
  ASSERT_EQ(QXMedia_allocate_desktopShare_capture(&device), 0);
  const int64_t* screens = nullptr;
  // Without a display both lists are empty, a count of 0 and not an error; only starting the
  // capture fails.
  EXPECT_EQ(QXMedia_get_screen_list(device, &screens), 0);
  const QXShareWindow* windows = nullptr;
  EXPECT_EQ(QXMedia_get_window_list(device, &windows), 0);
  EXPECT_NE(QXMedia_start_desktop_capture(device, 5), 0);
  QXMedia_release_desktop_capture(device);
  if (saved) setenv("DISPLAY", keep.c_str(), 1);
}

}  // namespace
