// Host threads list and select devices and move views while the call-event thread sets up
// video calls, engine threads report remote picture sizes and each camera-less call runs its
// imitation sender; every sender ends with its call. Against the recording engine, so that the
// ThreadSanitizer run sees only our code.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "call_fixture.h"
#include "media/recording_engine.h"

using namespace calltest;

namespace {

TEST(DeviceThreads, DevicesAreUsedWhileVideoCallsRunAndEverySenderEndsWithItsCall) {
  qxtest::ResetEngine();
  RecordingHost host;
  QXCallStateMachine m(&host, std::make_unique<RecordingMedia>(true));
  m.setLocalUserId("alice");
  m.SetLocalIP("127.0.0.1");
  // As in the core: the engine starts with whichever comes first, a device operation or a call.
  m.SetLazyMediaInit(true);
  ASSERT_EQ(0, m.Init());

  constexpr int kCalls = 6;
  std::vector<std::string> ids;
  for (int i = 0; i < kCalls; ++i) ids.push_back("v" + std::to_string(i));
  std::atomic<bool> stop{false};
  std::vector<std::thread> hosts;
  struct Joined {
    std::atomic<bool>& stop;
    std::vector<std::thread>& threads;
    ~Joined() {
      stop = true;
      for (auto& t : threads)
        if (t.joinable()) t.join();
    }
  } joined{stop, hosts};
  for (int t = 0; t < 3; ++t) {
    hosts.emplace_back([&, t] {
      for (int n = 0; !stop; ++n) {
        const char* id = ids[static_cast<size_t>(n % kCalls)].c_str();
        const CallCameraDevice* cameras = nullptr;
        m.devices().getCameraInfo(&cameras);
        m.devices().selectCamera(0, 0, 15, n % 5, n % 2 == 0, 1.0f);
        m.devices().setLocalCamera(id, n % 2 == 0);
        m.devices().setSoftSpeak(id, true);
        m.devices().resetVideoViews(id, 0, 0);
        m.devices().setRemoteShow(id, 1, 0);
        m.devices().setVideoView(0, 0, 0, 0);
        m.devices().setMute(t == 0 && n % 2 == 0);
        m.devices().getMuteStatus();
      }
    });
  }
  for (const auto& id : ids) m.makeCall(id, 1, "bob", 0);
  ASSERT_TRUE(Within(10, [&] { return m.SessionCount() == static_cast<size_t>(kCalls); }));
  for (const auto& id : ids) {
    CallMsg ok(CallMsg_User_200OK);
    ok.m_callId = id;
    ok.m_Caller = "bob";
    ok.m_Called = "alice";
    ok.m_pData = std::make_unique<qx::SdpSession>();
    ok.m_pData->parse("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=peer\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                      "m=audio 20000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
                      "m=video 20002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n");
    const std::string f = PeerFrame(ok);
    m.TcpProtolBufEventReport(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()));
  }
  ASSERT_TRUE(Within(10, [&] { return host.EventsOf(kEvtAnswered).size() == static_cast<size_t>(kCalls); }));
  // No camera: one no-camera report and one sender for each video call.
  ASSERT_TRUE(Within(10, [&] { return host.EventsOf(kEvtNoCamera).size() == static_cast<size_t>(kCalls); }));
  EXPECT_EQ(static_cast<size_t>(kCalls), m.imitation().Count());
  // The engine reports pictures on its own threads while the host keeps going.
  std::thread engine([&] {
    for (int n = 0; n < 200; ++n) m.OnRenderSize(1 + n % (3 * kCalls), 320, 240);
  });
  engine.join();
  ASSERT_TRUE(Within(10, [&] { return host.EventsOf(kEvtRemoteVideoRatio).size() >= static_cast<size_t>(kCalls); }));

  m.ReleaseAllCalls();
  stop = true;
  for (auto& t : hosts) t.join();
  EXPECT_EQ(0u, m.SessionCount());
  EXPECT_TRUE(Within(10, [&] { return m.imitation().Count() == 0; })) << "a sender outlived its call";
  // The release events come on notifier threads: each in its own time.
  EXPECT_TRUE(Within(10, [&] { return host.EventsOf(kEvtHangup).size() >= static_cast<size_t>(kCalls); }));
  EXPECT_EQ(static_cast<size_t>(kCalls), host.EventsOf(kEvtHangup).size());
  m.StopThreads();
}

}  // namespace
