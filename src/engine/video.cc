// Video: cameras (test pattern or real devices), desktop and window capture under X11, each
// video channel's send and receive pipelines, rendering to the host, snapshots and the
// statistics reports.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gst/video/video.h>
#include <gst/video/videooverlay.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/engine_codes.h"
#include "engine/engine_internal.h"
#include "engine/rtp_packet.h"
#include "foundation/trace.h"

namespace qx::engine {

namespace {

constexpr char kTestCameraId[] = "qx-test-camera";
constexpr char kTestCameraName[] = "QX test camera";
// The same three modes are reported for whichever camera FindCamera knows, real or test. A real
// camera needn't offer them itself, because its capture pipeline converts, scales and re-rates the
// source to the mode asked for.
const QXCaptureCapability kTestCapabilities[] = {{640, 480, 30}, {1280, 720, 30}, {320, 240, 15}};

struct CameraEntry {
  // An empty launch marks the test camera: QXMedia_start_capture then builds a videotestsrc
  // instead. For a real camera the id is the device path, which the launch text also carries.
  std::string name, id, launch;  // launch: the source element's description
};

std::mutex g_camera_mu;
// Guarded by g_camera_mu. The indexes taken by QXMedia_get_capture_device refer to this listing,
// so they hold until the next call that refills it.
std::vector<CameraEntry> g_cameras;  // the last listing

// With test devices enabled the real cameras are not looked for at all, so the result is the test
// camera or nothing. Otherwise GStreamer's device monitor is asked once. A GStreamer that can't be
// set up gives an empty list, the same as having no camera.
std::vector<CameraEntry> ListCameras() {
  std::vector<CameraEntry> list;
  if (Engine::Get().TestDevices().enabled) {
    // QX_MEDIA_TEST_CAMERA=0 unplugs the test camera (calls without a camera).
    const char* camera = getenv("QX_MEDIA_TEST_CAMERA");
    if (!camera || strcmp(camera, "0") != 0) list.push_back({kTestCameraName, kTestCameraId, ""});
    return list;
  }
  if (!EnsureGstreamer()) return list;
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
  GList* devices = gst_device_monitor_get_devices(monitor);
  for (GList* l = devices; l; l = l->next) {
    GstDevice* device = GST_DEVICE(l->data);
    gchar* name = gst_device_get_display_name(device);
    std::string path;
    // The properties are a structure of our own that has to be freed, and the string found in it
    // belongs to that structure. The path is therefore copied before the free.
    if (GstStructure* props = gst_device_get_properties(device)) {
      if (const gchar* p = gst_structure_get_string(props, "device.path")) path = p;
      gst_structure_free(props);
    }
    // A device without a path is left out, since v4l2src is opened by path and the path also
    // serves as the id. A device without a display name is listed under its path.
    if (!path.empty()) list.push_back({name ? name : path, path, "v4l2src device=" + path});
    g_free(name);
  }
  // The list holds a reference to each device, so both the references and the list cells are
  // released here.
  g_list_free_full(devices, gst_object_unref);
  gst_object_unref(monitor);
  return list;
}

// The id comes with a length and needn't end in a NUL; strnlen stops at whichever comes first. The
// cameras are enumerated here just when the last listing is empty, so a camera plugged in after a
// non-empty listing is found once QXMedia_num_of_capture_devices has run again. The entry is
// copied out, which lets the caller use it without the lock.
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

// Cuts the text to size - 1 bytes and ends it with a NUL. With a size of 8, "QX test camera"
// becomes "QX test". A null buffer or a size of 0 or less is left alone, so a caller can ask for
// the name without the id.
void CopyText(char* out, int size, const std::string& text) {
  if (!out || size <= 0) return;
  size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Turns degrees into the numbers of videoflip's video-direction property. Adding 360 before the
// second remainder makes negative angles work: -90 gives 270 and so 3, and 450 gives 90 and so 1.
// An angle that isn't a multiple of 90 gives 0, no rotation.
int VideoDirectionOf(int rotation) {
  switch ((rotation % 360 + 360) % 360) {
    case 90: return 1;   // 90 degrees clockwise
    case 180: return 2;
    case 270: return 3;  // 90 degrees counter-clockwise
    default: return 0;
  }
}

// Copies an I420 frame out of a sample into a packed buffer.
bool PackedI420(GstSample* sample, std::vector<uint8_t>* out, int* width, int* height) {
  // The pixel format isn't checked here: the pipelines whose samples come this way force I420 just
  // before their appsink. Both failing returns come before the buffer is resized, so a sample that
  // can't be read leaves the caller's previous frame and size as they were.
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) return false;
  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) return false;
  int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
  // The chroma planes have half the width and height, rounded up so that odd sizes keep their last
  // column and row. A 5x3 frame takes 15 bytes of luma and twice 3x2 of chroma, 27 in all.
  out->resize(static_cast<size_t>(w) * h + 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2));
  uint8_t* dst = out->data();
  for (int plane = 0; plane < 3; ++plane) {
    int pw = plane ? (w + 1) / 2 : w, ph = plane ? (h + 1) / 2 : h;
    const uint8_t* src = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
    int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
    // Rows are copied one at a time because a plane's stride may be larger than its width. dst
    // runs on across the planes, which leaves Y, U and V back to back without padding.
    for (int y = 0; y < ph; ++y, dst += pw) memcpy(dst, src + static_cast<size_t>(y) * stride, pw);
  }
  gst_video_frame_unmap(&frame);
  *width = w;
  *height = h;
  return true;
}

// A file sink whose path is set as a property before the pipeline runs: paths never go into
// launch text, where quotes, backslashes or non-ASCII names would change their meaning.
constexpr char kFileSink[] = "filesink name=file";
// The result is handed to GstLine::Start as its set-up step. It captures the path by value, so it
// doesn't depend on the caller's string. Find gives a reference that has to be released after use.
std::function<void(GstLine&)> FileTarget(const std::string& path) {
  return [path](GstLine& line) {
    if (GstElement* sink = line.Find("file")) {
      g_object_set(sink, "location", path.c_str(), nullptr);
      gst_object_unref(sink);
    }
  };
}

// Encodes one I420 frame through a pipeline of its own, which lives just for this call. The file's
// extension picks the format: JPEG for .jpg and .jpeg in any case, PNG for everything else. An
// empty frame means that no picture has arrived yet and gives kEngineNoDevice.
int SaveSnapshot(const std::vector<uint8_t>& i420, int w, int h, const char* file) {
  if (!file || !*file) return kEngineBadArgument;
  if (i420.empty()) return kEngineNoDevice;
  std::string name(file);
  std::string lower = name;
  for (char& ch : lower) ch = static_cast<char>(tolower(ch));
  // For "photo.JPG" rfind finds 5, which is 9 - 4, so it is a JPEG. The length test has to come
  // first: for a four-character name, size() - 5 would wrap round to npos, the very value rfind
  // returns when it finds nothing, and any such name would count as a JPEG.
  bool jpeg = lower.size() > 4 && (lower.rfind(".jpg") == lower.size() - 4 ||
                                   lower.rfind(".jpeg") == lower.size() - 5);
  std::string description = "appsrc name=src format=time caps=video/x-raw,format=I420,width=" +
                            std::to_string(w) + ",height=" + std::to_string(h) +
                            ",framerate=0/1 ! videoconvert ! " + (jpeg ? "jpegenc" : "pngenc") +
                            " ! " + kFileSink;
  GstLine line;
  if (!line.Start(description, nullptr, "snapshot", FileTarget(name))) return kEngineFileFailed;
  line.Push(i420.data(), i420.size());
  // The drain lets the encoder and the file sink finish before the line is stopped. An error
  // inside the pipeline, such as a path that can't be written, has to be asked for separately with
  // failed().
  bool ok = line.Drain(5000) && !line.failed();
  line.Stop();
  return ok ? kEngineOk : kEngineFileFailed;
}

// The copy is made with malloc and belongs to the caller, who releases it with free. The size,
// width and height pointers may be null. Both callers hold the lock that guards the frame, so the
// bytes and the dimensions belong to the same picture.
int CopySnapshot(const std::vector<uint8_t>& i420, int w, int h, uint8_t** data, unsigned* size,
                 unsigned* width, unsigned* height) {
  if (!data) return kEngineBadArgument;
  if (i420.empty()) return kEngineNoDevice;
  *data = static_cast<uint8_t*>(malloc(i420.size()));
  if (!*data) return kEngineBadArgument;
  memcpy(*data, i420.data(), i420.size());
  if (size) *size = static_cast<unsigned>(i420.size());
  if (width) *width = static_cast<unsigned>(w);
  if (height) *height = static_cast<unsigned>(h);
  return kEngineOk;
}

// An unset DISPLAY and an empty one both give an empty string, so callers need one test for "no X
// server".
std::string DisplayName() {
  const char* d = getenv("DISPLAY");
  return d ? d : "";
}

// Draws the frames pushed into it in a window of the host (an X11 window id), scaled to fit.
std::shared_ptr<GstLine> StartWindowLine(intptr_t view) {
  // Null stands for "no window" in all these cases, and PushToWindow accepts it, so a host without
  // a display still gets its callbacks and its calls carry on.
  if (view == 0 || DisplayName().empty() || !HaveElements({"ximagesink"})) return nullptr;
  auto line = std::make_shared<GstLine>();
  // At most two frames wait in the source, and the oldest is dropped when another arrives. A slow
  // X server thus costs pictures instead of building up memory and delay.
  bool ok = line->Start("appsrc name=src is-live=true do-timestamp=true format=time max-buffers=2 "
                        "leaky-type=downstream ! videoconvert ! videoscale ! ximagesink name=window "
                        "sync=false force-aspect-ratio=true",
                        nullptr, "video window", [view](GstLine& l) {
                          // The handle has to be set before the pipeline runs; without one
                          // ximagesink opens a top-level window of its own.
                          if (GstElement* sink = l.Find("window")) {
                            gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink),
                                                                static_cast<guintptr>(view));
                            gst_object_unref(sink);
                          }
                        });
  return ok ? line : nullptr;
}

void PushToWindow(const std::shared_ptr<GstLine>& line, GstSample* sample) {
  if (line) line->PushSample(sample);
}

// Recordings of a video channel's received (kind 0) or sent (kind 1) frames, and of a screen,
// as WebM (VP8).
std::mutex g_record_mu;
// Keyed by channel and kind, so a channel can record its received and its sent video at the same
// time. Both maps are guarded by g_record_mu.
std::map<std::pair<int, int>, std::shared_ptr<GstLine>> g_video_records;
// Keyed by the audio channel number that the caller passes in, which is not checked against the
// existing channels.
std::map<int, std::shared_ptr<GstLine>> g_screen_records;

// Called for each frame that a channel decodes or sends, and returns at once when nothing records
// it. The line is copied under the lock and fed outside it, so a slow encoder doesn't hold up
// other recordings, and a recording stopped meanwhile stays alive until this push is done.
void RecordFrame(int channel, int kind, GstSample* sample) {
  std::shared_ptr<GstLine> line;
  {
    std::lock_guard<std::mutex> lock(g_record_mu);
    auto it = g_video_records.find({channel, kind});
    if (it == g_video_records.end()) return;
    line = it->second;
  }
  line->PushSample(sample);
}

// The text ends in " ! " because the file sink is appended directly.
// QXMedia_start_record_screen_ex searches it for "vp8enc " with the blank and inserts a bit rate
// there; if that text were changed, find would return npos and replace would throw.
constexpr char kRecordEncoder[] = "videoconvert ! vp8enc deadline=1 cpu-used=16 threads=2 ! webmmux ! ";

// The new pipeline is started before the map is touched, so when it can't start, a recording
// already running for the same channel and kind stays in place. Frames begin to arrive through
// RecordFrame as soon as the entry is set.
int StartVideoRecord(int channel, int kind, const char* file) {
  if (!file || !*file) return kEngineBadArgument;
  if (!Engine::Get().FindChannel(channel, true)) return kEngineBadChannel;
  auto line = std::make_shared<GstLine>();
  std::string description = std::string("appsrc name=src is-live=true do-timestamp=true format=time ! ") +
                            kRecordEncoder + kFileSink;
  if (!line->Start(description, nullptr, "video recording", FileTarget(file))) return kEngineFileFailed;
  std::shared_ptr<GstLine> old;
  {
    std::lock_guard<std::mutex> lock(g_record_mu);
    old = std::move(g_video_records[{channel, kind}]);
    g_video_records[{channel, kind}] = line;
  }
  if (old) old->Drain(5000);
  return kEngineOk;
}

// The entry leaves the map first, so RecordFrame finds no line for later frames, and only then is
// the pipeline drained. Draining happens outside the lock because it may take a while and other
// channels' frames need that lock.
int StopVideoRecord(int channel, int kind) {
  std::shared_ptr<GstLine> line;
  {
    std::lock_guard<std::mutex> lock(g_record_mu);
    auto it = g_video_records.find({channel, kind});
    if (it == g_video_records.end()) return kEngineBadChannel;
    line = std::move(it->second);
    g_video_records.erase(it);
  }
  line->Drain(5000);  // the muxer finishes the file on end of stream
  line->Stop();
  return kEngineOk;
}

}  // namespace

namespace {

// Hands every encoded frame passing the pad of element `name` to the channel's video data
// callback.
void TapEncodedFrames(GstLine& line, const char* name, const char* pad_name, std::weak_ptr<Channel> weak) {
  GstElement* element = line.Find(name);
  if (!element) return;
  GstPad* pad = gst_element_get_static_pad(element, pad_name);
  // The encoder's pad carries what we send, the depayloader's what we received.
  auto probe = [](GstPad* pad, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
    // The probe holds a weak reference to the channel. The channel owns the line and the line owns
    // this probe, so a strong one would keep all three alive for good. A channel that is gone lets
    // the frame pass untouched.
    auto c = ChannelRef::Get(data);
    if (!c) return GST_PAD_PROBE_OK;
    GstElement* parent = gst_pad_get_parent_element(pad);
    gchar* parent_name = parent ? gst_element_get_name(parent) : nullptr;
    // The same probe serves both directions and tells them apart by the element it sits on:
    // StartVideoSend names its encoder "enc", StartVideoReceive its depayloader "depay". Renaming
    // the encoder would report sent frames as received.
    bool sent = parent_name && strcmp(parent_name, "enc") == 0;
    g_free(parent_name);
    if (parent) gst_object_unref(parent);
    QXMediaVideoDataCallback cb;
    int w, h;
    {
      // The callback and the size are read under the lock, but the callback is called after it is
      // released. A host that calls back into the engine for this channel would otherwise lock the
      // same non-recursive mutex twice.
      std::lock_guard<std::mutex> lock(c->mu);
      cb = c->on_video_data;
      w = sent ? c->vsend.width : c->frame_width;
      h = sent ? c->vsend.height : c->frame_height;
    }
    GstMapInfo map;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (cb && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      cb(c->id, map.data, static_cast<int>(map.size), w, h, sent);
      gst_buffer_unmap(buffer, &map);
    }
    return GST_PAD_PROBE_OK;
  };
  // The reference made here belongs to the probe; GStreamer calls ChannelRef::Free on it when the
  // probe goes away with its pad.
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, probe, ChannelRef::Make(std::move(weak)),
                    ChannelRef::Free);
  gst_object_unref(pad);
  gst_object_unref(element);
}

}  // namespace

// The event enters at the appsink's pad and travels upstream through the payloader to the encoder,
// so it needs no knowledge of which encoder is in use. It asks for the key frame as soon as
// possible and with all headers, so that a decoder can start from it. A channel without a running
// line is ignored.
void ForceKeyFrame(const std::shared_ptr<GstLine>& line) {
  if (!line || !line->sink()) return;
  GstPad* pad = gst_element_get_static_pad(GST_ELEMENT(line->sink()), "sink");
  gst_pad_push_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
  gst_object_unref(pad);
}

// Takes a raw frame from a capture to one channel's encoder and to its local recording. A channel
// that isn't sending gets neither, so a local recording has pictures just while the channel sends.
// The line is copied under the lock and used outside it, since pushing may set off work that needs
// the lock.
void FeedVideoFrame(int channel_id, GstSample* sample) {
  auto c = Engine::Get().FindChannel(channel_id, true);
  if (!c) return;
  std::shared_ptr<GstLine> line;
  {
    std::lock_guard<std::mutex> lock(c->mu);
    if (!c->sending) return;
    line = c->send_line;
  }
  if (line) line->PushSample(sample);
  RecordFrame(channel_id, 1, sample);
}

// Call this with the channel's ctl held, as the C functions below do, so that two restarts can't
// interleave; mu must not be held, because it is taken here. The running pipeline is stopped
// first, so after any failure the channel is no longer sending.
int StartVideoSend(const std::shared_ptr<Channel>& channel) {
  StopVideoSend(channel);
  QXVideoCodec codec;
  int scale;
  {
    std::lock_guard<std::mutex> lock(channel->mu);
    if (!channel->have_vsend) return kEngineBadArgument;
    codec = channel->vsend;
    scale = channel->scale_type;
  }
  // The rate is in kilobits per second, 600 when none is set. x264enc takes it in that unit while
  // vp8enc wants bits per second, so 600 is passed on as 600 to the one and as 600000 to the
  // other.
  int kbps = codec.startBitrate > 0 ? codec.startBitrate : 600;
  std::string pt = std::to_string(codec.pltype);
  std::string description =
      "appsrc name=src is-live=true do-timestamp=true format=time max-buffers=3 "
      "leaky-type=downstream ! videoconvert";
  // With any other scale type the frames are encoded at the size they were captured in, and the
  // codec's width and height have no effect on the picture.
  if (scale == 1 && codec.width > 0 && codec.height > 0)
    description += " ! videoscale ! video/x-raw,width=" + std::to_string(codec.width) +
                   ",height=" + std::to_string(codec.height);
  if (codec.codecType == kQXVideoCodecH264 || strcasecmp(codec.plname, "H264") == 0) {
    // config-interval=-1 repeats the parameter sets with every key frame, so a receiver that joins
    // late or lost them can still start decoding. An mtu of 1200 leaves room for the IP, UDP and
    // SRTP additions within the usual 1500 bytes. Without a request, a key frame comes at least
    // every 300 frames, ten seconds at 30 frames per second.
    description += " ! x264enc name=enc tune=zerolatency speed-preset=ultrafast threads=2 "
                   "key-int-max=300 bitrate=" + std::to_string(kbps) +
                   " ! video/x-h264,profile=constrained-baseline ! rtph264pay pt=" + pt +
                   " mtu=1200 config-interval=-1 aggregate-mode=zero-latency";
  } else {
    // The encoder looks at no later frames (lag-in-frames=0) and holds a constant bit rate,
    // because each frame has to leave at once and bursts would be lost or delayed on the way.
    description += " ! vp8enc name=enc deadline=1 cpu-used=16 threads=2 end-usage=cbr "
                   "lag-in-frames=0 error-resilient=default keyframe-max-dist=300 target-bitrate=" +
                   std::to_string(kbps * 1000) + " ! rtpvp8pay pt=" + pt +
                   " mtu=1200 picture-id-mode=15-bit";
  }
  description += " ! appsink name=sink sync=false";
  auto line = std::make_shared<GstLine>();
  std::weak_ptr<Channel> weak = channel;
  // Each sample is one finished RTP packet from the payloader. The channel is captured weakly
  // because it will own this line: a strong reference would form a cycle, and neither would be
  // freed.
  if (!line->Start(description, [weak](GstSample* sample) {
        auto c = weak.lock();
        if (!c) return;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
        c->SendMedia(map.data, map.size);
        gst_buffer_unmap(buffer, &map);
      }, "video send", [weak](GstLine& l) { TapEncodedFrames(l, "enc", "src", weak); }))
    return kEngineMediaFailed;
  // The line is published once it runs. Until sending is set here, FeedVideoFrame discards the
  // captured frames.
  std::lock_guard<std::mutex> lock(channel->mu);
  channel->send_line = line;
  channel->sending = true;
  return kEngineOk;
}

// The line is moved out under the lock but stopped after it. Stopping waits for the pipeline's
// streaming thread, and the encoded-frame tap on that thread takes the same mutex, so stopping
// under the lock could deadlock. Calling this on a channel that isn't sending does nothing
// harmful, which StartVideoSend relies on.
void StopVideoSend(const std::shared_ptr<Channel>& channel) {
  std::shared_ptr<GstLine> line;
  {
    std::lock_guard<std::mutex> lock(channel->mu);
    channel->sending = false;
    line = std::move(channel->send_line);
  }
  if (line) line->Stop();
}

// Follows the same rules as StartVideoSend: ctl held, mu free, and the old pipeline stopped before
// anything can fail. Packets are pushed in at the appsrc, and decoded I420 frames come out at the
// sample callback.
int StartVideoReceive(const std::shared_ptr<Channel>& channel) {
  StopVideoReceive(channel);
  QXVideoCodec codec;
  bool nack, shield;
  {
    std::lock_guard<std::mutex> lock(channel->mu);
    if (!channel->have_vrecv && !channel->have_vsend) return kEngineBadArgument;
    // Without a receive codec of its own, the channel expects the far end to use the codec and
    // payload type that it sends with.
    codec = channel->have_vrecv ? channel->vrecv : channel->vsend;
    nack = channel->nack;
    shield = channel->shield_mosaic;
  }
  // The mosaic shield holds pictures back after a loss until the next key frame, so that no
  // broken picture shows; without it the decoder shows what it can.
  std::string wait = shield ? "true" : "false";
  bool h264 = codec.codecType == kQXVideoCodecH264 || strcasecmp(codec.plname, "H264") == 0;
  // The source is told the caps because a bare RTP packet doesn't name its codec or clock rate.
  // The jitter buffer waits up to 200 ms for late packets; with NACK on, it also asks for each
  // missing one up to three times, as events that the probe below turns into RTCP.
  std::string description =
      "appsrc name=src is-live=true do-timestamp=true format=time caps=\"application/x-rtp,"
      "media=video,clock-rate=90000,encoding-name=" + std::string(h264 ? "H264" : "VP8") +
      ",payload=" + std::to_string(codec.pltype) + "\" ! rtpjitterbuffer name=jb latency=200" +
      (nack ? " do-retransmission=true rtx-max-retries=3" : "") + " ! " +
      (h264 ? "rtph264depay name=depay request-keyframe=true wait-for-keyframe=" + wait +
                  " ! h264parse ! avdec_h264"
            : "rtpvp8depay name=depay request-keyframe=true wait-for-keyframe=" + wait + " ! vp8dec") +
      " ! videoconvert ! video/x-raw,format=I420 ! appsink name=sink sync=false";
  auto line = std::make_shared<GstLine>();
  std::weak_ptr<Channel> weak = channel;
  int id = channel->id;
  if (!line->Start(description, [weak, id](GstSample* sample) {
        auto c = weak.lock();
        if (!c) return;
        std::vector<uint8_t> frame;
        int w = 0, h = 0;
        if (!PackedI420(sample, &frame, &w, &h)) return;
        QXMediaRenderSizeCallback size_cb = nullptr;
        QXMediaI420FrameCallback frame_cb;
        std::shared_ptr<GstLine> window;
        {
          std::lock_guard<std::mutex> lock(c->mu);
          window = c->window;
          ++c->rendered_frames;
          // The host hears of a size just when it changes and a renderer is attached. The new size
          // is stored either way, so QXMedia_add_render can report it to a renderer that comes
          // later.
          if ((w != c->frame_width || h != c->frame_height) && c->rendering) size_cb = c->on_render_size;
          c->frame_width = w;
          c->frame_height = h;
          frame_cb = c->on_i420;
          // Copied, not moved, because the I420 callback below still reads the frame after the
          // lock is released.
          c->last_frame = frame;
          c->last_frame_w = w;
          c->last_frame_h = h;
        }
        RecordFrame(id, 0, sample);
        PushToWindow(window, sample);
        if (size_cb) size_cb(id, w, h);
        // The last two arguments are the row strides of the packed planes: a frame 641 wide has
        // 641 bytes per luma row and 321 per chroma row.
        if (frame_cb)
          frame_cb(id, frame.data(), static_cast<int>(frame.size()), w, h, w, (w + 1) / 2);
      }, "video receive", [weak](GstLine& l) {
        TapEncodedFrames(l, "depay", "src", weak);
        // Requests of the jitter buffer (retransmission) and of the depayloader (key frame) travel
        // upstream to our appsrc: they become RTCP NACK and PLI.
        GstPad* pad = gst_element_get_static_pad(GST_ELEMENT(l.src()), "src");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
            [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
              GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
              auto c = ChannelRef::Get(data);
              if (!c) return GST_PAD_PROBE_OK;
              if (gst_event_has_name(event, "GstRTPRetransmissionRequest")) {
                guint seqnum = 0;
                gst_structure_get_uint(gst_event_get_structure(event), "seqnum", &seqnum);
                {
                  std::lock_guard<std::mutex> lock(c->mu);
                  // The numbers are just collected here; the engine's own thread, woken below,
                  // takes them from this list. The event is dropped afterwards, since nothing
                  // further upstream could answer it.
                  c->pending_nack.push_back(static_cast<uint16_t>(seqnum));
                }
                Engine::Get().Wake();  // asked for now, not at the next timer round
                return GST_PAD_PROBE_DROP;
              }
              if (gst_video_event_is_force_key_unit(event)) {
                std::lock_guard<std::mutex> lock(c->mu);
                // A PLI names the stream that it is about, so one can be sent only after a packet
                // has shown the far end's SSRC, and there must be a destination. The report goes
                // first because a compound RTCP packet has to begin with one. SendRtcpLocked is
                // called with the channel's lock held.
                if (c->rx.started && c->dest_len[0]) {
                  std::vector<uint8_t> packet;
                  WriteRtcpReport(&packet, c->local_ssrc, nullptr, nullptr);
                  WriteRtcpPli(&packet, c->local_ssrc, c->rx.ssrc);
                  c->SendRtcpLocked(&packet);
                }
                return GST_PAD_PROBE_DROP;
              }
              return GST_PAD_PROBE_OK;
            },
            ChannelRef::Make(weak), ChannelRef::Free);
        gst_object_unref(pad);
      }))
    return kEngineMediaFailed;
  std::lock_guard<std::mutex> lock(channel->mu);
  channel->recv_line = line;
  channel->receiving = true;
  // Any silence is thus measured from this start and not from a value left by an earlier run.
  channel->last_rx_us = NowUs();
  return kEngineOk;
}

// As in StopVideoSend, the line is stopped outside the lock: the sample callback and both probes
// take the channel's mutex on the pipeline's threads.
void StopVideoReceive(const std::shared_ptr<Channel>& channel) {
  std::shared_ptr<GstLine> line;
  {
    std::lock_guard<std::mutex> lock(channel->mu);
    channel->receiving = false;
    line = std::move(channel->recv_line);
  }
  if (line) line->Stop();
}

namespace {

// The leading blank separates these from the element's name. QXmedia_enable_EnableBeautyFilter
// sets the same three values on a running pipeline, so change them in both places or the picture
// will differ after a restart.
constexpr char kBeautyOn[] = " brightness=0.04 saturation=1.12 contrast=1.04";

// Starts (or restarts) a capture's pipeline from its source description.
int StartCaptureLine(const std::shared_ptr<Capture>& capture, const std::string& source,
                     const std::string& format) {
  // The settings are read once and written into the description; later changes reach the running
  // elements through ChangeCapture, which finds them by the names "beauty" and "flip". The flip
  // comes after the size caps, so 1280x720 turned by 90 degrees is delivered, stored and sent as
  // 720x1280.
  int rotation;
  bool beauty;
  {
    std::lock_guard<std::mutex> lock(capture->mu);
    rotation = capture->rotation;
    beauty = capture->beauty;
  }
  // The beauty filter: a little more light and colour, neutral while off.
  std::string description = source + " ! videoconvert ! videoscale ! " + format +
                            " ! videobalance name=beauty" + (beauty ? kBeautyOn : "") +
                            " ! videoflip name=flip video-direction=" +
                            std::to_string(VideoDirectionOf(rotation)) +
                            " ! videoconvert ! video/x-raw,format=I420 ! "
                            "appsink name=sink sync=false max-buffers=2 drop=true";
  auto line = std::make_shared<GstLine>();
  std::weak_ptr<Capture> weak = capture;
  // One capture serves many users from here: the stored frame for snapshots, the preview window
  // and each connected channel. All that is needed is copied under the capture's lock and used
  // after it, so this lock isn't held while host code runs or a channel's lock is taken.
  if (!line->Start(description, [weak](GstSample* sample) {
        auto cap = weak.lock();
        if (!cap) return;
        std::vector<int> channels;
        QXMediaShareWindowSizeCallback size_cb = nullptr;
        int size_channel = -1, w = 0, h = 0;
        std::shared_ptr<GstLine> preview;
        {
          std::lock_guard<std::mutex> lock(cap->mu);
          ++cap->frames;
          channels = cap->channels;
          preview = cap->preview;
          // The frame is unpacked straight into the snapshot buffer, which is why this runs under
          // the lock that the snapshot functions take.
          if (PackedI420(sample, &cap->last_frame, &w, &h)) {
            cap->last_w = w;
            cap->last_h = h;
            // A shared window that changes size tells the call, which re-sizes its stream.
            if (cap->desktop && (w != cap->width || h != cap->height)) {
              cap->width = w;
              cap->height = h;
              size_cb = cap->on_size;
              size_channel = cap->size_channel;
            }
          }
        }
        if (size_cb) size_cb(size_channel, w, h);
        PushToWindow(preview, sample);
        // A channel that has been deleted or isn't sending is skipped inside FeedVideoFrame, so
        // stale entries in the list cost little.
        for (int id : channels) FeedVideoFrame(id, sample);
      }, capture->desktop ? "desktop capture" : "camera"))
    return kEngineMediaFailed;
  // The new line replaces the old one after it has started, so a failed start leaves capture->line
  // as it was. The old line is stopped outside the lock, which its own sample callback needs.
  std::shared_ptr<GstLine> old;
  {
    std::lock_guard<std::mutex> lock(capture->mu);
    old = std::move(capture->line);
    capture->line = line;
  }
  if (old) old->Stop();
  return kEngineOk;
}

// Changes a capture's setting and applies it to the element `name` of its running pipeline.
template <typename Store, typename Apply>
int ChangeCapture(int capture_id, const char* name, Store store, Apply apply) {
  // store runs under the capture's lock and apply on the live element after it. The setting is
  // kept even when no pipeline runs, and StartCaptureLine picks it up at the next start; that case
  // also returns kEngineOk.
  auto capture = Engine::Get().FindCapture(capture_id);
  if (!capture) return kEngineNoDevice;
  std::shared_ptr<GstLine> line;
  {
    std::lock_guard<std::mutex> lock(capture->mu);
    store(*capture);
    line = capture->line;
  }
  if (GstElement* element = line ? line->Find(name) : nullptr) {
    apply(element);
    gst_object_unref(element);
  }
  return kEngineOk;
}

// Just the pipeline goes. The connected channels, rotation, beauty setting and last frame stay
// with the capture, so it can be started again without setting it up anew.
void StopCaptureLine(const std::shared_ptr<Capture>& capture) {
  std::shared_ptr<GstLine> line;
  {
    std::lock_guard<std::mutex> lock(capture->mu);
    line = std::move(capture->line);
  }
  if (line) line->Stop();
}

// A connection to the X server of $DISPLAY for one listing. A server that goes away ends the
// connection, never the process (Xlib's default would exit).
void KeepRunning(Display*, void*) {}

// Opens the connection when constructed and closes it at the end of the scope. d stays null when
// DISPLAY is empty or all three tries fail, so each user has to test it. A server that refuses
// costs the caller at least 3 x 50 = 150 ms.
struct XDisplay {
  Display* d = nullptr;
  XDisplay() {
    std::string name = DisplayName();
    // A busy server may refuse a connection for a moment.
    for (int attempt = 0; attempt < 3 && !name.empty() && !d; ++attempt) {
      d = XOpenDisplay(name.c_str());
      if (!d) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (d) XSetIOErrorExitHandler(d, KeepRunning, nullptr);
  }
  ~XDisplay() {
    if (d) XCloseDisplay(d);
  }
};

// ximagesrc's display argument for a screen: none for the default screen of $DISPLAY (it opens
// that by itself), else ":N.S".
std::string XimageDisplay(const std::string& display, int64_t screen) {
  if (screen <= 0) return "";
  // The search for the dot starts at the colon, so dots in a host name are passed over. ":0.0"
  // with screen 1 is cut to ":0" and gives ":0.1"; a display without a screen part is kept whole.
  // The result is escaped because it goes between quotes in launch text.
  std::string host = display.substr(0, display.find('.', display.find(':')));
  gchar* quoted = g_strescape((host + "." + std::to_string(screen)).c_str(), nullptr);
  std::string argument = std::string(" display-name=\"") + quoted + "\"";
  g_free(quoted);
  return argument;
}

// Guards the two lists below. The pointers handed to the host point into these vectors, so a
// result is valid until the next call for the same kind of list, whichever device that call names.
std::mutex g_share_mu;
std::vector<int64_t> g_screens;
std::vector<QXShareWindow> g_windows;

}  // namespace

}  // namespace qx::engine

using namespace qx::engine;

extern "C" {

// ---------------------------------------------------------------------------------------------
// Video codecs and streams

int QXMedia_set_send_codec_video(int channel, const QXVideoCodec* codec) {
  // An RTP payload type has seven bits, hence the limit of 127.
  if (!codec || codec->pltype < 0 || codec->pltype > 127) return kEngineBadArgument;
  auto c = Engine::Get().FindChannel(channel, true);
  if (!c) return kEngineBadChannel;
  // ctl is taken before mu and held through the restart, so start, stop and codec changes on one
  // channel run one after another. mu is released before StartVideoSend, which locks it again.
  std::lock_guard<std::mutex> ctl(c->ctl);
  bool restart;
  {
    std::lock_guard<std::mutex> lock(c->mu);
    c->vsend = *codec;
    // The name comes from the caller's fixed-size array and may lack its NUL, while the code that
    // compares codec names reads up to one.
    c->vsend.plname[sizeof c->vsend.plname - 1] = '\0';
    c->have_vsend = true;
    restart = c->sending;
  }
  return restart ? StartVideoSend(c) : kEngineOk;
}

int QXMedia_get_send_codec_video(int channel, QXVideoCodec* codec) {
  if (!codec) return kEngineBadArgument;
  auto c = Engine::Get().FindChannel(channel, true);
  if (!c) return kEngineBadChannel;
  // When no codec has been set, the caller gets a value-initialised one and still kEngineOk, so
  // the return value doesn't tell the two cases apart.
  std::lock_guard<std::mutex> lock(c->mu);
  *codec = c->have_vsend ? c->vsend : QXVideoCodec{};
  return kEngineOk;
}

int QXMedia_set_receive_codec_video(int channel, const QXVideoCodec* codec) {
  if (!codec || codec->pltype < 0 || codec->pltype > 127) return kEngineBadArgument;
  auto c = Engine::Get().FindChannel(channel, true);
  if (!c) return kEngineBadChannel;
  std::lock_guard<std::mutex> ctl(c->ctl);
  bool restart;
  {
    std::lock_guard<std::mutex> lock(c->mu);
    c->vrecv = *codec;
    c->vrecv.plname[sizeof c->vrecv.plname - 1] = '\0';
    c->have_vrecv = true;
    // The caps, depayloader and decoder are fixed when the pipeline is built, so a new codec needs
    // a new pipeline. On an idle channel it is just stored for the next start.
    restart = c->receiving;
  }
  return restart ? StartVideoReceive(c) : kEngineOk;
}

int QXMedia_video_start_receive(int channel) {
  auto c = Engine::Get().FindChannel(channel, true);
  if (!c) return kEngineBadChannel;
  std::lock_guard<std::mutex> ctl(c->ctl);
  return StartVideoReceive(c);
}
int QXMedia_video_stop_receive(int channel) {
  auto c = Engine::Get().FindChannel(channel, true);
  if (!c) return kEngineBadChannel;
  std::lock_guard<std::mutex> ctl(c->ctl);
  StopVideoReceive(c);
  return kEngineOk;
}
int QXMedia_video_start_send(int channel) {
  auto c = Engine::Get().FindChannel(channel, true);
  if (!c) return kEngineBadChannel;
  std::lock_guard<std::mutex> ctl(c->ctl);
  return StartVideoSend(c);
}
int QXMedia_video_stop_send(int channel) {
  auto c = Engine::Get().FindChannel(channel, true);
  if (!c) return kEngineBadChannel;
  std::lock_guard<std::mutex> ctl(c->ctl);
  StopVideoSend(c);
  return kEngineOk;
}

// This sends a picture loss indication to the far end, asking it for a key frame; our own encoder
// isn't touched, that is ForceKeyFrame's work. Before any packet has arrived the far end's SSRC is
// unknown and 0 is sent in its place.
int QXMedia_send_key_frame(int channel) {
  auto c = Engine::Get().FindChannel(channel, true);
  if (!c) return kEngineBadChannel;
  std::lock_guard<std::mutex> lock(c->mu);
  if (!c->dest_len[0]) return kEngineNoDestination;
  std::vector<uint8_t> packet;
  WriteRtcpReport(&packet, c->local_ssrc, nullptr, nullptr);
  WriteRtcpPli(&packet, c->local_ssrc, c->rx.started ? c->rx.ssrc : 0);
  c->SendRtcpLocked(&packet);
  return kEngineOk;
}

int QXMedia_set_frame_scale_type(int channel, int type) {
  auto c = Engine::Get().FindChannel(channel, true);
  if (!c) return kEngineBadChannel;
  std::lock_guard<std::mutex> lock(c->mu);
  // StartVideoSend reads this when it builds the pipeline, so a channel that is already sending
  // keeps its scaling until the next start.
  c->scale_type = type;
  return kEngineOk;
}

// ---------------------------------------------------------------------------------------------
// Cameras

int QXMdeia_num_of_capture_devices(void) {
  std::lock_guard<std::mutex> lock(g_camera_mu);
  // This is the call that refreshes the listing. The host is expected to make it first and then
  // read the entries by index, from 0 to one less than the result.
  g_cameras = ListCameras();
  return static_cast<int>(g_cameras.size());
}

int QXMedia_get_capture_device(int index, char* name, int name_length, char* id, int id_length) {
  std::lock_guard<std::mutex> lock(g_camera_mu);
  if (index < 0 || index >= static_cast<int>(g_cameras.size())) return kEngineNoDevice;
  CopyText(name, name_length, g_cameras[index].name);
  CopyText(id, id_length, g_cameras[index].id);
  return kEngineOk;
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
  // The camera isn't opened here; the capture just remembers its id. The device is opened when
  // QXMedia_start_capture builds the pipeline.
  auto capture = std::make_shared<Capture>();
  capture->device_id = camera.id;
  *capture_id = Engine::Get().AddCapture(capture);
  return kEngineOk;
}

int QXMedia_connect_capture_device(int capture_id, int channel) {
  auto capture = Engine::Get().FindCapture(capture_id);
  if (!capture) return kEngineNoDevice;
  if (!Engine::Get().FindChannel(channel, true)) return kEngineBadChannel;
  std::lock_guard<std::mutex> lock(capture->mu);
  // A channel is entered once however often it is connected, as a second entry would feed each
  // frame to its encoder twice.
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
  // The id is looked up again because the capture keeps no launch text. A camera missing from a
  // newer listing therefore fails here, before any pipeline is built.
  if (!FindCamera(id.c_str(), static_cast<int>(id.size()), &camera)) return kEngineNoDevice;
  std::string source = camera.launch.empty()
                           ? "videotestsrc is-live=true pattern=" +
                                 std::to_string(Engine::Get().TestDevices().cameraPattern)
                           : camera.launch;
  std::string format = "video/x-raw,width=" + std::to_string(cap.width) + ",height=" +
                       std::to_string(cap.height) + ",framerate=" + std::to_string(cap.maxfps) + "/1";
  // A real camera delivers its own frame rate, so videorate duplicates or drops frames to match
  // the caps. The test source produces whatever rate the caps ask for.
  if (!camera.launch.empty()) source += " ! videorate";
  int r = StartCaptureLine(capture, source, format);
  // The state callback is told of a pipeline that didn't start, with the value 1. The earlier
  // returns, for a bad mode or an unknown camera, report through the return value alone. The
  // callback is called without the capture's lock.
  if (r != kEngineOk) {
    QXMediaCameraStateCallback cb;
    {
      std::lock_guard<std::mutex> lock(capture->mu);
      cb = capture->on_state;
    }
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
  // Negative multiples pass as well, since -90 % 90 is 0; VideoDirectionOf brings them into range.
  if (rotation % 90 != 0) return kEngineBadArgument;
  return ChangeCapture(
      capture_id, "flip", [&](Capture& c) { c.rotation = rotation; },
      [&](GstElement* flip) { g_object_set(flip, "video-direction", VideoDirectionOf(rotation), nullptr); });
}

int QXMedia_set_local_video_window(int capture_id, intptr_t view) {
  auto capture = Engine::Get().FindCapture(capture_id);
  if (!capture) return kEngineNoDevice;
  // A view of 0 gives no line, so it takes the present preview away. The new window pipeline is
  // started before the lock is taken, which keeps the capture's frames flowing meanwhile.
  std::shared_ptr<GstLine> line = StartWindowLine(view), old;
  {
    std::lock_guard<std::mutex> lock(capture->mu);
    old = std::move(capture->preview);
    capture->preview = line;
  }
  if (old) old->Stop();
  // Failing to make a window counts as an error just when one was asked for and there is a
  // display. Without a display the preview is left out and the call succeeds.
  return view != 0 && !line && !DisplayName().empty() ? kEngineMediaFailed : kEngineOk;
}

int QXMedia_add_render(int channel, intptr_t view, QXMediaRenderSizeCallback callback) {
  auto c = Engine::Get().FindChannel(channel, true);
  if (!c) return kEngineBadChannel;
  std::shared_ptr<GstLine> window = StartWindowLine(view), old;
  int w, h;
  {
    std::lock_guard<std::mutex> lock(c->mu);
    // The channel counts as rendering even if no window could be made, so a host that draws the
    // frames itself still receives size changes.
    c->rendering = true;
    c->on_render_size = callback;
    w = c->frame_width;
    h = c->frame_height;
    old = std::move(c->window);
    c->window = window;
  }
  if (old) old->Stop();
  // The receive pipeline reports changes of size only, so a renderer added in the middle of a
  // stream is told the present size here. A width of 0 means that nothing has been decoded yet.
  if (callback && w > 0) callback(channel, w, h);
  return kEngineOk;
}

int QXMedia_stop_render(int channel, int) {
  auto c = Engine::Get().FindChannel(channel, true);
  if (!c) return kEngineBadChannel;
  std::shared_ptr<GstLine> window;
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
  return ChangeCapture(capture_id, "beauty", [&](Capture& c) { c.beauty = on; }, [&](GstElement* balance) {
    // While off, these are videobalance's neutral values, so the element can stay in the pipeline
    // and the filter can be switched without a restart.
    g_object_set(balance, "brightness", on ? 0.04 : 0.0, "saturation", on ? 1.12 : 1.0, "contrast",
                 on ? 1.04 : 1.0, nullptr);
  });
}

int QXmedia_set_shield_mosaic(int channel, bool on) {
  auto c = Engine::Get().FindChannel(channel, true);
  if (!c) return kEngineBadChannel;
  std::lock_guard<std::mutex> ctl(c->ctl);
  bool restart;
  {
    std::lock_guard<std::mutex> lock(c->mu);
    // The comparison has to come before the new value is stored. The shield is written into the
    // depayloader's launch text, so a change needs a restart, while setting the same value again
    // doesn't interrupt the picture.
    restart = c->receiving && c->shield_mosaic != on;
    c->shield_mosaic = on;
  }
  return restart ? StartVideoReceive(c) : kEngineOk;
}

int QXMedia_set_no_camera_capture_cb(int capture_id, QXMediaCameraStateCallback callback) {
  auto capture = Engine::Get().FindCapture(capture_id);
  if (!capture) return kEngineNoDevice;
  std::lock_guard<std::mutex> lock(capture->mu);
  capture->on_state = callback;
  return kEngineOk;
}

// ---------------------------------------------------------------------------------------------
// Snapshots

int QXMedia_get_local_video_snapshot(int capture_id, uint8_t** data, unsigned int* size,
                                     unsigned int* width, unsigned int* height) {
  auto capture = Engine::Get().FindCapture(capture_id);
  if (!capture) return kEngineNoDevice;
  std::lock_guard<std::mutex> lock(capture->mu);
  return CopySnapshot(capture->last_frame, capture->last_w, capture->last_h, data, size, width, height);
}

int QXMedia_save_local_video_snapshot(int capture_id, const char* file) {
  auto capture = Engine::Get().FindCapture(capture_id);
  if (!capture) return kEngineNoDevice;
  // The frame is copied so that encoding and writing the file happen outside the lock; the
  // capture's sample callback would otherwise wait for the disk.
  std::vector<uint8_t> frame;
  int w, h;
  {
    std::lock_guard<std::mutex> lock(capture->mu);
    frame = capture->last_frame;
    w = capture->last_w;
    h = capture->last_h;
  }
  return SaveSnapshot(frame, w, h, file);
}

int QXMedia_get_remote_video_snapshot(int channel, uint8_t** data, unsigned int* size,
                                      unsigned int* width, unsigned int* height) {
  auto c = Engine::Get().FindChannel(channel, true);
  if (!c) return kEngineBadChannel;
  std::lock_guard<std::mutex> lock(c->mu);
  return CopySnapshot(c->last_frame, c->last_frame_w, c->last_frame_h, data, size, width, height);
}

int QXMedia_save_remote_video_snapshot(int channel, const char* file) {
  auto c = Engine::Get().FindChannel(channel, true);
  if (!c) return kEngineBadChannel;
  std::vector<uint8_t> frame;
  int w, h;
  {
    std::lock_guard<std::mutex> lock(c->mu);
    frame = c->last_frame;
    w = c->last_frame_w;
    h = c->last_frame_h;
  }
  return SaveSnapshot(frame, w, h, file);
}

// ---------------------------------------------------------------------------------------------
// Desktop and window sharing

int QXMedia_allocate_desktopShare_capture(int* device_id) {
  if (!device_id) return kEngineBadArgument;
  auto capture = std::make_shared<Capture>();
  capture->desktop = true;
  capture->screen = 0;
  *device_id = Engine::Get().AddCapture(capture);
  return kEngineOk;
}

int QXMedia_release_desktop_capture(int device_id) {
  auto capture = Engine::Get().FindCapture(device_id);
  if (!capture || !capture->desktop) return kEngineNoDevice;
  // The pipeline is stopped before the capture is forgotten, because its id is the host's one way
  // to reach it.
  StopCaptureLine(capture);
  Engine::Get().RemoveCapture(device_id);
  return kEngineOk;
}

int QXMedia_connect_desktop_captureDevice(int device_id, int channel) {
  auto capture = Engine::Get().FindCapture(device_id);
  if (!capture || !capture->desktop) return kEngineNoDevice;
  return QXMedia_connect_capture_device(device_id, channel);
}

int QXMedia_disconnect_desktop_captureDevice(int channel) {
  // Only the channel is given, so it is removed from each capture that feeds it, cameras included.
  // A channel that no capture feeds is not an error.
  for (const auto& capture : Engine::Get().AllCaptures()) {
    std::lock_guard<std::mutex> lock(capture->mu);
    auto& v = capture->channels;
    v.erase(std::remove(v.begin(), v.end(), channel), v.end());
  }
  return kEngineOk;
}

int QXMedia_get_screen_list(int device_id, const int64_t** ids) {
  if (!ids) return kEngineBadArgument;
  if (!Engine::Get().FindCapture(device_id)) return kEngineNoDevice;
  XDisplay x;
  std::lock_guard<std::mutex> lock(g_share_mu);
  g_screens.clear();
  if (x.d)
    for (int i = 0; i < ScreenCount(x.d); ++i) g_screens.push_back(i);
  *ids = g_screens.data();
  return static_cast<int>(g_screens.size());
}

int QXMedia_get_window_list(int device_id, const QXShareWindow** windows) {
  if (!windows) return kEngineBadArgument;
  if (!Engine::Get().FindCapture(device_id)) return kEngineNoDevice;
  XDisplay x;
  std::lock_guard<std::mutex> lock(g_share_mu);
  g_windows.clear();
  if (x.d) {
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    // Lists the root window's direct children on the default screen. Those that aren't viewable or
    // have no name are passed over, as the host shows the titles for a choice.
    if (XQueryTree(x.d, DefaultRootWindow(x.d), &root_return, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        char* name = nullptr;
        if (!XGetWindowAttributes(x.d, children[i], &attributes) ||
            attributes.map_state != IsViewable || !XFetchName(x.d, children[i], &name) || !name)
          continue;
        QXShareWindow w = {};
        w.id = static_cast<int>(children[i]);
        // snprintf cuts a long title to the array and ends it with a NUL. The name that Xlib
        // allocated can be freed right after.
        snprintf(w.title, sizeof w.title, "%s", name);
        XFree(name);
        g_windows.push_back(w);
      }
      if (children) XFree(children);
    }
  }
  *windows = g_windows.data();
  return static_cast<int>(g_windows.size());
}

bool QXMedia_select_screen(int device_id, int64_t screen_id) {
  auto capture = Engine::Get().FindCapture(device_id);
  if (!capture || !capture->desktop) return false;
  XDisplay x;
  if (!x.d || screen_id < 0 || screen_id >= ScreenCount(x.d)) return false;
  std::lock_guard<std::mutex> lock(capture->mu);
  capture->screen = screen_id;
  // A chosen window takes precedence over the screen when the capture starts, so it has to be
  // cleared for the whole screen to be shared. A capture already running keeps its source until it
  // is started again.
  capture->window = 0;
  return true;
}

bool QXMedia_select_window(int device_id, int window_id) {
  auto capture = Engine::Get().FindCapture(device_id);
  if (!capture || !capture->desktop || window_id == 0) return false;
  XDisplay x;
  XWindowAttributes attributes;
  // The id goes through unsigned first: a value with the top bit set is negative as an int, and
  // widening it directly to the 64-bit Window would fill the upper half with ones and name another
  // window.
  if (!x.d || !XGetWindowAttributes(x.d, static_cast<Window>(static_cast<unsigned>(window_id)), &attributes))
    return false;
  std::lock_guard<std::mutex> lock(capture->mu);
  capture->window = window_id;
  return true;
}

int QXMedia_get_desktop_capture_size(int device_id, int* width, int* height) {
  auto capture = Engine::Get().FindCapture(device_id);
  if (!capture || !capture->desktop) return kEngineNoDevice;
  if (!width || !height) return kEngineBadArgument;
  XDisplay x;
  if (!x.d) return kEngineNoDevice;
  int64_t screen;
  int window;
  {
    std::lock_guard<std::mutex> lock(capture->mu);
    screen = capture->screen;
    window = capture->window;
  }
  // Follows the same precedence as QXMedia_start_desktop_capture, the window before the screen, so
  // the size reported is that of what would be captured.
  if (window != 0) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x.d, static_cast<Window>(static_cast<unsigned>(window)), &attributes))
      return kEngineNoDevice;
    *width = attributes.width;
    *height = attributes.height;
    return kEngineOk;
  }
  // A stored screen that this display doesn't have falls back to the default one.
  int s = screen >= 0 && screen < ScreenCount(x.d) ? static_cast<int>(screen) : DefaultScreen(x.d);
  *width = DisplayWidth(x.d, s);
  *height = DisplayHeight(x.d, s);
  return kEngineOk;
}

int QXMedia_start_desktop_capture(int device_id, int fps) {
  auto capture = Engine::Get().FindCapture(device_id);
  if (!capture || !capture->desktop) return kEngineNoDevice;
  if (fps < 1 || fps > 60) return kEngineBadArgument;
  std::string display = DisplayName();
  if (display.empty()) return kEngineNoDevice;
  int64_t screen;
  int window;
  {
    std::lock_guard<std::mutex> lock(capture->mu);
    screen = capture->screen;
    window = capture->window;
    capture->fps = fps;
  }
  std::string source = "ximagesrc" + XimageDisplay(display, screen) + " use-damage=false show-pointer=false";
  if (window != 0) source += " xid=" + std::to_string(static_cast<unsigned>(window));
  source += " ! videorate";
  // The format names a frame rate but no size, so a window or screen is captured in its own size,
  // and a change reaches the host through the size callback in StartCaptureLine.
  return StartCaptureLine(capture, source, "video/x-raw,framerate=" + std::to_string(fps) + "/1");
}

int QXMedia_stop_desktop_capture(int device_id) {
  auto capture = Engine::Get().FindCapture(device_id);
  if (!capture || !capture->desktop) return kEngineNoDevice;
  StopCaptureLine(capture);
  return kEngineOk;
}

// ---------------------------------------------------------------------------------------------
// Video recordings

int QXMedia_start_record_remote_video(int, int video_channel, const char* file) {
  // Kind 0 is fed by the receive pipeline's decoded frames, so pictures reach the file just while
  // the channel receives. The first argument isn't used.
  return StartVideoRecord(video_channel, 0, file);
}
int QXMedia_stop_record_remote_video(int, int video_channel) { return StopVideoRecord(video_channel, 0); }
int QXMedia_start_record_local_video(int, int video_channel, const char* file) {
  // Kind 1 is fed from FeedVideoFrame, before scaling and encoding, so the file has the captured
  // size and not that of the stream.
  return StartVideoRecord(video_channel, 1, file);
}
int QXMedia_stop_record_local_video(int, int video_channel) { return StopVideoRecord(video_channel, 1); }

int QXMedia_start_record_screen_ex(int audio_channel, const char* file, int bitrates, int fps,
                                   int screen_index, int left, int top, int width, int height) {
  if (!file || !*file || fps < 1 || fps > 60 || screen_index < 0) return kEngineBadArgument;
  std::string display = DisplayName();
  if (display.empty()) return kEngineNoDevice;
  std::string source = "ximagesrc" + XimageDisplay(display, screen_index) + " use-damage=false show-pointer=true";
  // A region is used when both its sides are positive; otherwise the whole screen is recorded. The
  // end coordinates are inclusive: left 100 and width 640 give startx=100 and endx=739. A negative
  // corner is moved to 0 with the width and height kept.
  if (width > 0 && height > 0)
    source += " startx=" + std::to_string(std::max(left, 0)) + " starty=" +
              std::to_string(std::max(top, 0)) + " endx=" + std::to_string(std::max(left, 0) + width - 1) +
              " endy=" + std::to_string(std::max(top, 0) + height - 1);
  std::string encoder = kRecordEncoder;
  // The seven characters of "vp8enc " are replaced by the same text with a rate, in bits per
  // second: 500 becomes target-bitrate=500000. With 0 or less the encoder keeps its default.
  if (bitrates > 0)
    encoder.replace(encoder.find("vp8enc "), 7, "vp8enc target-bitrate=" + std::to_string(bitrates * 1000) + " ");
  auto line = std::make_shared<GstLine>();
  if (!line->Start(source + " ! videorate ! video/x-raw,framerate=" + std::to_string(fps) + "/1 ! " +
                       encoder + kFileSink,
                   nullptr, "screen recording", FileTarget(file)))
    return kEngineMediaFailed;
  std::shared_ptr<GstLine> old;
  {
    std::lock_guard<std::mutex> lock(g_record_mu);
    old = std::move(g_screen_records[audio_channel]);
    g_screen_records[audio_channel] = line;
  }
  if (old) old->Stop();
  return kEngineOk;
}

int QXMedia_start_record_screen(int audio_channel, const char* file, int bitrates, int fps,
                                int screen_index) {
  // A width and height of 0 select the whole screen.
  return QXMedia_start_record_screen_ex(audio_channel, file, bitrates, fps, screen_index, 0, 0, 0, 0);
}

int QXMedia_stop_record_screen(int audio_channel) {
  std::shared_ptr<GstLine> line;
  {
    std::lock_guard<std::mutex> lock(g_record_mu);
    auto it = g_screen_records.find(audio_channel);
    if (it == g_screen_records.end()) return kEngineBadChannel;
    // Taken out of the map under the lock and drained after it, as in StopVideoRecord, so video
    // recordings aren't held up while this file is being finished.
    line = std::move(it->second);
    g_screen_records.erase(it);
  }
  line->Drain(5000);  // the muxer finishes the file on end of stream
  line->Stop();
  return kEngineOk;
}

int QXMedia_set_desktop_share_window_change_cb(int device_id, int channel,
                                               QXMediaShareWindowSizeCallback callback) {
  auto capture = Engine::Get().FindCapture(device_id);
  if (!capture || !capture->desktop) return kEngineNoDevice;
  std::lock_guard<std::mutex> lock(capture->mu);
  capture->on_size = callback;
  // The callback gets this channel number as its first argument. A capture keeps one callback, so
  // a later call replaces the earlier one.
  capture->size_channel = channel;
  return kEngineOk;
}

}  // extern "C"
