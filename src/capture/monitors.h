#pragma once

#include <string>
#include <vector>

#include "capture/capturetypes.h"

struct MonitorInfo {
  MonitorHandle handle{};
  ScreenRect rect{};        // virtual-desktop pixels, right/bottom exclusive
  std::wstring deviceName;  // the output's name, e.g. L"HDMI-1"
  bool primary = false;
};

// Every monitor of the desktop, in the system's order.
std::vector<MonitorInfo> EnumMonitors();
