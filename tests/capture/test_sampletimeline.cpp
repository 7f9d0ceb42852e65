// The sample timeline that keeps captured audio continuous and honest.

#include "capture/sampletimeline.h"

#include <gtest/gtest.h>

namespace {

const int kRate = 48000;
// In microseconds: deviations within 30 ms are ignored, and gaps longer than 1 s are jumped over
// instead of filled.
const int64_t kTolerance = 30000;
const int64_t kMaxFill = 1000000;
const int64_t kAnchor = 5000000;

struct PlaceCase {
  const char* name;
  int64_t offsetUs;  // measured time minus the timeline's next pts
  int64_t samples;
  // Samples of silence to insert before the packet, and samples to drop from its head.
  int64_t silence;
  int64_t skip;
};

class SampleTimelinePlaceTest : public testing::TestWithParam<PlaceCase> {};

TEST_P(SampleTimelinePlaceTest, PlacesPacketAgainstTheSampleCount) {
  const PlaceCase& c = GetParam();
  SampleTimeline timeline(kRate, kTolerance, kMaxFill);
  timeline.Anchor(kAnchor);
  timeline.Advance(4800);  // 100 ms delivered
  const int64_t next = timeline.NextPts();
  ASSERT_EQ(next, kAnchor + 100000);

  const SampleTimeline::Placement placement = timeline.Place(next + c.offsetUs, c.samples);
  EXPECT_EQ(placement.silence, c.silence);
  EXPECT_EQ(placement.skip, c.skip);
  EXPECT_EQ(timeline.NextPts(), next);  // placing delivers nothing
}

// At 48 kHz a gap of 100000 us is 4800 samples of silence, and an overlap of 50000 us drops 2400.
// An overlap of 200000 us would be 9600 samples, but no more than the packet's own 480 can be
// skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, SampleTimelinePlaceTest,
    testing::Values(PlaceCase{"OnTime", 0, 480, 0, 0},
                    PlaceCase{"LateWithinTolerance", 25000, 480, 0, 0},
                    PlaceCase{"EarlyWithinTolerance", -25000, 480, 0, 0},
                    PlaceCase{"GapBecomesSilence", 100000, 480, 4800, 0},
                    PlaceCase{"OverlapDropsCoveredHead", -50000, 4800, 0, 2400},
                    PlaceCase{"OverlapCoversWholePacket", -200000, 480, 0, 480}),
    [](const testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

TEST(SampleTimelineTest, GapBeyondMaxFillJumpsToTheMeasuredTime) {
  SampleTimeline timeline(kRate, kTolerance, kMaxFill);
  timeline.Anchor(kAnchor);
  timeline.Advance(480);
  const int64_t measured = timeline.NextPts() + 5000000;
  // Five seconds exceed the 1 s limit, so Place itself moves the timeline; for a shorter gap it
  // leaves NextPts alone and only reports the silence.
  const SampleTimeline::Placement placement = timeline.Place(measured, 480);
  EXPECT_EQ(placement.silence, 0);
  EXPECT_EQ(placement.skip, 0);
  EXPECT_EQ(timeline.NextPts(), measured);
}

TEST(SampleTimelineTest, FirstPacketAnchors) {
  SampleTimeline timeline(kRate, kTolerance, kMaxFill);
  EXPECT_FALSE(timeline.Anchored());
  const SampleTimeline::Placement placement = timeline.Place(1234567, 480);
  EXPECT_EQ(placement.silence, 0);
  EXPECT_EQ(placement.skip, 0);
  EXPECT_TRUE(timeline.Anchored());
  EXPECT_EQ(timeline.NextPts(), 1234567);
}

TEST(SampleTimelineTest, FillToGivesTheMissingSamplesOrJumps) {
  SampleTimeline timeline(kRate, kTolerance, kMaxFill);
  EXPECT_EQ(timeline.FillTo(kAnchor), 0);  // nothing to count from yet
  timeline.Anchor(kAnchor);
  // 20 ms give 960 samples although they lie within the tolerance, which FillTo does not apply. It
  // only reports the number: NextPts below is still the anchor.
  EXPECT_EQ(timeline.FillTo(kAnchor + 20000), 960);
  // A time already covered needs nothing and never moves the timeline back.
  EXPECT_EQ(timeline.FillTo(kAnchor - 20000), 0);
  EXPECT_EQ(timeline.NextPts(), kAnchor);
  // Two seconds are beyond the fill limit, so the timeline jumps and no samples are asked for.
  EXPECT_EQ(timeline.FillTo(kAnchor + 2000000), 0);
  EXPECT_EQ(timeline.NextPts(), kAnchor + 2000000);
}

TEST(SampleTimelineTest, PtsFollowTheSampleCountWithoutDrift) {
  // 441 samples at 44.1 kHz are 10 ms; a long run must not gather rounding.
  SampleTimeline timeline(44100, kTolerance, kMaxFill);
  timeline.Anchor(0);
  int64_t previousEnd = 0;
  for (int i = 0; i < 100000; ++i) {
    // One sample lasts about 22.68 us. Adding a rounded 22 us per sample would lose 298 us in each
    // round, almost 30 s over the 1000 s of this run.
    ASSERT_EQ(timeline.NextPts(), previousEnd);
    timeline.Advance(441);
    previousEnd += 10000;
  }
  EXPECT_EQ(timeline.NextPts(), 1000000000);
}

}  // namespace
