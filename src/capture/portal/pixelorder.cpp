#include "capture/portal/pixelorder.h"

#include <cstring>

namespace {

// R and B trade places; G and the fourth byte stay.
void SwapRedBlue(const uint8_t* src, int width, uint8_t* dst) {
  for (int x = 0; x < width; ++x, src += 4, dst += 4) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
    dst[3] = src[3];
  }
}

}  // namespace

bool CopyToBgra(StreamPixelOrder order, const uint8_t* src, size_t srcStride, int width, int height, uint8_t* dst,
                size_t dstStride) {
  const bool swap = order == StreamPixelOrder::RGBx || order == StreamPixelOrder::RGBA;
  if (order == StreamPixelOrder::Unknown) return false;
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    const uint8_t* from = src + static_cast<size_t>(y) * srcStride;
    uint8_t* to = dst + static_cast<size_t>(y) * dstStride;
    if (swap) {
      SwapRedBlue(from, width, to);
    } else {
      memcpy(to, from, rowBytes);
    }
  }
  return true;
}

const char* PixelOrderName(StreamPixelOrder order) {
  switch (order) {
    case StreamPixelOrder::BGRx:
      return "BGRx";
    case StreamPixelOrder::BGRA:
      return "BGRA";
    case StreamPixelOrder::RGBx:
      return "RGBx";
    case StreamPixelOrder::RGBA:
      return "RGBA";
    case StreamPixelOrder::Unknown:
      break;
  }
  return "unknown";
}
