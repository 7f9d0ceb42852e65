#include "capture/capturearea.h"

#include <algorithm>
#include <cstring>

CaptureArea MakeCaptureArea(const ScreenRect& frameRect, const ScreenRect& screen) {
  CaptureArea area;
  area.frameRect = frameRect;
  ScreenRect& visible = area.visible;
  visible.left = std::max(frameRect.left, screen.left);
  visible.top = std::max(frameRect.top, screen.top);
  visible.right = std::min(frameRect.right, screen.right);
  visible.bottom = std::min(frameRect.bottom, screen.bottom);
  if (visible.right <= visible.left || visible.bottom <= visible.top) visible = ScreenRect{};
  return area;
}

void CopyIntoFrame(const CaptureArea& area, const uint8_t* pixels, size_t stride, uint8_t* frame) {
  const size_t frameStride = static_cast<size_t>(area.FrameWidth()) * 4;
  const int frameHeight = area.FrameHeight();
  if (pixels == nullptr || !area.HasVisible()) {
    memset(frame, 0, frameStride * frameHeight);
    return;
  }
  const int top = area.visible.top - area.frameRect.top;
  const int bottom = area.visible.bottom - area.frameRect.top;
  const size_t leftBytes = static_cast<size_t>(area.visible.left - area.frameRect.left) * 4;
  const size_t rowBytes = static_cast<size_t>(RectWidth(area.visible)) * 4;
  const size_t rightBytes = frameStride - leftBytes - rowBytes;
  if (top > 0) memset(frame, 0, frameStride * top);
  for (int row = top; row < bottom; ++row) {
    uint8_t* dst = frame + frameStride * row;
    const uint8_t* src = pixels + stride * (row - top);
    if (leftBytes > 0) memset(dst, 0, leftBytes);
    memcpy(dst + leftBytes, src, rowBytes);
    if (rightBytes > 0) memset(dst + leftBytes + rowBytes, 0, rightBytes);
  }
  if (bottom < frameHeight) memset(frame + frameStride * bottom, 0, frameStride * (frameHeight - bottom));
}

bool LiesOn(const ScreenRect& rect, const std::vector<ScreenRect>& areas) {
  if (rect.right <= rect.left || rect.bottom <= rect.top) return false;
  // The areas' edges cut the rectangle into cells each of which lies wholly
  // on an area or wholly off all of them; one point per cell tells which.
  std::vector<int64_t> xs{rect.left, rect.right};
  std::vector<int64_t> ys{rect.top, rect.bottom};
  for (const ScreenRect& area : areas) {
    for (int64_t x : {int64_t(area.left), int64_t(area.right)}) {
      if (x > rect.left && x < rect.right) xs.push_back(x);
    }
    for (int64_t y : {int64_t(area.top), int64_t(area.bottom)}) {
      if (y > rect.top && y < rect.bottom) ys.push_back(y);
    }
  }
  std::sort(xs.begin(), xs.end());
  std::sort(ys.begin(), ys.end());
  for (size_t i = 0; i + 1 < xs.size(); ++i) {
    if (xs[i] == xs[i + 1]) continue;
    for (size_t j = 0; j + 1 < ys.size(); ++j) {
      if (ys[j] == ys[j + 1]) continue;
      const int64_t x = xs[i], y = ys[j];  // the cell's top-left pixel
      bool covered = false;
      for (const ScreenRect& area : areas) {
        if (x >= area.left && x < area.right && y >= area.top && y < area.bottom) {
          covered = true;
          break;
        }
      }
      if (!covered) return false;
    }
  }
  return true;
}
