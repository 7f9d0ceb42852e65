#include "capture/displaymode.h"

#include <X11/Xlib.h>

namespace {

ScreenRect ReadDisplayMode() {
  ScreenRect rect{0, 0, 1920, 1080};  // no X display: assume a common monitor
  Display* display = XOpenDisplay(nullptr);
  if (display != nullptr) {
    const int screen = DefaultScreen(display);
    rect.right = DisplayWidth(display, screen);
    rect.bottom = DisplayHeight(display, screen);
    XCloseDisplay(display);
  }
  return rect;
}

}  // namespace

const ScreenRect& DisplayModeRect() {
  static const ScreenRect rect = ReadDisplayMode();
  return rect;
}
