// Still pictures: packed RGB encoded as PNG, BMP or JPEG in one short pipeline, then written
// whole through a temporary file, so that a failed save leaves an older file as it was.
#include <mutex>
#include <string>

#include "engine/engine_codes.h"
#include "engine/engine_internal.h"
#include "foundation/trace.h"
#include "platform/fs.h"

namespace qx::engine {

namespace {

const char* Encoder(int format) {
  switch (format) {
    case kQXPictureBmp:
      return "avenc_bmp";
    case kQXPictureJpeg:
      return "jpegenc quality=95";
    default:
      return "pngenc";
  }
}

// The encoder's output, collected from the appsink's streaming thread.
struct Collected {
  std::mutex mu;
  std::string bytes;
};

}  // namespace

}  // namespace qx::engine

using namespace qx::engine;

extern "C" {

int QXMedia_save_rgb_picture(const uint8_t* rgb, int width, int height, int format, const char* file) {
  if (!rgb || width <= 0 || height <= 0 || !file || !*file) return kEngineBadArgument;
  const std::string description =
      "appsrc name=src format=time caps=video/x-raw,format=RGB,width=" + std::to_string(width) +
      ",height=" + std::to_string(height) + ",framerate=0/1 ! videoconvert ! " + Encoder(format) +
      " ! appsink name=sink sync=false";
  auto collected = std::make_shared<Collected>();
  GstLine line;
  const bool started = line.Start(
      description,
      [collected](GstSample* sample) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
        std::lock_guard<std::mutex> lock(collected->mu);
        collected->bytes.append(reinterpret_cast<const char*>(map.data), map.size);
        gst_buffer_unmap(buffer, &map);
      },
      "still picture");
  if (!started) return kEngineMediaFailed;
  // Rows of packed RGB are not padded: videoconvert reads the stride of the caps, a multiple of
  // four, so each row is copied to that stride.
  const size_t row = static_cast<size_t>(width) * 3, stride = (row + 3) & ~size_t{3};
  std::string frame(stride * static_cast<size_t>(height), '\0');
  for (int y = 0; y < height; ++y) frame.replace(stride * y, row, reinterpret_cast<const char*>(rgb) + row * y, row);
  line.Push(frame.data(), frame.size());
  const bool ok = line.Drain(10000) && !line.failed();
  line.Stop();
  std::string bytes;
  {
    std::lock_guard<std::mutex> lock(collected->mu);
    bytes.swap(collected->bytes);
  }
  if (!ok || bytes.empty()) {
    QX_TRACE_ERR("still picture: the %s encoder gave nothing", Encoder(format));
    return kEngineMediaFailed;
  }
  return qx::fs::WriteFileAtomic(file, bytes) ? kEngineOk : kEngineFileFailed;
}

}  // extern "C"
