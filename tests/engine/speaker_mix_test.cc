// The speaker's mix on a clock moved by hand: one source passes as it comes, two wait for each
// other, a source quiet for 100 ms drops out, and a stalled one holds the others back at most
// 250 ms.
#include <gtest/gtest.h>

#include <vector>

#include "engine/speaker_mix.h"
#include "platform/clock.h"

namespace {

using qx::engine::SpeakerMix;

constexpr int kRate = 48000;
constexpr size_t k20Ms = kRate / 50;
constexpr size_t kLagLimit = kRate / 4;  // 250 ms
constexpr uintptr_t kA = 1, kB = 2;
constexpr int16_t kLevelA = 1000, kLevelB = 100;

class Mix {
 public:
  // `frames` samples of the source's level: what comes out shows which sources it holds.
  void Write(uintptr_t source, size_t frames) {
    std::vector<int16_t> samples(frames, source == kA ? kLevelA : kLevelB);
    mix_.Write(source, samples.data(), frames, [this](const int16_t* s, size_t n) { out_.insert(out_.end(), s, s + n); });
  }
  const std::vector<int16_t>& out() const { return out_; }

 private:
  SpeakerMix mix_{kRate};
  std::vector<int16_t> out_;
};

struct Step {
  uint64_t after_ms;  // clock moved on before the write
  uintptr_t source;
  size_t frames;
  size_t out;          // frames out of the mix once the write returned
  int16_t last_level;  // the level of the last frame out (0: not looked at)
};

struct Case {
  const char* what;
  std::vector<Step> steps;
};

TEST(SpeakerMix, TableOfSourcesOnAManualClock) {
  const int16_t kBoth = kLevelA + kLevelB;
  const Case cases[] = {
      {"one source passes as it comes",
       {{0, kA, k20Ms, k20Ms, kLevelA}, {20, kA, k20Ms, 2 * k20Ms, kLevelA}, {20, kA, 7, 2 * k20Ms + 7, kLevelA}}},
      // a alone goes out at once; b's first 20 ms then sound with a's next.
      {"two sources wait for each other",
       {{0, kA, k20Ms, k20Ms, kLevelA},
        {0, kB, k20Ms, k20Ms, 0},
        {20, kA, k20Ms, 2 * k20Ms, kBoth},
        {0, kA, k20Ms, 2 * k20Ms, 0},  // a runs 20 ms ahead: held for b
        {0, kA, k20Ms, 2 * k20Ms, 0},  // 40 ms
        {20, kB, k20Ms, 3 * k20Ms, kBoth},
        {0, kB, k20Ms, 4 * k20Ms, kBoth}}},
      {"a source quiet for 99 ms is still waited for",
       {{0, kA, k20Ms, k20Ms, 0}, {0, kB, k20Ms, k20Ms, 0}, {20, kA, k20Ms, 2 * k20Ms, kBoth},
        {79, kA, k20Ms, 2 * k20Ms, 0}}},  // b quiet for 99 ms
      {"a source quiet for 100 ms drops out and holds nobody back",
       {{0, kA, k20Ms, k20Ms, 0},
        {0, kB, k20Ms, k20Ms, 0},
        {20, kA, k20Ms, 2 * k20Ms, kBoth},
        {20, kA, k20Ms, 2 * k20Ms, 0},
        {20, kA, k20Ms, 2 * k20Ms, 0},
        {20, kA, k20Ms, 2 * k20Ms, 0},  // b quiet for 80 ms
        {20, kA, k20Ms, 6 * k20Ms, kLevelA}}},
      {"a source that dropped out rejoins at the mix's end, in step with the others",
       {{0, kA, k20Ms, k20Ms, 0},
        {0, kB, k20Ms, k20Ms, 0},
        {20, kA, k20Ms, 2 * k20Ms, kBoth},
        {100, kA, k20Ms, 3 * k20Ms, kLevelA},
        {0, kB, k20Ms, 3 * k20Ms, 0},
        {20, kA, k20Ms, 4 * k20Ms, kBoth}}},
      {"a source that went quiet alone starts again as it comes",
       {{0, kA, k20Ms, k20Ms, kLevelA}, {500, kA, k20Ms, 2 * k20Ms, kLevelA}}},
  };
  for (const Case& c : cases) {
    qx::ScopedManualClock clock;
    Mix mix;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      clock->AdvanceMs(s.after_ms);
      mix.Write(s.source, s.frames);
      ASSERT_EQ(mix.out().size(), s.out) << c.what << ", step " << i;
      if (s.last_level) {
        EXPECT_EQ(mix.out().back(), s.last_level) << c.what << ", step " << i;
      }
    }
  }
}

// b keeps writing (it is not quiet) but only 1 ms every 20 ms, as a decoder that stalls: a's
// sound goes out at most 250 ms behind what a wrote, and never ahead of it.
TEST(SpeakerMix, AStalledSourceLagsTheOthersAtMost250Ms) {
  qx::ScopedManualClock clock;
  Mix mix;
  mix.Write(kA, k20Ms);
  mix.Write(kB, k20Ms);
  size_t written_a = k20Ms;
  size_t worst = 0;
  for (int step = 0; step < 100; ++step) {  // two seconds
    clock->AdvanceMs(20);
    mix.Write(kA, k20Ms);
    written_a += k20Ms;
    mix.Write(kB, kRate / 1000);
    ASSERT_LE(mix.out().size(), written_a) << step;
    worst = std::max(worst, written_a - mix.out().size());
  }
  EXPECT_LE(worst, kLagLimit);
  EXPECT_GE(worst, kLagLimit - k20Ms) << "b held a back as long as it may";
  // a's sound goes out whole, b's bits mixed into it where they came.
  size_t with_b = 0;
  for (size_t i = 0; i < mix.out().size(); ++i) {
    ASSERT_GE(mix.out()[i], kLevelA) << i;
    with_b += mix.out()[i] == kLevelA + kLevelB;
  }
  EXPECT_GT(with_b, 0u);
}

}  // namespace
