// WASAPI sound capture of a device that goes away goes on with silence at
// real-time pace and captures again once the device is back; a device at
// any rate is captured.
//
// The devices are null sinks this program adds to the test desktop's sound
// server ("Vanishing", whose capture stream the server ends while it is
// captured, and "Rate96k" at 96 kHz) and makes the default console
// capture device the way Wine keeps it (its audio settings in the
// registry).

#include <glog/logging.h>  // before <windows.h>, whose ERROR it must not meet

#include "capture/win/wasapiaudiocapturer.h"

#include <gtest/gtest.h>

#include <memory>

#include "capture/audiodevices.h"
#include "capture/win/wasapitestsupport.h"
#include "support/logcapture.h"

namespace {

const float kToneLevel = 0.5f;
const int64_t kMs = 1000;

ExtraSinks* const extraSinks = static_cast<ExtraSinks*>(testing::AddGlobalTestEnvironment(
    new ExtraSinks({{"quillonvanish", 44100, 2, "Vanishing", ""}, {"quillonrate96", 96000, 2, "Rate96k", ""}})));

// Length of the silence that starts after `from`: 50 ms windows in which
// the tone is absent, counted until it is back.
int64_t SilenceAfter(const FrameCollector& collector, int rate, double frequency, int64_t from) {
  const int64_t last = collector.LastPts();
  int64_t silenceStart = 0;
  for (int64_t t = from; t + 50 * kMs <= last; t += 50 * kMs) {
    const double level = ToneAmplitude(collector.Samples(t, t + 50 * kMs), rate, frequency);
    if (level < 0.01 && silenceStart == 0) silenceStart = t;
    if (level > 0.4 && silenceStart != 0) return t - silenceStart;
  }
  return silenceStart == 0 ? 0 : last - silenceStart;
}

// The sound server ends the capture stream, as when a device is pulled
// out. Wine reports nothing then (its stream just falls silent), so the
// capturer counts the stream lost when it has delivered nothing for a
// while. (Taking the sink away would not do: the server moves the stream
// to another source.)
TEST(WASAPIDeviceLostTest, LostDeviceGoesOnAsSilenceAndComesBack) {
  if (!RunningUnderWine()) GTEST_SKIP() << "ends a capture stream of the sound server under Wine";
  const std::wstring device = FindEndpoint(eCapture, L"Monitor of Vanishing");
  ASSERT_FALSE(device.empty()) << "the Vanishing sink could not be added";
  WineDefaultDevices defaults;
  ASSERT_TRUE(defaults.Set(L"DefaultInput", device));
  UnixTonePlayer player("quillonvanish", 880, kToneLevel);
  ASSERT_TRUE(player.Start());

  LogCapture log;
  FrameCollector collector;
  WASAPIAudioCapturer capturer;
  collector.Attach(capturer, 2);
  ASSERT_TRUE(capturer.Init("Vanishing", "any", true));
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(WaitForToneInCapture(collector, capturer, 880));
  SleepMs(300);

  const int64_t lostAt = collector.LastPts();
  bool ok = false;
  const std::string killed = RunUnixShell(
      "source=$(pactl list short sources | awk '$2 == \"quillonvanish.monitor\" { print $1 }'); "
      "for output in $(pactl list short source-outputs | awk -v s=\"$source\" '$2 == s { print $1 }'); do "
      "pacmd kill-source-output $output && echo killed $output; done",
      &ok);
  ASSERT_TRUE(ok);
  ASSERT_NE(killed.find("killed"), std::string::npos) << killed;
  ASSERT_TRUE(WaitFor([&] { return log.Contains("WASAPI: lost the device"); }, 8000));
  ASSERT_TRUE(WaitFor([&] { return log.Contains("WASAPI: the device is back"); }, 5000));
  const bool back = WaitForToneInCapture(collector, capturer, 880);
  SleepMs(300);
  capturer.Stop();
  const int64_t stoppedAt = NowUs();

  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "DoRecord failed") ||
              log.Contains(google::GLOG_ERROR, "WASAPI: the device has delivered nothing"));
  ExpectHealthyFrames(collector, capturer, 2);
  ExpectRunCovered(collector, capturer, stoppedAt);
  EXPECT_TRUE(back) << "capture did not come back with the device";
  // Between the loss and the reopening, the time is there as silence.
  const int64_t silence = SilenceAfter(collector, capturer.sampleRate, 880, lostAt);
  std::cout << "silence after the loss: " << silence / kMs << " ms" << std::endl;
  EXPECT_GT(silence, 500 * kMs);
  EXPECT_LT(silence, 10000 * kMs);
}

// A device at a rate other than 44.1 or 48 kHz is captured at its own
// rate (the recording resamples it).
TEST(WASAPIDeviceLostTest, DeviceAtAnyRateIsCaptured) {
  if (!RunningUnderWine()) GTEST_SKIP() << "needs a 96 kHz device of the test desktop's sound server";
  const std::wstring device = FindEndpoint(eCapture, L"Monitor of Rate96k");
  ASSERT_FALSE(device.empty()) << "the Rate96k sink could not be added";
  WineDefaultDevices defaults;
  ASSERT_TRUE(defaults.Set(L"DefaultInput", device));
  UnixTonePlayer player("quillonrate96", 880, kToneLevel);
  ASSERT_TRUE(player.Start());
  LogCapture log;
  FrameCollector collector;
  WASAPIAudioCapturer capturer;
  collector.Attach(capturer, 0);
  ASSERT_TRUE(capturer.Init("Rate96k", "any", true));
  ASSERT_TRUE(capturer.initialized);
  EXPECT_EQ(capturer.sampleRate, 96000);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(WaitForToneInCapture(collector, capturer, 880));
  SleepMs(500);
  capturer.Stop();
  ExpectHealthyFrames(collector, capturer, 0);
  const int64_t last = collector.LastPts();
  EXPECT_NEAR(MedianToneLevel(collector, capturer.sampleRate, 880, last - 400 * kMs, last), kToneLevel, 0.05);
  EXPECT_FALSE(log.Contains("wasapi initialize failed"));
}

}  // namespace
