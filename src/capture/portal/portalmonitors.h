#pragma once

#include <vector>

#include "capture/monitors.h"

// The monitor list of a portal session: the one monitor a screen cast hands
// over, its size from the stream. The rectangle of the last cast in this
// process is remembered; without one a cast is opened briefly to learn it
// (with a stored restore token the portal asks nothing). Empty when the
// portal gives no monitor.
std::vector<MonitorInfo> EnumPortalMonitors();

// Called by every cast that learned its monitor's rectangle.
void RememberCastMonitor(const ScreenRect& rect);
void ForgetCastMonitor();
