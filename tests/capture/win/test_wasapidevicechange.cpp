// WASAPI sound capture follows the system's default microphone: a change
// of the default console capture endpoint moves a running capture
// to the new device in the format it was opened with; other changes leave
// it alone; Stop and deletion right after a change are clean.
//
// The default devices are changed the way Wine keeps them (its audio
// settings in the registry), which makes Wine send OnDefaultDeviceChanged;
// changing the sound server's default (pactl set-default-source) does not.
// Devices: "Monitor of Speaker" hears 440 Hz played on "Speaker",
// "VirtualMicrophone" 1000 Hz played on "MicFeed", and "Monitor of
// FormatProbe", a mono 48 kHz device this program adds to the sound server
// before its first use of the audio service, 660 Hz.

#include <glog/logging.h>  // before <windows.h>, whose ERROR it must not meet

#include "capture/win/wasapiaudiocapturer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "capture/audiodevices.h"
#include "capture/win/wasapitestsupport.h"
#include "support/logcapture.h"

namespace {

const float kToneLevel = 0.5f;
const int64_t kMs = 1000;

testing::Environment* const extraSinks = testing::AddGlobalTestEnvironment(
    new ExtraSinks({{"quillonformat", 48000, 1, "FormatProbe", ""}}));

class DefaultMicrophoneSwitchTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!RunningUnderWine()) GTEST_SKIP() << "changes the default device the way Wine keeps it";
    speakerMonitor_ = FindEndpoint(eCapture, L"Monitor of Speaker");
    virtualMicrophone_ = FindEndpoint(eCapture, L"VirtualMicrophone");
    ASSERT_FALSE(speakerMonitor_.empty());
    ASSERT_FALSE(virtualMicrophone_.empty());
    ASSERT_TRUE(defaults_.Set(L"DefaultInput", speakerMonitor_));
    ASSERT_EQ(DefaultEndpoint(eCapture, eConsole), speakerMonitor_);
    ASSERT_TRUE(low_.Start());
    ASSERT_TRUE(high_.Start());
    std::string id, name;
    ASSERT_EQ(GetDefaultMicrophone(id, name), 0);
    collector_.Attach(capturer_, 7);
    ASSERT_TRUE(capturer_.Init(name, id, true));
    ASSERT_TRUE(capturer_.Start());
    ASSERT_TRUE(WaitForTone(440));
    SleepMs(500);
  }

  void TearDown() override {
    capturer_.Stop();
    if (HasFailure()) PrintTones();
  }

  // What was heard, 100 ms at a time.
  void PrintTones() const {
    const std::vector<CapturedFrame> frames = collector_.Frames();
    if (frames.empty()) return;
    for (const CapturedFrame& frame : frames) {
      std::cout << "frame " << (frame.pts - frames.front().pts) / kMs << " ms, " << frame.samples << " samples, "
                << (frame.received - frame.pts) / kMs << " ms late" << std::endl;
    }
    // At most the first minute: wrong times must not make it print for ever.
    const int64_t last = std::min(collector_.LastPts(), frames.front().pts + 60000 * kMs);
    for (int64_t t = frames.front().pts; t < last; t += 100 * kMs) {
      std::cout << "t " << (t - frames.front().pts) / kMs << " 440 " << Amplitude(t, t + 100 * kMs, 440) << " 1000 "
                << Amplitude(t, t + 100 * kMs, 1000) << " 660 " << Amplitude(t, t + 100 * kMs, 660) << std::endl;
    }
  }

  void SwitchTo(const std::wstring& device) { ASSERT_TRUE(defaults_.Set(L"DefaultInput", device)); }

  // Waits for `count` restarts; skips the test when Wine sends nothing.
  void ExpectRestarts(int count) {
    const int64_t from = NowUs();
    if (!WaitFor([&] { return capturer_.restarts >= count; }, 5000)) {
      if (capturer_.restarts == 0 && !log_.Contains("SetDefaultDevice")) {
        GTEST_SKIP() << "Wine delivered no OnDefaultDeviceChanged";
      }
      FAIL() << "restarts: " << capturer_.restarts;
    }
    std::cout << "restart " << count << " after " << (NowUs() - from) / kMs << " ms" << std::endl;
  }

  bool WaitForTone(double frequency) { return WaitForToneInCapture(collector_, capturer_, frequency); }

  double Amplitude(int64_t from, int64_t to, double frequency, int channel = 0) const {
    return ToneAmplitude(collector_.Samples(from, to, channel), capturer_.sampleRate, frequency);
  }
  double Level(int64_t from, int64_t to, double frequency, int channel = 0) const {
    return MedianToneLevel(collector_, capturer_.sampleRate, frequency, from, to, channel);
  }

  LogCapture log_;
  WineDefaultDevices defaults_;
  std::wstring speakerMonitor_;
  std::wstring virtualMicrophone_;
  UnixTonePlayer low_{"speaker", 440, kToneLevel};
  UnixTonePlayer high_{"micsink", 1000, kToneLevel};
  FrameCollector collector_;
  WASAPIAudioCapturer capturer_;
};

TEST_F(DefaultMicrophoneSwitchTest, FollowsTheNewDefaultWithoutAGapInTime) {
  const int64_t switchAt = collector_.LastPts();
  SwitchTo(virtualMicrophone_);
  ExpectRestarts(1);
  if (IsSkipped()) return;
  ASSERT_TRUE(WaitForTone(1000));
  SleepMs(700);
  capturer_.Stop();
  const int64_t stoppedAt = NowUs();

  EXPECT_EQ(capturer_.restarts.load(), 1);
  EXPECT_TRUE(log_.Contains("WASAPI: Default device changed input"));
  EXPECT_TRUE(log_.Contains("restart to capture audio successfully"));
  ExpectHealthyFrames(collector_, capturer_, 7);
  ExpectRunCovered(collector_, capturer_, stoppedAt);
  const double before440 = Level(switchAt - 500 * kMs, switchAt, 440);
  const double before1000 = Amplitude(switchAt - 400 * kMs, switchAt, 1000);
  const int64_t last = collector_.LastPts();
  const double after440 = Amplitude(last - 700 * kMs, last - 100 * kMs, 440);
  const double after1000 = Level(last - 700 * kMs, last - 100 * kMs, 1000);
  std::cout << "before: 440 Hz " << before440 << ", 1000 Hz " << before1000 << "; after: 440 Hz " << after440
            << ", 1000 Hz " << after1000 << std::endl;
  EXPECT_NEAR(before440, kToneLevel, 0.05);
  EXPECT_LT(before1000, 0.02);
  EXPECT_NEAR(after1000, kToneLevel, 0.05);
  EXPECT_LT(after440, 0.02);
}

TEST_F(DefaultMicrophoneSwitchTest, QuickSwitchesEndOnTheLatestDefault) {
  SwitchTo(virtualMicrophone_);
  SleepMs(100);  // inside the 300 ms that separate two restarts
  SwitchTo(speakerMonitor_);
  ExpectRestarts(1);
  if (IsSkipped()) return;
  SleepMs(500);  // a second restart, if one is due, is done by then
  ASSERT_TRUE(WaitForTone(440));
  SleepMs(700);
  capturer_.Stop();
  std::cout << "restarts: " << capturer_.restarts << ", deferred: "
            << log_.Count("reset device duration is shortter than 300") << std::endl;
  EXPECT_LE(capturer_.restarts.load(), 2);
  ExpectHealthyFrames(collector_, capturer_, 7);
  const int64_t last = collector_.LastPts();
  EXPECT_NEAR(Level(last - 700 * kMs, last - 100 * kMs, 440), kToneLevel, 0.05);
  EXPECT_LT(Amplitude(last - 700 * kMs, last - 100 * kMs, 1000), 0.02);
}

TEST_F(DefaultMicrophoneSwitchTest, ChangesOfOtherEndpointKindsAreIgnored) {
  const std::wstring micFeed = FindEndpoint(eRender, L"MicFeed");
  ASSERT_FALSE(micFeed.empty());
  ASSERT_TRUE(defaults_.Set(L"DefaultVoiceInput", virtualMicrophone_));  // communications role
  ASSERT_TRUE(defaults_.Set(L"DefaultOutput", micFeed));
  ASSERT_TRUE(defaults_.Set(L"DefaultVoiceOutput", micFeed));
  WaitFor([&] { return log_.Count("SetDefaultDevice") >= 3; }, 3000);
  SleepMs(500);
  capturer_.Stop();
  std::cout << "notifications: " << log_.Count("SetDefaultDevice") << std::endl;
  EXPECT_EQ(capturer_.restarts.load(), 0);
  EXPECT_FALSE(log_.Contains("WASAPI: Default device changed"));
  const int64_t last = collector_.LastPts();
  EXPECT_NEAR(Level(last - 700 * kMs, last - 100 * kMs, 440), kToneLevel, 0.05);
}

TEST_F(DefaultMicrophoneSwitchTest, StopAndDeleteRightAfterAChangeAreClean) {
  // The restart runs on the capture thread, so it cannot outlive Stop.
  for (const std::wstring* device : {&virtualMicrophone_, &speakerMonitor_}) {
    SwitchTo(*device);
    SleepMs(5);
    capturer_.Stop();
    EXPECT_FALSE(capturer_.captureThread.joinable());
    const size_t frames = collector_.Frames().size();
    SleepMs(300);
    EXPECT_EQ(collector_.Frames().size(), frames);
    ASSERT_TRUE(capturer_.Init("VirtualMicrophone", "any", true));
    ASSERT_TRUE(capturer_.Start());
  }
  auto second = std::make_unique<WASAPIAudioCapturer>();
  ASSERT_TRUE(second->Init("VirtualMicrophone", "any", true));
  ASSERT_TRUE(second->Start());
  SwitchTo(virtualMicrophone_);
  second.reset();
  SwitchTo(speakerMonitor_);  // a notification after the capturer is gone
  const size_t frames = collector_.Frames().size();
  SleepMs(300);
  EXPECT_GT(collector_.Frames().size(), frames);  // the first capturer still runs
  EXPECT_TRUE(capturer_.running);
}

TEST_F(DefaultMicrophoneSwitchTest, ANewDeviceOfAnotherFormatIsConvertedToTheCaptureFormat) {
  const std::wstring mono = FindEndpoint(eCapture, L"Monitor of FormatProbe");
  if (mono.empty()) GTEST_SKIP() << "the FormatProbe sink could not be added";
  UnixTonePlayer probe("quillonformat", 660, kToneLevel);
  ASSERT_TRUE(probe.Start());
  const int rate = capturer_.sampleRate;
  const int channels = capturer_.channels;
  SwitchTo(mono);
  ExpectRestarts(1);
  if (IsSkipped()) return;
  ASSERT_TRUE(WaitForTone(660));
  SleepMs(700);
  capturer_.Stop();
  const int64_t stoppedAt = NowUs();

  EXPECT_EQ(capturer_.sampleRate, rate);
  EXPECT_EQ(capturer_.channels, channels);
  EXPECT_TRUE(log_.Contains("WASAPI: converting"));
  ExpectHealthyFrames(collector_, capturer_, 7);  // every frame in the format Init gave
  ExpectRunCovered(collector_, capturer_, stoppedAt);
  const int64_t last = collector_.LastPts();
  for (int channel = 0; channel < channels; ++channel) {
    const double tone = Level(last - 700 * kMs, last - 100 * kMs, 660, channel);
    std::cout << "channel " << channel << ": 660 Hz at " << tone << std::endl;
    EXPECT_NEAR(tone, kToneLevel, 0.05);
    EXPECT_LT(Amplitude(last - 700 * kMs, last - 100 * kMs, 440, channel), 0.02);
  }
}

}  // namespace
