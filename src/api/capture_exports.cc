// Pictures of the screen: PrintScreen keeps a rectangle of the X screen in memory (the last one
// taken replaces the one before), SaveAsPic writes it as a PNG, BMP or JPEG file.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_codes.h"
#include "engine/qxmedia.h"
#include "events/client_voq.h"
#include "foundation/error_codes.h"
#include "foundation/qxlog.h"
#include "platform/fs.h"
#include "qxsdk/qxsdk.h"

namespace {

// What PrintScreen reports for a rectangle it took.
constexpr int kTaken = 1;

struct Picture {
  std::mutex mu;  // also orders the saves: one file at a time
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

Picture& Kept() {
  static Picture* const p = new Picture;
  return *p;
}

struct Format {
  int engine;
  const char* extension;
};

Format FormatOf(int type) {
  switch (type) {
    case 2:
      return {kQXPictureBmp, ".bmp"};
    case 3:
      return {kQXPictureJpeg, ".jpg"};
    default:
      return {kQXPicturePng, ".png"};
  }
}

}  // namespace

extern "C" {

QXSDK_API int PrintScreen(int x, int y, int width, int height) {
  static const char kName[] = "PrintScreen";
  QX_SDKLOG("      %s  x:%d,y:%d,width:%d,height:%d", kName, x, y, width, height);
  if (width <= 0 || height <= 0 || x < 0 || y < 0) return qx::err::kPictureRectangle;
  uint8_t* taken = nullptr;
  const int rc = QXMedia_capture_screen_rect(x, y, width, height, &taken);
  QX_SDKLOG("      %s  ret:%d", kName, rc);
  if (rc == qx::err::kEngineBadArgument) return qx::err::kPictureRectangle;
  if (rc != qx::engine::kEngineOk) return qx::err::kPictureNoScreen;
  std::vector<uint8_t> rgb(taken, taken + static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  QXMedia_deletePbData(taken);
  Picture& kept = Kept();
  std::lock_guard<std::mutex> lock(kept.mu);
  kept.width = width;
  kept.height = height;
  kept.rgb.swap(rgb);
  return kTaken;
}

QXSDK_API int SaveAsPic(const char* fileName, const char* folder, int type) {
  static const char kName[] = "SaveAsPic";
  if (fileName == nullptr || *fileName == '\0') {
    QX_SDKLOG("      %s  fileNmae:(null)", kName);
    return qx::err::kPictureNoName;
  }
  // A name inside the folder (with its extension of 4 bytes): one that names another folder
  // would write outside it.
  if (!qx::fs::IsPlainName(fileName) || std::strlen(fileName) + 4 > qx::fs::kMaxNameBytes) {
    QX_SDKLOG("      %s  fileNmae:%s is no name inside a folder", kName, fileName);
    return qx::err::kPictureNoName;
  }
  std::string dir = folder ? folder : "";
  if (dir.empty()) {
    // The pictures folder of the application, made on first use; always PNG.
    dir = qx::fs::Join(qxsdk::CClientVOQ::GetInstance().GetAppPath(), "jt");
    qx::fs::MakeDirs(dir);
    type = 1;
  }
  const Format format = FormatOf(type);
  const std::string path = qx::fs::Join(dir, fileName) + format.extension;
  QX_SDKLOG("      %s  fileNmae:%s  filePath:%s ", kName, fileName, path.c_str());
  if (!qx::fs::IsDirectory(dir)) return qx::err::kPictureNoFolder;
  Picture& kept = Kept();
  std::lock_guard<std::mutex> lock(kept.mu);
  if (kept.rgb.empty()) return qx::err::kPictureNothingTaken;
  const int rc = QXMedia_save_rgb_picture(kept.rgb.data(), kept.width, kept.height, format.engine, path.c_str());
  if (rc != qx::engine::kEngineOk) {
    QX_SDKLOG("      %s  ret:%d", kName, rc);
    return qx::err::kPictureWriteFailed;
  }
  return 0;
}

}  // extern "C"
