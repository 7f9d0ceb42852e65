#include "capture/x11/pointerunderlay.h"

#include <cstring>

void PointerUnderlay::Save(const uint8_t* frame, int frameWidth, const ScreenRect& area) {
  rect = area;
  const size_t rowBytes = static_cast<size_t>(RectWidth(rect)) * 4;
  pixels.resize(rowBytes * RectHeight(rect));
  for (int row = 0; row < RectHeight(rect); ++row) {
    const uint8_t* source = frame + (static_cast<size_t>(rect.top + row) * frameWidth + rect.left) * 4;
    memcpy(pixels.data() + rowBytes * row, source, rowBytes);
  }
  saved = true;
}

void PointerUnderlay::Restore(uint8_t* frame, int frameWidth) {
  if (!saved) return;
  saved = false;
  const size_t rowBytes = static_cast<size_t>(RectWidth(rect)) * 4;
  for (int row = 0; row < RectHeight(rect); ++row) {
    uint8_t* target = frame + (static_cast<size_t>(rect.top + row) * frameWidth + rect.left) * 4;
    memcpy(target, pixels.data() + rowBytes * row, rowBytes);
  }
}
