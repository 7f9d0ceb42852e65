#pragma once

#include <windows.h>

#include "capture/capturetypes.h"

// Draws the current cursor icon into a memory DC whose bitmap shows
// `frameRect` (virtual-desktop pixels): the icon's hot spot lands on the
// pointer position and the bitmap clips what lies outside. Nothing is drawn
// while the cursor is hidden. `info` is the caller's reused CURSORINFO.
void DrawCursorIcon(HDC memory, const ScreenRect& frameRect, CURSORINFO* info);
