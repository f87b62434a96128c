// Live streams over RTMP. A push is one pipeline: the camera (or a shared screen or window)
// through the beauty filter into x264, the microphone hub's PCM through an appsrc into AAC, both
// muxed as FLV into rtmp2sink. A play is rtmp2src into flvdemux, the video decoded into the
// host's view and the sound into the speaker's mix. Each running stream has a watcher thread
// (`qx-live`) that follows the connection through the RTMP element's statistics and the
// pipeline's errors and end, reports it, and ends the stream when the server is gone.
#include <gst/video/video.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <thread>

#include "engine/audio_internal.h"
#include "engine/engine_codes.h"
#include "engine/engine_internal.h"
#include "engine/video_internal.h"
#include "foundation/redact.h"
#include "foundation/trace.h"

namespace qx::engine {

namespace {

constexpr int kPollMs = 50;
// Bounds on the network: the server takes the stream within this time; once it has, the first
// media may take longer (an encoder starting on a busy machine, a player waiting for its
// publisher), and once that has gone through, the stream's bytes never stand still for longer.
constexpr uint64_t kConnectTimeoutUs = 15'000'000;
constexpr uint64_t kStartTimeoutUs = 60'000'000;
constexpr uint64_t kStallUs = 10'000'000;
constexpr size_t kMaxUrl = 2048;
constexpr int kAudioBitrate = 64000;

// An RTMP URL taken apart: what the element connects to, and the credentials it hands to the
// server's authentication apart from it, so that no log of GStreamer's ever shows them.
struct StreamUrl {
  std::string location;  // rtmp://host[:port]/app/stream, without user and password
  std::string user, password;
};

int ParseStreamUrl(const char* url, StreamUrl* out) {
  if (!url) return kEngineBadArgument;
  const std::string text(url);
  if (text.size() > kMaxUrl || text.size() < 7 || strncasecmp(text.c_str(), "rtmp://", 7) != 0)
    return kEngineBadStreamUrl;
  for (unsigned char c : text)
    if (c <= ' ' || c == 0x7f || c == '"' || c == '\\') return kEngineBadStreamUrl;
  const size_t slash = text.find('/', 7);
  if (slash == std::string::npos) return kEngineBadStreamUrl;
  std::string authority = text.substr(7, slash - 7);
  const std::string path = text.substr(slash + 1);
  const size_t app_end = path.find('/');
  // An application and a stream name, both non-empty.
  if (app_end == 0 || app_end == std::string::npos || app_end + 1 >= path.size()) return kEngineBadStreamUrl;
  out->user.clear();
  out->password.clear();
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    const std::string info = authority.substr(0, at);
    const size_t colon = info.find(':');
    out->user = info.substr(0, colon);
    if (colon != std::string::npos) out->password = info.substr(colon + 1);
    authority.erase(0, at + 1);
  }
  if (authority.empty() || authority[0] == ':') return kEngineBadStreamUrl;
  out->location = "rtmp://" + authority + "/" + path;
  return kEngineOk;
}

// About 0.1 bit a pixel at the frame rate, at least 150 kbit/s.
int DefaultBitrate(const QXCaptureCapability& cap) {
  const double kbps = static_cast<double>(cap.width) * cap.height * std::max(1, cap.maxfps) * 0.1 / 1000;
  return std::max(150, static_cast<int>(kbps));
}

// The first AAC encoder of those Debian's plugin sets may carry.
const char* AacEncoder() {
  for (const char* name : {"voaacenc", "avenc_aac", "fdkaacenc"})
    if (HaveElements({name})) return name;
  return nullptr;
}

// One push or play, from its start to its end. End stops the pipeline and the microphone
// subscription once, from the watcher (the server went away) or from the host (stop, a new
// start, release), whichever comes first; the other waits for it.
struct Run {
  bool push = false;
  std::string url;  // the caller's text and view, to start the same push again after a change
  intptr_t view = 0;
  std::string shown;  // the URL as logs show it
  std::shared_ptr<GstLine> line;
  std::shared_ptr<WindowLine> window;
  GstElement* rtmp = nullptr;  // the RTMP element (a reference of our own)
  int mic = -1;

  std::mutex end_mu;
  bool ended = false;

  // State the streaming threads and the watcher share.
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  int width = 0, height = 0;  // of the last picture played
  std::atomic<bool> media{false};  // the first media went out (a push) or was decoded (a play)
  QXLiveStreamVideoResolutionCallback on_size = nullptr;
  Thread watcher;

  ~Run() {
    if (rtmp) gst_object_unref(rtmp);
  }

  // An element of the pipeline while it runs (a reference to unref), else null.
  GstElement* Find(const char* name) {
    std::lock_guard<std::mutex> lock(end_mu);
    return ended || !line ? nullptr : line->Find(name);
  }

  void End() {
    std::lock_guard<std::mutex> lock(end_mu);
    if (ended) return;
    ended = true;
    if (mic >= 0) MicUnsubscribe(mic);
    if (line) line->Stop();
    if (window) window->Stop();
  }
};

class LiveStream : public std::enable_shared_from_this<LiveStream> {
 public:
  explicit LiveStream(void* handle) : handle_(handle) {}

  // Settings and the running push or play (mu, which is never held while a run starts or ends:
  // the watcher's reports may call back into the stream).
  std::mutex mu;
  int camera = 0;
  QXCaptureCapability capability = {640, 480, 15};
  int kbps = 0;  // 0: from the picture size
  int source = kQXLiveSourceCamera;
  int share_type = 0;  // 0 a screen (share_id its number), 1 a window (share_id its X11 id)
  int share_id = 0;
  bool beauty = false;
  QXLiveStreamNetworkStatusCallback on_status = nullptr;
  std::shared_ptr<Run> run;
  bool released = false;

  void* handle() const { return handle_; }

  // A start ends the last run first (a server takes one publisher of a name); of two starts at
  // once the later one's run stays.
  int StartPush(const char* url, intptr_t view);
  int StartPlay(const char* url, intptr_t view, QXLiveStreamVideoResolutionCallback callback);
  // Ends the running push or play and waits for its threads.
  void StopRun();
  // The same, for good: a start under way ends its run at once.
  void Release();

 private:
  int Begin(const std::shared_ptr<Run>& r);
  void Watch(const std::shared_ptr<Run>& r);
  void Report(int status);

  void* const handle_;
};

std::mutex g_streams_mu;
std::map<void*, std::shared_ptr<LiveStream>> g_streams;
uintptr_t g_next_stream = 1;

std::shared_ptr<LiveStream> FindStream(void* handle) {
  std::lock_guard<std::mutex> lock(g_streams_mu);
  auto it = g_streams.find(handle);
  return it == g_streams.end() ? nullptr : it->second;
}

uint64_t StatsBytes(GstElement* rtmp, const char* field) {
  GstStructure* stats = nullptr;
  g_object_get(rtmp, "stats", &stats, nullptr);
  guint64 value = 0;
  if (stats) {
    gst_structure_get_uint64(stats, field, &value);
    gst_structure_free(stats);
  }
  return value;
}

void LiveStream::Report(int status) {
  QXLiveStreamNetworkStatusCallback cb;
  {
    std::lock_guard<std::mutex> lock(mu);
    cb = on_status;
  }
  if (cb) cb(handle_, status);
}

// The watcher: connecting, then connected once the RTMP element holds a connection the server
// answered on (its statistics count received bytes only then); lost when the pipeline fails or
// ends, no media comes, or its bytes stand still once media has come, after that; failed when
// that happens before. The commands of a connection move its bytes before any media does, so
// the stall is only measured from the first media on.
void LiveStream::Watch(const std::shared_ptr<Run>& r) {
  Report(kQXLiveStreamConnecting);
  const char* moving = r->push ? "out-bytes-total" : "in-bytes-total";
  const uint64_t started = NowUs();
  uint64_t last_bytes = 0, last_move = started, connected_at = 0;
  bool connected = false, flowing = false;
  int reported_w = 0, reported_h = 0;
  for (;;) {
    int w, h;
    QXLiveStreamVideoResolutionCallback size_cb;
    {
      std::unique_lock<std::mutex> lock(r->mu);
      if (r->cv.wait_for(lock, std::chrono::milliseconds(kPollMs), [&] { return r->stop; })) return;
      w = r->width;
      h = r->height;
      size_cb = r->on_size;
    }
    const uint64_t now = NowUs();
    if ((w != reported_w || h != reported_h) && w > 0) {
      reported_w = w;
      reported_h = h;
      if (size_cb) size_cb(handle_, w, h);
    }
    const bool gone = r->line->failed() || r->line->ended();
    const uint64_t bytes = StatsBytes(r->rtmp, moving);
    const bool media = r->media;
    if (bytes != last_bytes || media != flowing) {
      last_bytes = bytes;
      last_move = now;
    }
    flowing = media;
    if (!connected && !gone && StatsBytes(r->rtmp, "in-bytes-total") > 0) {
      connected = true;
      connected_at = now;
      QX_TRACE(TRACE_INFO, "live stream %s connected: %s", r->push ? "push" : "play", r->shown.c_str());
      Report(kQXLiveStreamConnected);
      continue;
    }
    const bool stalled = !connected ? UsSince(now, started) > kConnectTimeoutUs
                         : !flowing ? UsSince(now, connected_at) > kStartTimeoutUs
                                    : UsSince(now, last_move) > kStallUs;
    if (gone || stalled) {
      QX_TRACE(TRACE_WARNING, "live stream %s %s: %s", r->push ? "push" : "play", connected ? "lost" : "failed",
               r->shown.c_str());
      r->End();
      Report(connected ? kQXLiveStreamLost : kQXLiveStreamFailed);
      return;
    }
  }
}

// Ends a run and waits for its watcher (which lets itself go when it is the one ending it: its
// own report may stop or release the stream).
void Finish(const std::shared_ptr<Run>& r) {
  if (!r) return;
  {
    std::lock_guard<std::mutex> lock(r->mu);
    r->stop = true;
    r->cv.notify_all();
  }
  r->End();
  if (r->watcher.id() == std::this_thread::get_id())
    r->watcher.Detach();
  else
    r->watcher.Join();
}

int LiveStream::Begin(const std::shared_ptr<Run>& r) {
  r->rtmp = r->line->Find("rtmp");
  // The watcher keeps the stream: a report may release it.
  if (!r->watcher.Start("qx-live", [self = shared_from_this(), r] { self->Watch(r); })) {
    r->End();
    return kEngineMediaFailed;
  }
  std::shared_ptr<Run> old;
  bool gone;
  {
    std::lock_guard<std::mutex> lock(mu);
    gone = released;
    if (gone) {
      old = r;
    } else {
      old = std::move(run);
      run = r;
    }
  }
  Finish(old);
  return gone ? kEngineNoStream : kEngineOk;
}

void LiveStream::StopRun() {
  std::shared_ptr<Run> r;
  {
    std::lock_guard<std::mutex> lock(mu);
    r = std::move(run);
  }
  Finish(r);
}

void LiveStream::Release() {
  {
    std::lock_guard<std::mutex> lock(mu);
    released = true;
  }
  StopRun();
}

// Hands the URL's parts to the RTMP element, outside the launch text.
void SetUrl(GstLine& line, const StreamUrl& url) {
  GstElement* rtmp = line.Find("rtmp");
  if (!rtmp) return;
  g_object_set(rtmp, "location", url.location.c_str(), nullptr);
  if (!url.user.empty()) g_object_set(rtmp, "username", url.user.c_str(), "password", url.password.c_str(), nullptr);
  gst_object_unref(rtmp);
}

// Marks a push's first media: the first buffer of the muxer that is not one of its headers.
void MarkFirstMedia(GstLine& line, const std::shared_ptr<Run>& run) {
  GstElement* rtmp = line.Find("rtmp");
  if (!rtmp) return;
  GstPad* pad = gst_element_get_static_pad(rtmp, "sink");
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer key) -> GstPadProbeReturn {
        if (GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_HEADER)) return GST_PAD_PROBE_OK;
        if (auto r = ProbeRef<Run>::Get(key)) r->media = true;
        return GST_PAD_PROBE_REMOVE;
      },
      ProbeRef<Run>::Make(run), ProbeRef<Run>::Free);
  gst_object_unref(pad);
  gst_object_unref(rtmp);
}

int LiveStream::StartPush(const char* url_text, intptr_t view) {
  StreamUrl url;
  if (int r = ParseStreamUrl(url_text, &url); r != kEngineOk) return r;
  StopRun();
  const char* aac = AacEncoder();
  if (!aac || !HaveElements({"x264enc", "h264parse", "flvmux", "rtmp2sink"})) return kEngineNotSupported;
  QXCaptureCapability cap;
  int kbps, src, camera_index, stype, sid;
  bool on;
  {
    std::lock_guard<std::mutex> lock(mu);
    cap = capability;
    kbps = this->kbps > 0 ? this->kbps : DefaultBitrate(capability);
    src = source;
    camera_index = camera;
    stype = share_type;
    sid = share_id;
    on = beauty;
  }
  std::string video;
  if (src == kQXLiveSourceShare) {
    const std::string display = DisplayName();
    if (display.empty()) return kEngineNoDevice;
    video = DesktopSource(display, stype == 0 ? sid : 0, stype == 1 ? sid : 0);
  } else if (!CameraSource(camera_index, &video)) {
    return kEngineNoDevice;
  }
  auto r = std::make_shared<Run>();
  r->push = true;
  r->url = url_text;
  r->view = view;
  r->shown = UrlWithoutCredentials(url_text);
  std::shared_ptr<WindowLine> window;
  if (int rc = StartWindowLine(view, &window); rc == kEngineNoWindow) return rc;
  // A shared area of any size goes out at the profile's size, bordered to keep its shape.
  const std::string gop = std::to_string(std::max(1, cap.maxfps) * 2);
  std::string description =
      video + " ! videoconvert ! videoscale ! " + RawVideoCaps(cap) + " ! " + BeautyElement(on) +
      (window ? " ! tee name=t t. ! queue leaky=downstream max-size-buffers=2 ! videoconvert ! "
                "video/x-raw,format=I420 ! appsink name=preview sync=false async=false max-buffers=2 drop=true t."
              : "") +
      " ! queue max-size-buffers=3 leaky=downstream ! videoconvert ! x264enc tune=zerolatency "
      "speed-preset=ultrafast threads=2 key-int-max=" + gop + " bitrate=" + std::to_string(kbps) +
      " ! video/x-h264,profile=constrained-baseline ! h264parse ! queue ! flvmux name=mux streamable=true ! "
      "rtmp2sink name=rtmp async-connect=true "
      "appsrc name=src is-live=true do-timestamp=true format=time max-buffers=25 leaky-type=downstream caps=" +
      kRawCaps + " ! audioconvert ! " + aac + " bitrate=" + std::to_string(kAudioBitrate) +
      " ! aacparse ! queue ! mux.";
  r->line = std::make_shared<GstLine>();
  r->window = window;
  std::weak_ptr<WindowLine> preview_to = window;
  if (!r->line->Start(description, nullptr, "live push", [&](GstLine& line) {
        SetUrl(line, url);
        MarkFirstMedia(line, r);
        if (window)
          line.AddSink("preview", [preview_to](GstSample* sample) { PushToWindow(preview_to.lock(), sample); });
      })) {
    if (window) window->Stop();
    return kEngineMediaFailed;
  }
  std::weak_ptr<GstLine> to = r->line;
  r->mic = MicSubscribe([to](const int16_t* samples, size_t frames) {
    if (auto line = to.lock()) line->Push(samples, frames * sizeof(int16_t));
  });
  QX_TRACE(TRACE_INFO, "live push %dx%d@%d %d kbit/s %s: %s", cap.width, cap.height, cap.maxfps, kbps,
           src == kQXLiveSourceShare ? "share" : "camera", r->shown.c_str());
  return Begin(r);
}

int LiveStream::StartPlay(const char* url_text, intptr_t view, QXLiveStreamVideoResolutionCallback callback) {
  StreamUrl url;
  if (int r = ParseStreamUrl(url_text, &url); r != kEngineOk) return r;
  StopRun();
  if (!HaveElements({"rtmp2src", "flvdemux", "h264parse", "avdec_h264", "aacparse", "avdec_aac"}))
    return kEngineNotSupported;
  auto r = std::make_shared<Run>();
  r->url = url_text;
  r->shown = UrlWithoutCredentials(url_text);
  r->on_size = callback;
  if (int rc = StartWindowLine(view, &r->window); rc == kEngineNoWindow) return rc;
  // The sinks take no part in prerolling: the decoders' delays differ, and a branch held back
  // for the other would fill its queue and stall the demuxer.
  const std::string description =
      "rtmp2src name=rtmp ! flvdemux name=demux "
      "demux.video ! queue ! h264parse ! avdec_h264 ! videoconvert ! video/x-raw,format=I420 ! "
      "appsink name=sink sync=false async=false "
      "demux.audio ! queue ! aacparse ! avdec_aac ! audioconvert ! audioresample ! " +
      std::string(kRawCaps) + " ! appsink name=audio sync=false async=false";
  r->line = std::make_shared<GstLine>();
  std::weak_ptr<Run> weak = r;
  const uintptr_t speaker_source = reinterpret_cast<uintptr_t>(r.get());
  if (!r->line->Start(description, [weak](GstSample* sample) {
        auto run = weak.lock();
        if (!run) return;
        GstVideoInfo info;
        if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) return;
        {
          std::lock_guard<std::mutex> lock(run->mu);
          run->width = GST_VIDEO_INFO_WIDTH(&info);
          run->height = GST_VIDEO_INFO_HEIGHT(&info);
        }
        run->media = true;
        PushToWindow(run->window, sample);
      }, "live play", [&](GstLine& line) {
        SetUrl(line, url);
        line.AddSink("audio", [weak, speaker_source](GstSample* sample) {
          if (auto run = weak.lock()) run->media = true;
          GstBuffer* buffer = gst_sample_get_buffer(sample);
          GstMapInfo map;
          if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
          SpeakerWrite(speaker_source, reinterpret_cast<const int16_t*>(map.data), map.size / sizeof(int16_t));
          gst_buffer_unmap(buffer, &map);
        });
      })) {
    if (r->window) r->window->Stop();
    return kEngineMediaFailed;
  }
  QX_TRACE(TRACE_INFO, "live play: %s", r->shown.c_str());
  return Begin(r);
}

// A setting of the stream: `change` tells whether a running push must start again with it (a
// new connection to the server).
template <typename Change>
int ChangeStream(void* handle, Change change) {
  auto s = FindStream(handle);
  if (!s) return kEngineNoStream;
  std::shared_ptr<Run> run;
  bool again;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    again = change(*s);
    run = s->run;
  }
  return again && run && run->push ? s->StartPush(run->url.c_str(), run->view) : kEngineOk;
}

int SetLiveBeauty(void* handle, bool on) {
  auto s = FindStream(handle);
  if (!s) return kEngineNoStream;
  std::shared_ptr<Run> run;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    s->beauty = on;
    run = s->run;
  }
  // The running push changes its filter in place.
  if (GstElement* balance = run && run->push ? run->Find("beauty") : nullptr) {
    ApplyBeauty(balance, on);
    gst_object_unref(balance);
  }
  return kEngineOk;
}

}  // namespace

}  // namespace qx::engine

using namespace qx::engine;

extern "C" {

void* QXMedia_createLiveStream(int type) {
  std::lock_guard<std::mutex> lock(g_streams_mu);
  void* handle = reinterpret_cast<void*>(g_next_stream++);
  g_streams[handle] = std::make_shared<LiveStream>(handle);
  QX_TRACE(TRACE_INFO, "live stream %p created (type %d)", handle, type);
  return handle;
}

int QXMedia_playLiveStream(void* handle, const char* url, intptr_t view, QXLiveStreamVideoResolutionCallback callback) {
  auto s = FindStream(handle);
  if (!s) return kEngineNoStream;
  return s->StartPlay(url, view, callback);
}

int QXMedia_pushLiveStream(void* handle, const char* url, intptr_t view) {
  auto s = FindStream(handle);
  if (!s) return kEngineNoStream;
  return s->StartPush(url, view);
}

int QXMedia_stopLiveStream(void* handle) {
  auto s = FindStream(handle);
  if (!s) return kEngineNoStream;
  s->StopRun();
  return kEngineOk;
}

int QXMedia_releaseLiveStream(void* handle) {
  std::shared_ptr<LiveStream> s;
  {
    std::lock_guard<std::mutex> lock(g_streams_mu);
    auto it = g_streams.find(handle);
    if (it == g_streams.end()) return kEngineNoStream;
    s = std::move(it->second);
    g_streams.erase(it);
  }
  s->Release();
  return kEngineOk;
}

int QXMedia_setVideoProfileLiveStream(void* handle, int cameraIndex, QXCaptureCapability capability, int bitrate) {
  if (cameraIndex < 0 || capability.width <= 0 || capability.height <= 0 || capability.width % 2 ||
      capability.height % 2 || capability.maxfps <= 0 || capability.maxfps > 120 || bitrate < 0)
    return FindStream(handle) ? kEngineBadArgument : kEngineNoStream;
  return ChangeStream(handle, [&](LiveStream& s) {
    s.camera = cameraIndex;
    s.capability = capability;
    s.kbps = bitrate;
    return s.source == kQXLiveSourceCamera;
  });
}

int QXMedia_setLiveStreamNetworkCallBack(void* handle, QXLiveStreamNetworkStatusCallback callback) {
  auto s = FindStream(handle);
  if (!s) return kEngineNoStream;
  std::lock_guard<std::mutex> lock(s->mu);
  s->on_status = callback;
  return kEngineOk;
}

int QXMedia_SelectShareWindow(void* handle, int type, int windowId) {
  if ((type != 0 && type != 1) || windowId < 0 || (type == 1 && windowId == 0))
    return FindStream(handle) ? kEngineBadArgument : kEngineNoStream;
  return ChangeStream(handle, [&](LiveStream& s) {
    s.share_type = type;
    s.share_id = windowId;
    return s.source == kQXLiveSourceShare;
  });
}

int QXMedia_SetLiveVideoSource(void* handle, int source) {
  if (source != kQXLiveSourceCamera && source != kQXLiveSourceShare)
    return FindStream(handle) ? kEngineBadArgument : kEngineNoStream;
  return ChangeStream(handle, [&](LiveStream& s) {
    const bool changed = s.source != source;
    s.source = source;
    return changed;
  });
}

int QXMedia_enableLiveStreamBeauty(void* handle) { return SetLiveBeauty(handle, true); }
int QXMedia_disableLiveStreamBeauty(void* handle) { return SetLiveBeauty(handle, false); }

}  // extern "C"
