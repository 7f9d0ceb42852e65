#include "capture/pointereffects.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// The highlight: a yellow disk whose edge fades out.
constexpr float kHighlightRadius = 24;
constexpr float kHighlightSoftness = 8;
constexpr float kHighlightAlpha = 0.35f;
// A ring grows from the first radius to the last while it fades out.
constexpr float kRingFirstRadius = 8;
constexpr float kRingLastRadius = 30;
constexpr float kRingWidth = 4;
constexpr float kRingAlpha = 0.9f;

struct Colour {
  uint8_t blue, green, red;
};
constexpr Colour kHighlightColour{0x20, 0xd8, 0xff};  // yellow
constexpr Colour kLeftColour{0x30, 0x30, 0xe8};       // red
constexpr Colour kRightColour{0xf0, 0x78, 0x20};      // blue

EffectsPlan::Shape MakeShape(float x, float y, float inner, float outer, float soft, Colour colour, float alpha) {
  EffectsPlan::Shape shape;
  shape.centerX = x;
  shape.centerY = y;
  shape.inner = inner;
  shape.outer = outer;
  shape.soft = soft;
  shape.blue = colour.blue;
  shape.green = colour.green;
  shape.red = colour.red;
  shape.alpha = alpha;
  return shape;
}

// The frame pixels a shape can touch, clipped to the frame.
ScreenRect ShapeRect(const EffectsPlan::Shape& shape, int frameWidth, int frameHeight) {
  const float reach = shape.outer + 1;
  ScreenRect rect{static_cast<int32_t>(std::floor(shape.centerX - reach)),
                  static_cast<int32_t>(std::floor(shape.centerY - reach)),
                  static_cast<int32_t>(std::ceil(shape.centerX + reach)) + 1,
                  static_cast<int32_t>(std::ceil(shape.centerY + reach)) + 1};
  rect.left = std::max(0, rect.left);
  rect.top = std::max(0, rect.top);
  rect.right = std::min(frameWidth, rect.right);
  rect.bottom = std::min(frameHeight, rect.bottom);
  if (rect.right <= rect.left || rect.bottom <= rect.top) return ScreenRect{};
  return rect;
}

// How much of the shape covers a pixel whose centre lies `distance` from
// the shape's centre: 1 inside, fading over `soft` pixels at each edge.
float Coverage(const EffectsPlan::Shape& shape, float distance) {
  const float outside = std::clamp((shape.outer - distance) / shape.soft, 0.0f, 1.0f);
  if (shape.inner <= 0) return outside;
  return outside * std::clamp((distance - shape.inner) / shape.soft, 0.0f, 1.0f);
}

inline uint8_t Mix(uint8_t under, uint8_t over, float alpha) {
  return static_cast<uint8_t>(std::lround(under + (over - under) * alpha));
}

void PaintShape(const EffectsPlan::Shape& shape, const ScreenRect& rect, uint8_t* frame, int frameWidth) {
  for (int y = rect.top; y < rect.bottom; ++y) {
    uint8_t* pixel = frame + (static_cast<size_t>(y) * frameWidth + rect.left) * 4;
    const float dy = y + 0.5f - shape.centerY;
    for (int x = rect.left; x < rect.right; ++x, pixel += 4) {
      const float dx = x + 0.5f - shape.centerX;
      const float alpha = shape.alpha * Coverage(shape, std::sqrt(dx * dx + dy * dy));
      if (alpha <= 0) continue;
      pixel[0] = Mix(pixel[0], shape.blue, alpha);
      pixel[1] = Mix(pixel[1], shape.green, alpha);
      pixel[2] = Mix(pixel[2], shape.red, alpha);
    }
  }
}

// The smallest rectangle holding both; an empty one counts as none.
ScreenRect Unite(const ScreenRect& a, const ScreenRect& b) {
  const bool aEmpty = a.right <= a.left || a.bottom <= a.top;
  const bool bEmpty = b.right <= b.left || b.bottom <= b.top;
  if (aEmpty) return bEmpty ? ScreenRect{} : b;
  if (bEmpty) return a;
  return ScreenRect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                    std::max(a.bottom, b.bottom)};
}

}  // namespace

void PointerEffects::Configure(bool highlight, bool clicks) {
  highlight_ = highlight;
  clicks_ = clicks;
  std::lock_guard<std::mutex> lock(mutex_);
  rings_.clear();
}

void PointerEffects::Press(MouseButton button, int32_t x, int32_t y, int64_t) {
  if (!clicks_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Presses nobody sees for a long time (a paused capture) are not piled up.
  if (rings_.size() >= 64) rings_.erase(rings_.begin());
  rings_.push_back(Ring{button, x, y, INT64_MIN});
}

EffectsPlan PointerEffects::Plan(const ScreenRect& frameRect, const PointerSpot& pointer, int64_t now) {
  EffectsPlan plan;
  const int frameWidth = RectWidth(frameRect);
  const int frameHeight = RectHeight(frameRect);
  if (highlight_ && pointer.known) {
    plan.shapes.push_back(MakeShape(static_cast<float>(pointer.x - frameRect.left),
                                    static_cast<float>(pointer.y - frameRect.top), 0, kHighlightRadius,
                                    kHighlightSoftness, kHighlightColour, kHighlightAlpha));
  }
  if (clicks_) {
    std::lock_guard<std::mutex> lock(mutex_);
    rings_.erase(std::remove_if(rings_.begin(), rings_.end(),
                                [now](const Ring& ring) {
                                  return ring.firstShown != INT64_MIN && now - ring.firstShown >= kRingLife;
                                }),
                 rings_.end());
    for (Ring& ring : rings_) {
      if (ring.firstShown == INT64_MIN) ring.firstShown = now;
      const float age = static_cast<float>(std::max<int64_t>(0, now - ring.firstShown)) / kRingLife;
      const float radius = kRingFirstRadius + (kRingLastRadius - kRingFirstRadius) * age;
      plan.shapes.push_back(MakeShape(static_cast<float>(ring.x - frameRect.left),
                                      static_cast<float>(ring.y - frameRect.top), radius - kRingWidth, radius, 1,
                                      ring.button == MouseButton::Left ? kLeftColour : kRightColour,
                                      kRingAlpha * (1 - age)));
    }
    // The frame after the last one with a ring changes too: whoever keeps
    // pictures learns that from this frame's plan being animated.
    plan.animating = !rings_.empty();
  }
  for (const EffectsPlan::Shape& shape : plan.shapes) {
    plan.rect = Unite(plan.rect, ShapeRect(shape, frameWidth, frameHeight));
  }
  return plan;
}

void PointerEffects::Paint(const EffectsPlan& plan, uint8_t* frame, int frameWidth, int frameHeight) {
  if (plan.Empty()) return;
  for (const EffectsPlan::Shape& shape : plan.shapes) {
    const ScreenRect rect = ShapeRect(shape, frameWidth, frameHeight);
    if (rect.right > rect.left) PaintShape(shape, rect, frame, frameWidth);
  }
}
