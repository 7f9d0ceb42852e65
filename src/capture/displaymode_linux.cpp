#include "capture/displaymode.h"

#include <vector>

#include "capture/x11/x11connection.h"
#include "capture/x11/x11screen.h"

namespace {

// The primary monitor's size, else the screen's; 1920x1080 without a
// display.
ScreenRect ReadDisplayMode() {
  ScreenRect rect{0, 0, 1920, 1080};
  X11Connection connection;
  if (!connection.Open("")) return rect;
  const ScreenRect screen = GetRootRect(connection.GetDisplay());
  rect.right = RectWidth(screen);
  rect.bottom = RectHeight(screen);
  for (const X11Monitor& monitor : QueryMonitors(connection.GetDisplay())) {
    if (!monitor.primary) continue;
    rect.right = monitor.width;
    rect.bottom = monitor.height;
    break;
  }
  return rect;
}

}  // namespace

const ScreenRect& DisplayModeRect() {
  static const ScreenRect rect = ReadDisplayMode();
  return rect;
}
