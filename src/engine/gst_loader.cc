// GStreamer, GLib and their GObject types are opened with the first pipeline, device list or
// element lookup, not when the library loads: a voice call in our own codecs never needs them,
// and loading them would cost a process some 3 MB of mapped pages and relocations.
//
// Every GStreamer function the engine calls is defined here as a stub that jumps through a
// slot of its own. A slot starts at a resolver that opens the libraries, fills every slot and
// goes on to the real function (so a call that comes before EnsureGstreamer still works); a
// function the libraries lack gets a stand-in that returns 0. A function missing from the list
// below fails the library's link, never a call.
#include <dlfcn.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "engine/gst_line.h"
#include "foundation/trace.h"
#include "platform/shared_library.h"

#define QX_GST_FUNCTIONS(X) \
    X(g_error_free) X(g_free) X(g_intern_static_string) X(g_list_free_full) X(g_object_set) \
    X(g_object_get) X(g_once_init_enter) X(g_once_init_leave) X(g_signal_connect_data) \
    X(g_signal_handlers_disconnect_matched) X(g_strescape) X(g_type_check_class_cast) \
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
    X(gst_init_check) X(gst_message_parse_error) X(gst_mini_object_unref) X(gst_object_get_name) \
    X(gst_object_ref) X(gst_object_unref) X(gst_pad_add_probe) X(gst_pad_get_parent_element) \
    X(gst_pad_push_event) X(gst_parse_launch_full) X(gst_sample_get_buffer) X(gst_sample_get_caps) \
    X(gst_structure_free) X(gst_structure_get_string) X(gst_structure_get_uint) X(gst_structure_get_uint64) \
    X(gst_util_uint64_scale) X(gst_video_event_is_force_key_unit) \
    X(gst_video_event_new_upstream_force_key_unit) X(gst_video_frame_map) X(gst_video_frame_unmap) \
    X(gst_video_info_from_caps) X(gst_video_overlay_get_type) X(gst_video_overlay_set_window_handle)

#define QX_GST_SLOT(name) extern "C" __attribute__((visibility("hidden"))) void* qx_gst_slot_##name;
QX_GST_FUNCTIONS(QX_GST_SLOT)
#undef QX_GST_SLOT

// The stub jumps through its slot; the slot's first target names the slot to the resolver in
// %r11, which no call uses for arguments.
#define QX_GST_STUB(name)                                                                      \
  asm(".pushsection .text\n"                                                                \
      ".globl " #name "\n.hidden " #name "\n.type " #name ",@function\n" #name ":\n"        \
      "\tendbr64\n\tjmp *qx_gst_slot_" #name "(%rip)\n.size " #name ",.-" #name "\n"         \
      ".type qx_gst_lazy_" #name ",@function\nqx_gst_lazy_" #name ":\n"                      \
      "\tendbr64\n\tlea qx_gst_slot_" #name "(%rip), %r11\n\tjmp qx_gst_lazy_common\n"      \
      ".size qx_gst_lazy_" #name ",.-qx_gst_lazy_" #name "\n.popsection\n"                   \
      ".pushsection .data\n.balign 8\n.globl qx_gst_slot_" #name "\n.hidden qx_gst_slot_" #name \
      "\nqx_gst_slot_" #name ":\n\t.quad qx_gst_lazy_" #name "\n.popsection\n");
QX_GST_FUNCTIONS(QX_GST_STUB)
#undef QX_GST_STUB

// Keeps every argument register (and %rax, the vector register count of a variadic call) across
// the resolver, with the stack 16-byte aligned for it, then jumps to what the slot now holds.
asm(".pushsection .text\n"
    ".type qx_gst_lazy_common,@function\n"
    "qx_gst_lazy_common:\n"
    "\tpush %rdi\n\tpush %rsi\n\tpush %rdx\n\tpush %rcx\n\tpush %r8\n\tpush %r9\n\tpush %rax\n\tpush %r11\n"
    "\tsub $136, %rsp\n"
    "\tmovdqu %xmm0, 0(%rsp)\n\tmovdqu %xmm1, 16(%rsp)\n\tmovdqu %xmm2, 32(%rsp)\n\tmovdqu %xmm3, 48(%rsp)\n"
    "\tmovdqu %xmm4, 64(%rsp)\n\tmovdqu %xmm5, 80(%rsp)\n\tmovdqu %xmm6, 96(%rsp)\n\tmovdqu %xmm7, 112(%rsp)\n"
    "\tcall qx_gst_resolve\n"
    "\tmovdqu 0(%rsp), %xmm0\n\tmovdqu 16(%rsp), %xmm1\n\tmovdqu 32(%rsp), %xmm2\n\tmovdqu 48(%rsp), %xmm3\n"
    "\tmovdqu 64(%rsp), %xmm4\n\tmovdqu 80(%rsp), %xmm5\n\tmovdqu 96(%rsp), %xmm6\n\tmovdqu 112(%rsp), %xmm7\n"
    "\tadd $136, %rsp\n"
    "\tpop %r11\n\tpop %rax\n\tpop %r9\n\tpop %r8\n\tpop %rcx\n\tpop %rdx\n\tpop %rsi\n\tpop %rdi\n"
    "\tjmp *(%r11)\n"
    ".size qx_gst_lazy_common,.-qx_gst_lazy_common\n"
    ".popsection\n");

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
#define QX_GST_FILL(name) __atomic_store_n(&qx_gst_slot_##name, find(#name), __ATOMIC_RELEASE);
  QX_GST_FUNCTIONS(QX_GST_FILL)
#undef QX_GST_FILL
  g_loaded = all;
}

}  // namespace

extern "C" __attribute__((visibility("hidden"))) void qx_gst_resolve() { std::call_once(g_once, Load); }

bool LoadGstreamer() {
  qx_gst_resolve();
  return g_loaded;
}

}  // namespace qx::engine
