// The call machine's sharing over the real engine under a private Xvfb: the lists it hands out
// and the size of the desktop. Skipped when Xvfb is not installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "call/call_media_layer.h"
#include "call_fixture.h"
#include "support/testsupport.h"
#include "support/xvfb.h"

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
    const int n = m.getShareDeviceInfo(&list);
    ASSERT_GE(n, 1);
    ASSERT_NE(list, nullptr);
    const int64_t screen = list[0].id;
    EXPECT_EQ(int32_t{list[0].type}, 0);
    EXPECT_EQ(std::string(list[0].name), "desktop " + std::to_string(screen));
    for (int i = 1; i < n; ++i) EXPECT_EQ(int32_t{list[i].type}, 1) << "screens come first";
    const int64_t* screens = nullptr;
    ASSERT_GE(m.getShareScreenInfo(&screens), 1);
    EXPECT_EQ(screens[0], screen);
    int w = 0, h = 0;
    EXPECT_EQ(m.getShareDeviceSize(0, screen, &w, &h), 0);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 768);
    EXPECT_EQ(m.selectShareDevice(0, screen, 15, 1.0f), 1);
    EXPECT_EQ(m.selectShareDevice(0, screen + 100, 15, 1.0f), 0);
    // No platform activity object exists here.
    EXPECT_EQ(m.setScreenShareActivity(nullptr), qx::err::kEngineNotSupported);
  }
  unsetenv("DISPLAY");
}

}  // namespace
