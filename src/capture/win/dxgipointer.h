#pragma once

#include <windows.h>
#include <dxgi1_2.h>

#include <cstdint>
#include <memory>

#include "capture/capturetypes.h"

// The mouse pointer as desktop duplication reports it: where its picture's
// top-left corner is (virtual-desktop pixels), whether it shows, and its
// latest shape. Owned and used by one capture thread.
struct PointerState {
  std::unique_ptr<uint8_t[]> shapeBuffer;  // grown on demand
  UINT shapeBufferSize = 0;
  DXGI_OUTDUPL_POINTER_SHAPE_INFO shapeInfo{};
  POINT position{};
  bool visible = false;
  int whoUpdatedLast = -1;
  LARGE_INTEGER lastTimeStamp{};
};

// Draws the pointer into a BGRA frame that shows `frameRect` (rows of
// RectWidth(frameRect) x 4 bytes), clipped at every edge of the frame.
// Monochrome shapes apply their AND and XOR masks; colour shapes are
// blended by their alpha; masked-colour shapes replace (mask 0) or XOR
// (mask 0xFF) the frame's pixels. Nothing is drawn while the pointer is
// hidden or before a shape has arrived.
void DrawPointer(const PointerState& pointer, const ScreenRect& frameRect, uint8_t* frame);
