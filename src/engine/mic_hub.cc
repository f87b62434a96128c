// The microphone hub: one source (test tone, WAV file or a real device through GStreamer) and
// any number of listeners.
#include <time.h>

#include <cmath>
#include <condition_variable>
#include <map>

#include "engine/audio_internal.h"
#include "engine/engine_codes.h"
#include "engine/engine_internal.h"
#include "engine/voice_codec.h"
#include "engine/wav_file.h"
#include "foundation/trace.h"

namespace qx::engine {

int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

namespace {

constexpr uint64_t kToneLeadInUs = 200000;

// The microphone: one source, any number of listeners, 20 ms frames at 48 kHz mono.
class MicHub {
 public:
  int Subscribe(PcmFn fn) {
    std::unique_lock<std::mutex> lock(mu_);
    int id = next_++;
    listeners_[id] = std::make_shared<PcmFn>(std::move(fn));
    if (!running_) StartLocked(lock);
    return id;
  }

  // After it returns the listener is not running and will not run again.
  void Unsubscribe(int id) {
    std::unique_lock<std::mutex> lock(mu_);
    listeners_.erase(id);
    if (listeners_.empty() && running_) StopLocked(lock);
    lock.unlock();
    std::lock_guard<std::mutex> delivering(deliver_mu_);
  }

  bool running() {
    std::lock_guard<std::mutex> lock(mu_);
    return running_;
  }

  bool LastStartFailed() {
    std::lock_guard<std::mutex> lock(mu_);
    return failed;
  }

  // Watchers hear of a microphone lost while it runs. After Unwatch returns the watcher is not
  // running and will not run again (a watcher may unwatch itself).
  int Watch(MicLostFn fn) {
    std::lock_guard<std::mutex> lock(mu_);
    int id = next_++;
    watchers_[id] = std::make_shared<MicLostFn>(std::move(fn));
    return id;
  }
  void Unwatch(int id) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      watchers_.erase(id);
    }
    std::lock_guard<std::recursive_mutex> firing(fire_mu_);
  }
  // The test microphone pulled out (true) or put back (false).
  void Unplug(bool out) {
    unplugged_ = out;
    if (!out) return;
    bool was_running;
    {
      std::lock_guard<std::mutex> lock(mu_);
      was_running = running_;
      if (running_) failed = true;
    }
    if (was_running) Lost(kMicLostReason);
  }

  void Shutdown() {
    std::unique_lock<std::mutex> lock(mu_);
    listeners_.clear();
    if (running_) StopLocked(lock);
  }

  std::atomic<unsigned> volume{255};
  std::atomic<int64_t> tone_onset_ns{0};
  bool failed = false;  // the last start found no microphone (mu)

 private:
  void StartLocked(std::unique_lock<std::mutex>& lock) {
    running_ = true;
    stop_ = false;
    failed = false;
    QXMediaTestDevices test = Engine::Get().TestDevices();
    if (test.enabled) {
      failed = unplugged_.load();
      WavData wav;
      bool have_wav = test.micWav && *test.micWav && ReadWav(test.micWav, &wav) && wav.channels == 1 &&
                      wav.rate == kMicRate && !wav.samples.empty();
      int hz = test.toneHz;
      double level = test.toneLevel;
      lock.unlock();
      thread_.Start("qx-test-mic", [this, hz, level, have_wav, wav = std::move(wav)] {
        TestSource(hz, level, have_wav ? &wav.samples : nullptr);
      });
      lock.lock();
      return;
    }
    real_ = std::make_shared<GstLine>();
    // A device that goes away while it records (pulled out, taken by the system) errors its line.
    real_->SetFailureFn([this] { DeviceLost(); });
    std::string description = std::string("audioconvert name=edge ! audioresample ! ") +
                              kRawCaps + " ! appsink name=sink sync=false";
    auto line = real_;
    lock.unlock();
    bool ok = StartWithDevice(line.get(), true, description, [this](GstSample* sample) {
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      GstMapInfo map;
      if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
      Deliver(reinterpret_cast<const int16_t*>(map.data), map.size / 2);
      gst_buffer_unmap(buffer, &map);
    }, "microphone");
    lock.lock();
    if (!ok) {
      QX_TRACE(TRACE_ERR, "no microphone could be opened");
      failed = true;
    }
  }

  void StopLocked(std::unique_lock<std::mutex>& lock) {
    stop_ = true;
    running_ = false;
    {
      std::lock_guard<std::mutex> wake(wait_mu_);
      wait_cv_.notify_all();
    }
    auto line = std::move(real_);
    lock.unlock();
    thread_.Join();
    if (line) line->Stop();
    lock.lock();
  }

  void TestSource(int hz, double level, const std::vector<int16_t>* wav) {
    std::vector<int16_t> frame(kMicFrame);
    uint64_t start = NowUs();
    uint64_t sample = 0;
    size_t wav_pos = 0;
    const uint64_t lead_in = kToneLeadInUs * kMicRate / 1000000;
    // The sine by rotation: exact at the start of each frame, one complex product per sample.
    const double step = 2 * M_PI * hz / kMicRate;
    const double cos_step = Cosine(step), sin_step = Sine(step);
    const double amplitude = level * 32767;
    const uint64_t period = static_cast<uint64_t>(kMicRate);  // hz is whole: the phase repeats every second
    for (uint64_t n = 0; !stop_.load(); ++n) {
      double re = 1, im = 0;
      if (!wav && sample >= lead_in) {
        const double phase = step * static_cast<double>((sample - lead_in) % period);
        re = Cosine(phase);
        im = Sine(phase);
      }
      for (size_t i = 0; i < kMicFrame; ++i, ++sample) {
        if (wav) {
          frame[i] = (*wav)[wav_pos];
          wav_pos = (wav_pos + 1) % wav->size();
        } else if (sample < lead_in) {
          frame[i] = 0;
        } else {
          const double v = amplitude * im;
          frame[i] = static_cast<int16_t>(v + (v >= 0 ? 0.5 : -0.5));
          const double next_re = re * cos_step - im * sin_step;
          im = im * cos_step + re * sin_step;
          re = next_re;
        }
      }
      if (!wav && sample >= lead_in && sample - kMicFrame < lead_in)
        tone_onset_ns.store(MonotonicNs());
      if (!unplugged_.load()) Deliver(frame.data(), frame.size());
      // Real time: frame n+1 is due 20 ms after frame n.
      uint64_t due = start + (n + 1) * 20000;
      uint64_t now = NowUs();
      if (due > now) {
        std::unique_lock<std::mutex> lock(wait_mu_);
        wait_cv_.wait_for(lock, std::chrono::microseconds(due - now), [this] { return stop_.load(); });
      }
    }
  }

  void Deliver(const int16_t* samples, size_t frames) {
    std::lock_guard<std::mutex> delivering(deliver_mu_);
    std::vector<std::shared_ptr<PcmFn>>& listeners = delivered_;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto& [id, fn] : listeners_) listeners.push_back(fn);
    }
    unsigned vol = volume.load();
    if (vol < 255) {
      scaled_.assign(samples, samples + frames);
      for (int16_t& s : scaled_) s = static_cast<int16_t>(s * static_cast<int>(vol) / 255);
      samples = scaled_.data();
    }
    for (auto& fn : listeners) (*fn)(samples, frames);
    listeners.clear();
  }

  void DeviceLost() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!running_) return;
      failed = true;
    }
    QX_TRACE(TRACE_ERR, "the microphone stopped recording");
    Lost(kMicLostReason);
  }

  void Lost(int reason) {
    std::lock_guard<std::recursive_mutex> firing(fire_mu_);
    std::vector<std::shared_ptr<MicLostFn>> watchers;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto& [id, fn] : watchers_) watchers.push_back(fn);
    }
    for (auto& fn : watchers) (*fn)(reason);
  }

  std::mutex mu_;
  std::mutex deliver_mu_;  // held while listeners run, so that Unsubscribe can wait for them
  // The frame's listeners and its scaled samples, kept from frame to frame (deliver_mu_).
  std::vector<std::shared_ptr<PcmFn>> delivered_;
  std::vector<int16_t> scaled_;
  std::recursive_mutex fire_mu_;  // held while watchers run, so that Unwatch can wait for them
  std::map<int, std::shared_ptr<PcmFn>> listeners_;
  std::map<int, std::shared_ptr<MicLostFn>> watchers_;
  std::atomic<bool> unplugged_{false};
  int next_ = 1;
  bool running_ = false;
  std::atomic<bool> stop_{false};
  std::mutex wait_mu_;
  std::condition_variable wait_cv_;
  Thread thread_;
  std::shared_ptr<GstLine> real_;
};

// The speaker: what every playing channel, the ring and PCM playback write, mixed. Each source

MicHub& Mic() {
  static MicHub* hub = new MicHub();
  return *hub;
}

}  // namespace

int MicSubscribe(PcmFn fn) { return Mic().Subscribe(std::move(fn)); }
bool MicFailed() { return Mic().LastStartFailed(); }
int MicWatch(MicLostFn fn) { return Mic().Watch(std::move(fn)); }
void MicUnwatch(int id) { Mic().Unwatch(id); }
void MicUnsubscribe(int id) { Mic().Unsubscribe(id); }
bool MicRunning() { return Mic().running(); }
void MicShutdown() { Mic().Shutdown(); }

}  // namespace qx::engine

using namespace qx::engine;

extern "C" {

int QXMedia_set_mic_volume(unsigned int volume) {
  if (volume > 255) return kEngineBadArgument;
  Mic().volume.store(volume);
  return kEngineOk;
}
int QXMedia_get_mic_volume(unsigned int* volume) {
  if (!volume) return kEngineBadArgument;
  *volume = Mic().volume.load();
  return kEngineOk;
}

int64_t QXEngineTest_mic_tone_onset_ns(void) { return Mic().tone_onset_ns.load(); }
void QXEngineTest_unplug_microphone(bool unplugged) { Mic().Unplug(unplugged); }
void QXEngineTest_reset_onsets(void) {
  Mic().tone_onset_ns.store(0);
  ResetSpeakerOnset();
}

}  // extern "C"
