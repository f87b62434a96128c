// Two qxchat hosts call each other through the devserver with the real media engine on its
// test devices: the call connects, each speaker file holds the other side's tone, DTMF and
// hold arrive, and each side hears of the release exactly once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <sqlite3.h>

#include "../engine/tone_analysis.h"
#include "core/voq_client.h"
#include "engine/wav_file.h"
#include "foundation/qxlog.h"
#include "foundation/trace.h"
#include "qxsdk/qxsdk.h"
#include "support/testsupport.h"
#include "support/xvfb.h"
#include "call/call_session.h"
#include "call/call_state_machine.h"
#include "core/service_core.h"
#include "core/voq_client_internal.h"
#include "engine/qxmedia.h"

namespace {

std::string Binary(const std::string& relative) {
  const char* dir = std::getenv("QX_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/" + relative;
}

int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class CallHostsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> args{Binary("tools/devserver/devserver"), "--port", "0"};
    args.insert(args.end(), devserverArgs_.begin(), devserverArgs_.end());
    devserver_ = std::make_unique<qxtest::Process>(args, dir_.file("devserver.out"));
    // A sanitized devserver on a busy machine may take many seconds to start: bounded by time,
    // not by a count of polls, and given up at once if it exits.
    const std::regex port_line("devserver port=([0-9]+)");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (port_.empty() && devserver_->running() && std::chrono::steady_clock::now() < deadline) {
      std::smatch m;
      const std::string out = qxtest::ReadFile(dir_.file("devserver.out"));
      if (std::regex_search(out, m, port_line)) port_ = m[1];
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(port_.empty()) << "the devserver did not start\n" << qxtest::ReadFile(dir_.file("devserver.out"));
  }

  // Starts qxchat as `user`, its commands read from a script file; its output goes to <user>.out.
  // `env` holds settings of the host's environment ("NAME=VALUE ..." or "-u NAME").
  std::unique_ptr<qxtest::Process> Host(const std::string& user, const std::vector<std::string>& script,
                                        const std::string& extra, const std::string& env = std::string()) {
    std::string text;
    for (const auto& line : script) text += line + "\n";
    qxtest::WriteFile(dir_.file(user + ".in"), text);
    return HostReading(user, extra, env);
  }
  // The same with commands that come later through a pipe (WriteScript): until then the host
  // logs in and waits.
  std::unique_ptr<qxtest::Process> WaitingHost(const std::string& user, const std::string& extra) {
    const std::string path = dir_.file(user + ".in");
    if (mkfifo(path.c_str(), 0600) != 0) return nullptr;
    // Read and write, so that neither side's open waits for the other; not inherited by hosts.
    scripts_[user] = open(path.c_str(), O_RDWR | O_CLOEXEC);
    return HostReading(user, extra, std::string());
  }
  // Hands a waiting host commands; with `last` its input ends after them.
  void WriteScript(const std::string& user, const std::vector<std::string>& script, bool last = true) {
    std::string text;
    for (const auto& line : script) text += line + "\n";
    const int fd = scripts_[user];
    EXPECT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size())) << user;
    if (!last) return;
    close(fd);
    scripts_.erase(user);
  }
  std::unique_ptr<qxtest::Process> HostReading(const std::string& user, const std::string& extra,
                                               const std::string& env) {
    const std::string command = "exec " + (env.empty() ? std::string() : "env " + env + " ") + "'" +
                                Binary("examples/qxchat") + "' --server 127.0.0.1:" + port_ +
                                " --user " + user + " --data '" + dir_.path() + "' --timeout 30 " + extra +
                                " <'" + dir_.file(user + ".in") + "'";
    auto host = std::make_unique<qxtest::Process>(std::vector<std::string>{"/bin/sh", "-c", command},
                                                  dir_.file(user + ".out"));
    // The next host may call this one at once: it is online first (a busy machine may take
    // seconds to log a sanitized host in), unless it ends before.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (host->running() && std::chrono::steady_clock::now() < deadline &&
           qxtest::ReadFile(dir_.file(user + ".out")).find("pfonConnectState(state=0") == std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return host;
  }
  void TearDown() override {
    for (auto& [user, fd] : scripts_) close(fd);
  }

  // Waits (at most 120 s, by the clock: a busy machine stretches every sleep) until the host
  // exits; its output.
  std::string Finish(qxtest::Process& host, const std::string& user) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (host.running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(host.running()) << user << " did not finish";
    return qxtest::ReadFile(dir_.file(user + ".out"));
  }

  qxtest::ToneFigures Tone(const std::string& file) {
    qx::engine::WavData wav;
    if (!qx::engine::ReadWav(dir_.file(file), &wav)) return {};
    // The first half second holds the set-up; what follows is the talk.
    return qxtest::AnalyseTone(wav.samples, wav.rate, static_cast<size_t>(wav.rate / 2));
  }

  // This process logs in to the devserver as `user` through the exports.
  int Login(const char* user) {
    if (int ret = SetServerAddress("127.0.0.1", std::atoi(port_.c_str()), "127.0.0.1", 1)) return ret;
    LoginInfo info{};
    info.authType = 1;
    info.userName = user;
    info.appId = "qxchat";
    info.token = "qxchat-token";
    info.timestamp = "20261227120000";
    return ::Login(&info);
  }
  // Waits (at most 30 s) until `n` is above 0.
  static bool Until(const std::atomic<int>& n) {
    for (int i = 0; i < 3000 && n.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return n.load() > 0;
  }

  qxtest::TempDir dir_;
  std::map<std::string, int> scripts_;     // the pipes of waiting hosts
  std::vector<std::string> devserverArgs_;  // further options of the devserver
  std::unique_ptr<qxtest::Process> devserver_;
  std::string port_;
};

TEST_F(CallHostsTest, AnAudioCallCarriesBothTonesAndIsReleasedOnceOnEachSide) {
  // Each side listens until it has heard 1.5 s of the other (a busy machine may take seconds
  // for the first sound); bob tells alice with a digit, and she hangs up.
  auto bob = Host("bob", {"wait answered 60", "listen 1.5 60", "dtmf 1", "wait released 60", "quit"},
                  "--auto-answer 1 --mic-tone 880 --audio-codec PCMU --speaker-file '" + dir_.file("bob.wav") + "'");
  auto alice = Host("alice",
                    {"sleep 0.5", "call bob", "wait answered 60", "listen 1.5 60", "wait dtmf 60", "hangup",
                     "wait released 10", "quit"},
                    "--mic-tone 440 --audio-codec PCMU --speaker-file '" + dir_.file("alice.wav") + "'");
  // A call in G.711 in the clear, after a login in the clear, maps neither OpenSSL nor the
  // other codecs' libraries: each is opened with its first use.
  const auto answered = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (alice->running() && std::chrono::steady_clock::now() < answered &&
         qxtest::ReadFile(dir_.file("alice.out")).find("event=answered") == std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (const auto& [who, host] : {std::pair{"alice", alice.get()}, std::pair{"bob", bob.get()}}) {
    const std::string maps = qxtest::ReadFile("/proc/" + std::to_string(host->pid()) + "/maps");
    ASSERT_NE(std::string::npos, maps.find("libQXsdk")) << who << " is not in its call";
    for (const char* lib : {"libssl", "libcrypto", "libopus", "libbcg729", "libopencore-amrnb", "libnettle"})
      EXPECT_EQ(std::string::npos, maps.find(lib)) << lib << " is mapped in " << who << "'s call";
  }
  const std::string a = Finish(*alice, "alice");
  const std::string b = Finish(*bob, "bob");

  EXPECT_NE(b.find("pfonCallIncoming(call="), std::string::npos) << b;
  EXPECT_NE(b.find("caller=alice nickname=alice"), std::string::npos) << b;
  EXPECT_NE(b.find("GetCallData(nickname) -> 0 alice"), std::string::npos) << b;
  EXPECT_EQ(Count(a, "pfnonCallEvents(event=answered"), 1) << a;
  // alice's own hang-up and bob's end by the peer: both normal, each reported once.
  EXPECT_EQ(Count(a, "pfnonCallEvents(event=released"), 1) << a;
  EXPECT_EQ(Count(b, "pfnonCallEvents(event=released"), 1) << b;
  EXPECT_NE(a.find("event=released reason=200"), std::string::npos) << a;
  EXPECT_NE(b.find("event=released reason=200"), std::string::npos) << b;

  const qxtest::ToneFigures heardByAlice = Tone("alice.wav");
  const qxtest::ToneFigures heardByBob = Tone("bob.wav");
  EXPECT_NEAR(heardByAlice.hz, 880, 880 * 0.02);
  EXPECT_NEAR(heardByBob.hz, 440, 440 * 0.02);
  EXPECT_GT(heardByAlice.rms, 0.05);
  EXPECT_GT(heardByBob.rms, 0.05);
}

TEST_F(CallHostsTest, ACallTheCalleeRefusesIsReleasedOnceWithThePeersReason) {
  auto bob = Host("bob", {"wait incoming 60", "hangup", "wait released 10", "quit"}, "--mic-tone 880");
  // A script that waits for what only a live call brings goes on once the call has ended,
  // instead of sitting out its wait.
  auto alice = Host("alice", {"sleep 0.5", "call bob", "wait released 20", "wait answered 600", "quit"},
                    "--mic-tone 440");
  const auto started = std::chrono::steady_clock::now();
  const std::string a = Finish(*alice, "alice");
  const std::string b = Finish(*bob, "bob");
  EXPECT_NE(a.find("wait answered: the call ended"), std::string::npos) << a;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(100));
  EXPECT_EQ(Count(a, "pfnonCallEvents(event=answered"), 0) << a;
  EXPECT_EQ(Count(a, "pfnonCallEvents(event=released"), 1) << a;
  EXPECT_EQ(Count(b, "pfnonCallEvents(event=released"), 1) << b;
  // The caller hears the callee's refusal as the peer's code above 175000.
  const std::regex released("event=released reason=(17[5-9][0-9]{3})");
  EXPECT_TRUE(std::regex_search(a, released)) << a;
}

TEST_F(CallHostsTest, AVideoCallConnectsAsVideoAndItsMediaSwitchIsAnswered) {
  // A video call's set-up starts cameras and encoders: many seconds on a busy machine.
  auto bob = Host("bob", {"wait released 90", "quit"}, "--auto-answer 1 --mic-tone 880");
  auto alice = Host("alice",
                    {"sleep 0.5", "call bob video", "wait answered 60", "sleep 0.5", "switch voice", "wait switched 30",
                     "hangup", "wait released 10", "quit"},
                    "--mic-tone 440");
  const std::string a = Finish(*alice, "alice");
  const std::string b = Finish(*bob, "bob");
  EXPECT_NE(b.find("pfonCallIncoming(call="), std::string::npos) << b;
  EXPECT_NE(b.find(" type=1 caller=alice"), std::string::npos) << b;
  EXPECT_NE(a.find("event=answered reason=200 call="), std::string::npos) << a;
  EXPECT_NE(a.find(" type=1 caller=alice called=bob"), std::string::npos) << a;
  for (const std::string* out : {&a, &b}) {
    EXPECT_EQ(Count(*out, "pfnonCallEvents(event=released"), 1) << *out;
    EXPECT_EQ(Count(*out, "pfnonCallEvents(event=answered reason=200 call=QX"), 1) << *out;
  }
  // bob's host answers the switch it is offered (qxchat takes every switch); alice hears it.
  EXPECT_NE(b.find("pfonSwitchCallMediaTypeRequest("), std::string::npos) << b;
  EXPECT_NE(a.find("pfonSwitchCallMediaTypeResponse("), std::string::npos) << a;
}

TEST_F(CallHostsTest, DtmfAndHoldReachThePeer) {
  // The callee receives from the caller's ACK on, the caller sends from the answer on: alice
  // dials once bob's own digit shows he is talking (a busy machine may take a while).
  auto bob = Host("bob", {"wait answered 60", "dtmf 0", "wait released 60", "quit"}, "--auto-answer 1 --mic-tone 880");
  auto alice = Host("alice",
                    {"sleep 0.5", "call bob", "wait answered 60", "wait dtmf 30", "dtmf 12#", "sleep 0.5", "hold",
                     "sleep 0.5", "unhold", "sleep 0.5", "hangup", "wait released 10", "quit"},
                    "--mic-tone 440");
  const std::string a = Finish(*alice, "alice");
  const std::string b = Finish(*bob, "bob");
  EXPECT_EQ(Count(b, "pfonDtmfReceived("), 3) << b;
  for (const char* digit : {"dtmf=1)", "dtmf=2)", "dtmf=#)"}) {
    EXPECT_NE(b.find(digit), std::string::npos) << digit << "\n" << b;
  }
  EXPECT_NE(a.find("pfonCallPaused("), std::string::npos) << a;
  EXPECT_NE(a.find("pfonCallResumed("), std::string::npos) << a;
  EXPECT_EQ(Count(a, "pfnonCallEvents(event=released"), 1) << a;
  EXPECT_EQ(Count(b, "pfnonCallEvents(event=released"), 1) << b;
}

// Window 1 stands for the host's view; without a display nothing is drawn, yet the engine
// reports the size of the first remote picture it would draw.
const char kNoDisplay[] = "-u DISPLAY";

TEST_F(CallHostsTest, DevicesAreListedAndAVideoCallShowsThePeersCameraAtItsSelectedSize) {
  // Each side waits for its first picture of the other (seconds on a busy machine): alice then
  // tells bob with a digit, and bob, who has his picture too, hangs up.
  auto bob = Host("bob", {"view 1 0", "wait picture 60", "wait dtmf 60", "hangup", "wait released 10", "quit"},
                  "--auto-answer 1 --mic-tone 880", kNoDisplay);
  // alice turns her camera by 90 degrees: bob's picture of her is 480 x 640.
  auto alice = Host("alice",
                    {"devices", "camera 0 0 15 2", "view 1 0", "sleep 0.5", "call bob video", "wait answered 60",
                     "wait picture 60", "dtmf 1", "wait released 60", "quit"},
                    "--mic-tone 440", kNoDisplay);
  const std::string a = Finish(*alice, "alice");
  const std::string b = Finish(*bob, "bob");
  EXPECT_NE(a.find("GetCameraInfo() -> 1"), std::string::npos) << a;
  EXPECT_NE(a.find("camera 0: QX test camera id=qx-test-camera formats: 640x480@30 1280x720@30 320x240@15"),
            std::string::npos)
      << a;
  EXPECT_TRUE(std::regex_search(a, std::regex("GetSpeakerInfo\\(\\) -> [1-9]"))) << a;
  EXPECT_TRUE(std::regex_search(a, std::regex("GetMicroPhoneInfo\\(\\) -> [1-9]"))) << a;
  EXPECT_NE(a.find("SelectCamera(0 capability=0 fps=15 rotate=2) -> 0"), std::string::npos) << a;
  EXPECT_TRUE(std::regex_search(b, std::regex("pfonRemoteVideoRatio\\(call=QX[^ ]* 480x640 type=0"))) << b;
  EXPECT_TRUE(std::regex_search(a, std::regex("pfonRemoteVideoRatio\\(call=QX[^ ]* 640x480 type=0"))) << a;
  for (const std::string* out : {&a, &b}) {
    EXPECT_EQ(Count(*out, "pfonNoCamera("), 0) << *out;
    EXPECT_EQ(Count(*out, "pfnonCallEvents(event=released"), 1) << *out;
  }
}

TEST_F(CallHostsTest, AVideoCallWithoutCameraIsReportedAndGoesOn) {
  // alice hangs up once bob, who has her first picture (seconds on a busy machine), tells her
  // with a digit.
  auto bob = Host("bob", {"view 1 0", "wait picture 60", "dtmf 1", "wait released 60", "quit"},
                  "--auto-answer 1 --mic-tone 880", std::string(kNoDisplay) + " QX_MEDIA_TEST_CAMERA=0");
  auto alice = Host("alice",
                    {"view 1 0", "sleep 0.5", "call bob video", "wait answered 60", "wait dtmf 60", "hangup",
                     "wait released 10", "quit"},
                    "--mic-tone 440", kNoDisplay);
  const std::string a = Finish(*alice, "alice");
  const std::string b = Finish(*bob, "bob");
  EXPECT_EQ(Count(b, "pfonNoCamera(call=QX"), 1) << b;
  EXPECT_EQ(Count(a, "pfonNoCamera("), 0) << a;
  // bob still sees alice's camera.
  EXPECT_TRUE(std::regex_search(b, std::regex("pfonRemoteVideoRatio\\(call=QX[^ ]* 640x480 type=0"))) << b;
  EXPECT_NE(a.find("event=released reason=200"), std::string::npos) << a;
  EXPECT_EQ(Count(b, "pfnonCallEvents(event=released"), 1) << b;
}

// The device exports in this process: without a core, and with one over the engine's test
// devices; a call's start and end open the microphone.
TEST(DeviceExports, ListsSelectionsVolumesAndTheMuteOfCalls) {
  CameraInfo* cameras = reinterpret_cast<CameraInfo*>(1);
  EXPECT_EQ(-171003, GetCameraInfo(&cameras));
  EXPECT_EQ(nullptr, cameras);
  SpeakerInfo* speakers = nullptr;
  EXPECT_EQ(-171003, GetSpeakerInfo(&speakers));
  EXPECT_EQ(171003, SetMute(true));
  EXPECT_FALSE(GetMuteStatus());
  EXPECT_EQ(-1, GetSpeakerVolume(nullptr));

  setenv("QX_MEDIA_TEST_DEVICES", "1", 1);
  GeneralCallBackInterface general{};
  VoIPCallBackInterface voip{};
  ASSERT_EQ(SetGeneralCallBackFuction(&general), 0);
  ASSERT_EQ(SetVoIPCallBackFuction(&voip), 0);
  ASSERT_EQ(QXSDK_Initialize(), 0);
  ASSERT_EQ(1, GetCameraInfo(&cameras));
  ASSERT_NE(nullptr, cameras);
  EXPECT_STREQ("QX test camera", cameras[0].name);
  EXPECT_STREQ("qx-test-camera", cameras[0].id);
  ASSERT_EQ(3, cameras[0].capabilityCount);
  EXPECT_EQ(320, cameras[0].capabilities[2].width);
  EXPECT_EQ(240, cameras[0].capabilities[2].height);
  EXPECT_EQ(15, cameras[0].capabilities[2].maxfps);
  // The second list replaces the first whole (the sanitizer sees what it leaves behind).
  CameraInfo* again = nullptr;
  ASSERT_EQ(1, GetCameraInfo(&again));
  EXPECT_STREQ("QX test camera", again[0].name);
  EXPECT_EQ(3, again[0].capabilityCount);
  EXPECT_EQ(171507, SelectCamera(0, 0, 0, 2, false));
  EXPECT_EQ(0, SelectCamera(0, 1, 30, 2, false));
  EXPECT_GE(GetSpeakerInfo(&speakers), 1);
  ASSERT_NE(nullptr, speakers);
  MicroPhoneInfo* mics = nullptr;
  EXPECT_GE(GetMicroPhoneInfo(&mics), 1);
  EXPECT_EQ(0, SelectSpeaker(0));
  EXPECT_EQ(0, SelectMicroPhone(0));
  unsigned volume = 0;
  EXPECT_EQ(0, SetSpeakerVolume(120));
  EXPECT_EQ(0, GetSpeakerVolume(&volume));
  EXPECT_EQ(120u, volume);
  EXPECT_EQ(0, SetMicVolume(60));
  EXPECT_EQ(0, GetMicVolume(&volume));
  EXPECT_EQ(60u, volume);
  EXPECT_EQ(0, EnableLoudsSpeaker(true));
  EXPECT_TRUE(GetLoudsSpeakerStatus());
  EXPECT_EQ(0, SetVideoView(0, 0));
  EXPECT_EQ(171500, ResetVideoView(nullptr, 1, 2));
  EXPECT_EQ(171005, ResetVideoView("no such call", 1, 2));
  EXPECT_EQ(0, SetLocalCamera(nullptr, true));

  EXPECT_EQ(0, SetMute(true));
  EXPECT_TRUE(GetMuteStatus());
  bool muted = false;
  EXPECT_EQ(0, GetSoftMuteStatus("any", &muted));
  EXPECT_TRUE(muted);
  const char* id = nullptr;
  ASSERT_EQ(0, MakeCall(&id, 0, "bob"));
  EXPECT_FALSE(GetMuteStatus()) << "a call starts with the microphone open";
  ASSERT_EQ(0, SetSoftMute(id, true));
  EXPECT_TRUE(GetMuteStatus());
  EXPECT_EQ(0, ReleaseCall(id, 0));
  EXPECT_FALSE(GetMuteStatus()) << "and ends with it open";
  QXSDK_UnInitialize();
}

// alice is this process, through the exports, with the service trace and the SDK log on at
// their most detailed and the host's log hook recording; bob is a qxchat process.
std::mutex g_hook_mu;
std::string g_hooked;
std::atomic<int> g_connected{0}, g_answered{0}, g_released{0};

TEST_F(CallHostsTest, AnSrtpCallCarriesTheToneAndItsKeysReachNoLog) {
  auto bob = Host("bob", {"wait released 90", "quit"},
                  "--srtp 2 --auto-answer 1 --mic-tone 880 --speaker-file '" + dir_.file("bob.wav") + "'");
  setenv("QX_MEDIA_TEST_DEVICES", "1", 1);
  setenv("QX_MEDIA_TEST_TONE_HZ", "440", 1);
  setenv("QX_MEDIA_TEST_SPEAKER_WAV", dir_.file("alice.wav").c_str(), 1);
  GeneralCallBackInterface general{};
  general.pfonLogInfo = [](const char* line) {
    std::lock_guard<std::mutex> lock(g_hook_mu);
    g_hooked += std::string(line ? line : "") + "\n";
  };
  general.pfonConnectState = [](int state, int) {
    if (state == 0) ++g_connected;
  };
  VoIPCallBackInterface voip{};
  voip.pfnonCallEvents = [](int, VoIPCallEventRecord* e) {
    if (e != nullptr && e->event == 3) ++g_answered;
    if (e != nullptr && e->event == 4) ++g_released;
  };
  ASSERT_EQ(SetGeneralCallBackFuction(&general), 0);
  ASSERT_EQ(SetVoIPCallBackFuction(&voip), 0);
  SetQXLogFolder(dir_.path() + "/");
  SetQXLogEnabled(true);
  ASSERT_EQ(QXSDK_Initialize(), 0);
  setTraceFlag(true, dir_.file("alice-trace.log").c_str(), TRACE_DEBUG, "", "", 0, 0, 0, 0);
  ASSERT_EQ(SetSrtpEnabled(1, 2), 0);
  ASSERT_EQ(Login("alice"), 0);
  auto until = [](const std::atomic<int>& n) { return Until(n); };
  ASSERT_TRUE(until(g_connected));
  // bob logs in on his own time; the call waits until the devserver knows him.
  const char* id = nullptr;
  for (int attempt = 0; attempt < 20 && g_answered.load() == 0; ++attempt) {
    ASSERT_EQ(MakeCall(&id, 0, "bob"), 0);
    // A call to bob before his login is refused at once (480): that attempt is over.
    for (int i = 0; i < 3000 && g_answered.load() == 0 && g_released.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (g_answered.load() > 0) break;
    ReleaseCall(id, 0);
    until(g_released);
    g_released = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_GT(g_answered.load(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(ReleaseCall(id, 0), 0);
  EXPECT_TRUE(until(g_released));
  QXSDK_UnInitialize();
  SetQXLogEnabled(false);
  const std::string b = Finish(*bob, "bob");

  EXPECT_NEAR(Tone("alice.wav").hz, 880, 880 * 0.02);
  EXPECT_NEAR(Tone("bob.wav").hz, 440, 440 * 0.02);
  std::string logs;
  {
    std::lock_guard<std::mutex> lock(g_hook_mu);
    logs = g_hooked + b;
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
    if (entry.is_regular_file() && entry.path().extension() != ".wav" && entry.path().extension() != ".db") {
      logs += qxtest::ReadFile(entry.path().string());
    }
  }
  // The trace shows the call was SRTP with keys of that suite, and no key in the form the SDP
  // carries it.
  EXPECT_NE(logs.find("RTP/SAVP"), std::string::npos);
  EXPECT_NE(logs.find("AES_CM_128_HMAC_SHA1_"), std::string::npos);
  const std::regex key("inline:[A-Za-z0-9+/]{20,}");
  EXPECT_FALSE(std::regex_search(logs, key)) << logs;
}

// With SetProcessDataEnabled(1, 0) the host's audio-data callback gets the call's received
// audio while the call talks, and nothing once it is released.
TEST_F(CallHostsTest, TheAudioDataCallbackCarriesTheCallsAudioUntilItEnds) {
  auto bob = Host("bob", {"wait released 90", "quit"}, "--auto-answer 1 --mic-tone 880");
  auto alice = Host("alice",
                    {"sleep 0.5", "call bob", "wait answered 60", "sleep 1.5", "mediadata", "hangup",
                     "wait released 10", "sleep 0.5", "mediadata", "sleep 1", "mediadata", "quit"},
                    "--mic-tone 440 --process-data 1");
  const std::string a = Finish(*alice, "alice");
  Finish(*bob, "bob");
  EXPECT_NE(a.find("SetProcessDataEnabled(1, 0) -> 0"), std::string::npos) << a;
  const std::regex report("mediadata: frames=([0-9]+) sounding=([0-9]+)");
  std::vector<std::pair<long, long>> seen;
  for (std::sregex_iterator it(a.begin(), a.end(), report), end; it != end; ++it)
    seen.emplace_back(std::stol((*it)[1]), std::stol((*it)[2]));
  ASSERT_EQ(seen.size(), 3u) << a;
  // 1.5 s of talk in 10 ms or 20 ms frames, most of them carrying bob's tone.
  EXPECT_GT(seen[0].first, 30) << a;
  EXPECT_GT(seen[0].second, seen[0].first / 2) << a;
  EXPECT_EQ(seen[1], seen[2]) << "audio data after the release\n" << a;
}

// ---- a call's recordings ----

// Each side records what its speaker plays: bob stops his recording, alice leaves hers to the
// hang-up, which closes it. Both files are whole WAVs holding the peer's tone.
TEST_F(CallHostsTest, PlayoutRecordingsHoldThePeersToneAndTheHangUpClosesThem) {
  const std::string bobRec = dir_.file("bob-rec.wav"), aliceRec = dir_.file("alice-rec.wav");
  // Each side records once it hears the other (a busy machine may take seconds for the first
  // sound), so the recordings hold the talk and not the set-up; bob tells alice with a digit when
  // his is closed, and her hang-up closes hers.
  auto bob = Host("bob", {"wait answered 60", "listen 0.3 60", "record " + bobRec, "sleep 1.5", "record stop",
                          "dtmf 1", "wait released 60", "quit"},
                  "--auto-answer 1 --mic-tone 880 --speaker-file '" + dir_.file("bob.wav") + "'");
  auto alice = Host("alice", {"sleep 0.5", "call bob", "wait answered 60", "listen 0.3 60", "record " + aliceRec,
                              "sleep 1.5", "wait dtmf 60", "hangup", "wait released 10", "quit"},
                    "--mic-tone 440 --speaker-file '" + dir_.file("alice.wav") + "'");
  const std::string a = Finish(*alice, "alice");
  const std::string b = Finish(*bob, "bob");
  EXPECT_NE(a.find("StartRecordPlayout(QX"), std::string::npos) << a;
  EXPECT_NE(a.find(aliceRec + ") -> 0"), std::string::npos) << a;
  EXPECT_NE(b.find(bobRec + ") -> 0"), std::string::npos) << b;
  EXPECT_TRUE(std::regex_search(b, std::regex("StopRecordPlayout\\(QX[^)]*\\) -> 0"))) << b;

  for (const auto& [file, hz] : {std::pair<std::string, double>{aliceRec, 880}, {bobRec, 440}}) {
    qx::engine::WavData wav;
    ASSERT_TRUE(qx::engine::ReadWav(file, &wav)) << file << " is not a complete WAV";
    // At least a second of the talk, its first tenth of a second left to the start.
    ASSERT_GT(wav.samples.size(), static_cast<size_t>(wav.rate)) << file;
    const qxtest::ToneFigures heard = qxtest::AnalyseTone(wav.samples, wav.rate, static_cast<size_t>(wav.rate / 10));
    EXPECT_NEAR(heard.hz, hz, hz * 0.02) << file;
    EXPECT_GT(heard.rms, 0.05) << file;
  }
}

// In a video call, alice's snapshot of bob is a PNG of the test camera's picture at the size
// the call sends it (the camera's first format, 640 x 480).
TEST_F(CallHostsTest, ARemoteSnapshotIsAPngOfThePeersCameraAtTheCallsSize) {
  const std::string png = dir_.file("bob.png");
  auto bob = Host("bob", {"wait released 90", "quit"}, "--auto-answer 1 --mic-tone 880");
  // Taken once the first picture of bob came (its size is reported for a call with a view).
  auto alice = Host("alice", {"view 1 0", "sleep 0.5", "call bob video", "wait answered 60", "wait picture 60",
                              "snapshot " + png, "hangup", "wait released 10", "quit"},
                    "--mic-tone 440", kNoDisplay);
  const std::string a = Finish(*alice, "alice");
  Finish(*bob, "bob");
  EXPECT_NE(a.find(png + ") -> 0"), std::string::npos) << a;
  const std::string bytes = qxtest::ReadFile(png);
  ASSERT_GT(bytes.size(), 24u) << a;
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(bytes.substr(12, 4), "IHDR");
  auto be32 = [&](size_t at) {
    return static_cast<unsigned>(static_cast<uint8_t>(bytes[at])) << 24 |
           static_cast<unsigned>(static_cast<uint8_t>(bytes[at + 1])) << 16 |
           static_cast<unsigned>(static_cast<uint8_t>(bytes[at + 2])) << 8 | static_cast<uint8_t>(bytes[at + 3]);
  };
  EXPECT_EQ(be32(16), 640u);
  EXPECT_EQ(be32(20), 480u);
}

// bob's ring (1000 Hz) plays on his speaker from the incoming call until he answers, alice's
// ring-back (2000 Hz) from the peer's alerting until the answer; then each hears only the call.
TEST_F(CallHostsTest, TheRingAndTheRingBackPlayUntilTheCallIsAnswered) {
  auto toneFile = [&](const std::string& name, double hz) {
    const std::string path = dir_.file(name);
    qx::engine::WavWriter w;
    EXPECT_TRUE(w.Open(path, 48000, 1));
    std::vector<int16_t> tone(24000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * i / 48000.0));
    EXPECT_TRUE(w.Write(tone.data(), tone.size()));
    return path;
  };
  const std::string ring = toneFile("ring.wav", 1000), ringback = toneFile("ringback.wav", 2000);
  auto bob = Host("bob", {"wait incoming 60", "sleep 1.2", "answer", "wait released 20", "quit"},
                  "--mic-tone 880 --ring '" + ring + "' --speaker-file '" + dir_.file("bob.wav") + "'");
  auto alice = Host("alice", {"sleep 0.5", "call bob", "wait answered 60", "sleep 2", "hangup", "wait released 10", "quit"},
                    "--mic-tone 440 --ringback '" + ringback + "' --speaker-file '" + dir_.file("alice.wav") + "'");
  const std::string a = Finish(*alice, "alice");
  const std::string b = Finish(*bob, "bob");
  ASSERT_NE(b.find("AcceptCall("), std::string::npos) << b;
  EXPECT_NE(b.find("SetRing(" + ring + ") -> 0"), std::string::npos) << b;
  EXPECT_NE(a.find("SetRingback(" + ringback + ") -> 0"), std::string::npos) << a;

  for (const auto& [file, ringHz, talkHz] : {std::make_tuple(std::string("bob.wav"), 1000.0, 440.0),
                                             std::make_tuple(std::string("alice.wav"), 2000.0, 880.0)}) {
    qx::engine::WavData wav;
    ASSERT_TRUE(qx::engine::ReadWav(dir_.file(file), &wav)) << file;
    const size_t second = static_cast<size_t>(wav.rate);
    ASSERT_GT(wav.samples.size(), 2 * second) << file;
    const std::vector<int16_t> ringing(wav.samples.begin(), wav.samples.begin() + second * 8 / 10);
    const std::vector<int16_t> talk(wav.samples.end() - second, wav.samples.end());
    EXPECT_NEAR(qxtest::AnalyseTone(ringing, wav.rate, 0).hz, ringHz, ringHz * 0.02) << file;
    EXPECT_NEAR(qxtest::AnalyseTone(talk, wav.rate, 0).hz, talkHz, talkHz * 0.02) << file << ": the sound stopped";
  }
}

// Media statistics: the devserver's login reply asks for a summary report every second and a
// detail report every second under rule 2 (the first at once, the last at the end).
class CallStatisticsHostsTest : public CallHostsTest {
 protected:
  void SetUp() override {
    devserverArgs_ = {"--stats-policy", "1/1/2/1", "--stats-store", dir_.file("stats.db")};
    CallHostsTest::SetUp();
  }
  // account, kind, call id, size, sets of every report the devserver kept.
  std::vector<std::vector<std::string>> Reports() {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dir_.file("stats.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return rows;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT account, kind, call_id, size, sets FROM media_reports ORDER BY seq", -1, &q,
                           nullptr) == SQLITE_OK) {
      while (sqlite3_step(q) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < 5; ++i) row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, i)));
        rows.push_back(row);
      }
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    return rows;
  }
};

TEST_F(CallStatisticsHostsTest, BothSidesReportTheCallToTheServerAsTheLoginReplyAsks) {
  // The held reports leave with the release; the pause lets them out before the logout, which
  // goes ahead of them in the request queue.
  auto bob = Host("bob", {"wait released 90", "sleep 1", "quit"}, "--auto-answer 1 --mic-tone 880");
  auto alice = Host("alice",
                    {"sleep 0.5", "call bob video", "wait answered 60", "sleep 3.5", "stats", "hangup",
                     "wait released 10", "sleep 1", "quit"},
                    "--mic-tone 440");
  const std::string a = Finish(*alice, "alice");
  const std::string b = Finish(*bob, "bob");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(a, m, std::regex("MakeCall\\(to=bob video\\) -> 0 call=(\\S+)"))) << a;
  const std::string callId = m[1];
  EXPECT_NE(a.find("GetCallStatistics(" + callId + " audio) -> 0"), std::string::npos) << a;
  EXPECT_NE(a.find("GetStatsReports -> 0 senders=1 receivers=1"), std::string::npos) << a;
  EXPECT_TRUE(std::regex_search(a, std::regex("  sender channel=[0-9]+ codec=[A-Z0-9]+ [1-9][0-9]*x[1-9][0-9]*"))) << a;
  EXPECT_TRUE(std::regex_search(a, std::regex("  receiver channel=[0-9]+ codec=[A-Z0-9]+ "))) << a;

  std::map<std::string, int> summaries, details;
  for (const auto& r : Reports()) {
    EXPECT_EQ(callId, r[2]) << "each report names the call";
    EXPECT_GT(std::stoi(r[3]), 0);
    EXPECT_EQ("1", r[4]);
    if (r[1] == "summary") ++summaries[r[0]];
    else if (r[1] == "detail") ++details[r[0]];
    else ADD_FAILURE() << "a report of kind " << r[1];
  }
  for (const char* account : {"alice", "bob"}) {
    EXPECT_GE(summaries[account], 2) << account << ": one a second while the call talks";
    EXPECT_EQ(2, details[account]) << account << ": the first at once, the last held to the end";
  }
}

// bob is this process and answers; alice is a qxchat process under a private X server that
// calls with a second video stream and shares her screen: bob's share channel decodes frames
// of her desktop's size.
std::atomic<int> g_bob_connected{0}, g_bob_answered{0}, g_bob_released{0};
std::mutex g_bob_call_mu;
std::string g_bob_call;
std::atomic<int> g_share_frames{0}, g_share_width{0}, g_share_height{0};

int OnShareFrame(int, const uint8_t*, int, int width, int height, int, int) {
  g_share_width = width;
  g_share_height = height;
  ++g_share_frames;
  return 0;
}

// The share channel of the current call of this process's call machine; -1 without one.
int CurrentShareChannel() {
  std::shared_ptr<ServiceCore> core = CurrentCore();
  auto* machine = core ? dynamic_cast<qx::call::QXCallStateMachine*>(core->callMachine()) : nullptr;
  if (!machine) return -1;
  int channel = -1;
  machine->RunOnEventThread([&] {
    qx::call::QXcallsession* s = machine->currentSession();
    channel = s ? s->m_share.channel.load() : -1;
    return 0;
  });
  return channel;
}

TEST_F(CallHostsTest, AScreenSharedInACallReachesThePeerAsFrames) {
#if defined(__SANITIZE_THREAD__)
  // As test_engine_desktop: the screen capture's Xlib and XShm lock calls reach ThreadSanitizer
  // through tail calls that look like ours, which no suppression of the libraries can cover.
  GTEST_SKIP() << "the screen capture's Xlib is left out of the ThreadSanitizer run";
#endif
  if (qxtest::FindProgram("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
  qxtest::Xvfb x("800x600x24");
  ASSERT_FALSE(x.display().empty());
  // alice's process captures this display.
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("QX_MEDIA_TEST_DEVICES", "1", 1);
  // Only the shared screen is encoded: without cameras a loaded machine keeps up.
  setenv("QX_MEDIA_TEST_CAMERA", "0", 1);
  struct CamerasBack {
    ~CamerasBack() { unsetenv("QX_MEDIA_TEST_CAMERA"); }
  } camerasBack;
  // A repeated run starts from nothing: the counters are this process's, and so is the SDK,
  // which a failed assertion would otherwise leave initialised.
  for (auto* n : {&g_bob_connected, &g_bob_answered, &g_bob_released, &g_share_frames, &g_share_width, &g_share_height})
    n->store(0);
  struct SdkDown {
    ~SdkDown() { QXSDK_UnInitialize(); }
  } sdkDown;
  // alice calls once bob (this process) is online, and shares until bob, once he has his
  // frames, tells her with a digit (a busy machine may take seconds for the first).
  auto alice = WaitingHost("alice", "--mic-tone 440");
  ASSERT_NE(nullptr, alice);
  GeneralCallBackInterface general{};
  general.pfonConnectState = [](int state, int) {
    if (state == 0) ++g_bob_connected;
  };
  VoIPCallBackInterface voip{};
  voip.pfonCallIncoming = [](IncomingCallRecord* in) {
    if (in) AcceptCall(in->callId);
  };
  voip.pfnonCallEvents = [](int, VoIPCallEventRecord* e) {
    if (e != nullptr && e->event == 3) {
      std::lock_guard<std::mutex> lock(g_bob_call_mu);
      g_bob_call = e->callId;
      ++g_bob_answered;
    }
    if (e != nullptr && e->event == 4) ++g_bob_released;
  };
  ASSERT_EQ(SetGeneralCallBackFuction(&general), 0);
  ASSERT_EQ(SetVoIPCallBackFuction(&voip), 0);
  ASSERT_EQ(QXSDK_Initialize(), 0);
  ASSERT_EQ(Login("bob"), 0);
  ASSERT_TRUE(Until(g_bob_connected));
  WriteScript("alice", {"call bob slides", "wait answered 60", "sleep 0.5", "share 0", "wait dtmf 60", "share off",
                        "hangup", "wait released 10", "quit"});
  ASSERT_TRUE(Until(g_bob_answered));
  const int channel = CurrentShareChannel();
  ASSERT_GE(channel, 0);
  ASSERT_EQ(QXMedia_set_i420_framecallback(channel, OnShareFrame), 0);
  for (int i = 0; i < 6000 && g_share_frames.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(g_share_frames.load(), 3);
  {
    std::lock_guard<std::mutex> lock(g_bob_call_mu);
    EXPECT_EQ(SendDTMF(g_bob_call.c_str(), '1'), 0);
  }
  EXPECT_EQ(g_share_width.load(), 800);
  EXPECT_EQ(g_share_height.load(), 600);
  EXPECT_TRUE(Until(g_bob_released));
  QXSDK_UnInitialize();
  unsetenv("DISPLAY");
  const std::string a = Finish(*alice, "alice");
  EXPECT_NE(a.find("screen 0 id="), std::string::npos) << a;
  EXPECT_NE(a.find("SetLocalShareDevice(QX"), std::string::npos) << a;
  EXPECT_EQ(Count(a, "pfnonCallEvents(event=released"), 1) << a;
}

// Many pairs of hosts on one machine through one devserver: alice<i> calls bob<i>, who answers at
// once. Each pair has its own tones, so a call that carried another pair's media shows. Calls are
// short, to keep the machine's load bounded.
class CallsAtScaleTest : public CallHostsTest {
 protected:
  static constexpr double kAliceHz[] = {350, 420, 500, 600, 700, 800, 950, 1100};
  static constexpr double kBobHz[] = {1250, 1400, 1600, 1800, 2000, 2250, 2500, 2800};
  static constexpr int kMaxPairs = 32;

  void SetUp() override {
    for (int i = 0; i < kMaxPairs; ++i)
      for (const char* who : {"alice", "bob"})
        devserverArgs_.insert(devserverArgs_.end(),
                              {"--account", std::string("qxchat/") + who + std::to_string(i) + "/qxchat-token"});
    CallHostsTest::SetUp();
  }

  // Starts the pairs; the callers wait for their commands. True once every host logged in.
  bool StartPairs(int pairs) {
    for (int i = 0; i < pairs; ++i) {
      const std::string n = std::to_string(i);
      bobs_.push_back(Host("bob" + n, {"wait released 120", "quit"},
                           "--timeout 120 --auto-answer 1 --mic-tone " + Hz(kBobHz[i % 8]) + " --speaker-file '" +
                               dir_.file("bob" + n + ".wav") + "'"));
      alices_.push_back(WaitingHost("alice" + n, "--timeout 120 --mic-tone " + Hz(kAliceHz[i % 8]) +
                                                     " --speaker-file '" + dir_.file("alice" + n + ".wav") + "'"));
      if (!alices_.back()) return false;
    }
    const auto offline = [&] {
      std::string names;
      for (int i = 0; i < pairs; ++i)
        for (const char* who : {"alice", "bob"})
          if (qxtest::ReadFile(dir_.file(who + std::to_string(i) + ".out")).find("pfonConnectState(state=0") ==
              std::string::npos)
            names += who + std::to_string(i) + " ";
      return names;
    };
    if (Within(120, [&] { return offline().empty(); })) return true;
    // Which hosts never logged in, and what the first of them said.
    offline_ = offline();
    const std::string first = offline_.substr(0, offline_.find(' '));
    offline_ += "\n" + qxtest::ReadFile(dir_.file(first + ".out"));
    return false;
  }
  std::string offline_;
  // alice<i> places her call; she hangs up when told (HangUpAll).
  void Dial(int i) { WriteScript("alice" + std::to_string(i), {"call bob" + std::to_string(i)}, false); }
  // Waits (bounded) until every call is answered; how long that took goes to `seconds`.
  bool AllAnswered(int pairs, std::chrono::steady_clock::time_point firstDial, double* seconds) {
    const bool all = Within(90, [&] { return HostsSaying(pairs, "alice", "event=answered reason=200") == pairs; });
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - firstDial).count();
    return all;
  }
  // Every caller talks two seconds more, then hangs up (its call's figures printed first).
  void HangUpAll(int pairs) {
    for (int i = 0; i < pairs; ++i)
      WriteScript("alice" + std::to_string(i), {"sleep 2", "stats", "hangup", "wait released 20", "quit"});
  }
  // How many hosts' outputs hold `text` at least once.
  int HostsSaying(int pairs, const char* who, const std::string& text) {
    int n = 0;
    for (int i = 0; i < pairs; ++i)
      n += qxtest::ReadFile(dir_.file(who + std::to_string(i) + ".out")).find(text) != std::string::npos;
    return n;
  }
  // Every call answered and released once on both sides, every tone where it belongs (tonefreq).
  void CheckPairs(int pairs) {
    for (int i = 0; i < pairs; ++i) {
      const std::string n = std::to_string(i);
      const std::string a = Finish(*alices_[i], "alice" + n);
      const std::string b = Finish(*bobs_[i], "bob" + n);
      EXPECT_EQ(Count(a, "pfnonCallEvents(event=answered reason=200"), 1) << a;
      EXPECT_EQ(Count(b, "pfnonCallEvents(event=answered reason=200"), 1) << b;
      EXPECT_EQ(Count(a, "pfnonCallEvents(event=released"), 1) << a;
      EXPECT_EQ(Count(b, "pfnonCallEvents(event=released"), 1) << b;
      EXPECT_TRUE(Heard("alice" + n + ".wav", kBobHz[i % 8])) << "alice" << n << ": " << heard_ << "\n" << a << b;
      EXPECT_TRUE(Heard("bob" + n + ".wav", kAliceHz[i % 8])) << "bob" << n << ": " << heard_;
    }
  }
  // tonefreq finds a tone of at least half a second within 2 % of `hz` in the speaker file.
  // What it printed goes to heard_.
  bool Heard(const std::string& file, double hz) {
    const std::string command = "'" + Binary("tools/tonefreq/tonefreq") + "' '" + dir_.file(file) + "' " + Hz(hz) +
                                " >'" + dir_.file("tonefreq.out") + "' 2>&1";
    const bool found = std::system(command.c_str()) == 0;
    heard_ = qxtest::ReadFile(dir_.file("tonefreq.out"));
    return found;
  }
  std::string heard_;
  static std::string Hz(double hz) { return std::to_string(static_cast<int>(hz)); }
  template <typename Done>
  static bool Within(int seconds, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  }

  std::vector<std::unique_ptr<qxtest::Process>> alices_, bobs_;
};

TEST_F(CallsAtScaleTest, EightPairsDialAtTheSameMomentAndEveryCallCarriesItsTones) {
  constexpr int kPairs = 8;
  ASSERT_TRUE(StartPairs(kPairs)) << "every host logs in; not: " << offline_;
  const auto first = std::chrono::steady_clock::now();
  for (int i = 0; i < kPairs; ++i) Dial(i);
  double seconds = 0;
  EXPECT_TRUE(AllAnswered(kPairs, first, &seconds)) << "every call answered";
  HangUpAll(kPairs);
  std::printf("%d calls dialled at once, all answered after %.2f s\n", kPairs, seconds);
  CheckPairs(kPairs);
  EXPECT_EQ(0, HostsSaying(kPairs, "alice", "event=released reason=1715")) << "no call failed on its own";
}

TEST_F(CallsAtScaleTest, ThirtyTwoPairsDialledATenthOfASecondApartAreAllInCallsAtOnce) {
  constexpr int kPairs = kMaxPairs;
  ASSERT_TRUE(StartPairs(kPairs)) << "every host logs in; not: " << offline_;
  const auto first = std::chrono::steady_clock::now();
  for (int i = 0; i < kPairs; ++i) {
    Dial(i);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  double seconds = 0;
  const bool all = AllAnswered(kPairs, first, &seconds);
  // Nobody hung up before the last answer: every call was up at that moment.
  const int releasedEarly = HostsSaying(kPairs, "alice", "event=released");
  HangUpAll(kPairs);
  EXPECT_TRUE(all) << "every call answered";
  EXPECT_EQ(0, releasedEarly) << "all calls are up at once";
  std::printf("%d calls dialled 0.1 s apart, all answered after %.2f s\n", kPairs, seconds);
  CheckPairs(kPairs);
}

}  // namespace
