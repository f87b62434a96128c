// Host windows that are no windows, or that the user closes while video is drawn into them, on
// a private X server: qxchat hosts of the shipped devserver in a video call and in a video
// meeting. An id that names no window is refused at the call (-171614); a window destroyed by
// its owner mid-stream ends that picture with its size reported as 0x0; the host process lives
// on, and its shutdown returns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "support/testsupport.h"
#include "support/xvfb.h"
#include "tools/meeting_hosts_fixture.h"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

namespace {

// An id in the X server's own resource range, which no client's window takes.
constexpr unsigned long kNoWindow = 0x1ffffe;
const char kOk[] = "reason=(?:0|200) ";

class DeadWindowHosts : public qxtest::ProgramHostsFixture {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    // As test_engine_desktop: Xlib's lock calls reach ThreadSanitizer through tail calls that no
    // suppression of the libraries can cover.
    GTEST_SKIP() << "X windows are left out of the ThreadSanitizer run";
#endif
    if (x_.display().empty()) GTEST_SKIP() << "Xvfb is not installed";
    setenv("DISPLAY", x_.display().c_str(), 1);
    display_ = XOpenDisplay(x_.display().c_str());
    ASSERT_NE(display_, nullptr);
    ProgramHostsFixture::SetUp();
  }
  void TearDown() override {
    ProgramHostsFixture::TearDown();
    if (display_) XCloseDisplay(display_);
    unsetenv("DISPLAY");
  }
  std::string HostFlags() override { return "--auto-answer 1 "; }

  // A window of the test's own, as a host's would be: the SDK only draws into it.
  unsigned long NewWindow() {
    const Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 320, 240, 0, 0, 0);
    XMapWindow(display_, w);
    XSync(display_, False);
    return w;
  }
  void Close(unsigned long window) {
    XDestroyWindow(display_, window);
    XSync(display_, False);
  }

  // The host shuts the SDK down and exits by itself within the bound.
  void ExpectQuits(size_t host, const std::string& user) {
    Say(host, "quit");
    EXPECT_TRUE(qxtest::WaitFor([&] { return !hosts_[host].process->running(); }, std::chrono::seconds(30)))
        << user << " did not shut down\n" << Output(user);
    const int status = hosts_[host].process->stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << user << " ended with status " << status << "\n"
                                                               << Output(user);
  }

  qxtest::Xvfb x_{"640x480x24"};
  Display* display_ = nullptr;
};

TEST_F(DeadWindowHosts, ACallsWindowThatIsNoneIsRefusedAndOneClosedMidStreamEndsItsPicture) {
  StartHost("alice", 440);
  StartHost("bob", 660);
  Say(0, "view " + std::to_string(kNoWindow));
  Await("alice", R"(SetVideoView\(\d+ 0\) -> -171614)");
  const unsigned long window = NewWindow();
  Say(0, "view " + std::to_string(window));
  Await("alice", R"(SetVideoView\(\d+ 0\) -> 0\b)");
  Say(0, "call bob video");
  Await("alice", R"(pfonRemoteVideoRatio\(call=\S+ [1-9]\d*x[1-9]\d* )");
  // Moving the picture into a window that is none is refused and leaves it where it is.
  Say(0, "view-reset " + std::to_string(kNoWindow));
  Await("alice", R"(ResetVideoView\(\S+ \d+ 0\) -> -171614)");
  Close(window);
  Await("alice", R"(pfonRemoteVideoRatio\(call=\S+ 0x0 )");
  // The call goes on and ends as calls do.
  Say(0, "hangup");
  Await("alice", R"(pfnonCallEvents\(event=released)");
  ExpectQuits(0, "alice");
}

TEST_F(DeadWindowHosts, AMembersWindowThatIsNoneIsRefusedAndOneClosedMidStreamEndsItsPicture) {
  StartHost("alice", 440);
  StartHost("bob", 660);
  Say(0, "meet create-video cams");
  const std::string id = Await("alice", std::string(R"(pfonCreateMultimediaMeeting\(.*)") + kOk + R"(id=(\S+) )");
  ASSERT_FALSE(id.empty());
  for (size_t i = 0; i < 2; ++i) {
    Say(i, "meet join " + id + " - 2");
    Await(i == 0 ? "alice" : "bob", std::string(R"(pfonJoinMeeting\()") + kOk);
  }
  Say(1, "publish " + id);
  Await("alice", R"(pfonReceiveVideoMeetingMessage\(var=601 .*who=bob )");
  Say(0, "member-video bob " + std::to_string(kNoWindow));
  Await("alice", R"(RequestConferenceMemberVideo\(\S+ bob\) -> -171614)");
  const unsigned long window = NewWindow();
  Say(0, "member-video bob " + std::to_string(window));
  Await("alice", R"(pfonRemoteVideoRatio\(call=\S+ [1-9]\d*x[1-9]\d* type=1 member=bob\))");
  Close(window);
  Await("alice", R"(pfonRemoteVideoRatio\(call=\S+ 0x0 type=1 member=bob\))");
  ExpectQuits(0, "alice");
}

}  // namespace
