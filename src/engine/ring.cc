// The ring player: WAV files played on the speaker, each on a thread of its own.
#include <map>
#include <thread>

#include "engine/audio_device.h"
#include "engine/engine_codes.h"
#include "engine/engine_internal.h"
#include "engine/wav_file.h"

using namespace qx::engine;

namespace {

// One playing file. The map owns it, and its thread works through a bare pointer to it, so the
// object must outlive the thread: QXMedia_ring_stop joins before letting it go.
struct Ring {
  std::atomic<bool> stop{false};
  qx::Thread thread;
};
std::mutex g_ring_mu;
std::map<int, std::unique_ptr<Ring>> g_rings;
int g_next_ring = 1;

}  // namespace

extern "C" {

int QXMedia_ring_start(int* handle, const char* file, bool loop) {
  if (!handle || !file || !*file) return kEngineBadArgument;
  auto wav = std::make_shared<WavData>();
  if (!ReadWav(file, wav.get()) || wav->samples.empty() || wav->channels < 1 || wav->channels > 2)
    return kEngineFileFailed;
  int error = kEngineOk;
  std::shared_ptr<PcmPlayback> playback = OpenPcmPlayback(wav->rate, wav->channels, &error);
  if (!playback) return error;
  auto ring = std::make_unique<Ring>();
  Ring* r = ring.get();
  std::lock_guard<std::mutex> lock(g_ring_mu);
  int id = g_next_ring++;
  r->thread.Start("qx-ring", [r, wav, playback, loop] {
    // Counted in samples across channels: 8000 Hz stereo gives 160 * 2 = 320.
    size_t chunk = static_cast<size_t>(wav->rate / 50) * wav->channels;  // 20 ms
    uint64_t start = NowUs();
    uint64_t n = 0;
    do {
      for (size_t at = 0; at < wav->samples.size() && !r->stop.load(); at += chunk, ++n) {
        size_t len = std::min(chunk, wav->samples.size() - at);
        playback->Write(wav->samples.data() + at, len / wav->channels);
        // Pacing follows the start time, so late wake-ups don't add up, and n runs on across loop
        // passes. Writes stay about 40 ms ahead: the third chunk is due at 60 ms, so it is the
        // first to sleep, for about 20 ms.
        uint64_t due = start + (n + 1) * 20000, now = NowUs();
        if (due > now + 40000) std::this_thread::sleep_for(std::chrono::microseconds(due - now - 40000));
      }
    } while (loop && !r->stop.load());
    if (!r->stop.load()) playback->WaitDone(5000);
  });
  g_rings[id] = std::move(ring);
  *handle = id;
  return kEngineOk;
}

int QXMedia_ring_stop(int* handle) {
  if (!handle) return kEngineBadArgument;
  std::unique_ptr<Ring> ring;
  {
    std::lock_guard<std::mutex> lock(g_ring_mu);
    auto it = g_rings.find(*handle);
    if (it == g_rings.end()) return kEngineNoDevice;
    // Taken out of the map under the lock but joined after it is released, so other rings can
    // start or stop meanwhile.
    ring = std::move(it->second);
    g_rings.erase(it);
  }
  ring->stop.store(true);
  ring->thread.Join();
  *handle = -1;
  return kEngineOk;
}

}  // extern "C"
