#include "capture/x11/xrandrmonitors.h"

#include <X11/extensions/Xrandr.h>

namespace {

bool HasMonitorList(Display* display) {
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase)) return false;
  if (!XRRQueryVersion(display, &major, &minor)) return false;
  return major > 1 || (major == 1 && minor >= 5);
}

}  // namespace

std::vector<X11Monitor> QueryMonitors(Display* display) {
  std::vector<X11Monitor> monitors;
  if (!HasMonitorList(display)) {
    X11Monitor screen;
    GetRootSize(display, &screen.width, &screen.height);
    screen.name = "screen";
    screen.primary = true;
    monitors.push_back(screen);
    return monitors;
  }
  int count = 0;
  XRRMonitorInfo* list = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  if (list == nullptr) return monitors;
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& info = list[i];
    X11Monitor monitor;
    monitor.x = info.x;
    monitor.y = info.y;
    monitor.width = info.width;
    monitor.height = info.height;
    char* atomName = info.name != None ? XGetAtomName(display, info.name) : nullptr;
    if (atomName != nullptr) {
      monitor.name = atomName;
      XFree(atomName);
    }
    monitor.primary = info.primary != 0;
    monitors.push_back(monitor);
  }
  XRRFreeMonitors(list);
  return monitors;
}

void GetRootSize(Display* display, int* width, int* height) {
  Window root = None;
  int x = 0;
  int y = 0;
  unsigned rootWidth = 0;
  unsigned rootHeight = 0;
  unsigned border = 0;
  unsigned depth = 0;
  if (XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y, &rootWidth, &rootHeight, &border, &depth)) {
    *width = static_cast<int>(rootWidth);
    *height = static_cast<int>(rootHeight);
  } else {
    *width = DisplayWidth(display, DefaultScreen(display));
    *height = DisplayHeight(display, DefaultScreen(display));
  }
}
