#include "capture/portal/portalmonitors.h"

#include <mutex>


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
  MonitorInfo info;
  {
    std::lock_guard<std::mutex> lock(monitorLock);
    if (known) info.rect = remembered;
  }
  info.handle.index = 0;
  info.deviceName = L"screen cast";
  info.primary = true;
  return {info};
}
