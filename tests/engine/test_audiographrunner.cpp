// AudioGraphRunner: the graph, lock and worker shared by the resampler and
// the mixer, and its end of stream at Stop.

#include <gtest/gtest.h>

#include <thread>

#include "audioframecollector.h"
#include "engine/audiographrunner.h"
#include "support/event.h"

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
bool Build(AudioGraphRunner& runner, const AudioFormat& input, const std::string& description,
           int frameSize = 0) {
  const AudioFormat output = Format(44100, AV_SAMPLE_FMT_FLTP, 2);
  return runner.Allocate() && runner.AddSource("in", input) != nullptr && runner.AddSink(output) != nullptr &&
         runner.Parse(description) >= 0 && runner.Configure(frameSize) >= 0;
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

// With a frame size the sink hands out frames of exactly that many samples
// but the last, reference-counted, and nothing is lost.
TEST(AudioGraphRunnerTest, FrameSizeCutsEveryFrameButTheLast) {
  const AudioFormat input = Format(48000, AV_SAMPLE_FMT_FLT, 2);
  AudioGraphRunner runner;
  AudioFrameCollector collector;
  std::vector<int> sizes;
  int unreferenced = 0;
  runner.frameCallback = [&](AVFrame* frame) {
    sizes.push_back(frame->nb_samples);
    if (frame->buf[0] == nullptr) ++unreferenced;
    collector.Add(frame);
  };
  ASSERT_TRUE(Build(runner, input, "aresample=44100", 1024));
  ASSERT_TRUE(runner.Start());
  for (int n = 0; n < 50; ++n) {
    AvFramePtr frame = TenMs(input, n);
    ASSERT_EQ(runner.Push(0, frame.get()), 0);
  }
  runner.Stop();
  ASSERT_EQ(collector.TotalSamples(), 22050);
  ASSERT_EQ(sizes.size(), size_t(22050 / 1024 + 1));
  for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 1024) << "frame " << i;
  EXPECT_EQ(sizes.back(), 22050 % 1024);
  EXPECT_EQ(unreferenced, 0);
  const std::vector<AudioFrameCollector::Frame> frames = collector.Frames();
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i].pts - frames[i - 1].pts, 1024) << "frame " << i;
}

// The frame callback runs without the graph's lock: a producer's Push
// completes while a callback is still busy.
TEST(AudioGraphRunnerTest, PushDoesNotWaitForTheFrameCallback) {
  const AudioFormat input = Format(48000, AV_SAMPLE_FMT_FLT, 2);
  AudioGraphRunner runner;
  Event inCallback;
  Event pushed;
  std::atomic<bool> pushedDuringCallback{false};
  std::atomic<bool> first{true};
  runner.frameCallback = [&](AVFrame*) {
    if (!first.exchange(false)) return;
    inCallback.Set();
    pushedDuringCallback = pushed.WaitFor(std::chrono::seconds(5));
  };
  ASSERT_TRUE(Build(runner, input, "anull"));
  ASSERT_TRUE(runner.Start());
  AvFramePtr frame = TenMs(input, 0);
  ASSERT_EQ(runner.Push(0, frame.get()), 0);
  ASSERT_TRUE(inCallback.WaitFor(std::chrono::seconds(5))) << "no frame delivered";
  std::thread producer([&] {
    AvFramePtr next = TenMs(input, 1);
    EXPECT_EQ(runner.Push(0, next.get()), 0);
    pushed.Set();
  });
  producer.join();
  runner.Stop();
  EXPECT_TRUE(pushedDuringCallback) << "Push waited for the callback";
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
