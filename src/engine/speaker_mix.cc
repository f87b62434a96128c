// The speaker: the mix of every source, and its way out to a WAV file (test devices) or the
// selected device.
#include "engine/speaker_mix.h"

#include <algorithm>

#include "engine/audio_internal.h"
#include "engine/engine_codes.h"
#include "engine/engine_internal.h"
#include "engine/wav_file.h"
#include "foundation/trace.h"
#include "platform/clock.h"

namespace qx::engine {

void SpeakerMix::Write(uintptr_t source, const int16_t* samples, size_t frames, const Out& out) {
  const uint64_t now = MonotonicUs();
  for (auto it = sources_.begin(); it != sources_.end();)
    it = (it->first != source && UsSince(now, it->second.last_us) >= kQuietUs) ? sources_.erase(it) : std::next(it);
  Source& src = sources_.try_emplace(source, Source{emitted_, now}).first->second;
  if (src.pos < emitted_) src.pos = emitted_;  // it fell out of the mix; it rejoins at its end
  src.last_us = now;
  if (sources_.size() == 1 && mix_.empty()) {
    src.pos += static_cast<int64_t>(frames);
    emitted_ += static_cast<int64_t>(frames);
    out(samples, frames);
    return;
  }
  const size_t at = static_cast<size_t>(src.pos - emitted_);
  if (mix_.size() < at + frames) mix_.resize(at + frames, 0);
  for (size_t i = 0; i < frames; ++i) mix_[at + i] += samples[i];
  src.pos += static_cast<int64_t>(frames);

  int64_t ready = static_cast<int64_t>(mix_.size());
  for (const auto& entry : sources_) ready = std::min(ready, entry.second.pos - emitted_);
  ready = std::max(ready, static_cast<int64_t>(mix_.size()) - max_backlog_);
  if (ready <= 0) return;
  const size_t n = static_cast<size_t>(ready);
  mixed_.resize(n);
  for (size_t i = 0; i < n; ++i) mixed_[i] = static_cast<int16_t>(std::clamp(mix_[i], -32768, 32767));
  mix_.erase(mix_.begin(), mix_.begin() + static_cast<std::ptrdiff_t>(n));
  emitted_ += static_cast<int64_t>(n);
  out(mixed_.data(), n);
}

void SpeakerMix::Clear() {
  sources_.clear();
  mix_.clear();
  emitted_ = 0;
}

namespace {

// The speaker: the mix of what every playing channel, the ring and PCM playback write, to a
// WAV file (test devices) or the selected device.
class Speaker {
 public:
  void Write(uintptr_t source, const int16_t* samples, size_t frames) {
    std::lock_guard<std::mutex> lock(mu_);
    mix_.Write(source, samples, frames, [this](const int16_t* s, size_t n) { Emit(s, n); });
  }

  void Flush() {
    std::lock_guard<std::mutex> lock(mu_);
    wav_.Flush();
  }

  void Shutdown() {
    std::shared_ptr<GstLine> line;
    {
      std::lock_guard<std::mutex> lock(mu_);
      wav_.Close();
      path_.clear();
      mix_.Clear();
      line = std::move(real_);
    }
    if (line) line->Stop();
  }

  std::atomic<unsigned> volume{255};
  std::atomic<int64_t> onset_ns{0};

 private:
  // Sends frames taken off the mix to the device; mu_ held.
  void Emit(const int16_t* samples, size_t frames) {
    out_.resize(frames);
    const int vol = static_cast<int>(volume.load());
    for (size_t i = 0; i < frames; ++i) out_[i] = vol < 255 ? static_cast<int16_t>(samples[i] * vol / 255) : samples[i];
    if (onset_ns.load() == 0)
      for (int16_t s : out_)
        if (s > 1000 || s < -1000) {
          onset_ns.store(MonotonicNs());
          break;
        }
    QXMediaTestDevices test = Engine::Get().TestDevices();
    if (test.enabled) {
      const char* path = test.speakerWav ? test.speakerWav : "";
      if (!*path) return;
      if (path_ != path || !wav_.is_open()) {
        path_ = path;
        // A tenth of a second written behind: one write for five frames.
        if (!wav_.Open(path_, kMicRate, 1, kMicRate / 10)) QX_TRACE(TRACE_ERR, "speaker file cannot be written");
      }
      wav_.Write(out_.data(), out_.size());
      return;
    }
    if (!real_) {
      real_ = std::make_shared<GstLine>();
      // The echo probe lets the echo canceller of the microphone path hear the speaker.
      std::string description = std::string("appsrc name=src is-live=true format=time "
                                            "do-timestamp=true caps=") +
                                kRawCaps + " ! audioconvert ! audioresample ! " +
                                (HaveElements({"webrtcechoprobe"}) ? "webrtcechoprobe name=qxprobe ! " : "") +
                                "audioconvert name=edge";
      if (!StartWithDevice(real_.get(), false, description, nullptr, "speaker")) {
        real_.reset();
        return;
      }
    }
    // The appsrc never blocks, and pushing under the lock keeps the mix in order.
    real_->Push(out_.data(), out_.size() * 2);
  }

  std::mutex mu_;
  SpeakerMix mix_{kMicRate};
  std::vector<int16_t> out_;
  WavWriter wav_;
  std::string path_;
  std::shared_ptr<GstLine> real_;
};

Speaker& TheSpeaker() {
  static Speaker* speaker = new Speaker();
  return *speaker;
}

}  // namespace

void SpeakerWrite(uintptr_t source, const int16_t* samples, size_t frames) {
  TheSpeaker().Write(source, samples, frames);
}
void SpeakerFlush() { TheSpeaker().Flush(); }
void SpeakerShutdown() { TheSpeaker().Shutdown(); }
void ResetSpeakerOnset() { TheSpeaker().onset_ns.store(0); }

}  // namespace qx::engine

using namespace qx::engine;

extern "C" {

int QXMedia_set_speaker_volume(unsigned int volume) {
  if (volume > 255) return kEngineBadArgument;
  TheSpeaker().volume.store(volume);
  return kEngineOk;
}
int QXMedia_get_speaker_volume(unsigned int* volume) {
  if (!volume) return kEngineBadArgument;
  *volume = TheSpeaker().volume.load();
  return kEngineOk;
}

int64_t QXEngineTest_speaker_onset_ns(void) { return TheSpeaker().onset_ns.load(); }

}  // extern "C"
