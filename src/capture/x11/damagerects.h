#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/capturetypes.h"

// Rectangle arithmetic for grabbing only what changed.

inline int64_t RectArea(const ScreenRect& rect) {
  return static_cast<int64_t>(RectWidth(rect)) * RectHeight(rect);
}
inline bool RectIsEmpty(const ScreenRect& rect) { return rect.right <= rect.left || rect.bottom <= rect.top; }

// The common part of two rectangles; empty (zero size) when they do not meet.
ScreenRect IntersectRects(const ScreenRect& a, const ScreenRect& b);
// The smallest rectangle holding both; an empty one is ignored.
ScreenRect UniteRects(const ScreenRect& a, const ScreenRect& b);
bool RectsOverlap(const ScreenRect& a, const ScreenRect& b);

// Root-window rectangles as frame rectangles: clipped to `visible`, moved so
// that `frameRect`'s top left is (0, 0); empty ones dropped.
std::vector<ScreenRect> ToFrameRects(const std::vector<ScreenRect>& rootRects, const ScreenRect& visible,
                                     const ScreenRect& frameRect);

// Merges rectangles into at most maxCount that cover all of them, each time
// the pair whose bounding box adds the least area. A long list becomes its
// bounding box.
std::vector<ScreenRect> MergeRects(std::vector<ScreenRect> rects, size_t maxCount);

// The sum of the areas (overlaps counted twice).
int64_t TotalArea(const std::vector<ScreenRect>& rects);
