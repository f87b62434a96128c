// The sizing, bit-rate and NACK rules of the talking state's video streams.
#pragma once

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

}  // namespace qx::call
