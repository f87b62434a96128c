// Desktop and window capture under X11.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "engine/engine_codes.h"
#include "engine/engine_internal.h"
#include "engine/video_internal.h"
#include "engine/x_windows.h"
#include "foundation/trace.h"

namespace qx::engine {

std::string DisplayName() {
  const char* d = getenv("DISPLAY");
  return d ? d : "";
}

// Screen 0 or below adds nothing, which leaves ximagesrc on its default display. Otherwise the
// screen part of the name is replaced: ":0.1" with screen 2 gives ":0.2". The search for the dot
// starts at the colon, so dots in a host name are kept. The name is escaped because it goes
// between quotes in a pipeline description.
std::string XimageDisplay(const std::string& display, int64_t screen) {
  if (screen <= 0) return "";
  std::string host = display.substr(0, display.find('.', display.find(':')));
  gchar* quoted = g_strescape((host + "." + std::to_string(screen)).c_str(), nullptr);
  std::string argument = std::string(" display-name=\"") + quoted + "\"";
  g_free(quoted);
  return argument;
}

// The window id is printed as unsigned, since an X id with its top bit set is a negative int here
// and would otherwise reach the pipeline with a minus sign. The closing videorate lets the source
// meet the frame rate its caller asks for.
std::string DesktopSource(const std::string& display, int64_t screen, int window) {
  std::string source = "ximagesrc" + XimageDisplay(display, screen) + " use-damage=false show-pointer=false";
  if (window != 0) source += " xid=" + std::to_string(static_cast<unsigned>(window));
  return source + " ! videorate";
}

namespace {

// A colour channel of a visual's pixel, scaled to 8 bits.
struct PixelChannel {
  unsigned long mask;
  int shift = 0;
  unsigned long max = 1;
  // Mask 0xF800 gives shift 11 and max 31. A zero mask returns early, since the loop would never
  // find a set bit, and leaves max at 1 so that Of does not divide by zero.
  explicit PixelChannel(unsigned long m) : mask(m) {
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    max = m >> shift;
  }
  // With mask 0xF800 a field of 31 becomes 255 and one of 16 becomes 16 * 255 / 31 = 131.
  uint8_t Of(unsigned long pixel) const {
    return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max);
  }
};

// Guards the two lists below. Callers are handed pointers into them, so a list stays readable only
// until the next call that fills the same one.
std::mutex g_share_mu;
std::vector<int64_t> g_screens;
std::vector<QXShareWindow> g_windows;

}  // namespace

}  // namespace qx::engine

using namespace qx::engine;

extern "C" {

// ---------------------------------------------------------------------------------------------
// Desktop and window sharing

int QXMedia_allocate_desktopShare_capture(int* device_id) {
  if (!device_id) return kEngineBadArgument;
  auto capture = std::make_shared<Capture>();
  capture->desktop = true;
  capture->screen = 0;
  *device_id = Engine::Get().AddCapture(capture);
  return kEngineOk;
}

int QXMedia_release_desktop_capture(int device_id) {
  auto capture = Engine::Get().FindCapture(device_id);
  if (!capture || !capture->desktop) return kEngineNoDevice;
  // Stopped while still registered; the device id goes only once the line is down.
  StopCaptureLine(capture);
  Engine::Get().RemoveCapture(device_id);
  return kEngineOk;
}

int QXMedia_connect_desktop_captureDevice(int device_id, int channel) {
  auto capture = Engine::Get().FindCapture(device_id);
  if (!capture || !capture->desktop) return kEngineNoDevice;
  return QXMedia_connect_capture_device(device_id, channel);
}

// Only the channel is given, so it is taken off every capture's list; a channel that is in none is
// no error. The captures come as a copied list, so the engine's lock is not held while a capture's
// is.
int QXMedia_disconnect_desktop_captureDevice(int channel) {
  for (const auto& capture : Engine::Get().AllCaptures()) {
    std::lock_guard<std::mutex> lock(capture->mu);
    auto& v = capture->channels;
    v.erase(std::remove(v.begin(), v.end(), channel), v.end());
  }
  return kEngineOk;
}

// Returns the count and points `ids` at the engine's own storage, which the caller must not free.
// Without a display the count is 0 and the pointer may be null.
int QXMedia_get_screen_list(int device_id, const int64_t** ids) {
  if (!ids) return kEngineBadArgument;
  if (!Engine::Get().FindCapture(device_id)) return kEngineNoDevice;
  XDisplay x;
  std::lock_guard<std::mutex> lock(g_share_mu);
  g_screens.clear();
  if (x.d)
    for (int i = 0; i < ScreenCount(x.d); ++i) g_screens.push_back(i);
  *ids = g_screens.data();
  return static_cast<int>(g_screens.size());
}

int QXMedia_get_window_list(int device_id, const QXShareWindow** windows) {
  if (!windows) return kEngineBadArgument;
  if (!Engine::Get().FindCapture(device_id)) return kEngineNoDevice;
  XDisplay x;
  std::lock_guard<std::mutex> lock(g_share_mu);
  g_windows.clear();
  if (x.d) {
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    // Only the direct children of the default screen's root are looked at, not the windows nested
    // in them.
    if (X()->QueryTree(x.d, DefaultRootWindow(x.d), &root_return, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        char* name = nullptr;
        if (!X()->GetWindowAttributes(x.d, children[i], &attributes) ||
            attributes.map_state != IsViewable || !X()->FetchName(x.d, children[i], &name) || !name)
          continue;
        QXShareWindow w = {};
        w.id = static_cast<int>(children[i]);
        // Longer titles are cut to the field, and the terminating zero is always written.
        snprintf(w.title, sizeof w.title, "%s", name);
        // The name and the child list are allocated by Xlib, so they go back through its own free
        // function.
        X()->Free(name);
        g_windows.push_back(w);
      }
      if (children) X()->Free(children);
    }
  }
  *windows = g_windows.data();
  return static_cast<int>(g_windows.size());
}

bool QXMedia_select_screen(int device_id, int64_t screen_id) {
  auto capture = Engine::Get().FindCapture(device_id);
  if (!capture || !capture->desktop) return false;
  XDisplay x;
  if (!x.d || screen_id < 0 || screen_id >= ScreenCount(x.d)) return false;
  std::lock_guard<std::mutex> lock(capture->mu);
  capture->screen = screen_id;
  // A chosen window takes precedence over the screen, in the size as in the source, so it must be
  // cleared for the screen to count. A capture already running is not touched here: the next start
  // reads the choice.
  capture->window = 0;
  return true;
}

bool QXMedia_select_window(int device_id, int window_id) {
  auto capture = Engine::Get().FindCapture(device_id);
  if (!capture || !capture->desktop || window_id == 0) return false;
  XDisplay x;
  XWindowAttributes attributes;
  // The id goes through unsigned before it is widened: 0x80000001 held in an int is negative, and
  // widened directly to a 64-bit Window it would gain 32 set high bits and name no window.
  if (!x.d || !X()->GetWindowAttributes(x.d, static_cast<Window>(static_cast<unsigned>(window_id)), &attributes))
    return false;
  std::lock_guard<std::mutex> lock(capture->mu);
  capture->window = window_id;
  return true;
}

int QXMedia_get_desktop_capture_size(int device_id, int* width, int* height) {
  auto capture = Engine::Get().FindCapture(device_id);
  if (!capture || !capture->desktop) return kEngineNoDevice;
  if (!width || !height) return kEngineBadArgument;
  XDisplay x;
  if (!x.d) return kEngineNoDevice;
  int64_t screen;
  int window;
  {
    // The choice is copied out so that the round trips to the X server are made without the
    // capture's lock.
    std::lock_guard<std::mutex> lock(capture->mu);
    screen = capture->screen;
    window = capture->window;
  }
  if (window != 0) {
    XWindowAttributes attributes;
    if (!X()->GetWindowAttributes(x.d, static_cast<Window>(static_cast<unsigned>(window)), &attributes))
      return kEngineNoDevice;
    *width = attributes.width;
    *height = attributes.height;
    return kEngineOk;
  }
  // A screen number the display does not have falls back to the default screen instead of failing.
  int s = screen >= 0 && screen < ScreenCount(x.d) ? static_cast<int>(screen) : DefaultScreen(x.d);
  *width = DisplayWidth(x.d, s);
  *height = DisplayHeight(x.d, s);
  return kEngineOk;
}

// On success `rgb` receives a malloc'ed buffer that the caller owns: rows from the top, three
// bytes a pixel, no padding, so 100 by 50 pixels take 15000 bytes. Once the arguments have passed
// the first check, a failure leaves it null.
int QXMedia_capture_screen_rect(int x, int y, int width, int height, uint8_t** rgb) {
  if (!rgb || width <= 0 || height <= 0 || x < 0 || y < 0) return kEngineBadArgument;
  *rgb = nullptr;
  XDisplay d;
  if (!d.d) return kEngineNoDevice;
  const int screen = DefaultScreen(d.d);
  // Checked here: a rectangle the server refuses is an X error, whose default handler exits.
  if (static_cast<int64_t>(x) + width > DisplayWidth(d.d, screen) ||
      static_cast<int64_t>(y) + height > DisplayHeight(d.d, screen))
    return kEngineBadArgument;
  // Inside the screen, so the size is bounded by the screen's.
  uint8_t* out = static_cast<uint8_t*>(malloc(static_cast<size_t>(width) * static_cast<size_t>(height) * 3));
  if (!out) return kEngineNoDevice;
  XImage* image = X()->GetImage(d.d, RootWindow(d.d, screen), x, y, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) {
    free(out);
    return kEngineNoDevice;
  }
  // The masks say where each colour sits in a pixel of this visual, so the loop below does not
  // depend on the depth or the order of the colours.
  const PixelChannel r(image->red_mask), g(image->green_mask), b(image->blue_mask);
  int rc = kEngineOk;
  if (!r.mask || !g.mask || !b.mask) {
    QX_TRACE_ERR("screen picture: a visual without colour masks (depth %d)", image->depth);
    rc = kEngineNoDevice;
  } else {
    uint8_t* p = out;
    for (int row = 0; row < height; ++row)
      for (int col = 0; col < width; ++col) {
        const unsigned long pixel = XGetPixel(image, col, row);
        *p++ = r.Of(pixel);
        *p++ = g.Of(pixel);
        *p++ = b.Of(pixel);
      }
  }
  // Releases the pixels with the image, so it has to come after the last XGetPixel.
  XDestroyImage(image);
  if (rc == kEngineOk) {
    *rgb = out;
  } else {
    free(out);
  }
  return rc;
}

// Screen 0 without a window at 15 frames a second gives the source "ximagesrc use-damage=false
// show-pointer=false ! videorate" and the caps "video/x-raw,framerate=15/1".
int QXMedia_start_desktop_capture(int device_id, int fps) {
  auto capture = Engine::Get().FindCapture(device_id);
  if (!capture || !capture->desktop) return kEngineNoDevice;
  if (fps < 1 || fps > 60) return kEngineBadArgument;
  std::string display = DisplayName();
  if (display.empty()) return kEngineNoDevice;
  int64_t screen;
  int window;
  {
    std::lock_guard<std::mutex> lock(capture->mu);
    screen = capture->screen;
    window = capture->window;
    capture->fps = fps;
  }
  // A window closed since it was chosen is refused here; one closed while captured ends the
  // capture through its pipeline's error, and X's errors naming it stay the engine's.
  std::shared_ptr<WatchedWindow> shared;
  if (window != 0) {
    if (!WindowExists(static_cast<unsigned>(window))) return kEngineNoWindow;
    shared = std::make_shared<WatchedWindow>(static_cast<unsigned>(window));
  }
  std::shared_ptr<WatchedWindow> previous;  // watched until the line reading it has stopped
  {
    std::lock_guard<std::mutex> lock(capture->mu);
    // The new watch is in place before the new line starts reading the window.
    previous = std::exchange(capture->shared, shared);
  }
  return StartCaptureLine(capture, DesktopSource(display, screen, window),
                          "video/x-raw,framerate=" + std::to_string(fps) + "/1");
}

int QXMedia_stop_desktop_capture(int device_id) {
  auto capture = Engine::Get().FindCapture(device_id);
  if (!capture || !capture->desktop) return kEngineNoDevice;
  // The capture stays registered with its choice of screen or window, so it can be started again.
  StopCaptureLine(capture);
  return kEngineOk;
}

int QXMedia_set_desktop_share_window_change_cb(int device_id, int channel,
                                               QXMediaShareWindowSizeCallback callback) {
  auto capture = Engine::Get().FindCapture(device_id);
  if (!capture || !capture->desktop) return kEngineNoDevice;
  // Callback and channel change under one lock, so a reader holding it never pairs one with the
  // other's old value.
  std::lock_guard<std::mutex> lock(capture->mu);
  capture->on_size = callback;
  capture->size_channel = channel;
  return kEngineOk;
}

}  // extern "C"
