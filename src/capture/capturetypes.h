#pragma once

// Portable names for the platform's monitor handle and rectangle.

#include <cstdint>

// A monitor by its position in the system's monitor list (XRandR's on X11,
// EnumDisplayMonitors' order on Windows). The default-constructed handle is
// the null handle ("the default output").
struct MonitorHandle {
  int index = -1;
  bool IsNull() const { return index < 0; }
  bool operator==(const MonitorHandle& other) const { return index == other.index; }
  bool operator!=(const MonitorHandle& other) const { return index != other.index; }
};

// Left, top, right, bottom in virtual-desktop pixels; right and bottom are
// exclusive for capture sizes (width = right - left).
struct ScreenRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

inline int RectWidth(const ScreenRect& rect) { return static_cast<int>(rect.right - rect.left); }
inline int RectHeight(const ScreenRect& rect) { return static_cast<int>(rect.bottom - rect.top); }

enum CaptureMode : int {
  FullScreen = 0,
  Region = 1,
  WindowCapture = 2,  // one top-level window's own content, wherever it is
};

// A top-level window: the X11 window id (as xdotool prints it) or the
// Windows HWND's value. Zero is the null handle.
struct WindowHandle {
  uint64_t id = 0;
  bool IsNull() const { return id == 0; }
  bool operator==(const WindowHandle& other) const { return id == other.id; }
  bool operator!=(const WindowHandle& other) const { return id != other.id; }
};

// What a screen capturer is asked to capture; copied by Init.
struct CaptureParams {
  int mode = FullScreen;
  bool recordMouse = false;
  // With the pointer drawn: a soft circle around it, and a ring that grows
  // and fades where a button was pressed (PointerEffects). A backend that
  // cannot see presses says so in its log and draws none.
  bool highlightPointer = false;
  bool showClicks = false;
  double frameRate = 0;
  MonitorHandle monitor{};
  ScreenRect region{};
  // WindowCapture: the window recorded (null on the desktop portal, whose own
  // dialog lets the user pick it).
  WindowHandle window{};
  // Grab only what changed since the previous frame where the platform can
  // tell; false: every frame is grabbed whole.
  bool trackChanges = true;
};
