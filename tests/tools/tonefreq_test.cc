// tonefreq against WAV files written here with known tones: the level of each given frequency
// in a mix of two, over the whole file, a part of it and by windows; and the files and
// arguments it refuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A stretch of the file: the tones it holds, each as (Hz, amplitude in dBFS).
struct Stretch {
  double seconds;
  std::vector<std::pair<double, double>> tones;
};

void Put16(std::string* out, int v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string* out, uint32_t v) {
  Put16(out, static_cast<int>(v & 0xFFFF));
  Put16(out, static_cast<int>(v >> 16));
}

// 16-bit PCM; every channel but the first holds a 1000 Hz tone that must not be measured.
std::string Wav(int rate, int channels, const std::vector<Stretch>& stretches) {
  std::string data;
  size_t n = 0;
  for (const Stretch& s : stretches) {
    const size_t count = static_cast<size_t>(s.seconds * rate);
    for (size_t i = 0; i < count; ++i, ++n) {
      const double t = static_cast<double>(n) / rate;
      double v = 0;
      for (const auto& [hz, db] : s.tones) v += 32768 * std::pow(10, db / 20) * std::sin(2 * kPi * hz * t);
      Put16(&data, static_cast<int>(std::lround(std::max(-32768.0, std::min(32767.0, v)))));
      for (int c = 1; c < channels; ++c) Put16(&data, static_cast<int>(16000 * std::sin(2 * kPi * 1000 * t)));
    }
  }
  std::string out = "RIFF";
  Put32(&out, static_cast<uint32_t>(36 + data.size()));
  out += "WAVEfmt ";
  Put32(&out, 16);
  Put16(&out, 1);
  Put16(&out, channels);
  Put32(&out, static_cast<uint32_t>(rate));
  Put32(&out, static_cast<uint32_t>(rate * channels * 2));
  Put16(&out, channels * 2);
  Put16(&out, 16);
  out += "data";
  Put32(&out, static_cast<uint32_t>(data.size()));
  return out + data;
}

struct ToolRun {
  int status = -1;
  std::string out;
};

ToolRun Tonefreq(const std::string& args) {
  const char* tool = std::getenv("QX_TONEFREQ");
  ToolRun r;
  FILE* p = popen(("'" + std::string(tool ? tool : "tonefreq") + "' " + args + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return r;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) r.out += buf;
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// "440 Hz: -6.0 dBFS" lines as a map.
std::map<double, double> LevelLines(const std::string& out) {
  std::map<double, double> levels;
  std::istringstream in(out);
  double hz = 0, db = 0;
  std::string unit, dbfs;
  while (in >> hz >> unit >> db >> dbfs) levels[hz] = db;
  return levels;
}

constexpr double kAbsent = -60;  // a frequency no tone of the file has stays below this

class Tonefreq_ : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.file(name);
    qxtest::WriteFile(path, bytes);
    return path;
  }
  qxtest::TempDir dir_;
};

TEST_F(Tonefreq_, LevelsOfEachGivenFrequencyInAMixOfTwoTones) {
  const std::vector<Stretch> two = {{2.0, {{440, -6}, {880, -18}}}};
  const std::vector<Stretch> changing = {{1.0, {{440, -10}, {660, -10}}}, {1.0, {{440, -10}}}};
  const std::vector<Stretch> late = {{0.5, {}}, {1.5, {{660, -20}, {880, -3}}}};
  struct Case {
    const char* name;
    std::string wav;
    std::string args;
    std::map<double, double> want;  // dBFS within 0.5, or kAbsent: below -60
  } cases[] = {
      {"440 and 880 at 16 kHz", Wav(16000, 1, two), "--levels 440,660,880", {{440, -6}, {660, kAbsent}, {880, -18}}},
      {"the same at 8 kHz", Wav(8000, 1, two), "--levels 880,440,660", {{440, -6}, {660, kAbsent}, {880, -18}}},
      {"48 kHz stereo: only the first channel counts", Wav(48000, 2, two), "--levels 440,880,1000",
       {{440, -6}, {880, -18}, {1000, kAbsent}}},
      {"frequencies near the tones stay apart", Wav(16000, 1, two), "--levels 220,1100,3000",
       {{220, kAbsent}, {1100, kAbsent}, {3000, kAbsent}}},
      {"a tone that stops: while both sound", Wav(16000, 1, changing), "--levels 440,660 --to 1",
       {{440, -10}, {660, -10}}},
      {"a tone that stops: after it", Wav(16000, 1, changing), "--levels 440,660 --from 1",
       {{440, -10}, {660, kAbsent}}},
      {"a tone that stops: over both parts, half its power", Wav(16000, 1, changing), "--levels 440,660",
       {{440, -10}, {660, -13}}},
      {"silence before the tones", Wav(16000, 1, late), "--levels 660,880 --from 0.5", {{660, -20}, {880, -3}}},
      {"only the silence", Wav(16000, 1, late), "--levels 660,880 --to 0.5", {{660, -120}, {880, -120}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write("mix.wav", c.wav);
    const ToolRun r = Tonefreq("'" + path + "' " + c.args);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto levels = LevelLines(r.out);
    ASSERT_EQ(levels.size(), c.want.size()) << r.out;
    for (const auto& [hz, db] : c.want) {
      ASSERT_TRUE(levels.count(hz)) << hz << " Hz missing in " << r.out;
      if (db == kAbsent) {
        EXPECT_LT(levels.at(hz), kAbsent) << hz << " Hz";
      } else {
        EXPECT_NEAR(levels.at(hz), db, 0.5) << hz << " Hz";
      }
    }
  }
}

TEST_F(Tonefreq_, WindowsShowWhenATonesStops) {
  const std::string path =
      Write("w.wav", Wav(16000, 1, {{1.0, {{440, -10}, {660, -10}}}, {1.0, {{440, -10}}}}));
  const ToolRun r = Tonefreq("'" + path + "' --levels 440,660 --window 0.5");
  ASSERT_EQ(r.status, 0);
  std::istringstream in(r.out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    double t = 0, l440 = 0, l660 = 0;
    ASSERT_EQ(sscanf(lines[i].c_str(), "%lf s 440:%lf 660:%lf", &t, &l440, &l660), 3);
    EXPECT_NEAR(t, 0.5 * static_cast<double>(i), 1e-9);
    EXPECT_NEAR(l440, -10, 0.5);
    if (i < 2) {
      EXPECT_NEAR(l660, -10, 0.5);
    } else {
      EXPECT_LT(l660, kAbsent);
    }
  }
}

TEST_F(Tonefreq_, TheFrequencyOfOneToneAsBefore) {
  const std::string path = Write("one.wav", Wav(16000, 1, {{1.0, {{660, -6}}}}));
  const ToolRun r = Tonefreq("'" + path + "' 660");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Tonefreq("'" + path + "' 440").status, 1);
}

// A stream that breaks off and resumes (late packets on a busy machine) still carries its tone:
// gaps whose edges fall a millisecond into a 10 ms block, and the faint ringing (-50 dBFS) where
// the stream resumes, move neither the figure nor its verdict. Each tone plays in eight
// stretches of 201 ms, between them 44 ms of silence and 3 ms of ringing at 6 kHz.
TEST_F(Tonefreq_, GapsInTheToneLeaveItsFrequency) {
  for (const double hz : {350.0, 1100.0, 2250.0, 2800.0}) {
    std::vector<Stretch> stretches;
    for (int i = 0; i < 8; ++i) {
      stretches.push_back({0.201, {{hz, -6}}});
      stretches.push_back({0.044, {}});
      stretches.push_back({0.003, {{6000, -50}}});
    }
    const std::string path = Write("gaps.wav", Wav(48000, 1, stretches));
    const ToolRun r = Tonefreq("'" + path + "' " + std::to_string(hz));
    EXPECT_EQ(r.status, 0) << r.out;
    double got = 0;
    const size_t colon = r.out.find(": ");
    if (colon != std::string::npos) got = std::atof(r.out.c_str() + colon + 2);
    EXPECT_NEAR(got, hz, hz * 0.002) << r.out;
  }
}

TEST_F(Tonefreq_, RefusesWhatItCannotMeasure) {
  const std::string wav = Write("ok.wav", Wav(8000, 1, {{1.0, {{440, -6}}}}));
  const std::string text = Write("text.wav", "not a wave file");
  std::string eight_bit = Wav(8000, 1, {{0.5, {{440, -6}}}});
  eight_bit[34] = 8;  // bits per sample
  const std::string eight = Write("eight.wav", eight_bit);
  struct Case {
    const char* name;
    std::string args;
  } cases[] = {
      {"not a WAV file", "'" + text + "' --levels 440"},
      {"8-bit samples", "'" + eight + "' --levels 440"},
      {"a missing file", "'" + dir_.file("none.wav") + "' --levels 440"},
      {"no frequency", "'" + wav + "' --levels"},
      {"an empty list", "'" + wav + "' --levels ''"},
      {"not a number", "'" + wav + "' --levels 440,abc"},
      {"a trailing comma", "'" + wav + "' --levels 440,"},
      {"at half the rate", "'" + wav + "' --levels 4000"},
      {"zero", "'" + wav + "' --levels 0"},
      {"a negative start", "'" + wav + "' --levels 440 --from -1"},
      {"an unknown option", "'" + wav + "' --levels 440 --over 2"},
      {"no --levels at all", "'" + wav + "' --from 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Tonefreq(c.args).status, 2);
  }
}

}  // namespace
