// Two engines in two processes on loopback: one call from the test microphone of one to the
// test speaker file of the other, run by the engine_peer helper.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "engine/wav_file.h"
#include "engine/tone_analysis.h"
#include "support/testsupport.h"

namespace qxtest {

inline std::string Peer() {
  const char* p = getenv("QX_ENGINE_PEER");
  return p ? p : "";
}

// Waits for a line "NAME=VALUE" in a child's log.
inline bool WaitFor(const std::string& log, const std::string& name, long long* value, int timeout_ms) {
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

inline bool WaitExit(qxtest::Process& p, int timeout_ms) {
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
  // Every packet was decoded in its time: none came after its frame had been played (concealed)
  // and playout never ran dry mid-call. A starved machine can hold a sender up past the jitter
  // buffer's latency; a codec with long memory (G.729) then takes a second to climb back to the
  // tone's level.
  bool in_time = false;
  std::string logs;  // both ends' figures, for a failure's message
};

// One call: receiver first (its port is needed), then the sender for 1.7 s of tone. The receiver
// listens until the sender is done and its last packets are through: on a busy machine a
// process may take seconds to start, and a fixed window would close before the call began.
inline CallResult RunCall(const std::string& codec, int rate, int pt, const std::string& send_key,
                   const std::string& recv_key, int suite) {
  CallResult r;
  qxtest::TempDir dir;
  std::string wav = dir.file("speaker.wav"), stop = dir.file("stop");
  std::vector<std::string> recv = {Peer(), "recv", "--codec", codec, "--rate", std::to_string(rate),
                                   "--pt", std::to_string(pt), "--wav", wav, "--seconds", "60",
                                   "--stop-file", stop};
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
  EXPECT_TRUE(WaitExit(sender, 60000));
  qxtest::WriteFile(stop, "");
  EXPECT_TRUE(WaitExit(receiver, 60000));
  long long mic = 0, speaker = 0;
  EXPECT_TRUE(WaitFor(dir.file("send.log"), "mic_onset_ns", &mic, 1000)) << qxtest::ReadFile(dir.file("send.log"));
  EXPECT_TRUE(WaitFor(dir.file("recv.log"), "speaker_onset_ns", &speaker, 1000));
  WaitFor(dir.file("recv.log"), "decoder_packets", &r.decoder_packets, 1000);
  WaitFor(dir.file("recv.log"), "srtp_failures", &r.srtp_failures, 1000);
  long long late = -1, concealed = -1, stopped = -1;
  WaitFor(dir.file("recv.log"), "late_dropped", &late, 1000);
  WaitFor(dir.file("recv.log"), "concealed", &concealed, 1000);
  WaitFor(dir.file("recv.log"), "stopped", &stopped, 1000);
  r.in_time = late == 0 && concealed == 0 && stopped <= 1;
  r.logs = "sender:\n" + qxtest::ReadFile(dir.file("send.log")) + "receiver:\n" + qxtest::ReadFile(dir.file("recv.log"));
  if (mic > 0 && speaker > 0) r.delay_ms = (speaker - mic) / 1000000;
  qx::engine::WavData data;
  if (qx::engine::ReadWav(wav, &data)) r.tone = qxtest::AnalyseTone(data.samples, data.rate, data.rate / 2);
  return r;
}

}  // namespace qxtest
