// The PCM device interface: raw samples from the microphone hub and to the speaker, converted
// to and from the caller's format.
#include <gst/audio/audio.h>

#include <algorithm>
#include <condition_variable>

#include "engine/audio_device.h"
#include "engine/audio_internal.h"
#include "engine/engine_codes.h"
#include "engine/engine_internal.h"
#include "engine/voice_codec.h"

namespace qx::engine {

namespace {

// Microphone blocks go from the hub's callback into a GStreamer pipeline, which converts them to
// the caller's rate and channel count; the appsink callback then hands them to the caller's sink.
class PcmCaptureImpl : public PcmCapture {
 public:
  PcmCaptureImpl(int rate, int channels) : rate_(rate), channels_(channels) {}
  ~PcmCaptureImpl() override {
    // Unsubscribing comes before stopping the line because the hub's callback holds a raw pointer
    // to line_. The id is still -1 when Open failed before subscribing, so there is nothing to
    // undo then.
    if (subscription_ >= 0) MicUnsubscribe(subscription_);
    line_.Stop();
  }
  bool Open(PcmSink sink) {
    std::string description = std::string("appsrc name=src is-live=true format=time "
                                          "do-timestamp=true caps=") + kRawCaps +
                              " ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=" +
                              std::to_string(rate_) + ",channels=" + std::to_string(channels_) +
                              " ! appsink name=sink sync=false";
    // Copied to a local so that the callback captures the value and not this object.
    int ch = channels_;
    if (!line_.Start(description, [sink, ch](GstSample* sample) {
          GstBuffer* buffer = gst_sample_get_buffer(sample);
          GstMapInfo map;
          if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
          // Bytes become frames: 1764 bytes of stereo are 882 samples, or 441 frames. The pointer
          // is good only until the unmap below, so a sink that needs the samples later must copy
          // them.
          sink(reinterpret_cast<const int16_t*>(map.data), map.size / 2 / ch);
          gst_buffer_unmap(buffer, &map);
        }, "pcm capture"))
      return false;
    // Subscribed only once the pipeline has started, so no block reaches a line that is not
    // running. The hub's blocks are 16-bit mono, hence two bytes a frame.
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

class PcmPlaybackImpl : public PcmPlayback {
 public:
  PcmPlaybackImpl(int rate, int channels) : rate_(rate), channels_(channels) {}
  ~PcmPlaybackImpl() override { line_.Stop(); }
  bool Open() {
    // With sync=true the appsink releases each buffer at its timestamp, so the times stamped in
    // Write set the pace at which the speaker is fed.
    std::string description = "appsrc name=src format=time caps=audio/x-raw,format=S16LE,"
                              "layout=interleaved,rate=" + std::to_string(rate_) +
                              ",channels=" + std::to_string(channels_) +
                              " ! audioconvert ! audioresample ! " + kRawCaps +
                              " ! appsink name=sink sync=true";
    // The object's address serves only as a number that tells this source from others at the
    // speaker.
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
    // The time comes from the running frame count, not from summed durations, so rounding does not
    // build up. At 44100 Hz, 2048 frames written give 46439909 ns, while two truncated durations
    // of 1024 frames would add up to 46439908.
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(written_, GST_SECOND, rate_);
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(frames, GST_SECOND, rate_);
    written_ += frames;
    return line_.PushBuffer(buffer);
  }
  void Finish() override {
    if (finished_) return;
    finished_ = true;
    line_.EndOfStream();
  }
  bool WaitDone(int timeout_ms) override {
    // Waiting also ends the input: a Write after this returns false, even when the wait timed out.
    Finish();
    const bool done = line_.Drain(timeout_ms);
    SpeakerFlush();
    return done;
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
      // Set under the lock so that the thread cannot miss the wake-up between testing stop_ and
      // going to sleep.
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    // The thread uses the queue, the mutex and the condition, so it must end before they are
    // destroyed.
    thread_.Join();
  }
  bool Write(const int16_t* samples, size_t frames) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (finished_ || stop_) return false;
    mono_.resize(frames);
    // Stereo is averaged into mono. The sum is computed as int, so 30000 and 32000 give 31000
    // without overflow.
    for (size_t i = 0; i < frames; ++i)
      mono_[i] = channels_ == 1 ? samples[i]
                                : static_cast<int16_t>((samples[2 * i] + samples[2 * i + 1]) / 2);
    resampler_.Process(mono_.data(), frames, &queue_);
    // Started by the first Write, so a playback that gets no samples has no thread. Holding mu_
    // keeps two writers from both starting it.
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
    // An empty queue is not enough, as Run takes the last block out before the speaker has it;
    // in_flight_ covers that gap. With nothing written this returns true at once.
    const bool done =
        cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return (queue_.empty() && !in_flight_) || stop_; });
    lock.unlock();
    SpeakerFlush();
    return done;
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
        cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        start = NowUs();  // a writer that fell behind starts a new rhythm
        n = 0;
        continue;
      }
      const size_t take = std::min(queue_.size(), kMicFrame);
      frame.assign(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(take));
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(take));
      in_flight_ = true;
      // Released during the speaker call so that Write and Finish need not wait for it.
      lock.unlock();
      SpeakerWrite(source, frame.data(), frame.size());
      lock.lock();
      in_flight_ = false;
      if (queue_.empty()) cv_.notify_all();
      // Each deadline counts from start, so delays do not add up: after a first block that took 3
      // ms, 17 ms remain. The signed casts make a missed deadline negative, and the next block
      // then follows without a wait.
      const auto due = std::chrono::microseconds(static_cast<int64_t>(start + ++n * 20000) -
                                                 static_cast<int64_t>(NowUs()));
      // The predicate looks at stop_ alone, so a notify from Write does not cut the pause short.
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

// Returns null on failure, with the reason in *error; error may be null.
std::unique_ptr<PcmCapture> OpenPcmCapture(int rate, int channels, PcmSink sink, int* error) {
  int e = kEngineOk;
  std::unique_ptr<PcmCaptureImpl> capture;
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
  // The format check goes first, which also keeps a rate of 0 from being a divisor. 8000, 16000
  // and 24000 divide 48000 and play directly, without GStreamer; 44100 and 32000 leave a remainder
  // and take the pipeline.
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
