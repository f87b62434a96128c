// The media layer's own rules, against a recording engine: for each method with a rule, the
// engine calls it makes with their arguments, and the result it gives back.
#include "media/media_layer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "media/media_codes.h"
#include "media/media_settings.h"
#include "recording_engine.h"

namespace qx {
namespace {

using qxtest::EngineCalls;
using qxtest::Fn;
using qxtest::Ptr;
using Lines = std::vector<std::string>;

int OnKeyFrame(int) { return 0; }

struct RuleCase {
  const char* name;
  std::vector<std::pair<std::string, int>> engineResults;
  std::function<int(QXMediaLayer&)> call;
  Lines engineCalls;
  int result;
};

char g_data[20];
char* g_report = nullptr;
int g_length = 0;
int g_sent = 0;
int g_handle = 0;

std::vector<RuleCase> RuleTable() {
  const std::string data = Ptr(g_data);
  return {
      {"audio destination with a colon switches IPv6 on first",
       {},
       [](QXMediaLayer& m) { return m.QXML_audio_set_send_destination(3, 5000, "::1", -1, 5001, nullptr); },
       {"QXMedia_EnableIPV6(3,1)", "QXMedia_audio_set_send_destination(3,5000,\"::1\",-1,5001,\"::1\")"},
       0},
      {"audio IPv4 destination keeps its RTCP address",
       {},
       [](QXMediaLayer& m) { return m.QXML_audio_set_send_destination(3, 5000, "10.0.0.1", -1, 5001, "10.0.0.2"); },
       {"QXMedia_audio_set_send_destination(3,5000,\"10.0.0.1\",-1,5001,\"10.0.0.2\")"},
       0},
      {"audio null IP skips the test and passes null",
       {},
       [](QXMediaLayer& m) { return m.QXML_audio_set_send_destination(3, 5000, nullptr, -1, 5001, nullptr); },
       {"QXMedia_audio_set_send_destination(3,5000,null,-1,5001,null)"},
       0},
      {"audio empty RTCP IP is passed on unchanged",
       {},
       [](QXMediaLayer& m) { return m.QXML_audio_set_send_destination(3, 5000, "10.0.0.1", -1, 5001, ""); },
       {"QXMedia_audio_set_send_destination(3,5000,\"10.0.0.1\",-1,5001,\"\")"},
       0},
      {"audio result is the destination's, the IPv6 switch's is not looked at",
       {{"QXMedia_EnableIPV6", -1}, {"QXMedia_audio_set_send_destination", -171604}},
       [](QXMediaLayer& m) { return m.QXML_audio_set_send_destination(1, 7078, "fe80::1", -1, 7079, "10.0.0.9"); },
       {"QXMedia_EnableIPV6(1,1)", "QXMedia_audio_set_send_destination(1,7078,\"fe80::1\",-1,7079,\"10.0.0.9\")"},
       -171604},
      {"video destination: IPv6 first and the RTCP IP before the RTCP port",
       {},
       [](QXMediaLayer& m) { return m.QXML_video_set_send_destination(4, "::1", 6000, 6001, nullptr); },
       {"QXMedia_video_EnableIPV6(4,1)", "QXMedia_video_set_send_destination(4,\"::1\",6000,\"::1\",6001)"},
       0},
      {"video IPv4 destination with its own RTCP address",
       {{"QXMedia_video_set_send_destination", 2}},
       [](QXMediaLayer& m) { return m.QXML_video_set_send_destination(4, "10.0.0.1", 6000, 6001, "10.0.0.3"); },
       {"QXMedia_video_set_send_destination(4,\"10.0.0.1\",6000,\"10.0.0.3\",6001)"},
       2},
      {"video null IP",
       {},
       [](QXMediaLayer& m) { return m.QXML_video_set_send_destination(4, nullptr, 6000, 6001, nullptr); },
       {"QXMedia_video_set_send_destination(4,null,6000,null,6001)"},
       0},
      {"audio keep-alive reorders to enable, interval, payload type",
       {},
       [](QXMediaLayer& m) { return m.QXML_set_audio_rtp_keepalive(5, 13, 1, 10); },
       {"QXMedia_set_audio_rtp_keepalive(5,1,10,13)"},
       0},
      {"audio keep-alive passes what its caller gives",
       {},
       [](QXMediaLayer& m) { return m.QXML_set_audio_rtp_keepalive(5, 0, 0, 25); },
       {"QXMedia_set_audio_rtp_keepalive(5,0,25,0)"},
       0},
      {"video keep-alive is always enabled",
       {{"QXMedia_set_video_rtp_keepalive", -3}},
       [](QXMediaLayer& m) { return m.QXML_set_video_rtp_keepalive(6, 120, 10); },
       {"QXMedia_set_video_rtp_keepalive(6,1,10,120)"},
       -3},
      {"DTX on: mode 3 and the negated switch",
       {},
       [](QXMediaLayer& m) { return m.QXML_set_VAD_status(5, 1); },
       {"QXMedia_set_VAD_status(5,3,0)"},
       0},
      {"DTX off",
       {},
       [](QXMediaLayer& m) { return m.QXML_set_VAD_status(5, 0); },
       {"QXMedia_set_VAD_status(5,3,1)"},
       0},
      {"Wi-Fi flag set",
       {},
       [](QXMediaLayer& m) { return m.QXML_set_network_type(1, 2, 1); },
       {"QXMedia_set_network_type(1,2,\"wifi\")"},
       0},
      {"any non-zero Wi-Fi flag",
       {},
       [](QXMediaLayer& m) { return m.QXML_set_network_type(1, 2, 200); },
       {"QXMedia_set_network_type(1,2,\"wifi\")"},
       0},
      {"Wi-Fi flag clear",
       {},
       [](QXMediaLayer& m) { return m.QXML_set_network_type(1, -1, 0); },
       {"QXMedia_set_network_type(1,-1,\"\")"},
       0},
      {"key-frame request callback: the flag goes before the callback",
       {},
       [](QXMediaLayer& m) { return m.QXML_set_key_frame_request_cb(6, OnKeyFrame, 0); },
       {"QXMedia_set_key_frame_request_cb(6,0," + Fn(OnKeyFrame) + ")"},
       0},
      {"statistics report: the call id goes before the out arguments",
       {{"QXMedia_getStatsReports", -171603}},
       [](QXMediaLayer& m) { return m.QXML_getStatsReports(1, &g_report, &g_length, "call-1"); },
       {"QXMedia_getStatsReports(1,\"call-1\"," + Ptr(&g_report) + "," + Ptr(&g_length) + ")"},
       -171603},
      {"voice changer: set, then switch, and the result of the switch",
       {{"QXMedia_audio_set_magic_sound", -9}, {"QXMedia_audio_enable_magic_sound", 4}},
       [](QXMediaLayer& m) { return m.QXML_audio_set_magic_sound(5, 1, 3, -4, 5); },
       {"QXMedia_audio_set_magic_sound(5,3,-4,5)", "QXMedia_audio_enable_magic_sound(5,1)"},
       4},
      {"voice changer off",
       {{"QXMedia_audio_set_magic_sound", -9}},
       [](QXMediaLayer& m) { return m.QXML_audio_set_magic_sound(5, 0, 0, 0, 0); },
       {"QXMedia_audio_set_magic_sound(5,0,0,0)", "QXMedia_audio_enable_magic_sound(5,0)"},
       0},
      {"camera start: the three values as one record",
       {},
       [](QXMediaLayer& m) { return m.QXML_start_capture(7, 640, 480, 15); },
       {"QXMedia_start_capture(7,{640,480,15})"},
       0},
      {"live-stream profile: size and rate as one record",
       {{"QXMedia_setVideoProfileLiveStream", -171005}},
       [](QXMediaLayer& m) { return m.QXML_setVideoProfileLiveStream(&g_handle, 1, 1280, 720, 30, 800); },
       {"QXMedia_setVideoProfileLiveStream(" + Ptr(&g_handle) + ",1,{1280,720,30},800)"},
       -171005},
      {"screen taken: 1, the third argument unused",
       {{"QXMedia_select_screen", 5}},
       [](QXMediaLayer& m) { return m.QXML_select_screen(8, 42, 99); },
       {"QXMedia_select_screen(8,42)"},
       1},
      {"screen refused: 0",
       {{"QXMedia_select_screen", 0}},
       [](QXMediaLayer& m) { return m.QXML_select_screen(8, 43, 0); },
       {"QXMedia_select_screen(8,43)"},
       0},
      {"window taken: 1",
       {{"QXMedia_select_window", -1}},
       [](QXMediaLayer& m) { return m.QXML_select_window(8, 77, 99); },
       {"QXMedia_select_window(8,77)"},
       1},
      {"window refused: 0",
       {},
       [](QXMediaLayer& m) { return m.QXML_select_window(8, 77, 0); },
       {"QXMedia_select_window(8,77)"},
       0},
      {"raw send: RTCP flag reduced to 1, port to 16 bits",
       {},
       [](QXMediaLayer& m) { return m.QXML_sendRaw(5, g_data, 20, 7, 70000, "1.2.3.4"); },
       {"QXMedia_sendRaw(5," + data + ",20,1,4464,\"1.2.3.4\")"},
       0},
      {"raw send on the RTP socket",
       {{"QXMedia_sendRaw", -171602}},
       [](QXMediaLayer& m) { return m.QXML_sendRaw(5, g_data, 20, 0, 3478, "::1"); },
       {"QXMedia_sendRaw(5," + data + ",20,0,3478,\"::1\")"},
       -171602},
      {"UDP packet passed unchanged",
       {},
       [](QXMediaLayer& m) { return m.QXML_sendUDPPacket(6, g_data, 20, &g_sent, 1, 3478, "1.2.3.4"); },
       {"QXMedia_sendUDPPacket(6," + data + ",20," + Ptr(&g_sent) + ",1,3478,\"1.2.3.4\")"},
       0},
      {"screen-share activity: no engine function",
       {},
       [](QXMediaLayer& m) { return m.QXML_set_screen_share_activity(1, &g_handle); },
       {},
       kMediaEngineUnsupported},
      {"screen-share activity: for any arguments",
       {},
       [](QXMediaLayer& m) { return m.QXML_set_screen_share_activity(-1, nullptr); },
       {},
       -171005},
      // A few plain pass-throughs: arguments in order, the engine's result unchanged.
      {"channel creation",
       {{"QXMedia_audio_create_channel", -171601}},
       [](QXMediaLayer& m) { return m.QXML_audio_create_channel(&g_length, true); },
       {"QXMedia_audio_create_channel(" + Ptr(&g_length) + ",1)"},
       -171601},
      {"conference flag texts in order",
       {},
       [](QXMediaLayer& m) { return m.QXML_setVideoConferenceFlag(9, "me", "sip", "conf", "pw", 8000, "10.1.1.1"); },
       {"QXMedia_setVideoConferenceFlag(9,\"me\",\"sip\",\"conf\",\"pw\",8000,\"10.1.1.1\")"},
       0},
      {"SRTP keys pass through",
       {},
       [](QXMediaLayer& m) { return m.QXML_enable_srtp_recv_audio(2, 4, "a2V5"); },
       {"QXMedia_enable_srtp_recv_audio(2,4,\"a2V5\")"},
       0},
  };
}

class MediaLayerRules : public ::testing::Test {
 protected:
  void SetUp() override { qxtest::ResetEngine(); }
  void TearDown() override { qxtest::ResetEngine(); }
};

TEST_F(MediaLayerRules, EachMethodCallsTheEngineAsItsRuleSays) {
  for (const RuleCase& c : RuleTable()) {
    SCOPED_TRACE(c.name);
    qxtest::ResetEngine();
    for (const auto& [function, result] : c.engineResults) qxtest::SetEngineResult(function, result);
    QXMediaLayer layer;
    EXPECT_EQ(c.call(layer), c.result);
    EXPECT_EQ(EngineCalls(), c.engineCalls);
  }
}

TEST_F(MediaLayerRules, IPv6StaysOnForALaterIPv4Destination) {
  QXMediaLayer layer;
  layer.QXML_audio_set_send_destination(3, 5000, "::1", -1, 5001, nullptr);
  layer.QXML_audio_set_send_destination(3, 5000, "10.0.0.1", -1, 5001, nullptr);
  EXPECT_EQ(EngineCalls(), (Lines{"QXMedia_EnableIPV6(3,1)",
                                  "QXMedia_audio_set_send_destination(3,5000,\"::1\",-1,5001,\"::1\")",
                                  "QXMedia_audio_set_send_destination(3,5000,\"10.0.0.1\",-1,5001,\"10.0.0.1\")"}));
}

TEST_F(MediaLayerRules, OneDesktopCaptureAtATime) {
  QXMediaLayer layer;
  int device = 0;
  EXPECT_FALSE(layer.desktopCaptureStarted());
  qxtest::SetEngineResult("QXMedia_start_desktop_capture", 6);
  EXPECT_EQ(layer.QXML_start_desktop_capture(9, 5), 6);
  EXPECT_TRUE(layer.desktopCaptureStarted());
  EXPECT_EQ(layer.QXML_start_desktop_capture(9, 5), kMediaDesktopCaptureBusy);
  EXPECT_EQ(layer.QXML_start_desktop_capture(10, 15), 171510);
  EXPECT_EQ(EngineCalls(), Lines{"QXMedia_start_desktop_capture(9,5)"});

  // A stop, an allocate or a release lets the next start reach the engine.
  qxtest::ResetEngine();
  EXPECT_EQ(layer.QXML_stop_desktop_capture(9), 0);
  EXPECT_EQ(layer.QXML_start_desktop_capture(9, 5), 0);
  EXPECT_EQ(layer.QXML_allocate_desktopShare_capture(&device), 0);
  EXPECT_EQ(layer.QXML_start_desktop_capture(9, 5), 0);
  EXPECT_EQ(layer.QXML_release_desktop_capture(9), 0);
  EXPECT_EQ(layer.QXML_start_desktop_capture(9, 5), 0);
  EXPECT_EQ(EngineCalls(), (Lines{"QXMedia_stop_desktop_capture(9)", "QXMedia_start_desktop_capture(9,5)",
                                  "QXMedia_allocate_desktopShare_capture(" + Ptr(&device) + ")",
                                  "QXMedia_start_desktop_capture(9,5)", "QXMedia_release_desktop_capture(9)",
                                  "QXMedia_start_desktop_capture(9,5)"}));

  // The flag is cleared before the engine is asked, whatever it answers.
  qxtest::SetEngineResult("QXMedia_stop_desktop_capture", -171607);
  EXPECT_EQ(layer.QXML_stop_desktop_capture(9), -171607);
  EXPECT_FALSE(layer.desktopCaptureStarted());
}

TEST_F(MediaLayerRules, AFailedDesktopStartStillBlocksTheNext) {
  QXMediaLayer layer;
  qxtest::SetEngineResult("QXMedia_start_desktop_capture", -171608);
  EXPECT_EQ(layer.QXML_start_desktop_capture(9, 5), -171608);
  EXPECT_EQ(layer.QXML_start_desktop_capture(9, 5), kMediaDesktopCaptureBusy);
  EXPECT_EQ(EngineCalls().size(), 1u);
  // Layers are independent.
  QXMediaLayer other;
  EXPECT_EQ(other.QXML_start_desktop_capture(9, 5), -171608);
}

// The media settings hand each audio processing switch to the engine with the stored mode.
TEST_F(MediaLayerRules, AudioConfigReachesTheEngineWithTheStoredMode) {
  QXMediaLayer layer;
  MediaSettings settings;
  qxtest::SetEngineResult("QXMedia_set_NsStatus", -171603);
  EXPECT_EQ(settings.setAudioConfigEnabled(layer, kAudioAec, true, 3), 0);
  EXPECT_EQ(settings.setAudioConfigEnabled(layer, kAudioAec, false, 0), 0);  // mode 0 keeps 3
  EXPECT_EQ(settings.setAudioConfigEnabled(layer, kAudioAgc, true, 2), 0);
  EXPECT_EQ(settings.setAudioConfigEnabled(layer, kAudioNs, true, 4), -171603);
  EXPECT_EQ(settings.setAudioConfigEnabled(layer, 3, true, 1), -1);
  EXPECT_EQ(EngineCalls(), (Lines{"QXMedia_set_EcStatus(1,3)", "QXMedia_set_EcStatus(0,3)", "QXMedia_set_AgcStatus(1,2)",
                                  "QXMedia_set_NsStatus(1,4)"}));
  bool on = true;
  int mode = 0;
  EXPECT_EQ(settings.getAudioConfigEnabled(kAudioAec, &on, &mode), 0);
  EXPECT_FALSE(on);
  EXPECT_EQ(mode, 3);
  EXPECT_EQ(settings.getAudioConfigEnabled(kAudioNs, &on, &mode), 0);
  EXPECT_TRUE(on);  // stored even though the engine refused it
  EXPECT_EQ(mode, 4);
}

}  // namespace
}  // namespace qx
