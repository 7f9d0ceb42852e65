#pragma once

#include <windows.h>

#include <vector>

#include "capture/capturetypes.h"

// Portable monitor handles and rectangles in Windows terms. A MonitorHandle
// is a position in EnumDisplayMonitors' order.

inline ScreenRect ToScreenRect(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

// Every monitor, in EnumDisplayMonitors' order.
std::vector<HMONITOR> ListMonitorHandles();

// The HMONITOR of a portable handle; the null handle is the primary monitor.
// Null when the handle names no monitor.
HMONITOR ToHmonitor(MonitorHandle monitor);

// The rectangle spanning every monitor (the virtual screen).
ScreenRect VirtualScreenRect();
