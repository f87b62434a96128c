#include "call/call_video_rules.h"

#include "call/call_state_machine.h"

namespace qx::call {

VideoSize CameraSize(int capabilityWidth, int capabilityHeight, double scale, int orientation, int alignment) {
  const bool turned = orientation == 90 || orientation == 270;
  VideoSize s;
  s.width = static_cast<int>((turned ? capabilityHeight : capabilityWidth) * scale);
  s.height = static_cast<int>((turned ? capabilityWidth : capabilityHeight) * scale);
  if (alignment > 1) {
    s.width -= s.width % alignment;
    s.height -= s.height % alignment;
  }
  return s;
}

VideoSize ShareSize(int captureWidth, int captureHeight, int scaleMode, int fixedWidth, int fixedHeight, double scale,
                    int division) {
  VideoSize s;
  if (scaleMode == 1) {
    s.width = fixedWidth;
    s.height = fixedHeight;
  } else {
    s.width = static_cast<int>(captureWidth * scale);
    s.height = static_cast<int>(captureHeight * scale);
  }
  if (division > 0) {
    s.width -= s.width % division;
    s.height -= s.height % division;
  }
  return s;
}

void ApplyBitRates(VideoCodec* codec, int bitRateSetting) {
  const uint32_t start = bitRateSetting > 0
                             ? static_cast<uint32_t>(bitRateSetting)
                             : QXCallStateMachine::SetVideoCodeStartBitrate(codec->width, codec->height,
                                                                            codec->maxFramerate);
  codec->startBitrate = start;
  codec->minBitrate = start / 2;
  codec->maxBitrate = start * 3 / 2;
}

bool VideoNackOn(bool negotiated, int setting, bool conference) {
  return negotiated || setting == 2 || (setting == 1 && conference);
}

}  // namespace qx::call
