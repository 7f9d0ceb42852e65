#include "capture/win/dxgirotation.h"

#include <cstring>

namespace {

bool Turned(DXGI_MODE_ROTATION rotation) {
  return rotation == DXGI_MODE_ROTATION_ROTATE90 || rotation == DXGI_MODE_ROTATION_ROTATE270;
}

}  // namespace

void UprightSize(DXGI_MODE_ROTATION rotation, int width, int height, int* uprightWidth, int* uprightHeight) {
  *uprightWidth = Turned(rotation) ? height : width;
  *uprightHeight = Turned(rotation) ? width : height;
}

void CopyUpright(const uint8_t* image, size_t pitch, int width, int height, DXGI_MODE_ROTATION rotation,
                 const ScreenRect& part, uint8_t* dst) {
  const int partWidth = RectWidth(part);
  for (int y = part.top; y < part.bottom; ++y) {
    uint8_t* row = dst + static_cast<size_t>(y - part.top) * partWidth * 4;
    if (!Turned(rotation) && rotation != DXGI_MODE_ROTATION_ROTATE180) {
      std::memcpy(row, image + static_cast<size_t>(y) * pitch + static_cast<size_t>(part.left) * 4,
                  static_cast<size_t>(partWidth) * 4);
      continue;
    }
    for (int x = part.left; x < part.right; ++x) {
      // Where the upright pixel (x, y) lies in the scanned-out image.
      int sourceX;
      int sourceY;
      switch (rotation) {
        case DXGI_MODE_ROTATION_ROTATE90:
          sourceX = y;
          sourceY = height - 1 - x;
          break;
        case DXGI_MODE_ROTATION_ROTATE180:
          sourceX = width - 1 - x;
          sourceY = height - 1 - y;
          break;
        default:  // DXGI_MODE_ROTATION_ROTATE270
          sourceX = width - 1 - y;
          sourceY = x;
          break;
      }
      std::memcpy(row + static_cast<size_t>(x - part.left) * 4,
                  image + static_cast<size_t>(sourceY) * pitch + static_cast<size_t>(sourceX) * 4, 4);
    }
  }
}
