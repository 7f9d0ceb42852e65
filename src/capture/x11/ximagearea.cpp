#include "capture/x11/ximagearea.h"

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
  if (image == nullptr) {
    CopyIntoFrame(area, nullptr, 0, frame);
    return;
  }
  CopyIntoFrame(area, reinterpret_cast<const uint8_t*>(image->data), static_cast<size_t>(image->bytes_per_line),
                frame);
}
