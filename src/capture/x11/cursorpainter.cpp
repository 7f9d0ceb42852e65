#include "capture/x11/cursorpainter.h"

#include <glog/logging.h>

#include <algorithm>

#include "capture/pointereffects.h"
#include "capture/x11/damagerects.h"
#include "capture/x11/pointerunderlay.h"

namespace {

// One channel of premultiplied source-over: src + dst x (1 - alpha).
inline uint32_t BlendChannel(uint32_t src, uint32_t dst, uint32_t inverseAlpha) {
  return std::min<uint32_t>(255, src + (dst * inverseAlpha + 127) / 255);
}

inline void BlendPixel(uint32_t argb, uint8_t* pixel) {
  const uint32_t alpha = argb >> 24;
  if (alpha == 0) return;
  const uint32_t inverse = 255 - alpha;
  pixel[0] = static_cast<uint8_t>(BlendChannel(argb & 0xff, pixel[0], inverse));
  pixel[1] = static_cast<uint8_t>(BlendChannel((argb >> 8) & 0xff, pixel[1], inverse));
  pixel[2] = static_cast<uint8_t>(BlendChannel((argb >> 16) & 0xff, pixel[2], inverse));
}

}  // namespace

bool CursorPainter::Setup(Display* display) {
  available_ = false;
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (!XFixesQueryExtension(display, &eventBase, &errorBase) || !XFixesQueryVersion(display, &major, &minor)) {
    LOG(ERROR) << "the X server has no XFixes, the pointer is not drawn";
    return false;
  }
  available_ = true;
  return true;
}

DrawnPointer CursorPainter::Draw(Display* display, const ScreenRect& frameRect, uint8_t* frame,
                                 PointerUnderlay* underlay, PointerEffects* effects, int64_t now) const {
  if (!available_) return {};
  XFixesCursorImage* cursor = XFixesGetCursorImage(display);
  if (cursor == nullptr) return {};
  DrawnPointer drawn = PlaceCursorImage(*cursor, frameRect);
  EffectsPlan plan;
  if (effects != nullptr && effects->Active()) {
    plan = effects->Plan(frameRect, PointerSpot{true, cursor->x, cursor->y}, now);
    drawn.animated = plan.animating;
    if (!plan.Empty()) {
      drawn.rect = UniteRects(drawn.rect, plan.rect);
      drawn.drawn = true;
    }
  }
  if (drawn.drawn && underlay != nullptr) underlay->Save(frame, RectWidth(frameRect), drawn.rect);
  PointerEffects::Paint(plan, frame, RectWidth(frameRect), RectHeight(frameRect));
  BlendCursorImage(*cursor, frameRect, frame);
  XFree(cursor);
  return drawn;
}

DrawnPointer PlaceCursorImage(const XFixesCursorImage& cursor, const ScreenRect& frameRect) {
  DrawnPointer drawn;
  const int left = cursor.x - cursor.xhot - frameRect.left;
  const int top = cursor.y - cursor.yhot - frameRect.top;
  drawn.placed = {left, top, left + cursor.width, top + cursor.height};
  drawn.rect = {std::max(0, left), std::max(0, top), std::min(left + cursor.width, RectWidth(frameRect)),
                std::min(top + cursor.height, RectHeight(frameRect))};
  drawn.drawn = drawn.rect.right > drawn.rect.left && drawn.rect.bottom > drawn.rect.top;
  if (!drawn.drawn) drawn.rect = ScreenRect{};
  drawn.serial = cursor.cursor_serial;
  return drawn;
}

void BlendCursorImage(const XFixesCursorImage& cursor, const ScreenRect& frameRect, uint8_t* frame) {
  const int frameWidth = RectWidth(frameRect);
  const int frameHeight = RectHeight(frameRect);
  // Top-left corner of the picture in frame pixels.
  const int left = cursor.x - cursor.xhot - frameRect.left;
  const int top = cursor.y - cursor.yhot - frameRect.top;
  const int firstRow = std::max(0, -top);
  const int lastRow = std::min<int>(cursor.height, frameHeight - top);
  const int firstColumn = std::max(0, -left);
  const int lastColumn = std::min<int>(cursor.width, frameWidth - left);
  for (int row = firstRow; row < lastRow; ++row) {
    // XFixes hands out one pixel per unsigned long, ARGB in the low 32 bits.
    const unsigned long* source = cursor.pixels + static_cast<size_t>(row) * cursor.width;
    uint8_t* target = frame + (static_cast<size_t>(top + row) * frameWidth + left + firstColumn) * 4;
    for (int column = firstColumn; column < lastColumn; ++column, target += 4) {
      BlendPixel(static_cast<uint32_t>(source[column]), target);
    }
  }
}
