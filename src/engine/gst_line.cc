#include "engine/gst_line.h"

#include <chrono>

#include "foundation/trace.h"

namespace qx::engine {

bool RegisterG729Elements();

bool EnsureGstreamer() {
  static const bool ok = [] {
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
  Stop();
  if (!EnsureGstreamer()) return false;
  what_ = what;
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
    std::lock_guard<std::mutex> lock(mu_);
    failed_ = eos_ = false;
  }
  if (GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline_), "src")) {
    src_ = GST_APP_SRC(src);
  }
  if (GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "sink")) {
    sink_ = GST_APP_SINK(sink);
    on_sample_ = std::move(on_sample);
    GstAppSinkCallbacks callbacks = {};
    callbacks.new_sample = &GstLine::OnNewSample;
    gst_app_sink_set_callbacks(sink_, &callbacks, this, nullptr);
  }
  GstBus* bus = gst_element_get_bus(pipeline_);
  gst_bus_set_sync_handler(bus, &GstLine::OnBusMessage, this, nullptr);
  gst_object_unref(bus);
  if (prepare) prepare(*this);
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    QX_TRACE(TRACE_ERR, "%s: pipeline does not start", what);
    Stop();
    return false;
  }
  return true;
}

bool GstLine::Drain(int timeout_ms) {
  if (!pipeline_) return false;
  if (src_)
    gst_app_src_end_of_stream(src_);
  else  // live sources end only when told to
    gst_element_send_event(pipeline_, gst_event_new_eos());
  std::unique_lock<std::mutex> lock(mu_);
  return eos_cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [this] { return eos_ || failed_; }) && eos_;
}

void GstLine::Stop() {
  if (!pipeline_) return;
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  // No streaming thread runs any more: the callbacks can go.
  if (sink_) {
    GstAppSinkCallbacks none = {};
    gst_app_sink_set_callbacks(sink_, &none, nullptr, nullptr);
    gst_object_unref(sink_);
    sink_ = nullptr;
  }
  if (src_) {
    gst_object_unref(src_);
    src_ = nullptr;
  }
  GstBus* bus = gst_element_get_bus(pipeline_);
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
  gst_object_unref(pipeline_);
  pipeline_ = nullptr;
  on_sample_ = nullptr;
}

GstElement* GstLine::Find(const char* name) const {
  return pipeline_ ? gst_bin_get_by_name(GST_BIN(pipeline_), name) : nullptr;
}

bool GstLine::Push(const void* data, size_t len) {
  if (!src_) return false;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, len, nullptr);
  gst_buffer_fill(buffer, 0, data, len);
  return gst_app_src_push_buffer(src_, buffer) == GST_FLOW_OK;
}

bool GstLine::PushBuffer(GstBuffer* buffer) {
  if (!src_) {
    gst_buffer_unref(buffer);
    return false;
  }
  return gst_app_src_push_buffer(src_, buffer) == GST_FLOW_OK;
}

bool GstLine::failed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return failed_;
}

GstFlowReturn GstLine::OnNewSample(GstAppSink* sink, gpointer self) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_EOS;
  auto* line = static_cast<GstLine*>(self);
  if (line->on_sample_) line->on_sample_(sample);
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

GstBusSyncReply GstLine::OnBusMessage(GstBus*, GstMessage* message, gpointer self) {
  auto* line = static_cast<GstLine*>(self);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
      GError* error = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_error(message, &error, &debug);
      QX_TRACE(TRACE_ERR, "%s: %s (%s)", line->what_.c_str(), error ? error->message : "?",
               debug ? debug : "");
      if (error) g_error_free(error);
      g_free(debug);
      std::lock_guard<std::mutex> lock(line->mu_);
      line->failed_ = true;
      line->eos_cond_.notify_all();
      break;
    }
    case GST_MESSAGE_EOS: {
      std::lock_guard<std::mutex> lock(line->mu_);
      line->eos_ = true;
      line->eos_cond_.notify_all();
      break;
    }
    default:
      break;
  }
  return GST_BUS_DROP;
}

}  // namespace qx::engine
