#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdint>

#include "capture/capturetypes.h"

// Draws the mouse pointer into BGRA frames. XFixesGetCursorImage gives, in
// one round trip, the pointer position, the hot spot and the pointer's
// picture as premultiplied ARGB; the picture is blended so that its hot spot
// lands on the pointer position, clipped at the frame's edges.
//
// Threads: the thread that owns the connection.
class CursorPainter {
 public:
  // Announces the XFixes version the server must speak (needed before any
  // other XFixes request on a connection). False when the server has no
  // XFixes; Draw then draws nothing.
  bool Setup(Display* display);
  void Reset() { available = false; }

  // frame: the frame covering `frameRect` (root-window pixels), rows of
  // RectWidth(frameRect) x 4 bytes.
  void Draw(Display* display, const ScreenRect& frameRect, uint8_t* frame) const;

 private:
  bool available = false;
};

// Blends a cursor picture into the frame: source-over with premultiplied
// alpha, the hot spot at (cursor.x, cursor.y).
void BlendCursorImage(const XFixesCursorImage& cursor, const ScreenRect& frameRect, uint8_t* frame);
