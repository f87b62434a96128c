// The devserver's conference media server against our engine over loopback: a member's camera
// (the engine's test camera) sends its stream into its source, another member's channel asks
// for it with the engine's own request text, is answered, decodes the member's frames and stops
// getting them when it cancels or the source closes; refusals and the silent source; a sharer's
// registration; members' streams asked for by SSRC on one call's own ports.
#include <arpa/inet.h>

#include <mutex>
#include <string>
#include <vector>

#include "devserver/conference_media_server.h"
#include "engine/engine_codes.h"
#include "engine/engine_fixture.h"
#include "support/frame_tally.h"

namespace {

using qx::devserver::ConferenceMediaServer;
using qx::devserver::MediaRequest;
using qx::devserver::SourceFault;
using qx::devserver::SourceKind;
using qxtest::WaitUntil;

constexpr char kMeeting[] = "conf0000000001700000000000000101";
constexpr char kRoom[] = "7000000000000001";

TEST(MediaRequestText, ReadsTheRequestAndRefusesWhatDoesNotFit) {
  MediaRequest r;
  ASSERT_TRUE(qx::devserver::ReadMediaRequest(
      reinterpret_cast<const uint8_t*>("quorvellanzq[client_id:web_1001,conf_id:8800,member_id:1002,conf_pass:,req_type:3]"),
      82, &r));
  EXPECT_EQ(r.client_id, "web_1001");
  EXPECT_EQ(r.conference, "8800");
  EXPECT_EQ(r.member, "1002");
  EXPECT_EQ(r.password, "");
  EXPECT_EQ(r.req_type, 3);
  const std::string good = "quorvellanzq[client_id:a,conf_id:c,member_id:m,conf_pass:p=:,req_type:0]";
  ASSERT_TRUE(qx::devserver::ReadMediaRequest(reinterpret_cast<const uint8_t*>(good.data()), good.size(), &r));
  EXPECT_EQ(r.password, "p=:");
  EXPECT_EQ(r.req_type, 0);
  const std::vector<std::string> bad = {
      "",
      "quorvellanzq[",
      good.substr(0, good.size() - 1),                                            // no "]"
      good + "x",                                                                 // after the "]"
      "quorvellanzq[client_id:,conf_id:c,member_id:m,conf_pass:,req_type:1]",     // no client
      "quorvellanzq[client_id:a,conf_id:,member_id:m,conf_pass:,req_type:1]",     // no conference
      "quorvellanzq[client_id:a,conf_id:c,member_id:,conf_pass:,req_type:1]",     // no member
      "quorvellanzq[client_id:a,conf_id:c,member_id:m,conf_pass:,req_type:2]",    // no such type
      "quorvellanzq[client_id:a,conf_id:c,member_id:m,conf_pass:,req_type:11]",
      "quorvellanzq[conf_id:c,client_id:a,member_id:m,conf_pass:,req_type:1]",    // out of order
      "quorvellanzq[client_id:a,conf_id:c,member_id:m,req_type:1]",               // no password item
      "quorvellanzq[client_id:a\x01,conf_id:c,member_id:m,conf_pass:,req_type:1]",
      "quorvellanzq[client_id:a[,conf_id:c,member_id:m,conf_pass:,req_type:1]",
      "quorvellanzq[client_id:a,conf_id:c:d,member_id:m,conf_pass:,req_type:1]",  // ":" in an id
      "quorvellanzq[client_id:a,conf_id:c,member_id:m,conf_pass:,req_type:1,x:y]",
      "QUORVELLANZQ[client_id:a,conf_id:c,member_id:m,conf_pass:,req_type:1]",
      "quorvellanzq[client_id:" + std::string(500, 'a') + ",conf_id:c,member_id:m,conf_pass:,req_type:1]",
  };
  for (const std::string& b : bad)
    EXPECT_FALSE(qx::devserver::ReadMediaRequest(reinterpret_cast<const uint8_t*>(b.data()), b.size(), &r)) << b;
  EXPECT_EQ(qx::devserver::MediaAnswer("8800", "1002", -3, 120),
            "quorvellanzq[conf_id:8800,member_id:1002,result:-3,payload:120]");
}

struct ConfEvent {
  int channel, status, payload;
};
std::mutex g_mu;
std::vector<ConfEvent> g_conf;
qxtest::FrameTally g_frames;

int OnConf(int channel, int status, int payload) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_conf.push_back({channel, status, payload});
  return 0;
}
int OnFrame(int channel, const uint8_t*, int, int width, int height, int, int) {
  g_frames.Add(channel, width, height);
  return 0;
}
int OnSize(int, int, int) { return 0; }
std::vector<ConfEvent> Answers(int channel) {
  std::lock_guard<std::mutex> lock(g_mu);
  std::vector<ConfEvent> out;
  for (const ConfEvent& e : g_conf)
    if (e.channel == channel) out.push_back(e);
  return out;
}

QXVideoCodec Vp8(int width, int height) { return {120, "VP8", kQXVideoCodecVP8, width, height, 15, 300, 100, 600}; }

int PortOf(const std::string& address) { return std::stoi(address.substr(address.rfind(':') + 1)); }

class MediaServer : public qxtest::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    {
      std::lock_guard<std::mutex> lock(g_mu);
      g_conf.clear();
    }
    g_frames.Clear();
    server_.OnAdmit([](const std::string& meeting, SourceKind, const MediaRequest& r) {
      return meeting == kMeeting && r.password == "pw" ? 0 : qx::devserver::kMediaForbidden;
    });
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override {
    if (capture_ >= 0) QXMedia_stop_capture(capture_);
    server_.Stop();
    EngineFixture::TearDown();
  }
  // A member's camera sending VP8 at its size (and SSRC) to `to`; the server is told it is the
  // member's stream when `member` is given.
  int Camera(int to, int width, int height, uint32_t ssrc = 0, const char* member = nullptr) {
    int port = 0;
    const int ch = Channel(true, &port);
    QXVideoCodec codec = Vp8(width, height);
    if (ssrc) {
      EXPECT_EQ(QXMedia_video_set_local_ssrc(ch, ssrc), 0);
    }
    EXPECT_EQ(QXMedia_set_frame_scale_type(ch, 1), 0);
    EXPECT_EQ(QXMedia_video_set_send_destination(ch, "127.0.0.1", to, nullptr, to + 1), 0);
    EXPECT_EQ(QXMedia_set_send_codec_video(ch, &codec), 0);
    EXPECT_EQ(QXMedia_video_start_receive(ch), 0);  // the server's key-frame requests come back
    EXPECT_EQ(QXMedia_video_start_send(ch), 0);
    if (member)
      server_.SetPublisher(kMeeting, member, SourceKind::kVideo, "127.0.0.1", static_cast<uint16_t>(port),
                           static_cast<uint16_t>(port + 1));
    if (capture_ < 0) {
      capture_ = TestCamera(ch);
      EXPECT_EQ(QXMedia_start_capture(capture_, QXCaptureCapability{640, 480, 15}), 0);
    } else {
      EXPECT_EQ(QXMedia_connect_capture_device(capture_, ch), 0);
    }
    return ch;
  }
  // A member channel as the call machine sets it up for a member's video at `source`.
  int Viewer(int source) {
    int port = 0;
    const int ch = Channel(true, &port);
    QXVideoCodec codec = Vp8(640, 480);
    EXPECT_EQ(QXMedia_video_set_local_ssrc(ch, 0), 0);
    EXPECT_EQ(QXMedia_video_set_send_destination(ch, "127.0.0.1", source, nullptr, source + 1), 0);
    EXPECT_EQ(QXMedia_set_video_conf_cb(ch, OnConf), 0);
    EXPECT_EQ(QXMedia_set_receive_codec_video(ch, &codec), 0);
    EXPECT_EQ(QXMedia_set_RTCP_status_video(ch, 2), 0);
    EXPECT_EQ(QXMedia_add_render(ch, 0, OnSize), 0);
    EXPECT_EQ(QXMedia_set_i420_framecallback(ch, OnFrame), 0);
    EXPECT_EQ(QXMedia_video_start_receive(ch), 0);
    return ch;
  }
  int Ask(int channel, int source, int req_type, const char* member = "bob", const char* password = "pw",
          const char* conference = kMeeting) {
    QXMemberVideoRequest r = {"web_alice", conference, member, password, req_type, false};
    return QXMedia_video_send_member_request(channel, &r, source, "127.0.0.1");
  }
  // Sends the request on both flows, as the call machine does, and waits for its one answer.
  ConfEvent Request(int channel, int source, const char* member = "bob", const char* password = "pw",
                    const char* conference = kMeeting) {
    const size_t before = Answers(channel).size();
    EXPECT_EQ(Ask(channel, source, 1, member, password, conference), 0);
    EXPECT_EQ(Ask(channel, source, 3, member, password, conference), 0);
    EXPECT_TRUE(WaitUntil([&] { return Answers(channel).size() > before; }, 20000));
    auto all = Answers(channel);
    return all.size() > before ? all[before] : ConfEvent{channel, 99999, -1};
  }
  // The frame count stands still: nothing more is on its way.
  static bool Stops(int channel) {
    return qxtest::WaitUntilStill([&] { return g_frames.All(channel); }, 1500, 30000);
  }

  ConferenceMediaServer server_;
  int capture_ = -1;
};

TEST_F(MediaServer, ARequesterDecodesTheMembersFramesUntilItCancelsOrTheSourceCloses) {
  const std::string address = server_.Open(kMeeting, kRoom, "bob", SourceKind::kVideo, 120);
  ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
  const int source = PortOf(address);
  EXPECT_EQ(source % 2, 0);
  Camera(source, 320, 240, 0, "bob");
  const int viewer = Viewer(source);
  const ConfEvent answer = Request(viewer, source);
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.payload, 120);
  ASSERT_TRUE(WaitUntil([&] { return g_frames.Of(viewer, 320, 240) >= 5; }, 60000)) << g_frames.All(viewer);
  EXPECT_EQ(server_.Requesters(kMeeting, "bob", SourceKind::kVideo), 1u);

  // A cancel is answered, and the member's stream stops for this requester alone. (The request
  // on the second flow may have been answered too, when its answer came after the wait for it.)
  const int second = Viewer(source);
  ASSERT_EQ(Request(second, source).status, 0);
  const size_t answered = Answers(viewer).size();
  ASSERT_EQ(Ask(viewer, source, 0), 0);
  ASSERT_TRUE(WaitUntil([&] { return server_.Requesters(kMeeting, "bob", SourceKind::kVideo) == 1; }, 20000));
  ASSERT_TRUE(WaitUntil([&] { return Answers(viewer).size() > answered; }, 20000));
  EXPECT_EQ(Answers(viewer)[answered].status, 0);
  ASSERT_TRUE(Stops(viewer));
  const int stopped = g_frames.All(viewer);
  const int going = g_frames.Of(second, 320, 240);
  ASSERT_TRUE(WaitUntil([&] { return g_frames.Of(second, 320, 240) >= going + 10; }, 30000));
  EXPECT_EQ(g_frames.All(viewer), stopped);

  // Asked again, the stream comes back; the source's closing (the member unpublished) ends it
  // for every requester.
  ASSERT_EQ(Request(viewer, source).status, 0);
  ASSERT_TRUE(WaitUntil([&] { return g_frames.All(viewer) >= stopped + 5; }, 30000));
  server_.Close(kMeeting, "bob", SourceKind::kVideo);
  EXPECT_EQ(server_.sources(), 0u);
  EXPECT_TRUE(Stops(viewer));
  EXPECT_TRUE(Stops(second));
}

TEST_F(MediaServer, RefusalsAreAnsweredAtOnceAndASilentSourceNeverAnswers) {
  server_.SetFault("carol", SourceKind::kVideo, SourceFault::kRefuse);
  server_.SetFault("dave", SourceKind::kVideo, SourceFault::kSilent);
  server_.SetFault("erin", SourceKind::kVideo, SourceFault::kBadAddress);
  const int bob = PortOf(server_.Open(kMeeting, kRoom, "bob", SourceKind::kVideo, 120));
  const int carol = PortOf(server_.Open(kMeeting, kRoom, "carol", SourceKind::kVideo, 120));
  const int dave = PortOf(server_.Open(kMeeting, kRoom, "dave", SourceKind::kVideo, 120));
  // A client takes only ports 1 to 65534.
  EXPECT_EQ(server_.Open(kMeeting, kRoom, "erin", SourceKind::kVideo, 120), "127.0.0.1:65535");
  struct Case {
    int source;
    const char* member;
    const char* password;
    const char* conference;
    int result;
  } cases[] = {
      {bob, "bob", "pw", kRoom, 0},                   // the room names the meeting too
      {bob, "$bob", "pw", "conf00000000017000000000000001", 0},  // the first 30 characters; the VoIP form
      {bob, "7000000000000001$bob", "pw", kMeeting, 0},  // the member-video request's form
      {bob, "bob", "wrong", kMeeting, qx::devserver::kMediaForbidden},
      {bob, "carol", "pw", kMeeting, qx::devserver::kMediaNotFound},   // not this source's member
      {bob, "bob", "pw", "conf0000000002700000000000000201", qx::devserver::kMediaNotFound},
      {carol, "carol", "pw", kMeeting, qx::devserver::kMediaRefused},
  };
  for (const Case& c : cases) {
    const int viewer = Viewer(c.source);
    EXPECT_EQ(Request(viewer, c.source, c.member, c.password, c.conference).status, c.result) << c.member;
  }
  EXPECT_EQ(server_.Requesters(kMeeting, "bob", SourceKind::kVideo), 3u);
  EXPECT_EQ(server_.Requesters(kMeeting, "carol", SourceKind::kVideo), 0u);

  // A source opened with an admission of its own is judged by it alone: the server's would
  // refuse this room, no meeting of its, whatever the request.
  const int frank = PortOf(server_.Open("dev3p1", "dev3p1", "dev3p1$frank", SourceKind::kVideo, 120,
                                        [](const std::string& meeting, SourceKind, const MediaRequest& r) {
                                          return meeting == "dev3p1" && r.password.empty()
                                                     ? 0
                                                     : qx::devserver::kMediaForbidden;
                                        }));
  EXPECT_EQ(Request(Viewer(frank), frank, "dev3p1$frank", "", "dev3p1").status, 0);
  EXPECT_EQ(Request(Viewer(frank), frank, "dev3p1$frank", "pw", "dev3p1").status, qx::devserver::kMediaForbidden);
  EXPECT_EQ(server_.Requesters("dev3p1", "frank", SourceKind::kVideo), 1u);

  const int viewer = Viewer(dave);
  const uint64_t read = server_.requests();
  ASSERT_EQ(Ask(viewer, dave, 1, "dave"), 0);
  ASSERT_EQ(Ask(viewer, dave, 3, "dave"), 0);
  ASSERT_TRUE(WaitUntil([&] { return server_.requests() >= read + 2; }, 20000));
  // An answer would have left with the reading; an answer already sent arrives within this.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(Answers(viewer).empty());
  EXPECT_EQ(server_.Requesters(kMeeting, "dave", SourceKind::kVideo), 0u);
}

TEST_F(MediaServer, ASharersRegistrationNamesItsStreamOnTheDataSource) {
  const int source = PortOf(server_.Open(kMeeting, kRoom, "bob", SourceKind::kData, 120));
  const int sharer = Camera(source, 320, 240);
  // Who registers and how: its own member id as client and member, from its RTCP socket.
  const std::string registration =
      "quorvellanzq[client_id:bob,conf_id:" + std::string(kRoom) + ",member_id:bob,conf_pass:pw,req_type:3]";
  int sent = 0;
  const int viewer = Viewer(source);
  ASSERT_EQ(QXMedia_sendUDPPacket(sharer, registration.data(), static_cast<int>(registration.size()), &sent, true,
                                  source + 1, "127.0.0.1"),
            0);
  // Until then its stream went nowhere; the registration itself is not an answerable request.
  ASSERT_EQ(Request(viewer, source).status, 0);
  ASSERT_TRUE(WaitUntil([&] { return g_frames.Of(viewer, 320, 240) >= 5; }, 60000)) << g_frames.All(viewer);
  EXPECT_EQ(server_.Requesters(kMeeting, "bob", SourceKind::kData), 1u);
  EXPECT_EQ(server_.Requesters(kMeeting, "bob", SourceKind::kVideo), 0u);
}

// alice's call sends its camera into her own source and asks there, by SSRC, for bob's and
// carol's streams: two member channels on the call's own ports each decode only their member.
TEST_F(MediaServer, StreamsAskedForBySsrcComeOnTheMembersOwnCall) {
  const int alice = PortOf(server_.Open(kMeeting, kRoom, "alice", SourceKind::kVideo, 120));
  const int bob = PortOf(server_.Open(kMeeting, kRoom, "bob", SourceKind::kVideo, 120));
  const int carol = PortOf(server_.Open(kMeeting, kRoom, "carol", SourceKind::kVideo, 120));
  const uint32_t bob_ssrc = 0x11110010 | 3, carol_ssrc = 0x22220010 | 7;
  Camera(bob, 320, 240, bob_ssrc, "bob");
  Camera(carol, 640, 480, carol_ssrc, "carol");
  int call_port = 0;
  const int call = Channel(true, &call_port);
  ASSERT_EQ(QXMedia_video_set_send_destination(call, "127.0.0.1", alice, nullptr, alice + 1), 0);
  server_.SetPublisher(kMeeting, "alice", SourceKind::kVideo, "127.0.0.1", static_cast<uint16_t>(call_port),
                       static_cast<uint16_t>(call_port + 1));
  auto member = [&](uint32_t ssrc) {
    int ch = -1;
    EXPECT_EQ(QXMedia_audio_create_channel(&ch, true), 0);
    channels_.push_back({ch, true});
    EXPECT_EQ(QXMedia_video_set_local_receiver(ch, call_port, call_port + 1), qx::engine::kEngineBindFailed);
    EXPECT_EQ(QXMedia_video_set_send_destination(ch, "127.0.0.1", alice, nullptr, alice + 1), 0);
    QXVideoCodec codec = Vp8(640, 480);
    EXPECT_EQ(QXMedia_set_receive_codec_video(ch, &codec), 0);
    EXPECT_EQ(QXMedia_set_RTCP_status_video(ch, 2), 0);
    EXPECT_EQ(QXMedia_add_render(ch, 0, OnSize), 0);
    EXPECT_EQ(QXMedia_set_i420_framecallback(ch, OnFrame), 0);
    EXPECT_EQ(QXMedia_video_request_remote_ssrc(ch, ssrc), 0);
    EXPECT_EQ(QXMedia_video_start_receive(ch), 0);
    return ch;
  };
  const int m1 = member((bob_ssrc & ~0xFu) | 8);
  const int m2 = member((carol_ssrc & ~0xFu) | 2);
  ASSERT_TRUE(WaitUntil([&] { return g_frames.Of(m1, 320, 240) >= 5 && g_frames.Of(m2, 640, 480) >= 5; }, 60000))
      << g_frames.Of(m1, 320, 240) << " " << g_frames.Of(m2, 640, 480);
  EXPECT_EQ(g_frames.All(m1), g_frames.Of(m1, 320, 240));
  EXPECT_EQ(g_frames.All(m2), g_frames.Of(m2, 640, 480));
  EXPECT_EQ(server_.Requesters(kMeeting, "bob", SourceKind::kVideo), 1u);
  // bob's source closes: his stream stops on alice's call, carol's carries on.
  server_.Close(kMeeting, "bob", SourceKind::kVideo);
  ASSERT_TRUE(Stops(m1));
  const int going = g_frames.Of(m2, 640, 480);
  EXPECT_TRUE(WaitUntil([&] { return g_frames.Of(m2, 640, 480) >= going + 10; }, 30000));
}

}  // namespace
