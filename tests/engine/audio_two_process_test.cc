// Two engines in two processes on loopback: the test microphone's tone, through each codec,
// arrives in the far end's speaker file with its frequency and level.
#include "engine/two_process_call.h"

namespace {

using qxtest::CallResult;
using qxtest::Peer;
using qxtest::RunCall;

struct CodecCase {
  const char* name;
  int rate;
  int pt;
};

class TwoEngines : public ::testing::TestWithParam<CodecCase> {};

TEST_P(TwoEngines, ToneArrivesWithItsFrequencyAndLevel) {
  ASSERT_FALSE(Peer().empty());
  const CodecCase& c = GetParam();
  // The level is the codec's on a call whose packets all came in time: a late one (the machine
  // held a process up, not the engine) is concealed, and G.729's decoder then stays several dB
  // low for a second. Calls go on until one comes through in time, for a minute at most.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  CallResult r;
  int calls = 0;
  do {
    r = RunCall(c.name, c.rate, c.pt, "", "", 0);
    ++calls;
  } while (!r.in_time && std::chrono::steady_clock::now() < until);
  ASSERT_TRUE(r.in_time) << "none of " << calls << " calls had all its packets in time\n" << r.logs;
  ASSERT_GT(r.tone.samples, 30000u) << "too little audio arrived";
  EXPECT_NEAR(r.tone.hz, 440.0, 440.0 * 0.02);
  double expected_rms = 0.5 / std::sqrt(2.0);
  EXPECT_NEAR(qxtest::Db(r.tone.rms / expected_rms), 0.0, 3.0) << r.logs;
  EXPECT_GT(r.delay_ms, 0);
  printf("%s/%d: %.1f Hz, %.2f dB, mouth-to-ear %lld ms, call %d\n", c.name, c.rate, r.tone.hz,
         qxtest::Db(r.tone.rms / expected_rms), r.delay_ms, calls);
}

INSTANTIATE_TEST_SUITE_P(Codecs, TwoEngines,
                         ::testing::Values(CodecCase{"PCMU", 8000, 0}, CodecCase{"PCMA", 8000, 8},
                                           CodecCase{"G729", 8000, 18}, CodecCase{"opus", 8000, 121},
                                           CodecCase{"opus", 16000, 122}, CodecCase{"opus", 48000, 124},
                                           CodecCase{"AMR", 8000, 105}),
                         [](const auto& info) {
                           return std::string(info.param.name) + std::to_string(info.param.rate);
                         });

}  // namespace
