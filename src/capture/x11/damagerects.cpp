#include "capture/x11/damagerects.h"

#include <algorithm>
#include <limits>

namespace {

// Above this many rectangles the pairwise merge costs more than the grabs
// it saves.
constexpr size_t kMaxPairwise = 64;

// Area a merge of a and b adds beyond what they cover (overlaps ignored).
int64_t MergeCost(const ScreenRect& a, const ScreenRect& b) {
  return RectArea(UniteRects(a, b)) - RectArea(a) - RectArea(b);
}

ScreenRect BoundingBox(const std::vector<ScreenRect>& rects) {
  ScreenRect box{};
  for (const ScreenRect& rect : rects) box = UniteRects(box, rect);
  return box;
}

}  // namespace

ScreenRect IntersectRects(const ScreenRect& a, const ScreenRect& b) {
  ScreenRect common{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                    std::min(a.bottom, b.bottom)};
  return RectIsEmpty(common) ? ScreenRect{} : common;
}

ScreenRect UniteRects(const ScreenRect& a, const ScreenRect& b) {
  if (RectIsEmpty(a)) return b;
  if (RectIsEmpty(b)) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

bool RectsOverlap(const ScreenRect& a, const ScreenRect& b) { return !RectIsEmpty(IntersectRects(a, b)); }

std::vector<ScreenRect> ToFrameRects(const std::vector<ScreenRect>& rootRects, const ScreenRect& visible,
                                     const ScreenRect& frameRect) {
  std::vector<ScreenRect> rects;
  rects.reserve(rootRects.size());
  for (const ScreenRect& root : rootRects) {
    const ScreenRect clipped = IntersectRects(root, visible);
    if (RectIsEmpty(clipped)) continue;
    rects.push_back({clipped.left - frameRect.left, clipped.top - frameRect.top, clipped.right - frameRect.left,
                     clipped.bottom - frameRect.top});
  }
  return rects;
}

std::vector<ScreenRect> MergeRects(std::vector<ScreenRect> rects, size_t maxCount) {
  if (rects.size() <= maxCount) return rects;
  if (rects.size() > kMaxPairwise || maxCount < 1) return {BoundingBox(rects)};
  while (rects.size() > maxCount) {
    size_t bestA = 0;
    size_t bestB = 1;
    int64_t bestCost = std::numeric_limits<int64_t>::max();
    for (size_t a = 0; a < rects.size(); ++a) {
      for (size_t b = a + 1; b < rects.size(); ++b) {
        const int64_t cost = MergeCost(rects[a], rects[b]);
        if (cost < bestCost) {
          bestCost = cost;
          bestA = a;
          bestB = b;
        }
      }
    }
    rects[bestA] = UniteRects(rects[bestA], rects[bestB]);
    rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(bestB));
  }
  return rects;
}

int64_t TotalArea(const std::vector<ScreenRect>& rects) {
  int64_t total = 0;
  for (const ScreenRect& rect : rects) total += RectArea(rect);
  return total;
}
