// Snapshots of the local and the received video, and recordings of a channel's video or of a
// screen as WebM (VP8).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "engine/channel_access.h"
#include "engine/engine_codes.h"
#include "engine/engine_internal.h"
#include "engine/video_internal.h"

namespace qx::engine {

namespace {

// A file sink whose path is set as a property before the pipeline runs: paths never go into
// launch text, where quotes, backslashes or non-ASCII names would change their meaning.
constexpr char kFileSink[] = "filesink name=file";
std::function<void(GstLine&)> FileTarget(const std::string& path) {
  return [path](GstLine& line) {
    if (GstElement* sink = line.Find("file")) {
      // GObject copies the string it is given, so the path need not outlive this call.
      g_object_set(sink, "location", path.c_str(), nullptr);
      gst_object_unref(sink);
    }
  };
}

// Runs one frame through a pipeline of its own and waits for the file. The encoder follows the
// file name: .jpg or .jpeg in any case gives JPEG, anything else PNG. An empty frame means that no
// picture has come yet and returns kEngineNoDevice.
int SaveSnapshot(const std::vector<uint8_t>& i420, int w, int h, const char* file) {
  if (!file || !*file) return kEngineBadArgument;
  if (i420.empty()) return kEngineNoDevice;
  std::string name(file);
  std::string lower = name;
  for (char& ch : lower) ch = static_cast<char>(tolower(ch));
  // The length check keeps the subtractions from wrapping below zero. A bare ".jpg" has only 4
  // characters and is therefore written as PNG.
  bool jpeg = lower.size() > 4 && (lower.rfind(".jpg") == lower.size() - 4 ||
                                   lower.rfind(".jpeg") == lower.size() - 5);
  std::string description = "appsrc name=src format=time caps=video/x-raw,format=I420,width=" +
                            std::to_string(w) + ",height=" + std::to_string(h) +
                            ",framerate=0/1 ! videoconvert ! " + (jpeg ? "jpegenc" : "pngenc") +
                            " ! " + kFileSink;
  GstLine line;
  if (!line.Start(description, nullptr, "snapshot", FileTarget(name))) return kEngineFileFailed;
  line.Push(i420.data(), i420.size());
  // The encoder and file sink work on their own threads, so the line is drained before it is
  // stopped. Stopping right after the push could cut the file short.
  bool ok = line.Drain(5000) && !line.failed();
  line.Stop();
  return ok ? kEngineOk : kEngineFileFailed;
}

// The copy comes from malloc and belongs to the caller, who has to free it. Size, width and height
// may each be null, and on failure they are left unwritten. Callers hold the mutex of the frame's
// owner throughout.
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

// Recordings of a video channel's received (kind 0) or sent (kind 1) frames, and of a screen,
// as WebM (VP8).
std::mutex g_record_mu;
// Keyed by channel and kind, so both directions of one channel can be recorded at once.
// g_record_mu guards both maps, but not the lines in them.
std::map<std::pair<int, int>, std::shared_ptr<GstLine>> g_video_records;
// Keyed by the audio channel the host names, so each of those has at most one screen recording.
std::map<int, std::shared_ptr<GstLine>> g_screen_records;

}  // namespace

// Called for every frame, recorded or not, so the usual way out is the failed lookup. The push
// happens outside the mutex, which all channels share, and the copied pointer keeps the line alive
// if the recording is stopped meanwhile.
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

namespace {

// Ends in a link so that kFileSink can follow directly. The screen recording searches this text
// for "vp8enc " to put in a bitrate, so that word and its space have to stay.
constexpr char kRecordEncoder[] = "videoconvert ! vp8enc deadline=1 cpu-used=16 threads=2 ! webmmux ! ";

// The new line runs before it enters the map, so a failed start leaves an earlier recording of the
// same channel and kind going.
int StartVideoRecord(int channel, int kind, const char* file) {
  if (!file || !*file) return kEngineBadArgument;
  if (!VideoChannel(channel)) return kEngineBadChannel;
  auto line = std::make_shared<GstLine>();
  std::string description = std::string("appsrc name=src is-live=true do-timestamp=true format=time ! ") +
                            kRecordEncoder + kFileSink;
  if (!line->Start(description, nullptr, "video recording", FileTarget(file))) return kEngineFileFailed;
  std::shared_ptr<GstLine> old;
  {
    std::lock_guard<std::mutex> lock(g_record_mu);
    // operator[] adds an empty entry when there was no recording, and `old` is then null.
    old = std::move(g_video_records[{channel, kind}]);
    g_video_records[{channel, kind}] = line;
  }
  // Draining can take a while, so it is done after the mutex is released. Otherwise RecordFrame
  // would stall on every channel.
  if (old) old->Drain(5000);
  return kEngineOk;
}

int StopVideoRecord(int channel, int kind) {
  std::shared_ptr<GstLine> line;
  {
    std::lock_guard<std::mutex> lock(g_record_mu);
    auto it = g_video_records.find({channel, kind});
    if (it == g_video_records.end()) return kEngineBadChannel;
    line = std::move(it->second);
    // Taken out of the map before draining, so later frames no longer find the line. A second stop
    // finds no entry and returns kEngineBadChannel.
    g_video_records.erase(it);
  }
  line->Drain(5000);  // the muxer finishes the file on end of stream
  line->Stop();
  return kEngineOk;
}

}  // namespace

}  // namespace qx::engine

using namespace qx::engine;

extern "C" {

// ---------------------------------------------------------------------------------------------
// Snapshots

int QXMedia_get_local_video_snapshot(int capture_id, uint8_t** data, unsigned int* size,
                                     unsigned int* width, unsigned int* height) {
  auto capture = Engine::Get().FindCapture(capture_id);
  if (!capture) return kEngineNoDevice;
  // Held through the copy, since CopySnapshot reads the capture's own buffer.
  std::lock_guard<std::mutex> lock(capture->mu);
  return CopySnapshot(capture->last_frame, capture->last_w, capture->last_h, data, size, width, height);
}

int QXMedia_save_local_video_snapshot(int capture_id, const char* file) {
  auto capture = Engine::Get().FindCapture(capture_id);
  if (!capture) return kEngineNoDevice;
  std::vector<uint8_t> frame;
  int w, h;
  {
    // Unlike the copy in memory, saving encodes and writes a file. The frame is therefore copied
    // first and mu released, so that the capture does not wait for the disk.
    std::lock_guard<std::mutex> lock(capture->mu);
    frame = capture->last_frame;
    w = capture->last_w;
    h = capture->last_h;
  }
  return SaveSnapshot(frame, w, h, file);
}

int QXMedia_get_remote_video_snapshot(int channel, uint8_t** data, unsigned int* size,
                                      unsigned int* width, unsigned int* height) {
  auto c = VideoChannel(channel);
  if (!c) return kEngineBadChannel;
  std::lock_guard<std::mutex> lock(c->mu);
  // last_frame is empty until the first picture has been decoded, which CopySnapshot reports as
  // kEngineNoDevice.
  return CopySnapshot(c->last_frame, c->last_frame_w, c->last_frame_h, data, size, width, height);
}

int QXMedia_save_remote_video_snapshot(int channel, const char* file) {
  auto c = VideoChannel(channel);
  if (!c) return kEngineBadChannel;
  std::vector<uint8_t> frame;
  int w, h;
  {
    // The frame and its size are taken under one lock, so they belong to the same picture even if
    // the party changes resolution.
    std::lock_guard<std::mutex> lock(c->mu);
    frame = c->last_frame;
    w = c->last_frame_w;
    h = c->last_frame_h;
  }
  return SaveSnapshot(frame, w, h, file);
}

// ---------------------------------------------------------------------------------------------
// Video recordings

int QXMedia_start_record_remote_video(int, int video_channel, const char* file) {
  // Kind 0 is what the receive pipeline passes to RecordFrame after decoding. The first argument
  // is ignored.
  return StartVideoRecord(video_channel, 0, file);
}
int QXMedia_stop_record_remote_video(int, int video_channel) { return StopVideoRecord(video_channel, 0); }
int QXMedia_start_record_local_video(int, int video_channel, const char* file) {
  // Kind 1 is fed by FeedVideoFrame, so pictures arrive only while the channel sends.
  return StartVideoRecord(video_channel, 1, file);
}
int QXMedia_stop_record_local_video(int, int video_channel) { return StopVideoRecord(video_channel, 1); }

// Records straight from the X display, with no frames pushed in: ximagesrc drives the pipeline.
// The file is completed by QXMedia_stop_record_screen, called with the same audio_channel, which
// serves only as the key.
int QXMedia_start_record_screen_ex(int audio_channel, const char* file, int bitrates, int fps,
                                   int screen_index, int left, int top, int width, int height) {
  if (!file || !*file || fps < 1 || fps > 60 || screen_index < 0) return kEngineBadArgument;
  std::string display = DisplayName();
  if (display.empty()) return kEngineNoDevice;
  std::string source = "ximagesrc" + XimageDisplay(display, screen_index) + " use-damage=false show-pointer=true";
  // ximagesrc takes inclusive end coordinates, hence the -1: left 100 and width 640 give
  // startx=100 and endx=739. A negative corner is moved to 0 with the size kept. Without a
  // positive width and height the whole screen is recorded.
  if (width > 0 && height > 0)
    source += " startx=" + std::to_string(std::max(left, 0)) + " starty=" +
              std::to_string(std::max(top, 0)) + " endx=" + std::to_string(std::max(left, 0) + width - 1) +
              " endy=" + std::to_string(std::max(top, 0) + height - 1);
  std::string encoder = kRecordEncoder;
  // The host's value is in kb/s and vp8enc takes bit/s, so 500 becomes 500000. The 7 is the length
  // of "vp8enc " with its space.
  if (bitrates > 0)
    encoder.replace(encoder.find("vp8enc "), 7, "vp8enc target-bitrate=" + std::to_string(bitrates * 1000) + " ");
  auto line = std::make_shared<GstLine>();
  // videorate repeats or drops grabbed frames to meet the requested rate, so it has to stand
  // before the encoder.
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
  // A zero width and height select the whole screen.
  return QXMedia_start_record_screen_ex(audio_channel, file, bitrates, fps, screen_index, 0, 0, 0, 0);
}

int QXMedia_stop_record_screen(int audio_channel) {
  std::shared_ptr<GstLine> line;
  {
    std::lock_guard<std::mutex> lock(g_record_mu);
    auto it = g_screen_records.find(audio_channel);
    if (it == g_screen_records.end()) return kEngineBadChannel;
    line = std::move(it->second);
    g_screen_records.erase(it);
  }
  // Done after the mutex is released, so that frames of other recordings keep flowing while the
  // file is finished.
  line->Drain(5000);  // the muxer finishes the file on end of stream
  line->Stop();
  return kEngineOk;
}
}  // extern "C"
