#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "capture/capturearea.h"

// The image layout both capturers copy from: 32 bits per pixel, blue in the
// lowest byte (the usual 24- and 32-bit TrueColor root window).
bool IsBgrxImage(const XImage* image);

// Xutil.h's XDestroyImage. Xutil.h itself cannot share a file with
// CaptureMode: its `Region` type collides with the Region mode.
inline void DestroyXImage(XImage* image) { image->f.destroy_image(image); }

// Whether an image of `visible` already is the whole frame, rows adjacent,
// so that it can be handed out without copying.
bool ImageIsWholeFrame(const CaptureArea& area, const XImage* image);

// CopyIntoFrame from an image of exactly `visible` (BGRX). A null image
// leaves the frame all black.
void CopyIntoFrame(const CaptureArea& area, const XImage* image, uint8_t* frame);
