// AudioGraphRunner: the graph, lock and worker shared by the resampler and
// the mixer, and its end of stream at Stop.

#include <gtest/gtest.h>

#include "audioframecollector.h"
#include "engine/audiographrunner.h"

namespace {

constexpr double kAmplitude = 0.5;

AudioFormat Format(int rate, AVSampleFormat format, int channels) {
  return MakeAudioFormat(AVRational{1, 1000000}, rate, format, channels);
}

AvFramePtr TenMs(const AudioFormat& format, int n) {
  const int samples = format.sampleRate / 100;
  AvFramePtr frame = MakeSineFrame(format.sampleRate, static_cast<AVSampleFormat>(format.sampleFormat),
                                   format.channels, samples, 440.0, int64_t(n) * samples, kAmplitude);
  frame->pts = frame->pkt_dts = int64_t(n) * 10000;
  return frame;
}

// Builds "in" -> description -> "out" for 44.1 kHz planar float stereo.
bool Build(AudioGraphRunner& runner, const AudioFormat& input, const std::string& description) {
  const AudioFormat output = Format(44100, AV_SAMPLE_FMT_FLTP, 2);
  return runner.Allocate() && runner.AddSource("in", input) != nullptr && runner.AddSink(output) != nullptr &&
         runner.Parse(description) >= 0 && runner.Configure() >= 0;
}

// Frames pushed come out filtered on the worker; at Stop the source ends
// and everything still in the graph comes out; later pushes are refused and
// deliver nothing.
TEST(AudioGraphRunnerTest, DeliversEverythingByStopAndNothingAfter) {
  const AudioFormat input = Format(48000, AV_SAMPLE_FMT_FLT, 2);
  AudioGraphRunner runner;
  AudioFrameCollector collector;
  runner.frameCallback = [&](AVFrame* frame) { collector.Add(frame); };
  ASSERT_TRUE(Build(runner, input, "aresample=44100"));
  EXPECT_TRUE(runner.IsBuilt());
  EXPECT_EQ(runner.OutputTimeBase().den, 44100);
  ASSERT_TRUE(runner.Start());
  EXPECT_FALSE(runner.Start()) << "already running";
  for (int n = 0; n < 50; ++n) {
    AvFramePtr frame = TenMs(input, n);
    ASSERT_EQ(runner.Push(0, frame.get()), 0);
  }
  AvFramePtr frame = TenMs(input, 50);
  EXPECT_LT(runner.Push(1, frame.get()), 0) << "no source 1";
  ASSERT_TRUE(collector.WaitForSamples(20000));
  runner.Stop();
  EXPECT_FALSE(runner.IsRunning());
  EXPECT_EQ(collector.TotalSamples(), 22050);
  EXPECT_LT(runner.Push(0, frame.get()), 0) << "after the end of stream";
  runner.Stop();
  EXPECT_EQ(collector.TotalSamples(), 22050);
  runner.Release();
  EXPECT_FALSE(runner.IsBuilt());
  EXPECT_EQ(runner.OutputTimeBase().den, 1000000);
}

TEST(AudioGraphRunnerTest, UnbuiltRunnerRefusesEverything) {
  AudioGraphRunner runner;
  AvFramePtr frame = TenMs(Format(48000, AV_SAMPLE_FMT_FLT, 2), 0);
  EXPECT_FALSE(runner.Start());
  EXPECT_LT(runner.Push(0, frame.get()), 0);
  EXPECT_EQ(runner.AddSource("in", Format(48000, AV_SAMPLE_FMT_FLT, 2)), nullptr) << "no graph yet";
  runner.Stop();
  ASSERT_FALSE(Build(runner, Format(48000, AV_SAMPLE_FMT_FLT, 2), "no_such_filter"));
  EXPECT_FALSE(runner.IsBuilt());
  EXPECT_FALSE(runner.Start());
}

}  // namespace
