// Which frames of a source that says what changed are converted and encoded.

#include "engine/unchangedframes.h"

#include <gtest/gtest.h>

#include "capture/framedamage.h"

namespace {

using Action = UnchangedFrames::Action;

const FrameDamage kWhole{true, {}};
const FrameDamage kNothing{false, {}};
const FrameDamage kSome{false, {ScreenRect{10, 10, 20, 20}}};

constexpr int64_t kSecond = 1000000;
constexpr int64_t kFrame = 40000;

TEST(UnchangedFramesTest, DecidesByWhatChanged) {
  struct Step {
    const FrameDamage* damage;  // null: the source does not say
    int64_t slot;
    bool missedBefore;  // a frame between this and the last was not taken
    Action expected;
  };
  const Step steps[] = {
      {&kNothing, 0, false, Action::ConvertWhole},              // nothing kept yet
      {&kNothing, kFrame, false, Action::Skip},                 // still
      {&kSome, 2 * kFrame, false, Action::ConvertChanges},      // a change
      {&kNothing, 3 * kFrame, false, Action::Skip},
      {&kNothing, 2 * kFrame + kSecond, false, Action::ConvertChanges},  // a second since the last picture
      {&kNothing, 3 * kFrame + kSecond, true, Action::ConvertWhole},     // the chain was broken
      {&kSome, 4 * kFrame + kSecond, false, Action::ConvertChanges},
      {&kWhole, 5 * kFrame + kSecond, false, Action::ConvertWhole},
      {nullptr, 6 * kFrame + kSecond, false, Action::ConvertWhole},
  };
  UnchangedFrames frames(kSecond);
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(index++);
    if (step.missedBefore) frames.Missed();
    const Action action = frames.Decide(step.damage, step.slot);
    EXPECT_EQ(action, step.expected);
    if (action != Action::Skip) frames.Encoded(step.slot);
  }
  EXPECT_EQ(frames.Skipped(), 2u);
}

// At a constant frame rate (no repeat interval) no frame is left out; only
// what changed is converted.
TEST(UnchangedFramesTest, WithoutARepeatIntervalEveryFrameIsEncoded) {
  UnchangedFrames frames(0);
  EXPECT_EQ(frames.Decide(&kNothing, 0), Action::ConvertWhole);
  frames.Encoded(0);
  for (int64_t slot = 1; slot < 5; ++slot) {
    EXPECT_EQ(frames.Decide(&kNothing, slot * kFrame), Action::ConvertChanges) << slot;
    frames.Encoded(slot * kFrame);
  }
  EXPECT_EQ(frames.Skipped(), 0u);
}

// The kept picture closes the video in the stop's slot unless a picture of
// that slot was encoded: after frames left out at the end, and after a
// capture that fell behind (its last frame some slots before the stop).
TEST(UnchangedFramesTest, ClosesInTheStopsSlotWhenNoPictureIsThere) {
  UnchangedFrames frames(kSecond);
  EXPECT_FALSE(frames.ClosingSlot(0)) << "no picture at all";
  frames.Decide(&kWhole, 0);
  frames.Encoded(0);
  EXPECT_FALSE(frames.ClosingSlot(0)) << "the stop's slot has its picture";
  EXPECT_TRUE(frames.ClosingSlot(3 * kFrame)) << "the capture fell behind";
  ASSERT_EQ(frames.Decide(&kNothing, kFrame), Action::Skip);
  ASSERT_EQ(frames.Decide(&kNothing, 2 * kFrame), Action::Skip);
  frames.Missed();  // a pause at the end: the kept picture is still the last one's
  EXPECT_TRUE(frames.ClosingSlot(2 * kFrame)) << "frames left out at the end";
  frames.Decide(&kSome, 3 * kFrame);
  frames.Encoded(3 * kFrame);
  EXPECT_FALSE(frames.ClosingSlot(3 * kFrame));
}

}  // namespace
