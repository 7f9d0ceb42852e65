#pragma once

#include <X11/Xlib.h>

#include "capture/capturetypes.h"
#include "capture/x11/xrandrmonitors.h"

// Rectangles of the X screen in capture terms.

inline ScreenRect ToScreenRect(const X11Monitor& monitor) {
  return {monitor.x, monitor.y, monitor.x + monitor.width, monitor.y + monitor.height};
}

// The root window's rectangle: (0, 0) and the screen's current size.
ScreenRect GetRootRect(Display* display);

// The rectangle of a monitor (its index in QueryMonitors); the null handle
// is the primary monitor, or the whole screen when no monitor is primary.
// False (and logged) for a handle that names no monitor.
bool GetMonitorRect(Display* display, MonitorHandle monitor, ScreenRect* rect);

// What a capturer records for these parameters: the region in Region mode,
// the monitor's rectangle in FullScreen mode. False (and logged) for an
// unknown monitor or an empty rectangle.
bool GetCaptureRect(Display* display, const CaptureParams& params, ScreenRect* rect);
