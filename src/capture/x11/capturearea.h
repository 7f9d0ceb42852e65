#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "capture/capturetypes.h"

// Where a capture rectangle meets the screen. A frame always covers
// `frameRect`; only `visible`, the part on the root window, can be read from
// the server; the rest of the frame is black (a region that reaches past
// the screen's edge).
struct CaptureArea {
  ScreenRect frameRect{};
  ScreenRect visible{};  // empty (zero size) when nothing is on screen

  int FrameWidth() const { return RectWidth(frameRect); }
  int FrameHeight() const { return RectHeight(frameRect); }
  bool HasVisible() const { return RectWidth(visible) > 0 && RectHeight(visible) > 0; }
};

CaptureArea MakeCaptureArea(const ScreenRect& frameRect, const ScreenRect& screen);

// The image layout both capturers copy from: 32 bits per pixel, blue in the
// lowest byte (the usual 24- and 32-bit TrueColor root window).
bool IsBgrxImage(const XImage* image);

// Xutil.h's XDestroyImage. Xutil.h itself cannot share a file with
// CaptureMode: its `Region` type collides with the Region mode.
inline void DestroyXImage(XImage* image) { image->f.destroy_image(image); }

// Whether an image of `visible` already is the whole frame, rows adjacent,
// so that it can be handed out without copying.
bool ImageIsWholeFrame(const CaptureArea& area, const XImage* image);

// Rewrites the whole frame (FrameWidth() x FrameHeight() BGRA pixels, rows
// adjacent): the visible part from `image` (an image of exactly `visible`,
// BGRX), everything else black. A null image leaves the frame all black.
void CopyIntoFrame(const CaptureArea& area, const XImage* image, uint8_t* frame);
