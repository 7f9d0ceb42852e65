#include "capture/portal/portalmonitors.h"

#include <mutex>

#include "capture/portal/portalcapturer.h"

namespace {

std::mutex monitorLock;
bool known = false;     // under monitorLock
ScreenRect remembered;  // under monitorLock

}  // namespace

void RememberCastMonitor(const ScreenRect& rect) {
  std::lock_guard<std::mutex> lock(monitorLock);
  known = true;
  remembered = rect;
}

void ForgetCastMonitor() {
  std::lock_guard<std::mutex> lock(monitorLock);
  known = false;
}

std::vector<MonitorInfo> EnumPortalMonitors() {
  ScreenRect rect;
  bool have = false;
  {
    std::lock_guard<std::mutex> lock(monitorLock);
    have = known;
    rect = remembered;
  }
  bool cancelled = false;
  if (!have && !PortalCapturer::LearnMonitor(&rect, &cancelled)) return {};
  MonitorInfo info;
  info.handle.index = 0;
  info.rect = rect;
  info.deviceName = L"screen cast";
  info.primary = true;
  return {info};
}
