#include "capture/x11/capturearea.h"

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

bool IsBgrxImage(const XImage* image) {
  return image != nullptr && image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
         image->red_mask == 0xff0000 && image->green_mask == 0xff00 && image->blue_mask == 0xff;
}

bool ImageIsWholeFrame(const CaptureArea& area, const XImage* image) {
  const ScreenRect& frame = area.frameRect;
  const ScreenRect& visible = area.visible;
  return image != nullptr && visible.left == frame.left && visible.top == frame.top &&
         visible.right == frame.right && visible.bottom == frame.bottom &&
         image->bytes_per_line == area.FrameWidth() * 4;
}

void CopyIntoFrame(const CaptureArea& area, const XImage* image, uint8_t* frame) {
  const size_t frameStride = static_cast<size_t>(area.FrameWidth()) * 4;
  const int frameHeight = area.FrameHeight();
  if (image == nullptr || !area.HasVisible()) {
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
    const char* src = image->data + static_cast<size_t>(image->bytes_per_line) * (row - top);
    if (leftBytes > 0) memset(dst, 0, leftBytes);
    memcpy(dst + leftBytes, src, rowBytes);
    if (rightBytes > 0) memset(dst + leftBytes + rowBytes, 0, rightBytes);
  }
  if (bottom < frameHeight) memset(frame + frameStride * bottom, 0, frameStride * (frameHeight - bottom));
}
