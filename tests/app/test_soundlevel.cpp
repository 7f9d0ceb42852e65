// The level meters' figures: peak and RMS in dBFS of what a source
// delivered between two readings, for the sample formats the capturers
// hand out.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/soundlevel.h"
#include "support/signal.h"

namespace {

// One row of the table test below. The amplitude is linear with 1.0 as full scale, so the peak is
// 20 * log10(amplitude), and a sine's RMS lies 3.01 dB under its peak: 0.5 gives -6.02 and -9.03.
struct LevelCase {
  const char* name;
  AVSampleFormat format;
  int channels;
  double amplitude;
  float peakDb;
  float rmsDb;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LevelCase; without it a failing case would be printed as raw bytes.
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class SoundLevelTest : public testing::TestWithParam<LevelCase> {};

TEST_P(SoundLevelTest, SineGivesItsPeakAndRmsInDecibels) {
  const LevelCase& c = GetParam();
  SoundLevelMeasure measure;
  // 50 ms at 48 kHz in two frames, as a capturer delivers them.
  for (int part = 0; part < 2; ++part) {
    // A 1000 Hz tone has 48 samples a period at this rate, so each 1200-sample frame holds 25
    // whole periods and the RMS is not skewed by a partial one.
    AvFramePtr frame = MakeSineFrame(48000, c.format, c.channels, 1200, 1000, part * 1200, c.amplitude);
    ASSERT_TRUE(frame);
    measure.Add(frame.get(), c.channels);
  }
  // Starts as the opposite of what is expected, so the check passes only if Take() writes the
  // flag.
  bool measured = false;
  const SoundLevel level = measure.Take(&measured);
  EXPECT_TRUE(measured);
  EXPECT_NEAR(level.peakDb, c.peakDb, 0.1);
  EXPECT_NEAR(level.rmsDb, c.rmsDb, 0.1);
  // Taken: the next reading starts afresh.
  const SoundLevel next = measure.Take();
  EXPECT_EQ(next.peakDb, kSilenceDb);
  EXPECT_EQ(next.rmsDb, kSilenceDb);
}

// The amplitude 0.0001 is -80 dBFS, not zero, and must still come out as exactly kSilenceDb.
INSTANTIATE_TEST_SUITE_P(
    Formats, SoundLevelTest,
    testing::Values(LevelCase{"FullScaleFloatStereo", AV_SAMPLE_FMT_FLT, 2, 1.0, 0.0f, -3.01f},
                    LevelCase{"HalfFloatMono", AV_SAMPLE_FMT_FLT, 1, 0.5, -6.02f, -9.03f},
                    LevelCase{"TenthPlanarFloat", AV_SAMPLE_FMT_FLTP, 2, 0.1, -20.0f, -23.01f},
                    LevelCase{"HalfShort", AV_SAMPLE_FMT_S16, 2, 0.5, -6.02f, -9.03f},
                    LevelCase{"BelowTheFloorIsSilence", AV_SAMPLE_FMT_FLT, 2, 0.0001, kSilenceDb, kSilenceDb},
                    LevelCase{"DigitalSilence", AV_SAMPLE_FMT_FLT, 2, 0.0, kSilenceDb, kSilenceDb}),
    [](const testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

TEST(SoundLevelMeasureTest, NothingAddedIsSilence) {
  SoundLevelMeasure measure;
  bool measured = true;
  const SoundLevel level = measure.Take(&measured);
  EXPECT_FALSE(measured) << "nothing was measured";
  EXPECT_EQ(level.peakDb, kSilenceDb);
  EXPECT_EQ(level.rmsDb, kSilenceDb);
}

TEST(SoundLevelMeasureTest, PeakIsTheLoudestSampleSinceTheLastReading) {
  SoundLevelMeasure measure;
  // The quiet frame is ten times as long and comes last, so neither an average nor the latest
  // frame's peak would give -6.02. The second reading, at 20 * log10(0.01) = -40, shows that the
  // loud peak was dropped by the first.
  AvFramePtr loud = MakeSineFrame(48000, AV_SAMPLE_FMT_FLT, 2, 480, 1000, 0, 0.5);
  AvFramePtr quiet = MakeSineFrame(48000, AV_SAMPLE_FMT_FLT, 2, 4800, 1000, 480, 0.01);
  measure.Add(loud.get(), 2);
  measure.Add(quiet.get(), 2);
  EXPECT_NEAR(measure.Take().peakDb, -6.02, 0.1);
  measure.Add(quiet.get(), 2);
  EXPECT_NEAR(measure.Take().peakDb, -40.0, 0.1);
}

TEST(SoundLevelMeasureTest, UnknownFormatsAndEmptyFramesAreIgnored) {
  SoundLevelMeasure measure;
  // Were the doubles measured, the peak would be near -6 dB rather than the floor.
  AvFramePtr doubles = MakeSineFrame(48000, AV_SAMPLE_FMT_DBL, 2, 480, 1000, 0, 0.5);
  measure.Add(doubles.get(), 2);
  measure.Add(nullptr, 2);
  EXPECT_EQ(measure.Take().peakDb, kSilenceDb);
}

}  // namespace
