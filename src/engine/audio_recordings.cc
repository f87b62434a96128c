// Recordings of a channel's playout, of the microphone and of the voice sent, as WAV files.
#include <algorithm>

#include "engine/audio_internal.h"
#include "engine/channel_access.h"
#include "engine/engine_codes.h"
#include "engine/engine_internal.h"

namespace qx::engine {

// Writes WAV files of a channel's playout, of the microphone and of the voice sent. Playout
// writers wait in a map for the playing path to find them, while each microphone recording has its
// own subscription whose callback writes. Recs().mu guards the writers and subscription ids; it is
// released around MicSubscribe and MicUnsubscribe because the callback takes it too. The shared
// object is never destroyed, so a late audio thread can still lock it at exit.
Recordings& Recs() {
  static Recordings* r = new Recordings();
  return *r;
}

void AudioShutdown() {
  {
    std::lock_guard<std::mutex> lock(Recs().mu);
    Recs().playout.clear();
  }
  MicShutdown();
  SpeakerShutdown();
}

}  // namespace qx::engine

using namespace qx::engine;

extern "C" {

int QXMedia_start_record_playout(int channel, const char* file) {
  if (!file || !*file) return kEngineBadArgument;
  if (!AudioChannel(channel)) return kEngineBadChannel;
  auto writer = std::make_unique<WavWriter>();
  if (!writer->Open(file, kMicRate, 1)) return kEngineFileFailed;
  std::lock_guard<std::mutex> lock(Recs().mu);
  // A second start on the same channel replaces the writer, which ends the earlier recording.
  Recs().playout[channel] = std::move(writer);
  return kEngineOk;
}

int QXMedia_stop_record_playout(int channel) {
  std::lock_guard<std::mutex> lock(Recs().mu);
  return Recs().playout.erase(channel) ? kEngineOk : kEngineBadChannel;
}

}  // extern "C"

// Helpers of the entry points below keep C++ linkage.
namespace {
int StartMicRecording(const char* file, bool send_voice) {
  if (!file || !*file) return kEngineBadArgument;
  auto writer = std::make_unique<WavWriter>();
  if (!writer->Open(file, kMicRate, 1)) return kEngineFileFailed;
  std::unique_lock<std::mutex> lock(Recs().mu);
  auto& slot = send_voice ? Recs().send_voice : Recs().microphone;
  int& subscription = send_voice ? Recs().send_subscription : Recs().mic_subscription;
  if (slot) return kEngineBusy;
  slot = std::move(writer);
  lock.unlock();
  int id = MicSubscribe([send_voice](const int16_t* samples, size_t frames) {
    std::vector<int16_t> frame(samples, samples + frames);
    // The voice sent follows mute, while the microphone recording keeps the real sound.
    if (send_voice && g_mute.load()) std::fill(frame.begin(), frame.end(), 0);
    std::lock_guard<std::mutex> lock(Recs().mu);
    auto& w = send_voice ? Recs().send_voice : Recs().microphone;
    // A frame that arrives after the stop finds the slot empty and is dropped.
    if (w) w->Write(frame.data(), frame.size());
  });
  lock.lock();
  subscription = id;
  return kEngineOk;
}

int StopMicRecording(bool send_voice) {
  std::unique_lock<std::mutex> lock(Recs().mu);
  int& subscription = send_voice ? Recs().send_subscription : Recs().mic_subscription;
  int id = subscription;
  // Taking the id and leaving -1 under the lock means a repeated stop does not unsubscribe twice.
  subscription = -1;
  lock.unlock();
  if (id >= 0) MicUnsubscribe(id);
  lock.lock();
  auto& slot = send_voice ? Recs().send_voice : Recs().microphone;
  bool had = slot != nullptr;
  slot.reset();
  return had ? kEngineOk : kEngineBadArgument;
}
}  // namespace

extern "C" {

int QXMedia_start_record_microphone(const char* file) { return StartMicRecording(file, false); }
int QXMedia_stop_record_microphone(void) { return StopMicRecording(false); }
int QXMedia_start_record_send_voice(const char* file) { return StartMicRecording(file, true); }
int QXMedia_stop_record_send_voice(void) { return StopMicRecording(true); }

}  // extern "C"
