#include <gtest/gtest.h>

#include <vector>

#include "engine/framegrid.h"

namespace {

struct Placed {
  bool kept;
  int64_t pts;
};

std::vector<Placed> PlaceAll(FrameGrid& grid, const std::vector<int64_t>& times) {
  std::vector<Placed> out;
  for (int64_t t : times) {
    int64_t placed = 0;
    const bool kept = grid.Place(t, &placed);
    out.push_back({kept, kept ? placed : 0});
  }
  return out;
}

TEST(FrameGridTest, JitteredFramesLandOnTheGrid) {
  FrameGrid grid(25);
  // 40 ms apart give or take a few, starting at an arbitrary clock value.
  const std::vector<int64_t> times = {1000000, 1043000, 1079000, 1121000, 1158000, 1203000};
  const auto placed = PlaceAll(grid, times);
  for (size_t i = 0; i < placed.size(); ++i) {
    EXPECT_TRUE(placed[i].kept) << i;
    EXPECT_EQ(placed[i].pts, 1000000 + int64_t(i) * 40000) << i;
  }
}

TEST(FrameGridTest, SecondFrameInOneSlotIsDropped) {
  FrameGrid grid(25);
  const auto placed = PlaceAll(grid, {0, 40000, 45000, 80000, 200000});
  EXPECT_TRUE(placed[1].kept);
  EXPECT_FALSE(placed[2].kept);
  EXPECT_EQ(placed[3].pts, 80000);
  EXPECT_EQ(placed[4].pts, 200000);  // a late frame keeps its own slot
}

TEST(FrameGridTest, ReanchorKeepsTheExactTimeAfterAPause) {
  FrameGrid grid(30);
  PlaceAll(grid, {0, 33333, 66667});
  grid.Reanchor();
  // After a pause the corrected time is arbitrary relative to the old grid.
  const auto placed = PlaceAll(grid, {117000, 150500, 183000});
  EXPECT_EQ(placed[0].pts, 117000);
  EXPECT_EQ(placed[1].pts, 117000 + 33333);
  EXPECT_EQ(placed[2].pts, 117000 + 66666);
}

TEST(FrameGridTest, ReanchorNeverComesCloserThanOneInterval) {
  FrameGrid grid(25);
  PlaceAll(grid, {0, 40000});
  grid.Reanchor();
  const auto placed = PlaceAll(grid, {50000, 90000});
  EXPECT_EQ(placed[0].pts, 80000);
  EXPECT_EQ(placed[1].pts, 120000);
}

TEST(FrameGridTest, DegenerateRateDoesNotDivideByZero) {
  FrameGrid grid(0);
  const auto placed = PlaceAll(grid, {0, 1000000, 2000000});
  EXPECT_TRUE(placed[2].kept);
  EXPECT_EQ(placed[2].pts, 2000000);
}

}  // namespace

namespace {

TEST(FrameGridTest, LateFrameKeepsItsOwnSlot) {
  FrameGrid grid(25);
  // The third frame is 25 ms late (more than half an interval): it still
  // shows the picture of slot 2, and the next frame keeps slot 3.
  const auto placed = PlaceAll(grid, {0, 40000, 105000, 120000});
  ASSERT_TRUE(placed[2].kept);
  EXPECT_EQ(placed[2].pts, 80000);
  ASSERT_TRUE(placed[3].kept);
  EXPECT_EQ(placed[3].pts, 120000);
}

}  // namespace

namespace {

TEST(FrameGridTest, PauseBetweenFramesLeavesNoGapOverTwoIntervals) {
  FrameGrid grid(25);
  PlaceAll(grid, {0, 40000});
  grid.Reanchor();
  // 93 ms after the last frame: pulled in to two intervals.
  const auto placed = PlaceAll(grid, {133000, 173000});
  EXPECT_EQ(placed[0].pts, 120000);
  EXPECT_EQ(placed[1].pts, 160000);
  // A real stall (far more than two intervals) stays a gap.
  grid.Reanchor();
  const auto stalled = PlaceAll(grid, {500000});
  EXPECT_EQ(stalled[0].pts, 500000);
}

}  // namespace
