#pragma once

// Which kind of screen capture this process uses. Auto decides by the
// session: a Wayland session whose desktop portal offers screen casts
// captures through the portal, everything else as the system always did.
enum class ScreenBackend {
  Auto = 0,
  X11,     // X11 capture (Linux)
  Portal,  // the desktop portal's screen cast and PipeWire (Linux)
};

// Fixes the choice for this process (before the first capturer is made).
// False when this system has no such backend.
bool SetScreenBackend(ScreenBackend backend);
ScreenBackend GetScreenBackend();

// Whether the session is a Wayland one: WAYLAND_DISPLAY set, or
// XDG_SESSION_TYPE=wayland.
bool IsWaylandSession();

// The choice in force: X11 or Portal on Linux. Auto asks the portal once per
// process (a short D-Bus call, only in a Wayland session) and keeps the
// answer; ForgetScreenBackendAnswer drops it.
ScreenBackend ResolveScreenBackend();
void ForgetScreenBackendAnswer();
