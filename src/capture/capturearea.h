#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/capturetypes.h"

// Where a capture rectangle meets the part of the desktop that can be read
// (the screen, or the one output being duplicated). A frame always covers
// `frameRect`; only `visible` can be read; the rest of the frame is black
// (a region that reaches past the edge).
struct CaptureArea {
  ScreenRect frameRect{};
  ScreenRect visible{};  // empty (zero size) when nothing can be read

  int FrameWidth() const { return RectWidth(frameRect); }
  int FrameHeight() const { return RectHeight(frameRect); }
  bool HasVisible() const { return RectWidth(visible) > 0 && RectHeight(visible) > 0; }
};

CaptureArea MakeCaptureArea(const ScreenRect& frameRect, const ScreenRect& screen);

// Rewrites the whole frame (FrameWidth() x FrameHeight() BGRA pixels, rows
// adjacent): the visible part from `pixels`, an image of exactly `visible`
// whose rows lie `stride` bytes apart, everything else black. Null pixels
// leave the frame all black.
void CopyIntoFrame(const CaptureArea& area, const uint8_t* pixels, size_t stride, uint8_t* frame);

// Whether every pixel of `rect` lies on one of `areas` (the monitors'
// rectangles): a rectangle that reaches past their union, into a gap
// between monitors or past the desktop's edge, does not. An empty
// rectangle does not either.
bool LiesOn(const ScreenRect& rect, const std::vector<ScreenRect>& areas);
