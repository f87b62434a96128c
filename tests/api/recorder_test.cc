// The recorder and player on scripted devices: the test is the microphone (it hands samples to
// the recorder's input callback exactly as the engine's streaming thread does) and the
// speaker keeps what it was given, so byte counts and states are exact.
#include "api/recorder/record_and_play.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/recorder/amr_file.h"
#include "foundation/error_codes.h"
#include "platform/clock.h"
#include "support/testsupport.h"

namespace qxsdk {
namespace {

using namespace std::chrono_literals;
using qx::engine::PcmCapture;
using qx::engine::PcmPlayback;
using qx::engine::PcmSink;

// Upper bound of each wait in real time, also in tests that move a manual clock. It only costs
// time when something fails.
constexpr auto kBound = 20s;

// A sine at 8000 samples a second. The peak of 12000 stays well inside the 16-bit range, so the
// cast cannot overflow.
std::vector<int16_t> Tone(double hz, size_t samples) {
  std::vector<int16_t> pcm(samples);
  for (size_t i = 0; i < samples; ++i) pcm[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * i / 8000.0));
  return pcm;
}

// What the devices and the host saw, under one lock.
struct Scene {
  // Guards the data fields below. The two hooks are called without it, so a test has to set them
  // while no callback can be running.
  std::mutex mu;
  std::condition_variable cv;
  PcmSink sink;  // the open microphone's callback, empty when closed
  int inputsOpened = 0;
  bool failInput = false;
  bool failOutput = false;
  std::vector<int16_t> played;
  bool speakerDone = true;  // WaitDone answers this
  int outputsClosed = 0;
  struct Ended {
    int ms;
    std::string userData;
  };
  std::vector<Ended> recordings;
  std::vector<std::pair<std::string, int>> playbacks;
  std::vector<double> levels;
  std::function<void(int, const char*)> onRecordingEnded;  // runs on the watcher, unlocked
  // Runs on the thread that reports levels and may block there, which one test uses to hold that
  // thread.
  std::function<void()> onAmplitude;

  // Waits until done() is true, or gives up after kBound and returns false. done runs with mu
  // held, so it must not lock mu itself, and whoever changes the state has to notify cv.
  template <class P>
  bool WaitFor(P done) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, kBound, done);
  }
  int speaking = 0;  // sink calls under way; a closing microphone waits for them
  std::mutex streaming;  // one sink call at a time, as from a microphone's one streaming thread
  // Feeds samples as the microphone's streaming thread would; false when none is open.
  bool TrySpeak(const int16_t* samples, size_t n) {
    // Held for the whole call, so samples from two host threads do not mix inside the recorder.
    std::lock_guard<std::mutex> one(streaming);
    PcmSink s;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!sink) return false;
      // Copying the sink and counting the call happen under one lock. A microphone closing at this
      // moment either stops the call before it starts or sees it counted and waits for it.
      s = sink;
      ++speaking;
    }
    // Called without mu, so the recorder's callbacks can take that lock while samples are being
    // handled.
    s(samples, n);
    std::lock_guard<std::mutex> lock(mu);
    --speaking;
    cv.notify_all();
    return true;
  }
  // The assertion leaves only this helper; it marks the test as failed, but the caller goes on.
  void Speak(const int16_t* samples, size_t n) { ASSERT_TRUE(TrySpeak(samples, n)) << "no microphone open"; }
};

// Stands for an open microphone. It holds no samples itself: the sink sits in the scene, and
// destroying this object is what closes the input.
class ScriptedMic : public PcmCapture {
 public:
  explicit ScriptedMic(Scene* scene) : scene_(scene) {}
  // As the engine's: no sink call runs once the destructor has returned.
  ~ScriptedMic() override {
    // The sink is cleared first so no new call can begin, then calls under way are waited for; the
    // wait releases mu so they can finish. Destroying the microphone from inside a sink call would
    // hang, as that call would be waiting for itself.
    std::unique_lock<std::mutex> lock(scene_->mu);
    scene_->sink = nullptr;
    scene_->cv.wait(lock, [this] { return scene_->speaking == 0; });
  }
  int rate() const override { return 8000; }
  int channels() const override { return 1; }

 private:
  Scene* scene_;
};

class ScriptedSpeaker : public PcmPlayback {
 public:
  explicit ScriptedSpeaker(Scene* scene) : scene_(scene) {}
  ~ScriptedSpeaker() override {
    std::lock_guard<std::mutex> lock(scene_->mu);
    // Counted on destruction, so a test can check that each opened speaker was closed once.
    ++scene_->outputsClosed;
    scene_->cv.notify_all();
  }
  bool Write(const int16_t* samples, size_t frames) override {
    std::lock_guard<std::mutex> lock(scene_->mu);
    // Taking frames as the number of samples is right because the speaker has one channel.
    scene_->played.insert(scene_->played.end(), samples, samples + frames);
    return true;
  }
  void Finish() override {}
  // Answers at once when speakerDone is set, otherwise false after timeout_ms of real time. A
  // manual clock does not shorten this wait.
  bool WaitDone(int timeout_ms) override {
    std::unique_lock<std::mutex> lock(scene_->mu);
    return scene_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return scene_->speakerDone; });
  }
  int rate() const override { return 8000; }
  int channels() const override { return 1; }

 private:
  Scene* scene_;
};

class Recorder : public ::testing::Test {
 protected:
  // Builds a recorder on the scripted devices. Its callbacks point to this fixture, so the
  // recorder must be gone before scene_; as a local of the test body it is. A smaller buffer lets
  // a test fill it quickly.
  std::unique_ptr<CRecordAndPlay> Make(size_t buffer = CRecordAndPlay::kBufferBytes) {
    VoiceDevices devices;
    devices.openInput = [this](PcmSink sink, int* error) -> std::unique_ptr<PcmCapture> {
      std::lock_guard<std::mutex> lock(scene_.mu);
      // A failed opening leaves sink and inputsOpened untouched, so the scene looks as if no
      // microphone had been tried.
      if (scene_.failInput) {
        *error = -171607;
        return nullptr;
      }
      // From here TrySpeak can deliver samples, even before this function has returned the
      // microphone to the recorder.
      scene_.sink = std::move(sink);
      ++scene_.inputsOpened;
      return std::make_unique<ScriptedMic>(&scene_);
    };
    devices.openOutput = [this](int* error) -> std::unique_ptr<PcmPlayback> {
      if (scene_.failOutput) {
        *error = -171607;
        return nullptr;
      }
      return std::make_unique<ScriptedSpeaker>(&scene_);
    };
    RecorderHost host;
    host.recordingEnded = [this](int ms, const char* data) {
      {
        std::lock_guard<std::mutex> lock(scene_.mu);
        scene_.recordings.push_back({ms, data});
        scene_.cv.notify_all();
      }
      // Called after mu is released, so the hook may use the recorder and the scene again.
      // WaitRecordings can return before the hook has run, and a test that depends on the hook
      // needs its own wait.
      if (scene_.onRecordingEnded) scene_.onRecordingEnded(ms, data);
    };
    host.playingFinished = [this](const char* data, int reason) {
      std::lock_guard<std::mutex> lock(scene_.mu);
      scene_.playbacks.push_back({data, reason});
      scene_.cv.notify_all();
    };
    host.amplitude = [this](double level, const char*) {
      {
        std::lock_guard<std::mutex> lock(scene_.mu);
        scene_.levels.push_back(level);
        scene_.cv.notify_all();
      }
      if (scene_.onAmplitude) scene_.onAmplitude();
    };
    return std::make_unique<CRecordAndPlay>(devices, host, buffer);
  }
  // n is the total since the test began, not the number of new endings: the second recording is
  // awaited with 2.
  bool WaitRecordings(size_t n) {
    return scene_.WaitFor([&] { return scene_.recordings.size() >= n; });
  }
  bool WaitPlaybacks(size_t n) {
    return scene_.WaitFor([&] { return scene_.playbacks.size() >= n; });
  }

  Scene scene_;
  qxtest::TempDir dir_;
};

// 59200 bytes are 185 frames of 320, of which the last is not stored: 6 header bytes plus 184
// times 13 make 2398. The callback reports whole seconds of the recorded samples, 3000 ms, while
// GetDuration counts the stored frames, 184 times 20 = 3680 ms.
TEST_F(Recorder, ToneStoppedAfter3_7SecondsGives2398BytesAnd3000Ms) {
  auto r = Make();
  const std::string path = dir_.file("tone.amr");
  ASSERT_EQ(r->StartRecordingWithFileName(path.c_str(), "voice-1"), 0);
  const std::vector<int16_t> tone = Tone(440, 29600);  // 3.7 s, 59200 bytes
  // 160 samples are one 20 ms frame, and 29600 divides evenly, so the last step does not read past
  // the end.
  for (size_t i = 0; i < tone.size(); i += 160) scene_.Speak(tone.data() + i, 160);
  EXPECT_EQ(r->StopRecording(), 0);
  ASSERT_TRUE(WaitRecordings(1));
  EXPECT_EQ(scene_.recordings[0].ms, 3000);
  EXPECT_EQ(scene_.recordings[0].userData, "voice-1");
  const std::string file = qxtest::ReadFile(path);
  EXPECT_EQ(file.size(), 6u + 184 * 13);
  EXPECT_EQ(file.size(), 2398u);
  int ms = 0;
  EXPECT_EQ(r->GetDuration(path.c_str(), &ms), 0);
  EXPECT_EQ(ms, 184 * 20);
}

TEST_F(Recorder, AStopWithNothingRecordedWritesAHeaderOnlyFile) {
  auto r = Make();
  const std::string path = dir_.file("empty.amr");
  ASSERT_EQ(r->StartRecordingWithFileName(path.c_str(), "u"), 0);
  EXPECT_EQ(r->StopRecording(), 0);
  ASSERT_TRUE(WaitRecordings(1));
  EXPECT_EQ(scene_.recordings[0].ms, 0);
  EXPECT_EQ(qxtest::ReadFile(path), "#!AMR\n");
  // Starts at -1 so the 0 below must have been written by the call and is not left over.
  int ms = -1;
  EXPECT_EQ(r->GetDuration(path.c_str(), &ms), 0);
  EXPECT_EQ(ms, 0);
}

// The time limit follows the clock, while the reported length follows the samples: after 61
// seconds on the clock, 2 seconds of tone still give 2000 ms. No stop is called.
TEST_F(Recorder, EndsByItselfAfter61Seconds) {
  qx::ScopedManualClock clock;
  auto r = Make();
  const std::string path = dir_.file("long.amr");
  ASSERT_EQ(r->StartRecordingWithFileName(path.c_str(), "long"), 0);
  const std::vector<int16_t> tone = Tone(440, 16000);  // 2 s of samples, whatever the clock says
  scene_.Speak(tone.data(), tone.size());
  clock->AdvanceMs(60999);
  // A level report after that moment shows the watcher looked at the clock: still recording.
  ASSERT_TRUE(scene_.WaitFor([&] { return !scene_.levels.empty(); }));
  EXPECT_TRUE(r->recordingBusy());
  clock->AdvanceMs(2);  // 61001 ms
  ASSERT_TRUE(WaitRecordings(1));
  EXPECT_EQ(scene_.recordings[0].ms, 2000);
  EXPECT_EQ(scene_.recordings[0].userData, "long");
  // 32000 bytes are 100 frames, of which 99 are stored, so the file has 1293 bytes.
  EXPECT_EQ(qxtest::ReadFile(path).size(), 6u + (32000 / 320 - 1) * 13);
  EXPECT_FALSE(r->recordingBusy());
}

// The buffer of 64000 bytes takes 32000 of the 40000 samples offered. That is 200 frames with 199
// stored, and the recording ends without a stop.
TEST_F(Recorder, AFullBufferEndsTheRecording) {
  auto r = Make(64000);  // 4 s
  const std::string path = dir_.file("full.amr");
  ASSERT_EQ(r->StartRecordingWithFileName(path.c_str(), nullptr), 0);
  const std::vector<int16_t> tone = Tone(440, 40000);  // 5 s offered, 4 s kept
  scene_.Speak(tone.data(), tone.size());
  ASSERT_TRUE(WaitRecordings(1));
  EXPECT_EQ(scene_.recordings[0].ms, 4000);
  EXPECT_EQ(qxtest::ReadFile(path).size(), 6u + 199 * 13);
}

// The level is the size of the last sample divided by 32767 and limited to 1. -32768 would give
// slightly more than 1 and is clamped; -16384 gives about 0.5. With a single sample recorded, the
// level is still reported as 0.
TEST_F(Recorder, LevelIsTheLastSampleOverFullScale) {
  qx::ScopedManualClock clock;
  auto r = Make();
  ASSERT_EQ(r->StartRecordingWithFileName(dir_.file("l.amr").c_str(), "lv"), 0);
  struct Case {
    std::vector<int16_t> samples;
    double level;
  };
  const Case cases[] = {
      {{}, 0.0},                         // nothing recorded yet
      {{100}, 0.0},                      // a position of 2 bytes
      {{0, -32768}, 1.0},                // clamped
      {{1, 32767}, 1.0},
      {{9, -16384}, 16384 / 32767.0},    // negative samples count by their size
      {{-5, 8192}, 8192 / 32767.0},
      {{7, 0}, 0.0},
  };
  // Each step of more than 100 ms past the last report (or the start) brings a report.
  for (const Case& c : cases) {
    // The first case feeds nothing, so its report covers an empty buffer.
    if (!c.samples.empty()) scene_.Speak(c.samples.data(), c.samples.size());
    // Counted before the clock moves. Manual time stands still until then, so the next report
    // belongs to this step.
    const size_t before = [&] {
      std::lock_guard<std::mutex> lock(scene_.mu);
      return scene_.levels.size();
    }();
    // One more than 100, as the gap has to be greater than 100 ms.
    clock->AdvanceMs(101);
    ASSERT_TRUE(scene_.WaitFor([&] { return scene_.levels.size() > before; }));
    std::lock_guard<std::mutex> lock(scene_.mu);
    EXPECT_DOUBLE_EQ(scene_.levels.back(), c.level);
  }
  r->StopRecording();
  ASSERT_TRUE(WaitRecordings(1));
}

TEST_F(Recorder, ASecondStartWaitsUntilTheFileIsWritten) {
  qx::ScopedManualClock clock;
  auto r = Make();
  // The host holds the watcher in its level callback, so the stopped recording stays unwritten.
  std::mutex hold;
  // Taken before the recording starts, so the first level report is certain to block.
  std::unique_lock<std::mutex> held(hold);
  scene_.onAmplitude = [&] { std::lock_guard<std::mutex> wait(hold); };
  const std::string first = dir_.file("1.amr"), second = dir_.file("2.amr");
  ASSERT_EQ(r->StartRecordingWithFileName(first.c_str(), "one"), 0);
  EXPECT_EQ(r->StartRecordingWithFileName(second.c_str(), "two"), qx::err::kAlreadyRecording);
  clock->AdvanceMs(101);
  // The level is stored before the hook runs, so this returns although the reporting thread is
  // held in the hook.
  ASSERT_TRUE(scene_.WaitFor([&] { return !scene_.levels.empty(); }));
  // Returns while the watcher is still held, so a stop does not wait for the file to be written.
  EXPECT_EQ(r->StopRecording(), 0);
  EXPECT_EQ(r->StopRecording(), 0);  // a second stop is harmless
  EXPECT_EQ(r->StartRecordingWithFileName(second.c_str(), "two"), qx::err::kAlreadyRecording);
  // Nothing has been written yet, not even the header, which is why a new start has to be refused.
  EXPECT_EQ(qxtest::ReadFile(first), "");
  held.unlock();
  ASSERT_TRUE(WaitRecordings(1));
  // The hook refers to a local mutex. It is cleared while no recording runs and manual time stands
  // still, so no report can be using it.
  scene_.onAmplitude = nullptr;
  EXPECT_EQ(qxtest::ReadFile(first), "#!AMR\n");
  EXPECT_EQ(r->StartRecordingWithFileName(second.c_str(), "two"), 0);
  r->StopRecording();
  ASSERT_TRUE(WaitRecordings(2));
}

TEST_F(Recorder, TheNextRecordingMayStartFromInsideTheCallback) {
  auto r = Make();
  const std::string first = dir_.file("a.amr"), second = dir_.file("b.amr");
  std::vector<int16_t> tone = Tone(440, 8000);
  std::atomic<int> nested{-1};
  scene_.onRecordingEnded = [&](int, const char* data) {
    // Only the first recording starts another. The nested one passes no user data, so its own
    // ending does not start a third.
    if (std::string(data) == "first") nested = r->StartRecordingWithFileName(second.c_str(), nullptr);
  };
  ASSERT_EQ(r->StartRecordingWithFileName(first.c_str(), "first"), 0);
  scene_.Speak(tone.data(), tone.size());
  r->StopRecording();
  ASSERT_TRUE(WaitRecordings(1));
  // The second input opens inside the nested start, before that call has returned its result.
  ASSERT_TRUE(scene_.WaitFor([&] { return scene_.inputsOpened == 2 && nested != -1; }));
  EXPECT_EQ(nested, 0);
  // 4000 samples are half a second, reported as 0 ms because only whole seconds count. The file
  // still holds 24 of the 25 frames, 318 bytes in all.
  scene_.Speak(tone.data(), 4000);
  r->StopRecording();
  ASSERT_TRUE(WaitRecordings(2));
  // Each callback carries its own recording's length and user data; no data means "".
  EXPECT_EQ(scene_.recordings[0].ms, 1000);
  EXPECT_EQ(scene_.recordings[0].userData, "first");
  EXPECT_EQ(scene_.recordings[1].ms, 0);
  EXPECT_EQ(scene_.recordings[1].userData, "");
  EXPECT_EQ(qxtest::ReadFile(second).size(), 6u + (8000 / 320 - 1) * 13);
}

TEST_F(Recorder, UserDataIsCutTo32Characters) {
  auto r = Make();
  // Eight characters over the limit; the surplus is dropped and the start is still accepted.
  const std::string data(40, 'x');
  ASSERT_EQ(r->StartRecordingWithFileName(dir_.file("u.amr").c_str(), data.c_str()), 0);
  r->StopRecording();
  ASSERT_TRUE(WaitRecordings(1));
  EXPECT_EQ(scene_.recordings[0].userData, std::string(32, 'x'));
}

// After each refusal the recorder has to accept a proper start. Stopping while nothing runs
// answers 0, both for recording and for playing.
TEST_F(Recorder, RefusalsLeaveTheRecorderIdle) {
  auto r = Make();
  int ms = 0;
  EXPECT_EQ(r->StartRecordingWithFileName(nullptr, "u"), qx::err::kRecordPlayNoFile);
  EXPECT_EQ(r->StartRecordingWithFileName("", "u"), 170216);
  EXPECT_EQ(r->StartPlayVoiceMsg(nullptr, "u"), 170216);
  EXPECT_EQ(r->StartPlayVoiceMsg("", nullptr), 170216);
  EXPECT_EQ(r->GetDuration(nullptr, &ms), 170216);
  EXPECT_EQ(r->GetDuration("", &ms), 170216);
  EXPECT_EQ(r->GetDuration(dir_.file("x.amr").c_str(), nullptr), 170216);
  EXPECT_EQ(r->StopRecording(), 0);
  EXPECT_EQ(r->StopPlayVoiceMsg(), 0);
  scene_.failInput = true;
  EXPECT_EQ(r->StartRecordingWithFileName(dir_.file("x.amr").c_str(), "u"), qx::err::kRecordDeviceOpen);
  EXPECT_FALSE(r->recordingBusy());
  scene_.failInput = false;
  // Same path and user data as the refused attempt, so the device was the one thing that stood in
  // the way.
  ASSERT_EQ(r->StartRecordingWithFileName(dir_.file("x.amr").c_str(), "u"), 0);
  r->StopRecording();
  ASSERT_TRUE(WaitRecordings(1));
}

// The file name is a path (the folder the host chose, then the file): checked at the start,
// so a recording is never made for a file that cannot be written when it ends.
TEST_F(Recorder, PathsAreCheckedWhenTheRecordingStarts) {
  auto r = Make();
  ASSERT_EQ(mkdir(dir_.file("a").c_str(), 0755), 0);
  // A path of exactly 1023 bytes, in folders of 200-byte names.
  std::string deep = dir_.path();
  // Each round adds a slash and 200 letters until at most 201 bytes are left. From a path of 20
  // bytes, four rounds reach 824; a slash and 198 letters then make 1023.
  while (1023 - deep.size() > 201) {
    deep += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  const std::string longest = deep + "/" + std::string(1023 - deep.size() - 1, 'p');
  ASSERT_EQ(longest.size(), 1023u);
  // One path with the answer expected at the start and, if accepted, the place where the file
  // should appear. For a path through the parent, that place differs from the text passed in.
  struct Row {
    const char* name;
    std::string path;
    int rc;
    std::string written;  // where the file is afterwards (when rc is 0)
  } rows[] = {
      {"a/b: a file in an existing folder", dir_.file("a/b"), 0, dir_.file("a/b")},
      {"a/b: its folder does not exist", dir_.file("none/b"), qx::err::kRecordFileCreate, ""},
      {"../x: a path through the parent", dir_.file("a/../x"), 0, dir_.file("x")},
      {"a name of 255 bytes", dir_.file(std::string(255, 'n')), 0, dir_.file(std::string(255, 'n'))},
      {"a name of 256 bytes", dir_.file(std::string(256, 'n')), qx::err::kRecordFileCreate, ""},
      {"a path of 1023 bytes", longest, 0, longest},
      {"a path of 1024 bytes", longest + "q", qx::err::kRecordFileCreate, ""},
      {"a folder", dir_.file("a"), qx::err::kRecordFileCreate, ""},
      {"a path ending in a slash", dir_.file("a") + "/", qx::err::kRecordFileCreate, ""},
  };
  // Counts accepted rows only, since a refused start brings no callback and waiting for one would
  // time out.
  size_t ended = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(r->StartRecordingWithFileName(row.path.c_str(), "u"), row.rc);
    if (row.rc != 0) {
      EXPECT_FALSE(r->recordingBusy());
      continue;
    }
    std::vector<int16_t> tone = Tone(440, 1600);
    scene_.Speak(tone.data(), tone.size());
    ASSERT_EQ(r->StopRecording(), 0);
    ASSERT_TRUE(WaitRecordings(++ended));
    // Compares just the six header bytes, as the length of the recording doesn't matter here.
    EXPECT_EQ(qxtest::ReadFile(row.written).compare(0, 6, "#!AMR\n"), 0);
  }
}

// The path is good when the recording starts and bad when it ends. The host still gets its
// callback, with 0 ms despite two seconds of samples, and the recorder can be used again.
TEST_F(Recorder, AFileThatCannotBeCreatedStillEndsTheRecording) {
  auto r = Make();
  // The folder goes away while the recording runs.
  ASSERT_EQ(mkdir(dir_.file("going").c_str(), 0755), 0);
  const std::string path = dir_.file("going/x.amr");
  ASSERT_EQ(r->StartRecordingWithFileName(path.c_str(), "u"), 0);
  // rmdir succeeds only on an empty folder, so this also shows that the start left no file behind.
  ASSERT_EQ(rmdir(dir_.file("going").c_str()), 0);
  std::vector<int16_t> tone = Tone(440, 16000);
  scene_.Speak(tone.data(), tone.size());
  r->StopRecording();
  ASSERT_TRUE(WaitRecordings(1));
  EXPECT_EQ(scene_.recordings[0].ms, 0);  // nothing was stored
  EXPECT_FALSE(r->recordingBusy());
  EXPECT_EQ(r->StartRecordingWithFileName(dir_.file("ok.amr").c_str(), "u"), 0);
  r->StopRecording();
  ASSERT_TRUE(WaitRecordings(2));
}

// A file with one frame of every type, each speech byte non-zero.
std::string EveryFrameType() {
  std::string file = "#!AMR\n";
  for (int type = 0; type < 16; ++type) {
    // The frame type sits in bits 3 to 6 and the 4 sets the quality bit. Type 7 gives 0x3C and
    // type 15 gives 0x7C, the two bytes used by a later test.
    file += static_cast<char>(type << 3 | 4);
    for (int i = 0; i < AmrSpeechBytes(type); ++i) file += static_cast<char>(0x55 + i);
  }
  return file;
}

// Each of the 16 types counts as one frame, even those without speech bytes: 16 times 20 is 320
// ms, and each yields 160 samples.
TEST_F(Recorder, EveryFrameTypePlaysAndMeasures20Ms) {
  auto r = Make();
  const std::string path = dir_.file("all.amr");
  qxtest::WriteFile(path, EveryFrameType());
  int ms = 0;
  EXPECT_EQ(r->GetDuration(path.c_str(), &ms), 0);
  EXPECT_EQ(ms, 16 * 20);
  ASSERT_EQ(r->StartPlayVoiceMsg(path.c_str(), "all"), 0);
  ASSERT_TRUE(WaitPlaybacks(1));
  EXPECT_EQ(scene_.played.size(), 16u * 160);
  EXPECT_EQ(scene_.playbacks[0], (std::pair<std::string, int>{"all", 200}));
  EXPECT_FALSE(r->playing());
}

// GetDuration walks the whole file, 7000 frames or 140000 ms, whereas playback is limited by the
// buffer. 6553 frames take 2096960 bytes of samples, and the next one no longer fits.
TEST_F(Recorder, PlaybackStopsAtTheBufferAndAtACutFrame) {
  auto r = Make();
  const std::string longFile = dir_.file("long.amr");
  qxtest::WriteFile(longFile, "#!AMR\n" + std::string(7000, '\x7C'));  // 140 s of no-data frames
  int ms = 0;
  EXPECT_EQ(r->GetDuration(longFile.c_str(), &ms), 0);
  EXPECT_EQ(ms, 140000);
  ASSERT_EQ(r->StartPlayVoiceMsg(longFile.c_str(), nullptr), 0);
  ASSERT_TRUE(WaitPlaybacks(1));
  EXPECT_EQ(scene_.played.size(), 6553u * 160);
  EXPECT_EQ(scene_.playbacks[0].first, "");

  std::string cut = EveryFrameType();
  cut += '\x3C';  // a 12.2 frame with no speech bytes after it
  const std::string cutFile = dir_.file("cut.amr");
  qxtest::WriteFile(cutFile, cut);
  EXPECT_EQ(r->GetDuration(cutFile.c_str(), &ms), 0);
  // The header byte without its speech bytes is not counted, so the length stays that of the 16
  // complete frames.
  EXPECT_EQ(ms, 320);
  // Samples of successive playbacks pile up in one vector, so it is emptied before the second
  // count.
  scene_.played.clear();
  ASSERT_EQ(r->StartPlayVoiceMsg(cutFile.c_str(), "cut"), 0);
  ASSERT_TRUE(WaitPlaybacks(2));
  EXPECT_EQ(scene_.played.size(), 16u * 160);
}

// Errors leave the duration untouched at -1. A file holding just the header is valid, with a
// length of 0, so opening the speaker is the step that fails for it.
TEST_F(Recorder, FilesThatAreNotAmr) {
  auto r = Make();
  const std::string wav = dir_.file("x.wav"), header = dir_.file("h.amr");
  qxtest::WriteFile(wav, "RIFF....WAVE");
  qxtest::WriteFile(header, "#!AMR\n");
  int ms = -1;
  EXPECT_EQ(r->StartPlayVoiceMsg(wav.c_str(), "u"), qx::err::kPlayNotAmr);
  EXPECT_EQ(r->GetDuration(wav.c_str(), &ms), qx::err::kPlayNotAmr);
  EXPECT_EQ(r->StartPlayVoiceMsg(dir_.file("none.amr").c_str(), "u"), qx::err::kPlayFileOpen);
  EXPECT_EQ(r->GetDuration(dir_.file("none.amr").c_str(), &ms), qx::err::kPlayFileOpen);
  EXPECT_EQ(ms, -1);
  EXPECT_EQ(r->GetDuration(header.c_str(), &ms), 0);
  EXPECT_EQ(ms, 0);
  scene_.failOutput = true;
  EXPECT_EQ(r->StartPlayVoiceMsg(header.c_str(), "u"), qx::err::kPlayDeviceOpen);
  EXPECT_FALSE(r->playing());
}

// A stopped playback and one that runs out both report 200. The refused start in between brings no
// report of its own.
TEST_F(Recorder, EachPlaybackReportsItsOwnEndOnce) {
  auto r = Make();
  const std::string path = dir_.file("p.amr");
  qxtest::WriteFile(path, EveryFrameType());
  scene_.speakerDone = false;  // plays until stopped
  ASSERT_EQ(r->StartPlayVoiceMsg(path.c_str(), "first"), 0);
  EXPECT_TRUE(r->playing());
  EXPECT_EQ(r->StartPlayVoiceMsg(path.c_str(), "other"), qx::err::kAlreadyPlaying);
  EXPECT_EQ(r->StopPlayVoiceMsg(), 0);
  EXPECT_FALSE(r->playing());  // the device is closed when the stop returns
  ASSERT_EQ(r->StartPlayVoiceMsg(path.c_str(), "second"), 0);
  // The first report may arrive after the second playback has begun, so the test waits for it
  // before checking that the second is still running.
  ASSERT_TRUE(WaitPlaybacks(1));
  EXPECT_TRUE(r->playing());  // the first watcher left the second playback alone
  {
    std::lock_guard<std::mutex> lock(scene_.mu);
    scene_.speakerDone = true;
    // WaitDone sleeps on this condition, so without the notification the change could go unseen
    // until its timeout.
    scene_.cv.notify_all();
  }
  ASSERT_TRUE(WaitPlaybacks(2));
  EXPECT_EQ(r->StopPlayVoiceMsg(), 0);
  std::lock_guard<std::mutex> lock(scene_.mu);
  // The extra stop after the natural end must not have added a third report.
  ASSERT_EQ(scene_.playbacks.size(), 2u);
  EXPECT_EQ(scene_.playbacks[0], (std::pair<std::string, int>{"first", 200}));
  EXPECT_EQ(scene_.playbacks[1], (std::pair<std::string, int>{"second", 200}));
  EXPECT_EQ(scene_.outputsClosed, 2);
}

// The limit is measured on the injected clock from the file's 320 ms plus a margin: still playing
// at 10000 ms, closed by 10400 ms. The host gets the ordinary ending, reason 200.
TEST_F(Recorder, ASpeakerThatNeverFinishesIsClosedAfterTheFileAndAMargin) {
  qx::ScopedManualClock clock;
  auto r = Make();
  const std::string path = dir_.file("p.amr");
  qxtest::WriteFile(path, EveryFrameType());  // 320 ms
  scene_.speakerDone = false;
  ASSERT_EQ(r->StartPlayVoiceMsg(path.c_str(), "stuck"), 0);
  clock->AdvanceMs(10000);
  EXPECT_TRUE(r->playing());
  clock->AdvanceMs(400);
  ASSERT_TRUE(WaitPlaybacks(1));
  EXPECT_EQ(scene_.playbacks[0], (std::pair<std::string, int>{"stuck", 200}));
  EXPECT_FALSE(r->playing());
}

// Host threads racing each other: every accepted recording and playback ends exactly once.
TEST_F(Recorder, ConcurrentHostsGetOneEndPerAcceptedStart) {
  auto r = Make();
  const std::string playPath = dir_.file("p.amr");
  qxtest::WriteFile(playPath, EveryFrameType());
  std::atomic<int> recordings{0}, playbacks{0};
  std::vector<std::thread> hosts;
  const std::vector<int16_t> tone = Tone(440, 1600);
  for (int t = 0; t < 4; ++t) {
    hosts.emplace_back([&, t] {
      const std::string path = dir_.file("r" + std::to_string(t) + ".amr");
      for (int i = 0; i < 40; ++i) {
        // Adding t makes the threads begin at different steps, so starts, stops and reads overlap.
        // In 40 rounds each thread performs each action eight times.
        switch ((i + t) % 5) {
          case 0:
            // Most threads will find a recording already running; just the accepted starts are
            // counted, because those alone owe the host an ending.
            if (r->StartRecordingWithFileName(path.c_str(), "r") == 0) ++recordings;
            break;
          case 1:
            // TrySpeak and not Speak: another thread may have closed the microphone, which is no
            // failure here.
            scene_.TrySpeak(tone.data(), tone.size());
            r->StopRecording();
            break;
          case 2:
            if (r->StartPlayVoiceMsg(playPath.c_str(), "p") == 0) ++playbacks;
            break;
          case 3:
            r->StopPlayVoiceMsg();
            break;
          default: {
            int ms = 0;
            EXPECT_EQ(r->GetDuration(playPath.c_str(), &ms), 0);
            EXPECT_EQ(ms, 320);
          }
        }
      }
    });
  }
  for (std::thread& h : hosts) h.join();
  // A recording or playback may still be under way when the threads finish; these stops let it
  // end.
  r->StopRecording();
  r->StopPlayVoiceMsg();
  EXPECT_GT(recordings.load(), 0);
  EXPECT_GT(playbacks.load(), 0);
  // The waits show that no ending is missing. The equal counts after the reset show that none came
  // twice.
  ASSERT_TRUE(WaitRecordings(static_cast<size_t>(recordings.load())));
  ASSERT_TRUE(WaitPlaybacks(static_cast<size_t>(playbacks.load())));
  r.reset();  // joins every watcher: nothing more can arrive
  EXPECT_EQ(scene_.recordings.size(), static_cast<size_t>(recordings.load()));
  EXPECT_EQ(scene_.playbacks.size(), static_cast<size_t>(playbacks.load()));
}

// Destroying the recorder stores what was recorded and closes the speaker, but calls neither
// ending callback. 16000 bytes are 50 frames, of which 49 are stored.
TEST_F(Recorder, ShutdownWritesARecordingUnderWayAndTellsNoOne) {
  auto r = Make();
  const std::string path = dir_.file("s.amr");
  const std::string playPath = dir_.file("p.amr");
  qxtest::WriteFile(playPath, EveryFrameType());
  // Keeps the playback running, so the destructor has to break it off.
  scene_.speakerDone = false;
  ASSERT_EQ(r->StartRecordingWithFileName(path.c_str(), "u"), 0);
  ASSERT_EQ(r->StartPlayVoiceMsg(playPath.c_str(), "p"), 0);
  std::vector<int16_t> tone = Tone(440, 8000);
  scene_.Speak(tone.data(), tone.size());
  r.reset();
  EXPECT_EQ(qxtest::ReadFile(path).size(), 6u + 49 * 13);
  std::lock_guard<std::mutex> lock(scene_.mu);
  EXPECT_TRUE(scene_.recordings.empty());
  EXPECT_TRUE(scene_.playbacks.empty());
  EXPECT_EQ(scene_.outputsClosed, 1);
}

}  // namespace
}  // namespace qxsdk
