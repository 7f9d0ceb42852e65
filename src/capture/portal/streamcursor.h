#pragma once

#include <cstdint>
#include <vector>

#include "capture/capturetypes.h"

// The pointer as a screen stream describes it beside the picture (cursor
// metadata): where it is on the monitor, its hot spot and its picture.
struct StreamCursor {
  bool visible = false;
  int x = 0;  // pointer position in monitor pixels
  int y = 0;
  int hotX = 0;
  int hotY = 0;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;  // width x height, straight alpha
};

// Blends the pointer into a frame that covers frameRect (monitor pixels,
// rows of RectWidth(frameRect) x 4 bytes), its hot spot on the pointer
// position, clipped at the frame's edges.
void DrawStreamCursor(const StreamCursor& cursor, const ScreenRect& frameRect, uint8_t* frame);
