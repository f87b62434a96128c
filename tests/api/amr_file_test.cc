// AMR storage files: the frame sizes of every type, the writer's frame count for a recording
// of a given length, and a reader that stops cleanly at cut or foreign input.
#include "api/recorder/amr_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/error_codes.h"
#include "support/testsupport.h"

namespace qxsdk {
namespace {

// Exercises AMR storage both ways: generated 8 kHz sine tones go through EncodeAmrFile, and the
// resulting image, or a hand-built one, goes through ReadFrames, which writes it to a temporary
// file and collects what AmrFrameReader yields. The decoder tests then turn frames back into
// samples. The expected sizes rest on one rule: a frame is a header byte plus the speech bytes its
// type calls for.
std::vector<int16_t> Tone(double hz, size_t samples, double amplitude = 12000) {
  std::vector<int16_t> pcm(samples);
  for (size_t i = 0; i < samples; ++i) pcm[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * i / 8000.0));
  return pcm;
}

// The frames of a whole file image, read through the reader as the player reads a file.
std::vector<AmrFrame> ReadFrames(const std::string& image, int* open = nullptr) {
  qxtest::TempDir dir;
  qxtest::WriteFile(dir.file("a.amr"), image);
  FILE* f = nullptr;
  int ret = OpenAmrFile(dir.file("a.amr"), &f);
  if (open != nullptr) *open = ret;
  std::vector<AmrFrame> frames;
  // A failed open ends here with no frames; the code was stored first, so callers can tell this
  // from a valid file holding only the magic.
  if (ret != 0) return frames;
  AmrFrameReader reader(f);
  AmrFrame frame;
  while (reader.Next(&frame)) frames.push_back(frame);
  std::fclose(f);
  return frames;
}

TEST(AmrFile, SpeechBytesOfEveryFrameType) {
  // Indexed by frame type and without the header byte: type 0 gives 12 here but takes 13 bytes in
  // a file, while types 12 to 15 are a header alone.
  const int expected[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 6, 5, 5, 0, 0, 0, 0};
  for (int type = 0; type < 16; ++type) EXPECT_EQ(AmrSpeechBytes(type), expected[type]) << type;
}

TEST(AmrFile, WriterDropsTheLastFrameOfARecording) {
  struct Case {
    size_t pcmBytes, fileBytes;
  };
  // A frame covers 160 samples, 320 bytes of PCM. Whole frames less one are written, never below
  // zero: 959 bytes hold 2, so 1 is written and the file is 6 + 13 = 19 bytes.
  const Case cases[] = {
      {0, 6},       {2, 6},      {319, 6},    {320, 6},          {639, 6},
      {640, 6 + 13}, {959, 19},  {960, 32},   {59200, 2398},     // 3.7 s: 184 frames
      {2097152, 6 + 6552 * 13},
  };
  const std::vector<int16_t> pcm = Tone(440, 2097152 / 2);
  for (const Case& c : cases) {
    std::string file = EncodeAmrFile(pcm.data(), c.pcmBytes);
    EXPECT_EQ(file.size(), c.fileBytes) << c.pcmBytes;
    EXPECT_EQ(file.compare(0, 6, "#!AMR\n"), 0);
  }
  std::string file = EncodeAmrFile(pcm.data(), 59200);
  std::vector<AmrFrame> frames = ReadFrames(file);
  ASSERT_EQ(frames.size(), 184u);
  for (const AmrFrame& f : frames) {
    EXPECT_EQ(f.bytes[0], 0x04);  // 4.75 kbit/s, good frame
    EXPECT_EQ(f.size, 13);
  }
}

TEST(AmrFile, ReaderStopsAtTheLastCompleteFrame) {
  std::string magic = "#!AMR\n";
  std::string one12k2(32, '\x11');
  // The type sits above the three low bits and 0x04 marks a good frame: 7 << 3 | 4 = 0x3C. With 31
  // speech bytes that makes the 32 above.
  one12k2[0] = 0x3C;  // type 7, good
  struct Case {
    const char* what;
    std::string image;
    int open;
    size_t frames;
  };
  const Case cases[] = {
      {"header only", magic, 0, 0},
      {"a full 12.2 frame", magic + one12k2, 0, 1},
      {"a 12.2 frame cut short", magic + one12k2 + one12k2.substr(0, 31), 0, 1},
      {"a lone header byte at the end", magic + one12k2 + "\x3C", 0, 1},
      {"no-data frames are one byte each", magic + std::string(5, '\x7C'), 0, 5},
      {"a header with every bit set", magic + "\xFF", 0, 1},
      {"empty file", "", qx::err::kPlayNotAmr, 0},
      {"magic cut short", "#!AMR", qx::err::kPlayNotAmr, 0},
      {"AMR-WB magic", "#!AMR-WB\n" + one12k2, qx::err::kPlayNotAmr, 0},
      {"wrong case", "#!amr\n", qx::err::kPlayNotAmr, 0},
      {"garbage", std::string("\x00\x01\x02\x03\x04\x05\x06", 7), qx::err::kPlayNotAmr, 0},
  };
  for (const Case& c : cases) {
    // Starts at neither expected result for a good file nor 0, so a success has to be reported by
    // the open itself.
    int open = -1;
    EXPECT_EQ(ReadFrames(c.image, &open).size(), c.frames) << c.what;
    EXPECT_EQ(open, c.open) << c.what;
  }
  FILE* f = nullptr;
  bool missing = false;
  EXPECT_EQ(OpenAmrFile("/nonexistent/dir/x.amr", &f, &missing), qx::err::kPlayFileOpen);
  EXPECT_TRUE(missing);
  EXPECT_EQ(f, nullptr);
}

TEST(AmrFile, EveryFrameTypeDecodesTo160Samples) {
  AmrDecoder decoder;
  for (int type = 0; type < 16; ++type) {
    // 0 clears the good-frame bit and 4 sets it, so damaged frames of each type are decoded too.
    for (int quality : {0, 4}) {
      AmrFrame frame;
      frame.bytes[0] = static_cast<uint8_t>(type << 3 | quality);
      for (int i = 1; i <= AmrSpeechBytes(type); ++i) frame.bytes[i] = static_cast<uint8_t>(i * 37 + type);
      frame.size = 1 + AmrSpeechBytes(type);
      // One extra element holds a marker that a decoder writing a 161st sample would overwrite.
      int16_t out[kAmrFrameSamples + 1];
      out[kAmrFrameSamples] = 0x5A5A;
      decoder.Decode(frame, out);
      EXPECT_EQ(out[kAmrFrameSamples], 0x5A5A) << type;  // nothing past the frame's samples
    }
  }
}

TEST(AmrFile, EncodedToneDecodesAtItsFrequency) {
  const std::vector<int16_t> pcm = Tone(440, 8000);
  const std::string file = EncodeAmrFile(pcm.data(), pcm.size() * 2);
  std::vector<AmrFrame> frames = ReadFrames(file);
  // 8000 samples make 50 whole frames, less the last one.
  ASSERT_EQ(frames.size(), 49u);
  AmrDecoder decoder;
  std::vector<int16_t> out(frames.size() * kAmrFrameSamples);
  // Frames go through one decoder in file order, since it carries state between them; each fills
  // its own 160-sample slot.
  for (size_t i = 0; i < frames.size(); ++i) decoder.Decode(frames[i], out.data() + i * kAmrFrameSamples);
  // Rising zero crossings over the second half (past the codec's start-up).
  int crossings = 0;
  const size_t from = out.size() / 2;
  // A sine rises through zero once per period. Over 3920 samples, 0.49 s, 440 Hz gives about 216
  // crossings.
  for (size_t i = from + 1; i < out.size(); ++i) crossings += out[i - 1] < 0 && out[i] >= 0;
  const double seconds = (out.size() - from) / 8000.0;
  EXPECT_NEAR(crossings / seconds, 440, 440 * 0.02);
}

}  // namespace
}  // namespace qxsdk
