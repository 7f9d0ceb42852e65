#include "capture/x11/x11screen.h"

#include <glog/logging.h>

#include <vector>

ScreenRect GetRootRect(Display* display) {
  int width = 0;
  int height = 0;
  GetRootSize(display, &width, &height);
  return {0, 0, width, height};
}

bool GetMonitorRect(Display* display, MonitorHandle monitor, ScreenRect* rect) {
  const std::vector<X11Monitor> monitors = QueryMonitors(display);
  if (monitor.IsNull()) {
    *rect = GetRootRect(display);
    for (const X11Monitor& candidate : monitors) {
      if (!candidate.primary) continue;
      *rect = ToScreenRect(candidate);
      break;
    }
    return true;
  }
  if (monitor.index >= static_cast<int>(monitors.size())) {
    LOG(ERROR) << "get monitor info failed:" << monitor.index;
    return false;
  }
  *rect = ToScreenRect(monitors[monitor.index]);
  return true;
}

bool GetCaptureRect(Display* display, const CaptureParams& params, ScreenRect* rect) {
  if (params.mode == Region) {
    *rect = params.region;
  } else if (!GetMonitorRect(display, params.monitor, rect)) {
    return false;
  }
  if (RectWidth(*rect) <= 0 || RectHeight(*rect) <= 0) {
    LOG(ERROR) << "the capture rect is empty:" << rect->left << "," << rect->top << "," << rect->right << ","
               << rect->bottom;
    return false;
  }
  return true;
}
