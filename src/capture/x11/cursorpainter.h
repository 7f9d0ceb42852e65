#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdint>

#include "capture/capturetypes.h"

class PointerEffects;
class PointerUnderlay;

// Where and which pointer picture a Draw put into a frame.
struct DrawnPointer {
  bool drawn = false;         // false: nothing of the pointer is in the frame
  ScreenRect rect{};          // the pixels drawn over, frame pixels, clipped
  ScreenRect placed{};        // the whole picture's place, frame pixels
  unsigned long serial = 0;   // which picture (XFixes' cursor serial)
  bool animated = false;      // the pointer's effects change from frame to frame

  // The same pointer drawn the same way (both not drawn counts as same).
  bool SameAs(const DrawnPointer& other) const {
    if (animated || other.animated) return false;
    if (!drawn || !other.drawn) return drawn == other.drawn;
    return serial == other.serial && placed.left == other.placed.left && placed.top == other.placed.top &&
           placed.right == other.placed.right && placed.bottom == other.placed.bottom;
  }
};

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
  void Reset() { available_ = false; }

  // frame: the frame covering `frameRect` (root-window pixels), rows of
  // RectWidth(frameRect) x 4 bytes. With effects, the highlight and rings
  // of the frame taken at `now` (CaptureClockNow) are drawn first, under
  // the pointer. With an underlay, the pixels the pointer and its effects
  // cover are saved there first. Returns what was drawn (`rect` holds the
  // effects too).
  DrawnPointer Draw(Display* display, const ScreenRect& frameRect, uint8_t* frame,
                    PointerUnderlay* underlay = nullptr, PointerEffects* effects = nullptr, int64_t now = 0) const;

 private:
  bool available_ = false;
};

// Blends a cursor picture into the frame: source-over with premultiplied
// alpha, the hot spot at (cursor.x, cursor.y).
void BlendCursorImage(const XFixesCursorImage& cursor, const ScreenRect& frameRect, uint8_t* frame);

// Where BlendCursorImage draws: `placed` and the clipped `rect`.
DrawnPointer PlaceCursorImage(const XFixesCursorImage& cursor, const ScreenRect& frameRect);
