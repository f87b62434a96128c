// The audio devices: listings, the host's selection and the pipelines that open it.
#include <map>

#include "engine/audio_internal.h"
#include "engine/engine_codes.h"
#include "engine/engine_internal.h"

namespace qx::engine {

namespace {

// Devices the host selected (real devices only; the test devices stand alone).
std::mutex g_device_mu;
// Each pointer owns one GStreamer reference and is read or replaced only under g_device_mu. Null
// means no specific device is selected, so StartWithDevice falls back to automatic choice.
GstDevice* g_mic_device = nullptr;
GstDevice* g_speaker_device = nullptr;

}  // namespace

// Builds the pipeline around `rest`, which is the part without the device element. When a device
// is selected, `rest` must contain an element named "edge", because the device element is linked
// to it: before it for a source, after it for a sink.
bool StartWithDevice(GstLine* line, bool source, const std::string& rest, GstLine::SampleFn fn,
                     const char* what) {
  GstDevice* device = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_device_mu);
    device = source ? g_mic_device : g_speaker_device;
    // The extra reference is taken under the lock because SelectDevice may drop the global one as
    // soon as the lock is released. It is held until Start has returned.
    if (device) gst_object_ref(device);
  }
  if (!device) {
    std::string d = source ? "autoaudiosrc ! " + rest : rest + " ! autoaudiosink";
    return line->Start(d, std::move(fn), what);
  }
  bool ok = line->Start(rest, std::move(fn), what, [device, source](GstLine& l) {
    GstElement* element = gst_device_create_element(device, nullptr);
    GstElement* edge = l.Find("edge");
    if (element && edge) {
      // The bin takes ownership of the new element. Adding comes before linking because GStreamer
      // links elements that already share a parent.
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

}  // namespace qx::engine

using namespace qx::engine;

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
    std::string guid = name ? name : "";
    if (GstStructure* props = gst_device_get_properties(device)) {
      // The first property present wins, so a device with no "node.name" but an "alsa.id" of "PCH"
      // gets "PCH" as its guid. With none of them the display name stays.
      for (const char* key : {"node.name", "device.bus_path", "alsa.id"})
        if (const gchar* v = gst_structure_get_string(props, key)) {
          // Copied here because `v` points into `props`, which is freed below.
          guid = v;
          break;
        }
      gst_structure_free(props);
    }
    // The entry needs its own reference, as freeing the monitor's list drops the ones held there.
    list.push_back({name ? name : "", guid, GST_DEVICE(gst_object_ref(device))});
    g_free(name);
  }
  g_list_free_full(devices, gst_object_unref);
  gst_object_unref(monitor);
  return list;
}

// Takes no lock itself; for the shared lists the caller holds g_device_mu.
void ReleaseEntries(std::vector<AudioDeviceEntry>* list) {
  for (AudioDeviceEntry& e : *list)
    if (e.device) gst_object_unref(e.device);
  list->clear();
}

std::vector<AudioDeviceEntry> g_playout, g_record;  // the last listings (g_device_mu)

// Refreshes the stored listing that DeviceInfo and SelectDevice index into, so a new count can
// change what an index means. Until the first count the list is empty and every index gives
// kEngineNoDevice.
int DeviceCount(bool source, int* count) {
  if (!count) return kEngineBadArgument;
  // Devices are enumerated before locking, so g_device_mu is not held during the probing.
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
  // Both buffers must hold 128 bytes; longer text is cut to 127 plus the terminator.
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
    // The selection's own reference lets it outlive the next listing. Test entries carry no
    // device, so choosing one clears the selection.
    selected = list[index].device ? GST_DEVICE(gst_object_ref(list[index].device)) : nullptr;
  }
  // A running speaker reopens on the new device at its next write.
  if (!source) SpeakerShutdown();
  return kEngineOk;
}

std::atomic<bool> g_loudspeaker{false};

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

}  // extern "C"
