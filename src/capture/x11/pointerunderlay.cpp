#include "capture/x11/pointerunderlay.h"

#include <cstring>

void PointerUnderlay::Save(const uint8_t* frame, int frameWidth, const ScreenRect& area) {
  rect_ = area;
  const size_t rowBytes = static_cast<size_t>(RectWidth(rect_)) * 4;
  pixels_.resize(rowBytes * RectHeight(rect_));
  for (int row = 0; row < RectHeight(rect_); ++row) {
    const uint8_t* source = frame + (static_cast<size_t>(rect_.top + row) * frameWidth + rect_.left) * 4;
    memcpy(pixels_.data() + rowBytes * row, source, rowBytes);
  }
  saved_ = true;
}

void PointerUnderlay::Restore(uint8_t* frame, int frameWidth) {
  if (!saved_) return;
  saved_ = false;
  const size_t rowBytes = static_cast<size_t>(RectWidth(rect_)) * 4;
  for (int row = 0; row < RectHeight(rect_); ++row) {
    uint8_t* target = frame + (static_cast<size_t>(rect_.top + row) * frameWidth + rect_.left) * 4;
    memcpy(target, pixels_.data() + rowBytes * row, rowBytes);
  }
}
