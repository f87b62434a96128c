// GStreamer, GLib and their GObject types are opened with the first pipeline, device list or
// element lookup, not when the library loads: a voice call in our own codecs never needs them,
// and loading them would cost a process some 3 MB of mapped pages and relocations.
//
// Every GStreamer function the engine calls is a lazy function (platform/lazy_functions.h): the
// first call of any opens the libraries and fills every slot (so a call that comes before
// EnsureGstreamer still works); a function the libraries lack gets a stand-in that returns 0.
#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/engine_internal.h"
#include "engine/gst_line.h"
#include "foundation/trace.h"
#include "platform/lazy_functions.h"
#include "platform/shared_library.h"

#define QX_GST_FUNCTIONS(X) \
    X(g_error_free) X(g_free) X(g_intern_static_string) X(g_list_free_full) X(g_object_set) \
    X(g_object_get) X(g_once_init_enter) X(g_once_init_leave) X(g_signal_connect_data) \
    X(g_signal_handlers_disconnect_matched) X(g_strescape) X(g_thread_pool_get_max_unused_threads) \
    X(g_thread_pool_set_max_unused_threads) X(g_type_check_class_cast) \
    X(g_type_check_instance_cast) X(g_type_class_adjust_private_offset) X(g_type_class_peek_parent) \
    X(g_type_register_static_simple) X(gst_app_sink_get_type) X(gst_app_sink_pull_sample) \
    X(gst_app_sink_set_callbacks) X(gst_app_src_end_of_stream) X(gst_app_src_get_type) \
    X(gst_app_src_push_buffer) X(gst_app_src_push_sample) X(gst_audio_decoder_finish_frame) \
    X(gst_audio_decoder_get_type) X(gst_audio_decoder_set_output_format) \
    X(gst_audio_encoder_finish_frame) X(gst_audio_encoder_get_type) \
    X(gst_audio_encoder_set_frame_max) X(gst_audio_encoder_set_frame_samples_max) \
    X(gst_audio_encoder_set_frame_samples_min) X(gst_audio_encoder_set_output_format) \
    X(gst_audio_info_set_format) X(gst_bin_add) X(gst_bin_get_by_name) X(gst_bin_get_type) \
    X(gst_buffer_fill) X(gst_buffer_map) X(gst_buffer_new_allocate) X(gst_buffer_unmap) \
    X(gst_bus_disable_sync_message_emission) X(gst_bus_enable_sync_message_emission) \
    X(gst_caps_from_string) X(gst_device_create_element) X(gst_device_get_display_name) \
    X(gst_device_get_properties) X(gst_device_get_type) X(gst_device_monitor_add_filter) \
    X(gst_device_monitor_get_devices) X(gst_device_monitor_new) \
    X(gst_element_class_add_static_pad_template) X(gst_element_class_set_static_metadata) \
    X(gst_element_factory_find) X(gst_element_get_bus) X(gst_element_get_static_pad) \
    X(gst_element_get_type) X(gst_element_link) X(gst_element_register) X(gst_element_send_event) \
    X(gst_element_set_state) X(gst_event_get_structure) X(gst_event_has_name) X(gst_event_new_eos) \
    X(gst_init_check) X(gst_message_parse_error) X(gst_message_parse_stream_status) X(gst_mini_object_unref) X(gst_object_get_name) \
    X(gst_object_ref) X(gst_object_unref) X(gst_pad_add_probe) X(gst_pad_get_parent_element) \
    X(gst_pad_push_event) X(gst_parse_launch_full) X(gst_sample_get_buffer) X(gst_sample_get_caps) \
    X(gst_structure_free) X(gst_structure_get_string) X(gst_structure_get_uint) X(gst_structure_get_uint64) \
    X(gst_util_uint64_scale) X(gst_video_event_is_force_key_unit) \
    X(gst_video_event_new_upstream_force_key_unit) X(gst_video_frame_map) X(gst_video_frame_unmap) \
    X(gst_video_info_from_caps) X(gst_video_overlay_get_type) X(gst_video_overlay_set_window_handle)

#define QX_GST_SLOT(name) QX_LAZY_SLOT(gst, name)
QX_GST_FUNCTIONS(QX_GST_SLOT)
#undef QX_GST_SLOT
#define QX_GST_STUB(name) QX_LAZY_STUB(gst, name)
QX_GST_FUNCTIONS(QX_GST_STUB)
#undef QX_GST_STUB
QX_LAZY_TRAMPOLINE(gst)

namespace qx::engine {

namespace {

// What a function the libraries lack does: nothing, and 0 (null, FALSE) back.
extern "C" uintptr_t qx_gst_missing() { return 0; }

const char* const kLibraries[] = {
    "libglib-2.0.so.0",     "libgobject-2.0.so.0", "libgstreamer-1.0.so.0", "libgstbase-1.0.so.0",
    "libgstapp-1.0.so.0",   "libgstaudio-1.0.so.0", "libgstvideo-1.0.so.0",
};

bool g_loaded = false;
std::once_flag g_once;
std::atomic<bool> g_opened{false};

void Load() {
  void* handles[sizeof kLibraries / sizeof kLibraries[0]] = {};
  std::string error;
  bool all = true;
  for (size_t i = 0; i < sizeof kLibraries / sizeof kLibraries[0]; ++i) {
    handles[i] = OpenLibrary(kLibraries[i], &error);
    if (!handles[i]) {
      QX_TRACE_ERR("GStreamer unavailable: %s", error.c_str());
      all = false;
    }
  }
  auto find = [&](const char* name) -> void* {
    for (void* h : handles) {
      void* fn = nullptr;
      if (LibraryFunction(h, name, &fn)) return fn;
    }
    QX_TRACE_ERR("GStreamer unavailable: no %s", name);
    all = false;
    return reinterpret_cast<void*>(&qx_gst_missing);
  };
#define QX_GST_FILL(name) QX_LAZY_FILL(gst, name, find(#name))
  QX_GST_FUNCTIONS(QX_GST_FILL)
#undef QX_GST_FILL
  g_loaded = all;
  g_opened = true;
}

}  // namespace

extern "C" __attribute__((visibility("hidden"))) void qx_gst_resolve() { std::call_once(g_once, Load); }

bool LoadGstreamer() {
  qx_gst_resolve();
  return g_loaded;
}

void KeepIdleGlibThreads(bool keep) {
  // Never opens the libraries only for this.
  if (!g_opened.load()) return;
  static std::mutex mu;
  static int kept = -2;  // GLib's own limit while it is set aside; -2 when it is not
  std::lock_guard<std::mutex> lock(mu);
  if (!keep && kept == -2) {
    kept = g_thread_pool_get_max_unused_threads();
    // Also ends the threads idle now.
    g_thread_pool_set_max_unused_threads(0);
  } else if (keep && kept != -2) {
    g_thread_pool_set_max_unused_threads(kept);
    kept = -2;
  }
}

}  // namespace qx::engine
