#include "capture/letterbox.h"

#include <algorithm>
#include <cstring>
#include <vector>

ScreenRect LetterboxRect(int sourceWidth, int sourceHeight, int frameWidth, int frameHeight) {
  if (sourceWidth <= 0 || sourceHeight <= 0 || frameWidth <= 0 || frameHeight <= 0) return ScreenRect{};
  int width = frameWidth;
  int height = static_cast<int>((static_cast<int64_t>(sourceHeight) * frameWidth + sourceWidth / 2) / sourceWidth);
  if (height > frameHeight) {
    height = frameHeight;
    width = static_cast<int>((static_cast<int64_t>(sourceWidth) * frameHeight + sourceHeight / 2) / sourceHeight);
  }
  width = std::max(1, std::min(width, frameWidth));
  height = std::max(1, std::min(height, frameHeight));
  const int left = (frameWidth - width) / 2;
  const int top = (frameHeight - height) / 2;
  return {left, top, left + width, top + height};
}

namespace {

// Source positions of the target's pixel centres in 16.16 fixed point,
// clamped so that the pixel and its right/lower neighbour are inside.
struct Tap {
  int index;
  uint32_t weight;  // of the next pixel, 0..65536
};

std::vector<Tap> Taps(int sourceSize, int targetSize) {
  std::vector<Tap> taps(static_cast<size_t>(targetSize));
  const double scale = static_cast<double>(sourceSize) / targetSize;
  for (int i = 0; i < targetSize; ++i) {
    double position = (i + 0.5) * scale - 0.5;
    position = std::max(0.0, std::min(position, static_cast<double>(sourceSize - 1)));
    int index = static_cast<int>(position);
    uint32_t weight = static_cast<uint32_t>((position - index) * 65536.0);
    if (index >= sourceSize - 1) {
      index = sourceSize - 1;
      weight = 0;
    }
    taps[static_cast<size_t>(i)] = {index, weight};
  }
  return taps;
}

}  // namespace

void ScaleLetterboxed(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* frame, int frameWidth,
                      int frameHeight) {
  const size_t frameStride = static_cast<size_t>(frameWidth) * 4;
  for (int row = 0; row < frameHeight; ++row) {
    uint32_t* pixels = reinterpret_cast<uint32_t*>(frame + frameStride * row);
    std::fill(pixels, pixels + frameWidth, 0xff000000u);
  }
  const ScreenRect place = LetterboxRect(sourceWidth, sourceHeight, frameWidth, frameHeight);
  const int width = RectWidth(place);
  const int height = RectHeight(place);
  if (width <= 0 || height <= 0) return;
  const std::vector<Tap> columns = Taps(sourceWidth, width);
  const std::vector<Tap> rows = Taps(sourceHeight, height);
  const size_t sourceStride = static_cast<size_t>(sourceWidth) * 4;
  for (int y = 0; y < height; ++y) {
    const Tap& rowTap = rows[static_cast<size_t>(y)];
    const uint8_t* upper = source + sourceStride * rowTap.index;
    const uint8_t* lower = rowTap.weight != 0 ? upper + sourceStride : upper;
    uint8_t* target = frame + frameStride * (place.top + y) + static_cast<size_t>(place.left) * 4;
    for (int x = 0; x < width; ++x, target += 4) {
      const Tap& columnTap = columns[static_cast<size_t>(x)];
      const size_t left = static_cast<size_t>(columnTap.index) * 4;
      const size_t right = columnTap.weight != 0 ? left + 4 : left;
      for (int channel = 0; channel < 3; ++channel) {
        const uint64_t top = uint64_t(upper[left + channel]) * (65536 - columnTap.weight) +
                             uint64_t(upper[right + channel]) * columnTap.weight;
        const uint64_t bottom = uint64_t(lower[left + channel]) * (65536 - columnTap.weight) +
                                uint64_t(lower[right + channel]) * columnTap.weight;
        const uint64_t value = (top * (65536 - rowTap.weight) + bottom * rowTap.weight + (uint64_t(1) << 31)) >> 32;
        target[channel] = static_cast<uint8_t>(std::min<uint64_t>(value, 255));
      }
      target[3] = 0xff;
    }
  }
}
