// AudioGapFiller: silence for the time a source did not deliver.

#include <gtest/gtest.h>

#include <vector>

#include "engine/audiogapfiller.h"
#include "support/signal.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

struct Source {
  int rate;
  AVSampleFormat format;
  int channels;
  int frameSamples;
};

AvFramePtr Frame(const Source& s, int64_t ptsUs) {
  AvFramePtr frame = MakeSineFrame(s.rate, s.format, s.channels, s.frameSamples, 440.0, 0, 0.5);
  frame->pts = frame->pkt_dts = ptsUs;
  return frame;
}

int64_t DurationUs(const Source& s) { return int64_t(s.frameSamples) * 1000000 / s.rate; }

struct GapCase {
  const char* name;
  Source source;
  int64_t lateUs;     // how much later than continuous the third frame arrives
  int64_t silenceUs;  // expected silence; 0 for none
};

class AudioGapFillerTest : public testing::TestWithParam<GapCase> {};

// Two continuous frames, then one `lateUs` late: silence of the gap's
// length goes before it, stamped where the timeline stood, in the frame's
// own format; jitter gets nothing.
TEST_P(AudioGapFillerTest, FillsRealGapsOnly) {
  const GapCase& c = GetParam();
  const Source& s = c.source;
  const int64_t step = DurationUs(s);
  AudioGapFiller filler;
  int64_t pts = 5000000;
  for (int i = 0; i < 2; ++i, pts += step) {
    AvFramePtr frame = Frame(s, pts);
    EXPECT_EQ(filler.Check(frame.get()), nullptr) << "continuous frame " << i;
  }
  const int64_t timelineEnd = pts;
  AvFramePtr late = Frame(s, pts + c.lateUs);
  const AVFrame* silence = filler.Check(late.get());
  if (c.silenceUs == 0) {
    EXPECT_EQ(silence, nullptr);
    return;
  }
  ASSERT_NE(silence, nullptr);
  EXPECT_NEAR(double(silence->nb_samples), double(c.silenceUs) * s.rate / 1e6, 1.0);
  EXPECT_NEAR(double(silence->pts), double(timelineEnd), 1e6 / s.rate);
  EXPECT_EQ(silence->format, s.format);
  EXPECT_EQ(silence->sample_rate, s.rate);
  EXPECT_EQ(av_channel_layout_compare(&silence->ch_layout, &late->ch_layout), 0);
  for (int ch = 0; ch < s.channels; ++ch) {
    for (float v : ChannelSamples(silence, ch)) ASSERT_EQ(v, 0.0f);
  }
  // Silence and frame now follow each other without a gap.
  EXPECT_NEAR(double(silence->pts + int64_t(silence->nb_samples) * 1000000 / s.rate), double(late->pts),
              1e6 / s.rate + 1);

  // The next frame in sequence gets nothing.
  AvFramePtr next = Frame(s, late->pts + step);
  EXPECT_EQ(filler.Check(next.get()), nullptr);
}

const Source kLoopback{48000, AV_SAMPLE_FMT_FLT, 2, 480};
const Source kMic{44100, AV_SAMPLE_FMT_S16, 1, 441};
const Source kPlanar{44100, AV_SAMPLE_FMT_FLTP, 2, 1024};

INSTANTIATE_TEST_SUITE_P(Gaps, AudioGapFillerTest,
                         testing::Values(GapCase{"Continuous", kLoopback, 0, 0},
                                         GapCase{"Jitter10ms", kLoopback, 10000, 0},
                                         GapCase{"EarlyFrame", kLoopback, -10000, 0},
                                         GapCase{"JustBelowThreshold", kLoopback, 39000, 0},
                                         GapCase{"AtThreshold", kLoopback, 40000, 40000},
                                         GapCase{"Gap300ms", kLoopback, 300000, 300000},
                                         GapCase{"Gap300msMicrophone", kMic, 300000, 300000},
                                         GapCase{"Gap123456usPlanar", kPlanar, 123456, 123456},
                                         GapCase{"Gap2s", kMic, 2000000, 2000000}),
                         [](const testing::TestParamInfo<GapCase>& info) { return info.param.name; });

// A gap longer than the longest fill gets the longest fill, right before the
// frame.
TEST(AudioGapFillerLimitsTest, VeryLongGapIsCapped) {
  AudioGapFiller filler;
  AvFramePtr first = Frame(kMic, 0);
  ASSERT_EQ(filler.Check(first.get()), nullptr);
  AvFramePtr late = Frame(kMic, 60000000);
  const AVFrame* silence = filler.Check(late.get());
  ASSERT_NE(silence, nullptr);
  EXPECT_NEAR(double(silence->nb_samples), AudioGapFiller::kMaxGapUs * 44100 / 1e6, 1);
  EXPECT_NEAR(double(silence->pts), double(late->pts - AudioGapFiller::kMaxGapUs), 23);
}

// Silence that leads a source in from a given moment: from that moment,
// of the frame's format, up to the frame to the sample; none for a frame
// that begins at or before it.
TEST(AudioGapFillerLimitsTest, LeadRunsFromTheGivenMomentToTheFrame) {
  AudioGapFiller filler;
  AvFramePtr frame = Frame(kMic, 1300000);
  const AVFrame* silence = filler.Lead(frame.get(), 1000000);
  ASSERT_NE(silence, nullptr);
  EXPECT_EQ(silence->pts, 1000000);
  EXPECT_EQ(silence->nb_samples, 13230);  // 300 ms at 44100 Hz
  EXPECT_EQ(silence->format, frame->format);
  EXPECT_EQ(silence->ch_layout.nb_channels, frame->ch_layout.nb_channels);
  EXPECT_EQ(filler.Lead(frame.get(), 1300000), nullptr);
  EXPECT_EQ(filler.Lead(frame.get(), 1400000), nullptr);
}

TEST(AudioGapFillerLimitsTest, FirstFrameResetAndMissingTimestampsGiveNothing) {
  AudioGapFiller filler;
  AvFramePtr a = Frame(kLoopback, 1000000);
  EXPECT_EQ(filler.Check(a.get()), nullptr) << "first frame";
  filler.Reset();
  AvFramePtr b = Frame(kLoopback, 9000000);
  EXPECT_EQ(filler.Check(b.get()), nullptr) << "first frame after Reset";
  AvFramePtr unstamped = Frame(kLoopback, AV_NOPTS_VALUE);
  EXPECT_EQ(filler.Check(unstamped.get()), nullptr);
}

}  // namespace
