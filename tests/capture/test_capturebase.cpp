// What every screen and sound backend gets from the capture base: Start and
// Stop around the capture thread, a Stop from the thread's own callback and
// a Start after it, and the sound timeline's silence.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "capture/audiocapturer.h"
#include "capture/captureclock.h"
#include "capture/sampledelivery.h"
#include "support/syntheticscreen.h"

namespace {

using std::chrono::milliseconds;

// True once done() holds, polled until the deadline.
template <typename Condition>
bool WaitUntil(Condition done, milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

TEST(ScreenCaptureBaseTest, StartAfterAStopFromTheCallbackRunsANewThread) {
  SyntheticScreenCapturer capturer(64, 48);
  EXPECT_FALSE(capturer.Start()) << "Start before Init is refused";
  CaptureParams params;
  params.frameRate = 200;
  ASSERT_TRUE(capturer.Init(params));
  std::atomic<int> frames{0};
  capturer.SetCallbacks(
      [&](AVFrame*, const FrameDamage*) {
        ++frames;
        capturer.Stop();  // from the capture thread: only asks it to end
      },
      nullptr);
  for (int run = 1; run <= 3; ++run) {
    ASSERT_TRUE(capturer.Start()) << "run " << run;
    ASSERT_TRUE(WaitUntil([&] { return !capturer.running; }, milliseconds(5000)))
        << "the callback's Stop did not end run " << run;
    ASSERT_TRUE(WaitUntil([&] { return frames == run; }, milliseconds(5000))) << "run " << run;
  }
  EXPECT_TRUE(capturer.Stop());
  EXPECT_FALSE(capturer.captureThread.joinable());
  EXPECT_EQ(frames, 3) << "one frame per run, none after the Stop";
}

// A sound backend that has no device: it hands out silence at real-time
// pace, as the backends do while theirs is missing.
class SilentCapturer : public AudioCapturer {
 public:
  bool Init(const std::string&, const std::string&, bool) override {
    initialized = true;
    return true;
  }
  AVRational GetTimeBase() override { return AVRational{1, 1000000}; }

  bool beginSucceeds = true;
  std::atomic<int> begun{0};
  std::atomic<int> woken{0};
  std::atomic<int> ended{0};

 protected:
  bool BeginCapture() override {
    ++begun;
    return beginSucceeds;
  }
  void WakeCaptureThread() override { ++woken; }
  void EndCapture() override {
    EXPECT_FALSE(captureThread.joinable()) << "EndCapture comes after the join";
    ++ended;
  }
  void CaptureLoop() override {
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    SampleDelivery delivery(*this, layout, 30000, 1000000);
    while (running) {
      delivery.PadTo(CaptureClockNow() - 10000, GetStartTime());
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
};

TEST(SoundCaptureBaseTest, StartAndStopOrderTheBackendsSteps) {
  SilentCapturer capturer;
  EXPECT_FALSE(capturer.Start()) << "Start before Init is refused";
  EXPECT_EQ(capturer.begun, 0);
  ASSERT_TRUE(capturer.Init("silent", "silent", false));
  capturer.beginSucceeds = false;
  EXPECT_FALSE(capturer.Start()) << "a device that does not start fails Start";
  EXPECT_FALSE(capturer.running);
  EXPECT_FALSE(capturer.captureThread.joinable());

  capturer.beginSucceeds = true;
  std::vector<int64_t> starts;
  std::vector<int> sizes;
  capturer.SetCallbacks(
      [&](AVFrame* frame, int) {
        starts.push_back(frame->pts);
        sizes.push_back(frame->nb_samples);
      },
      nullptr, 0);
  const int64_t before = CaptureClockNow();
  ASSERT_TRUE(capturer.Start());
  EXPECT_GE(capturer.GetStartTime(), before);
  EXPECT_FALSE(capturer.Start()) << "already running";
  ASSERT_TRUE(WaitUntil([&] { return capturer.samplesDelivered >= 4800; }, milliseconds(5000)))
      << "no 100 ms of silence within 5 s";
  EXPECT_TRUE(capturer.Stop());
  EXPECT_EQ(capturer.woken, 1);
  EXPECT_EQ(capturer.ended, 1);
  EXPECT_FALSE(capturer.initialized) << "Init opens the device again";
  EXPECT_FALSE(capturer.Start());

  ASSERT_GE(starts.size(), 10u);
  EXPECT_EQ(starts.front(), capturer.GetStartTime()) << "the timeline begins at Start";
  for (size_t i = 1; i < starts.size(); ++i) {
    EXPECT_EQ(sizes[i - 1], 480) << "10 ms chunks";
    EXPECT_EQ(starts[i], starts[i - 1] + 10000) << "frame " << i << " follows the one before";
  }
}

// What a capture thread hands out for captured packets, a gap between two
// of them, time without samples and a packet the device marks silent: a
// recording's stream gets silence for the gap and the idle time, a
// monitoring one only what was captured.
struct DeliveryCase {
  const char* name;
  bool monitoring;
  int64_t loudSamples;    // samples of the two captured packets
  int64_t silentSamples;  // of the gap's and the idle time's silence, and the device's silent packet
};

class SampleDeliveryTest : public testing::TestWithParam<DeliveryCase> {};

TEST_P(SampleDeliveryTest, GapsAreSilenceOnlyForARecording) {
  const DeliveryCase& c = GetParam();
  SilentCapturer owner;
  ASSERT_TRUE(owner.Init("silent", "silent", true));
  owner.monitoring = c.monitoring;
  int64_t loud = 0;
  int64_t silent = 0;
  std::vector<int64_t> loudPts;
  owner.SetCallbacks(
      [&](AVFrame* frame, int) {
        const auto* samples = reinterpret_cast<const float*>(frame->data[0]);
        const bool any = std::any_of(samples, samples + frame->nb_samples * owner.channels,
                                     [](float value) { return value != 0.0f; });
        (any ? loud : silent) += frame->nb_samples;
        if (any) loudPts.push_back(frame->pts);
      },
      nullptr, 0);
  owner.running = true;  // as on the capture thread
  AVChannelLayout layout;
  av_channel_layout_default(&layout, owner.channels);
  SampleDelivery delivery(owner, layout, 30000, 1000000);
  ASSERT_TRUE(delivery.Ok());
  const std::vector<float> tone(static_cast<size_t>(480 * owner.channels), 0.5f);
  const auto* data = reinterpret_cast<const uint8_t*>(tone.data());
  const int64_t start = 1000000;
  delivery.Packet(data, 480, start);                      // 10 ms at 48 kHz
  delivery.Packet(data, 480, start + 110000);             // after a 100 ms gap
  delivery.PadTo(start + 220000, start);                  // then 100 ms without samples
  delivery.Packet(nullptr, 480, delivery.Timeline().NextPts());  // the device says: silent
  owner.running = false;
  EXPECT_EQ(loud, c.loudSamples);
  EXPECT_EQ(silent, c.silentSamples);
  ASSERT_EQ(loudPts.size(), 2u);
  EXPECT_EQ(loudPts[0], start);
  EXPECT_EQ(loudPts[1], start + 110000) << "the second packet at its time, after the gap";
}

INSTANTIATE_TEST_SUITE_P(Owners, SampleDeliveryTest,
                         testing::Values(DeliveryCase{"Recording", false, 960, 4800 + 4800 + 480},
                                         DeliveryCase{"Monitoring", true, 960, 480}),
                         [](const testing::TestParamInfo<DeliveryCase>& info) { return std::string(info.param.name); });

}  // namespace
