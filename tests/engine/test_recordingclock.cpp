// The recording's timeline: what a pause takes out, which pictures belong
// to the recording, and packets made relative to the start.

#include "engine/recordingclock.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

constexpr int64_t kStart = 5000000;  // capture clock, microseconds

TEST(RecordingClockTest, PausesAreTakenOutOfTheTimeline) {
  RecordingClock clock;
  clock.Start(kStart);
  EXPECT_EQ(clock.OnTimeline(kStart + 1000000), 1000000);
  ASSERT_TRUE(clock.Pause(kStart + 2000000));
  // A second pause keeps the first one's start.
  EXPECT_FALSE(clock.Pause(kStart + 2500000));
  EXPECT_TRUE(clock.Paused());
  // A stop during the pause falls at its start.
  EXPECT_EQ(clock.StopOnTimeline(kStart + 2900000), 2000000);
  int reanchored = 0;
  ASSERT_TRUE(clock.Resume(kStart + 3000000, [&] {
    EXPECT_TRUE(clock.Paused());  // before frames are taken again
    ++reanchored;
  }));
  EXPECT_EQ(reanchored, 1);
  // A resume without a pause does not shift the timeline.
  EXPECT_FALSE(clock.Resume(kStart + 4000000, [&] { ++reanchored; }));
  EXPECT_EQ(reanchored, 1);
  EXPECT_FALSE(clock.Paused());
  EXPECT_EQ(clock.OnTimeline(kStart + 4000000), 3000000);
  EXPECT_EQ(clock.WithoutPauses(kStart + 4000000), kStart + 3000000);
  EXPECT_EQ(clock.StopOnTimeline(kStart + 5000000), 4000000);
}

TEST(RecordingClockTest, PicturesBelongToTheTimeTheyWereTaken) {
  RecordingClock clock;
  clock.Start(kStart);
  struct Case {
    int64_t taken;
    bool expected;
  };
  const Case running[] = {{kStart - 1, false}, {kStart, true}, {kStart + 1500000, true}};
  for (const Case& c : running) EXPECT_EQ(clock.TakesPicture(c.taken), c.expected) << c.taken;
  ASSERT_TRUE(clock.Pause(kStart + 2000000));
  // During the pause: pictures taken before it still come in.
  const Case paused[] = {{kStart + 1999999, true}, {kStart + 2000000, false}, {kStart + 2500000, false}};
  for (const Case& c : paused) EXPECT_EQ(clock.TakesPicture(c.taken), c.expected) << c.taken;
  ASSERT_TRUE(clock.Resume(kStart + 3000000, nullptr));
  // After it: pictures taken in the pause, handed over late, stay out.
  const Case resumed[] = {{kStart + 1999999, false}, {kStart + 2999999, false}, {kStart + 3000000, true}};
  for (const Case& c : resumed) EXPECT_EQ(clock.TakesPicture(c.taken), c.expected) << c.taken;
}

// The start is taken off in the packet's own time base: AAC frames 1024
// samples apart stay exactly that far apart, whatever the start.
TEST(RecordingClockTest, PacketsKeepTheirSpacing) {
  const AVRational samples{1, 44100};
  for (const int64_t start : {int64_t{5000000}, int64_t{5000011}, int64_t{123456789}}) {
    RecordingClock clock;
    clock.Start(start);
    const int64_t first = av_rescale_q(start, RecordingClock::kTimeBase, samples) + 7;
    int64_t previous = INT64_MIN;
    for (int i = 0; i < 50; ++i) {
      AVPacket packet{};
      packet.pts = first + i * 1024;
      clock.MakeRelative(&packet, samples);
      if (i == 0) {
        EXPECT_EQ(packet.pts, 7) << start;
      } else {
        EXPECT_EQ(packet.pts - previous, 1024) << start;
      }
      previous = packet.pts;
    }
  }
}

}  // namespace
