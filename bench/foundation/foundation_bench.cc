// MD5 and base64 against OpenSSL's on the same data, and the cost of one trace line.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/ratio.h"
#include "foundation/base64.h"
#include "foundation/md5.h"
#include "foundation/trace.h"

namespace {

// Builds the same bytes on each run, so both sides of a pair hash or encode equal input. Since 131
// is odd, the pattern goes through 256 different bytes before repeating: it starts 7, 138, 13 (269
// & 0xFF).
std::string Data(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + 7) & 0xFF);
  return s;
}

void BM_Md5(benchmark::State& state) {
  std::string data = Data(size_t(state.range(0)));
  for (auto _ : state) {
    // A new MD5 object for each pass, so its set-up is timed too, as the context EVP_Digest makes
    // for itself is on the other side.
    MD5 md5;
    md5.update(data.data(), data.size());
    md5.finalize();
    benchmark::DoNotOptimize(md5.digest()[0]);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Md5OpenSSL(benchmark::State& state) {
  std::string data = Data(size_t(state.range(0)));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const EVP_MD* md5 = EVP_md5();
  for (auto _ : state) {
    EVP_Digest(data.data(), data.size(), digest, &length, md5, nullptr);
    benchmark::DoNotOptimize(digest[0]);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// Encode and decode back, as a message body makes the trip.
void BM_Base64(benchmark::State& state) {
  std::string data = Data(size_t(state.range(0)));
  std::vector<char> text(size_t(Base64EncodedSize(int(data.size()))));
  std::vector<unsigned char> back(data.size() + 3);
  for (auto _ : state) {
    Base64Encode(text.data(), data.data(), int(data.size()));
    size_t length = 0;
    benchmark::DoNotOptimize(Base64DecodeChecked(text.data(), back.data(), back.size(), &length));
  }
  // Counts the input once per pass, although the pass both encodes and decodes it. The OpenSSL
  // side counts the same way, which keeps the two rates comparable.
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Base64OpenSSL(benchmark::State& state) {
  std::string data = Data(size_t(state.range(0)));
  std::vector<unsigned char> text(size_t(Base64EncodedSize(int(data.size()))));
  // EVP_DecodeBlock writes whole groups of three and does not drop the padding: 4096 bytes encode
  // to 5464 characters, which decode to 4098 bytes. The three spare bytes make room for that.
  std::vector<unsigned char> back(data.size() + 3);
  for (auto _ : state) {
    int n = EVP_EncodeBlock(text.data(), reinterpret_cast<const unsigned char*>(data.data()),
                            int(data.size()));
    benchmark::DoNotOptimize(EVP_DecodeBlock(back.data(), text.data(), n));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// Only the log_message call is timed; opening and closing the file stay outside the loop. The
// process id in the path keeps two runs at the same time from sharing a log.
void BM_TraceLine(benchmark::State& state) {
  std::string path = "/tmp/qx_bench_trace_" + std::to_string(getpid()) + ".log";
  SetTraceConsoleEcho(false);
  g_traceLevel = TRACE_INFO;
  g_traceMaxSizeMB = -1;
  SetTracePath(path.c_str());
  OpenTraceFile();
  int i = 0;
  for (auto _ : state) log_message(__FILE__, __LINE__, __func__, TRACE_INFO, "request %d sent", ++i);
  CloseTraceFile();
  remove(path.c_str());
  state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_Md5)->Arg(64)->Arg(4096)->MinTime(0.05)->Repetitions(15);
BENCHMARK(BM_Md5OpenSSL)->Arg(64)->Arg(4096)->MinTime(0.05)->Repetitions(15);
BENCHMARK(BM_Base64)->Arg(4096)->MinTime(0.05)->Repetitions(15);
BENCHMARK(BM_Base64OpenSSL)->Arg(4096)->MinTime(0.05)->Repetitions(15);
BENCHMARK(BM_TraceLine)->MinTime(0.05)->Repetitions(15);

QX_BENCH_INTERLEAVE();
// The ratios use the 4096-byte runs only. The 64-byte runs and the trace line are measured but
// compared with nothing.
QX_BENCH_RATIO_BEST("md5_vs_openssl", "BM_Md5/4096", "BM_Md5OpenSSL/4096");
QX_BENCH_RATIO_BEST("base64_vs_openssl", "BM_Base64/4096", "BM_Base64OpenSSL/4096");

}  // namespace
