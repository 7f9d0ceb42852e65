#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/framegrid.h"

extern "C" {
#include <libavutil/mathematics.h>
}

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

namespace {

// A capture paced at exactly 30000/1001 (29.97) or 24000/1001 (23.976)
// frames per second, a little late now and then, for an hour: every frame
// keeps its own slot. A grid of the truncated whole rate (29, 23) would
// merge about one frame a second.
TEST(FrameGridTest, FractionalRatesKeepEveryFrameForAnHour) {
  const AVRational rates[] = {{30000, 1001}, {24000, 1001}};
  for (const AVRational rate : rates) {
    const double interval = 1e6 * rate.den / rate.num;
    const int64_t frames = std::llround(3600 * av_q2d(rate));
    FrameGrid exact(rate);
    FrameGrid truncated(rate.num / rate.den);
    int64_t kept = 0, keptTruncated = 0, last = -1;
    for (int64_t n = 0; n < frames; ++n) {
      const int64_t late = n % 7 == 3 ? 9000 : 0;  // now and then 9 ms late
      const int64_t pts = 5000000 + std::llround(n * interval) + late;
      int64_t placed = 0;
      if (exact.Place(pts, &placed)) {
        ++kept;
        EXPECT_GT(placed, last);
        last = placed;
      }
      if (truncated.Place(pts, &placed)) ++keptTruncated;
    }
    EXPECT_EQ(kept, frames) << rate.num << "/" << rate.den;
    EXPECT_EQ(exact.End(), 5000000 + int64_t(frames * 1000000 * int64_t(rate.den) / rate.num));
    EXPECT_LT(keptTruncated, frames - 3000) << "the whole rate merges frames";
  }
}

// The slot a stop falls in, to close the video there: on the grid of the
// frames before it, never before the last placed frame's slot.
TEST(FrameGridTest, SlotAtFollowsTheGridOfTheLastFrames) {
  FrameGrid grid(AVRational{30000, 1001});
  int64_t slot = 0, end = 0, placed = 0;
  EXPECT_FALSE(grid.SlotAt(1000000, &slot, &end)) << "no frame yet";
  const int64_t interval = 1001000 / 30;  // 33366.67 microseconds, truncated
  ASSERT_TRUE(grid.Place(2000, &placed));
  ASSERT_TRUE(grid.Place(2000 + 3 * interval + 500, &placed));  // slot 3
  struct Case {
    int64_t time;
    int64_t slot;
  } cases[] = {
      {2000 + 3 * interval + 10, 3},   // inside the last placed slot
      {2000, 3},                       // before it: the last placed slot
      {2000 + 10 * interval + 40, 10}, // slots after it, on its grid
      {2000 + 11 * interval - 40, 10},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(grid.SlotAt(c.time, &slot, &end)) << c.time;
    EXPECT_EQ(slot, 2000 + c.slot * 1001000 / 30) << c.time;
    EXPECT_EQ(end, 2000 + (c.slot + 1) * 1001000 / 30) << c.time;
    EXPECT_LE(slot, std::max(c.time, placed));
    EXPECT_GT(end, c.time);
  }
}

// With the stream's time base as tick, slots are a whole number of frame
// durations in ticks apart, whatever the time of the first frame, also
// after a pause.
TEST(FrameGridTest, SlotsAreWholeTicksOfTheStream) {
  struct Case {
    AVRational rate, tick;
    int64_t frameTicks;
  } cases[] = {{{30000, 1001}, {1, 30000}, 1001}, {{24000, 1001}, {1, 24000}, 1001}, {{30, 1}, {1, 90000}, 3000}};
  for (const Case& c : cases) {
    for (int64_t first : {0, 1, 17, 49, 50, 51, 83, 99, 12345, 987654}) {
      FrameGrid grid(c.rate, c.tick);
      const double interval = 1e6 * c.rate.den / c.rate.num;
      int64_t previous = INT64_MIN;
      for (int n = 0; n < 400; ++n) {
        if (n == 200) grid.Reanchor();  // a pause of a little more than 3 s
        const int64_t pts = first + std::llround(n * interval) + (n >= 200 ? 3001237 : 0);
        int64_t placed = 0;
        ASSERT_TRUE(grid.Place(pts, &placed)) << n;
        const int64_t ticks = av_rescale_q(placed, AVRational{1, 1000000}, c.tick);
        if (previous != INT64_MIN && n != 200) {
          ASSERT_EQ(ticks - previous, c.frameTicks) << c.rate.num << "/" << c.rate.den << " first " << first
                                                    << " frame " << n;
        }
        // Each slot time is what its ticks say, within a microsecond.
        ASSERT_LE(std::abs(av_rescale_q(ticks, c.tick, AVRational{1, 1000000}) - placed), 1);
        previous = ticks;
      }
    }
  }
}

}  // namespace

namespace {

// The first picture of a recording often comes a little after its start
// (sources starting up); it then stands from the start, and the frames
// after it keep the slots of their own times, so sound and picture stay
// together.
TEST(FrameGridTest, LateFirstFrameStandsFromTheOrigin) {
  struct Case {
    int64_t origin;
    std::vector<int64_t> times;
    std::vector<int64_t> expected;
  };
  const Case cases[] = {
      {0, {240000, 283000, 320000}, {0, 280000, 320000}},
      // The slots keep the capture's phase, not the origin's.
      {0, {250000, 290000, 333000}, {10000, 290000, 330000}},
      {0, {0, 40000}, {0, 40000}},  // on time: unchanged
      {0, {-10000, 30000}, {-10000, 30000}},  // before the origin: its own time
      {1000000, {1010000, 1053000}, {1010000, 1050000}},
  };
  for (const Case& c : cases) {
    FrameGrid grid(25);
    grid.StartAt(c.origin);
    const auto placed = PlaceAll(grid, c.times);
    for (size_t i = 0; i < placed.size(); ++i) {
      EXPECT_TRUE(placed[i].kept) << c.origin << " " << i;
      EXPECT_EQ(placed[i].pts, c.expected[i]) << c.origin << " " << i;
    }
  }
  // A pause still re-anchors as before.
  FrameGrid grid(25);
  grid.StartAt(0);
  PlaceAll(grid, {100000, 120000});
  grid.Reanchor();
  EXPECT_EQ(PlaceAll(grid, {500000})[0].pts, 500000);
}

}  // namespace
