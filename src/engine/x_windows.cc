#include "engine/x_windows.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/gst_line.h"
#include "engine/video_internal.h"
#include "foundation/library_api.h"
#include "foundation/trace.h"

namespace qx::engine {

namespace {

// What the handler asks about. Never held while calling Xlib: the handler runs inside Xlib
// calls, on whichever thread made them.
std::mutex g_mu;
std::vector<Display*> g_displays;       // the engine's own connections
std::vector<WatchedWindow*> g_watched;  // windows the engine draws into or captures
std::atomic<XErrorHandler> g_previous{nullptr};

int OnXError(Display* display, XErrorEvent* e) {
  bool own_display = false, watched = false, newly_gone = false;
  {
    std::lock_guard<std::mutex> g(g_mu);
    own_display = std::find(g_displays.begin(), g_displays.end(), display) != g_displays.end();
    for (WatchedWindow* w : g_watched) {
      if (w->window() != e->resourceid) continue;
      watched = true;
      if ((e->error_code == BadWindow || e->error_code == BadDrawable) && !w->gone()) {
        w->MarkGone();
        newly_gone = true;
      }
    }
  }
  if (newly_gone)
    QX_TRACE_WARN("window 0x%lx is gone (X error %d, request %d): its view ends", e->resourceid,
                     e->error_code, e->request_code);
  if (own_display || watched || InMediaWork()) return 0;
  const XErrorHandler previous = g_previous.load();
  return previous ? previous(display, e) : 0;
}

// A server that goes away ends the engine's connection, never the process (Xlib's default
// would exit).
void KeepRunning(Display*, void*) {}

}  // namespace

const Xlib* X() {
  static const Xlib* const x = [] {
    const Xlib* f = OpenLibraryOnce<Xlib>("libX11.so.6", "X11", [](LibraryTable& t, Xlib& x) {
      t.Bind("XOpenDisplay", &x.OpenDisplay).Bind("XCloseDisplay", &x.CloseDisplay);
      t.Bind("XSetIOErrorExitHandler", &x.SetIOErrorExitHandler).Bind("XSetErrorHandler", &x.SetErrorHandler);
      t.Bind("XQueryTree", &x.QueryTree).Bind("XGetWindowAttributes", &x.GetWindowAttributes);
      t.Bind("XFetchName", &x.FetchName).Bind("XFree", &x.Free).Bind("XGetImage", &x.GetImage);
    });
    if (f) g_previous = f->SetErrorHandler(&OnXError);
    return f;
  }();
  return x;
}

XDisplay::XDisplay() {
  const std::string name = DisplayName();
  if (name.empty() || !X()) return;
  // A busy server may refuse a connection for a moment.
  for (int attempt = 0; attempt < 3 && !d; ++attempt) {
    d = X()->OpenDisplay(name.c_str());
    if (!d) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!d) return;
  X()->SetIOErrorExitHandler(d, KeepRunning, nullptr);
  std::lock_guard<std::mutex> g(g_mu);
  g_displays.push_back(d);
}

XDisplay::~XDisplay() {
  if (!d) return;
  {
    std::lock_guard<std::mutex> g(g_mu);
    g_displays.erase(std::remove(g_displays.begin(), g_displays.end(), d), g_displays.end());
  }
  X()->CloseDisplay(d);
}

bool WindowExists(unsigned long window) {
  // Window ids are 29 bits; anything wider names no window of any server.
  if (window == 0 || window > 0x1FFFFFFFul) return false;
  XDisplay x;
  XWindowAttributes attributes;
  return x.d && X()->GetWindowAttributes(x.d, window, &attributes) != 0;
}

WatchedWindow::WatchedWindow(unsigned long window) : window_(window) {
  X();  // the handler stands before GStreamer opens a display for this window
  std::lock_guard<std::mutex> g(g_mu);
  g_watched.push_back(this);
}

WatchedWindow::~WatchedWindow() {
  std::lock_guard<std::mutex> g(g_mu);
  g_watched.erase(std::remove(g_watched.begin(), g_watched.end(), this), g_watched.end());
}

}  // namespace qx::engine
