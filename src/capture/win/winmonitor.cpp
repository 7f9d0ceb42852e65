#include "capture/win/winmonitor.h"

namespace {

BOOL CALLBACK AddHandle(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
  return TRUE;
}

}  // namespace

std::vector<HMONITOR> ListMonitorHandles() {
  std::vector<HMONITOR> handles;
  EnumDisplayMonitors(nullptr, nullptr, AddHandle, reinterpret_cast<LPARAM>(&handles));
  return handles;
}

HMONITOR ToHmonitor(MonitorHandle monitor) {
  if (monitor.IsNull()) return MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  const std::vector<HMONITOR> handles = ListMonitorHandles();
  if (monitor.index >= static_cast<int>(handles.size())) return nullptr;
  return handles[monitor.index];
}

ScreenRect VirtualScreenRect() {
  const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  return {left, top, left + GetSystemMetrics(SM_CXVIRTUALSCREEN), top + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}
