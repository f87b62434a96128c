/*
 * Works out the numbers a video stream is set up with: picture sizes, bit rates, the NACK decision
 * and the low six bits of an SSRC. The functions keep no state between calls. ApplyBitRates falls
 * back on VideoStartBitrate, so the codec's size and frame rate must be filled in before it. The
 * two SSRC setters change separate bits and may run in either order.
 */
#include "call/call_video_rules.h"

#include "foundation/trace.h"

namespace qx::call {

VideoSize CameraSize(int capabilityWidth, int capabilityHeight, double scale, int orientation, int alignment) {
  const bool turned = orientation == 90 || orientation == 270;
  VideoSize s;
  s.width = static_cast<int>((turned ? capabilityHeight : capabilityWidth) * scale);
  s.height = static_cast<int>((turned ? capabilityWidth : capabilityHeight) * scale);
  // Done after scaling and turning: 1280x720 at scale 0.25 and orientation 90 gives 180x320, which
  // an alignment of 16 lowers to 176x320.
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
  // Fixed sizes are lowered too, and a side smaller than `division` becomes 0.
  if (division > 0) {
    s.width -= s.width % division;
    s.height -= s.height % division;
  }
  return s;
}

void ApplyBitRates(VideoCodec* codec, int bitRateSetting) {
  const uint32_t start = bitRateSetting > 0
                             ? static_cast<uint32_t>(bitRateSetting)
                             : VideoStartBitrate(codec->width, codec->height,
                                                                            codec->maxFramerate);
  codec->startBitrate = start;
  codec->minBitrate = start / 2;
  // Multiplied before halving, so a start of 501 gives 751 here and 250 as the minimum.
  codec->maxBitrate = start * 3 / 2;
}

bool VideoNackOn(bool negotiated, int setting, bool conference) {
  return negotiated || setting == 2 || (setting == 1 && conference);
}

uint32_t VideoStartBitrate(int width, int height, int frameRate) {
  // The casts keep the low 16 bits of each side and the low 8 of the frame rate. 640x480 at 15
  // gives 967.68, returned as 967.
  const double tmp = static_cast<uint16_t>(width) * static_cast<double>(static_cast<uint16_t>(height)) *
                     static_cast<uint8_t>(frameRate) * 3 * 0.07 / 1000;
  const uint32_t ret = static_cast<uint32_t>(tmp);
  QX_TRACE_DEBUG("VideoStartBitrate,ret=%u,tmp=%f", ret, tmp);
  return ret;
}

// Only the low two bits of `type` count, and the other SSRC bits stay: 0x12345678 with type 2
// becomes 0x12345668.
void SetSsrcMediaType(uint32_t* ssrc, int type) {
  QX_TRACE_DEBUG("begin ssrc=%u,type=%d", *ssrc, type);
  *ssrc = (*ssrc & ~0x30u) | ((static_cast<uint32_t>(type) & 3u) << 4);
  QX_TRACE_DEBUG("end ssrc=%u,type=%d", *ssrc, type);
}

void SetSsrcMediaAttribute(uint32_t* ssrc, int width, int height, int maxFramerate) {
  QX_TRACE_DEBUG("begin ssrc=%u,width=%d,height=%d,maxFramerate=%d", *ssrc, width, height, maxFramerate);
  const uint32_t pixels = static_cast<uint32_t>(static_cast<uint16_t>(width)) * static_cast<uint16_t>(height);
  const bool fast = static_cast<uint8_t>(maxFramerate) > 15;
  uint32_t cls;
  // The first limit that holds wins, so the limits must stay in rising order. Only the area
  // counts, not the shape; 640x480 is class 7 at 15 frames and 8 at 30.
  if (pixels <= 12288) cls = 0;
  else if (pixels <= 19200) cls = 1;
  else if (pixels <= 25344) cls = 2;
  else if (pixels <= 76800) cls = 3;
  else if (pixels <= 101376) cls = 4;
  else if (pixels <= 172800) cls = 5;
  else if (pixels <= 230400) cls = 6;
  else if (pixels <= 307200) cls = fast ? 8 : 7;
  else if (pixels <= 407040) cls = fast ? 10 : 9;
  else if (pixels <= 921600) cls = fast ? 12 : 11;
  else if (pixels <= 2073600) cls = fast ? 14 : 13;
  else cls = 15;
  *ssrc = (*ssrc & ~0xFu) | cls;
  QX_TRACE_DEBUG("end ssrc=%u,type=%u", *ssrc, cls);
}

}  // namespace qx::call
