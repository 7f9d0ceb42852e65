// filter_aresample: one audio source converted to the file's format.

#include <gtest/gtest.h>

#include <thread>

#include "audioframecollector.h"
#include "engine/filteraresample.h"
#include "support/logcapture.h"

namespace {

using namespace std::chrono_literals;

// The tests drive filter_aresample from outside: they set frameCallback, call Init and Start, push
// sine frames of 10 ms each, and judge what the callback received. An AudioFrameCollector gathers
// that output, and the tests wait on it before reading because delivery need not be finished when
// PushFrame returns. Stop belongs to the data path too, since it delivers the samples the
// resampler still holds. The remaining tests cover the filter description, calls out of order and
// failed Inits.
constexpr int kOutRate = 44100;
constexpr double kAmplitude = 0.5;

AudioFormat Format(int rate, AVSampleFormat format, int channels) {
  return MakeAudioFormat(AVRational{1, 1000000}, rate, format, channels);
}

// It carries the microsecond time base from Format, yet the conversion test expects output stamps
// in 1/44100, so the filter's output time base follows the rate and not this field.
AudioFormat FileFormat() { return Format(kOutRate, AV_SAMPLE_FMT_FLTP, 2); }

// Frame n of a 10 ms-per-frame tone, stamped in microseconds from startUs.
AvFramePtr TenMs(int rate, AVSampleFormat format, int channels, double freq, int n, int64_t startUs) {
  // A frame holds rate / 100 samples, 480 at 48000 Hz or 160 at 16000 Hz, which is exactly 10 ms
  // only for rates divisible by 100. The start index continues from the preceding frame: frame 2
  // at 48000 Hz begins at sample 960.
  AvFramePtr frame =
      MakeSineFrame(rate, format, channels, rate / 100, freq, int64_t(n) * (rate / 100), kAmplitude);
  // With startUs 2000000, frame 3 is stamped 2030000.
  frame->pts = frame->pkt_dts = startUs + int64_t(n) * 10000;
  return frame;
}

TEST(FilterAresampleTest, DescriptionNamesRateFormatAndLayout) {
  // The channel count turns into a layout name: 2 gives stereo, 1 mono and 6 gives 5.1.
  EXPECT_EQ(filter_aresample::Description(FileFormat()),
            "aresample=44100,aformat=sample_fmts=fltp:channel_layouts=stereo");
  EXPECT_EQ(filter_aresample::Description(Format(48000, AV_SAMPLE_FMT_S16, 1)),
            "aresample=48000,aformat=sample_fmts=s16:channel_layouts=mono");
  EXPECT_EQ(filter_aresample::Description(Format(22050, AV_SAMPLE_FMT_FLT, 6)),
            "aresample=22050,aformat=sample_fmts=flt:channel_layouts=5.1");
}

struct ConversionCase {
  // Used as the test name suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  int rate;
  AVSampleFormat format;
  int channels;
  double freq;
  double minLevel;  // a mono source is spread over both channels at -3 dB
};

class FilterAresampleConversionTest : public testing::TestWithParam<ConversionCase> {};

// One second of tone in; 44.1 kHz planar float stereo out with the same
// tone on both channels, as many samples as the input lasted, and
// contiguous timestamps in 1/44100 that start where the input started.
TEST_P(FilterAresampleConversionTest, ConvertsToTheFileFormat) {
  const ConversionCase& c = GetParam();
  constexpr int64_t kStartUs = 2000000;
  filter_aresample filter;
  AudioFrameCollector collector;
  filter.frameCallback = [&](AVFrame* frame, int index) {
    // The index given to Init comes back with the frame; 3 is used so that a default of 0 would
    // not pass.
    EXPECT_EQ(index, 3);
    collector.Add(frame);
  };
  ASSERT_EQ(filter.Init(Format(c.rate, c.format, c.channels), FileFormat(), 3), 0);
  ASSERT_EQ(filter.Start(), 0);
  for (int n = 0; n < 100; ++n) {
    AvFramePtr frame = TenMs(c.rate, c.format, c.channels, c.freq, n, kStartUs);
    ASSERT_EQ(filter.PushFrame(frame.get()), 0);
  }
  // Up to 64 samples may stay in the resampler until Stop, so waiting for the full 44100 here
  // could time out.
  ASSERT_TRUE(collector.WaitForSamples(kOutRate - 64));
  collector.WaitForQuiet();
  // Read before Stop, so the check does not depend on what Stop does to the graph.
  const AVRational timeBase = filter.OutputTimeBase();
  EXPECT_EQ(filter.Stop(), 0);

  EXPECT_EQ(timeBase.num, 1);
  EXPECT_EQ(timeBase.den, kOutRate);
  EXPECT_LE(collector.TotalSamples(), kOutRate);
  const auto frames = collector.Frames();
  ASSERT_FALSE(frames.empty());
  // 2000000 us is tick 88200 in 1/44100; 64 ticks are about 1.5 ms.
  EXPECT_NEAR(double(frames[0].pts), kStartUs * kOutRate / 1e6, 64);
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].format, AV_SAMPLE_FMT_FLTP);
    EXPECT_EQ(frames[i].rate, kOutRate);
    EXPECT_EQ(frames[i].channels, 2);
    if (i > 0) {
      // One tick of slack absorbs rounding when timestamps are rescaled.
      EXPECT_NEAR(double(frames[i].pts), double(frames[i - 1].pts + frames[i - 1].samples), 1) << i;
    }
  }
  const std::vector<float> left = collector.Channel(0);
  const std::vector<float> right = collector.Channel(1);
  const size_t skip = 1000;  // the resampler's start-up
  // The assertion on 44036 received samples keeps this unsigned subtraction from wrapping.
  const size_t n = left.size() - skip;
  const double leftLevel = ToneLevel(left.data() + skip, n, kOutRate, c.freq);
  const double rightLevel = ToneLevel(right.data() + skip, n, kOutRate, c.freq);
  EXPECT_GT(leftLevel, c.minLevel);
  EXPECT_LT(leftLevel, kAmplitude + 0.03);
  EXPECT_NEAR(rightLevel, leftLevel, 0.01);
  // Probes one frequency away from the tone, 1490 Hz for a 440 Hz source.
  EXPECT_LT(ToneLevel(left.data() + skip, n, kOutRate, 3 * c.freq + 170), 0.01) << "nothing else";
}

// Stereo sources should keep nearly the full 0.5, hence 0.47. The mono one drops to about 0.5 *
// 0.707 = 0.354, hence 0.33.
INSTANTIATE_TEST_SUITE_P(
    Sources, FilterAresampleConversionTest,
    testing::Values(ConversionCase{"Loopback48kFloatStereo", 48000, AV_SAMPLE_FMT_FLT, 2, 440.0, 0.47},
                    ConversionCase{"Microphone44kS16Mono", 44100, AV_SAMPLE_FMT_S16, 1, 1000.0, 0.33},
                    ConversionCase{"AlreadyTheFileFormat", 44100, AV_SAMPLE_FMT_FLTP, 2, 440.0, 0.47},
                    ConversionCase{"Microphone16kS32Stereo", 16000, AV_SAMPLE_FMT_S32, 2, 700.0, 0.47}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return info.param.name; });

TEST(FilterAresampleTest, LifecycleCallsAndTheirLogs) {
  LogCapture log;
  filter_aresample filter;
  EXPECT_EQ(filter.Stop(), 0) << "Stop without Init";
  EXPECT_EQ(filter.Start(), -1);
  // Log texts are matched as written, so rewording a message in the filter means changing it here
  // as well.
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "fiter aresample start failed since it's not inited"));

  ASSERT_EQ(filter.Init(Format(48000, AV_SAMPLE_FMT_FLT, 2), FileFormat(), 0), 0);
  EXPECT_TRUE(log.Contains(google::GLOG_INFO, "aresample inits successfully"));
  EXPECT_EQ(filter.Stop(), 0) << "Stop without Start";
  // Stop without Start leaves the filter initialized, so this second Init changes nothing: it
  // returns 0 but logs an error.
  EXPECT_EQ(filter.Init(Format(8000, AV_SAMPLE_FMT_S16, 1), FileFormat(), 1), 0);
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "filter aresample has inited"));

  ASSERT_EQ(filter.Start(), 0);
  // Starting a running filter also counts as success and only logs.
  EXPECT_EQ(filter.Start(), 0);
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "filter aresample is running"));

  // The first Init stays in force: a 48 kHz float stereo frame is accepted,
  // a frame of another format is rejected.
  AudioFrameCollector collector;
  filter.frameCallback = [&](AVFrame* frame, int) { collector.Add(frame); };
  AvFramePtr good = TenMs(48000, AV_SAMPLE_FMT_FLT, 2, 440, 0, 0);
  EXPECT_EQ(filter.PushFrame(good.get()), 0);
  AvFramePtr bad = TenMs(8000, AV_SAMPLE_FMT_S16, 1, 440, 0, 10000);
  EXPECT_EQ(filter.PushFrame(bad.get()), -1);
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "av_buffersrc_add_frame_flags failed:"));
  // Had libavfilter taken over the reference, the frame would have been reset and nb_samples would
  // be 0.
  EXPECT_EQ(good->nb_samples, 480) << "the caller keeps its frame";

  // After Stop nothing more is delivered.
  for (int n = 1; n < 10; ++n) {
    AvFramePtr frame = TenMs(48000, AV_SAMPLE_FMT_FLT, 2, 440, n, 0);
    filter.PushFrame(frame.get());
  }
  collector.WaitForQuiet();
  EXPECT_EQ(filter.Stop(), 0);
  // Counted after Stop, so samples flushed by Stop are included and cannot be mistaken for late
  // delivery.
  const int64_t delivered = collector.TotalSamples();
  EXPECT_GT(delivered, 0);
  for (int n = 10; n < 20; ++n) {
    AvFramePtr frame = TenMs(48000, AV_SAMPLE_FMT_FLT, 2, 440, n, 0);
    // The result is left unchecked; only the unchanged sample count matters.
    filter.PushFrame(frame.get());
  }
  // Gives a wrongly delivered frame time to show up.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(collector.TotalSamples(), delivered);
}

// Stop hands on what the resampler still holds: one second in gives
// exactly one second out, the last frame ending where the input ended.
TEST(FilterAresampleTest, StopHandsOnWhatTheGraphHolds) {
  constexpr int64_t kStartUs = 1000000;
  filter_aresample filter;
  AudioFrameCollector collector;
  filter.frameCallback = [&](AVFrame* frame, int) { collector.Add(frame); };
  ASSERT_EQ(filter.Init(Format(48000, AV_SAMPLE_FMT_FLT, 2), FileFormat(), 0), 0);
  ASSERT_EQ(filter.Start(), 0);
  for (int n = 0; n < 100; ++n) {
    AvFramePtr frame = TenMs(48000, AV_SAMPLE_FMT_FLT, 2, 440, n, kStartUs);
    ASSERT_EQ(filter.PushFrame(frame.get()), 0);
  }
  ASSERT_TRUE(collector.WaitForSamples(kOutRate - 64));
  collector.WaitForQuiet();
  const int64_t beforeStop = collector.TotalSamples();
  EXPECT_EQ(filter.Stop(), 0);
  printf("before Stop %lld samples, after %lld\n", static_cast<long long>(beforeStop),
         static_cast<long long>(collector.TotalSamples()));
  // Together with the wait above, this puts the count between 44036 and 44099 before Stop.
  EXPECT_LT(beforeStop, kOutRate) << "the resampler keeps a few samples";
  // 100 frames of 480 samples are 48000 at 48 kHz, which makes exactly 44100 at the output rate.
  EXPECT_EQ(collector.TotalSamples(), kOutRate);
  const auto frames = collector.Frames();
  ASSERT_FALSE(frames.empty());
  // The input ends at 2 s, so the last frame must end at tick 88200, give or take one.
  EXPECT_NEAR(double(frames.back().pts + frames.back().samples), (kStartUs / 1e6 + 1.0) * kOutRate, 1);
  EXPECT_EQ(filter.Stop(), 0) << "a second Stop";
}

// A filter whose Init failed refuses frames and cannot start.
TEST(FilterAresampleTest, FailedInitIsNeverFed) {
  struct Case {
    const char* name;
    AudioFormat input, output;
    // Bad output formats match only "failed", which leaves open the step that reports the error.
    const char* log;
  } cases[] = {
      {"UnknownInputFormat", Format(48000, AV_SAMPLE_FMT_NONE, 2), FileFormat(),
       "graph create in filter failed"},
      {"NoInputRate", Format(0, AV_SAMPLE_FMT_FLT, 2), FileFormat(), "graph create in filter failed"},
      {"NoOutputRate", Format(48000, AV_SAMPLE_FMT_FLT, 2), Format(0, AV_SAMPLE_FMT_FLTP, 2), "failed"},
      {"ImpossibleOutputRate", Format(48000, AV_SAMPLE_FMT_FLT, 2), Format(-44100, AV_SAMPLE_FMT_FLTP, 2),
       "failed"},
      {"UnknownOutputFormat", Format(48000, AV_SAMPLE_FMT_FLT, 2), Format(44100, AV_SAMPLE_FMT_NONE, 2),
       "failed"},
  };
  for (const Case& c : cases) {
    // A fresh capture and filter per case keep an earlier case's message from satisfying this one.
    LogCapture log;
    filter_aresample filter;
    int delivered = 0;
    filter.frameCallback = [&](AVFrame*, int) { ++delivered; };
    EXPECT_EQ(filter.Init(c.input, c.output, 0), -1) << c.name;
    EXPECT_TRUE(log.Contains(google::GLOG_ERROR, c.log)) << c.name;
    EXPECT_FALSE(filter.IsInitialized());
    // This frame is well formed, so its refusal comes from the failed Init and not from the frame.
    AvFramePtr frame = TenMs(48000, AV_SAMPLE_FMT_FLT, 2, 440, 0, 0);
    EXPECT_EQ(filter.PushFrame(frame.get()), -1) << c.name;
    EXPECT_EQ(filter.Start(), -1) << c.name;
    EXPECT_EQ(filter.Stop(), 0);
    EXPECT_EQ(delivered, 0);
  }
}

}  // namespace
