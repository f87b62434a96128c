// Audio: the microphone hub (test tone, WAV file or a real device through GStreamer), the
// speaker (WAV file or a real device), each channel's send and receive pipelines, the PCM
// device interface, recordings and the ring player.
#include <gst/audio/audio.h>
#include <strings.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <condition_variable>
#include <cstring>
#include <random>
#include <thread>

#include "engine/audio_device.h"
#include "engine/engine_codes.h"
#include "engine/engine_internal.h"
#include "engine/voice_codec.h"
#include "engine/wav_file.h"
#include "foundation/trace.h"

namespace qx::engine {

namespace {

// The test tone follows 200 ms of silence, which at 48 kHz is 9600 samples, or ten frames of 20
// ms.
constexpr uint64_t kToneLeadInUs = 200000;
// Both hubs carry this format: one channel of 16-bit samples, so a frame is two bytes. The byte
// counts of mapped buffers are halved, and frame counts doubled, on that footing.
constexpr char kRawCaps[] =
    "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1";

int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Devices the host selected (real devices only; the test devices stand alone).
std::mutex g_device_mu;
// Null stands for the automatic element. A pointer that is set holds a device reference of its
// own, which SelectDevice releases when it replaces it.
GstDevice* g_mic_device = nullptr;
GstDevice* g_speaker_device = nullptr;

// A pipeline whose first (or last) element is the selected device, or autoaudiosrc/sink.
// `rest` begins (or ends) at the element named "edge".
bool StartWithDevice(GstLine* line, bool source, const std::string& rest, GstLine::SampleFn fn,
                     const char* what) {
  // A reference is taken under the lock so that SelectDevice can swap or release the global
  // pointer while the pipeline is still being built with the old device.
  GstDevice* device = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_device_mu);
    device = source ? g_mic_device : g_speaker_device;
    if (device) gst_object_ref(device);
  }
  // Without a selected device the automatic element goes into the description as text, before
  // `rest` for a source and after it for a sink.
  if (!device) {
    std::string d = source ? "autoaudiosrc ! " + rest : rest + " ! autoaudiosink";
    return line->Start(d, std::move(fn), what);
  }
  // With a selected device the description leaves one end open. This callback makes the device's
  // own element, hands it to the pipeline's bin, which then owns it, and links it to "edge" in the
  // direction of the data.
  bool ok = line->Start(rest, std::move(fn), what, [device, source](GstLine& l) {
    GstElement* element = gst_device_create_element(device, nullptr);
    GstElement* edge = l.Find("edge");
    if (element && edge) {
      gst_bin_add(GST_BIN(l.pipeline()), element);
      if (source)
        gst_element_link(element, edge);
      else
        gst_element_link(edge, element);
    }
    if (edge) gst_object_unref(edge);
  });
  gst_object_unref(device);
  return ok;
}

// The microphone: one source, any number of listeners, 20 ms frames at 48 kHz mono.
class MicHub {
 public:
  // Adds a listener and opens the source for the first one. StartLocked sets running_ before it
  // lets go of the lock, so a second subscriber arriving meanwhile just joins the list and does
  // not open the microphone twice.
  int Subscribe(PcmFn fn) {
    std::unique_lock<std::mutex> lock(mu_);
    int id = next_++;
    listeners_[id] = std::make_shared<PcmFn>(std::move(fn));
    if (!running_) StartLocked(lock);
    return id;
  }

  // After it returns the listener is not running and will not run again.
  void Unsubscribe(int id) {
    // The last listener to leave closes the source. Must not be called from inside a listener:
    // delivery holds deliver_mu_, which is not recursive, and stopping joins the thread that
    // delivers.
    std::unique_lock<std::mutex> lock(mu_);
    listeners_.erase(id);
    if (listeners_.empty() && running_) StopLocked(lock);
    lock.unlock();
    // Deliver may have copied the listener out before the erase. Passing through this lock waits
    // for that round to end, and later rounds no longer find the entry.
    std::lock_guard<std::mutex> delivering(deliver_mu_);
  }

  // Tells whether the hub has been started, not whether sound arrives: it stays true after a
  // device failed to open. LastStartFailed gives the other half.
  bool running() {
    std::lock_guard<std::mutex> lock(mu_);
    return running_;
  }

  // Also true once a running microphone was lost, since DeviceLost and Unplug set the same flag.
  // The next start clears it.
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
    // Taken after mu_ has been released, because Lost takes these two locks in the opposite order,
    // fire_mu_ first and mu_ inside it. Holding mu_ while waiting here could deadlock.
    std::lock_guard<std::recursive_mutex> firing(fire_mu_);
  }
  // The test microphone pulled out (true) or put back (false).
  void Unplug(bool out) {
    // The test source keeps its rhythm while unplugged and just skips the delivery, so putting the
    // microphone back lets frames flow again without a restart.
    unplugged_ = out;
    if (!out) return;
    bool was_running;
    {
      std::lock_guard<std::mutex> lock(mu_);
      was_running = running_;
      if (running_) failed = true;
    }
    // Called with mu_ free: Lost locks it again, and the watchers may call back into the hub.
    if (was_running) Lost(kMicLostReason);
  }

  void Shutdown() {
    std::unique_lock<std::mutex> lock(mu_);
    listeners_.clear();
    if (running_) StopLocked(lock);
  }

  // From 0 to 255, where 255 passes samples through unchanged. It is read once per frame, so a
  // change is heard from the next frame on.
  std::atomic<unsigned> volume{255};
  std::atomic<int64_t> tone_onset_ns{0};
  bool failed = false;  // the last start found no microphone (mu)

 private:
  // Expects mu_ held and returns with it held, but releases it while the thread or the pipeline
  // starts, since the source's first frame needs mu_ in Deliver. State read before the gap may
  // have changed after it.
  void StartLocked(std::unique_lock<std::mutex>& lock) {
    running_ = true;
    stop_ = false;
    failed = false;
    QXMediaTestDevices test = Engine::Get().TestDevices();
    if (test.enabled) {
      failed = unplugged_.load();
      WavData wav;
      // The file is used when it is mono, at the hub's rate and not empty. Otherwise the source
      // falls back to the tone; nothing is resampled here.
      bool have_wav = test.micWav && *test.micWav && ReadWav(test.micWav, &wav) && wav.channels == 1 &&
                      wav.rate == kMicRate && !wav.samples.empty();
      int hz = test.toneHz;
      double level = test.toneLevel;
      lock.unlock();
      // The closure owns the samples, so the pointer it hands to TestSource stays valid for as
      // long as the thread runs.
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
    // A second owner for the time without the lock: StopLocked may move real_ away while the
    // device is still opening.
    auto line = real_;
    lock.unlock();
    bool ok = StartWithDevice(line.get(), true, description, [this](GstSample* sample) {
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      GstMapInfo map;
      if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
      // The caps fix 16-bit mono, so half the bytes is the frame count: 1920 bytes are 960 frames,
      // or 20 ms.
      Deliver(reinterpret_cast<const int16_t*>(map.data), map.size / 2);
      gst_buffer_unmap(buffer, &map);
    }, "microphone");
    lock.lock();
    // running_ stays true after a failure, so further subscribers do not try the device again. A
    // new attempt comes after the last listener has left and another subscribes.
    if (!ok) {
      QX_TRACE(TRACE_ERR, "no microphone could be opened");
      failed = true;
    }
  }

  // Like StartLocked, it is entered and left with mu_ held and gives it up in between. By then
  // running_ is false, so a line error arriving during the stop is ignored by DeviceLost.
  void StopLocked(std::unique_lock<std::mutex>& lock) {
    stop_ = true;
    running_ = false;
    {
      // TestSource checks stop_ under wait_mu_ before it sleeps. Notifying under the same lock
      // means the wake-up cannot fall between that check and the sleep.
      std::lock_guard<std::mutex> wake(wait_mu_);
      wait_cv_.notify_all();
    }
    auto line = std::move(real_);
    // The source takes mu_ in Deliver, so joining it with the lock held would never finish.
    lock.unlock();
    thread_.Join();
    if (line) line->Stop();
    lock.lock();
  }

  // Produces one frame per turn, from the file in a loop or as silence followed by a sine, until
  // stop_ is set.
  void TestSource(int hz, double level, const std::vector<int16_t>* wav) {
    std::vector<int16_t> frame(kMicFrame);
    uint64_t start = NowUs();
    uint64_t sample = 0;
    size_t wav_pos = 0;
    const uint64_t lead_in = kToneLeadInUs * kMicRate / 1000000;
    // The sine by rotation: exact at the start of each frame, one complex product per sample.
    const double step = 2 * M_PI * hz / kMicRate;
    // The pair (re, im) is a point on the unit circle. Multiplying it by this fixed rotation moves
    // it one sample on, which spares a sine call for each sample.
    const double cos_step = std::cos(step), sin_step = std::sin(step);
    const double amplitude = level * 32767;
    // After 48000 samples a whole number of cycles has passed, so the position can be reduced
    // modulo one second without a jump. This keeps the angle small however long the tone runs.
    const uint64_t period = static_cast<uint64_t>(kMicRate);  // hz is whole: the phase repeats every second
    for (uint64_t n = 0; !stop_.load(); ++n) {
      double re = 1, im = 0;
      // The angle is worked out afresh for each frame, so the rounding errors of the rotation last
      // 960 samples at most instead of adding up.
      if (!wav && sample >= lead_in) {
        const double phase = step * static_cast<double>((sample - lead_in) % period);
        re = std::cos(phase);
        im = std::sin(phase);
      }
      for (size_t i = 0; i < kMicFrame; ++i, ++sample) {
        if (wav) {
          frame[i] = (*wav)[wav_pos];
          wav_pos = (wav_pos + 1) % wav->size();
        } else if (sample < lead_in) {
          frame[i] = 0;
        } else {
          const double v = amplitude * im;
          // Rounds to the nearest sample, halves away from zero: 10.6 becomes 11 and -10.6 becomes
          // -11, where a bare cast would give 10 and -10. A level of at most 1 keeps the value
          // within 16 bits.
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
      // Due times are counted from the start, so a late wake-up does not push later frames back.
      // If frame 0 is done 3000 us after the start, the wait is 17000 us; a loop that is behind
      // skips the wait and catches up.
      uint64_t now = NowUs();
      if (due > now) {
        std::unique_lock<std::mutex> lock(wait_mu_);
        wait_cv_.wait_for(lock, std::chrono::microseconds(due - now), [this] { return stop_.load(); });
      }
    }
  }

  // Runs on the source's thread. deliver_mu_ is held for the whole round and mu_ just while the
  // list is copied, so a listener can be added while others run. The shared pointers keep a
  // function alive if its entry is erased meanwhile.
  void Deliver(const int16_t* samples, size_t frames) {
    std::lock_guard<std::mutex> delivering(deliver_mu_);
    std::vector<std::shared_ptr<PcmFn>> listeners;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto& [id, fn] : listeners_) listeners.push_back(fn);
    }
    unsigned vol = volume.load();
    std::vector<int16_t> scaled;
    // Scaling works on a copy because the samples may lie in a buffer mapped for reading. At
    // volume 128 a sample of 1000 becomes 1000 * 128 / 255 = 501.
    if (vol < 255) {
      scaled.assign(samples, samples + frames);
      for (int16_t& s : scaled) s = static_cast<int16_t>(s * static_cast<int>(vol) / 255);
      samples = scaled.data();
    }
    for (auto& fn : listeners) (*fn)(samples, frames);
  }

  void DeviceLost() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // A line may still report an error while it is being closed on purpose. That is not a lost
      // microphone, so the watchers are not told.
      if (!running_) return;
      failed = true;
    }
    QX_TRACE(TRACE_ERR, "the microphone stopped recording");
    Lost(kMicLostReason);
  }

  // Copies the watchers under mu_ and calls them without it. The recursive fire_mu_ stays held,
  // which lets a watcher call Unwatch on its own thread while other threads wait for the round to
  // end.
  void Lost(int reason) {
    std::lock_guard<std::recursive_mutex> firing(fire_mu_);
    std::vector<std::shared_ptr<MicLostFn>> watchers;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto& [id, fn] : watchers_) watchers.push_back(fn);
    }
    for (auto& fn : watchers) (*fn)(reason);
  }

  // The innermost of the hub's locks: Deliver takes it inside deliver_mu_ and Lost inside
  // fire_mu_. Release it before waiting for either of those.
  std::mutex mu_;
  std::mutex deliver_mu_;  // held while listeners run, so that Unsubscribe can wait for them
  std::recursive_mutex fire_mu_;  // held while watchers run, so that Unwatch can wait for them
  std::map<int, std::shared_ptr<PcmFn>> listeners_;
  std::map<int, std::shared_ptr<MicLostFn>> watchers_;
  std::atomic<bool> unplugged_{false};
  // Listeners and watchers draw their ids from the same counter. It starts at 1, which leaves -1
  // free to mean no subscription.
  int next_ = 1;
  bool running_ = false;
  std::atomic<bool> stop_{false};
  std::mutex wait_mu_;
  std::condition_variable wait_cv_;
  Thread thread_;
  std::shared_ptr<GstLine> real_;
};

// The speaker: what every playing channel, the ring and PCM playback write, mixed. Each source
// writes at its own pace; a source's samples land at its own position in the mix, and the mix
// goes out as far as every live source has filled it. One source alone goes out as it comes.
class Speaker {
 public:
  // Places the samples at the source's own position and sends on the part of the mix that is
  // complete. Sources are told apart by the key alone, so a writer must keep using the same one.
  void Write(uintptr_t source, const int16_t* samples, size_t frames) {
    const int64_t now = MonotonicNs();
    std::lock_guard<std::mutex> lock(mu_);
    // A source that has gone quiet holds nobody back.
    for (auto it = sources_.begin(); it != sources_.end();)
      it = (it->first != source && now - it->second.last_ns > kIdleNs) ? sources_.erase(it) : std::next(it);
    // A new source starts at the first frame not yet sent, so its sound is added to what is
    // already waiting instead of being queued behind it.
    Source& src = sources_.try_emplace(source, Source{emitted_, now}).first->second;
    if (src.pos < emitted_) src.pos = emitted_;  // it fell out of the mix; it rejoins at its end
    // The short cut needs an empty mix as well. With samples of a departed source still waiting,
    // going straight out would play this source's frames ahead of them.
    if (sources_.size() == 1 && mix_.empty()) {
      // One source alone goes straight out.
      src.pos += static_cast<int64_t>(frames);
      src.last_ns = now;
      Emit(samples, frames);
      return;
    }
    // Positions count frames since the last Shutdown, while mix_ begins at emitted_. With emitted_
    // at 9600 and the source at 10560, its samples land at index 960.
    const size_t at = static_cast<size_t>(src.pos - emitted_);
    if (mix_.size() < at + frames) mix_.resize(at + frames, 0);
    // Sums are kept in 32 bits and clamped on the way out. Loud sources therefore add up correctly
    // here and are limited once, after all of them are in.
    for (size_t i = 0; i < frames; ++i) mix_[at + i] += samples[i];
    src.pos += static_cast<int64_t>(frames);
    src.last_ns = now;

    // What every source has filled is complete. If one source is 1920 frames past emitted_ and
    // another 960, then 960 go out and the first one's other 960 wait for the second.
    int64_t ready = static_cast<int64_t>(mix_.size());
    for (const auto& entry : sources_) ready = std::min(ready, entry.second.pos - emitted_);
    // A source far behind the others (a stalled decoder) cannot hold the speaker for long.
    ready = std::max(ready, static_cast<int64_t>(mix_.size()) - kMaxBacklog);
    // The result can be negative, because a source that the backlog limit left behind still has a
    // position below emitted_.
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
      // Positions have a meaning only relative to emitted_, so the sources, the mix and the
      // counter are reset together. The hub stays usable: the next Emit opens the file or the
      // device again.
      std::lock_guard<std::mutex> lock(mu_);
      wav_.Close();
      path_.clear();
      sources_.clear();
      mix_.clear();
      emitted_ = 0;
      line = std::move(real_);
    }
    // Stopped outside the lock, so that writers on other threads do not wait for the device to
    // close.
    if (line) line->Stop();
  }

  std::atomic<unsigned> volume{255};
  std::atomic<int64_t> onset_ns{0};

 private:
  struct Source {
    int64_t pos;  // the frame of the mix its next sample lands on
    int64_t last_ns;
  };
  // Equal to five frames of 20 ms, so ordinary jitter between writers does not drop a source from
  // the mix.
  static constexpr int64_t kIdleNs = 100'000'000;
  static constexpr int64_t kMaxBacklog = kMicRate / 4;  // frames

  // Sends frames taken off the mix to the device; mu_ held.
  void Emit(const int16_t* samples, size_t frames) {
    out_.resize(frames);
    const int vol = static_cast<int>(volume.load());
    for (size_t i = 0; i < frames; ++i) out_[i] = vol < 255 ? static_cast<int16_t>(samples[i] * vol / 255) : samples[i];
    // Advances on the direct path too, where Write moves the source by the same amount. That keeps
    // a lone source level with emitted_ when a second one joins.
    emitted_ += static_cast<int64_t>(frames);
    // Stores the time of the first sample beyond 1000 either way, measured after the volume is
    // applied. Once set it stays until it is put back to zero.
    if (onset_ns.load() == 0)
      for (int16_t s : out_)
        if (s > 1000 || s < -1000) {
          onset_ns.store(MonotonicNs());
          break;
        }
    QXMediaTestDevices test = Engine::Get().TestDevices();
    if (test.enabled) {
      std::string path = test.speakerWav ? test.speakerWav : "";
      // With test devices on and no file named, the sound is dropped, though the mix and the onset
      // time have still moved on.
      if (path.empty()) return;
      // A changed path closes the chapter on the old file and opens the new one. A file that could
      // not be opened is tried again at the next write.
      if (path != path_ || !wav_.is_open()) {
        path_ = path;
        if (!wav_.Open(path, kMicRate, 1)) QX_TRACE(TRACE_ERR, "speaker file cannot be written");
      }
      wav_.Write(out_.data(), out_.size());
      return;
    }
    // The device is opened by the first sound to reach it. After a failure real_ is cleared again,
    // so each later write makes a new attempt.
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

// The hub is allocated once and not destroyed at exit, so no static destructor can pull it from
// under a source thread that is still delivering. TheSpeaker and Recs follow the same pattern.
MicHub& Mic() {
  static MicHub* hub = new MicHub();
  return *hub;
}

Speaker& TheSpeaker() {
  static Speaker* speaker = new Speaker();
  return *speaker;
}

// Muting replaces samples with zeros and does not stop the frames, so encoders and recordings keep
// their timing.
std::atomic<bool> g_mute{false};
std::atomic<bool> g_loudspeaker{false};

// Audio processing of the microphone path (webrtcdsp), and the voice changer per channel.
struct Processing {
  bool agc = false, ec = false, ns = false;
  int agc_mode = 2, ec_mode = 2, ns_mode = 2;
};
std::mutex g_processing_mu;
Processing g_processing;

// Returns a piece of pipeline text with its leading separator, or an empty string when there is
// nothing to do. StartAudioSend relies on the empty result to choose the path without a pipeline.
std::string ProcessingStage() {
  Processing p;
  {
    std::lock_guard<std::mutex> lock(g_processing_mu);
    p = g_processing;
  }
  // Echo cancelling needs the probe element that Speaker::Emit puts into the real speaker's
  // pipeline under the name qxprobe. The test speaker has no such pipeline, so the stage leaves it
  // out there.
  bool echo = p.ec && !Engine::Get().TestDevices().enabled && HaveElements({"webrtcechoprobe"});
  if (!p.agc && !echo && !p.ns) return "";
  // Without the plugin the voice is sent unprocessed; the send does not fail.
  if (!HaveElements({"webrtcdsp"})) return "";
  // Indexed by the mode, with 0 and 1 sharing the lowest level. A mode of 3 gives "high", and one
  // outside 0 to 4 gives "moderate".
  static const char* kNsLevels[] = {"low", "low", "moderate", "high", "very-high"};
  std::string stage = " ! webrtcdsp echo-cancel=" + std::string(echo ? "true probe=qxprobe" : "false") +
                      " noise-suppression=" + (p.ns ? "true" : "false") +
                      " noise-suppression-level=" + kNsLevels[p.ns_mode >= 0 && p.ns_mode <= 4 ? p.ns_mode : 2] +
                      " gain-control=" + (p.agc ? "true" : "false") +
                      " gain-control-mode=" + (p.agc_mode == 3 ? "fixed-digital" : "adaptive-digital") +
                      " ! audioconvert";
  return stage;
}

// Recordings of a channel's playout, of the microphone and of the voice sent.
struct Recordings {
  // Guards the writers and the two ids. Frame callbacks take it too, so it must not be held while
  // waiting for a microphone delivery to end.
  std::mutex mu;
  std::map<int, std::unique_ptr<WavWriter>> playout;
  std::unique_ptr<WavWriter> microphone, send_voice;
  int mic_subscription = -1, send_subscription = -1;
};
Recordings& Recs() {
  static Recordings* r = new Recordings();
  return *r;
}

bool IsCodec(const QXAudioCodec& c, const char* name) { return strcasecmp(c.plname, name) == 0; }

}  // namespace

int MicSubscribe(PcmFn fn) { return Mic().Subscribe(std::move(fn)); }
bool MicFailed() { return Mic().LastStartFailed(); }
int MicWatch(MicLostFn fn) { return Mic().Watch(std::move(fn)); }
void MicUnwatch(int id) { Mic().Unwatch(id); }
void MicUnsubscribe(int id) { Mic().Unsubscribe(id); }
bool MicRunning() { return Mic().running(); }
// The source is just a key: channels pass their id and playback objects their own address, and
// each distinct key gets its own place in the mix.
void SpeakerWrite(uintptr_t source, const int16_t* samples, size_t frames) {
  TheSpeaker().Write(source, samples, frames);
}

void AudioShutdown() {
  {
    // Released before the hubs stop, because stopping the microphone waits for its thread, which
    // may be in a recording listener that wants this lock.
    std::lock_guard<std::mutex> lock(Recs().mu);
    Recs().playout.clear();
  }
  Mic().Shutdown();
  TheSpeaker().Shutdown();
}

// Turns a codec into three pieces of pipeline text. The encode part ends in the payloader, the
// decode part starts with an element named "depay" that the receive pipeline looks up, and the
// caps describe the incoming packets. False means the codec name is unknown.
bool AudioPipelineParts(const QXAudioCodec& codec, std::string* encode, std::string* decode,
                        std::string* rtp_caps) {
  int pt = codec.pltype;
  // The payloaders count in nanoseconds: 20 ms becomes 20000000. Giving the same value as minimum,
  // maximum and multiple holds every packet to that length.
  std::string ptime = std::to_string(static_cast<int64_t>(PacketMs(codec)) * 1000000);
  std::string frame = " min-ptime=" + ptime + " max-ptime=" + ptime + " ptime-multiple=" + ptime;
  std::string p = " pt=" + std::to_string(pt);
  if (IsCodec(codec, "PCMU")) {
    *encode = "audioresample ! audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay" + p + frame;
    *decode = "rtppcmudepay name=depay ! mulawdec";
    *rtp_caps = "application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU";
  } else if (IsCodec(codec, "PCMA")) {
    *encode = "audioresample ! audio/x-raw,rate=8000,channels=1 ! alawenc ! rtppcmapay" + p + frame;
    *decode = "rtppcmadepay name=depay ! alawdec";
    *rtp_caps = "application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMA";
  } else if (IsCodec(codec, "G729")) {
    *encode = "audioresample ! audio/x-raw,rate=8000,channels=1 ! qxg729enc ! rtpg729pay" + p + frame;
    *decode = "rtpg729depay name=depay ! qxg729dec";
    *rtp_caps = "application/x-rtp,media=audio,clock-rate=8000,encoding-name=G729";
  } else if (IsCodec(codec, "opus")) {
    // Other rates are encoded at 48 kHz. The RTP clock in the caps below stays at 48000 whatever
    // is chosen here, as RTP requires for Opus.
    int rate = codec.plfreq == 8000 || codec.plfreq == 16000 ? codec.plfreq : 48000;
    // A rate set in the codec wins. Otherwise the default follows the sampling rate, for example
    // 24000 bit/s at 16 kHz.
    int bitrate = codec.rate > 0 ? codec.rate : (rate == 8000 ? 16000 : rate == 16000 ? 24000 : 32000);
    *encode = "audioresample ! audio/x-raw,rate=" + std::to_string(rate) +
              ",channels=1 ! opusenc audio-type=voice frame-size=" +
              std::to_string(PacketMs(codec) > 60 ? 20 : PacketMs(codec)) +
              " bitrate=" + std::to_string(bitrate) + " ! rtpopuspay" + p;
    *decode = "rtpopusdepay name=depay ! opusdec plc=true";
    *rtp_caps = "application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS";
  } else if (IsCodec(codec, "AMR")) {
    *encode = "audioresample ! audio/x-raw,rate=8000,channels=1 ! amrnbenc band-mode=MR122 ! "
              "rtpamrpay" + p + frame;
    *decode = "rtpamrdepay name=depay ! amrnbdec";
    *rtp_caps = "application/x-rtp,media=audio,clock-rate=8000,encoding-name=AMR,"
                "encoding-params=(string)1,octet-align=(string)1";
  } else {
    return false;
  }
  *rtp_caps += ",payload=" + std::to_string(pt);
  return true;
}

// The voice changer (soundtouch's pitch element): values are percent changes, 0 unchanged.
std::string VoiceChanger(const std::shared_ptr<Channel>& channel) {
  int pitch, tempo, rate;
  {
    // The four settings are copied together, so a change from another thread cannot mix old and
    // new values. The plugin lookup is done after the lock is released.
    std::lock_guard<std::mutex> lock(channel->mu);
    if (!channel->magic) return "";
    pitch = channel->magic_pitch;
    tempo = channel->magic_tempo;
    rate = channel->magic_rate;
  }
  if (!HaveElements({"pitch"})) return "";
  // Converts a percent change to a factor held between 0.1 and 10: 25 gives 1.25, and -100 would
  // give 0 but becomes 0.1.
  auto factor = [](int percent) {
    double f = 1.0 + percent / 100.0;
    return std::to_string(f < 0.1 ? 0.1 : f > 10 ? 10 : f);
  };
  return " ! pitch pitch=" + factor(pitch) + " tempo=" + factor(tempo) + " rate=" + factor(rate) +
         " ! audioconvert";
}

namespace {

// The sender's timestamps start at a random value, as RTP advises. The generator is shared by all
// channels and is not thread-safe by itself, hence the lock.
uint32_t RandomTimestamp() {
  static std::mutex mu;
  static std::mt19937 rng{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  return rng();
}

// The pipeline of a send path the framework does: audio processing, the voice changer and the
// codecs we do not call directly (with RED after the payloader when the channel sends it).
std::shared_ptr<GstLine> StartSendPipeline(const std::shared_ptr<Channel>& channel, const QXAudioCodec& codec,
                                           bool red, int red_pt, bool vad) {
  // Null is returned both for an unknown codec and for a pipeline that does not start; the caller
  // treats them alike.
  std::string encode, decode, caps;
  if (!AudioPipelineParts(codec, &encode, &decode, &caps)) return nullptr;
  // Replaces the eight characters "opusenc " with the same word plus the option. The search cannot
  // miss, because the Opus branch of AudioPipelineParts writes that text.
  if (vad && IsCodec(codec, "opus")) encode.replace(encode.find("opusenc "), 8, "opusenc dtx=true ");
  // The queue limit of 96000 bytes is one second of sound in this format: 48000 samples of two
  // bytes.
  std::string description = std::string("appsrc name=src is-live=true format=time do-timestamp=true "
                                        "max-bytes=96000 caps=") + kRawCaps +
                            " ! audioconvert" + ProcessingStage() + VoiceChanger(channel) + " ! " + encode;
  // RED wraps finished RTP packets, so it has to follow the payloader that ends the encode part.
  // With distance 1 each packet can carry the one before it again.
  if (red) description += " ! rtpredenc pt=" + std::to_string(red_pt) + " distance=1 allow-no-red-blocks=true";
  description += " ! appsink name=sink sync=false";
  auto line = std::make_shared<GstLine>();
  // The channel owns this line. A strong reference in the line's callback would close a circle and
  // neither would ever be freed.
  std::weak_ptr<Channel> weak = channel;
  if (!line->Start(description, [weak](GstSample* sample) {
        auto c = weak.lock();
        if (!c) return;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
        c->SendMedia(map.data, map.size);
        gst_buffer_unmap(buffer, &map);
      }, "audio send"))
    return nullptr;
  return line;
}

}  // namespace

// Also serves as a restart: whatever was running is stopped first. An early error return therefore
// leaves the channel not sending.
int StartAudioSend(const std::shared_ptr<Channel>& channel) {
  StopAudioSend(channel);
  QXAudioCodec codec;
  bool red, vad;
  int red_pt;
  {
    // The settings are copied here, so changes made to the channel later take effect at its next
    // start.
    std::lock_guard<std::mutex> lock(channel->mu);
    if (!channel->have_send_codec) return kEngineBadArgument;
    codec = channel->send_codec;
    red = channel->red;
    red_pt = channel->red_pt;
    vad = channel->vad;
  }
  std::string encode, decode, caps;
  // Rejects unknown codecs before anything is built. The three strings are not used further here;
  // StartSendPipeline asks for its own.
  if (!AudioPipelineParts(codec, &encode, &decode, &caps)) return kEngineBadArgument;
  std::weak_ptr<Channel> weak = channel;
  // The microphone's frames go to our own encoder and packetiser where nothing but the codec
  // stands between them and the socket; otherwise through a pipeline.
  std::function<void(const int16_t*, size_t)> push;
  std::shared_ptr<GstLine> line;
  std::unique_ptr<VoiceCodec> direct;
  // MakeVoiceCodec may return null for a codec it does not handle, and then the pipeline is used
  // even though no processing was asked for.
  if (ProcessingStage().empty() && VoiceChanger(channel).empty()) direct = MakeVoiceCodec(codec, vad);
  if (direct) {
    // The sender is shared because std::function copies its closure, and every copy must go on
    // with the same encoder and packet state. A payload type of -1 turns RED off.
    auto sender = std::make_shared<VoiceSender>(std::move(direct), codec.pltype, RandomTimestamp(), red ? red_pt : -1);
    push = [weak, sender](const int16_t* samples, size_t frames) {
      sender->Feed(samples, frames, [&weak](const uint8_t* packet, size_t len) {
        if (auto c = weak.lock()) c->SendMedia(packet, len);
      });
    };
  } else {
    line = StartSendPipeline(channel, codec, red, red_pt, vad);
    if (!line) return kEngineMediaFailed;
    push = [line](const int16_t* samples, size_t frames) { line->Push(samples, frames * 2); };
  }
  {
    // Set before subscribing, since the first frame can arrive on the microphone's thread before
    // MicSubscribe returns.
    std::lock_guard<std::mutex> lock(channel->mu);
    channel->send_line = line;
    channel->sending = true;
  }
  int id = channel->id;
  channel->mic_subscription = MicSubscribe([weak, push, id](const int16_t* samples, size_t frames) {
    auto c = weak.lock();
    if (!c) return;
    QXMediaAudioDataCallback data_cb;
    QXMediaPcmDataCallback pcm_cb;
    {
      std::lock_guard<std::mutex> lock(c->mu);
      data_cb = c->on_audio_data;
      pcm_cb = c->on_pcm;
    }
    // The host callback may alter the samples, and the hub's buffer is shared with the other
    // listeners, so each channel works on its own copy.
    std::vector<int16_t> frame(samples, samples + frames);
    // Muting comes before both callbacks, so the host sees silence too. What the data callback
    // writes into the frame afterwards is still sent.
    if (g_mute.load()) std::fill(frame.begin(), frame.end(), 0);
    if (pcm_cb) pcm_cb(id, frame.data(), static_cast<int>(frame.size() * 2), kMicRate, 1, true);
    if (data_cb) {
      int length = static_cast<int>(frame.size() * 2);
      // The length is in bytes, going in and coming back. Returning 960 for a frame of 1920 bytes
      // keeps 480 samples; a negative or larger value leaves the frame as it was.
      data_cb(id, frame.data(), &length, kMicRate, 1, true);
      if (length >= 0 && static_cast<size_t>(length) < frame.size() * 2) frame.resize(length / 2);
    }
    push(frame.data(), frame.size());
  });
  // A microphone that fails now or later is the voice engine's error on every sending channel.
  auto report = [weak, id](int reason) {
    auto c = weak.lock();
    if (!c) return;
    QXMediaVoeCallback voe;
    {
      std::lock_guard<std::mutex> lock(c->mu);
      voe = c->on_voe;
    }
    // Called without the channel's lock, so the host can call back into the engine for this
    // channel.
    if (voe) voe(id, reason);
  };
  channel->mic_watch = MicWatch(report);
  // MicSubscribe may have failed before the watcher existed, so that failure is asked for here.
  // Asking after the watch is set leaves no gap in which a loss goes unnoticed; a loss in between
  // may be reported twice.
  if (MicFailed()) report(kMicLostReason);
  return kEngineOk;
}

// Cuts off the supply before the line: once both calls return, neither the watcher nor the frame
// listener runs again, and the line can be stopped. Harmless on a channel that is not sending, as
// the ids are then -1.
void StopAudioSend(const std::shared_ptr<Channel>& channel) {
  if (channel->mic_watch >= 0) MicUnwatch(channel->mic_watch);
  channel->mic_watch = -1;
  if (channel->mic_subscription >= 0) MicUnsubscribe(channel->mic_subscription);
  channel->mic_subscription = -1;
  std::shared_ptr<GstLine> line;
  {
    std::lock_guard<std::mutex> lock(channel->mu);
    channel->sending = false;
    line = std::move(channel->send_line);
  }
  if (line) line->Stop();
}

namespace {

// Hands a played-out frame on: the host's data callback may change it, the playout recording
// and the speaker take it.
void PlayOut(const std::shared_ptr<Channel>& c, std::vector<int16_t>* pcm) {
  // Both receive paths, the pipeline and VoiceReceiver, end here with 48 kHz mono. The recording
  // gets the frame after the host's changes, and gets it even when the channel is not playing.
  QXMediaAudioDataCallback data_cb;
  bool playing;
  {
    std::lock_guard<std::mutex> lock(c->mu);
    data_cb = c->on_audio_data;
    playing = c->playing;
  }
  if (data_cb) {
    int length = static_cast<int>(pcm->size() * 2);
    data_cb(c->id, pcm->data(), &length, kMicRate, 1, false);
    if (length >= 0 && static_cast<size_t>(length) < pcm->size() * 2) pcm->resize(length / 2);
  }
  {
    // Held during the write, so stopping the recording cannot destroy the writer in the middle of
    // a frame.
    std::lock_guard<std::mutex> lock(Recs().mu);
    auto it = Recs().playout.find(c->id);
    if (it != Recs().playout.end()) it->second->Write(pcm->data(), pcm->size());
  }
  // The channel id is the mixer key, which gives every channel its own position in the speaker's
  // mix.
  if (playing) SpeakerWrite(static_cast<uintptr_t>(c->id), pcm->data(), pcm->size());
}

std::shared_ptr<GstLine> StartReceivePipeline(const std::shared_ptr<Channel>& channel, const std::string& decode,
                                              const std::string& caps, int red_pt) {
  // RED is unpacked ahead of the jitter buffer, so packets recovered from redundancy are put in
  // order with the rest. The buffer adds 60 ms of delay to absorb late arrivals.
  std::string description =
      "appsrc name=src is-live=true format=time do-timestamp=true caps=\"" + caps + "\" ! "
      "rtpreddec pt=" + std::to_string(red_pt) + " ! rtpjitterbuffer latency=60 ! " + decode +
      " ! audioconvert ! audioresample ! " + kRawCaps + " ! appsink name=sink sync=false";
  auto line = std::make_shared<GstLine>();
  std::weak_ptr<Channel> weak = channel;
  if (!line->Start(description, [weak](GstSample* sample) {
        auto c = weak.lock();
        if (!c) return;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
        // Copied out of the buffer, which is mapped for reading, because PlayOut lets the host
        // change the samples and shorten them.
        std::vector<int16_t> pcm(map.size / 2);
        memcpy(pcm.data(), map.data, pcm.size() * 2);
        gst_buffer_unmap(buffer, &map);
        PlayOut(c, &pcm);
      }, "audio receive", [weak](GstLine& l) {
        // Packets that reach the decoder, after RED recovery: the loss the listener hears.
        GstElement* depay = l.Find("depay");
        if (!depay) return;
        GstPad* pad = gst_element_get_static_pad(depay, "sink");
        // The probe owns a small weak reference to the channel and frees it through
        // ChannelRef::Free when it is removed, so it neither keeps the channel alive nor outlives
        // its data.
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER,
                          [](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
                            if (auto c = ChannelRef::Get(data)) {
                              std::lock_guard<std::mutex> lock(c->mu);
                              ++c->decoder_packets;
                            }
                            return GST_PAD_PROBE_OK;
                          },
                          ChannelRef::Make(weak), ChannelRef::Free);
        gst_object_unref(pad);
        gst_object_unref(depay);
      }))
    return nullptr;
  return line;
}

}  // namespace

int StartAudioReceive(const std::shared_ptr<Channel>& channel) {
  StopAudioReceive(channel);
  QXAudioCodec codec;
  int red_pt;
  {
    std::lock_guard<std::mutex> lock(channel->mu);
    if (!channel->have_recv_codec && !channel->have_send_codec) return kEngineBadArgument;
    // A channel that was given just a send codec expects the same one back.
    codec = channel->have_recv_codec ? channel->recv_codec : channel->send_codec;
    red_pt = channel->red_pt;
  }
  std::string encode, decode, caps;
  if (!AudioPipelineParts(codec, &encode, &decode, &caps)) return kEngineBadArgument;
  std::shared_ptr<VoiceReceiver> voice;
  std::shared_ptr<GstLine> line;
  // A codec with its own decoder bypasses GStreamer. Exactly one of voice and line is set after
  // this branch.
  if (auto direct = MakeVoiceCodec(codec, false)) {
    std::weak_ptr<Channel> weak = channel;
    voice = std::make_shared<VoiceReceiver>(std::move(direct), codec.pltype, red_pt,
                                            [weak](std::vector<int16_t>* pcm) {
                                              if (auto c = weak.lock()) PlayOut(c, pcm);
                                            });
  } else {
    line = StartReceivePipeline(channel, decode, caps, red_pt);
    if (!line) return kEngineMediaFailed;
  }
  // Published under one lock, so a reader sees the receiver and the receiving flag change
  // together. The receive clock starts at now, so time before this start does not count as
  // silence.
  std::lock_guard<std::mutex> lock(channel->mu);
  channel->recv_line = line;
  channel->voice_rx = voice;
  channel->receiving = true;
  channel->last_rx_us = NowUs();
  channel->timeout_fired = false;
  return kEngineOk;
}

void StopAudioReceive(const std::shared_ptr<Channel>& channel) {
  std::shared_ptr<GstLine> line;
  std::shared_ptr<VoiceReceiver> voice;
  {
    std::lock_guard<std::mutex> lock(channel->mu);
    channel->receiving = false;
    line = std::move(channel->recv_line);
    voice = std::move(channel->voice_rx);
  }
  // Both are moved out under the lock but stopped without it. PlayOut and the packet probe take
  // the channel's mu, and a stop that waited for them while holding it would hang.
  if (voice) voice->Stop();
  if (line) line->Stop();
}

// ---------------------------------------------------------------------------------------------
// PCM devices

namespace {

class PcmCaptureImpl : public PcmCapture {
 public:
  PcmCaptureImpl(int rate, int channels) : rate_(rate), channels_(channels) {}
  ~PcmCaptureImpl() override {
    // The microphone listener holds a bare pointer to line_. MicUnsubscribe waits for a running
    // delivery, so it has to come before the line is stopped and destroyed.
    if (subscription_ >= 0) MicUnsubscribe(subscription_);
    line_.Stop();
  }
  // The line is started before the subscription, so the first microphone frame already has
  // somewhere to go. On failure nothing is subscribed and the object can simply be dropped.
  bool Open(PcmSink sink) {
    std::string description = std::string("appsrc name=src is-live=true format=time "
                                          "do-timestamp=true caps=") + kRawCaps +
                              " ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=" +
                              std::to_string(rate_) + ",channels=" + std::to_string(channels_) +
                              " ! appsink name=sink sync=false";
    int ch = channels_;
    if (!line_.Start(description, [sink, ch](GstSample* sample) {
          GstBuffer* buffer = gst_sample_get_buffer(sample);
          GstMapInfo map;
          if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
          // The sink is told frames, not samples: 3840 bytes of stereo are 1920 samples, or 960
          // frames.
          sink(reinterpret_cast<const int16_t*>(map.data), map.size / 2 / ch);
          gst_buffer_unmap(buffer, &map);
        }, "pcm capture"))
      return false;
    GstLine* line = &line_;
    subscription_ = MicSubscribe([line](const int16_t* samples, size_t frames) {
      line->Push(samples, frames * 2);
    });
    return true;
  }
  int rate() const override { return rate_; }
  int channels() const override { return channels_; }

 private:
  int rate_, channels_;
  GstLine line_;
  int subscription_ = -1;
};

// Playback for rates that need a real resampler. The caller may write ahead, because the sink at
// the end is synchronised to the buffers' timestamps and releases sound to the speaker in real
// time.
class PcmPlaybackImpl : public PcmPlayback {
 public:
  PcmPlaybackImpl(int rate, int channels) : rate_(rate), channels_(channels) {}
  ~PcmPlaybackImpl() override { line_.Stop(); }
  bool Open() {
    std::string description = "appsrc name=src format=time caps=audio/x-raw,format=S16LE,"
                              "layout=interleaved,rate=" + std::to_string(rate_) +
                              ",channels=" + std::to_string(channels_) +
                              " ! audioconvert ! audioresample ! " + kRawCaps +
                              " ! appsink name=sink sync=true";
    const uintptr_t source = reinterpret_cast<uintptr_t>(this);
    return line_.Start(description, [source](GstSample* sample) {
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      GstMapInfo map;
      if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
      SpeakerWrite(source, reinterpret_cast<const int16_t*>(map.data), map.size / 2);
      gst_buffer_unmap(buffer, &map);
    }, "pcm playback");
  }
  bool Write(const int16_t* samples, size_t frames) override {
    if (finished_ || line_.failed()) return false;
    size_t bytes = frames * channels_ * 2;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    gst_buffer_fill(buffer, 0, samples, bytes);
    // Timestamps come from the number of frames written, not from a clock, so uneven writes still
    // play evenly. At 44100 Hz, after 882 frames the next buffer is stamped 20 ms.
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(written_, GST_SECOND, rate_);
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(frames, GST_SECOND, rate_);
    written_ += frames;
    return line_.PushBuffer(buffer);
  }
  void Finish() override {
    // WaitDone calls Finish as well, so the flag makes sure the end of the stream is signalled
    // once. Write refuses further samples from then on.
    if (finished_) return;
    finished_ = true;
    line_.EndOfStream();
  }
  bool WaitDone(int timeout_ms) override {
    Finish();
    return line_.Drain(timeout_ms);
  }
  int rate() const override { return rate_; }
  int channels() const override { return channels_; }

 private:
  int rate_, channels_;
  GstLine line_;
  bool finished_ = false;
  uint64_t written_ = 0;
};

// Playback at a rate 48 kHz is a whole multiple of, without a pipeline: a thread of its own
// hands the speaker 20 ms every 20 ms from what was written.
class DirectPlayback : public PcmPlayback {
 public:
  DirectPlayback(int rate, int channels) : rate_(rate), channels_(channels), resampler_(rate, kMicRate) {}
  ~DirectPlayback() override {
    {
      // Sound still queued is dropped; a caller that wants to hear the end calls WaitDone first.
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.Join();
  }
  // Converts to 48 kHz mono, queues and returns at once. The queue has no limit, so a writer has
  // to pace itself, as the ring player does.
  bool Write(const int16_t* samples, size_t frames) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (finished_ || stop_) return false;
    mono_.resize(frames);
    for (size_t i = 0; i < frames; ++i)
      mono_[i] = channels_ == 1 ? samples[i]
                                : static_cast<int16_t>((samples[2 * i] + samples[2 * i + 1]) / 2);
    resampler_.Process(mono_.data(), frames, &queue_);
    // The thread is started by the first write, so a playback that is opened but not used costs
    // none.
    if (!thread_.joinable()) thread_.Start("qx-playback", [this] { Run(); });
    cv_.notify_all();
    return true;
  }
  void Finish() override {
    std::lock_guard<std::mutex> lock(mu_);
    finished_ = true;
    cv_.notify_all();
  }
  bool WaitDone(int timeout_ms) override {
    Finish();
    std::unique_lock<std::mutex> lock(mu_);
    // An empty queue is not enough: the last frame may have been taken out but not yet handed to
    // the speaker, which in_flight_ shows. False means the time ran out first.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return (queue_.empty() && !in_flight_) || stop_; });
  }
  int rate() const override { return rate_; }
  int channels() const override { return channels_; }

 private:
  void Run() {
    const uintptr_t source = reinterpret_cast<uintptr_t>(this);
    std::vector<int16_t> frame;
    uint64_t start = NowUs(), n = 0;
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
      if (queue_.empty()) {
        // Waiting for a writer must not count as lateness. Without the new start time, the frames
        // after a pause would be rushed out to catch up.
        cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        start = NowUs();  // a writer that fell behind starts a new rhythm
        n = 0;
        continue;
      }
      // The last piece may be shorter than 20 ms; it is played as it is, without padding.
      const size_t take = std::min(queue_.size(), kMicFrame);
      frame.assign(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(take));
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(take));
      in_flight_ = true;
      // The speaker has a lock of its own and may have to open a device, so writers are not kept
      // waiting for it.
      lock.unlock();
      SpeakerWrite(source, frame.data(), frame.size());
      lock.lock();
      in_flight_ = false;
      if (queue_.empty()) cv_.notify_all();
      // Signed arithmetic, because the due time may have passed already; an unsigned difference
      // would wrap into an enormous wait. Writes also signal cv_, but the predicate lets just a
      // stop end the pause.
      const auto due = std::chrono::microseconds(static_cast<int64_t>(start + ++n * 20000) -
                                                 static_cast<int64_t>(NowUs()));
      if (due.count() > 0) cv_.wait_for(lock, due, [this] { return stop_; });
    }
  }

  int rate_, channels_;
  Resampler resampler_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int16_t> mono_, queue_;  // queue_: 48 kHz mono not yet played
  bool finished_ = false, stop_ = false, in_flight_ = false;
  Thread thread_;
};

bool ValidPcmFormat(int rate, int channels) {
  return rate >= 8000 && rate <= 48000 && (channels == 1 || channels == 2);
}

}  // namespace

std::unique_ptr<PcmCapture> OpenPcmCapture(int rate, int channels, PcmSink sink, int* error) {
  int e = kEngineOk;
  std::unique_ptr<PcmCaptureImpl> capture;
  // The cases are tried from caller mistakes to environment to device, and each has its own code.
  // On failure null is returned, and the caller may pass a null error pointer.
  if (!ValidPcmFormat(rate, channels) || !sink) {
    e = kEngineBadArgument;
  } else if (!EnsureGstreamer()) {
    e = kEngineNotInitialised;
  } else {
    capture = std::make_unique<PcmCaptureImpl>(rate, channels);
    if (!capture->Open(std::move(sink))) {
      capture.reset();
      e = kEngineNoDevice;
    }
  }
  if (error) *error = e;
  return capture;
}

std::unique_ptr<PcmPlayback> OpenPcmPlayback(int rate, int channels, int* error) {
  int e = kEngineOk;
  std::unique_ptr<PcmPlaybackImpl> playback;
  // 8000 divides 48000 six times and takes the direct way, which needs no GStreamer; 44100 leaves
  // a remainder and goes through a pipeline. The format check has to come first, since it keeps a
  // rate of 0 out of the remainder.
  if (ValidPcmFormat(rate, channels) && kMicRate % rate == 0) {
    if (error) *error = e;
    return std::make_unique<DirectPlayback>(rate, channels);
  }
  if (!ValidPcmFormat(rate, channels)) {
    e = kEngineBadArgument;
  } else if (!EnsureGstreamer()) {
    e = kEngineNotInitialised;
  } else {
    playback = std::make_unique<PcmPlaybackImpl>(rate, channels);
    if (!playback->Open()) {
      playback.reset();
      e = kEngineNoDevice;
    }
  }
  if (error) *error = e;
  return playback;
}

}  // namespace qx::engine

// ---------------------------------------------------------------------------------------------
// The audio functions of the C interface that live with the hubs.

using namespace qx::engine;

extern "C" {

int QXMedia_set_mute_status(bool on) {
  g_mute.store(on);
  return kEngineOk;
}
int QXMedia_get_mute_status(bool* on) {
  if (!on) return kEngineBadArgument;
  *on = g_mute.load();
  return kEngineOk;
}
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

int QXMedia_start_record_playout(int channel, const char* file) {
  if (!file || !*file) return kEngineBadArgument;
  if (!Engine::Get().FindChannel(channel, false)) return kEngineBadChannel;
  auto writer = std::make_unique<WavWriter>();
  // The file is opened before the lock is taken, so playing channels do not wait for the disk.
  if (!writer->Open(file, kMicRate, 1)) return kEngineFileFailed;
  std::lock_guard<std::mutex> lock(Recs().mu);
  // A recording already running for this channel is replaced, and its writer destroyed.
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
  // A filled slot means a recording is running. It is filled before the lock is released, so two
  // starts at the same time cannot both go ahead.
  if (slot) return kEngineBusy;
  slot = std::move(writer);
  lock.unlock();
  int id = MicSubscribe([send_voice](const int16_t* samples, size_t frames) {
    std::vector<int16_t> frame(samples, samples + frames);
    // The plain microphone recording ignores the mute; the recording of the sent voice follows it.
    if (send_voice && g_mute.load()) std::fill(frame.begin(), frame.end(), 0);
    std::lock_guard<std::mutex> lock(Recs().mu);
    auto& w = send_voice ? Recs().send_voice : Recs().microphone;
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
  // Cleared under the lock, so a second stop does not unsubscribe the same id again.
  subscription = -1;
  // MicUnsubscribe waits for a running delivery, and that delivery may be waiting for this very
  // lock in the recording listener. Holding it here would deadlock.
  lock.unlock();
  if (id >= 0) MicUnsubscribe(id);
  lock.lock();
  auto& slot = send_voice ? Recs().send_voice : Recs().microphone;
  bool had = slot != nullptr;
  // The writer goes last, after its listener has ended. Until then the slot stays filled, and a
  // new start is answered with kEngineBusy.
  slot.reset();
  return had ? kEngineOk : kEngineBadArgument;
}
}  // namespace

extern "C" {

int QXMedia_start_record_microphone(const char* file) { return StartMicRecording(file, false); }
int QXMedia_stop_record_microphone(void) { return StopMicRecording(false); }
int QXMedia_start_record_send_voice(const char* file) { return StartMicRecording(file, true); }
int QXMedia_stop_record_send_voice(void) { return StopMicRecording(true); }

// ---------------------------------------------------------------------------------------------
// Audio devices

}  // extern "C"

// Helpers of the entry points below keep C++ linkage.
namespace {

struct AudioDeviceEntry {
  std::string name, guid;
  GstDevice* device = nullptr;  // null for the test devices
};

// The devices of one class ("Audio/Source" or "Audio/Sink"); entries own a device reference.
std::vector<AudioDeviceEntry> ListAudioDevices(bool source) {
  std::vector<AudioDeviceEntry> list;
  if (Engine::Get().TestDevices().enabled) {
    if (source)
      list.push_back({"QX test microphone", "qx-test-microphone", nullptr});
    else
      list.push_back({"QX test speaker", "qx-test-speaker", nullptr});
    return list;
  }
  if (!EnsureGstreamer()) return list;
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, source ? "Audio/Source" : "Audio/Sink", nullptr);
  GList* devices = gst_device_monitor_get_devices(monitor);
  for (GList* l = devices; l; l = l->next) {
    GstDevice* device = GST_DEVICE(l->data);
    gchar* name = gst_device_get_display_name(device);
    // The display name stands in as the identifier when none of the properties below is present.
    // The first property found wins, in the order of the list.
    std::string guid = name ? name : "";
    if (GstStructure* props = gst_device_get_properties(device)) {
      for (const char* key : {"node.name", "device.bus_path", "alsa.id"})
        if (const gchar* v = gst_structure_get_string(props, key)) {
          guid = v;
          break;
        }
      gst_structure_free(props);
    }
    // The entry takes its own reference, because the list's references are dropped right after the
    // loop.
    list.push_back({name ? name : "", guid, GST_DEVICE(gst_object_ref(device))});
    g_free(name);
  }
  g_list_free_full(devices, gst_object_unref);
  gst_object_unref(monitor);
  return list;
}

void ReleaseEntries(std::vector<AudioDeviceEntry>* list) {
  for (AudioDeviceEntry& e : *list)
    if (e.device) gst_object_unref(e.device);
  list->clear();
}

// The indexes the host passes refer to these listings, so it must ask for the count before details
// or a selection. Until then, every index is answered with kEngineNoDevice.
std::vector<AudioDeviceEntry> g_playout, g_record;  // the last listings (g_device_mu)

int DeviceCount(bool source, int* count) {
  if (!count) return kEngineBadArgument;
  // Looking for devices can take time, so it is done before the lock is taken. The old entries are
  // released under it just before the new ones replace them.
  std::vector<AudioDeviceEntry> fresh = ListAudioDevices(source);
  std::lock_guard<std::mutex> lock(g_device_mu);
  auto& list = source ? g_record : g_playout;
  ReleaseEntries(&list);
  list = std::move(fresh);
  *count = static_cast<int>(list.size());
  return kEngineOk;
}

int DeviceInfo(bool source, int index, char* name, char* guid) {
  if (!name || !guid) return kEngineBadArgument;
  std::lock_guard<std::mutex> lock(g_device_mu);
  auto& list = source ? g_record : g_playout;
  if (index < 0 || index >= static_cast<int>(list.size())) return kEngineNoDevice;
  // Both buffers must have room for 128 bytes. Longer names are cut to 127 characters and still
  // terminated.
  snprintf(name, 128, "%s", list[index].name.c_str());
  snprintf(guid, 128, "%s", list[index].guid.c_str());
  return kEngineOk;
}

int SelectDevice(bool source, int index) {
  {
    std::lock_guard<std::mutex> lock(g_device_mu);
    auto& list = source ? g_record : g_playout;
    if (index < 0 || index >= static_cast<int>(list.size())) return kEngineNoDevice;
    GstDevice*& selected = source ? g_mic_device : g_speaker_device;
    if (selected) gst_object_unref(selected);
    // A test device has no GstDevice, and choosing it clears the selection, which stands for the
    // automatic element.
    selected = list[index].device ? GST_DEVICE(gst_object_ref(list[index].device)) : nullptr;
  }
  // A running speaker reopens on the new device at its next write.
  if (!source) TheSpeaker().Shutdown();
  // A microphone that is already running keeps its device; the choice applies the next time the
  // hub opens its source.
  return kEngineOk;
}

// The member pointers pick one switch and its mode out of the shared settings, so the three
// setters use the same code. A value of 0 keeps the mode set before.
int SetProcessing(bool Processing::*on, int Processing::*mode, bool enable, int value) {
  {
    std::lock_guard<std::mutex> lock(g_processing_mu);
    g_processing.*on = enable;
    if (value != 0) g_processing.*mode = value;
  }
  return kEngineOk;  // applies to the send pipelines started from now on
}

// The ring player: WAV files played on the speaker, each on a thread of its own.
struct Ring {
  // Polled by the ring's thread between chunks. Stopping therefore takes effect after the current
  // chunk and its pause.
  std::atomic<bool> stop{false};
  qx::Thread thread;
};
std::mutex g_ring_mu;
std::map<int, std::unique_ptr<Ring>> g_rings;
int g_next_ring = 1;

}  // namespace

extern "C" {

int QXMedia_get_playout_device_num(int* count) { return DeviceCount(false, count); }
int QXMedia_get_specified_playout_device_info(int index, char* name, char* guid) {
  return DeviceInfo(false, index, name, guid);
}
int QXMedia_select_playout_device(int index) { return SelectDevice(false, index); }
int QXMedia_get_record_device_num(int* count) { return DeviceCount(true, count); }
int QXMedia_get_specified_record_device_info(int index, char* name, char* guid) {
  return DeviceInfo(true, index, name, guid);
}
int QXMedia_select_record_device(int index) { return SelectDevice(true, index); }

// A desktop has no earpiece: the switch is kept for the caller to read back.
int QXMedia_set_loudspeaker_status(bool on) {
  g_loudspeaker.store(on);
  return kEngineOk;
}
int QXMedia_get_loudpeaker_status(bool* on) {
  if (!on) return kEngineBadArgument;
  *on = g_loudspeaker.load();
  return kEngineOk;
}

int QXMedia_set_AgcStatus(bool on, int mode) {
  if (mode < 0 || mode > 3) return kEngineBadArgument;
  return SetProcessing(&Processing::agc, &Processing::agc_mode, on, mode);
}
int QXMedia_set_EcStatus(bool on, int mode) {
  if (mode < 0 || mode > 3) return kEngineBadArgument;
  return SetProcessing(&Processing::ec, &Processing::ec_mode, on, mode);
}
int QXMedia_set_NsStatus(bool on, int mode) {
  if (mode < 0 || mode > 4) return kEngineBadArgument;
  return SetProcessing(&Processing::ns, &Processing::ns_mode, on, mode);
}

int QXMedia_audio_set_magic_sound(int channel, int pitch, int tempo, int rate) {
  auto c = Engine::Get().FindChannel(channel, false);
  if (!c) return kEngineBadChannel;
  std::lock_guard<std::mutex> lock(c->mu);
  // The values are stored for the next start of the send path; a channel already sending keeps the
  // sound it was started with.
  c->magic_pitch = pitch;
  c->magic_tempo = tempo;
  c->magic_rate = rate;
  return kEngineOk;
}

int QXMedia_audio_enable_magic_sound(int channel, bool enable) {
  auto c = Engine::Get().FindChannel(channel, false);
  if (!c) return kEngineBadChannel;
  // Held across the restart, because StartAudioSend and StopAudioSend change the microphone ids
  // without taking mu, and so must not overlap for one channel.
  std::lock_guard<std::mutex> ctl(c->ctl);
  bool restart;
  {
    std::lock_guard<std::mutex> lock(c->mu);
    // The voice changer is built into the send path, so switching it needs a restart. Setting the
    // value it already has does not interrupt the sound.
    restart = c->sending && c->magic != enable;
    c->magic = enable;
  }
  return restart ? StartAudioSend(c) : kEngineOk;
}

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
  // Held until the ring is in the map, so a stop from another thread finds it complete, with its
  // thread started.
  std::lock_guard<std::mutex> lock(g_ring_mu);
  int id = g_next_ring++;
  // The thread uses a bare pointer to the ring. It stays valid because QXMedia_ring_stop joins the
  // thread before the ring is destroyed; the samples and the playback are shared into the closure.
  r->thread.Start("qx-ring", [r, wav, playback, loop] {
    // Counted in samples over all channels: stereo at 44100 Hz gives 882 * 2 = 1764.
    size_t chunk = static_cast<size_t>(wav->rate / 50) * wav->channels;  // 20 ms
    uint64_t start = NowUs();
    uint64_t n = 0;
    do {
      // n runs on through the repeats of a loop, so the rhythm carries over the seam without a
      // gap.
      for (size_t at = 0; at < wav->samples.size() && !r->stop.load(); at += chunk, ++n) {
        size_t len = std::min(chunk, wav->samples.size() - at);
        playback->Write(wav->samples.data() + at, len / wav->channels);
        uint64_t due = start + (n + 1) * 20000, now = NowUs();
        // Keeps the writer about 40 ms ahead of real time. For chunk 4, due at 100 ms, a thread
        // that gets here at 30 ms sleeps 30 ms.
        if (due > now + 40000) std::this_thread::sleep_for(std::chrono::microseconds(due - now - 40000));
      }
    } while (loop && !r->stop.load());
    // A ring that ends by itself waits up to five seconds for its tail to be heard; a stopped one
    // does not. Its map entry stays until QXMedia_ring_stop is called.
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
    // Taken out of the map under the lock and joined without it, so other rings can start and stop
    // while this one winds down. A second stop with the same handle finds nothing.
    ring = std::move(it->second);
    g_rings.erase(it);
  }
  ring->stop.store(true);
  ring->thread.Join();
  *handle = -1;
  return kEngineOk;
}

int64_t QXEngineTest_mic_tone_onset_ns(void) { return Mic().tone_onset_ns.load(); }
int64_t QXEngineTest_speaker_onset_ns(void) { return TheSpeaker().onset_ns.load(); }
void QXEngineTest_unplug_microphone(bool unplugged) { Mic().Unplug(unplugged); }
void QXEngineTest_reset_onsets(void) {
  // Zero is what lets Emit record the next onset, so this prepares the speaker's stamp for another
  // measurement.
  Mic().tone_onset_ns.store(0);
  TheSpeaker().onset_ns.store(0);
}

}  // extern "C"
