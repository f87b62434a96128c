// Three qxchat hosts with tone microphones (alice 440, bob 660, carol 880 Hz) on a devserver
// that carries calls through its three-party bridge: alice calls bob, each hears the other;
// alice brings carol in, and each speaker file then holds the other two tones and never its
// own; both are told carol arrived (601); alice asks the conference media server for carol's
// picture, hears of the outcome and sees carol's camera at its size (320 x 240) until she
// cancels; when carol hangs up both are told she left (602) and the call of two goes on; its
// end closes the room. The devserver is the program as shipped.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "devserver/conference_media_server.h"
#include "support/testsupport.h"
#include "support/xvfb.h"
#include "tools/meeting_hosts_fixture.h"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

namespace {

using qxtest::WaitFor;

#if defined(__SANITIZE_THREAD__)
// As test_engine_desktop: Xlib's and XShm's lock calls reach ThreadSanitizer through tail calls
// that look like ours, which no suppression of the libraries can cover. The ThreadSanitizer run
// keeps the calls and the conference and leaves out the picture drawn into an X window.
constexpr bool kDrawsPictures = false;
#else
constexpr bool kDrawsPictures = true;
#endif

// The devserver as shipped, with its three-party bridge: its one conference media server admits
// the room's parties to the member's camera, though no meeting of its meeting service names
// the room.
class ThreePartyHosts : public qxtest::ProgramHostsFixture {
 protected:
  void Configure(qx::devserver::DevProgramOptions& options) override { options.three_party = true; }
  void SetUp() override {
    // alice draws carol's picture into a window of a private X server.
    if (kDrawsPictures && !x_.display().empty()) {
      setenv("DISPLAY", x_.display().c_str(), 1);
      display_ = XOpenDisplay(x_.display().c_str());
    }
    if (display_) {
      window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 320, 240, 0, 0, 0);
      XMapWindow(display_, window_);
      XSync(display_, False);
    }
    ProgramHostsFixture::SetUp();
  }
  void TearDown() override {
    ProgramHostsFixture::TearDown();
    if (display_) XCloseDisplay(display_);
    unsetenv("DISPLAY");
  }
  qxtest::Xvfb x_;
  Display* display_ = nullptr;
  Window window_ = 1;
  std::string HostFlags() override { return "--auto-answer 1 "; }
  size_t Releases(const std::string& user) { return Count(Output(user), std::regex(R"(pfnonCallEvents\(event=released)")); }
  qx::devserver::ConferenceMediaServer& media() { return program_->media(); }
};

constexpr size_t kAlice = 0, kCarol = 2;
const char kOk[] = "reason=(?:0|200)\\)";

TEST_F(ThreePartyHosts, ACallOfTwoBringsInAThirdAndEachHearsTheOtherTwo) {
  StartHost("alice", 440);
  StartHost("bob", 660);
  StartHost("carol", 880);
  // carol's camera at its third format, 320 x 240: the size alice sees of her.
  Say(kCarol, "camera 0 2 15");
  Say(kAlice, "call bob");
  Say(kAlice, "wait answered 90");
  ExpectHearsOnly("alice", {660});
  ExpectHearsOnly("bob", {440});

  Say(kAlice, "conf-invite carol");
  Await("alice", std::string(R"(pfonInviteJoinThreePartConf\(clientNo=\d+ )") + kOk);
  Await("carol", R"(pfonCallIncoming\(call=)");
  // carol's call carries her camera to the media server's source: a video call.
  Await("carol", R"(pfnonCallEvents\(event=answered .*type=1 )");
  for (const char* user : {"alice", "bob"}) Await(user, R"(pfonReceiveThreePartConfNotification\(var=601 member=carol\))");
  ExpectHearsOnly("alice", {660, 880});
  ExpectHearsOnly("bob", {440, 880});
  ExpectHearsOnly("carol", {440, 660});

  // alice asks the media server for carol's picture: the three-party outcome reaches her, and
  // carol's camera is forwarded to her member channel until she cancels.
  if (kDrawsPictures) {
    const std::string room = "dev3p1";  // the devserver's first room
    const std::string carol_key = room + "$carol";
    using qx::devserver::SourceKind;
    Say(kAlice, "conf-video " + std::to_string(window_));
    Await("alice", R"(RequestThreeConfMemberVideo\(\d+\) -> 0)");
    Await("alice", R"(pfonRequestThreeConfMemberVideo\(reason=(?:0|200) conf=\S+ member=carol )");
    EXPECT_TRUE(WaitFor([&] { return media().Forwarded(room, carol_key, SourceKind::kVideo) > 30; }))
        << "carol's camera did not reach alice";
    Await("alice", R"(pfonRemoteVideoRatio\(call=\S+ 320x240 type=\d member=carol\))");
    Say(kAlice, "conf-video stop");
    Await("alice", R"(pfonCancelThreeConfMemberVideo\(reason=(?:0|200) conf=\S+ member=carol )");
    EXPECT_TRUE(WaitFor([&] { return media().Requesters(room, carol_key, SourceKind::kVideo) == 0; }));
  }

  // carol leaves: both are told, and the two hear each other alone again.
  Say(kCarol, "hangup");
  for (const char* user : {"alice", "bob"}) Await(user, R"(pfonReceiveThreePartConfNotification\(var=602 member=carol\))");
  ExpectHearsOnly("alice", {660});
  ExpectHearsOnly("bob", {440});
  EXPECT_EQ(program_->calls().three_party_rooms(), 1u);

  Say(kAlice, "hangup");
  EXPECT_TRUE(WaitFor([&] { return program_->calls().three_party_rooms() == 0; }));
  for (size_t i = 0; i < hosts_.size(); ++i) Say(i, "quit");
  for (Host& h : hosts_) EXPECT_TRUE(WaitFor([&] { return !h.process->running(); })) << h.user << " did not quit";
  // Each call ended once on each side.
  for (const Host& h : hosts_) EXPECT_EQ(Releases(h.user), 1u) << Output(h.user);
}

}  // namespace
