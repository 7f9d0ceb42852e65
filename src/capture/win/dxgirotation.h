#pragma once

#include <dxgi1_2.h>

#include <cstddef>
#include <cstdint>

#include "capture/capturetypes.h"

// A rotated output (a monitor turned to portrait, or upside down) is
// duplicated as the display scans it out: the desktop image is the upright
// desktop turned by the output's rotation. These turn it back.

// The upright desktop's size of an image of width x height scanned out
// with `rotation`.
void UprightSize(DXGI_MODE_ROTATION rotation, int width, int height, int* uprightWidth, int* uprightHeight);

// Copies `part` of the upright desktop (upright pixels, relative to its
// top-left corner) out of a scanned-out BGRA image of width x height pixels
// whose rows lie `pitch` bytes apart, into `dst` (rows of RectWidth(part) x
// 4 bytes, adjacent).
void CopyUpright(const uint8_t* image, size_t pitch, int width, int height, DXGI_MODE_ROTATION rotation,
                 const ScreenRect& part, uint8_t* dst);
