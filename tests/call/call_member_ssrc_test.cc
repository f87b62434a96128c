// Conference member video by SSRC on a live conference call, through the call machine and the
// real engine: the conference's forwarding server in miniature sends the members' VP8 streams
// to the call's video port, and each member channel the machine opens on that port decodes only
// its own member's pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "call/call_member_video.h"
#include "call/call_session.h"
#include "call_fixture.h"
#include "media/media_layer.h"
#include "support/frame_tally.h"
#include "support/udp_end.h"
#include "support/udp_forwarder.h"

using namespace calltest;
using qxtest::UdpEnd;

namespace {

// Decoded frames per channel and size.
qxtest::FrameTally g_frames;
// The engine calls this for each decoded picture on a channel it was set for. It takes no context
// argument, so the counts live in a namespace-level tally rather than in the fixture.
int OnFrame(int channel, const uint8_t*, int, int width, int height, int, int) {
  g_frames.Add(channel, width, height);
  return 0;
}

// Each test starts with an answered video call whose forwarder already sends to the call's video
// port. A test then opens member channels with startMemberVideo_ssrc, adds cameras with Sender and
// starts the shared capture last.
class MemberBySsrc : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(forwarder.ok());
    // The tally outlives a single test, and channel numbers may come round again, so old counts
    // must not leak in.
    g_frames.Clear();
    QXMediaTestDevices devices = {};
    devices.enabled = true;
    m = EngineMachine(&host, devices);
    ASSERT_NE(m, nullptr);
    // A video call to the conference; its answer names the forwarder for the video.
    m->makeCall("c1", 1, "conf8800", 0);
    // makeCall only queues its work; the session can be found once the queue has run.
    m->RunQueue();
    QXcallsession* s = m->FindSession("c1");
    ASSERT_NE(s, nullptr);
    // The member channels receive on this port too, so it is where the forwarder has to send every
    // stream.
    callPort = s->m_video.localPort;
    ASSERT_GT(callPort, 0);
    CallMsg ok(CallMsg_User_200OK);
    ok.m_callId = "c1";
    ok.m_Caller = "conf8800";
    ok.m_Called = "alice";
    ok.m_pData = std::make_unique<qx::SdpSession>();
    // The answer offers audio at the test's own socket and video at the forwarder. Payload type
    // 120 for VP8 must agree with the codec that Sender configures.
    ok.m_pData->parse("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=conf\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                      std::to_string(audioPeer.port()) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n" +
                      "m=video " + std::to_string(forwarder.port()) +
                      " RTP/AVP 120\r\na=rtpmap:120 VP8/90000\r\na=sendrecv\r\n");
    // The answer goes in as an encoded peer frame, so it passes through the machine's normal
    // receive path before the queue handles it.
    const std::string f = PeerFrame(ok);
    m->TcpProtolBufEventReport(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()));
    m->RunQueue();
    ASSERT_EQ(host.EventsOf(kEvtAnswered).size(), 1u);
    forwarder.Start(callPort);
  }
  // The capture stops before the channels it feeds are deleted, and the call goes last. If SetUp
  // failed early, capture is still -1 and senders is empty, so layer() never touches a null
  // machine.
  void TearDown() override {
    if (capture >= 0) layer().QXML_stop_capture(capture);
    for (int& ch : senders) layer().QXML_delete_channel(&ch, true);
    if (m && m->HasSession("c1")) {
      m->releaseCall("c1", 0, 0);
      m->RunQueue();
    }
  }
  qx::QXMediaLayer& layer() { return static_cast<LayerCallMedia*>(m->media())->layer(); }
  // A member's camera: VP8 at its size with its SSRC, to the forwarder.
  void Sender(uint32_t ssrc, int width, int height) {
    int ch = -1;
    ASSERT_EQ(layer().QXML_audio_create_channel(&ch, true), 0);
    // Recorded before anything else can fail, so that TearDown deletes the channel even when a
    // later assertion leaves this helper.
    senders.push_back(ch);
    int port = 0;
    // Another socket may hold the allocated port or the RTCP port above it, so up to 50 pairs are
    // tried.
    for (int i = 0; i < 50; ++i) {
      port = m->AllocLocalPort(0);
      if (layer().QXML_video_set_local_receiver(ch, port, port + 1) == 0) break;
    }
    QXVideoCodec codec = {120, "VP8", kQXVideoCodecVP8, width, height, 15, 300, 100, 600};
    // Set before sending starts, so that the first packet already carries the SSRC by which the
    // member is picked.
    ASSERT_EQ(layer().QXML_video_set_local_ssrc(ch, ssrc), 0);
    ASSERT_EQ(layer().QXML_set_frame_scale_type(ch, 1), 0);
    ASSERT_EQ(layer().QXML_video_set_send_destination(ch, "127.0.0.1", forwarder.port(), forwarder.port() + 1,
                                                      nullptr),
              0);
    ASSERT_EQ(layer().QXML_set_send_codec_video(ch, &codec), 0);
    ASSERT_EQ(layer().QXML_video_start_send(ch), 0);
    // All senders share one capture device: the first call allocates it, later calls only connect
    // to it.
    if (capture < 0) {
      char name[256], id[256];
      ASSERT_GT(layer().QXML_num_of_capture_devices(), 0);
      ASSERT_EQ(layer().QXML_get_capture_device(0, name, sizeof name, id, sizeof id), 0);
      ASSERT_EQ(layer().QXML_allocate_capture_device(id, static_cast<int>(strlen(id)), &capture), 0);
    }
    ASSERT_EQ(layer().QXML_connect_capture_device(capture, ch), 0);
  }
  // Gives -1 both for a member without a record and for one stopped without erase, whose record
  // has no channel.
  int MemberChannel(const std::string& member) {
    for (const auto& d : m->memberVideo().SsrcRecords())
      if (d.member == member) return d.channel;
    return -1;
  }
  RecordingHost host;
  std::unique_ptr<QXCallStateMachine> m;
  qxtest::UdpForwarder forwarder;
  UdpEnd audioPeer;
  int callPort = 0;
  int capture = -1;
  std::vector<int> senders;
};

TEST_F(MemberBySsrc, EachMemberChannelOnTheCallsPortsDecodesOnlyItsMember) {
  CallMemberVideoService& mv = m->memberVideo();
  // The members' streams carry the camera type bits (1 << 4) and their own size class; the
  // requests name the size their windows want instead.
  const uint32_t first = 0x11110010 | 3, second = 0x22220010 | 7, foreign = 0x33330010 | 1;
  // The low four bits differ between request and stream: first is 0x11110013 but 0x11110010 is
  // asked for, and second is 0x22220017 against 0x22220010. Pictures arrive only if the match
  // ignores those bits.
  ASSERT_EQ(mv.startMemberVideo_ssrc("8800", "m1", 1, 1, first & ~0xFu, 320, 240, nullptr, nullptr), 0);
  ASSERT_EQ(mv.startMemberVideo_ssrc("8800", "m2", 1, 2, second & ~0xFu, 640, 480, nullptr, nullptr), 0);
  const int m1 = MemberChannel("m1"), m2 = MemberChannel("m2");
  ASSERT_GE(m1, 0);
  ASSERT_GE(m2, 0);
  // Both callbacks are in place before any camera sends, so no decoded picture escapes the tally.
  ASSERT_EQ(layer().QXML_set_i420_framecallback(m1, OnFrame), 0);
  ASSERT_EQ(layer().QXML_set_i420_framecallback(m2, OnFrame), 0);
  // Each start was reported at once, as the system's own (internal) member video.
  const auto started = host.EventsOf(kEvtMemberVideoResult);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].param1, 0);
  EXPECT_EQ(started[0].param3, 1);
  EXPECT_STREQ(started[0].callId, "8800");
  EXPECT_STREQ(started[0].text2, "m1");

  Sender(first, 320, 240);
  Sender(second, 640, 480);
  // No member asked for this stream. Its size is unique, so a picture of it on either channel
  // would show up in the OtherThan checks.
  Sender(foreign, 176, 144);
  // One 640x480 capture feeds all three senders. Each encodes at its own size, which is how a
  // decoded picture reveals its stream.
  ASSERT_EQ(layer().QXML_start_capture(capture, 640, 480, 15), 0);
  ASSERT_TRUE(Within(60, [&] { return g_frames.Of(m1, 320, 240) >= 5 && g_frames.Of(m2, 640, 480) >= 5; }))
      << g_frames.Of(m1, 320, 240) << " " << g_frames.Of(m2, 640, 480);

  // The first member stops; the second carries on.
  ASSERT_EQ(mv.stopMemberVideo_ssrc("8800", "m1", 1, true), 0);
  ASSERT_EQ(host.EventsOf(kEvtMemberVideoCancelled).size(), 1u);
  EXPECT_EQ(host.EventsOf(kEvtMemberVideoCancelled)[0].param5, 1) << "the member's window";
  // Taken after the stop, so the ten further frames must have been decoded without the first
  // member's channel.
  const int carried = g_frames.Of(m2, 640, 480);
  EXPECT_TRUE(Within(30, [&] { return g_frames.Of(m2, 640, 480) >= carried + 10; }))
      << carried << " then " << g_frames.Of(m2, 640, 480);
  // Checked at the end to cover the whole run, including the time after the stop.
  EXPECT_EQ(g_frames.OtherThan(m1, 320, 240), 0) << "the first member's channel decoded another's pictures";
  EXPECT_EQ(g_frames.OtherThan(m2, 640, 480), 0) << "the second member's channel decoded another's pictures";
  ASSERT_EQ(mv.SsrcRecords().size(), 1u);

  // The call's end ends its members' video, before its sockets go.
  m->releaseCall("c1", 0, 0);
  m->RunQueue();
  EXPECT_TRUE(mv.SsrcRecords().empty());
}

TEST_F(MemberBySsrc, AStartThatCannotSucceedLeavesTheMapAsItWas) {
  CallMemberVideoService& mv = m->memberVideo();
  struct Case {
    const char* what;
    const char* conference;
    const char* member;
    intptr_t view;
    uint32_t ssrc;
    const char* crypto;
    int code;
  } cases[] = {
      {"no member", "8800", "", 1, 0x110, nullptr, qx::err::kVideoMissingArgument},
      {"no window", "8800", "m1", 0, 0x110, nullptr, qx::err::kVideoMissingArgument},
      {"no conference", nullptr, "m1", 1, 0x110, nullptr, qx::err::kVideoMissingArgument},
      {"no ssrc", "8800", "m1", 1, 0, nullptr, qx::err::kVideoMissingArgument},
      {"an unknown suite", "8800", "m1", 1, 0x110, "AES_CM_512", qx::err::kVideoSrtpSuite},
      {"no call of the conference", "9900", "m1", 1, 0x110, nullptr, qx::err::kVideoNoCall},
  };
  // The fixture's call is to conf8800, so conference 8800 finds a call and 9900 does not. The
  // records must be empty after each case, or the next would not start clean.
  for (const Case& c : cases) {
    EXPECT_EQ(mv.startMemberVideo_ssrc(c.conference, c.member, 1, c.view, c.ssrc, 320, 240, c.crypto, nullptr),
              c.code)
        << c.what;
    EXPECT_TRUE(mv.SsrcRecords().empty()) << c.what;
  }
  ASSERT_EQ(mv.startMemberVideo_ssrc("8800", "m1", 1, 1, 0x110, 320, 240, nullptr, nullptr), 0);
  // Members compare without regard to case, so M1 is m1 here, and neither another SSRC nor another
  // window makes it a new one.
  EXPECT_EQ(mv.startMemberVideo_ssrc("8800", "M1", 1, 5, 0x220, 320, 240, nullptr, nullptr), qx::err::kVideoStarted)
      << "the same member, whatever the window";
  EXPECT_EQ(mv.setVideoConfShow_ssrc("8800", "m1", 2, true), qx::err::kVideoNoRecord) << "not its shared screen";
  // Stopped without erase: the channel is gone, the record stays until erased.
  ASSERT_EQ(mv.stopMemberVideo_ssrc("8800", "m1", 1, false), 0);
  ASSERT_EQ(mv.SsrcRecords().size(), 1u);
  EXPECT_EQ(mv.SsrcRecords()[0].channel, -1);
  // A record without a channel still blocks a new start for its member.
  EXPECT_EQ(mv.startMemberVideo_ssrc("8800", "m1", 1, 1, 0x110, 320, 240, nullptr, nullptr), qx::err::kVideoStarted);
  // Releasing the conference also erases the stopped record, so a second release finds nothing.
  EXPECT_EQ(mv.releaseVideoConference("8800"), 0);
  EXPECT_TRUE(mv.SsrcRecords().empty());
  EXPECT_EQ(mv.releaseVideoConference("8800"), qx::err::kVideoNoRecord);
}

}  // namespace
