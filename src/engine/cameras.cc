// Cameras (test pattern or real devices): listings, capture pipelines with rotation and the
// beauty filter, the local view and the host's render windows.
#include <gst/video/video.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/channel_access.h"
#include "engine/engine_codes.h"
#include "foundation/fixed_field.h"
#include "engine/engine_internal.h"
#include "engine/video_internal.h"

namespace qx::engine {

namespace {

// Lists cameras, runs one pipeline per capture and hands its frames to the local view and the
// connected video channels. The host allocates a capture by camera id, connects channels to it and
// starts it; StartCaptureLine then builds the pipeline, whose sample callback spreads the frames.
// g_camera_mu guards the last listing, and each capture's own mutex guards its settings, channels,
// preview and line. Lines and windows are swapped under a lock but stopped after it is released.
constexpr char kTestCameraId[] = "qx-test-camera";
constexpr char kTestCameraName[] = "QX test camera";
const QXCaptureCapability kTestCapabilities[] = {{640, 480, 30}, {1280, 720, 30}, {320, 240, 15}};

// The id is what the host passes back to choose a camera; for a real one it is the device path. An
// empty launch marks the test camera, for which SourceOf makes a videotestsrc.
struct CameraEntry {
  std::string name, id, launch;  // launch: the source element's description
};

std::mutex g_camera_mu;
// The host's indexes point into this list, so a new listing can shift them; ids do not depend on
// the position.
std::vector<CameraEntry> g_cameras;  // the last listing

// Takes no lock itself: the callers hold g_camera_mu while they store the result, so locking it
// here would deadlock.
std::vector<CameraEntry> ListCameras() {
  std::vector<CameraEntry> list;
  if (Engine::Get().TestDevices().enabled) {
    // QX_MEDIA_TEST_CAMERA=0 unplugs the test camera (calls without a camera).
    const char* camera = getenv("QX_MEDIA_TEST_CAMERA");
    if (!camera || strcmp(camera, "0") != 0) list.push_back({kTestCameraName, kTestCameraId, ""});
    return list;
  }
  // Without GStreamer the list is empty, which looks to the host like a machine with no camera.
  if (!EnsureGstreamer()) return list;
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
  GList* devices = gst_device_monitor_get_devices(monitor);
  for (GList* l = devices; l; l = l->next) {
    GstDevice* device = GST_DEVICE(l->data);
    gchar* name = gst_device_get_display_name(device);
    std::string path;
    if (GstStructure* props = gst_device_get_properties(device)) {
      // The string belongs to props, so it is copied before the structure is freed.
      if (const gchar* p = gst_structure_get_string(props, "device.path")) path = p;
      gst_structure_free(props);
    }
    // A device without a path is skipped, since the path serves both as its id and as the argument
    // of v4l2src.
    if (!path.empty()) list.push_back({name ? name : path, path, "v4l2src device=" + path});
    g_free(name);
  }
  // The list holds a reference to each device, so the elements are released along with the list.
  g_list_free_full(devices, gst_object_unref);
  gst_object_unref(monitor);
  return list;
}

// The id need not end in a zero: reading stops at length or at the first zero, whichever comes
// first. An empty listing is filled here, so the host need not have listed before. A camera
// plugged in after a listing that found others stays unknown until the host lists again.
bool FindCamera(const char* id, int length, CameraEntry* out) {
  if (!id || length <= 0) return false;
  std::string want(id, strnlen(id, length));
  std::lock_guard<std::mutex> lock(g_camera_mu);
  if (g_cameras.empty()) g_cameras = ListCameras();
  for (const CameraEntry& c : g_cameras)
    if (c.id == want) {
      *out = c;
      return true;
    }
  return false;
}

// A buffer the caller did not give is left alone; a text it cannot hold whole is refused.
bool CopyText(char* out, int size, const std::string& text) {
  return !out || size <= 0 || qx::CopyIfFits(out, static_cast<size_t>(size), text);
}

int VideoDirectionOf(int rotation) {
  // Adding 360 after the first remainder folds negative angles: -90 becomes 270 and gives 3, while
  // 450 becomes 90 and gives 1. The results are the numbers of videoflip's video-direction.
  switch ((rotation % 360 + 360) % 360) {
    case 90: return 1;   // 90 degrees clockwise
    case 180: return 2;
    case 270: return 3;  // 90 degrees counter-clockwise
    default: return 0;
  }
}

// The same three values stand in ApplyBeauty. Change both together, or the picture will differ
// between a capture started with the filter and one where it is switched on later.
constexpr char kBeautyOn[] = " brightness=0.04 saturation=1.12 contrast=1.04";

// The source element of a camera, with a rate converter behind a real device (whose rates are
// its own).
std::string SourceOf(const CameraEntry& camera) {
  if (camera.launch.empty())
    return "videotestsrc is-live=true pattern=" + std::to_string(Engine::Get().TestDevices().cameraPattern);
  return camera.launch + " ! videorate";
}

}  // namespace

bool CameraSource(int index, std::string* source) {
  std::lock_guard<std::mutex> lock(g_camera_mu);
  if (g_cameras.empty()) g_cameras = ListCameras();
  if (index < 0 || index >= static_cast<int>(g_cameras.size())) return false;
  *source = SourceOf(g_cameras[static_cast<size_t>(index)]);
  return true;
}

// The element is in the pipeline even while the filter is off, so that it can be found by name and
// switched without a rebuild.
std::string BeautyElement(bool on) { return std::string("videobalance name=beauty") + (on ? kBeautyOn : ""); }

// Brightness is neutral at 0 and the other two at 1. The literals must stay doubles: g_object_set
// is variadic and reads each argument by the property's type, so a plain 0 would be misread.
void ApplyBeauty(GstElement* balance, bool on) {
  g_object_set(balance, "brightness", on ? 0.04 : 0.0, "saturation", on ? 1.12 : 1.0, "contrast", on ? 1.04 : 1.0,
               nullptr);
}

// The format is a caps string applied after scaling, so the source need not deliver that size
// itself. The sink holds two frames at most and drops old ones, so a slow consumer loses frames
// instead of falling behind. A failed start returns before the swap and leaves the capture's
// current line in place.
int StartCaptureLine(const std::shared_ptr<Capture>& capture, const std::string& source,
                     const std::string& format) {
  int rotation;
  bool beauty;
  {
    std::lock_guard<std::mutex> lock(capture->mu);
    rotation = capture->rotation;
    beauty = capture->beauty;
  }
  // The beauty filter: a little more light and colour, neutral while off.
  std::string description = source + " ! videoconvert ! videoscale ! " + format + " ! " + BeautyElement(beauty) +
                            " ! videoflip name=flip video-direction=" +
                            std::to_string(VideoDirectionOf(rotation)) +
                            " ! videoconvert ! video/x-raw,format=I420 ! "
                            "appsink name=sink sync=false max-buffers=2 drop=true";
  auto line = std::make_shared<GstLine>();
  // The capture owns the line and the line owns this callback, so a strong pointer here would keep
  // both alive for good.
  std::weak_ptr<Capture> weak = capture;
  if (!line->Start(description, [weak](GstSample* sample) {
        auto cap = weak.lock();
        if (!cap) return;
        std::vector<int> channels;
        QXMediaShareWindowSizeCallback size_cb = nullptr;
        int size_channel = -1, w = 0, h = 0;
        std::shared_ptr<WindowLine> preview;
        {
          std::lock_guard<std::mutex> lock(cap->mu);
          ++cap->frames;
          // The channels and the preview are copied so that the frame is handed on without the
          // lock. A channel connected meanwhile gets its first picture with a later frame.
          channels = cap->channels;
          preview = cap->preview;
          if (PackedI420(sample, &cap->last_frame, &w, &h)) {
            cap->last_w = w;
            cap->last_h = h;
            // A shared window that changes size tells the call, which re-sizes its stream.
            if (cap->desktop && (w != cap->width || h != cap->height)) {
              // Storing the new size first makes the change count once: going from 800x600 to
              // 1024x768 gives one call, and further frames of 1024x768 give none.
              cap->width = w;
              cap->height = h;
              size_cb = cap->on_size;
              size_channel = cap->size_channel;
            }
          }
        }
        if (size_cb) size_cb(size_channel, w, h);
        if (!PushToWindow(preview, sample)) {
          std::lock_guard<std::mutex> lock(cap->mu);
          // A window that no longer takes frames is let go. The comparison spares a new preview
          // that the host may have set while this frame was being pushed.
          if (cap->preview == preview) cap->preview.reset();
        }
        for (int id : channels) FeedVideoFrame(id, sample);
      }, capture->desktop ? "desktop capture" : "camera"))
    return kEngineMediaFailed;
  std::shared_ptr<GstLine> old;
  {
    std::lock_guard<std::mutex> lock(capture->mu);
    old = std::move(capture->line);
    capture->line = line;
  }
  if (old) old->Stop();
  return kEngineOk;
}

namespace {

// Changes a capture's setting and applies it to the element `name` of its running pipeline.
template <typename Store, typename Apply>
int ChangeCapture(int capture_id, const char* name, Store store, Apply apply) {
  auto capture = Engine::Get().FindCapture(capture_id);
  if (!capture) return kEngineNoDevice;
  std::shared_ptr<GstLine> line;
  {
    std::lock_guard<std::mutex> lock(capture->mu);
    // Stored even when no line is running, since StartCaptureLine reads the settings at the next
    // start.
    store(*capture);
    line = capture->line;
  }
  if (GstElement* element = line ? line->Find(name) : nullptr) {
    apply(element);
    // Find hands over a reference, which is given back here.
    gst_object_unref(element);
  }
  return kEngineOk;
}

}  // namespace

// Calling it on a capture that is not running does no harm: the moved-from pointers are null and
// nothing is stopped.
void StopCaptureLine(const std::shared_ptr<Capture>& capture) {
  std::shared_ptr<GstLine> line;
  std::shared_ptr<WatchedWindow> shared;  // let go once the line no longer reads it
  {
    std::lock_guard<std::mutex> lock(capture->mu);
    line = std::move(capture->line);
    shared = std::move(capture->shared);
  }
  if (line) line->Stop();
}

}  // namespace qx::engine

using namespace qx::engine;

extern "C" {

// ---------------------------------------------------------------------------------------------
// Cameras

int QXMdeia_num_of_capture_devices(void) {
  std::lock_guard<std::mutex> lock(g_camera_mu);
  // Lists afresh on each call, unlike the lookups, which reuse the last listing unless it is
  // empty.
  g_cameras = ListCameras();
  return static_cast<int>(g_cameras.size());
}

int QXMedia_get_capture_device(int index, char* name, int name_length, char* id, int id_length) {
  std::lock_guard<std::mutex> lock(g_camera_mu);
  // Reads the last listing and makes none of its own, so before the first one each index is
  // refused.
  if (index < 0 || index >= static_cast<int>(g_cameras.size())) return kEngineNoDevice;
  // A cut id would name another camera, or none.
  const bool name_fits = CopyText(name, name_length, g_cameras[index].name);
  const bool id_fits = CopyText(id, id_length, g_cameras[index].id);
  return name_fits && id_fits ? kEngineOk : kEngineBadArgument;
}

int QXMedia_num_of_capabilities(const char* id, int length) {
  CameraEntry camera;
  if (!FindCamera(id, length, &camera)) return kEngineNoDevice;
  return static_cast<int>(sizeof kTestCapabilities / sizeof kTestCapabilities[0]);
}

int QXMedia_get_capture_capability(const char* id, int length, int index,
                                   QXCaptureCapability* capability) {
  CameraEntry camera;
  if (!capability) return kEngineBadArgument;
  if (!FindCamera(id, length, &camera)) return kEngineNoDevice;
  if (index < 0 || index >= QXMedia_num_of_capabilities(id, length)) return kEngineBadArgument;
  *capability = kTestCapabilities[index];
  return kEngineOk;
}

int QXMedia_allocate_capture_device(const char* id, int length, int* capture_id) {
  CameraEntry camera;
  if (!capture_id) return kEngineBadArgument;
  if (!FindCamera(id, length, &camera)) return kEngineNoDevice;
  // Just registers the capture; no device is opened until QXMedia_start_capture.
  auto capture = std::make_shared<Capture>();
  capture->device_id = camera.id;
  *capture_id = Engine::Get().AddCapture(capture);
  return kEngineOk;
}

int QXMedia_connect_capture_device(int capture_id, int channel) {
  auto capture = Engine::Get().FindCapture(capture_id);
  if (!capture) return kEngineNoDevice;
  if (!VideoChannel(channel)) return kEngineBadChannel;
  std::lock_guard<std::mutex> lock(capture->mu);
  // Connecting a channel twice leaves one entry; a second would feed it each frame twice.
  if (std::find(capture->channels.begin(), capture->channels.end(), channel) == capture->channels.end())
    capture->channels.push_back(channel);
  return kEngineOk;
}

int QXMedia_start_capture(int capture_id, QXCaptureCapability cap) {
  auto capture = Engine::Get().FindCapture(capture_id);
  if (!capture || capture->desktop) return kEngineNoDevice;
  if (cap.width <= 0 || cap.height <= 0 || cap.maxfps <= 0) return kEngineBadArgument;
  CameraEntry camera;
  std::string id = capture->device_id;
  // The camera is looked up again by its id, so the start does not depend on its place in the
  // listing.
  if (!FindCamera(id.c_str(), static_cast<int>(id.size()), &camera)) return kEngineNoDevice;
  int r = StartCaptureLine(capture, SourceOf(camera), RawVideoCaps(cap));
  if (r != kEngineOk) {
    QXMediaCameraStateCallback cb;
    {
      std::lock_guard<std::mutex> lock(capture->mu);
      cb = capture->on_state;
    }
    // Called without the lock, and just for a pipeline that would not start; the refusals above
    // are told by the return code alone.
    if (cb) cb(capture_id, 1);
  }
  return r;
}

int QXMedia_stop_capture(int capture_id) {
  auto capture = Engine::Get().FindCapture(capture_id);
  if (!capture) return kEngineNoDevice;
  StopCaptureLine(capture);
  return kEngineOk;
}

int QXMedia_getOrientation(const char* id, int* orientation) {
  if (!id || !orientation) return kEngineBadArgument;
  *orientation = 0;  // desktop cameras are mounted upright
  return kEngineOk;
}

int QXMedia_set_rotate_captured_frames(int capture_id, int rotation) {
  // Negative quarter turns pass as well, since -90 % 90 is 0, and VideoDirectionOf folds them.
  if (rotation % 90 != 0) return kEngineBadArgument;
  return ChangeCapture(
      capture_id, "flip", [&](Capture& c) { c.rotation = rotation; },
      [&](GstElement* flip) { g_object_set(flip, "video-direction", VideoDirectionOf(rotation), nullptr); });
}

int QXMedia_set_local_video_window(int capture_id, intptr_t view) {
  auto capture = Engine::Get().FindCapture(capture_id);
  if (!capture) return kEngineNoDevice;
  std::shared_ptr<WindowLine> line, old;
  // The new window is started before the old one is replaced, so a refused view leaves the current
  // preview running.
  if (int rc = StartWindowLine(view, &line); rc != kEngineOk) return rc;
  {
    std::lock_guard<std::mutex> lock(capture->mu);
    old = std::move(capture->preview);
    capture->preview = line;
  }
  if (old) old->Stop();
  return kEngineOk;
}

int QXMedia_check_window(intptr_t view) { return CheckWindow(view); }

int QXMedia_add_render(int channel, intptr_t view, QXMediaRenderSizeCallback callback) {
  auto c = VideoChannel(channel);
  if (!c) return kEngineBadChannel;
  std::shared_ptr<WindowLine> window, old;
  // A window that is no window is refused; one that cannot be drawn into still renders frames.
  if (StartWindowLine(view, &window) == kEngineNoWindow) return kEngineNoWindow;
  int w, h;
  {
    std::lock_guard<std::mutex> lock(c->mu);
    c->rendering = true;
    c->on_render_size = callback;
    w = c->frame_width;
    h = c->frame_height;
    old = std::move(c->window);
    c->window = window;
  }
  if (old) old->Stop();
  // A frame size already known is reported at once, after the lock is released; without one there
  // is no call yet.
  if (callback && w > 0) callback(channel, w, h);
  return kEngineOk;
}

int QXMedia_stop_render(int channel, int) {
  auto c = VideoChannel(channel);
  if (!c) return kEngineBadChannel;
  std::shared_ptr<WindowLine> window;
  {
    std::lock_guard<std::mutex> lock(c->mu);
    c->rendering = false;
    c->on_render_size = nullptr;
    window = std::move(c->window);
  }
  if (window) window->Stop();
  return kEngineOk;
}

int QXmedia_enable_EnableBeautyFilter(int capture_id, bool on) {
  return ChangeCapture(capture_id, "beauty", [&](Capture& c) { c.beauty = on; },
                       [&](GstElement* balance) { ApplyBeauty(balance, on); });
}

int QXmedia_set_shield_mosaic(int channel, bool on) {
  return ChangeAndRestart(VideoChannel(channel), [&](Channel& c) {
    // The receive path is rebuilt just when it is running and the switch flips; otherwise the
    // stored value waits for the next StartVideoReceive.
    const bool again = c.receiving && c.shield_mosaic != on;
    c.shield_mosaic = on;
    return again;
  }, [](const std::shared_ptr<Channel>& c) { return StartVideoReceive(c); });
}

int QXMedia_set_no_camera_capture_cb(int capture_id, QXMediaCameraStateCallback callback) {
  auto capture = Engine::Get().FindCapture(capture_id);
  if (!capture) return kEngineNoDevice;
  std::lock_guard<std::mutex> lock(capture->mu);
  // QXMedia_start_capture copies this under the same lock and checks it for null, so passing null
  // turns the reports off.
  capture->on_state = callback;
  return kEngineOk;
}

}  // extern "C"
