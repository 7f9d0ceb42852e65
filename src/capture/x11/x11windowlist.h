#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "capture/capturetypes.h"

// The top-level windows of an X display as the user sees them.
//
// With a window manager that keeps _NET_CLIENT_LIST_STACKING (EWMH), and
// runs (its _NET_SUPPORTING_WM_CHECK window is there), the windows are its
// clients in its stacking order; otherwise they are the
// root window's children (XQueryTree's stacking order), each standing for
// the client window inside it that carries WM_STATE (a frame of a window
// manager without EWMH), or for itself. A window is listed when it is
// viewable (mapped, and its parents too) and has a title: _NET_WM_NAME
// (UTF-8), else WM_NAME.
//
// Its rectangle is the client window's own, in root coordinates, without
// the frame the window manager draws around it: what window capture
// records.
struct X11TopLevel {
  Window window = None;
  std::string title;
  ScreenRect rect{};
};

// Topmost first. Requests on the display wait for their replies; windows
// that vanish meanwhile are left out (the connection records the error).
std::vector<X11TopLevel> ListX11TopLevels(Display* display);

// The window's title as above; empty when it has none.
std::string X11WindowTitle(Display* display, Window window);

// The window's rectangle in root coordinates (border excluded). False when
// the window is gone.
bool X11WindowRect(Display* display, Window window, ScreenRect* rect);
