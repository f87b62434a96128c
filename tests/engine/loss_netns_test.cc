// Calls across a lossy network: two engines in a network namespace of their own whose nftables
// drop a share of every UDP datagram at random, so that both ways of the call lose packets.
// Each side's speaker file must keep the call's length (lost packets are concealed, not left
// out) and the peer's tone, as tools/tonefreq measures it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>

#include "engine/two_process_call.h"
#include "engine/wav_file.h"
#include "support/testsupport.h"

namespace {

using qxtest::Peer;
using qxtest::WaitExit;
using qxtest::WaitFor;

bool Sh(const std::string& line) { return std::system((line + " >/dev/null 2>&1").c_str()) == 0; }

// A namespace with its loopback up and `percent` of UDP dropped on the way out; gone with it.
class LossyNamespace {
 public:
  LossyNamespace(int percent, const std::string& rules_file)
      : name_("qxloss" + std::to_string(getpid()) + "x" + std::to_string(percent)) {
    if (geteuid() != 0 || qxtest::FindProgram("ip").empty() || qxtest::FindProgram("nft").empty()) {
      why_ = "needs root, ip and nft";
      return;
    }
    Sh("ip netns del " + name_);
    if (!Sh("ip netns add " + name_)) {
      why_ = "ip netns is not permitted here";
      return;
    }
    made_ = true;
    qxtest::WriteFile(rules_file, "table inet qxloss {\n"
                                  "  chain out { type filter hook output priority 0;\n"
                                  "    meta l4proto udp numgen random mod 100 < " +
                                      std::to_string(percent) + " drop; }\n}\n");
    if (!Sh("ip -n " + name_ + " link set lo up") || !Sh("ip netns exec " + name_ + " nft -f " + rules_file))
      why_ = "could not set up the namespace's loss";
  }
  ~LossyNamespace() {
    if (made_) Sh("ip netns del " + name_);
  }
  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  // argv run inside the namespace.
  std::vector<std::string> In(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {qxtest::FindProgram("ip"), "netns", "exec", name_});
    return argv;
  }

 private:
  std::string name_, why_;
  bool made_ = false;
};

struct LossCase {
  const char* codec;
  int rate;
  int pt;
  int percent;
};

class LossyCall : public ::testing::TestWithParam<LossCase> {};

// tonefreq's verdict on a speaker file: its exit status and what it printed.
int ToneFreq(const std::string& wav, int hz, std::string* said) {
  const char* tool = getenv("QX_TONEFREQ");
  qxtest::TempDir dir;
  const std::string out = dir.file("out");
  int status = std::system(("'" + std::string(tool ? tool : "tonefreq") + "' '" + wav + "' " + std::to_string(hz) +
                            " >'" + out + "' 2>&1")
                               .c_str());
  *said = qxtest::ReadFile(out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_P(LossyCall, PlayoutKeepsTheCallsLengthAndTheTone) {
  ASSERT_FALSE(Peer().empty());
  const LossCase& c = GetParam();
  qxtest::TempDir dir;
  LossyNamespace ns(c.percent, dir.file("loss.nft"));
  if (!ns.ok()) GTEST_SKIP() << ns.why();

  constexpr double kSeconds = 8.0;  // each sender's talk
  const std::string codec[] = {"--codec", c.codec, "--rate", std::to_string(c.rate), "--pt", std::to_string(c.pt)};
  auto args = [&](std::vector<std::string> head) {
    head.insert(head.begin() + 2, std::begin(codec), std::end(codec));  // after the role
    return ns.In(head);
  };
  // Both ways: a's speaker hears b's 880 Hz, b's hears a's 440 Hz.
  struct Way {
    const char* name;
    int tone;
  } ways[] = {{"a", 880}, {"b", 440}};
  std::vector<std::unique_ptr<qxtest::Process>> receivers, senders;
  std::vector<long long> ports;
  for (const Way& w : ways) {
    const std::string log = dir.file(std::string(w.name) + "-recv.log");
    receivers.push_back(std::make_unique<qxtest::Process>(
        args({Peer(), "recv", "--wav", dir.file(std::string(w.name) + ".wav"), "--seconds",
              std::to_string(kSeconds + 4)}),
        log));
    long long port = 0;
    ASSERT_TRUE(WaitFor(log, "port", &port, 20000)) << qxtest::ReadFile(log);
    ports.push_back(port);
  }
  for (size_t i = 0; i < 2; ++i)
    senders.push_back(std::make_unique<qxtest::Process>(
        args({Peer(), "send", "--port", std::to_string(ports[i]), "--seconds", std::to_string(kSeconds), "--tone",
              std::to_string(ways[i].tone)}),
        dir.file(std::string(ways[i].name) + "-send.log")));
  for (auto& p : senders) EXPECT_TRUE(WaitExit(*p, 60000));
  for (auto& p : receivers) EXPECT_TRUE(WaitExit(*p, 60000));

  for (const Way& w : ways) {
    const std::string wav = dir.file(std::string(w.name) + ".wav");
    const std::string log = qxtest::ReadFile(dir.file(std::string(w.name) + "-recv.log"));
    const std::string send_log = qxtest::ReadFile(dir.file(std::string(w.name) + "-send.log"));
    // The loss was there: the receiver counted it.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex("packets_received=([0-9]+) lost=([0-9]+)"))) << log;
    const double received = std::stod(m[1]), lost = std::stod(m[2]);
    ASSERT_GT(received + lost, 0) << log;
    // Each datagram is dropped at random: the share lost spreads binomially about the rule's
    // (at 30 % over 400 packets one standard deviation is 2.3 points). Five of them tell the
    // rule's loss from none or from twice it, and a true run never falls outside.
    const double p = c.percent / 100.0, n = received + lost;
    EXPECT_NEAR(lost / n, p, 5 * std::sqrt(p * (1 - p) / n)) << log;

    qx::engine::WavData data;
    ASSERT_TRUE(qx::engine::ReadWav(wav, &data)) << w.name;
    const double played = static_cast<double>(data.samples.size()) / data.rate;
    // The call's length is the stream that came, first to last sequence number in 20 ms packets:
    // a sender held up on a busy machine talks longer than its S seconds (its microphone keeps
    // wall time), and the receiver must keep that length, no less, no more.
    const double stream = (received + lost) * 0.020;
    EXPECT_GE(stream, kSeconds * 0.95) << log << "sender:\n" << send_log;
    EXPECT_NEAR(played, stream, kSeconds * 0.05) << w.name << "'s speaker played " << played << " s of a "
                                                 << stream << " s stream\n"
                                                 << log << "sender:\n" << send_log;
    std::string said;
    EXPECT_EQ(ToneFreq(wav, w.tone, &said), 0) << w.name << ": " << said;
    printf("%s %d%% %s: %.2f s of a %.2f s stream, %s", c.codec, c.percent, w.name, played, stream, said.c_str());
    if (getenv("QX_LOSS_VERBOSE")) printf("%ssender:\n%s", log.c_str(), send_log.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Loss, LossyCall,
                         ::testing::Values(LossCase{"PCMU", 8000, 0, 10}, LossCase{"PCMU", 8000, 0, 30},
                                           LossCase{"opus", 16000, 122, 10}, LossCase{"opus", 16000, 122, 30}),
                         [](const auto& info) {
                           return std::string(info.param.codec) + std::to_string(info.param.percent) + "percent";
                         });

}  // namespace
