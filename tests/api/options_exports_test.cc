// The media-option exports in this process: without a core each answers 171003 (a codec then
// reads as off); with one, what a setter stores is what its getter reads back, each export
// writes its SDK-log line, and the in-call requests refuse what they cannot act on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "foundation/qxlog.h"
#include "qxsdk/qxsdk.h"
#include "support/testsupport.h"

namespace {

// One export with its arguments bound, and the name printed when its answer is wrong.
struct NoCoreRow {
  const char* what;
  std::function<int()> call;
};

// Needs a process with no core running at this point; the fixture below shuts its core down after
// each test for the same reason.
TEST(OptionExports, WithoutACoreEveryOneAnswersNoCore) {
  bool a = true, v = true;
  int mode = 0;
  const NoCoreRow rows[] = {
      {"SetVideoBitRates", [] { return SetVideoBitRates(500); }},
      {"SetAudioConfigEnabled", [] { return SetAudioConfigEnabled(1, true, 3); }},
      {"GetAudioConfigEnabled", [&] { return GetAudioConfigEnabled(1, &a, &mode); }},
      {"SetCodecEnabled", [] { return SetCodecEnabled(2, false); }},
      {"SetCodecNack", [] { return SetCodecNack(false, false); }},
      {"GetCodecNack", [&] { return GetCodecNack(&a, &v); }},
      {"SetDtxEnabled", [] { return SetDtxEnabled(true); }},
      {"SetNatTraversal", [] { return SetNatTraversal(false); }},
      {"SetLevelIdc", [] { return SetLevelIdc(1280, 720, 30, 0); }},
      {"SetSDPProfile", [] { return SetSDPProfile(100, 0); }},
      {"SetBeautyFilter", [] { return SetBeautyFilter(true); }},
      {"SetMagicSound", [] { return SetMagicSound("c1", true, 1, 1); }},
      {"SetProcessDataEnabled", [] { return SetProcessDataEnabled(true, false); }},
      {"SetCaptureDataCallbackEnabled", [] { return SetCaptureDataCallbackEnabled(false, true); }},
  };
  for (const NoCoreRow& r : rows) EXPECT_EQ(171003, r.call()) << r.what;
  // This getter returns a bool and has no way to give a code. Codec 4 is on by default with a
  // core, so false here comes from the missing core.
  EXPECT_FALSE(GetCodecEnabled(4));
}

class OptionExportsWithCore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before QXSDK_Initialize so that the core finds it from the start.
    setenv("QX_MEDIA_TEST_DEVICES", "1", 1);
    SetQXLogFolder(dir_.path() + "/");
    SetQXLogEnabled(true);
    ASSERT_EQ(QXSDK_Initialize(), 0);
  }
  void TearDown() override { QXSDK_UnInitialize(); }

  // Reads the folder as a whole, so the tests needn't know the log's file name.
  std::string SdkLog() { return qxtest::ReadFolder(dir_.path()); }

  qxtest::TempDir dir_;
};

TEST_F(OptionExportsWithCore, WhatIsSetIsReadBack) {
  // Defaults: G729, PCMU, H264, VP8, opus 16 and 8 kHz on; iLBC, PCMA, SILK, AMR, opus 48 kHz off.
  const bool defaults[12] = {false, true, true, false, true, false, false, true, false, false, true, true};
  for (int codec = 0; codec < 12; ++codec) EXPECT_EQ(defaults[codec], GetCodecEnabled(codec)) << codec;
  // Valid codec numbers end at 11; one past them reads as off.
  EXPECT_FALSE(GetCodecEnabled(12));

  // One attempt: the value set, and what the getter is expected to say afterwards.
  struct Switch {
    int codec;
    bool to, reads;
  };
  // Codecs 2 and 9 really change. 0, 3 and 12 answer 0 to being switched on and yet still read as
  // off, so a return of 0 doesn't prove that the codec is on.
  const Switch switches[] = {{2, false, false}, {9, true, true}, {0, true, false}, {3, true, false}, {12, true, false}};
  for (const Switch& s : switches) {
    EXPECT_EQ(0, SetCodecEnabled(s.codec, s.to)) << s.codec;
    EXPECT_EQ(s.reads, GetCodecEnabled(s.codec)) << s.codec;
  }

  bool audio = false, video = false;
  EXPECT_EQ(0, GetCodecNack(&audio, &video));
  EXPECT_TRUE(audio && video);
  // Two different values, so that swapped audio and video flags would be noticed.
  EXPECT_EQ(0, SetCodecNack(false, true));
  EXPECT_EQ(0, GetCodecNack(&audio, &video));
  EXPECT_FALSE(audio);
  EXPECT_TRUE(video);

  bool on = false;
  int mode = 0;
  EXPECT_EQ(0, SetAudioConfigEnabled(1, true, 3));
  EXPECT_EQ(0, SetAudioConfigEnabled(1, false, 0));  // mode 0 keeps 3
  EXPECT_EQ(0, GetAudioConfigEnabled(1, &on, &mode));
  EXPECT_FALSE(on);
  EXPECT_EQ(3, mode);
  // Type 3 is out of range for setter and getter alike, and the answer is -1 and not an SDK code.
  EXPECT_EQ(-1, SetAudioConfigEnabled(3, true, 1));
  EXPECT_EQ(-1, GetAudioConfigEnabled(3, &on, &mode));

  // The calls in a braced list run from left to right and are all finished before the log is read
  // below.
  for (int ret : {SetVideoBitRates(800), SetDtxEnabled(true), SetNatTraversal(false), SetLevelIdc(1280, 720, 30, 0),
                  SetSDPProfile(100, 0), SetBeautyFilter(true), SetProcessDataEnabled(true, false),
                  SetCaptureDataCallbackEnabled(false, true)})
    EXPECT_EQ(0, ret);

  const std::string log = SdkLog();
  // The texts are matched exactly: flags are written as 0 or 1, and the frame rate as a
  // floating-point number, so 30 becomes 30.000000.
  for (const char* line :
       {"SetNatTraversal, nRet:0, bNatP2P:0", "SetLevelIdc  width:1280, height:720, fps:30.000000, level:0",
        "SetProcessDataEnabled, nRet:0, bAudio:1, bVideo:0", "SetCaptureDataCallbackEnabled, nRet:0, bAudio:0, bVideo:1",
        "SetCodecEnabled, nRet:0, codec:2, enabled:0"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

// Without a call the codes differ by request: pausing and resuming answer 171005, the others
// 171500. A null, empty or unknown call id is treated the same way.
TEST_F(OptionExportsWithCore, InCallRequestsWithoutTheirCall) {
  EXPECT_EQ(nullptr, GetCurrentCall());
  EXPECT_EQ(171500, GetCallType(""));
  EXPECT_EQ(171500, GetCallType("nobody"));
  EXPECT_EQ(171500, SetMagicSound("nobody", true, 2, 2));
  EXPECT_EQ(171500, SetMagicSound(nullptr, true, 2, 2));
  EXPECT_EQ(171005, PauseCall("nobody"));
  EXPECT_EQ(171005, ResumeCall("nobody"));
  EXPECT_EQ(171500, SendDTMF("nobody", '1'));
}

}  // namespace
