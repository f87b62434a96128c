// Conference member video by the media server's address, through the call machine and the real
// engine: a loopback "media server" reads the request texts the member channel sends in its
// RTP and RTCP flows and answers them; the clock of the repetitions and the time-out is the
// test's.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "call/call_member_video.h"
#include "call_fixture.h"
#include "support/frame_tally.h"
#include "support/udp_end.h"

using namespace calltest;
using qxtest::UdpEnd;

namespace {

// The media server's RTP and RTCP sockets on adjacent ports of 127.0.0.1.
struct MediaServer {
  MediaServer() {
    for (int attempt = 0; attempt < 100 && fd[1] < 0; ++attempt) {
      Close();
      fd[0] = Bind(0);
      sockaddr_in a = {};
      socklen_t len = sizeof a;
      getsockname(fd[0], reinterpret_cast<sockaddr*>(&a), &len);
      rtpPort = ntohs(a.sin_port);
      if (rtpPort % 2 == 0 && rtpPort < 65000) fd[1] = Bind(rtpPort + 1);
    }
  }
  ~MediaServer() { Close(); }
  static int Bind(int port) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = UdpEnd::Loopback(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    close(s);
    return -1;
  }
  void Close() {
    for (int& f : fd)
      if (f >= 0) close(f), f = -1;
  }
  bool ok() const { return fd[1] >= 0; }
  int port() const { return rtpPort; }
  // The next text on the RTP (or RTCP) port within the bound, and the port it came from. A
  // running member's keep-alives and reports are RTP and RTCP, not texts: passed over.
  std::string Next(bool onRtcp, int timeoutMs, int* from = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p = {fd[onRtcp ? 1 : 0], POLLIN, 0};
      if (poll(&p, 1, std::max<int>(0, static_cast<int>(left.count()))) <= 0) return std::string();
      char buf[2048];
      sockaddr_in src = {};
      socklen_t len = sizeof src;
      const ssize_t n = recvfrom(p.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &len);
      if (n <= 0) return std::string();
      std::string text(buf, static_cast<size_t>(n));
      if (text.rfind("quorvellanzq", 0) != 0) continue;
      if (from) *from = ntohs(src.sin_port);
      return text;
    }
  }
  // Whether no text arrives on either port for a moment.
  bool Quiet(int ms = 300) { return Next(false, ms).empty() && Next(true, 0).empty(); }
  void Answer(int toPort, const std::string& member, int result, int payload = 120) {
    const std::string text = "quorvellanzq[conf_id:8800,member_id:" + member + ",result:" + std::to_string(result) +
                             ",payload:" + std::to_string(payload) + "]";
    sockaddr_in to = UdpEnd::Loopback(toPort);
    sendto(fd[0], text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  int fd[2] = {-1, -1};
  int rtpPort = 0;
};

std::string Request(const std::string& member, int reqType) {
  return "quorvellanzq[client_id:web_alice,conf_id:8800,member_id:" + member + ",conf_pass:pw,req_type:" +
         std::to_string(reqType) + "]";
}

// How long an answer may take to reach the host. An accepted member's answer builds its decoder
// on the engine's receive thread, and the first in a process loads GStreamer's plugins there too:
// seconds under ASan beside a busy machine (a second answer waits behind it).
constexpr int kAnswerSeconds = 120;

class MemberVideo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok()) << "no adjacent free ports";
    QXMediaTestDevices devices = {};
    devices.enabled = true;
    m = EngineMachine(&host, devices);
    ASSERT_NE(m, nullptr);
    mv().SetClock([this] { return now.load(); });
    ASSERT_EQ(mv().setVideoConferenceLocalNamePrefix("web_"), 0);
  }
  CallMemberVideoService& mv() { return m->memberVideo(); }
  MemberVideoAsk Ask(const std::string& member = "1002") {
    MemberVideoAsk a;
    a.conferenceNo = "8800";
    a.password = "pw";
    a.member = member;
    a.view = 1;
    a.ip = "127.0.0.1";
    a.port = server.port();
    return a;
  }
  // A request that the server received in both flows, from the member channel's two ports.
  void Requested(const std::string& member = "1002") {
    ASSERT_EQ(mv().requestMemberVideo(Ask(member)), 0);
    int from = 0;
    EXPECT_EQ(server.Next(false, 10000, &from), Request(member, 1));
    const int local = LocalPort(member);
    EXPECT_EQ(from, local);
    EXPECT_EQ(server.Next(true, 10000, &from), Request(member, 3));
    EXPECT_EQ(from, local + 1);
  }
  int LocalPort(const std::string& member) {
    for (const auto& d : mv().Records())
      if (d.member == member) return d.localPort;
    return 0;
  }
  const VideoConferenceDescription* Record(const std::string& member) {
    records_ = mv().Records();
    for (const auto& d : records_)
      if (d.member == member) return &d;
    return nullptr;
  }
  std::vector<VideoConferenceDescription> records_;
  RecordingHost host;
  std::unique_ptr<QXCallStateMachine> m;
  MediaServer server;
  std::atomic<uint64_t> now{1000000};
};

TEST_F(MemberVideo, ARequestThatCannotGoIsRefusedWithItsCodeAndSendsNothing) {
  struct Case {
    const char* what;
    std::function<void(MemberVideoAsk&)> change;
    int code;
  } cases[] = {
      {"no member", [](MemberVideoAsk& a) { a.member.clear(); }, -1},
      {"no view", [](MemberVideoAsk& a) { a.view = 0; }, -2},
      {"no conference", [](MemberVideoAsk& a) { a.conferenceNo.clear(); }, -3},
      {"no server", [](MemberVideoAsk& a) { a.ip.clear(); }, -6},
      {"a server named, not an address", [](MemberVideoAsk& a) { a.ip = "media.example"; }, -6},
      {"port 0", [](MemberVideoAsk& a) { a.port = 0; }, -6},
      {"port 65535, whose RTCP port is none", [](MemberVideoAsk& a) { a.port = 65535; }, -6},
      {"an unknown suite", [](MemberVideoAsk& a) { a.crypto = "AES_CM_512"; }, -11},
      {"a member longer than a record keeps", [](MemberVideoAsk& a) { a.member.assign(128, '7'); },
       qx::err::kCallBadArgument},
      {"a conference longer than a record keeps", [](MemberVideoAsk& a) { a.conferenceNo.assign(64, '8'); },
       qx::err::kCallBadArgument},
  };
  for (const Case& c : cases) {
    MemberVideoAsk a = Ask();
    c.change(a);
    EXPECT_EQ(mv().requestMemberVideo(a), c.code) << c.what;
    EXPECT_TRUE(mv().Records().empty()) << c.what;
  }
  // Prefix, user, conference, member and password together over 511 bytes: the engine refuses the
  // text, and the channel made for it is gone again.
  ASSERT_EQ(mv().setVideoConferenceLocalNamePrefix(std::string(200, 'w').c_str()), 0);
  MemberVideoAsk big = Ask(std::string(127, 'm'));
  big.password.assign(127, 'p');
  big.conferenceNo.assign(63, '8');
  EXPECT_EQ(mv().requestMemberVideo(big), qx::err::kEngineRequestTooLong);
  EXPECT_TRUE(mv().Records().empty());
  m->setLocalUserId("");
  EXPECT_EQ(mv().requestMemberVideo(Ask()), -5) << "no local user";
  EXPECT_TRUE(server.Quiet());
}

TEST_F(MemberVideo, AnUnansweredRequestIsRepeatedFromSecond15AndFailsAtSecond61) {
  const uint64_t t0 = now;
  Requested();
  // (seconds after the request, whether the request goes again)
  struct Row {
    double at;
    bool sent;
  } rows[] = {{1, false}, {14.9, false}, {15, true}, {16, false}, {17.9, false}, {18, true}, {21, true},
              {23.5, false}, {60.9, true}};
  for (const Row& r : rows) {
    now = t0 + static_cast<uint64_t>(r.at * 1000);
    m->ProcessTimer();
    if (r.sent) {
      EXPECT_EQ(server.Next(false, 10000), Request("1002", 1)) << r.at;
      EXPECT_EQ(server.Next(true, 10000), Request("1002", 3)) << r.at;
    } else {
      EXPECT_TRUE(server.Quiet(150)) << r.at;
    }
    ASSERT_NE(Record("1002"), nullptr) << r.at;
    EXPECT_EQ(Record("1002")->state, kMemberVideoRequesting);
    EXPECT_EQ(Record("1002")->waiting, 1);
  }
  EXPECT_TRUE(host.EventsOf(kEvtMemberVideoResult).empty());
  now = t0 + 61000;
  m->ProcessTimer();
  // Reported failed with -1, canceled once, and gone.
  const auto results = host.EventsOf(kEvtMemberVideoResult);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].param1, -1);
  EXPECT_STREQ(results[0].callId, "8800");
  EXPECT_STREQ(results[0].text2, "1002");
  EXPECT_STREQ(results[0].text1, "127.0.0.1");
  EXPECT_EQ(results[0].param2, server.port());
  EXPECT_EQ(server.Next(false, 10000), Request("1002", 0));
  EXPECT_TRUE(mv().Records().empty());
  now = t0 + 70000;
  m->ProcessTimer();
  EXPECT_TRUE(server.Quiet());
  EXPECT_EQ(host.EventsOf(kEvtMemberVideoResult).size(), 1u);
}

TEST_F(MemberVideo, TheServersAnswerMakesTheRecordRunningOrFailed) {
  Requested("1002");
  Requested("1003");
  EXPECT_EQ(mv().requestMemberVideo(Ask("1002")), -10) << "a second request while the first waits";
  EXPECT_TRUE(server.Quiet());
  server.Answer(LocalPort("1002"), "1002", 0);
  server.Answer(LocalPort("1003"), "1003", 486);
  ASSERT_TRUE(Within(kAnswerSeconds, [&] { return host.EventsOf(kEvtMemberVideoResult).size() == 2; }));
  for (const auto& e : host.EventsOf(kEvtMemberVideoResult)) {
    EXPECT_STREQ(e.callId, "8800");
    EXPECT_EQ(e.param1, std::string(e.text2) == "1002" ? 0 : 486) << e.text2;
  }
  // The refused one was canceled and is gone; the accepted one runs and is not asked again.
  EXPECT_EQ(server.Next(false, 10000), Request("1003", 0));
  ASSERT_EQ(mv().Records().size(), 1u);
  ASSERT_NE(Record("1002"), nullptr);
  EXPECT_EQ(Record("1002")->state, kMemberVideoRunning);
  EXPECT_EQ(Record("1002")->waiting, 0);
  EXPECT_EQ(Record("1002")->result, 0);
  EXPECT_EQ(mv().requestMemberVideo(Ask("1002")), -10) << "a second request for a running member";
  now = now + 70000;
  m->ProcessTimer();
  EXPECT_TRUE(server.Quiet()) << "a running member is never repeated nor timed out";
  ASSERT_NE(Record("1002"), nullptr);
  // A repeated answer changes nothing.
  server.Answer(LocalPort("1002"), "1002", 5);
  EXPECT_TRUE(server.Quiet());
  EXPECT_EQ(host.EventsOf(kEvtMemberVideoResult).size(), 2u);
  EXPECT_EQ(Record("1002")->state, kMemberVideoRunning);
}

TEST_F(MemberVideo, CancelSendsTheCancelAndEndsTheRecordOrKeepsItCanceling) {
  Requested("1002");
  server.Answer(LocalPort("1002"), "1002", 0);
  ASSERT_TRUE(Within(kAnswerSeconds, [&] { return host.EventsOf(kEvtMemberVideoResult).size() == 1; }));
  // Without erase the record stays, canceling: a new request must wait for its end.
  EXPECT_EQ(mv().stopMemberVideo("8800", "pw", "1002", "127.0.0.1", server.port(), false), 0);
  EXPECT_EQ(server.Next(false, 10000), Request("1002", 0));
  ASSERT_NE(Record("1002"), nullptr);
  EXPECT_EQ(Record("1002")->state, kMemberVideoCanceling);
  EXPECT_EQ(mv().requestMemberVideo(Ask("1002")), -8);
  // The server's answer to the cancel reaches the host as the cancel's outcome.
  server.Answer(LocalPort("1002"), "1002", 0);
  ASSERT_TRUE(Within(kAnswerSeconds, [&] { return host.EventsOf(kEvtMemberVideoCancelled).size() == 1; }));
  EXPECT_EQ(host.EventsOf(kEvtMemberVideoCancelled)[0].param5, 1) << "the member's window";
  // Erased: the record and its channel go, and the host hears of the cancel.
  EXPECT_EQ(mv().stopMemberVideo("8800", "pw", "1002", "127.0.0.1", server.port(), true), 0);
  EXPECT_EQ(server.Next(false, 10000), Request("1002", 0));
  EXPECT_TRUE(mv().Records().empty());
  EXPECT_EQ(host.EventsOf(kEvtMemberVideoCancelled).size(), 2u);
  // Unknown, and missing arguments.
  EXPECT_EQ(mv().stopMemberVideo("8800", "pw", "1002", "127.0.0.1", server.port(), true), -7);
  EXPECT_EQ(mv().stopMemberVideo("8800", "pw", "", "127.0.0.1", server.port(), true), -1);
  EXPECT_EQ(mv().stopMemberVideo(nullptr, "pw", "1002", "127.0.0.1", server.port(), true), -3);
  EXPECT_EQ(mv().stopMemberVideo("8800", "pw", "1002", nullptr, server.port(), true), -6);
  EXPECT_EQ(mv().resetVideoConfWindow("8800", "1002", 2, "127.0.0.1", server.port()), -4);
  // A new request for the member goes out again.
  Requested("1002");
}

TEST_F(MemberVideo, ReleaseEndsAConferencesMembersAndReleaseAllCallsEveryone) {
  Requested("1002");
  Requested("1003");
  MemberVideoAsk other = Ask("1004");
  other.conferenceNo = "8801";
  ASSERT_EQ(mv().requestMemberVideo(other), 0);
  EXPECT_FALSE(server.Next(false, 10000).empty());
  EXPECT_FALSE(server.Next(true, 10000).empty());
  EXPECT_EQ(mv().releaseVideoConference("8800"), 0);
  std::vector<std::string> cancels = {server.Next(false, 10000), server.Next(false, 10000)};
  std::sort(cancels.begin(), cancels.end());
  EXPECT_EQ(cancels, (std::vector<std::string>{Request("1002", 0), Request("1003", 0)}));
  ASSERT_EQ(mv().Records().size(), 1u);
  EXPECT_EQ(mv().Records()[0].member, "1004");
  EXPECT_EQ(mv().releaseVideoConference("8800"), qx::err::kVideoNoRecord);
  m->ReleaseAllCalls();
  EXPECT_TRUE(mv().Records().empty());
  EXPECT_NE(server.Next(false, 10000).find("member_id:1004,"), std::string::npos);
  EXPECT_EQ(m->TimerCount(), 0u) << "no request keeps the timer thread busy";
}

TEST_F(MemberVideo, TheConferencesMemberVideoEndsWithItsCall) {
  m->makeCall("c1", 0, "conf8800", 0);
  m->RunQueue();
  ASSERT_TRUE(m->HasSession("c1"));
  Requested("1002");
  MemberVideoAsk other = Ask("1004");
  other.conferenceNo = "7700";
  ASSERT_EQ(mv().requestMemberVideo(other), 0);
  m->releaseCall("c1", 0, 0);
  m->RunQueue();
  ASSERT_TRUE(Within(10, [&] { return mv().Records().size() == 1; }));
  EXPECT_EQ(mv().Records()[0].conferenceNo, "7700") << "another conference's member stays";
}

// The call-timer thread steps the requests by itself.
TEST(MemberVideoThreads, TheTimerThreadRepeatsAndTimesOutOnItsOwn) {
  MediaServer server;
  ASSERT_TRUE(server.ok());
  RecordingHost host;
  auto media = std::make_unique<LayerCallMedia>();
  QXMediaTestDevices devices = {};
  devices.enabled = true;
  ASSERT_EQ(media->layer().QXML_set_test_devices(&devices), 0);
  QXCallStateMachine m(&host, std::move(media));
  m.setLocalUserId("alice");
  std::atomic<uint64_t> now{5000000};
  m.memberVideo().SetClock([&] { return now.load(); });
  ASSERT_EQ(m.Init(), 0);
  MemberVideoAsk a;
  a.conferenceNo = "8800";
  a.password = "pw";
  a.member = "1002";
  a.view = 1;
  a.ip = "127.0.0.1";
  a.port = server.port();
  ASSERT_EQ(m.memberVideo().requestMemberVideo(a), 0);
  EXPECT_FALSE(server.Next(false, 10000).empty());
  EXPECT_FALSE(server.Next(true, 10000).empty());
  now = 5000000 + 15000;
  EXPECT_EQ(server.Next(false, 10000), "quorvellanzq[client_id:alice,conf_id:8800,member_id:1002,conf_pass:pw,req_type:1]");
  now = 5000000 + 61000;
  ASSERT_TRUE(Within(10, [&] { return host.EventsOf(kEvtMemberVideoResult).size() == 1; }));
  EXPECT_EQ(host.EventsOf(kEvtMemberVideoResult)[0].param1, -1);
  EXPECT_TRUE(m.memberVideo().Records().empty());
  m.Shutdown();
}

// A host whose callback for one member's outcome blocks until the test lets it go, as a slow
// host's would: the outcomes behind it wait on the notifier, and the member-video answers must
// not.
class BlockingHost : public RecordingHost {
 public:
  explicit BlockingHost(std::string member) : member_(std::move(member)) {}
  void DeliverCallEvent(const CallEventRecord& record) override {
    if (record.code == kEvtMemberVideoResult && member_ == record.text2) {
      std::unique_lock<std::mutex> g(mu_);
      blocked_ = true;
      cv_.notify_all();
      cv_.wait_for(g, std::chrono::seconds(300), [this] { return released_; });
      blocked_ = false;
    }
    RecordingHost::DeliverCallEvent(record);
  }
  bool Blocked() {
    std::lock_guard<std::mutex> g(mu_);
    return blocked_;
  }
  void Release() {
    std::lock_guard<std::mutex> g(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::string member_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool blocked_ = false, released_ = false;
};

qxtest::FrameTally g_frames;
int OnFrame(int channel, const uint8_t*, int, int width, int height, int, int) {
  g_frames.Add(channel, width, height);
  return 0;
}

// The real machine with its threads: 1003's refusal reaches a host callback that blocks; 1002's
// acceptance arrives after it, and 1002's channel still gets its codec and decodes the member's
// camera while that callback is held, as the media server forwards it.
TEST(MemberVideoThreads, AMembersPictureStartsWhileAHostCallbackBlocks) {
  MediaServer server;
  ASSERT_TRUE(server.ok());
  BlockingHost host("1003");
  auto media = std::make_unique<LayerCallMedia>();
  QXMediaTestDevices devices = {};
  devices.enabled = true;
  ASSERT_EQ(media->layer().QXML_set_test_devices(&devices), 0);
  qx::QXMediaLayer& layer = media->layer();
  QXCallStateMachine m(&host, std::move(media));
  // However the test ends, the host returns before the machine joins its notifier.
  struct LetGo {
    BlockingHost& host;
    ~LetGo() { host.Release(); }
  } letGo{host};
  m.setLocalUserId("alice");
  ASSERT_EQ(m.Init(), 0);
  MemberVideoAsk a;
  a.conferenceNo = "8800";
  a.member = "1003";
  a.view = 1;
  a.ip = "127.0.0.1";
  a.port = server.port();
  auto localPort = [&](const std::string& member) {
    for (const auto& d : m.memberVideo().Records())
      if (d.member == member) return d.localPort;
    return 0;
  };
  ASSERT_EQ(m.memberVideo().requestMemberVideo(a), 0);
  a.member = "1002";
  ASSERT_EQ(m.memberVideo().requestMemberVideo(a), 0);
  const int refused = localPort("1003"), accepted = localPort("1002");
  ASSERT_GT(refused, 0);
  ASSERT_GT(accepted, 0);

  server.Answer(refused, "1003", 486);
  ASSERT_TRUE(Within(kAnswerSeconds, [&] { return host.Blocked(); })) << "the refusal never reached the host";
  server.Answer(accepted, "1002", 0);
  int channel = -1;
  ASSERT_TRUE(Within(kAnswerSeconds, [&] {
    for (const auto& d : m.memberVideo().Records())
      if (d.member == "1002" && d.state == kMemberVideoRunning) channel = d.channel;
    return channel >= 0;
  })) << "1002's answer waited behind the host";
  ASSERT_EQ(layer.QXML_set_i420_framecallback(channel, OnFrame), 0);

  // The member's camera as the media server forwards it: from the server's own RTP port.
  qxtest::UdpEnd camera;
  int sender = -1, capture = -1;
  ASSERT_EQ(layer.QXML_audio_create_channel(&sender, true), 0);
  bool bound = false;
  for (int i = 0; i < 50 && !bound; ++i) {
    const int port = m.AllocLocalPort(0);
    bound = layer.QXML_video_set_local_receiver(sender, port, port + 1) == 0;
  }
  ASSERT_TRUE(bound);
  QXVideoCodec vp8 = {120, "VP8", kQXVideoCodecVP8, 320, 240, 15, 300, 100, 600};
  ASSERT_EQ(layer.QXML_video_set_send_destination(sender, "127.0.0.1", camera.port(), camera.port() + 1, nullptr), 0);
  ASSERT_EQ(layer.QXML_set_send_codec_video(sender, &vp8), 0);
  ASSERT_EQ(layer.QXML_video_start_send(sender), 0);
  char name[256], id[256];
  ASSERT_GT(layer.QXML_num_of_capture_devices(), 0);
  ASSERT_EQ(layer.QXML_get_capture_device(0, name, sizeof name, id, sizeof id), 0);
  ASSERT_EQ(layer.QXML_allocate_capture_device(id, static_cast<int>(strlen(id)), &capture), 0);
  ASSERT_EQ(layer.QXML_connect_capture_device(capture, sender), 0);
  ASSERT_EQ(layer.QXML_start_capture(capture, 320, 240, 15), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> relayed{0};
  std::thread forward([&] {
    const sockaddr_in to = UdpEnd::Loopback(accepted);
    while (!stop) {
      std::vector<uint8_t> packet;
      sockaddr_in from = {};
      if (camera.Receive(&packet, &from, 50)) {
        sendto(server.fd[0], packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        ++relayed;
      }
    }
  });
  const bool decoded = Within(kAnswerSeconds, [&] { return g_frames.Of(channel, 320, 240) >= 5; });
  const bool stillBlocked = host.Blocked();
  host.Release();
  stop = true;
  forward.join();
  layer.QXML_stop_capture(capture);
  layer.QXML_delete_channel(&sender, true);
  EXPECT_TRUE(decoded) << "frames: " << g_frames.All(channel) << " of " << relayed << " packets";
  EXPECT_TRUE(stillBlocked) << "the host's callback was let go before the picture was checked";
  // Once the host returns, both outcomes reach it in the order they happened.
  ASSERT_TRUE(Within(30, [&] { return host.EventsOf(kEvtMemberVideoResult).size() == 2; }));
  const auto results = host.EventsOf(kEvtMemberVideoResult);
  EXPECT_STREQ(results[0].text2, "1003");
  EXPECT_EQ(results[0].param1, 486);
  EXPECT_STREQ(results[1].text2, "1002");
  EXPECT_EQ(results[1].param1, 0);
  m.Shutdown();
}

}  // namespace
