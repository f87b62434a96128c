#include "common/ratio.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qxbench {
namespace {

struct Ratio {
  std::string name, ours, baseline;
};

std::vector<Ratio>& Ratios() {
  static std::vector<Ratio> ratios;
  return ratios;
}

bool g_failed = false;

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      throughput_[run.benchmark_name()] = Throughput(run);
    }
  }

  void PrintRatios() const {
    for (const Ratio& r : Ratios()) {
      auto ours = throughput_.find(r.ours);
      auto base = throughput_.find(r.baseline);
      if (ours == throughput_.end() || base == throughput_.end() || base->second <= 0) {
        std::printf("ratio %s n/a\n", r.name.c_str());
        continue;
      }
      std::printf("ratio %s %.3f\n", r.name.c_str(), ours->second / base->second);
    }
    std::fflush(stdout);
  }

 private:
  static double Throughput(const Run& run) {
    for (const char* key : {"items_per_second", "bytes_per_second"}) {
      auto it = run.counters.find(key);
      if (it != run.counters.end() && it->second.value > 0) return it->second.value;
    }
    double t = run.GetAdjustedRealTime();
    return t > 0 ? 1.0 / t : 0.0;
  }

  std::map<std::string, double> throughput_;
};

}  // namespace

RatioRegistrar::RatioRegistrar(const char* name, const char* ours, const char* baseline) {
  Ratios().push_back({name, ours, baseline});
}

void Fail(const char* why) {
  std::printf("FAILED: %s\n", why);
  std::fflush(stdout);
  g_failed = true;
}

}  // namespace qxbench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qxbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return qxbench::g_failed ? 1 : 0;
}
