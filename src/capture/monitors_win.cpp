#include "capture/monitors.h"

#include <windows.h>

#include "capture/win/winmonitor.h"

namespace {

BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, LPRECT rect, LPARAM data) {
  auto* monitors = reinterpret_cast<std::vector<MonitorInfo>*>(data);
  MONITORINFOEXW details{};
  details.cbSize = sizeof(details);
  MonitorInfo info;
  info.handle.index = static_cast<int>(monitors->size());
  info.rect = ToScreenRect(*rect);
  if (GetMonitorInfoW(monitor, &details)) {
    info.deviceName = details.szDevice;
    info.primary = (details.dwFlags & MONITORINFOF_PRIMARY) != 0;
  }
  monitors->push_back(info);
  return TRUE;
}

}  // namespace

std::vector<MonitorInfo> EnumMonitors() {
  std::vector<MonitorInfo> monitors;
  EnumDisplayMonitors(nullptr, nullptr, AddMonitor, reinterpret_cast<LPARAM>(&monitors));
  return monitors;
}
