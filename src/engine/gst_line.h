// One GStreamer pipeline of the engine, built from a launch description whose ends are an
// appsrc named "src" and/or an appsink named "sink". The engine feeds and drains it; GStreamer
// does the codecs, payloading and jitter buffering in between.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qx::engine {

// Makes sure GStreamer is initialised and our own elements are registered; false when it
// cannot be.
bool EnsureGstreamer();
// Opens GStreamer's libraries (gst_loader.cc); false when one of them or a function is missing.
bool LoadGstreamer();
// True when every named element factory exists.
bool HaveElements(std::initializer_list<const char*> names);
// Whether this thread is doing a line's media work: one of its streaming threads, or a thread
// starting or stopping it. What GStreamer's elements do there is the engine's (their X errors
// among it, engine/x_windows.h).
bool InMediaWork();

class GstLine {
 public:
  // Receives each sample of the appsink on a streaming thread.
  using SampleFn = std::function<void(GstSample*)>;

  GstLine() = default;
  ~GstLine() { Stop(); }
  GstLine(const GstLine&) = delete;
  GstLine& operator=(const GstLine&) = delete;

  // Builds and starts (PLAYING). `prepare` runs on the built pipeline before any streaming
  // thread exists (pad probes go in there). False, with the reason logged, when it cannot.
  bool Start(const std::string& description, SampleFn on_sample, const char* what,
             const std::function<void(GstLine&)>& prepare = nullptr);
  // Sends EOS through the appsrc (or the sources, without one) and waits up to `timeout_ms`
  // for it to reach the end.
  bool Drain(int timeout_ms);
  // Stops and frees the pipeline; the sample function is not called after it returns.
  void Stop();

  bool running() const { return pipeline_ != nullptr; }
  GstElement* pipeline() const { return pipeline_; }
  GstAppSrc* src() const { return src_; }
  GstAppSink* sink() const { return sink_; }
  GstElement* Find(const char* name) const;
  // Pushes a copy of the bytes through the appsrc (timestamped by it when do-timestamp is set).
  // Pushes may come from any thread, also while another one stops the line.
  bool Push(const void* data, size_t len);
  bool PushBuffer(GstBuffer* buffer);  // takes the buffer
  bool PushSample(GstSample* sample);  // does not take the sample
  // Ends the appsrc's stream without waiting for it to reach the end.
  void EndOfStream();
  // Whether the pipeline posted an error since it started.
  bool failed() const;
  // Whether the end of the stream reached the pipeline's end since it started.
  bool ended() const;
  // Hands the samples of another appsink of the pipeline to `fn`, as the one named "sink";
  // call it from `prepare`.
  void AddSink(const char* name, SampleFn fn);
  // Runs once per start, on the thread that posted the pipeline's first error, unless the line
  // stopped before; set it before Start.
  void SetFailureFn(std::function<void()> fn);

 private:
  static GstFlowReturn OnNewSample(GstAppSink* sink, gpointer key);
  static void OnError(GstBus* bus, GstMessage* message, gpointer key);
  static void OnEos(GstBus* bus, GstMessage* message, gpointer key);
  static void OnStreamStatus(GstBus* bus, GstMessage* message, gpointer key);

  // Streaming threads find the line through a process-wide table under a static lock, never
  // through a pointer handed to GStreamer: that lock is what orders our writes before their
  // reads (GLib's own synchronisation is invisible to the sanitizers).
  uintptr_t key_ = 0;
  GstElement* pipeline_ = nullptr;
  GstAppSrc* src_ = nullptr;  // read by pushers under push_mu_ once started
  GstAppSink* sink_ = nullptr;
  mutable std::mutex push_mu_;
  // Guarded by the table's lock: what streaming threads read or set.
  SampleFn on_sample_;
  std::vector<std::pair<GstAppSink*, SampleFn>> more_sinks_;
  std::function<void()> on_failure_;
  std::string what_;
  bool failed_ = false;
  bool eos_ = false;
  int in_callbacks_ = 0;  // sample functions running now
};

}  // namespace qx::engine
