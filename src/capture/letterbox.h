#pragma once

#include <cstdint>

#include "capture/capturetypes.h"

// Where a picture of sourceWidth x sourceHeight lands when it is scaled to
// fit a frame of frameWidth x frameHeight with its shape kept, centred:
// frame pixels, at least 1 x 1 for a non-empty source.
ScreenRect LetterboxRect(int sourceWidth, int sourceHeight, int frameWidth, int frameHeight);

// Scales a BGRA picture (rows adjacent) into the frame (rows adjacent) at
// LetterboxRect, bilinear, with black opaque bars around it.
void ScaleLetterboxed(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* frame, int frameWidth,
                      int frameHeight);
