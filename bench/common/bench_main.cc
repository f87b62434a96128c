#include "common/ratio.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qxbench {
namespace {

struct Ratio {
  std::string name, ours, baseline;
  bool best = false;
};

std::vector<Ratio>& Ratios() {
  static std::vector<Ratio> ratios;
  return ratios;
}

bool g_failed = false;
bool g_interleave = false;

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      // A ratio names a benchmark without how it is sampled (repetitions, each one sample, and
      // their least time).
      benchmark::BenchmarkName name = run.run_name;
      name.repetitions.clear();
      name.min_time.clear();
      throughput_[name.str()].push_back(Throughput(run));
    }
  }

  void PrintRatios() const {
    for (const Ratio& r : Ratios()) {
      auto ours = throughput_.find(r.ours);
      auto base = throughput_.find(r.baseline);
      auto figure = [&](const std::vector<double>& v) {
        return r.best ? *std::max_element(v.begin(), v.end()) : Median(v);
      };
      const double baseline = base == throughput_.end() ? 0 : figure(base->second);
      if (ours == throughput_.end() || baseline <= 0) {
        std::printf("ratio %s n/a\n", r.name.c_str());
        continue;
      }
      std::printf("ratio %s %.3f\n", r.name.c_str(), figure(ours->second) / baseline);
    }
    std::fflush(stdout);
  }

 private:
  static double Throughput(const Run& run) {
    for (const char* key : {"items_per_second", "bytes_per_second"}) {
      auto it = run.counters.find(key);
      if (it != run.counters.end() && it->second.value > 0) return it->second.value;
    }
    // In seconds, so that a pair timed in different units still compares.
    double t = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    return t > 0 ? 1.0 / t : 0.0;
  }

  // Repetitions of a benchmark on a shared machine scatter one way, towards the slow: the
  // median is the figure a quiet moment gives, the mean is pulled by the one that was disturbed.
  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }

  std::map<std::string, std::vector<double>> throughput_;
};

}  // namespace

RatioRegistrar::RatioRegistrar(const char* name, const char* ours, const char* baseline, bool best) {
  Ratios().push_back({name, ours, baseline, best});
}

InterleaveRepetitions::InterleaveRepetitions() { g_interleave = true; }

void Fail(const char* why) {
  std::printf("FAILED: %s\n", why);
  std::fflush(stdout);
  g_failed = true;
}

}  // namespace qxbench

int main(int argc, char** argv) {
  // The binary's own default goes first: a flag on the command line still overrides it.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  if (qxbench::g_interleave) args.insert(args.begin() + 1, interleave);
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qxbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return qxbench::g_failed ? 1 : 0;
}
