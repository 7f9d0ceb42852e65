#pragma once

#include <vector>

#include "capture/monitors.h"

// The monitor list of a portal session: the one monitor a screen cast hands
// over (the portal, or the user in its dialog, chooses which), with the
// rectangle of the last cast's stream in this process. No cast is opened
// for the list: that could ask the user, and the list is read on the GUI
// thread; before the first cast the rectangle is empty (a recording opens
// its cast before it reads the monitor's size).
std::vector<MonitorInfo> EnumPortalMonitors();

// Called by every cast that learned its monitor's rectangle.
void RememberCastMonitor(const ScreenRect& rect);
void ForgetCastMonitor();
