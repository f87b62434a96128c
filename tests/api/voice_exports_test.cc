// Voice messages end to end on the engine's test devices: a 440 Hz tone microphone and a
// speaker that writes a WAV file. The recorder records the tone, writes AMR, plays it back and
// the speaker's file carries the tone again; the host hears of it through its message table.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/recorder/amr_file.h"
#include "api/recorder/record_and_play.h"
#include "foundation/error_codes.h"
#include "engine/qxmedia.h"
#include "platform/clock.h"
#include "qxsdk/qxsdk.h"
#include "support/testsupport.h"

namespace qxsdk {
namespace {

using namespace std::chrono_literals;
constexpr auto kBound = 30s;

// The samples of a 16-bit mono WAV file and its rate; empty when it is not one.
std::vector<int16_t> ReadWav(const std::string& path, int* rate) {
  const std::string bytes = qxtest::ReadFile(path);
  std::vector<int16_t> samples;
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return samples;
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    uint32_t size;
    std::memcpy(&size, bytes.data() + pos + 4, 4);
    const std::string id = bytes.substr(pos, 4);
    if (id == "fmt " && pos + 16 <= bytes.size()) {
      uint32_t r;
      std::memcpy(&r, bytes.data() + pos + 12, 4);
      *rate = static_cast<int>(r);
    } else if (id == "data") {
      const size_t n = std::min<size_t>(size, bytes.size() - pos - 8) / 2;
      samples.resize(n);
      std::memcpy(samples.data(), bytes.data() + pos + 8, n * 2);
      return samples;
    }
    pos += 8 + size + (size & 1);
  }
  return samples;
}

// Frequency from rising zero crossings between the first and the last crossing, over the
// samples louder than a tenth of the loudest (so silence around the tone does not count).
double Frequency(const std::vector<int16_t>& s, int rate) {
  int peak = 0;
  for (int16_t v : s) peak = std::max(peak, std::abs(static_cast<int>(v)));
  size_t first = 0, last = 0;
  int crossings = 0;
  bool armed = false;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] < -peak / 10) armed = true;
    if (armed && s[i - 1] < 0 && s[i] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
      armed = false;
    }
  }
  return crossings < 2 ? 0 : (crossings - 1) * static_cast<double>(rate) / static_cast<double>(last - first);
}

// Polls a condition no callback announces.
template <class P>
bool Eventually(P done) {
  const auto until = std::chrono::steady_clock::now() + kBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class VoiceOnTheEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    speakerWav_ = dir_.file("speaker.wav");
    QXMediaTestDevices devices{};
    devices.enabled = true;
    devices.toneHz = 440;
    devices.toneLevel = 0.5;
    devices.speakerWav = speakerWav_.c_str();
    ASSERT_EQ(QXMedia_set_test_devices(&devices), 0);
    host_.recordingEnded = [this](int ms, const char* data) {
      std::lock_guard<std::mutex> lock(mu_);
      ended_.push_back({ms, data});
      cv_.notify_all();
    };
    host_.playingFinished = [this](const char* data, int reason) {
      std::lock_guard<std::mutex> lock(mu_);
      finished_.push_back({data, reason});
      cv_.notify_all();
    };
  }
  void TearDown() override {
    QXMediaTestDevices off{};
    QXMedia_set_test_devices(&off);
  }
  template <class P>
  bool WaitFor(P done) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kBound, done);
  }

  qxtest::TempDir dir_;
  std::string speakerWav_;
  RecorderHost host_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<int, std::string>> ended_;
  std::vector<std::pair<std::string, int>> finished_;
};

// 3.7 s of tone: the recording's buffer holds exactly that much, so the microphone ends it.
TEST_F(VoiceOnTheEngine, ToneOf3_7SecondsGives2398BytesAnd3000Ms) {
  CRecordAndPlay r(EngineVoiceDevices(), host_, 59200);
  const std::string path = dir_.file("tone.amr");
  ASSERT_EQ(r.StartRecordingWithFileName(path.c_str(), "t"), 0);
  ASSERT_TRUE(WaitFor([&] { return !ended_.empty(); }));
  EXPECT_EQ(ended_[0], (std::pair<int, std::string>{3000, "t"}));
  EXPECT_EQ(qxtest::ReadFile(path).size(), 2398u);
}

TEST_F(VoiceOnTheEngine, ARecordingEndsAfter61Seconds) {
  qx::ScopedManualClock clock;
  CRecordAndPlay r(EngineVoiceDevices(), host_);
  const std::string path = dir_.file("long.amr");
  ASSERT_EQ(r.StartRecordingWithFileName(path.c_str(), "long"), 0);
  // Some real tone first, then the clock jumps past the limit.
  ASSERT_TRUE(Eventually([&] { return r.recordedBytes() >= 3200; }));
  clock->AdvanceMs(61001);
  ASSERT_TRUE(WaitFor([&] { return !ended_.empty(); }));
  EXPECT_EQ(ended_[0].second, "long");
  EXPECT_GE(qxtest::ReadFile(path).size(), 6u + 9 * 13);
}

TEST_F(VoiceOnTheEngine, PlayedBackToneHasTheRecordedFrequency) {
  CRecordAndPlay r(EngineVoiceDevices(), host_, 16000);  // one second
  const std::string path = dir_.file("one.amr");
  ASSERT_EQ(r.StartRecordingWithFileName(path.c_str(), "rec"), 0);
  ASSERT_TRUE(WaitFor([&] { return !ended_.empty(); }));
  EXPECT_EQ(ended_[0].first, 1000);
  ASSERT_EQ(r.StartPlayVoiceMsg(path.c_str(), "play"), 0);
  ASSERT_TRUE(WaitFor([&] { return !finished_.empty(); }));
  EXPECT_EQ(finished_[0], (std::pair<std::string, int>{"play", 200}));
  int rate = 0;
  const std::vector<int16_t> heard = ReadWav(speakerWav_, &rate);
  ASSERT_GT(rate, 0);
  ASSERT_GT(heard.size(), static_cast<size_t>(rate) / 2);
  const double hz = Frequency(heard, rate);
  std::printf("played back: %.1f Hz over %zu samples at %d Hz\n", hz, heard.size(), rate);
  EXPECT_NEAR(hz, 440, 440 * 0.02);
}

TEST_F(VoiceOnTheEngine, EveryFrameTypePlays) {
  std::string file = "#!AMR\n";
  for (int type = 0; type < 16; ++type) {
    for (int n = 0; n < 5; ++n) {  // 100 ms of each
      file += static_cast<char>(type << 3 | 4);
      for (int i = 0; i < AmrSpeechBytes(type); ++i) file += static_cast<char>(0x35 + 7 * i + n);
    }
  }
  const std::string path = dir_.file("all.amr");
  qxtest::WriteFile(path, file);
  CRecordAndPlay r(EngineVoiceDevices(), host_);
  int ms = 0;
  EXPECT_EQ(r.GetDuration(path.c_str(), &ms), 0);
  EXPECT_EQ(ms, 16 * 5 * 20);
  ASSERT_EQ(r.StartPlayVoiceMsg(path.c_str(), "all"), 0);
  ASSERT_TRUE(WaitFor([&] { return !finished_.empty(); }));
  int rate = 0;
  const std::vector<int16_t> heard = ReadWav(speakerWav_, &rate);
  ASSERT_GT(rate, 0);
  // All 1.6 s reached the speaker (resampled to its rate).
  EXPECT_NEAR(static_cast<double>(heard.size()) / rate, 1.6, 0.1);
}

// The exports: UTF-8 names, the recorder's codes, the host's message table.
std::mutex g_mu;
std::condition_variable g_cv;
std::vector<std::pair<int, std::string>> g_ended;
std::vector<std::pair<std::string, int>> g_finished;
int g_levels = 0;

void OnRecordingTimeOut(int ms, const char* data) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_ended.push_back({ms, data});
  g_cv.notify_all();
}
void OnFinishedPlaying(const char* data, int reason) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_finished.push_back({data, reason});
  g_cv.notify_all();
}
void OnAmplitude(double level, const char*) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (level > 0.1) ++g_levels;
  g_cv.notify_all();
}

template <class P>
bool WaitHost(P done) {
  std::unique_lock<std::mutex> lock(g_mu);
  return g_cv.wait_for(lock, kBound, done);
}

TEST_F(VoiceOnTheEngine, ExportsReachTheHostTable) {
  MessageCallBackInterface table{};
  table.pfonRecordingTimeOut = OnRecordingTimeOut;
  table.pfonFinishedPlaying = OnFinishedPlaying;
  table.pfonRecordingAmplitude = OnAmplitude;
  ASSERT_EQ(SetMessageCallBackFunction(&table), 0);

  int ms = 0;
  EXPECT_EQ(StartVoiceRecording(nullptr, "u"), qx::err::kRecordPlayNoFile);
  EXPECT_EQ(PlayVoiceMsg(nullptr, "u"), 170216);
  EXPECT_EQ(GetVoiceDuration(nullptr, &ms), 170216);
  EXPECT_EQ(StopVoiceRecording(), 0);
  EXPECT_EQ(StopVoiceMsg(), 0);

  const std::string path = dir_.file("näme.amr");  // UTF-8 in, the ANSI code page (UTF-8) out
  ASSERT_EQ(StartVoiceRecording(path.c_str(), "host"), 0);
  EXPECT_EQ(StartVoiceRecording(path.c_str(), "again"), qx::err::kAlreadyRecording);
  ASSERT_TRUE(WaitHost([] { return g_levels >= 2; }));  // the tone is loud
  EXPECT_EQ(StopVoiceRecording(), 0);
  ASSERT_TRUE(WaitHost([] { return !g_ended.empty(); }));
  EXPECT_EQ(g_ended[0].second, "host");
  ASSERT_EQ(GetVoiceDuration(path.c_str(), &ms), 0);
  EXPECT_GT(ms, 0);
  ASSERT_EQ(PlayVoiceMsg(path.c_str(), "p"), 0);
  EXPECT_EQ(StopVoiceMsg(), 0);
  ASSERT_TRUE(WaitHost([] { return !g_finished.empty(); }));
  EXPECT_EQ(g_finished[0], (std::pair<std::string, int>{"p", 200}));
}

}  // namespace
}  // namespace qxsdk
