#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

// The X server's monitors through XRandR. Kept apart from the capture types:
// Xrandr.h brings Xutil.h, whose `Region` type collides with the Region
// capture mode.

struct X11Monitor {
  int x = 0;  // root-window pixels
  int y = 0;
  int width = 0;
  int height = 0;
  std::string name;
  bool primary = false;
};

// The monitors in XRandR's order (XRRGetMonitors, active ones, so that
// layouts made with `xrandr --setmonitor` count). A monitor's index in this
// list is its MonitorHandle. A server without XRandR 1.5 has one monitor:
// the whole screen, named "screen", primary.
std::vector<X11Monitor> QueryMonitors(Display* display);

// The root window's current size. DisplayWidth/DisplayHeight keep the size
// of the moment the connection was opened; this asks the server.
void GetRootSize(Display* display, int* width, int* height);
