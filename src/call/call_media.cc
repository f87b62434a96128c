#include "call/call_media.h"

namespace qx::call {

std::vector<AudioCodec> SilentCallMedia::AudioCodecs() {
  return {{0, "PCMU", 8000, 160, 1, 64000},
          {18, "G729", 8000, 160, 1, 8000},
          {111, "opus", 16000, 320, 1, 32000},
          {101, "telephone-event", 8000, 160, 1, 0}};
}

std::vector<VideoCodec> SilentCallMedia::VideoCodecs() {
  VideoCodec h264;
  h264.name = "H264";
  h264.plType = 100;
  h264.width = 640;
  h264.height = 480;
  h264.maxFramerate = 15;
  return {h264};
}

}  // namespace qx::call
