// The call machine's sharing over the real engine under a private Xvfb: the lists it hands out
// and the size of the desktop. Skipped when Xvfb is not installed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "call/call_media_layer.h"
#include "call_fixture.h"
#include "support/testsupport.h"
#include "support/xvfb.h"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace calltest;

namespace {

TEST(ShareEngine, ListsAndSizeOfTheDesktopUnderXvfb) {
  if (qxtest::FindProgram("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
  qxtest::Xvfb x("1024x768x24");
  ASSERT_FALSE(x.display().empty());
  setenv("DISPLAY", x.display().c_str(), 1);
  {
    RecordingHost host;
    QXCallStateMachine m(&host, std::make_unique<LayerCallMedia>());
    m.SetInlineEvents(true);
    m.InitManual();
    const ShareDeviceInfo* list = nullptr;
    const int n = m.sharing().getShareDeviceInfo(&list);
    ASSERT_GE(n, 1);
    ASSERT_NE(list, nullptr);
    const int64_t screen = list[0].id;
    EXPECT_EQ(int32_t{list[0].type}, 0);
    EXPECT_EQ(std::string(list[0].name), "desktop " + std::to_string(screen));
    for (int i = 1; i < n; ++i) EXPECT_EQ(int32_t{list[i].type}, 1) << "screens come first";
    const int64_t* screens = nullptr;
    ASSERT_GE(m.sharing().getShareScreenInfo(&screens), 1);
    EXPECT_EQ(screens[0], screen);
    int w = 0, h = 0;
    EXPECT_EQ(m.sharing().getShareDeviceSize(0, screen, &w, &h), 0);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 768);
    EXPECT_EQ(m.sharing().selectShareDevice(0, screen, 15, 1.0f), 1);
    EXPECT_EQ(m.sharing().selectShareDevice(0, screen + 100, 15, 1.0f), 0);
    // A window of the host's, with a title longer than a name keeps.
    // A loaded server may turn a connection away for a moment.
    Display* d = nullptr;
    for (int i = 0; i < 50 && !(d = XOpenDisplay(x.display().c_str())); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_NE(d, nullptr);
    Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 320, 240, 0, 0, 0);
    const std::string title = "a window of forty characters, for shares";
    XStoreName(d, win, title.c_str());
    XMapWindow(d, win);
    XSync(d, False);
    const int all = m.sharing().getShareDeviceInfo(&list);
    ASSERT_GE(all, 2);
    const ShareDeviceInfo* found = nullptr;
    for (int i = 0; i < all; ++i)
      if (int64_t{list[i].id} == static_cast<int64_t>(win)) found = &list[i];
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(int32_t{found->type}, 1);
    EXPECT_EQ(std::string(found->name), title.substr(0, 32));
    EXPECT_EQ(m.sharing().getShareDeviceSize(1, static_cast<int64_t>(win), &w, &h), 0);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    XCloseDisplay(d);
    // No platform activity object exists here.
    EXPECT_EQ(m.sharing().setScreenShareActivity(nullptr), qx::err::kEngineNotSupported);
  }
  unsetenv("DISPLAY");
}

}  // namespace
