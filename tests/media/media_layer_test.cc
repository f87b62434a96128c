// The media layer's own rules, against a recording engine: for each method with a rule, the
// engine calls it makes with their arguments, and the result it gives back.
#include "media/media_layer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_codes.h"
#include "foundation/error_codes.h"
#include "media/media_settings.h"
#include "recording_engine.h"

namespace qx {
namespace {

using qxtest::EngineCalls;
using qxtest::Fn;
using qxtest::Ptr;
using Lines = std::vector<std::string>;

// Only its address matters: Fn turns it into the text expected in the recorded call.
int OnKeyFrame(int) { return 0; }

// One rule as data. The test scripts the engine results, runs the call on a new layer, then
// compares the layer's answer and the whole list of recorded calls. Because the list is compared
// in full, a missing, extra, reordered or changed engine call fails the case.
struct RuleCase {
  const char* name;
  // Engine functions to script, with the value each returns. A function left out answers 0, which
  // is why cases with an empty list expect 0 from a method that hands the engine's result back.
  std::vector<std::pair<std::string, int>> engineResults;
  std::function<int(QXMediaLayer&)> call;
  // Expected calls in order, written as the recording engine formats them. An empty list means
  // that the engine must not be called at all.
  Lines engineCalls;
  int result;
};

// These are globals because the lambdas in the table capture nothing and can still name them.
// Their addresses also stay the same between building the expected text and running the call,
// which the comparison depends on.
char g_data[20];
char* g_report = nullptr;
int g_length = 0;
int g_sent = 0;
int g_handle = 0;

// Destination rules: a colon in the RTP address marks IPv6 and makes the layer switch it on before
// setting the destination, while a null address skips that test. A null RTCP address is replaced
// by the RTP address, so "::1" with null reaches the engine as "::1" twice, but an empty RTCP
// string is passed on as it is. The video method also puts the RTCP address ahead of the RTCP
// port. The result is that of the destination call, even when the IPv6 switch fails.
std::vector<RuleCase> RuleTable() {
  // The buffer's address as the engine will print it, shared by the raw send and UDP cases. The
  // length of 20 they pass is the size of g_data.
  const std::string data = Ptr(g_data);
  // Some values change on the way. A raw send to port 70000 reaches the engine as 4464, which is
  // 70000 - 65536, and its RTCP flag 7 becomes 1. Turning DTX on with 1 gives the engine mode 3
  // and switch 0. Selecting a screen or window turns any non-zero engine answer into 1, so 5 and
  // -1 both give 1 and only 0 gives 0. The voice changer returns the result of its second call, so
  // the -9 from the first one is dropped.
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
       engine::kEngineNotSupported},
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

// The recording engine keeps its call log and scripted results outside the layer objects, so they
// would carry over from test to test. Resetting on both sides keeps a test from seeing earlier
// calls and from leaving a scripted failure behind.
class MediaLayerRules : public ::testing::Test {
 protected:
  void SetUp() override { qxtest::ResetEngine(); }
  void TearDown() override { qxtest::ResetEngine(); }
};

TEST_F(MediaLayerRules, EachMethodCallsTheEngineAsItsRuleSays) {
  // The table is a temporary that lives until the loop ends, so the reference to each row stays
  // valid.
  for (const RuleCase& c : RuleTable()) {
    SCOPED_TRACE(c.name);
    // Clears the previous row's calls and results. Without it the log would keep growing and a
    // scripted failure would reach rows that expect 0.
    qxtest::ResetEngine();
    for (const auto& [function, result] : c.engineResults) qxtest::SetEngineResult(function, result);
    // A new layer for each row, so state such as the desktop capture flag cannot pass from one
    // rule to the next.
    QXMediaLayer layer;
    // The call has to run before the log is read on the next line. Both checks are EXPECTs, so a
    // row that fails does not hide the rows after it.
    EXPECT_EQ(c.call(layer), c.result);
    EXPECT_EQ(EngineCalls(), c.engineCalls);
  }
}

// The layer switches IPv6 on for an address with a colon but does not switch it off again. The
// IPv4 call on the same channel therefore adds only its destination call, with no
// QXMedia_EnableIPV6(3,0) before it.
TEST_F(MediaLayerRules, IPv6StaysOnForALaterIPv4Destination) {
  QXMediaLayer layer;
  layer.QXML_audio_set_send_destination(3, 5000, "::1", -1, 5001, nullptr);
  layer.QXML_audio_set_send_destination(3, 5000, "10.0.0.1", -1, 5001, nullptr);
  // The extra parentheses are needed because the preprocessor splits macro arguments at commas
  // inside braces. A list with a single entry, as in the desktop tests, does without them. The
  // null RTCP address again becomes the RTP address in both calls.
  EXPECT_EQ(EngineCalls(), (Lines{"QXMedia_EnableIPV6(3,1)",
                                  "QXMedia_audio_set_send_destination(3,5000,\"::1\",-1,5001,\"::1\")",
                                  "QXMedia_audio_set_send_destination(3,5000,\"10.0.0.1\",-1,5001,\"10.0.0.1\")"}));
}

// The layer holds one flag that a start sets and that a stop, an allocate or a release clears.
// While it is set, a start is answered by the layer itself and the engine hears nothing. The test
// walks through each way of clearing it with the same layer object.
TEST_F(MediaLayerRules, OneDesktopCaptureAtATime) {
  QXMediaLayer layer;
  int device = 0;
  EXPECT_FALSE(layer.desktopCaptureStarted());
  // A non-zero answer shows that the first start returns the engine's own result, and that the
  // flag is set whatever positive value comes back.
  qxtest::SetEngineResult("QXMedia_start_desktop_capture", 6);
  EXPECT_EQ(layer.QXML_start_desktop_capture(9, 5), 6);
  EXPECT_TRUE(layer.desktopCaptureStarted());
  EXPECT_EQ(layer.QXML_start_desktop_capture(9, 5), err::kCallCaptureRunning);
  // A different id and a different second argument are refused as well: the flag belongs to the
  // layer, not to one capture. The number is written out here to pin the value that callers
  // receive.
  EXPECT_EQ(layer.QXML_start_desktop_capture(10, 15), 171510);
  // Three starts were made but only the first one reached the engine.
  EXPECT_EQ(EngineCalls(), Lines{"QXMedia_start_desktop_capture(9,5)"});

  // A stop, an allocate or a release lets the next start reach the engine.
  qxtest::ResetEngine();
  // The engine reset just above also dropped the scripted 6, so calls answer 0 from here on. It
  // does not touch the layer, whose flag is still set from the first start, so it is this stop
  // that lets the next start through.
  EXPECT_EQ(layer.QXML_stop_desktop_capture(9), 0);
  EXPECT_EQ(layer.QXML_start_desktop_capture(9, 5), 0);
  // Allocating clears the flag although a start has just set it, so the start that follows reaches
  // the engine without a stop in between.
  EXPECT_EQ(layer.QXML_allocate_desktopShare_capture(&device), 0);
  EXPECT_EQ(layer.QXML_start_desktop_capture(9, 5), 0);
  EXPECT_EQ(layer.QXML_release_desktop_capture(9), 0);
  EXPECT_EQ(layer.QXML_start_desktop_capture(9, 5), 0);
  // All three starts are in the log, each one right after the call that cleared the flag. A
  // refused start would be missing from this list.
  EXPECT_EQ(EngineCalls(), (Lines{"QXMedia_stop_desktop_capture(9)", "QXMedia_start_desktop_capture(9,5)",
                                  "QXMedia_allocate_desktopShare_capture(" + Ptr(&device) + ")",
                                  "QXMedia_start_desktop_capture(9,5)", "QXMedia_release_desktop_capture(9)",
                                  "QXMedia_start_desktop_capture(9,5)"}));

  // The flag is cleared before the engine is asked, whatever it answers.
  qxtest::SetEngineResult("QXMedia_stop_desktop_capture", -171607);
  // The flag is set at this point by the last start above. The engine's failure goes back to the
  // caller, yet the next line finds the flag down, so a failed stop does not block a later start.
  EXPECT_EQ(layer.QXML_stop_desktop_capture(9), -171607);
  EXPECT_FALSE(layer.desktopCaptureStarted());
}

// The flag goes up even when the engine refuses the start. A caller that wants to try again must
// first stop, allocate or release, otherwise it gets kCallCaptureRunning instead of the engine's
// own error.
TEST_F(MediaLayerRules, AFailedDesktopStartStillBlocksTheNext) {
  QXMediaLayer layer;
  qxtest::SetEngineResult("QXMedia_start_desktop_capture", -171608);
  EXPECT_EQ(layer.QXML_start_desktop_capture(9, 5), -171608);
  EXPECT_EQ(layer.QXML_start_desktop_capture(9, 5), err::kCallCaptureRunning);
  // The second start was refused inside the layer, so the log still holds a single call.
  EXPECT_EQ(EngineCalls().size(), 1u);
  // Layers are independent.
  QXMediaLayer other;
  // The scripted failure still applies, so getting -171608 and not kCallCaptureRunning proves that
  // this start reached the engine and that the flag is kept per object.
  EXPECT_EQ(other.QXML_start_desktop_capture(9, 5), -171608);
}

// The media settings hand each audio processing switch to the engine with the stored mode.
TEST_F(MediaLayerRules, AudioConfigReachesTheEngineWithTheStoredMode) {
  QXMediaLayer layer;
  MediaSettings settings;
  // Only the noise suppression call is made to fail, so the other switches answer 0 and the
  // failure can be traced to one setting.
  qxtest::SetEngineResult("QXMedia_set_NsStatus", -171603);
  EXPECT_EQ(settings.setAudioConfigEnabled(layer, kAudioAec, true, 3), 0);
  // Switching off with mode 0 must not wipe the stored mode. The engine gets (0,3), made from the
  // new switch and the mode stored by the call before.
  EXPECT_EQ(settings.setAudioConfigEnabled(layer, kAudioAec, false, 0), 0);  // mode 0 keeps 3
  EXPECT_EQ(settings.setAudioConfigEnabled(layer, kAudioAgc, true, 2), 0);
  EXPECT_EQ(settings.setAudioConfigEnabled(layer, kAudioNs, true, 4), -171603);
  // A type of 3 matches none of the three switches, so the settings answer -1 themselves and the
  // engine is not called.
  EXPECT_EQ(settings.setAudioConfigEnabled(layer, 3, true, 1), -1);
  // Five calls were made but four are logged, as the unknown type never got this far. The third
  // argument of each setting call appears here as the mode, except for the 0 that was replaced by
  // 3.
  EXPECT_EQ(EngineCalls(), (Lines{"QXMedia_set_EcStatus(1,3)", "QXMedia_set_EcStatus(0,3)", "QXMedia_set_AgcStatus(1,2)",
                                  "QXMedia_set_NsStatus(1,4)"}));
  // Both start with values that differ from the expected ones, false and 3, so the checks pass
  // only if the getter writes to both.
  bool on = true;
  int mode = 0;
  EXPECT_EQ(settings.getAudioConfigEnabled(kAudioAec, &on, &mode), 0);
  EXPECT_FALSE(on);
  EXPECT_EQ(mode, 3);
  // The variable on is false from the read before, so finding it true shows that this call wrote
  // it. The values were kept although the engine answered -171603, so the settings tell what was
  // asked for, not what the engine accepted.
  EXPECT_EQ(settings.getAudioConfigEnabled(kAudioNs, &on, &mode), 0);
  EXPECT_TRUE(on);  // stored even though the engine refused it
  EXPECT_EQ(mode, 4);
}

// Every other method passes its arguments unchanged and in order, and the engine's result back.
template <typename T>
T Slot(int i) {
  static char slots[16];
  // The cast lets one helper serve object pointers, double pointers and callback types alike. What
  // it returns is an address to pass along, not an object of the type it claims to point to.
  return reinterpret_cast<T>(&slots[i]);
}

// One method that adds nothing of its own. The engine function's name is kept apart from the full
// call text because the test needs the bare name to script a result and the text to check the log.
struct PassCase {
  const char* method;
  std::string function;
  std::function<int(QXMediaLayer&)> call;
  std::string engineCall;
};

// The arguments are pasted twice, once into the method call and once into Call, which formats the
// text the engine should record. They must therefore give the same value both times and have no
// side effects. The lambda captures nothing, so local variables cannot be used as arguments
// either; literals and Slot work.
#define QX_PASS(method, function, ...) \
  PassCase { #method, #function, [](QXMediaLayer& m) { return m.method(__VA_ARGS__); }, Call(#function, __VA_ARGS__) }
// A separate form for methods without arguments, because an empty argument list in QX_PASS would
// leave a trailing comma in the call to Call.
#define QX_PASS0(method, function) \
  PassCase { #method, #function, [](QXMediaLayer& m) { return m.method(); }, Call(#function) }

// The values tell their position, so that swapped arguments change the recorded text: 11, -21 and
// 31 are first, second and third, "t2" is a second argument and Slot<int*>(3) a third. Some also
// test the width of a type. 3000000002 does not fit a signed 32-bit int, 202 does not fit a signed
// byte and 70002 does not fit 16 bits, so a narrowing on the way would show. Booleans carry no
// position.
std::vector<PassCase> PassThroughTable() {
  using qxtest::Call;
  // The second name in each row is also the key under which the test scripts the result, so it
  // must match the engine's spelling exactly. That includes QXMdeia_num_of_capture_devices and the
  // two names that begin with QXmedia. A method with a rule of its own belongs in RuleTable
  // instead.
  return {
      QX_PASS(QXML_set_test_devices, QXMedia_set_test_devices, Slot<const QXMediaTestDevices*>(1)),
      QX_PASS0(QXML_init_audio, QXMedia_init_audio),
      QX_PASS0(QXML_uninit_audio, QXMedia_uninit_audio),
      QX_PASS0(QXML_init_video, QXMedia_init_video),
      QX_PASS0(QXML_uninit_video, QXMedia_uninit_video),
      QX_PASS(QXML_set_trace, QXMedia_set_trace, "t1", -21),
      QX_PASS0(QXML_un_trace, QXMedia_un_trace),
      QX_PASS(QXML_audio_create_channel, QXMedia_audio_create_channel, Slot<int*>(1), false),
      QX_PASS(QXML_delete_channel, QXMedia_delete_channel, Slot<int*>(1), false),
      QX_PASS(QXML_set_local_receiver, QXMedia_set_local_receiver, 11, -21, 31),
      QX_PASS(QXML_video_set_local_receiver, QXMedia_video_set_local_receiver, 11, -21, 31),
      QX_PASS(QXML_EnableIPV6, QXMedia_EnableIPV6, 11, false),
      QX_PASS(QXML_video_EnableIPV6, QXMedia_video_EnableIPV6, 11, false),
      QX_PASS(QXML_audio_set_socks5_send_data, QXMedia_audio_set_socks5_send_data,
              11, Slot<const uint8_t*>(2), 31, false),
      QX_PASS(QXML_video_set_socks5_send_data, QXMedia_video_set_socks5_send_data,
              11, Slot<const uint8_t*>(2), 31, false),
      QX_PASS(QXML_set_packet_timeout_noti, QXMedia_set_packet_timeout_noti, 11, -21),
      QX_PASS(QXML_set_NACK_status_video, QXMedia_set_NACK_status_video, 11, false),
      QX_PASS(QXML_set_RTCP_status_video, QXMedia_set_RTCP_status_video, 11, -21),
      QX_PASS(QXML_video_set_local_ssrc, QXMedia_video_set_local_ssrc, 11, 3000000002u),
      QX_PASS(QXML_video_request_remote_ssrc, QXMedia_video_request_remote_ssrc, 11, 3000000002u),
      QX_PASS(QXML_video_cancel_remote_ssrc, QXMedia_video_cancel_remote_ssrc, 11),
      QX_PASS(QXML_setVideoConferenceFlag, QXMedia_setVideoConferenceFlag, 11, "t2", "t3", "t4", "t5", -61, "t7"),
      QX_PASS(QXML_video_send_member_request, QXMedia_video_send_member_request, 11,
              Slot<const QXMemberVideoRequest*>(2), -31, "t4"),
      QX_PASS(QXML_member_request_text, QXMedia_member_request_text, Slot<const QXMemberVideoRequest*>(1), true,
              Slot<char*>(3), 41),
      QX_PASS(QXML_audio_start_receive, QXMedia_audio_start_receive, 11),
      QX_PASS(QXML_audio_stop_receive, QXMedia_audio_stop_receive, 11),
      QX_PASS(QXML_audio_start_send, QXMedia_audio_start_send, 11),
      QX_PASS(QXML_audio_stop_send, QXMedia_audio_stop_send, 11),
      QX_PASS(QXML_audio_start_playout, QXMedia_audio_start_playout, 11),
      QX_PASS(QXML_audio_stop_playout, QXMedia_audio_stop_playout, 11),
      QX_PASS0(QXML_audio_start_record, QXMedia_audio_start_record),
      QX_PASS0(QXML_audio_stop_record, QXMedia_audio_stop_record),
      QX_PASS0(QXML_get_recording_status, QXMedia_get_recording_status),
      QX_PASS(QXML_Check_Record_Permission, QXMedia_Check_Record_Permission, 11),
      QX_PASS0(QXML_num_of_supported_codecs_audio, QXMedia_num_of_supported_codecs_audio),
      QX_PASS(QXML_get_supported_codecs_audio, QXMedia_get_supported_codecs_audio, Slot<QXAudioCodec*>(1), -21),
      QX_PASS(QXML_set_send_codec_audio, QXMedia_set_send_codec_audio, 11, Slot<const QXAudioCodec*>(2)),
      QX_PASS(QXML_set_receive_playloadType_audio, QXMedia_set_receive_playloadType_audio,
              11, Slot<const QXAudioCodec*>(2)),
      QX_PASS(QXML_setAudioRed, QXMedia_setAudioRed, 11, false, 31),
      QX_PASS(QXML_set_send_telephone_event_payload_type, QXMedia_set_send_telephone_event_payload_type,
              11, uint8_t{202}),
      QX_PASS(QXML_set_recv_telephone_event_payload_type, QXMedia_set_recv_telephone_event_payload_type,
              11, uint8_t{202}),
      QX_PASS(QXML_send_dtmf, QXMedia_send_dtmf, 11, 'C'),
      QX_PASS0(QXML_num_of_supported_codecs_video, QXMedia_num_of_supported_codecs_video),
      QX_PASS(QXML_get_supported_codecs_video, QXMedia_get_supported_codecs_video, Slot<QXVideoCodec*>(1), -21),
      QX_PASS(QXML_set_send_codec_video, QXMedia_set_send_codec_video, 11, Slot<const QXVideoCodec*>(2)),
      QX_PASS(QXML_get_send_codec_video, QXMedia_get_send_codec_video, 11, Slot<QXVideoCodec*>(2)),
      QX_PASS(QXML_set_receive_codec_video, QXMedia_set_receive_codec_video, 11, Slot<const QXVideoCodec*>(2)),
      QX_PASS(QXML_send_key_frame, QXMedia_send_key_frame, 11),
      QX_PASS(QXML_set_frame_scale_type, QXMedia_set_frame_scale_type, 11, -21),
      QX_PASS(QXML_get_playout_device_num, QXMedia_get_playout_device_num, Slot<int*>(1)),
      QX_PASS(QXML_get_specified_playout_device_info, QXMedia_get_specified_playout_device_info,
              11, Slot<char*>(2), Slot<char*>(3)),
      QX_PASS(QXML_select_playout_device, QXMedia_select_playout_device, 11),
      QX_PASS(QXML_get_record_device_num, QXMedia_get_record_device_num, Slot<int*>(1)),
      QX_PASS(QXML_get_specified_record_device_info, QXMedia_get_specified_record_device_info,
              11, Slot<char*>(2), Slot<char*>(3)),
      QX_PASS(QXML_select_record_device, QXMedia_select_record_device, 11),
      QX_PASS(QXML_set_loudspeaker_status, QXMedia_set_loudspeaker_status, true),
      QX_PASS(QXML_get_loudpeaker_status, QXMedia_get_loudpeaker_status, Slot<bool*>(1)),
      QX_PASS(QXML_set_mute_status, QXMedia_set_mute_status, true),
      QX_PASS(QXML_get_mute_status, QXMedia_get_mute_status, Slot<bool*>(1)),
      QX_PASS(QXML_set_speaker_volume, QXMedia_set_speaker_volume, 3000000001u),
      QX_PASS(QXML_get_speaker_volume, QXMedia_get_speaker_volume, Slot<unsigned int*>(1)),
      QX_PASS(QXML_set_mic_volume, QXMedia_set_mic_volume, 3000000001u),
      QX_PASS(QXML_get_mic_volume, QXMedia_get_mic_volume, Slot<unsigned int*>(1)),
      QX_PASS(QXML_set_AgcStatus, QXMedia_set_AgcStatus, true, -21),
      QX_PASS(QXML_set_EcStatus, QXMedia_set_EcStatus, true, -21),
      QX_PASS(QXML_set_NsStatus, QXMedia_set_NsStatus, true, -21),
      QX_PASS(QXML_audio_enable_magic_sound, QXMedia_audio_enable_magic_sound, 11, false),
      QX_PASS(QXML_ring_start, QXMedia_ring_start, Slot<int*>(1), "t2", true),
      QX_PASS(QXML_ring_stop, QXMedia_ring_stop, Slot<int*>(1)),
      QX_PASS0(QXML_num_of_capture_devices, QXMdeia_num_of_capture_devices),
      QX_PASS(QXML_get_capture_device, QXMedia_get_capture_device, 11, Slot<char*>(2), 31, Slot<char*>(4), 51),
      QX_PASS(QXML_num_of_capabilities, QXMedia_num_of_capabilities, "t1", -21),
      QX_PASS(QXML_get_capture_capability, QXMedia_get_capture_capability,
              "t1", -21, 31, Slot<QXCaptureCapability*>(4)),
      QX_PASS(QXML_allocate_capture_device, QXMedia_allocate_capture_device, "t1", -21, Slot<int*>(3)),
      QX_PASS(QXML_connect_capture_device, QXMedia_connect_capture_device, 11, -21),
      QX_PASS(QXML_stop_capture, QXMedia_stop_capture, 11),
      QX_PASS(QXML_getOrientation, QXMedia_getOrientation, "t1", Slot<int*>(2)),
      QX_PASS(QXML_set_rotate_captured_frames, QXMedia_set_rotate_captured_frames, 11, -21),
      QX_PASS(QXML_set_local_video_window, QXMedia_set_local_video_window, 11, intptr_t{70002}),
      QX_PASS(QXML_add_render, QXMedia_add_render, 11, intptr_t{70002}, Slot<QXMediaRenderSizeCallback>(3)),
      QX_PASS(QXML_stop_render, QXMedia_stop_render, 11, -21),
      QX_PASS(QXML_enable_EnableBeautyFilter, QXmedia_enable_EnableBeautyFilter, 11, false),
      QX_PASS(QXML_set_shield_mosaic, QXmedia_set_shield_mosaic, 11, false),
      QX_PASS(QXML_connect_desktop_captureDevice, QXMedia_connect_desktop_captureDevice, 11, -21),
      QX_PASS(QXML_disconnect_desktop_captureDevice, QXMedia_disconnect_desktop_captureDevice, 11),
      QX_PASS(QXML_get_screen_list, QXMedia_get_screen_list, 11, Slot<const int64_t**>(2)),
      QX_PASS(QXML_get_window_list, QXMedia_get_window_list, 11, Slot<const QXShareWindow**>(2)),
      QX_PASS(QXML_get_desktop_capture_size, QXMedia_get_desktop_capture_size, 11, Slot<int*>(2), Slot<int*>(3)),
      QX_PASS(QXML_init_srtp_audio, QXMedia_init_srtp_audio, 11),
      QX_PASS(QXML_shutdown_srtp_audio, QXMedia_shutdown_srtp_audio, 11),
      QX_PASS(QXML_enable_srtp_send_audio, QXMedia_enable_srtp_send_audio, 11, -21, "t3"),
      QX_PASS(QXML_enable_srtp_recv_audio, QXMedia_enable_srtp_recv_audio, 11, -21, "t3"),
      QX_PASS(QXML_init_srtp_video, QXMedia_init_srtp_video, 11),
      QX_PASS(QXML_shutdown_srtp_video, QXMedia_shutdown_srtp_video, 11),
      QX_PASS(QXML_enable_srtp_send_video, QXMedia_enable_srtp_send_video, 11, -21, "t3"),
      QX_PASS(QXML_enable_srtp_recv_video, QXMedia_enable_srtp_recv_video, 11, -21, "t3"),
      QX_PASS(QXML_start_record_playout, QXMedia_start_record_playout, 11, "t2"),
      QX_PASS(QXML_stop_record_playout, QXMedia_stop_record_playout, 11),
      QX_PASS(QXML_start_record_microphone, QXMedia_start_record_microphone, "t1"),
      QX_PASS0(QXML_stop_record_microphone, QXMedia_stop_record_microphone),
      QX_PASS(QXML_start_record_send_voice, QXMedia_start_record_send_voice, "t1"),
      QX_PASS0(QXML_stop_record_send_voice, QXMedia_stop_record_send_voice),
      QX_PASS(QXML_start_rtp_dump, QXMedia_start_rtp_dump, 11, false, "t3", -41),
      QX_PASS(QXML_stop_rtp_dump, QXMedia_stop_rtp_dump, 11, false, 31),
      QX_PASS(QXML_start_record_screen, QXMedia_start_record_screen, 11, "t2", 31, -41, 51),
      QX_PASS(QXML_start_record_screen_ex, QXMedia_start_record_screen_ex, 11, "t2", 31, -41, 51, -61, 71, -81, 91),
      QX_PASS(QXML_stop_record_screen, QXMedia_stop_record_screen, 11),
      QX_PASS(QXML_start_record_remote_video, QXMedia_start_record_remote_video, 11, -21, "t3"),
      QX_PASS(QXML_stop_record_remote_video, QXMedia_stop_record_remote_video, 11, -21),
      QX_PASS(QXML_start_record_local_video, QXMedia_start_record_local_video, 11, -21, "t3"),
      QX_PASS(QXML_stop_record_local_video, QXMedia_stop_record_local_video, 11, -21),
      QX_PASS(QXML_get_local_video_snapshot, QXMedia_get_local_video_snapshot,
              11, Slot<uint8_t**>(2), Slot<unsigned int*>(3), Slot<unsigned int*>(4), Slot<unsigned int*>(5)),
      QX_PASS(QXML_save_local_video_snapshot, QXMedia_save_local_video_snapshot, 11, "t2"),
      QX_PASS(QXML_get_remote_video_snapshot, QXMedia_get_remote_video_snapshot,
              11, Slot<uint8_t**>(2), Slot<unsigned int*>(3), Slot<unsigned int*>(4), Slot<unsigned int*>(5)),
      QX_PASS(QXML_save_remote_video_snapshot, QXMedia_save_remote_video_snapshot, 11, "t2"),
      QX_PASS(QXML_get_network_statistic, QXMedia_get_network_statistic,
              11, -21, Slot<long long*>(3), Slot<long long*>(4), Slot<long long*>(5), Slot<long long*>(6),
              Slot<long long*>(7)),
      QX_PASS(QXML_get_media_statistics, QXMedia_get_media_statistics, 11, false, Slot<QXMediaStatistics*>(3)),
      QX_PASS(QXML_deletePbData, QXMedia_deletePbData, Slot<void*>(1)),
      QX_PASS(QXML_playLiveStream, QXMedia_playLiveStream,
              Slot<void*>(1), "t2", intptr_t{70003}, Slot<QXLiveStreamVideoResolutionCallback>(4)),
      QX_PASS(QXML_pushLiveStream, QXMedia_pushLiveStream, Slot<void*>(1), "t2", intptr_t{70003}),
      QX_PASS(QXML_stopLiveStream, QXMedia_stopLiveStream, Slot<void*>(1)),
      QX_PASS(QXML_releaseLiveStream, QXMedia_releaseLiveStream, Slot<void*>(1)),
      QX_PASS(QXML_setLiveStreamNetworkCallBack, QXMedia_setLiveStreamNetworkCallBack,
              Slot<void*>(1), Slot<QXLiveStreamNetworkStatusCallback>(2)),
      QX_PASS(QXML_SelectShareWindow, QXMedia_SelectShareWindow, Slot<void*>(1), -21, 31),
      QX_PASS(QXML_SetLiveVideoSource, QXMedia_SetLiveVideoSource, Slot<void*>(1), -21),
      QX_PASS(QXML_enableLiveStreamBeauty, QXMedia_enableLiveStreamBeauty, Slot<void*>(1)),
      QX_PASS(QXML_disableLiveStreamBeauty, QXMedia_disableLiveStreamBeauty, Slot<void*>(1)),
      QX_PASS(QXML_set_dtmf_cb, QXMedia_set_dtmf_cb, 11, Slot<QXMediaDtmfCallback>(2)),
      QX_PASS(QXML_set_media_packet_timeout_cb, QXMedia_set_media_packet_timeout_cb,
              11, Slot<QXMediaPacketTimeoutCallback>(2)),
      QX_PASS(QXML_set_stun_cb, QXMedia_set_stun_cb, 11, Slot<QXMediaStunCallback>(2)),
      QX_PASS(QXML_set_stun_cb_video, QXMedia_set_stun_cb_video, 11, Slot<QXMediaStunCallback>(2)),
      QX_PASS(QXML_set_audio_data_cb, QXMedia_set_audio_data_cb, 11, Slot<QXMediaAudioDataCallback>(2)),
      QX_PASS(QXML_set_pcm_audio_data_cb, QXMedia_set_pcm_audio_data_cb, 11, Slot<QXMediaPcmDataCallback>(2)),
      QX_PASS(QXML_set_video_data_cb, QXMedia_set_video_data_cb, 11, Slot<QXMediaVideoDataCallback>(2)),
      QX_PASS(QXML_set_i420_framecallback, QXMedia_set_i420_framecallback, 11, Slot<QXMediaI420FrameCallback>(2)),
      QX_PASS(QXML_set_voe_cb, QXMedia_set_voe_cb, 11, Slot<QXMediaVoeCallback>(2)),
      QX_PASS(QXML_set_video_conf_cb, QXMedia_set_video_conf_cb, 11, Slot<QXMediaVideoConferenceCallback>(2)),
      QX_PASS(QXML_set_soundcard_on_cb, QXMedia_set_soundcard_on_cb, Slot<QXMediaSoundCardCallback>(1)),
      QX_PASS(QXML_set_no_camera_capture_cb, QXMedia_set_no_camera_capture_cb,
              11, Slot<QXMediaCameraStateCallback>(2)),
      QX_PASS(QXML_set_desktop_share_window_change_cb, QXMedia_set_desktop_share_window_change_cb,
              11, -21, Slot<QXMediaShareWindowSizeCallback>(3)),
  };
}

#undef QX_PASS
#undef QX_PASS0

// Runs each row with the same steps as the rule test, but with one fixed result, and expects
// exactly one engine call per method.
TEST_F(MediaLayerRules, EveryOtherMethodPassesItsArgumentsThrough) {
  const std::vector<PassCase> table = PassThroughTable();
  // Pins the number of rows, so a row lost in an edit does not go unnoticed. Adding or removing a
  // row means changing this number too.
  EXPECT_EQ(table.size(), 140u);
  for (const PassCase& c : table) {
    SCOPED_TRACE(c.method);
    qxtest::ResetEngine();
    // A value that differs from the default 0 and from the 1 some methods make of an engine
    // answer. Getting it back shows that the result was handed on unchanged, also for methods that
    // return a count or a status.
    qxtest::SetEngineResult(c.function, -4242);
    QXMediaLayer layer;
    EXPECT_EQ(c.call(layer), -4242);
    // The list has one entry, so a second engine call fails the row even when the first one is
    // right.
    EXPECT_EQ(EngineCalls(), Lines{c.engineCall});
  }
  // The two methods below return a text and a pointer, not an int, so they do not fit PassCase and
  // are checked by hand. The reset after this line clears what the last row logged, which would
  // otherwise show up in the final comparison.
  QXMediaLayer layer;
  qxtest::ResetEngine();
  EXPECT_STREQ(layer.QXML_get_Version(), "recording engine");
  // Here the scripted 0 stands for a null handle, which the layer must hand back as nullptr.
  qxtest::SetEngineResult("QXMedia_createLiveStream", 0);
  EXPECT_EQ(layer.QXML_createLiveStream(3), nullptr);
  // The log shows that both calls went to the engine, in order, and that the argument 3 arrived
  // unchanged.
  EXPECT_EQ(EngineCalls(), (Lines{"QXMedia_get_Version()", "QXMedia_createLiveStream(3)"}));
}

}  // namespace
}  // namespace qx
