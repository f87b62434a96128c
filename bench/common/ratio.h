// Side-by-side comparisons: each declared pair prints one line "ratio NAME VALUE",
// our throughput over the baseline's, both measured in the same run.
#pragma once

namespace qxbench {

// `ours` and `baseline` are benchmark names as Google Benchmark reports them
// (e.g. "BM_Md5/4096"). Throughput is items_per_second when the benchmark sets
// items, else bytes_per_second, else the inverse of the real time.
struct RatioRegistrar {
  // `best`: each side's best sample instead of its median (see QX_BENCH_RATIO_BEST).
  RatioRegistrar(const char* name, const char* ours, const char* baseline, bool best = false);
};

// Declared by a benchmark file whose benchmarks run in repetitions and share no state across
// runs: the repetitions of all its benchmarks are run in a random order, so that a pair's two
// sides meet the machine's slow moments alike and the median of each side is compared.
struct InterleaveRepetitions {
  InterleaveRepetitions();
};

// A check beside the figures that did not hold: printed at once as "FAILED: why", and the
// benchmark binary exits 1 after its report.
void Fail(const char* why);

}  // namespace qxbench

#define QX_BENCH_CONCAT2(a, b) a##b
#define QX_BENCH_CONCAT(a, b) QX_BENCH_CONCAT2(a, b)
#define QX_BENCH_INTERLEAVE() static ::qxbench::InterleaveRepetitions QX_BENCH_CONCAT(qx_interleave_, __LINE__)

#define QX_BENCH_RATIO(name, ours, baseline) \
  static ::qxbench::RatioRegistrar QX_BENCH_CONCAT(qx_ratio_, __LINE__)(name, ours, baseline)
// For CPU-bound loops of a microsecond or less, where a slow sample is the host's (this machine
// steps to about half speed for seconds at a time, on both sides alike) and never the code's:
// each side's best sample is compared, the figure of the quiet machine.
#define QX_BENCH_RATIO_BEST(name, ours, baseline) \
  static ::qxbench::RatioRegistrar QX_BENCH_CONCAT(qx_ratio_, __LINE__)(name, ours, baseline, true)
