// What the audio files share: the hubs' raw format, the selected devices, the mute switch and
// the recordings.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/engine_internal.h"
#include "engine/wav_file.h"

namespace qx::engine {

constexpr char kRawCaps[] =
    "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1";

int64_t MonotonicNs();

// A pipeline whose first (or last) element is the selected device, or autoaudiosrc/sink.
// `rest` begins (or ends) at the element named "edge".
bool StartWithDevice(GstLine* line, bool source, const std::string& rest, GstLine::SampleFn fn,
                     const char* what);

extern std::atomic<bool> g_mute;

// Recordings of a channel's playout, of the microphone and of the voice sent.
struct Recordings {
  std::mutex mu;
  std::map<int, std::unique_ptr<WavWriter>> playout;
  std::unique_ptr<WavWriter> microphone, send_voice;
  int mic_subscription = -1, send_subscription = -1;
};
Recordings& Recs();

void MicShutdown();
void SpeakerShutdown();
void ResetSpeakerOnset();

}  // namespace qx::engine
