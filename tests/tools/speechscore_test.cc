// speechscore ranks what it should: espeak-ng's speech against itself, delayed and quieter,
// through our opus at 32 and at 8 kb/s (each worse than the one before) and through G.711 with a
// tenth of its packets lost (the engine's own codecs and concealment); and it refuses files it
// cannot score.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/voice_codec.h"
#include "engine/wav_file.h"
#include "support/testsupport.h"

namespace qx::engine {
namespace {

struct Score {
  int status = -1;
  double mbsd = -1;
};

Score Scored(const std::string& args) {
  const char* tool = std::getenv("QX_SPEECHSCORE");
  Score s;
  FILE* p = popen(("'" + std::string(tool ? tool : "speechscore") + "' " + args + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return s;
  char line[256] = {};
  if (fgets(line, sizeof line, p) == nullptr || std::sscanf(line, "mbsd %lf", &s.mbsd) != 1) s.mbsd = -1;
  const int status = pclose(p);
  s.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return s;
}

class SpeechScore : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string raw = dir_.file("raw.wav");
    ref_ = dir_.file("speech.wav");
    const std::string make =
        "espeak-ng -v en-us+f3 -s 160 -w '" + raw +
        "' 'The juice of lemons makes fine punch. The box was thrown beside the parked truck. "
        "Four hours of steady work faced us.' && gst-launch-1.0 -q filesrc location='" + raw +
        "' ! wavparse ! audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=1,format=S16LE ! wavenc "
        "! filesink location='" + ref_ + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << "espeak-ng and gst-launch-1.0 make the speech";
    ASSERT_TRUE(ReadWav(ref_, &speech_));
    ASSERT_EQ(speech_.rate, 48000);
  }

  void Write(const std::string& path, int rate, const std::vector<int16_t>& pcm) {
    WavWriter w;
    ASSERT_TRUE(w.Open(path, rate, 1));
    ASSERT_TRUE(w.Write(pcm.data(), pcm.size()));
  }

  // The speech through the codec, every `lose`-th packet of a fixed pseudo-random choice lost
  // (0: none), written at the codec's decoded rate.
  std::string Through(const QXAudioCodec& entry, int lose_percent, const std::string& name) {
    std::unique_ptr<VoiceCodec> codec = MakeVoiceCodec(entry, false);
    EXPECT_NE(codec, nullptr) << name;
    if (!codec) return "";
    std::vector<int16_t> in;
    Resampler down(48000, codec->encode_rate());
    down.Process(speech_.samples.data(), speech_.samples.size(), &in);
    if (codec->encode_rate() == 48000) in = speech_.samples;
    std::vector<int16_t> out;
    std::vector<uint8_t> payload;
    uint32_t seed = 12345;
    const size_t n = codec->packet_frames();
    for (size_t at = 0; at + n <= in.size(); at += n) {
      EXPECT_TRUE(codec->Encode(in.data() + at, n, &payload));
      seed = seed * 1103515245 + 12345;
      const size_t before = out.size();
      if (lose_percent > 0 && (seed >> 16) % 100 < static_cast<uint32_t>(lose_percent))
        codec->Conceal(n * codec->decode_rate() / codec->encode_rate(), &out);
      else
        EXPECT_TRUE(codec->Decode(payload.data(), payload.size(), &out));
      EXPECT_GT(out.size(), before);
    }
    const std::string path = dir_.file(name + ".wav");
    Write(path, codec->decode_rate(), out);
    return path;
  }

  qxtest::TempDir dir_;
  std::string ref_;
  WavData speech_;
};

TEST_F(SpeechScore, RanksKnownDegradationsInOrder) {
  // The reference itself, and 137 ms later at half the amplitude: alignment in time and level.
  std::vector<int16_t> later(48000 * 137 / 1000, 0);
  for (int16_t s : speech_.samples) later.push_back(static_cast<int16_t>(s / 2));
  Write(dir_.file("later.wav"), 48000, later);
  const Score same = Scored("'" + ref_ + "' '" + ref_ + "'");
  const Score shifted = Scored("'" + ref_ + "' '" + dir_.file("later.wav") + "'");
  ASSERT_EQ(same.status, 0);
  EXPECT_EQ(same.mbsd, 0);
  ASSERT_EQ(shifted.status, 0);
  EXPECT_LT(shifted.mbsd, 0.02);

  const Score opus32 = Scored("'" + ref_ + "' '" + Through({124, "opus", 48000, 960, 1, 32000}, 0, "opus32") + "'");
  const Score opus8 = Scored("'" + ref_ + "' '" + Through({121, "opus", 8000, 160, 1, 8000}, 0, "opus8") + "'");
  const Score lossy = Scored("'" + ref_ + "' '" + Through({0, "PCMU", 8000, 160, 1, 64000}, 10, "pcmu_loss") + "'");
  for (const Score& s : {opus32, opus8, lossy}) ASSERT_EQ(s.status, 0);
  EXPECT_LT(shifted.mbsd, opus32.mbsd);
  EXPECT_LT(opus32.mbsd, opus8.mbsd);
  // Both narrowband ones lose everything above 4 kHz, which a wideband score weighs alike; an
  // average over frames ranks them no further (opus at 8 kb/s scored 22.5, G.711 with a tenth
  // lost 20.8), so only the gap to wideband opus is asked of the loss.
  EXPECT_LT(opus32.mbsd * 10, lossy.mbsd);
}

TEST_F(SpeechScore, RefusesWhatItCannotScore) {
  Write(dir_.file("short.wav"), 48000, std::vector<int16_t>(4800, 1000));
  Write(dir_.file("silent.wav"), 48000, std::vector<int16_t>(96000, 0));
  qxtest::WriteFile(dir_.file("garbage.wav"), "RIFF1234WAVEjunk");
  for (const char* bad : {"short.wav", "silent.wav", "garbage.wav", "missing.wav"}) {
    EXPECT_EQ(Scored("'" + ref_ + "' '" + dir_.file(bad) + "'").status, 2) << bad;
    EXPECT_EQ(Scored("'" + dir_.file(bad) + "' '" + ref_ + "'").status, 2) << bad;
  }
  EXPECT_EQ(Scored("'" + ref_ + "'").status, 2);
}

}  // namespace
}  // namespace qx::engine
