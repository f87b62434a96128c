// The speaker mix and its way out: a WAV file (test devices) or the selected device.
#include <algorithm>
#include <deque>
#include <map>

#include "engine/audio_internal.h"
#include "engine/engine_codes.h"
#include "engine/engine_internal.h"
#include "engine/wav_file.h"
#include "foundation/trace.h"

namespace qx::engine {

namespace {

// The speaker: what every playing channel, the ring and PCM playback write, mixed. Each source
// writes at its own pace; a source's samples land at its own position in the mix, and the mix
// goes out as far as every live source has filled it. One source alone goes out as it comes.
class Speaker {
 public:
  void Write(uintptr_t source, const int16_t* samples, size_t frames) {
    const int64_t now = MonotonicNs();
    std::lock_guard<std::mutex> lock(mu_);
    // A source that has gone quiet holds nobody back.
    for (auto it = sources_.begin(); it != sources_.end();)
      it = (it->first != source && now - it->second.last_ns > kIdleNs) ? sources_.erase(it) : std::next(it);
    Source& src = sources_.try_emplace(source, Source{emitted_, now}).first->second;
    if (src.pos < emitted_) src.pos = emitted_;  // it fell out of the mix; it rejoins at its end
    if (sources_.size() == 1 && mix_.empty()) {
      // One source alone goes straight out.
      src.pos += static_cast<int64_t>(frames);
      src.last_ns = now;
      Emit(samples, frames);
      return;
    }
    const size_t at = static_cast<size_t>(src.pos - emitted_);
    if (mix_.size() < at + frames) mix_.resize(at + frames, 0);
    for (size_t i = 0; i < frames; ++i) mix_[at + i] += samples[i];
    src.pos += static_cast<int64_t>(frames);
    src.last_ns = now;

    int64_t ready = static_cast<int64_t>(mix_.size());
    for (const auto& entry : sources_) ready = std::min(ready, entry.second.pos - emitted_);
    // A source far behind the others (a stalled decoder) cannot hold the speaker for long.
    ready = std::max(ready, static_cast<int64_t>(mix_.size()) - kMaxBacklog);
    if (ready <= 0) return;
    const size_t n = static_cast<size_t>(ready);
    mixed_.resize(n);
    for (size_t i = 0; i < n; ++i) mixed_[i] = static_cast<int16_t>(std::clamp(mix_[i], -32768, 32767));
    mix_.erase(mix_.begin(), mix_.begin() + static_cast<std::ptrdiff_t>(n));
    Emit(mixed_.data(), n);
  }

  void Shutdown() {
    std::shared_ptr<GstLine> line;
    {
      std::lock_guard<std::mutex> lock(mu_);
      wav_.Close();
      path_.clear();
      sources_.clear();
      mix_.clear();
      emitted_ = 0;
      line = std::move(real_);
    }
    if (line) line->Stop();
  }

  std::atomic<unsigned> volume{255};
  std::atomic<int64_t> onset_ns{0};

 private:
  struct Source {
    int64_t pos;  // the frame of the mix its next sample lands on
    int64_t last_ns;
  };
  static constexpr int64_t kIdleNs = 100'000'000;
  static constexpr int64_t kMaxBacklog = kMicRate / 4;  // frames

  // Sends frames taken off the mix to the device; mu_ held.
  void Emit(const int16_t* samples, size_t frames) {
    out_.resize(frames);
    const int vol = static_cast<int>(volume.load());
    for (size_t i = 0; i < frames; ++i) out_[i] = vol < 255 ? static_cast<int16_t>(samples[i] * vol / 255) : samples[i];
    emitted_ += static_cast<int64_t>(frames);
    if (onset_ns.load() == 0)
      for (int16_t s : out_)
        if (s > 1000 || s < -1000) {
          onset_ns.store(MonotonicNs());
          break;
        }
    QXMediaTestDevices test = Engine::Get().TestDevices();
    if (test.enabled) {
      std::string path = test.speakerWav ? test.speakerWav : "";
      if (path.empty()) return;
      if (path != path_ || !wav_.is_open()) {
        path_ = path;
        if (!wav_.Open(path, kMicRate, 1)) QX_TRACE(TRACE_ERR, "speaker file cannot be written");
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
  std::map<uintptr_t, Source> sources_;
  std::deque<int32_t> mix_;  // from frame emitted_ on
  int64_t emitted_ = 0;
  std::vector<int16_t> mixed_, out_;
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
