#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "capture/capturetypes.h"

enum class MouseButton { Left, Right };

// Where the pointer is, in virtual-desktop pixels; not known: no highlight.
struct PointerSpot {
  bool known = false;
  int32_t x = 0;
  int32_t y = 0;
};

// What one frame's effects draw: the shapes and the frame pixels they touch.
struct EffectsPlan {
  struct Shape {
    float centerX = 0;  // frame pixels
    float centerY = 0;
    float inner = 0;    // radii: a disk has inner 0
    float outer = 0;
    float soft = 1;     // pixels over which the edges fade out
    uint8_t blue = 0, green = 0, red = 0;
    float alpha = 0;    // at the shape's full strength, 0..1
  };
  std::vector<Shape> shapes;
  ScreenRect rect{};       // frame pixels the shapes touch, clipped; empty: nothing drawn
  bool animating = false;  // a ring grows or fades: the next frame differs

  bool Empty() const { return rect.right <= rect.left || rect.bottom <= rect.top; }
};

// The pointer's highlight and the click rings, drawn into BGRA frames by
// every screen capturer where it draws the pointer (under the pointer's
// picture): a soft translucent yellow disk around the pointer, and for each
// press a ring at the press position that grows and fades over kRingLife,
// red for the left button, blue for the right. A ring's time starts with
// the first frame that shows it, so that even at one frame per second each
// press is seen.
//
// The capturer first asks for a plan (Plan), keeps what lies under its
// rect if it keeps its pictures, then paints it (Paint); the plan's rect is
// what changed, and while it is animating every frame changes there.
//
// Threads: Press from any thread (a mouse hook's, the capture thread);
// Configure before the capture thread starts; Plan and Paint on the capture
// thread.
class PointerEffects {
 public:
  static constexpr int64_t kRingLife = 300000;  // microseconds

  void Configure(bool highlight, bool clicks);
  bool Active() const { return highlight_ || clicks_; }
  bool ShowsClicks() const { return clicks_; }

  // A button went down at (x, y), virtual-desktop pixels, at `at`
  // (CaptureClockNow). Ignored unless clicks are shown.
  void Press(MouseButton button, int32_t x, int32_t y, int64_t at);

  // The shapes of the frame taken at `now` showing `frameRect`; rings that
  // have run their time are forgotten.
  EffectsPlan Plan(const ScreenRect& frameRect, const PointerSpot& pointer, int64_t now);
  // Draws the plan into the frame: rows of RectWidth(frameRect) x 4 bytes.
  static void Paint(const EffectsPlan& plan, uint8_t* frame, int frameWidth, int frameHeight);

 private:
  struct Ring {
    MouseButton button;
    int32_t x, y;
    int64_t firstShown;  // INT64_MIN: not in a frame yet
  };

  bool highlight_ = false;
  bool clicks_ = false;
  std::mutex mutex_;  // guards rings_
  std::vector<Ring> rings_;
};
