// PrintScreen and SaveAsPic under a private Xvfb whose root window shows a known pattern: the
// files have the rectangle's size and its pixels, read back by GStreamer's own decoders
// (PNG, JPEG) and by hand (BMP); the refusals leave an older file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "events/client_voq.h"
#include "qxsdk/qxsdk.h"
#include "support/testsupport.h"
#include "support/xvfb.h"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using qxtest::TempDir;
using qxtest::Xvfb;

constexpr int kCell = 8;

struct Rgb {
  int r, g, b;
};

// The pattern: 8x8 cells whose colours change along both axes.
Rgb PatternAt(int x, int y) {
  const int cx = x / kCell, cy = y / kCell;
  return {(cx * 37) & 255, (cy * 59) & 255, ((cx + cy) * 17 + 40) & 255};
}

void DrawPattern(Display* d, int width, int height) {
  const Window root = DefaultRootWindow(d);
  GC gc = XCreateGC(d, root, 0, nullptr);
  for (int y = 0; y < height; y += kCell)
    for (int x = 0; x < width; x += kCell) {
      const Rgb c = PatternAt(x, y);
      XSetForeground(d, gc, (static_cast<unsigned long>(c.r) << 16) | (c.g << 8) | c.b);
      XFillRectangle(d, root, gc, x, y, kCell, kCell);
    }
  XFreeGC(d, gc);
  XSync(d, False);
}

// A decoded picture: RGB triples, rows top down.
struct Decoded {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

uint32_t BigEndian32(const std::string& s, size_t at) {
  return (static_cast<uint8_t>(s[at]) << 24) | (static_cast<uint8_t>(s[at + 1]) << 16) |
         (static_cast<uint8_t>(s[at + 2]) << 8) | static_cast<uint8_t>(s[at + 3]);
}
int32_t LittleEndian32(const std::string& s, size_t at) {
  return static_cast<int32_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8) |
                              (static_cast<uint8_t>(s[at + 2]) << 16) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24));
}

// PNG and JPEG through gst-launch-1.0 (the size from the PNG header, or the raw length).
bool DecodeWithGstreamer(const std::string& file, const TempDir& dir, int width, int height, Decoded* out) {
  const std::string raw = dir.file("decoded.raw");
  const std::string command = "timeout 60 gst-launch-1.0 -q filesrc location=" + file +
                              " ! decodebin ! videoconvert ! video/x-raw,format=RGBx ! filesink location=" + raw +
                              " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  const std::string bytes = qxtest::ReadFile(raw);
  if (bytes.size() != static_cast<size_t>(width) * height * 4) return false;
  out->width = width;
  out->height = height;
  out->rgb.clear();
  for (size_t i = 0; i < bytes.size(); i += 4) out->rgb.insert(out->rgb.end(), bytes.begin() + i, bytes.begin() + i + 3);
  return true;
}

// A BMP of 24 or 32 bits a pixel, bottom-up or top-down.
bool DecodeBmp(const std::string& bytes, Decoded* out) {
  if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0) return false;
  const int32_t offset = LittleEndian32(bytes, 10), width = LittleEndian32(bytes, 18), h = LittleEndian32(bytes, 22);
  const int bpp = static_cast<uint8_t>(bytes[28]) | (static_cast<uint8_t>(bytes[29]) << 8);
  if (width <= 0 || h == 0 || (bpp != 24 && bpp != 32)) return false;
  const int height = h < 0 ? -h : h;
  const size_t stride = ((static_cast<size_t>(width) * bpp / 8) + 3) & ~size_t{3};
  if (offset < 54 || bytes.size() < static_cast<size_t>(offset) + stride * height) return false;
  out->width = width;
  out->height = height;
  out->rgb.assign(static_cast<size_t>(width) * height * 3, 0);
  for (int y = 0; y < height; ++y) {
    const size_t row = offset + stride * (h < 0 ? y : height - 1 - y);
    for (int x = 0; x < width; ++x) {
      const size_t p = row + static_cast<size_t>(x) * (bpp / 8);
      uint8_t* o = &out->rgb[(static_cast<size_t>(y) * width + x) * 3];
      o[0] = static_cast<uint8_t>(bytes[p + 2]);
      o[1] = static_cast<uint8_t>(bytes[p + 1]);
      o[2] = static_cast<uint8_t>(bytes[p]);
    }
  }
  return true;
}

// The mean absolute difference of the picture from the pattern under the rectangle.
double Difference(const Decoded& d, int left, int top) {
  double sum = 0;
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x) {
      const Rgb want = PatternAt(left + x, top + y);
      const uint8_t* got = &d.rgb[(static_cast<size_t>(y) * d.width + x) * 3];
      sum += std::abs(got[0] - want.r) + std::abs(got[1] - want.g) + std::abs(got[2] - want.b);
    }
  return sum / (3.0 * d.width * d.height);
}

// First in the file: before any picture was taken in this process.
TEST(CaptureWithoutDisplay, NoDisplayAndNothingTaken) {
  TempDir dir;
  const char* saved = getenv("DISPLAY");
  const std::string keep = saved ? saved : "";
  unsetenv("DISPLAY");
  EXPECT_EQ(SaveAsPic("none", dir.path().c_str(), 1), 170302);
  EXPECT_EQ(PrintScreen(0, 0, 10, 10), 170301);
  if (saved) setenv("DISPLAY", keep.c_str(), 1);
}

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qxtest::FindProgram("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_FALSE(x_.display().empty());
    saved_display_ = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    setenv("DISPLAY", x_.display().c_str(), 1);
    d_ = XOpenDisplay(x_.display().c_str());
    ASSERT_NE(d_, nullptr);
    DrawPattern(d_, 800, 600);
  }
  void TearDown() override {
    if (d_) XCloseDisplay(d_);
    if (saved_display_.empty()) {
      unsetenv("DISPLAY");
    } else {
      setenv("DISPLAY", saved_display_.c_str(), 1);
    }
  }
  Xvfb x_{"800x600x24"};
  Display* d_ = nullptr;
  std::string saved_display_;
  TempDir dir_;
};

// An odd width: rows of packed RGB are not a multiple of four bytes.
TEST_F(Capture, EachFormatHoldsTheRectanglesPixels) {
  const int left = 53, top = 41, width = 123, height = 77;
  ASSERT_EQ(PrintScreen(left, top, width, height), 1);

  ASSERT_EQ(SaveAsPic("shot", dir_.path().c_str(), 1), 0);
  const std::string png = qxtest::ReadFile(dir_.file("shot.png"));
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
  EXPECT_EQ(BigEndian32(png, 16), static_cast<uint32_t>(width));
  EXPECT_EQ(BigEndian32(png, 20), static_cast<uint32_t>(height));
  Decoded decoded;
  ASSERT_TRUE(DecodeWithGstreamer(dir_.file("shot.png"), dir_, width, height, &decoded));
  EXPECT_EQ(Difference(decoded, left, top), 0.0) << "PNG is lossless";

  ASSERT_EQ(SaveAsPic("shot", dir_.path().c_str(), 2), 0);
  ASSERT_TRUE(DecodeBmp(qxtest::ReadFile(dir_.file("shot.bmp")), &decoded));
  EXPECT_EQ(decoded.width, width);
  EXPECT_EQ(decoded.height, height);
  EXPECT_EQ(Difference(decoded, left, top), 0.0) << "BMP is lossless";

  ASSERT_EQ(SaveAsPic("shot", dir_.path().c_str(), 3), 0);
  const std::string jpg = qxtest::ReadFile(dir_.file("shot.jpg"));
  ASSERT_GT(jpg.size(), 2u);
  EXPECT_EQ(jpg.compare(0, 2, "\xff\xd8"), 0);
  ASSERT_TRUE(DecodeWithGstreamer(dir_.file("shot.jpg"), dir_, width, height, &decoded));
  EXPECT_LT(Difference(decoded, left, top), 6.0) << "JPEG stays close to the pattern";

  // Any other type is PNG; a later PrintScreen replaces the kept picture.
  ASSERT_EQ(PrintScreen(0, 0, 800, 600), 1);
  ASSERT_EQ(SaveAsPic("whole", dir_.path().c_str(), 9), 0);
  ASSERT_TRUE(DecodeWithGstreamer(dir_.file("whole.png"), dir_, 800, 600, &decoded));
  EXPECT_EQ(Difference(decoded, 0, 0), 0.0);
}

TEST_F(Capture, AnEmptyFolderIsTheApplicationsPictureFolderAndPng) {
  const std::string app = dir_.path() + "/app/";
  ASSERT_EQ(mkdir(app.c_str(), 0755), 0);
  qxsdk::CClientVOQ::GetInstance().SetAppPath(app);
  ASSERT_EQ(PrintScreen(8, 8, 16, 16), 1);
  EXPECT_EQ(SaveAsPic("a", "", 2), 0);
  EXPECT_EQ(SaveAsPic("b", nullptr, 3), 0);
  EXPECT_EQ(qxtest::ReadFile(app + "jt/a.png").compare(0, 4, "\x89PNG"), 0);
  EXPECT_EQ(qxtest::ReadFile(app + "jt/b.png").compare(0, 4, "\x89PNG"), 0);
  struct stat st;
  EXPECT_NE(stat((app + "jt/a.bmp").c_str(), &st), 0);
  qxsdk::CClientVOQ::GetInstance().SetAppPath("");
}

TEST_F(Capture, RefusalsCarryACodeAndLeaveTheOldFile) {
  ASSERT_EQ(PrintScreen(0, 0, 40, 30), 1);
  ASSERT_EQ(SaveAsPic("old", dir_.path().c_str(), 1), 0);
  const std::string old = qxtest::ReadFile(dir_.file("old.png"));
  ASSERT_FALSE(old.empty());

  struct Rect {
    const char* name;
    int x, y, w, h;
  } rects[] = {
      {"empty width", 0, 0, 0, 10},         {"empty height", 0, 0, 10, 0},
      {"negative width", 10, 10, -5, 10},   {"left of the screen", -1, 0, 10, 10},
      {"above the screen", 0, -1, 10, 10},  {"past the right edge", 795, 0, 10, 10},
      {"past the bottom", 0, 595, 10, 10},  {"wider than the screen", 0, 0, 801, 600},
      {"overflowing x", INT_MAX - 5, 0, 10, 10}, {"huge", 0, 0, INT_MAX, INT_MAX},
  };
  for (const Rect& r : rects) EXPECT_EQ(PrintScreen(r.x, r.y, r.w, r.h), 170300) << r.name;

  // A refused rectangle keeps the picture before it.
  ASSERT_EQ(SaveAsPic("again", dir_.path().c_str(), 1), 0);
  EXPECT_EQ(qxtest::ReadFile(dir_.file("again.png")), old);

  ASSERT_EQ(mkdir(dir_.file("old.bmp").c_str(), 0755), 0);  // a folder where the file would go
  struct Save {
    const char* name;
    const char* file;
    std::string folder;
    int type;
    int want;
  } saves[] = {
      {"no file name", nullptr, dir_.path(), 1, 170304},
      {"empty file name", "", dir_.path(), 1, 170304},
      {"missing folder", "old", dir_.file("nowhere"), 1, 170303},
      {"a path for a name", "nowhere/old", dir_.path(), 1, 170304},
      {"a folder in the file's place", "old", dir_.path(), 2, 170305},
  };
  for (const Save& s : saves) EXPECT_EQ(SaveAsPic(s.file, s.folder.c_str(), s.type), s.want) << s.name;
  EXPECT_EQ(qxtest::ReadFile(dir_.file("old.png")), old);
  // Nor is a temporary file left behind by the save that could not be renamed.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

  // The old file stays whole when the new one cannot be written: the folder is read-only.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
    ASSERT_EQ(PrintScreen(0, 0, 80, 60), 1);
    EXPECT_EQ(SaveAsPic("old", dir_.path().c_str(), 1), 170305);
    EXPECT_EQ(qxtest::ReadFile(dir_.file("old.png")), old);
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  }
}

// fileName is a name inside the folder: one that would reach another folder, or that no
// folder entry can hold with its extension, is refused and nothing is written anywhere.
TEST_F(Capture, NamesStayInsideTheirFolder) {
  ASSERT_EQ(PrintScreen(0, 0, 20, 20), 1);
  const std::string folder = dir_.file("pics");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir_.file("pics/a").c_str(), 0755), 0);
  struct Row {
    const char* name;
    std::string file;
    int want;
    std::string written;  // the file that must exist afterwards (when want is 0)
  } rows[] = {
      {"../x", "../x", 170304, ""},
      {"../../x", "../../x", 170304, ""},
      {"a/b", "a/b", 170304, ""},
      {"a\\b", "a\\b", 170304, ""},
      {"/abs", "/tmp/qx-abs", 170304, ""},
      {"..", "..", 170304, ""},
      {".", ".", 170304, ""},
      {"..x is a plain name", "..x", 0, "pics/..x.png"},
      {"251 bytes: 255 with .png", std::string(251, 'n'), 0, "pics/" + std::string(251, 'n') + ".png"},
      {"252 bytes", std::string(252, 'n'), 170304, ""},
      {"255 bytes", std::string(255, 'n'), 170304, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(SaveAsPic(r.file.c_str(), folder.c_str(), 1), r.want);
    if (r.want == 0) {
      EXPECT_EQ(qxtest::ReadFile(dir_.file(r.written)).compare(0, 4, "\x89PNG"), 0);
    }
  }
  // Nothing landed above the folder, in its subfolder or at the absolute path.
  struct stat st;
  EXPECT_NE(stat(dir_.file("x.png").c_str(), &st), 0);
  EXPECT_NE(stat(dir_.file("pics/a/b.png").c_str(), &st), 0);
  EXPECT_NE(stat("/tmp/qx-abs.png", &st), 0);
  // The refusal comes before anything else is looked at: also without a picture or a folder.
  EXPECT_EQ(SaveAsPic("../x", dir_.file("nowhere").c_str(), 1), 170304);
}

}  // namespace
