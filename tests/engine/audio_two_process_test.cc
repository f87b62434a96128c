// Two engines in two processes on loopback: the test microphone's tone, through each codec
// (and SRTP), arrives in the far end's speaker file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "engine/wav_file.h"
#include "engine/tone_analysis.h"
#include "support/testsupport.h"

namespace {

std::string Peer() {
  const char* p = getenv("QX_ENGINE_PEER");
  return p ? p : "";
}

// Waits for a line "NAME=VALUE" in a child's log.
bool WaitFor(const std::string& log, const std::string& name, long long* value, int timeout_ms) {
  std::regex re(name + "=(-?[0-9]+)");
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    std::string text = qxtest::ReadFile(log);
    std::smatch m;
    if (std::regex_search(text, m, re)) {
      *value = std::stoll(m[1]);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool WaitExit(qxtest::Process& p, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (p.running()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct CallResult {
  qxtest::ToneFigures tone;
  long long delay_ms = -1;
  long long decoder_packets = 0;
  long long srtp_failures = 0;
};

// One call: receiver first (its port is needed), then the sender, both for `seconds`.
CallResult RunCall(const std::string& codec, int rate, int pt, const std::string& send_key,
                   const std::string& recv_key, int suite) {
  CallResult r;
  qxtest::TempDir dir;
  std::string wav = dir.file("speaker.wav");
  std::vector<std::string> recv = {Peer(), "recv", "--codec", codec, "--rate", std::to_string(rate),
                                   "--pt", std::to_string(pt), "--wav", wav, "--seconds", "3.2"};
  if (suite) recv.insert(recv.end(), {"--srtp", std::to_string(suite), recv_key});
  qxtest::Process receiver(recv, dir.file("recv.log"));
  long long port = 0;
  EXPECT_TRUE(WaitFor(dir.file("recv.log"), "port", &port, 20000)) << qxtest::ReadFile(dir.file("recv.log"));
  if (port == 0) return r;
  std::vector<std::string> send = {Peer(), "send", "--codec", codec, "--rate", std::to_string(rate),
                                   "--pt", std::to_string(pt), "--port", std::to_string(port),
                                   "--seconds", "1.7"};
  if (suite) send.insert(send.end(), {"--srtp", std::to_string(suite), send_key});
  qxtest::Process sender(send, dir.file("send.log"));
  EXPECT_TRUE(WaitExit(sender, 30000));
  EXPECT_TRUE(WaitExit(receiver, 30000));
  long long mic = 0, speaker = 0;
  EXPECT_TRUE(WaitFor(dir.file("send.log"), "mic_onset_ns", &mic, 1000)) << qxtest::ReadFile(dir.file("send.log"));
  EXPECT_TRUE(WaitFor(dir.file("recv.log"), "speaker_onset_ns", &speaker, 1000));
  WaitFor(dir.file("recv.log"), "decoder_packets", &r.decoder_packets, 1000);
  WaitFor(dir.file("recv.log"), "srtp_failures", &r.srtp_failures, 1000);
  if (mic > 0 && speaker > 0) r.delay_ms = (speaker - mic) / 1000000;
  qx::engine::WavData data;
  if (qx::engine::ReadWav(wav, &data)) r.tone = qxtest::AnalyseTone(data.samples, data.rate, data.rate / 2);
  return r;
}

struct CodecCase {
  const char* name;
  int rate;
  int pt;
};

class TwoEngines : public ::testing::TestWithParam<CodecCase> {};

TEST_P(TwoEngines, ToneArrivesWithItsFrequencyAndLevel) {
  ASSERT_FALSE(Peer().empty());
  const CodecCase& c = GetParam();
  CallResult r = RunCall(c.name, c.rate, c.pt, "", "", 0);
  ASSERT_GT(r.tone.samples, 30000u) << "too little audio arrived";
  EXPECT_NEAR(r.tone.hz, 440.0, 440.0 * 0.02);
  double expected_rms = 0.5 / std::sqrt(2.0);
  EXPECT_NEAR(qxtest::Db(r.tone.rms / expected_rms), 0.0, 3.0);
  EXPECT_GT(r.delay_ms, 0);
  printf("%s/%d: %.1f Hz, %.2f dB, mouth-to-ear %lld ms\n", c.name, c.rate, r.tone.hz,
         qxtest::Db(r.tone.rms / expected_rms), r.delay_ms);
}

INSTANTIATE_TEST_SUITE_P(Codecs, TwoEngines,
                         ::testing::Values(CodecCase{"PCMU", 8000, 0}, CodecCase{"PCMA", 8000, 8},
                                           CodecCase{"G729", 8000, 18}, CodecCase{"opus", 8000, 121},
                                           CodecCase{"opus", 16000, 122}, CodecCase{"opus", 48000, 124},
                                           CodecCase{"AMR", 8000, 105}),
                         [](const auto& info) {
                           return std::string(info.param.name) + std::to_string(info.param.rate);
                         });

// 30 bytes (suites 1, 2) or 46 bytes (3, 4) of key and salt, base64.
const char kKey30[] = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNk";
const char kKey46[] = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWYwMTIzNDU2Nzg5YWJjZA==";
const char kOther30[] = "WFlaWFlaWFlaWFlaWFlaWFlaWFlaWFlaWFlaWFla";
const char kOther46[] = "WFlaWFlaWFlaWFlaWFlaWFlaWFlaWFlaWFlaWFlaWFlaWFlaWFlaWFlaWFlaWA==";

class Srtp : public ::testing::TestWithParam<int> {};

TEST_P(Srtp, MatchingKeysCarryTheToneAWrongKeyDecodesNothing) {
  ASSERT_FALSE(Peer().empty());
  int suite = GetParam();
  const char* key = suite <= 2 ? kKey30 : kKey46;
  const char* other = suite <= 2 ? kOther30 : kOther46;
  CallResult good = RunCall("PCMU", 8000, 0, key, key, suite);
  EXPECT_NEAR(good.tone.hz, 440.0, 440.0 * 0.02);
  EXPECT_GT(good.decoder_packets, 50);
  EXPECT_EQ(good.srtp_failures, 0);
  CallResult bad = RunCall("PCMU", 8000, 0, key, other, suite);
  EXPECT_EQ(bad.decoder_packets, 0);
  EXPECT_GT(bad.srtp_failures, 50);
}

INSTANTIATE_TEST_SUITE_P(Suites, Srtp, ::testing::Values(1, 2, 3, 4));

}  // namespace
