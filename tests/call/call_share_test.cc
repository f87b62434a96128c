// Screen and window sharing through the call machine against the recording engine: the lists
// handed to the host, the send size of the share video under each sizing rule, the share switch
// under the floor rules, and a size change of the shared area.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "call/call_session.h"
#include "call_fixture.h"

using namespace calltest;

namespace {

// Drives one call between alice and bob over a recording engine, then checks sharing by what the
// engine logged and by the codec last set on the share channel. The answer built here offers audio
// on port 20000, a main video on 20002 and a slides video on 20004, so the ports tell the streams
// apart. The fixture feeds bob's signals in as encoded frames and steps the queue by hand after
// each. The last test instead starts the machine's own threads and polls until the talk is up.
std::unique_ptr<qx::SdpSession> PeerSdpWithSlides() {
  auto s = std::make_unique<qx::SdpSession>();
  s->parse(
      "v=0\r\no=- 1 1 IN IP4 10.0.0.2\r\ns=peer\r\nc=IN IP4 10.0.0.2\r\nt=0 0\r\n"
      "m=audio 20000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n"
      "m=video 20002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=sendrecv\r\n"
      "m=video 20004 RTP/AVP 97\r\na=rtpmap:97 H264/90000\r\na=content:slides\r\na=sendrecv\r\n");
  return s;
}

class Share : public ::testing::Test {
 protected:
  // The engine pointer is taken before the move, since the machine owns the engine from then on.
  // The desktop flag is set before InitManual, as the capture is expected to be allocated by the
  // end of this set-up.
  void SetUp() override {
    auto media = std::make_unique<RecordingMedia>();
    engine = media.get();
    engine->desktop = true;
    machine = std::make_unique<QXCallStateMachine>(&host, std::move(media));
    machine->SetInlineEvents(true);
    machine->setLocalUserId("alice");
    machine->SetLocalIP("10.0.0.1");
    machine->InitManual();
  }
  // Does nothing once the machine runs its own threads: the queue then has its own consumer and
  // must not be stepped from the test as well.
  void Run() {
    if (!threaded) machine->RunQueue();
  }
  // Builds bob's signal and encodes it as a frame, so it passes through the machine's network
  // entry and its decoding rather than straight into the session. The bfcp flag tells the machine
  // whether the peer offers floor control.
  void Peer(uint32_t id, std::unique_ptr<qx::SdpSession> sdp = nullptr, int bfcp = 0) {
    CallMsg m(id);
    m.m_callId = "c1";
    m.m_Caller = "bob";
    m.m_Called = "alice";
    m.m_isBfcp = bfcp;
    m.m_pData = std::move(sdp);
    const std::string f = PeerFrame(m);
    machine->TcpProtolBufEventReport(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()));
    Run();
  }
  // An outgoing call of `type` that bob answers with a main and a second video stream.
  QXcallsession* Talking(int type, int bfcp = 0) {
    machine->makeCall("c1", type, "bob", 0);
    Run();
    Peer(CallMsg_User_180Ring);
    Peer(CallMsg_User_200OK, PeerSdpWithSlides(), bfcp);
    QXcallsession* s = machine->FindSession("c1");
    // A failed check does not end this helper, because the fatal gtest macros cannot be used in a
    // function that returns a value. The session, possibly null, is returned all the same, so
    // callers assert on it before using it.
    EXPECT_TRUE(s && s->currentState == stVoipTalking);
    return s;
  }
  // The codec last set on the call's share channel.
  VideoCodec ShareCodec() {
    VideoCodec c;
    const QXcallsession* s = machine->FindSession("c1");
    // Without a session the channel is -1 and the engine's result is ignored, so the caller then
    // judges whatever the codec holds by default.
    engine->GetSendCodecVideo(s ? s->m_share.channel.load() : -1, &c);
    return c;
  }

  RecordingHost host;
  // Borrowed: the machine owns the engine, so this is valid only while the machine lives.
  RecordingMedia* engine = nullptr;
  // Declared after the host it points to, so it is destroyed first.
  std::unique_ptr<QXCallStateMachine> machine;
  // Must be set before the first Peer call of a test that starts the machine's threads, or Run
  // would step the queue too.
  bool threaded = false;
};

TEST_F(Share, TheDesktopCaptureIsAllocatedOnceAndTheFirstScreenSelected) {
  EXPECT_EQ(engine->Count("shareallocate"), 1);
  EXPECT_EQ(engine->Count("selectscreen"), 1);
  // A repeated media initialisation finds the capture already there: the count stays at 1.
  machine->InitMedia();
  EXPECT_EQ(engine->Count("shareallocate"), 1);
}

TEST(ShareLife, TheMachineReleasesItsDesktopCaptureWhenItGoes) {
  // The engine dies with the machine, so the released id is written through a pointer to a
  // variable of the test, which outlives both.
  struct Media : RecordingMedia {
    explicit Media(int* released) : released_(released) { desktop = true; }
    int ReleaseDesktopCapture(int id) override {
      *released_ = id;
      return 0;
    }
    int* released_;
  };
  int released = -1;
  {
    RecordingHost host;
    QXCallStateMachine m(&host, std::make_unique<Media>(&released));
    m.InitManual();
    // Still the starting value: setting up the machine must not release the capture; only leaving
    // the scope does.
    EXPECT_EQ(released, -1);
  }
  EXPECT_EQ(released, 7);  // the id the engine allocated
}

TEST_F(Share, ListsOfScreensAndWindows) {
  // Two screens and an engine error for the windows: the two screens alone.
  engine->windowError = -3;
  const ShareDeviceInfo* list = nullptr;
  // A failed window query does not fail the combined list. The two screens are still counted and
  // the error is dropped here.
  ASSERT_EQ(machine->sharing().getShareDeviceInfo(&list), 2);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list[0].name, "desktop 0");
  EXPECT_STREQ(list[1].name, "desktop 1");
  EXPECT_EQ(int32_t{list[0].type}, 0);
  EXPECT_EQ(int32_t{list[1].type}, 0);
  const WindowInfo* windows = nullptr;
  // Asked for alone, the windows do report the engine's error as a negative result in place of a
  // count.
  EXPECT_EQ(machine->sharing().getShareWindowInfo(&windows), -3);

  // Windows follow the screens; a 32-bit id keeps its sign, a name is 32 bytes of the title.
  engine->windowError = 0;
  engine->screens = {5};
  // The first title has 40 characters, of which 32 are expected back; the negative id would come
  // out as a large positive number if it were widened without its sign.
  engine->windows = {{-2, std::string(40, 'x')}, {9, "editor"}};
  ASSERT_EQ(machine->sharing().getShareDeviceInfo(&list), 3);
  EXPECT_STREQ(list[0].name, "desktop 5");
  EXPECT_EQ(int64_t{list[1].id}, -2);  // packed: read by value
  EXPECT_EQ(int32_t{list[1].type}, 1);
  EXPECT_EQ(std::strlen(list[1].name), 32u);
  EXPECT_STREQ(list[2].name, "editor");
  ASSERT_EQ(machine->sharing().getShareWindowInfo(&windows), 2);
  EXPECT_EQ(int64_t{windows[0].id}, -2);
  const int64_t* screens = nullptr;
  ASSERT_EQ(machine->sharing().getShareScreenInfo(&screens), 1);
  EXPECT_EQ(screens[0], 5);

  // Nothing to share at all.
  engine->screens.clear();
  engine->windows.clear();
  // An empty list is a count of 0, not an error.
  EXPECT_EQ(machine->sharing().getShareDeviceInfo(&list), 0);
}

TEST_F(Share, TheShareStreamOfATalkCarriesTheDesktopToTheSharePort) {
  QXcallsession* s = Talking(7);
  ASSERT_TRUE(s);
  // Read while the session exists; the session pointer is not used again after the release below.
  const int channel = s->m_share.channel;
  const VideoCodec c = ShareCodec();
  EXPECT_EQ(c.width, 1920);
  EXPECT_EQ(c.height, 1080);
  EXPECT_EQ(c.maxFramerate, 5);
  bool toSharePort = false, started = false;
  for (const MediaCall& m : engine->calls()) {
    if (m.channel != channel) continue;
    // Port 20004 is that of the slides stream in the peer's answer, so the main video's
    // destination on 20002 cannot satisfy this check.
    toSharePort |= m.what == "destination" && m.a == 20004 && m.text == "10.0.0.2";
    started |= m.what == "startsend";
  }
  EXPECT_TRUE(toSharePort);
  EXPECT_TRUE(started);
  // Sharing is off until the host turns it on.
  EXPECT_EQ(engine->Count("sharestart"), 0);
  machine->releaseCall("c1", 0, 0);
  Run();
  // The release disconnects the capture exactly once, even though sharing was never switched on.
  EXPECT_EQ(engine->Count("sharedisconnect"), 1);
}

// The cases run in order on one call, and each starts from the settings the one before it left.
// Moving or removing a case therefore changes what the later ones prove.
TEST_F(Share, SendSizeRules) {
  ASSERT_TRUE(Talking(7));
  struct Case {
    const char* what;
    std::function<void()> change;
    int width, height, fps;
  };
  // Each size is the desktop times the scale, cut down to a multiple of the division. Half of 1920
  // x 1080 is 960 x 540, which division 4 leaves alone. With division 16, 540 holds 33 whole
  // steps, giving 528, while 960 is already 60 steps.
  const std::vector<Case> cases = {
      {"scale 0.5, division 4", [&] { machine->sharing().selectShareDevice(0, 0, 10, 0.5f); }, 960, 540, 10},
      {"division 16", [&] { machine->sharing().setShareDeviceCodecDivision(16); machine->sharing().selectShareDevice(0, 0, 10, 0.5f); },
       960, 528, 10},
      {"maxFps 60 keeps the rate, scale 0 the scale",
       [&] { machine->sharing().setShareDeviceCodecDivision(4); machine->sharing().selectShareDevice(0, 0, 60, 0.0f); }, 960, 540, 10},
      {"division 0 is refused",
       [&] {
         // The refused value must leave the division of 4 from the case before in force, so the
         // size stays 960 x 540.
         EXPECT_EQ(machine->sharing().setShareDeviceCodecDivision(0), qx::err::kCallBadArgument);
         machine->sharing().selectShareDevice(0, 0, 10, 0.5f);
       },
       960, 540, 10},
      {"scale mode 1: the fixed size",
       [&] { machine->sharing().setShareScaleMode(1, 0, 0); machine->sharing().selectShareDevice(0, 0, 10, 0.5f); }, 1280, 720, 10},
      {"scale mode 1 with 0 x 600 keeps the fixed size",
       [&] { machine->sharing().setShareScaleMode(1, 0, 600); machine->sharing().selectShareDevice(0, 0, 10, 0.5f); }, 1280, 720, 10},
      {"scale mode 1 whatever the desktop",
       [&] {
         // The smaller desktop stays set for the case after this one, where scale mode 0 at scale
         // 1.0 gives exactly 800 x 600.
         engine->desktopWidth = 800;
         engine->desktopHeight = 600;
         machine->sharing().selectShareDevice(0, 0, 10, 0.5f);
       },
       1280, 720, 10},
      {"back to scale mode 0", [&] { machine->sharing().setShareScaleMode(0, 0, 0); machine->sharing().selectShareDevice(0, 0, 10, 1.0f); },
       800, 600, 10},
  };
  for (const Case& c : cases) {
    // The change runs first because the codec is read back from the engine straight after it;
    // nothing is queued in between.
    c.change();
    const VideoCodec codec = ShareCodec();
    EXPECT_EQ(codec.width, c.width) << c.what;
    EXPECT_EQ(codec.height, c.height) << c.what;
    EXPECT_EQ(codec.maxFramerate, c.fps) << c.what;
  }
  // Type 1 selects a window, here id 9, and gives the same result of 1 as selecting a screen.
  EXPECT_EQ(machine->sharing().selectShareDevice(1, 9, 10, 1.0f), 1);
}

TEST_F(Share, ADualStreamCallWithoutFloorControlCannotShare) {
  ASSERT_TRUE(Talking(6));
  // The length of the engine's log is compared at the end, so a refused switch is shown to make no
  // engine call of any kind, not just no start or stop.
  const int before = static_cast<int>(engine->calls().size());
  EXPECT_EQ(machine->sharing().setLocalShareDevice("c1", true), qx::err::kCallShareRefused);
  // Switching off is refused as well, although nothing was switched on.
  EXPECT_EQ(machine->sharing().setLocalShareDevice("c1", false), qx::err::kCallShareRefused);
  EXPECT_EQ(engine->Count("sharestart"), 0);
  EXPECT_EQ(engine->Count("sharestop"), 0);
  EXPECT_EQ(static_cast<int>(engine->calls().size()), before);
}

TEST_F(Share, TheShareSwitchOfASlidesCall) {
  EXPECT_EQ(machine->sharing().setLocalShareDevice("", true), 0);  // no call: nothing to do
  EXPECT_EQ(machine->sharing().setLocalShareDevice("nope", true), qx::err::kCallBadArgument);
  EXPECT_EQ(machine->sharing().getLocalShareDevice(nullptr), qx::err::kCallBadArgument);
  ASSERT_TRUE(Talking(7, 1));
  // Screen 1 at 12 frames is chosen before the switch, so the start below must pick up both
  // values.
  ASSERT_EQ(machine->sharing().selectShareDevice(0, 1, 12, 1.0f), 1);
  EXPECT_EQ(machine->sharing().setLocalShareDevice("c1", true), 1);  // the selection's result
  bool on = false;
  EXPECT_EQ(machine->sharing().getLocalShareDevice(&on), 0);
  EXPECT_TRUE(on);
  int startFps = 0;
  int64_t reselected = -1;
  // Each match overwrites the last, so the loop ends with the latest start rate and the latest
  // screen selected.
  for (const MediaCall& m : engine->calls()) {
    if (m.what == "sharestart") startFps = m.a;
    if (m.what == "selectscreen") reselected = m.a;
  }
  EXPECT_EQ(startFps, 12);
  EXPECT_EQ(reselected, 1);  // the screen the host chose, not the capture device
  // With floor control the floor is asked for, then given back.
  host.Clear();
  // The host's record was cleared just before this step, so the signals counted below are sent
  // from here on and not left over from setting up the call.
  Run();
  EXPECT_EQ(machine->sharing().setLocalShareDevice("c1", false), 0);
  Run();
  EXPECT_EQ(engine->Count("sharestop"), 1);
  bool request = false, release = false;
  // Only the presence of both signals is checked here, not their order or number.
  for (const SentSignal& x : host.Sent()) {
    request |= x.callEvent == kCallEventFloorRequest;
    release |= x.callEvent == kCallEventFloorRelease;
  }
  EXPECT_TRUE(request);
  EXPECT_TRUE(release);
}

TEST_F(Share, ASizeChangeOfTheSharedAreaReencodesAtTheHostsScale) {
  QXcallsession* s = Talking(7);
  ASSERT_TRUE(s);
  host.shareScale = 0.5f;
  // The new size is reported with the call's share channel, which is how the machine matches it to
  // the call. At scale 0.5 the width is 1000 x 0.5 = 500, already a multiple of 4.
  machine->CallEvt_MediaShareWindowSizeChange(1000, 802, s->m_share.channel);
  ASSERT_EQ(host.shareSizes.size(), 1u);
  EXPECT_EQ(host.shareSizes[0].callId, "c1");
  const VideoCodec c = ShareCodec();
  EXPECT_EQ(c.width, 500);
  EXPECT_EQ(c.height, 400);  // 401 cut to a multiple of 4
  // Another channel is not the call's share channel: nothing changes.
  machine->CallEvt_MediaShareWindowSizeChange(300, 300, s->m_video.channel);
  // The count still stands at 1, so the host was not told of a size on the main video's channel.
  EXPECT_EQ(host.shareSizes.size(), 1u);
}

TEST_F(Share, TheFloorStreamStartsOnThePeersBfcpAnswerAndReceivesPayload127) {
  engine->desktop = false;  // no desktop: the form's own 320 x 240
  QXcallsession* s = Talking(8, 1);
  ASSERT_TRUE(s);
  const int channel = s->m_share.channel;
  host.Clear();
  // The answer is delivered a second time, after the host's record was cleared, so the floor
  // request found below comes from this repeat.
  Peer(CallMsg_User_200OK, PeerSdpWithSlides(), 1);
  const VideoCodec sent = ShareCodec();
  EXPECT_EQ(sent.width, 320);
  EXPECT_EQ(sent.height, 240);
  int received = -1, keyFrames = 0;
  for (const MediaCall& m : engine->calls()) {
    if (m.channel != channel) continue;
    // Keeps the payload type set last on the share channel, since the channel may be given a
    // receive codec more than once.
    if (m.what == "vrecvcodec") received = m.a;
    if (m.what == "keyframe") ++keyFrames;
  }
  EXPECT_EQ(received, 127);
  // A lower bound, as the answer was delivered twice and the loop counts key frame requests over
  // the whole call.
  EXPECT_GE(keyFrames, 5);
  bool floorRequest = false;
  for (const SentSignal& x : host.Sent()) floorRequest |= x.callEvent == kCallEventFloorRequest;
  EXPECT_TRUE(floorRequest);  // type 8 asks for the floor at once
}

TEST_F(Share, AConferenceCallSharesThroughTheServersStoredMediaCommand) {
  machine->makeCall("c1", 5, "nconfROOM7", 0);
  Run();
  QXcallsession* s = machine->FindSession("c1");
  ASSERT_TRUE(s);
  const int channel = s->m_share.channel;
  // The command arrives while sharing is off. It is kept with the session and does not start the
  // capture, as the zero count below shows.
  machine->SipMessageCmdData(0, R"({"roomid":"ROOM7","datasource":"10.1.1.1:5000","shareSSRC":"0x10"})");
  Run();
  EXPECT_EQ(engine->Count("sharestart"), 0);
  // This switch runs the stored command and returns 0; the later one, with no command left,
  // returns the selection's result of 1.
  EXPECT_EQ(machine->sharing().setLocalShareDevice("c1", true), 0);
  int toServer = 0;
  for (const MediaCall& m : engine->calls())
    toServer += m.what == "destination" && m.channel == channel && m.text == "10.1.1.1" && m.a == 5000;
  // The address and port are the two halves of the command's datasource, and the share channel is
  // pointed there exactly once.
  EXPECT_EQ(toServer, 1);
  EXPECT_EQ(engine->Count("sharestart"), 1);  // sharing was switched on before the command ran
  EXPECT_TRUE(s->m_SipMessageCmdData.empty());
  // The command ran once; the next switch starts the capture itself.
  EXPECT_EQ(machine->sharing().setLocalShareDevice("c1", true), 1);
  // The second start comes from the switch itself, on top of the one made along with the command.
  EXPECT_EQ(engine->Count("sharestart"), 2);
}

// The machine's own threads: host threads select, switch and list while the engine reports size
// changes; all of it meets the session on the call-event thread.
TEST_F(Share, HostThreadsAndEngineReportsMeetOnTheCallEventThread) {
  // Set before any signal is sent, so that Peer leaves the queue to the machine's own thread.
  threaded = true;
  machine->Init();
  machine->makeCall("c1", 7, "bob", 0);
  Peer(CallMsg_User_180Ring);
  Peer(CallMsg_User_200OK, PeerSdpWithSlides(), 1);
  int channel = -1;
  // Polls up to 1000 times with 10 ms between tries, so about ten seconds at least before giving
  // up.
  for (int i = 0; i < 1000 && channel < 0; ++i) {
    // The session belongs to the call-event thread, so it is looked up and read there. The channel
    // is written by reference and read right after, which relies on this call waiting for its
    // task.
    machine->RunOnEventThread([&] {
      QXcallsession* s = machine->FindSession("c1");
      if (s && s->currentState == stVoipTalking) channel = s->m_share.channel;
      return 0;
    });
    if (channel < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(channel, 0);
  // The worker threads count refusals and the test checks the total after the join.
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // The two threads work in opposite phase. In the first round one picks screen 0 and
        // switches on while the other picks screen 1 and switches off, and they swap each round.
        machine->sharing().selectShareDevice(0, (i + t) % 2, 10, 0.5f);
        // Results of 0 and 1 both count as success; only a negative value is an error.
        if (machine->sharing().setLocalShareDevice("c1", (i + t) % 2 == 0) < 0) ++refused;
        const ShareDeviceInfo* list = nullptr;
        machine->sharing().getShareDeviceInfo(&list);
      }
    });
  threads.emplace_back([&] {
    // The reported widths run from 800 to 956 in steps of 4, with the height fixed at 600.
    for (int i = 0; i < 40; ++i) machine->OnShareWindowSize(channel, 800 + 4 * i, 600);
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(refused.load(), 0);
  // Whatever came last, the share codec is a whole size cut to the division.
  machine->RunOnEventThread([] { return 0; });
  VideoCodec c;
  engine->GetSendCodecVideo(channel, &c);
  // Which size wins depends on how the threads interleave, so only what holds for every outcome is
  // checked.
  EXPECT_GT(c.width, 0);
  EXPECT_EQ(c.width % 4, 0);
  EXPECT_EQ(c.height % 4, 0);
  machine->releaseCall("c1", 0, 0);
  // Stopping the threads here ends their work before the fixture's members are destroyed.
  machine->StopThreads();
}

}  // namespace
