#include "capture/portal/streamcursor.h"

#include <algorithm>

namespace {

void BlendStraight(const uint8_t* source, uint8_t* target) {
  const unsigned alpha = source[3];
  if (alpha == 0) return;
  for (int c = 0; c < 3; ++c) {
    target[c] = static_cast<uint8_t>((source[c] * alpha + target[c] * (255 - alpha) + 127) / 255);
  }
}

}  // namespace

void DrawStreamCursor(const StreamCursor& cursor, const ScreenRect& frameRect, uint8_t* frame) {
  if (!cursor.visible || cursor.width <= 0 || cursor.height <= 0) return;
  if (cursor.bgra.size() < static_cast<size_t>(cursor.width) * cursor.height * 4) return;
  const int frameWidth = RectWidth(frameRect);
  const int frameHeight = RectHeight(frameRect);
  const int left = cursor.x - cursor.hotX - frameRect.left;
  const int top = cursor.y - cursor.hotY - frameRect.top;
  const int firstRow = std::max(0, -top);
  const int lastRow = std::min(cursor.height, frameHeight - top);
  const int firstColumn = std::max(0, -left);
  const int lastColumn = std::min(cursor.width, frameWidth - left);
  for (int row = firstRow; row < lastRow; ++row) {
    const uint8_t* source = cursor.bgra.data() + (static_cast<size_t>(row) * cursor.width + firstColumn) * 4;
    uint8_t* target = frame + (static_cast<size_t>(top + row) * frameWidth + left + firstColumn) * 4;
    for (int column = firstColumn; column < lastColumn; ++column, source += 4, target += 4) {
      BlendStraight(source, target);
    }
  }
}
