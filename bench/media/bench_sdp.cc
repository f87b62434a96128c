// Reading and writing a typical two-section offer, beside libosip2's SDP parser and writer on
// the same text in the same run.
#include <benchmark/benchmark.h>
#include <osipparser2/osip_port.h>
#include <osipparser2/sdp_message.h>

#include <cstdlib>
#include <string>

#include "common/ratio.h"
#include "media/sdp_session.h"

namespace {

// An array and not a pointer, because count() takes the text's length from sizeof.
const char kOffer[] =
    "v=0\r\n"
    "o=- 3908988800 3908988800 IN IP4 192.168.1.20\r\n"
    "s=callroutegw\r\n"
    "c=IN IP4 192.168.1.20\r\n"
    "t=0 0\r\n"
    "m=audio 9080 RTP/AVP 124 113 0 8 116 106\r\n"
    "c=IN IP4 192.168.1.20\r\n"
    "a=rtpmap:124 opus/48000/2\r\n"
    "a=rtpmap:113 SILK/16000\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:116 red/8000\r\n"
    "a=rtpmap:106 telephone-event/8000\r\n"
    "a=sendrecv\r\n"
    "a=fmtp:124 useinbandfec=1; stereo=0\r\n"
    "a=fmtp:106 0-15\r\n"
    "a=ptime:20\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n"
    "a=callid:2c1f0e7a-55aa-4b1e-9d0d-7f3b2f8d1c11\r\n"
    "a=caller:10086001\r\n"
    "m=video 9082 RTP/AVP 120 96\r\n"
    "c=IN IP4 192.168.1.20\r\n"
    "b=AS:1024\r\n"
    "a=rtpmap:120 VP8/90000\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=sendrecv\r\n"
    "a=rtcp-fb:120 nack\r\n"
    "a=rtcp-fb:120 nack pli\r\n"
    "a=fmtp:96 profile-level-id=42e01f;packetization-mode=1\r\n"
    "a=content:main\r\n";

void count(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  // The - 1 leaves out the string's closing zero byte. All four benchmarks count this same length,
  // the writers too, whatever the length of the text they produce.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sizeof kOffer - 1));
}

void BM_SdpParse_Ours(benchmark::State& state) {
  for (auto _ : state) {
    // A new session for each pass, so building and destroying it are timed, as init and free are
    // for osip.
    qx::SdpSession sdp;
    bool ok = sdp.parse(kOffer);
    benchmark::DoNotOptimize(ok);
    // Without this check, a parser that gave up early would show up as a fast one.
    if (!ok) state.SkipWithError("parse failed");
  }
  count(state);
}
BENCHMARK(BM_SdpParse_Ours)->MinTime(0.05)->Repetitions(15);

void BM_SdpParse_Osip(benchmark::State& state) {
  for (auto _ : state) {
    sdp_message_t* sdp = nullptr;
    sdp_message_init(&sdp);
    int rc = sdp_message_parse(sdp, kOffer);
    benchmark::DoNotOptimize(rc);
    // Freed before the result is looked at, so a failed parse does not leak the message.
    sdp_message_free(sdp);
    if (rc != 0) state.SkipWithError("osip parse failed");
  }
  count(state);
}
BENCHMARK(BM_SdpParse_Osip)->MinTime(0.05)->Repetitions(15);

void BM_SdpWrite_Ours(benchmark::State& state) {
  qx::SdpSession sdp;
  // Parsed once, outside the loop, so only the writing is timed. After SkipWithError the loop
  // below does not run, and no time is reported for an unparsed session.
  if (!sdp.parse(kOffer)) state.SkipWithError("parse failed");
  for (auto _ : state) {
    std::string text = sdp.toString();
    benchmark::DoNotOptimize(text.data());
  }
  count(state);
}
BENCHMARK(BM_SdpWrite_Ours)->MinTime(0.05)->Repetitions(15);

void BM_SdpWrite_Osip(benchmark::State& state) {
  sdp_message_t* sdp = nullptr;
  sdp_message_init(&sdp);
  if (sdp_message_parse(sdp, kOffer) != 0) state.SkipWithError("osip parse failed");
  for (auto _ : state) {
    char* text = nullptr;
    // osip allocates the text and the caller has to release it with osip_free. Both are inside the
    // timed loop, just as our side creates and destroys a std::string on each pass.
    sdp_message_to_str(sdp, &text);
    benchmark::DoNotOptimize(text);
    osip_free(text);
  }
  sdp_message_free(sdp);
  count(state);
}
BENCHMARK(BM_SdpWrite_Osip)->MinTime(0.05)->Repetitions(15);

}  // namespace

// As the other sub-microsecond loops: fifteen samples a side, taken in turn, best against best
// (a single sample each once compared a slow spell of ours with a quiet one of osip's).
QX_BENCH_INTERLEAVE();
// The names must match the functions registered above; each pair puts our side first and osip's
// second.
QX_BENCH_RATIO_BEST("sdp_parse_vs_osip", "BM_SdpParse_Ours", "BM_SdpParse_Osip");
QX_BENCH_RATIO_BEST("sdp_write_vs_osip", "BM_SdpWrite_Ours", "BM_SdpWrite_Osip");
