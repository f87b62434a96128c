// What the video files share: frames out of samples, the host's windows, the capture
// pipelines, the X display and the recordings' frame feed.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_internal.h"
#include "engine/x_windows.h"

namespace qx::engine {

// Copies an I420 frame out of a sample into a packed buffer.
bool PackedI420(GstSample* sample, std::vector<uint8_t>* out, int* width, int* height);

// Draws the frames pushed into it in a window of the host (an X11 window id), scaled to fit,
// for as long as the window lasts.
class WindowLine {
 public:
  explicit WindowLine(unsigned long window) : watch_(window) {}
  GstLine& line() { return line_; }
  bool gone() const { return watch_.gone(); }
  void Stop() { line_.Stop(); }

 private:
  WatchedWindow watch_;  // outlives the line: errors of its last frames are still the engine's
  GstLine line_;
};
// A line for `view` in `*line`: none (and kEngineOk) for view 0 or without a display;
// kEngineNoWindow for an id that names no window, kEngineMediaFailed when it cannot be built.
// kEngineNoWindow when `view` names no window of $DISPLAY; kEngineOk for 0 or without a display,
// where frames are rendered but drawn nowhere.
int CheckWindow(intptr_t view);
int StartWindowLine(intptr_t view, std::shared_ptr<WindowLine>* line);
// Draws a frame; false when the window is gone (the view has ended: let the line go).
bool PushToWindow(const std::shared_ptr<WindowLine>& line, GstSample* sample);

// Starts (or restarts) a capture's pipeline from its source description.
int StartCaptureLine(const std::shared_ptr<Capture>& capture, const std::string& source,
                     const std::string& format);
void StopCaptureLine(const std::shared_ptr<Capture>& capture);

// The source element description of camera `index` of the last listing (listed when none
// was); false for an index outside it.
bool CameraSource(int index, std::string* source);
// Raw video caps of a capture format.
inline std::string RawVideoCaps(const QXCaptureCapability& cap) {
  return "video/x-raw,width=" + std::to_string(cap.width) + ",height=" + std::to_string(cap.height) +
         ",framerate=" + std::to_string(cap.maxfps) + "/1";
}
// The beauty filter: a videobalance named "beauty", a little more light and colour while on;
// ApplyBeauty switches a running one.
std::string BeautyElement(bool on);
void ApplyBeauty(GstElement* balance, bool on);
// The ximagesrc description of a screen (window 0) or a window of $DISPLAY, at its own rate.
std::string DesktopSource(const std::string& display, int64_t screen, int window);

// $DISPLAY, empty without one.
std::string DisplayName();
// ximagesrc's display argument for a screen: none for the default screen of $DISPLAY (it opens
// that by itself), else ":N.S".
std::string XimageDisplay(const std::string& display, int64_t screen);

// Hands a frame to the recording of a video channel's received (kind 0) or sent (kind 1) frames.
void RecordFrame(int channel, int kind, GstSample* sample);

}  // namespace qx::engine
