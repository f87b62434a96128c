// Raw 16-bit PCM from the engine's selected microphone and to its selected speaker, real or
// test device (QXMedia_set_test_devices), at the rate and channel count the caller asks for.
// The engine converts from and to the device's own format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace qx::engine {

// Receives interleaved samples; `frames` counts samples per channel. Runs on a streaming
// thread of the engine, without engine locks held.
using PcmSink = std::function<void(const int16_t* samples, size_t frames)>;

class PcmCapture {
 public:
  virtual ~PcmCapture() = default;  // stops the capture; no sink call runs after it returns
  virtual int rate() const = 0;
  virtual int channels() const = 0;
};

class PcmPlayback {
 public:
  virtual ~PcmPlayback() = default;  // stops at once, dropping what was not played
  // Queues interleaved samples for playing; false after Finish() or when the device failed.
  virtual bool Write(const int16_t* samples, size_t frames) = 0;
  // No more samples will come; the queued ones still play.
  virtual void Finish() = 0;
  // Waits up to `timeout_ms` until everything queued before Finish() has been played; true
  // when it has.
  virtual bool WaitDone(int timeout_ms) = 0;
  virtual int rate() const = 0;
  virtual int channels() const = 0;
};

// Starts the selected microphone. Null with *error set (engine/engine_codes.h) when it cannot.
std::unique_ptr<PcmCapture> OpenPcmCapture(int rate, int channels, PcmSink sink,
                                           int* error = nullptr);
// Opens the selected speaker for playing.
std::unique_ptr<PcmPlayback> OpenPcmPlayback(int rate, int channels, int* error = nullptr);

}  // namespace qx::engine
