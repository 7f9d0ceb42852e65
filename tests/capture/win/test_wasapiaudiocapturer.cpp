// WASAPI sound capture: the microphone's content, level, format and
// timestamps, system sound (loopback, which Wine cannot do), the results
// of the calls in every state, and the end of the capture thread.

#include <glog/logging.h>  // before <windows.h>, whose ERROR it must not meet

#include "capture/win/wasapiaudiocapturer.h"

#include <gtest/gtest.h>

#include <memory>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "capture/audiodevices.h"
#include "capture/capturerfactory.h"
#include "capture/win/wasapitestsupport.h"
#include "support/logcapture.h"

namespace {

const float kToneLevel = 0.5f;
// Microseconds in a millisecond: the timestamps and NowUs count microseconds, so spans written in
// milliseconds are multiplied by this before they are added or compared.
const int64_t kMs = 1000;

TEST(WASAPIAudioCapturerTest, MicrophoneCapturesTheToneAtItsLevelWithContinuousRealTimePts) {
  if (!RunningUnderWine()) GTEST_SKIP() << "plays into the test desktop's virtual microphone";
  // Whatever default an earlier program may have left behind.
  WineDefaultDevices defaults;
  // Has to come before the lookup below, so that the id and name found there belong to the
  // microphone that hears what is played into micsink.
  ASSERT_TRUE(defaults.Set(L"DefaultInput", FindEndpoint(eCapture, L"VirtualMicrophone")));
  std::string id, name;
  ASSERT_EQ(GetDefaultMicrophone(id, name), 0);
  UnixTonePlayer player("micsink", 1000, kToneLevel);
  ASSERT_TRUE(player.Start()) << "cannot play into micsink";

  // Created before Init, because the line checked further down is logged while the device is being
  // opened.
  LogCapture log;
  FrameCollector collector;
  WASAPIAudioCapturer capturer;
  collector.Attach(capturer, 3);
  ASSERT_TRUE(capturer.Init(name, id, true));
  // A true result from Init does not prove that the device opened; only this flag does, as the
  // loopback test below shows.
  ASSERT_TRUE(capturer.initialized);
  std::cout << "microphone \"" << name << "\": " << capturer.sampleRate << " Hz, " << capturer.channels
            << " channels, layout " << capturer.channelLayout << std::endl;
  EXPECT_TRUE(capturer.sampleRate == 44100 || capturer.sampleRate == 48000);
  ASSERT_GE(capturer.channels, 1);
  ASSERT_LE(capturer.channels, 8);
  AVChannelLayout layout;
  // Fills in the usual layout for the channel count, whose mask has one bit per speaker: two
  // channels give front left and front right, 0x1 | 0x2 = 3.
  av_channel_layout_default(&layout, capturer.channels);
  EXPECT_EQ(capturer.channelLayout, static_cast<int64_t>(layout.u.mask));
  EXPECT_EQ(capturer.sampleFormat, AV_SAMPLE_FMT_FLT);
  EXPECT_EQ(capturer.GetTimeBase().num, 1);
  EXPECT_EQ(capturer.GetTimeBase().den, 1000000);
  EXPECT_TRUE(log.Contains(google::GLOG_INFO, "CAPTURER sr is " + std::to_string(capturer.sampleRate) +
                                                  ",number is " + std::to_string(capturer.channels) +
                                                  ",channel out is " + std::to_string(capturer.channelLayout)));

  // Taken just before Start, so that the start time can be pinned between this reading and one
  // made right after.
  const int64_t before = NowUs();
  ASSERT_TRUE(capturer.Start());
  EXPECT_GE(capturer.GetStartTime(), before);
  EXPECT_LE(capturer.GetStartTime(), NowUs());
  ASSERT_TRUE(WaitForToneInCapture(collector, capturer, 1000));
  // The level is measured from 700 ms to 100 ms before the last timestamp; a further second of
  // recording keeps that stretch clear of the moment the tone first came through.
  SleepMs(1000);
  capturer.Stop();
  const int64_t stoppedAt = NowUs();
  // Stopped after the capturer, so the tone does not break off inside the recording.
  player.Stop();

  ExpectHealthyFrames(collector, capturer, 3);
  const double rate = ExpectRunCovered(collector, capturer, stoppedAt);
  std::cout << "delivered " << collector.TotalSamples() << " samples in " << collector.Frames().size()
            << " frames, " << rate << " per second of running time" << std::endl;
  const int64_t last = collector.LastPts();
  for (int channel = 0; channel < capturer.channels; ++channel) {
    const std::vector<float> window = collector.Samples(last - 700 * kMs, last - 100 * kMs, channel);
    // The stretch is 600 ms long, 28800 samples at 48000 Hz, and more than 12000 must be there.
    // Without this check a nearly empty window could pass the 440 Hz test below simply by being
    // silent.
    ASSERT_GT(window.size(), static_cast<size_t>(capturer.sampleRate / 4));
    const double tone = MedianToneLevel(collector, capturer.sampleRate, 1000, last - 700 * kMs, last - 100 * kMs,
                                        channel);
    std::cout << "channel " << channel << ": 1000 Hz at " << tone << std::endl;
    EXPECT_NEAR(tone, kToneLevel, 0.05);
    // Nothing plays 440 Hz, so a noticeable level there would mean noise or distortion rather than
    // a clean tone.
    EXPECT_LT(ToneAmplitude(window, capturer.sampleRate, 440), 0.02);
  }
}

TEST(WASAPIAudioCapturerTest, SystemSoundThatCannotBeOpenedRefusesToStartWithoutBlocking) {
  std::string id, name;
  ASSERT_EQ(GetDefaultSpeaker(id, name), 0);
  LogCapture log;
  FrameCollector collector;
  auto capturer = std::make_unique<WASAPIAudioCapturer>();
  collector.Attach(*capturer, 1);
  const int64_t t0 = NowUs();
  // Init answers true even where the device cannot be opened; the failure shows in the initialized
  // flag, in the log and in Start being refused.
  ASSERT_TRUE(capturer->Init(name, id, false));
  const int64_t t1 = NowUs();
  if (!RunningUnderWine()) {
    // Loopback works here: the silent stream keeps packets coming.
    ASSERT_TRUE(capturer->initialized);
    ASSERT_TRUE(capturer->Start());
    SleepMs(1500);
    capturer->Stop();
    ExpectHealthyFrames(collector, *capturer, 1);
    ExpectRunCovered(collector, *capturer, NowUs());
    return;
  }
  // Wine has no loopback: the capture service of a render stream is refused.
  EXPECT_FALSE(capturer->initialized);
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "GetService failed"));
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "wasapi initialize failed"));
  EXPECT_FALSE(capturer->Start());
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "audio record doesn't init"));
  // The refused Start left no thread behind, so Stop and the destructor have none to wait for.
  EXPECT_FALSE(capturer->captureThread.joinable());
  EXPECT_TRUE(capturer->Init(name, id, false));  // tries again, fails the same way
  EXPECT_FALSE(capturer->Start());
  const int64_t t2 = NowUs();
  EXPECT_TRUE(capturer->Stop());
  capturer.reset();
  const int64_t t3 = NowUs();
  std::cout << "loopback: Init " << (t1 - t0) / kMs << " ms, second Init and Start " << (t2 - t1) / kMs
            << " ms, Stop and delete " << (t3 - t2) / kMs << " ms" << std::endl;
  EXPECT_TRUE(collector.Frames().empty());
  // Generous: these return at once; only a hang would take this long.
  EXPECT_LT(t3 - t0, 10000 * kMs);
}

TEST(WASAPIAudioCapturerTest, CallsAnswerAsTheirStateSays) {
  std::string id, name;
  ASSERT_EQ(GetDefaultMicrophone(id, name), 0);
  WASAPIAudioCapturer capturer;
  FrameCollector collector;
  collector.Attach(capturer, 0);
  EXPECT_FALSE(capturer.Start());  // not opened
  // An empty name or id makes Init itself return false, unlike a device that fails to open.
  EXPECT_FALSE(capturer.Init("", id, true));
  EXPECT_FALSE(capturer.Init(name, "", true));
  EXPECT_FALSE(capturer.Start());
  ASSERT_TRUE(capturer.Init(name, id, true));
  EXPECT_TRUE(capturer.Init(name, id, true));  // already open
  EXPECT_EQ(capturer.deviceName, name);
  EXPECT_EQ(capturer.deviceId, id);
  EXPECT_TRUE(capturer.isInput);
  ASSERT_TRUE(capturer.Start());
  EXPECT_FALSE(capturer.Start());  // already running
  // Stop also gives up the device, so each new Start needs another Init first, while a repeated
  // Stop still answers true.
  EXPECT_TRUE(capturer.Stop());
  EXPECT_FALSE(capturer.captureThread.joinable());
  EXPECT_FALSE(capturer.running);
  EXPECT_FALSE(capturer.initialized);
  EXPECT_FALSE(capturer.Start());  // the device was released
  ASSERT_TRUE(capturer.Init(name, id, true));
  EXPECT_TRUE(capturer.Start());
  EXPECT_TRUE(capturer.Stop());
  EXPECT_TRUE(capturer.Stop());
}

// Stop is called here from inside the frame callback, on the thread it is meant to end. A thread
// cannot join itself, so waiting for the thread at that point would hang or throw.
TEST(WASAPIAudioCapturerTest, StopFromTheFrameCallbackEndsTheThread) {
  std::string id, name;
  ASSERT_EQ(GetDefaultMicrophone(id, name), 0);
  WASAPIAudioCapturer capturer;
  // Atomic because the callback counts while the test's own thread polls the value.
  std::atomic<int> calls{0};
  capturer.SetCallbacks(
      [&](AVFrame*, int) {
        // Only the third call stops the capturer; a frame delivered after that would raise the
        // count to 4 and fail the check below.
        if (++calls == 3) capturer.Stop();
      },
      nullptr, 0);
  ASSERT_TRUE(capturer.Init(name, id, true));
  ASSERT_TRUE(capturer.Start());
  // Waits at most 300 x 10 ms = 3 s, and leaves as soon as the third frame has arrived.
  for (int i = 0; i < 300 && calls < 3; ++i) SleepMs(10);
  SleepMs(100);
  EXPECT_EQ(calls.load(), 3);
  EXPECT_FALSE(capturer.running);
  // No Stop from the test's thread comes in between, so Init and Start must cope with whatever the
  // callback's Stop left behind.
  ASSERT_TRUE(capturer.Init(name, id, true));  // and it can go again
  ASSERT_TRUE(capturer.Start());
  EXPECT_TRUE(capturer.Stop());
}

TEST(WASAPIAudioCapturerTest, DeletingARunningCapturerStopsItsThread) {
  std::string id, name;
  ASSERT_EQ(GetDefaultMicrophone(id, name), 0);
  // Declared before the capturer and so destroyed after it, even when an assertion ends the test
  // early: frames never reach a collector that is gone.
  FrameCollector collector;
  std::unique_ptr<AudioCapturer> capturer(CreateAudioCapturer());
  ASSERT_NE(dynamic_cast<WASAPIAudioCapturer*>(capturer.get()), nullptr);
  collector.Attach(*capturer, 0);
  ASSERT_TRUE(capturer->Init(name, id, true));
  ASSERT_TRUE(capturer->Start());
  SleepMs(400);
  // Deletes through the base class pointer while frames are still coming, with no Stop beforehand,
  // so the destructor has to end the thread.
  capturer.reset();
  // Counted only after the deletion; a thread still running would add frames during the next 100
  // ms and change the number.
  const size_t frames = collector.Frames().size();
  EXPECT_GT(frames, 0u);
  SleepMs(100);
  EXPECT_EQ(collector.Frames().size(), frames);
}

}  // namespace
