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
