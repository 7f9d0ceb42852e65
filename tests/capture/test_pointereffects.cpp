// The pointer's effects as the capturers use them: what a plan touches,
// how long a ring lasts and that it is seen however slow the frames come,
// and that nothing is drawn outside the plan's rectangle.

#include <gtest/gtest.h>

#include <vector>

#include "capture/pointereffects.h"

namespace {

// Checks PointerEffects without a capturer: each test configures it, feeds it presses or a pointer
// position and asks for a plan at a given time. The tests that paint do so on a grey frame and
// compare the changed pixels with the rectangle the plan reports. Input positions are desktop
// pixels, while plans and painting use frame pixels. Times are plain numbers handed in, so no test
// has to wait.
constexpr int kWidth = 200;
constexpr int kHeight = 100;
// The frame lies away from the desktop's origin, so mixing up the two coordinate systems shows:
// desktop (1050, 550) is (50, 50) in the frame.
const ScreenRect kFrameRect{1000, 500, 1000 + kWidth, 500 + kHeight};  // desktop pixels

std::vector<uint8_t> GreyFrame() { return std::vector<uint8_t>(size_t(kWidth) * kHeight * 4, 0x40); }

bool Inside(const ScreenRect& rect, int x, int y) {
  return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

// Pixels that differ from grey, and whether all of them lie in `rect`.
int Changed(const std::vector<uint8_t>& frame, const ScreenRect& rect, bool* allInside) {
  // allInside stays true when nothing changed, so callers check the count as well. The fourth byte
  // of a pixel is not compared.
  int changed = 0;
  *allInside = true;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* p = &frame[(size_t(y) * kWidth + x) * 4];
      if (p[0] == 0x40 && p[1] == 0x40 && p[2] == 0x40) continue;
      ++changed;
      if (!Inside(rect, x, y)) *allInside = false;
    }
  }
  return changed;
}

TEST(PointerEffects, OffDrawsNothing) {
  PointerEffects effects;
  effects.Configure(false, false);
  EXPECT_FALSE(effects.Active());
  // A press made while both effects are off must leave nothing to draw.
  effects.Press(MouseButton::Left, 1050, 550, 0);
  const EffectsPlan plan = effects.Plan(kFrameRect, PointerSpot{true, 1100, 550}, 0);
  EXPECT_TRUE(plan.Empty());
  EXPECT_FALSE(plan.animating);
}

TEST(PointerEffects, HighlightFollowsThePointerAndStaysInItsRect) {
  PointerEffects effects;
  effects.Configure(true, false);
  struct Case {
    const char* name;
    PointerSpot pointer;
    bool drawn;
  };
  // The edge case at x = 990 lies 10 pixels left of the frame. The unknown pointer has the same
  // coordinates as the middle one, so the flag alone decides.
  const Case cases[] = {
      {"middle", {true, 1100, 550}, true},
      {"on the top-left edge", {true, 1000, 500}, true},
      {"just outside, its circle reaching in", {true, 990, 550}, true},
      {"far outside", {true, 100, 100}, false},
      {"unknown", {false, 1100, 550}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EffectsPlan plan = effects.Plan(kFrameRect, c.pointer, 0);
    EXPECT_EQ(!plan.Empty(), c.drawn);
    EXPECT_FALSE(plan.animating) << "a highlight alone changes only when the pointer moves";
    std::vector<uint8_t> frame = GreyFrame();
    // Runs for empty plans too, which must leave the frame untouched.
    PointerEffects::Paint(plan, frame.data(), kWidth, kHeight);
    bool allInside = true;
    EXPECT_EQ(Changed(frame, plan.rect, &allInside) > 0, c.drawn);
    EXPECT_TRUE(allInside) << "drawn outside the rectangle it reports";
    EXPECT_GE(plan.rect.left, 0);
    EXPECT_GE(plan.rect.top, 0);
    EXPECT_LE(plan.rect.right, kWidth);
    EXPECT_LE(plan.rect.bottom, kHeight);
  }
}

TEST(PointerEffects, RingGrowsFadesAndIsGoneAfterItsLife) {
  PointerEffects effects;
  effects.Configure(false, true);
  effects.Press(MouseButton::Right, 1050, 550, 0);
  // The ring's time starts with the first frame that shows it, however
  // late that frame comes.
  const int64_t first = 5000000;
  int previousWidth = 0;
  for (int64_t at = first; at < first + PointerEffects::kRingLife; at += 50000) {
    const EffectsPlan plan = effects.Plan(kFrameRect, PointerSpot{}, at);
    ASSERT_FALSE(plan.Empty()) << at;
    EXPECT_TRUE(plan.animating);
    EXPECT_GE(RectWidth(plan.rect), previousWidth) << "it grows";
    previousWidth = RectWidth(plan.rect);
    std::vector<uint8_t> frame = GreyFrame();
    PointerEffects::Paint(plan, frame.data(), kWidth, kHeight);
    bool allInside = true;
    EXPECT_GT(Changed(frame, plan.rect, &allInside), 0);
    EXPECT_TRUE(allInside);
    // Blue, around the press (50, 50 in the frame), not on it.
    const uint8_t* centre = &frame[(size_t(50) * kWidth + 50) * 4];
    // The press point stays grey, because the shape is an open ring and not a disc.
    EXPECT_EQ(centre[0], 0x40);
  }
  // The life excludes its end: the loop stops short of first + kRingLife, and at exactly that time
  // the plan is empty.
  const EffectsPlan after = effects.Plan(kFrameRect, PointerSpot{}, first + PointerEffects::kRingLife);
  EXPECT_TRUE(after.Empty());
  EXPECT_FALSE(after.animating) << "the frame after the last ring no longer changes";
}

TEST(PointerEffects, ButtonsHaveTheirColours) {
  for (MouseButton button : {MouseButton::Left, MouseButton::Right}) {
    // A new object for each button, so that the plan holds a single ring.
    PointerEffects effects;
    effects.Configure(false, true);
    effects.Press(button, 1050, 550, 0);
    const EffectsPlan plan = effects.Plan(kFrameRect, PointerSpot{}, 0);
    ASSERT_EQ(plan.shapes.size(), 1u);
    const EffectsPlan::Shape& ring = plan.shapes[0];
    if (button == MouseButton::Left) {
      EXPECT_GT(ring.red, ring.blue + 100);
    } else {
      EXPECT_GT(ring.blue, ring.red + 100);
    }
    // The shape's centre is in frame pixels: 1050 - 1000 and 550 - 500.
    EXPECT_FLOAT_EQ(ring.centerX, 50);
    EXPECT_FLOAT_EQ(ring.centerY, 50);
  }
}

}  // namespace
