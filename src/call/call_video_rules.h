// The sizing, bit-rate and NACK rules of the talking state's video streams, and the media bits
// of the SSRC values a video stream sends under.
#pragma once

#include <cstdint>

#include "call/call_media.h"

namespace qx::call {

struct VideoSize {
  int width = 0;
  int height = 0;
};

// A camera capability scaled (toward zero) and turned by the orientation (90 and 270 swap the
// sides), each side lowered to a multiple of `alignment` (below 2 leaves them).
VideoSize CameraSize(int capabilityWidth, int capabilityHeight, double scale, int orientation, int alignment = 4);
// A desktop capture: the fixed size in scale mode 1, else the capture scaled (toward zero);
// each side lowered to a multiple of `division` (0 leaves the sides as they are).
VideoSize ShareSize(int captureWidth, int captureHeight, int scaleMode, int fixedWidth, int fixedHeight, double scale,
                    int division);
// Start rate from the setting when above 0, else from the size and frame rate of `codec`;
// minimum half of it, maximum one and a half times.
void ApplyBitRates(VideoCodec* codec, int bitRateSetting);
// NACK is on when negotiated, when the setting is 2, or when it is 1 for a conference call.
bool VideoNackOn(bool negotiated, int setting, bool conference);
// The start bit rate (kb/s) of a video stream of this size and frame rate.
uint32_t VideoStartBitrate(int width, int height, int frameRate);
// The SSRC's media type bits (4 and 5: 1 camera, 2 share) and its size class (bits 0 to 3: the
// picture's size, above 640x480 split by a frame rate over 15).
void SetSsrcMediaType(uint32_t* ssrc, int type);
void SetSsrcMediaAttribute(uint32_t* ssrc, int width, int height, int maxFramerate);

}  // namespace qx::call
