/*
 * Builds a pipeline from text, runs it, and carries samples, errors and the end of stream back to
 * the line that owns it. GStreamer is given a number, not a pointer: Start enters the line in a
 * table under a fresh key, callbacks look it up there under g_lines_mu, and Stop takes it out and
 * waits for running sample functions. push_mu_ separately guards the appsrc between pushers and
 * Stop. Thread-local marks tell whether the current thread is doing media work for a line.
 */
#include "engine/gst_line.h"

#include <chrono>
#include <map>

#include "foundation/trace.h"

namespace qx::engine {

bool RegisterG729Elements();

namespace {

std::mutex g_lines_mu;
std::condition_variable g_lines_cond;  // a line reached its end, failed or left a callback
std::map<uintptr_t, GstLine*> g_lines;
// Counts up at each start, so a late message from an earlier run of a restarted line finds
// nothing.
uintptr_t g_next_key = 1;
thread_local const GstLine* t_in_callback = nullptr;  // the line whose sample function runs here
thread_local bool t_streaming = false;  // a line's streaming thread, for its whole life
// A count and not a flag, as changes nest: when Start fails inside its own Changing, Stop adds
// another, so it goes 1, 2, 1, 0.
thread_local int t_changing = 0;        // lines this thread is starting or stopping

// A line's state change: elements open and close their devices and displays on this thread.
struct Changing {
  Changing() { ++t_changing; }
  ~Changing() { --t_changing; }
};

// The caller must hold g_lines_mu; null means that the line has stopped.
GstLine* FindLocked(gpointer key) {
  auto it = g_lines.find(reinterpret_cast<uintptr_t>(key));
  return it == g_lines.end() ? nullptr : it->second;
}

}  // namespace

bool InMediaWork() { return t_streaming || t_changing > 0; }

bool EnsureGstreamer() {
  // Runs once even when several threads call, and a failure is remembered, not tried again. Our
  // elements come last because registering them needs an initialised GStreamer.
  static const bool ok = [] {
    if (!LoadGstreamer()) return false;
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
      QX_TRACE(TRACE_ERR, "gstreamer init failed: %s", error ? error->message : "?");
      if (error) g_error_free(error);
      return false;
    }
    return RegisterG729Elements();
  }();
  return ok;
}

bool HaveElements(std::initializer_list<const char*> names) {
  if (!EnsureGstreamer()) return false;
  for (const char* name : names) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (!factory) return false;
    gst_object_unref(factory);
  }
  return true;
}

bool GstLine::Start(const std::string& description, SampleFn on_sample, const char* what,
                    const std::function<void(GstLine&)>& prepare) {
  // A running line is restarted: its old pipeline has to go before the members that hold it are
  // overwritten.
  Stop();
  if (!EnsureGstreamer()) return false;
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch_full(description.c_str(), nullptr,
                                               GST_PARSE_FLAG_FATAL_ERRORS, &error);
  if (!pipeline) {
    QX_TRACE(TRACE_ERR, "%s: cannot build pipeline: %s", what, error ? error->message : "?");
    if (error) g_error_free(error);
    return false;
  }
  if (error) g_error_free(error);
  pipeline_ = pipeline;
  {
    // Filled in before any callback is connected, so the first one already finds a complete line.
    std::lock_guard<std::mutex> lock(g_lines_mu);
    failed_ = eos_ = false;
    what_ = what;
    on_sample_ = std::move(on_sample);
    key_ = g_next_key++;
    g_lines[key_] = this;
  }
  gpointer key = reinterpret_cast<gpointer>(key_);
  // gst_bin_get_by_name returns a reference, which Stop gives back. Without an element of this
  // name src_ stays null and pushes are refused.
  if (GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline_), "src")) {
    std::lock_guard<std::mutex> lock(push_mu_);
    src_ = GST_APP_SRC(src);
  }
  if (GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "sink")) {
    sink_ = GST_APP_SINK(sink);
    GstAppSinkCallbacks callbacks = {};
    callbacks.new_sample = &GstLine::OnNewSample;
    gst_app_sink_set_callbacks(sink_, &callbacks, key, nullptr);
  }
  // Errors and the end of stream only, by signal detail: GLib picks the messages, so we never
  // read one that GStreamer is still writing.
  GstBus* bus = gst_element_get_bus(pipeline_);
  // Sync messages reach the handlers on the posting thread itself, so no main loop is needed and
  // OnStreamStatus can mark that thread.
  gst_bus_enable_sync_message_emission(bus);
  g_signal_connect(bus, "sync-message::error", G_CALLBACK(&GstLine::OnError), key);
  g_signal_connect(bus, "sync-message::eos", G_CALLBACK(&GstLine::OnEos), key);
  g_signal_connect(bus, "sync-message::stream-status", G_CALLBACK(&GstLine::OnStreamStatus), key);
  gst_object_unref(bus);
  // Comes after the table entry and before PLAYING: AddSink needs key_, and no sample may flow
  // yet.
  if (prepare) prepare(*this);
  Changing changing;
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    QX_TRACE(TRACE_ERR, "%s: pipeline does not start", what);
    Stop();
    return false;
  }
  return true;
}

bool GstLine::Drain(int timeout_ms) {
  if (!pipeline_) return false;
  bool has_src;
  {
    std::lock_guard<std::mutex> lock(push_mu_);
    has_src = src_ != nullptr;
    if (has_src) gst_app_src_end_of_stream(src_);
  }
  if (!has_src)  // live sources end only when told to
    gst_element_send_event(pipeline_, gst_event_new_eos());
  // An error ends the wait too, but only the end of stream counts as success: with a limit of 2000
  // ms, an error after 50 ms returns false at once.
  std::unique_lock<std::mutex> lock(g_lines_mu);
  return g_lines_cond.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                               [this] { return eos_ || failed_; }) && eos_;
}

void GstLine::Stop() {
  if (!pipeline_) return;
  {
    Changing changing;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
  }
  // No streaming thread runs any more: the callbacks can go.
  if (sink_) {
    GstAppSinkCallbacks none = {};
    gst_app_sink_set_callbacks(sink_, &none, nullptr, nullptr);
    gst_object_unref(sink_);
    sink_ = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(push_mu_);
    if (src_) {
      gst_object_unref(src_);
      src_ = nullptr;
    }
  }
  // Taken out under the lock but released outside it, so GStreamer's calls do not run with the
  // table locked.
  std::vector<std::pair<GstAppSink*, SampleFn>> more;
  {
    std::lock_guard<std::mutex> lock(g_lines_mu);
    more.swap(more_sinks_);
  }
  for (auto& [sink, fn] : more) {
    GstAppSinkCallbacks none = {};
    gst_app_sink_set_callbacks(sink, &none, nullptr, nullptr);
    gst_object_unref(sink);
  }
  GstBus* bus = gst_element_get_bus(pipeline_);
  g_signal_handlers_disconnect_by_data(bus, reinterpret_cast<gpointer>(key_));
  gst_bus_disable_sync_message_emission(bus);
  gst_object_unref(bus);
  gst_object_unref(pipeline_);
  pipeline_ = nullptr;
  std::unique_lock<std::mutex> lock(g_lines_mu);
  // Erased before the wait: no new callback can find the line from here on, so the count can only
  // fall.
  g_lines.erase(key_);
  // The sample function may still be running on a streaming thread that had found the line;
  // it is done when this returns (unless it is this very thread that stops the line).
  if (t_in_callback != this) g_lines_cond.wait(lock, [this] { return in_callbacks_ == 0; });
  on_sample_ = nullptr;
}

// The reference from Find is kept in more_sinks_ until Stop. The function is stored before the
// callback is set, so no sample falls to on_sample_ instead. A name that is not in the pipeline is
// passed over silently.
void GstLine::AddSink(const char* name, SampleFn fn) {
  GstElement* element = Find(name);
  if (!element) return;
  GstAppSink* sink = GST_APP_SINK(element);
  {
    std::lock_guard<std::mutex> lock(g_lines_mu);
    more_sinks_.emplace_back(sink, std::move(fn));
  }
  GstAppSinkCallbacks callbacks = {};
  callbacks.new_sample = &GstLine::OnNewSample;
  gst_app_sink_set_callbacks(sink, &callbacks, reinterpret_cast<gpointer>(key_), nullptr);
}

// The caller owns the returned reference and must release it.
GstElement* GstLine::Find(const char* name) const {
  return pipeline_ ? gst_bin_get_by_name(GST_BIN(pipeline_), name) : nullptr;
}

bool GstLine::Push(const void* data, size_t len) {
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, len, nullptr);
  gst_buffer_fill(buffer, 0, data, len);
  return PushBuffer(buffer);
}

// The appsrc never blocks (no max-bytes blocking is set), so holding the lock over a push is
// short; it keeps Stop from releasing the appsrc under a pusher's feet.
bool GstLine::PushBuffer(GstBuffer* buffer) {
  std::lock_guard<std::mutex> lock(push_mu_);
  if (!src_) {
    // The buffer was handed over by the caller, so a refused one is freed here; otherwise
    // gst_app_src_push_buffer takes it.
    gst_buffer_unref(buffer);
    return false;
  }
  return gst_app_src_push_buffer(src_, buffer) == GST_FLOW_OK;
}

bool GstLine::PushSample(GstSample* sample) {
  std::lock_guard<std::mutex> lock(push_mu_);
  return src_ && gst_app_src_push_sample(src_, sample) == GST_FLOW_OK;
}

void GstLine::EndOfStream() {
  std::lock_guard<std::mutex> lock(push_mu_);
  if (src_) gst_app_src_end_of_stream(src_);
}

bool GstLine::failed() const {
  std::lock_guard<std::mutex> lock(g_lines_mu);
  return failed_;
}

bool GstLine::ended() const {
  std::lock_guard<std::mutex> lock(g_lines_mu);
  return eos_;
}

GstFlowReturn GstLine::OnNewSample(GstAppSink* sink, gpointer key) {
  // Pulled before the lookup, so a sample for a line already stopped still leaves the queue and is
  // freed.
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_EOS;
  SampleFn fn;
  GstLine* line;
  {
    std::lock_guard<std::mutex> lock(g_lines_mu);
    line = FindLocked(key);
    if (line) {
      // Copied so that it can run without the lock; the raised count makes a Stop on another
      // thread wait for it.
      fn = line->on_sample_;
      for (const auto& [other, other_fn] : line->more_sinks_)
        if (other == sink) fn = other_fn;
      ++line->in_callbacks_;
    }
  }
  if (fn) {
    // Put back afterwards rather than cleared, in case one sample function runs inside another on
    // this thread.
    const GstLine* outer = t_in_callback;
    t_in_callback = line;
    fn(sample);
    t_in_callback = outer;
  }
  if (line) {
    std::lock_guard<std::mutex> lock(g_lines_mu);
    --line->in_callbacks_;
    g_lines_cond.notify_all();
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

void GstLine::OnError(GstBus*, GstMessage* message, gpointer key) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  std::string what;
  {
    std::lock_guard<std::mutex> lock(g_lines_mu);
    if (GstLine* line = FindLocked(key)) what = line->what_;
  }
  QX_TRACE(TRACE_ERR, "%s: %s (%s)", what.c_str(), error ? error->message : "?", debug ? debug : "");
  if (error) g_error_free(error);
  g_free(debug);
  std::function<void()> failure;
  {
    // Looked up again, as the line may have stopped while the error was logged without the lock.
    std::lock_guard<std::mutex> lock(g_lines_mu);
    if (GstLine* line = FindLocked(key)) {
      // Only the first error of a run takes the function. It is called after unlocking, so it may
      // ask failed() without deadlock.
      if (!line->failed_) failure = line->on_failure_;
      line->failed_ = true;
    }
    g_lines_cond.notify_all();
  }
  if (failure) failure();
}

void GstLine::SetFailureFn(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(g_lines_mu);
  on_failure_ = std::move(fn);
}

// Posted by each streaming thread itself as it enters its loop.
void GstLine::OnStreamStatus(GstBus*, GstMessage* message, gpointer) {
  GstStreamStatusType type;
  GstElement* owner = nullptr;
  gst_message_parse_stream_status(message, &type, &owner);
  if (type == GST_STREAM_STATUS_TYPE_ENTER) t_streaming = true;
}

void GstLine::OnEos(GstBus*, GstMessage*, gpointer key) {
  std::lock_guard<std::mutex> lock(g_lines_mu);
  // A stopped line is no longer in the table and is left alone; for a live one this is what Drain
  // waits for.
  if (GstLine* line = FindLocked(key)) line->eos_ = true;
  g_lines_cond.notify_all();
}

}  // namespace qx::engine
