// What the video files share: frames out of samples, the host's windows, the capture
// pipelines, the X display and the recordings' frame feed.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_internal.h"

namespace qx::engine {

// Copies an I420 frame out of a sample into a packed buffer.
bool PackedI420(GstSample* sample, std::vector<uint8_t>* out, int* width, int* height);

// Draws the frames pushed into it in a window of the host (an X11 window id), scaled to fit.
std::shared_ptr<GstLine> StartWindowLine(intptr_t view);
void PushToWindow(const std::shared_ptr<GstLine>& line, GstSample* sample);

// Starts (or restarts) a capture's pipeline from its source description.
int StartCaptureLine(const std::shared_ptr<Capture>& capture, const std::string& source,
                     const std::string& format);
void StopCaptureLine(const std::shared_ptr<Capture>& capture);

// $DISPLAY, empty without one.
std::string DisplayName();
// ximagesrc's display argument for a screen: none for the default screen of $DISPLAY (it opens
// that by itself), else ":N.S".
std::string XimageDisplay(const std::string& display, int64_t screen);

// Hands a frame to the recording of a video channel's received (kind 0) or sent (kind 1) frames.
void RecordFrame(int channel, int kind, GstSample* sample);

}  // namespace qx::engine
