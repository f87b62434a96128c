// X11 for the engine: Xlib opened on first use, an error handler of the SDK's own, and the
// host's windows that the engine draws into or captures.
//
// Xlib's default error handler ends the process, and GStreamer's ximagesink and ximagesrc open
// displays of their own whose errors reach it: a window id that names no window, or one the user
// closes while it is drawn into, would end the host. The engine's handler takes every error on
// the engine's own connections, every error raised on a thread doing GStreamer's media work
// (whatever the resource: a window's damage or GC), and every error naming a window it watches
// (marking the window gone); it passes the rest to the handler that was there before it (the
// host's, or Xlib's).
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <memory>

namespace qx::engine {

struct Xlib {
  decltype(&XOpenDisplay) OpenDisplay = nullptr;
  decltype(&XCloseDisplay) CloseDisplay = nullptr;
  decltype(&XSetIOErrorExitHandler) SetIOErrorExitHandler = nullptr;
  decltype(&XSetErrorHandler) SetErrorHandler = nullptr;
  decltype(&XQueryTree) QueryTree = nullptr;
  decltype(&XGetWindowAttributes) GetWindowAttributes = nullptr;
  decltype(&XFetchName) FetchName = nullptr;
  decltype(&XFree) Free = nullptr;
  decltype(&XGetImage) GetImage = nullptr;
};

// Opens libX11 with the first use and installs the error handler; null without Xlib.
const Xlib* X();

// A connection of the engine's own to $DISPLAY for one piece of work; `d` is null without a
// display. Its errors are the engine's: a failed request answers as failed, and a server that
// goes away ends the connection, never the process.
struct XDisplay {
  Display* d = nullptr;
  XDisplay();
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;
};

// Whether `window` names a window of $DISPLAY now (false without a display).
bool WindowExists(unsigned long window);

// A host window the engine uses: from its start until it is let go, X errors naming it are the
// engine's, and the first that says it is no more (BadWindow, BadDrawable) marks it gone.
class WatchedWindow {
 public:
  explicit WatchedWindow(unsigned long window);
  ~WatchedWindow();
  WatchedWindow(const WatchedWindow&) = delete;
  WatchedWindow& operator=(const WatchedWindow&) = delete;

  unsigned long window() const { return window_; }
  bool gone() const { return gone_.load(std::memory_order_acquire); }
  void MarkGone() { gone_.store(true, std::memory_order_release); }

 private:
  const unsigned long window_;
  std::atomic<bool> gone_{false};
};

}  // namespace qx::engine
