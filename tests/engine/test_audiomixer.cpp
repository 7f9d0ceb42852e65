// AudioMixer: system sound and microphone mixed into the file's format.

#include <gtest/gtest.h>

#include "audioframecollector.h"
#include "engine/audiomixer.h"
#include "support/logcapture.h"

namespace {

constexpr double kAmplitude = 0.5;
constexpr double kSystemHz = 440.0;
constexpr double kMicHz = 1000.0;

AudioFormat Format(int rate, AVSampleFormat format, int channels) {
  return MakeAudioFormat(AVRational{1, 1000000}, rate, format, channels);
}

const AudioFormat kSystem = Format(48000, AV_SAMPLE_FMT_FLT, 2);
const AudioFormat kMic = Format(44100, AV_SAMPLE_FMT_S16, 1);

AvFramePtr TenMs(const AudioFormat& format, double freq, int n) {
  const int samples = format.sampleRate / 100;
  AvFramePtr frame = MakeSineFrame(format.sampleRate, static_cast<AVSampleFormat>(format.sampleFormat),
                                   format.channels, samples, freq, int64_t(n) * samples, kAmplitude);
  frame->pts = frame->pkt_dts = int64_t(n) * 10000;
  return frame;
}

// Pushes `count` 10 ms frames of both sources, alternating.
void PushBoth(AudioMixer& mixer, int first, int count) {
  for (int n = first; n < first + count; ++n) {
    AvFramePtr system = TenMs(kSystem, kSystemHz, n);
    AvFramePtr mic = TenMs(kMic, kMicHz, n);
    ASSERT_EQ(mixer.PushFrame(system.get(), 0), 0);
    ASSERT_EQ(mixer.PushFrame(mic.get(), 1), 0);
  }
}

// Checks that the collected output carries both tones on both channels and
// nothing else, in `rate` planar float stereo with contiguous timestamps.
void ExpectBothTones(const AudioFrameCollector& collector, int rate) {
  const auto frames = collector.Frames();
  ASSERT_FALSE(frames.empty());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].format, AV_SAMPLE_FMT_FLTP);
    EXPECT_EQ(frames[i].rate, rate);
    EXPECT_EQ(frames[i].channels, 2);
    if (i > 0) {
      EXPECT_NEAR(double(frames[i].pts), double(frames[i - 1].pts + frames[i - 1].samples), 1) << i;
    }
  }
  EXPECT_NEAR(double(frames[0].pts), 0.0, 64);
  for (int c = 0; c < 2; ++c) {
    const std::vector<float> samples = collector.Channel(c);
    ASSERT_GT(samples.size(), 2000u);
    const size_t skip = 1000;
    const size_t n = samples.size() - skip;
    EXPECT_GT(ToneLevel(samples.data() + skip, n, rate, kSystemHz), 0.15) << "system sound, channel " << c;
    EXPECT_GT(ToneLevel(samples.data() + skip, n, rate, kMicHz), 0.1) << "microphone, channel " << c;
    EXPECT_LT(ToneLevel(samples.data() + skip, n, rate, 3170.0), 0.01) << "nothing else, channel " << c;
  }
}

TEST(AudioMixerTest, MixesBothSourcesIntoTheFileFormat) {
  AudioMixer mixer;
  AudioFrameCollector collector;
  mixer.frameCallback = [&](AVFrame* frame, int index) {
    EXPECT_EQ(index, -1);
    collector.Add(frame);
  };
  ASSERT_EQ(mixer.Init(kSystem, kMic, Format(44100, AV_SAMPLE_FMT_FLTP, 2)), 0);
  EXPECT_EQ(mixer.Init(kMic, kMic, Format(8000, AV_SAMPLE_FMT_S16, 1)), 0) << "a second Init changes nothing";
  ASSERT_EQ(mixer.Start(), 0);
  EXPECT_EQ(mixer.Start(), 0);
  PushBoth(mixer, 0, 100);
  ASSERT_TRUE(collector.WaitForSamples(40000));
  collector.WaitForQuiet();
  const AVRational timeBase = mixer.OutputTimeBase();
  EXPECT_EQ(mixer.Stop(), 0);
  EXPECT_EQ(timeBase.num, 1);
  EXPECT_EQ(timeBase.den, 44100);
  EXPECT_LE(collector.TotalSamples(), 44100);
  ExpectBothTones(collector, 44100);
}

TEST(AudioMixerTest, PushesThatCannotBeUsedAreRefused) {
  LogCapture log;
  AudioMixer mixer;
  AvFramePtr frame = TenMs(kSystem, kSystemHz, 0);
  EXPECT_EQ(mixer.PushFrame(frame.get(), 0), -1) << "before Init";
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "audio mixer doesn't init or run"));
  ASSERT_EQ(mixer.Init(kSystem, kMic, Format(44100, AV_SAMPLE_FMT_FLTP, 2)), 0);
  log.Clear();
  EXPECT_EQ(mixer.PushFrame(frame.get(), 0), -1) << "before Start";
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "audio mixer doesn't init or run"));

  ASSERT_EQ(mixer.Start(), 0);
  for (int index : {2, -1}) {
    log.Clear();
    EXPECT_EQ(mixer.PushFrame(frame.get(), index), -1) << "index " << index;
    EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "add frame failed"));
  }
  log.Clear();
  AvFramePtr wrongFormat = TenMs(kMic, kMicHz, 0);
  EXPECT_EQ(mixer.PushFrame(wrongFormat.get(), 0), -1) << "a frame unlike input 0";
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "add frame flag failed"));
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "add frame failed"));
  EXPECT_EQ(mixer.PushFrame(frame.get(), 0), 0);

  EXPECT_EQ(mixer.Stop(), 0);
  log.Clear();
  EXPECT_EQ(mixer.PushFrame(frame.get(), 0), -1) << "after Stop";
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "audio mixer doesn't init or run"));
}

TEST(AudioMixerTest, InitAfterStopBuildsANewGraph) {
  AudioMixer mixer;
  ASSERT_EQ(mixer.Init(kSystem, kMic, Format(44100, AV_SAMPLE_FMT_FLTP, 2)), 0);
  ASSERT_EQ(mixer.Start(), 0);
  EXPECT_EQ(mixer.Stop(), 0);
  EXPECT_EQ(mixer.Start(), -1) << "Stop released the graph";

  AudioFrameCollector collector;
  mixer.frameCallback = [&](AVFrame* frame, int) { collector.Add(frame); };
  ASSERT_EQ(mixer.Init(kSystem, kMic, Format(48000, AV_SAMPLE_FMT_FLTP, 2)), 0);
  ASSERT_EQ(mixer.Start(), 0);
  EXPECT_EQ(mixer.OutputTimeBase().den, 48000);
  PushBoth(mixer, 0, 50);
  ASSERT_TRUE(collector.WaitForSamples(20000));
  collector.WaitForQuiet();
  EXPECT_EQ(mixer.Stop(), 0);
  ExpectBothTones(collector, 48000);
}

// Stop hands on what the mixer still holds: with the microphone silent for
// the second half, the mix waits for it; at Stop the rest of the system
// sound comes out, one second in all.
TEST(AudioMixerTest, StopHandsOnWhatTheGraphHolds) {
  AudioMixer mixer;
  AudioFrameCollector collector;
  mixer.frameCallback = [&](AVFrame* frame, int) { collector.Add(frame); };
  ASSERT_EQ(mixer.Init(kSystem, kMic, Format(44100, AV_SAMPLE_FMT_FLTP, 2)), 0);
  ASSERT_EQ(mixer.Start(), 0);
  PushBoth(mixer, 0, 50);
  for (int n = 50; n < 100; ++n) {
    AvFramePtr system = TenMs(kSystem, kSystemHz, n);
    ASSERT_EQ(mixer.PushFrame(system.get(), 0), 0);
  }
  ASSERT_TRUE(collector.WaitForSamples(20000));
  collector.WaitForQuiet();
  const int64_t beforeStop = collector.TotalSamples();
  EXPECT_EQ(mixer.Stop(), 0);
  printf("before Stop %lld samples, after %lld\n", static_cast<long long>(beforeStop),
         static_cast<long long>(collector.TotalSamples()));
  EXPECT_LE(beforeStop, 22050 + 1024);
  EXPECT_EQ(collector.TotalSamples(), 44100);
  const auto frames = collector.Frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_NEAR(double(frames.back().pts + frames.back().samples), 44100.0, 1);
}

TEST(AudioMixerTest, FailedInitReleasesEverything) {
  struct Case {
    const char* name;
    AudioFormat input0, input1, output;
    const char* log;
  } cases[] = {
      {"BadInput0", Format(48000, AV_SAMPLE_FMT_NONE, 2), kMic, Format(44100, AV_SAMPLE_FMT_FLTP, 2),
       "create filter ctx 0 failed"},
      {"BadInput1", kSystem, Format(0, AV_SAMPLE_FMT_S16, 1), Format(44100, AV_SAMPLE_FMT_FLTP, 2),
       "create filter ctx 1 failed"},
      {"NoOutputRate", kSystem, kMic, Format(0, AV_SAMPLE_FMT_FLTP, 2), "filter init failed"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    AudioMixer mixer;
    EXPECT_EQ(mixer.Init(c.input0, c.input1, c.output), -1) << c.name;
    EXPECT_TRUE(log.Contains(google::GLOG_ERROR, c.log)) << c.name;
    EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "filter init failed")) << c.name;
    EXPECT_EQ(mixer.Start(), -1) << c.name;
    AvFramePtr frame = TenMs(kSystem, kSystemHz, 0);
    EXPECT_EQ(mixer.PushFrame(frame.get(), 0), -1) << c.name;
    // A good Init afterwards works.
    EXPECT_EQ(mixer.Init(kSystem, kMic, Format(44100, AV_SAMPLE_FMT_FLTP, 2)), 0) << c.name;
  }
}

}  // namespace
