// Conference member video on the real engine over loopback: the request text a member channel
// sends the media server inside its RTP and RTCP flows and the answer that reaches its
// conference callback; and members' pictures by SSRC on one call's own video ports, through a
// forwarding server in miniature.
#include <arpa/inet.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_codes.h"
#include "engine/engine_fixture.h"
#include "engine/rtp_packet.h"
#include "support/frame_tally.h"
#include "support/udp_end.h"
#include "support/udp_forwarder.h"

namespace {

using qxtest::UdpEnd;
using qxtest::WaitUntil;

struct ConfEvent {
  int channel, status, payload;
};
std::mutex g_mu;
std::vector<ConfEvent> g_conf;
std::vector<std::string> g_trace;

int OnConf(int channel, int status, int payload) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_conf.push_back({channel, status, payload});
  return 0;
}
void OnTrace(int, const char* line) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_trace.push_back(line);
}
size_t ConfCount() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_conf.size();
}

std::atomic<bool> g_marker_seen{false};
bool SeeMarker(void*, int, bool, const uint8_t* data, size_t length) {
  if (std::string(reinterpret_cast<const char*>(data), length) == "marker") g_marker_seen = true;
  return false;
}

class MemberRequest : public qxtest::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    {
      std::lock_guard<std::mutex> lock(g_mu);
      g_conf.clear();
      g_trace.clear();
    }
    ASSERT_TRUE(server_.rtcp) << "no adjacent ports";
    channel_ = Channel(true, &port_);
    ASSERT_EQ(QXMedia_video_set_send_destination(channel_, "127.0.0.1", server_.rtp->port(), nullptr,
                                                 server_.rtp->port() + 1), 0);
    ASSERT_EQ(QXMedia_set_video_conf_cb(channel_, OnConf), 0);
  }
  void TearDown() override {
    QXMedia_un_trace();
    EngineFixture::TearDown();
  }
  int Send(int req_type, const char* member = "1002", const char* password = "s3cret") {
    QXMemberVideoRequest r = {"web_1001", "8800", member, password, req_type, false};
    return QXMedia_video_send_member_request(channel_, &r, server_.rtp->port(), "127.0.0.1");
  }
  qxtest::UdpEndPair server_;
  int channel_ = -1, port_ = 0;
};

TEST_F(MemberRequest, TheTextGoesInsideTheRtpAndRtcpFlowsAndNeverShowsThePassword) {
  ASSERT_EQ(QXMedia_set_trace_sink(OnTrace, 0), 0);
  ASSERT_EQ(QXMedia_set_trace(nullptr, 20), 0);
  struct Case {
    int req_type;
    bool rtcp;
  } cases[] = {{1, false}, {3, true}, {0, false}};
  for (const Case& c : cases) {
    ASSERT_EQ(Send(c.req_type), 0);
    int from = 0;
    const std::string got = (c.rtcp ? server_.rtcp : server_.rtp)->ReceiveText(10000, &from);
    EXPECT_EQ(got, "quorvellanzq[client_id:web_1001,conf_id:8800,member_id:1002,conf_pass:s3cret,req_type:" +
                       std::to_string(c.req_type) + "]");
    EXPECT_EQ(from, c.rtcp ? port_ + 1 : port_);  // from the channel's own socket of that flow
  }
  // Too long: refused with its code and nothing leaves; the next request is the next datagram.
  EXPECT_EQ(Send(1, std::string(600, '7').c_str()), qx::engine::kEngineRequestTooLong);
  EXPECT_EQ(Send(1, "1002", "a,req_type:0"), qx::engine::kEngineBadArgument);
  ASSERT_EQ(Send(1, "1003"), 0);
  EXPECT_NE(server_.rtp->ReceiveText(10000).find("member_id:1003,"), std::string::npos);
  char text[512];
  QXMemberVideoRequest r = {"web_1001", "8800", "1002", "s3cret", 1, false};
  EXPECT_EQ(QXMedia_member_request_text(&r, true, text, sizeof text),
            static_cast<int>(strlen("quorvellanzq[client_id:web_1001,conf_id:8800,member_id:1002,req_type:1]")));
  EXPECT_STREQ(text, "quorvellanzq[client_id:web_1001,conf_id:8800,member_id:1002,req_type:1]");
  QXMedia_un_trace();
  std::lock_guard<std::mutex> lock(g_mu);
  int requests = 0;
  for (const std::string& line : g_trace) {
    EXPECT_EQ(line.find("conf_pass"), std::string::npos) << line;
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    requests += line.find("data=quorvellanzq[client_id:web_1001,conf_id:8800,member_id:100") != std::string::npos;
  }
  EXPECT_EQ(requests, 4);
}

TEST_F(MemberRequest, OnlyTheServersAnswerReachesTheCallbackOncePerRequest) {
  const std::string answer = "quorvellanzq[conf_id:8800,member_id:1002,result:0,payload:120]";
  // Before any request an answer is nobody's.
  server_.rtp->SendTo(port_, answer);
  ASSERT_EQ(Send(1), 0);
  ASSERT_FALSE(server_.rtp->ReceiveText(10000).empty());
  UdpEnd stranger("127.0.0.2", 0);
  ASSERT_NE(stranger.port(), 0);
  stranger.SendTo(port_, answer);  // the right words from another host
  const std::vector<std::string> garbage = {
      "quorvellanzq[conf_id:8801,member_id:1002,result:5,payload:120]",  // another conference
      "quorvellanzq[conf_id:8800,member_id:1003,result:5,payload:120]",  // another member
      "quorvellanzq[conf_id:8800,member_id:1002,result:5,payload:120",
      "quorvellanzq[conf_id:8800,member_id:1002,result:5,payload:999]",
      "quorvellanzq[conf_id:8800,member_id:1002,result:5]",
      "quorvellanzq[conf_id:8800,member_id:1002,result:5,payload:120]trailing",
      "hello",
      std::string(1400, 'q'),
  };
  for (const std::string& g : garbage) server_.rtp->SendTo(port_, g);
  server_.rtcp->SendTo(port_ + 1, answer);  // the server may answer from its RTCP port
  ASSERT_TRUE(WaitUntil([] { return ConfCount() >= 1; }, 10000));
  server_.rtp->SendTo(port_, "quorvellanzq[conf_id:8800,member_id:1002,result:6,payload:120]");  // a repeat
  // The engine reads one socket in order: once the marker behind it is seen, the repeat was dealt with.
  g_marker_seen = false;
  QXEngineTest_set_drop_hook(SeeMarker, nullptr);
  server_.rtp->SendTo(port_, "marker");
  ASSERT_TRUE(WaitUntil([] { return g_marker_seen.load(); }, 10000));
  QXEngineTest_set_drop_hook(nullptr, nullptr);
  // A cancel waits for its own answer; the base64 form of the ids is the server's echo of an
  // encoded request.
  ASSERT_EQ(Send(0), 0);
  ASSERT_FALSE(server_.rtp->ReceiveText(10000).empty());
  server_.rtp->SendTo(port_, "quorvellanzq[conf_id:ODgwMA==,member_id:MTAwMg==,result:7,payload:96]");
  ASSERT_TRUE(WaitUntil([] { return ConfCount() >= 2; }, 10000));
  // Armed from the call machine's flag (its port in network byte order) as well.
  ASSERT_EQ(QXMedia_setVideoConferenceFlag(channel_, "web_1001", "1002", "8800", "s3cret",
                                           htons(static_cast<uint16_t>(server_.rtp->port())), "127.0.0.1"), 0);
  server_.rtp->SendTo(port_, "quorvellanzq[conf_id:8800,member_id:1002,result:-2,payload:0]");
  ASSERT_TRUE(WaitUntil([] { return ConfCount() >= 3; }, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::lock_guard<std::mutex> lock(g_mu);
  ASSERT_EQ(g_conf.size(), 3u);
  EXPECT_EQ(g_conf[0].channel, channel_);
  EXPECT_EQ(g_conf[0].status, 0);
  EXPECT_EQ(g_conf[0].payload, 120);
  EXPECT_EQ(g_conf[1].status, 7);
  EXPECT_EQ(g_conf[1].payload, 96);
  EXPECT_EQ(g_conf[2].status, -2);
}

// Decoded frames per channel and size.
qxtest::FrameTally g_frames;
int OnFrame(int channel, const uint8_t*, int, int width, int height, int, int) {
  g_frames.Add(channel, width, height);
  return 0;
}
int OnSize(int, int, int) { return 0; }

QXVideoCodec Vp8(int width, int height) {
  QXVideoCodec c = {120, "VP8", kQXVideoCodecVP8, width, height, 15, 300, 100, 600};
  return c;
}

class MemberBySsrc : public qxtest::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    g_frames.Clear();
  }
  void TearDown() override {
    if (capture_ >= 0) QXMedia_stop_capture(capture_);
    EngineFixture::TearDown();
  }
  // A member's camera: sends VP8 at its size with its SSRC to the forwarder.
  int Sender(uint32_t ssrc, int width, int height, int forwarder) {
    int port = 0;
    int ch = Channel(true, &port);
    QXVideoCodec codec = Vp8(width, height);
    EXPECT_EQ(QXMedia_video_set_local_ssrc(ch, ssrc), 0);
    EXPECT_EQ(QXMedia_set_frame_scale_type(ch, 1), 0);
    EXPECT_EQ(QXMedia_video_set_send_destination(ch, "127.0.0.1", forwarder, nullptr, forwarder + 1), 0);
    EXPECT_EQ(QXMedia_set_send_codec_video(ch, &codec), 0);
    EXPECT_EQ(QXMedia_video_start_send(ch), 0);
    if (capture_ < 0) {
      capture_ = TestCamera(ch);
    } else {
      EXPECT_EQ(QXMedia_connect_capture_device(capture_, ch), 0);
    }
    return ch;
  }
  // A member's channel on the call's ports, set up as the conference call does it.
  int Member(int call_port, int forwarder, uint32_t ssrc) {
    int ch = -1;
    EXPECT_EQ(QXMedia_audio_create_channel(&ch, true), 0);
    channels_.push_back({ch, true});
    // The call's ports: not bound again (the call machine goes on), shared once it asks by SSRC.
    EXPECT_EQ(QXMedia_video_set_local_receiver(ch, call_port, call_port + 1), qx::engine::kEngineBindFailed);
    EXPECT_EQ(QXMedia_video_set_send_destination(ch, "127.0.0.1", forwarder, nullptr, forwarder + 1), 0);
    QXVideoCodec codec = Vp8(640, 480);
    EXPECT_EQ(QXMedia_set_receive_codec_video(ch, &codec), 0);
    EXPECT_EQ(QXMedia_set_NACK_status_video(ch, true), 0);
    EXPECT_EQ(QXmedia_set_shield_mosaic(ch, false), 0);
    EXPECT_EQ(QXMedia_set_RTCP_status_video(ch, 2), 0);
    EXPECT_EQ(QXMedia_add_render(ch, 0, OnSize), 0);
    EXPECT_EQ(QXMedia_set_i420_framecallback(ch, OnFrame), 0);
    EXPECT_EQ(QXMedia_set_video_rtp_keepalive(ch, true, 10, 120), 0);
    EXPECT_EQ(QXMedia_video_request_remote_ssrc(ch, ssrc), 0);
    QXMedia_video_start_send(ch);  // nothing to send: no camera feeds a member's channel
    EXPECT_EQ(QXMedia_video_start_receive(ch), 0);
    return ch;
  }
  int capture_ = -1;
};

TEST_F(MemberBySsrc, EachMembersChannelOnTheCallsPortsDecodesOnlyItsMember) {
  int call_port = 0;
  const int call = Channel(true, &call_port);
  qxtest::UdpForwarder forwarder;
  ASSERT_TRUE(forwarder.ok());
  forwarder.Start(call_port);
  ASSERT_EQ(QXMedia_video_set_send_destination(call, "127.0.0.1", forwarder.port(), nullptr, forwarder.port() + 1), 0);
  // Members' streams: camera type bits (1 << 4) and each sender's own size class in the low
  // bits; the requests name the size their views want instead.
  const uint32_t first = 0x11110010 | 3, second = 0x22220010 | 7, foreign = 0x33330010 | 1;
  const int m1 = Member(call_port, forwarder.port(), (first & ~0xFu) | 8);
  const int m2 = Member(call_port, forwarder.port(), (second & ~0xFu) | 2);
  Sender(first, 320, 240, forwarder.port());
  Sender(second, 640, 480, forwarder.port());
  Sender(foreign, 176, 144, forwarder.port());
  ASSERT_EQ(QXMedia_start_capture(capture_, QXCaptureCapability{640, 480, 15}), 0);

  ASSERT_TRUE(WaitUntil([&] { return g_frames.Of(m1, 320, 240) >= 5 && g_frames.Of(m2, 640, 480) >= 5; }, 60000))
      << g_frames.Of(m1, 320, 240) << " " << g_frames.Of(m2, 640, 480);
  // The member's own RTP, and only it, goes into its dump.
  const std::string dump = dir_.file("m1.rtpdump");
  ASSERT_EQ(QXMedia_start_rtp_dump(m1, true, dump.c_str(), 0), 0);
  const int before = g_frames.Of(m1, 320, 240);
  ASSERT_TRUE(WaitUntil([&] { return g_frames.Of(m1, 320, 240) >= before + 3; }, 30000));
  ASSERT_EQ(QXMedia_stop_rtp_dump(m1, true, 0), 0);
  const std::string bytes = qxtest::ReadFile(dump);
  size_t at = bytes.find('\n');
  ASSERT_NE(at, std::string::npos);
  at += 1 + 16;
  int packets = 0;
  while (at + 8 <= bytes.size()) {
    const size_t len = static_cast<uint8_t>(bytes[at + 2]) << 8 | static_cast<uint8_t>(bytes[at + 3]);
    ASSERT_LE(at + 8 + len, bytes.size());
    qx::engine::RtpHeader h;
    ASSERT_TRUE(qx::engine::ParseRtpHeader(reinterpret_cast<const uint8_t*>(bytes.data()) + at + 8, len, &h));
    EXPECT_EQ(h.ssrc, first);
    ++packets;
    at += 8 + len;
  }
  EXPECT_GT(packets, 0);

  // The first member stops as the call machine stops it; the second carries on.
  int gone = m1;
  ASSERT_EQ(QXMedia_video_cancel_remote_ssrc(gone), 0);
  ASSERT_EQ(QXMedia_stop_render(gone, -1), 0);
  ASSERT_EQ(QXMedia_video_stop_send(gone), 0);
  ASSERT_EQ(QXMedia_video_stop_receive(gone), 0);
  ASSERT_EQ(QXMedia_delete_channel(&gone, true), 0);
  const int carried = g_frames.Of(m2, 640, 480);
  EXPECT_TRUE(WaitUntil([&] { return g_frames.Of(m2, 640, 480) >= carried + 10; }, 30000))
      << carried << " then " << g_frames.Of(m2, 640, 480);
  // Neither member ever decoded another's frames, nor the stream no one asked for.
  EXPECT_EQ(g_frames.OtherThan(m1, 320, 240), 0);
  EXPECT_EQ(g_frames.OtherThan(m2, 640, 480), 0);
}

TEST_F(MemberBySsrc, SharingNeedsTheExactPortsOfAVideoChannel) {
  int call_port = 0;
  const int call = Channel(true, &call_port);
  int audio_port = 0;
  Channel(false, &audio_port);
  int ch = -1;
  ASSERT_EQ(QXMedia_audio_create_channel(&ch, true), 0);
  channels_.push_back({ch, true});
  auto shares = [&] {
    int sent = 0;
    return QXMedia_sendUDPPacket(ch, "x", 1, &sent, false, 9, "127.0.0.1") == 0;  // has a socket
  };
  EXPECT_EQ(QXMedia_video_set_local_receiver(ch, call_port, call_port + 3), qx::engine::kEngineBindFailed);
  EXPECT_EQ(QXMedia_video_request_remote_ssrc(ch, 0x11110018), 0);
  EXPECT_FALSE(shares());
  EXPECT_EQ(QXMedia_video_set_local_receiver(ch, audio_port, audio_port + 1), qx::engine::kEngineBindFailed);
  EXPECT_EQ(QXMedia_video_request_remote_ssrc(ch, 0x11110018), 0);
  EXPECT_FALSE(shares());
  EXPECT_EQ(QXMedia_video_set_local_receiver(call, call_port, call_port + 1), qx::engine::kEngineBindFailed);
  // A failed bind alone shares nothing: an ordinary channel goes on to other ports.
  EXPECT_EQ(QXMedia_video_set_local_receiver(ch, call_port, call_port + 1), qx::engine::kEngineBindFailed);
  EXPECT_FALSE(shares());
  EXPECT_EQ(QXMedia_video_request_remote_ssrc(ch, 0x11110018), 0);
  EXPECT_TRUE(shares());
  // The holder goes first: its guest keeps the ports, and they are only free once it goes too.
  int holder = call;
  ASSERT_EQ(QXMedia_delete_channel(&holder, true), 0);
  UdpEnd probe(true, call_port);
  EXPECT_EQ(probe.port(), 0);
  ASSERT_EQ(QXMedia_delete_channel(&ch, true), 0);
  // The I/O thread may still hold the channel for the round it is in.
  EXPECT_TRUE(WaitUntil([&] { return UdpEnd(true, call_port).port() == call_port; }, 5000));
}

}  // namespace
