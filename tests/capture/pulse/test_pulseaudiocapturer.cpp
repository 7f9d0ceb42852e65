// Sound capture from the test desktop's PulseAudio server: content, level,
// timestamps, silence, default-device changes and missing devices.

#include "capture/pulse/pulseaudiocapturer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "capture/audiodevices.h"
#include "capture/pulse/pulsetestsupport.h"

namespace {

// Runs PulseAudioCapturer against a live server and judges what reaches its consumer. A typical
// test starts a TonePlayer, attaches a FrameCollector, calls Init and Start, waits until the
// collected timestamps cover a span, stops the capturer and then examines the frames.
// ExpectHealthyFrames holds the checks the streaming scenarios share, while tone amplitudes at
// chosen frequencies tell which sink was heard. Timestamps, switch moments and tone onsets are
// compared directly, in microseconds on the clock NowUs reads.
const float kToneLevel = 0.5f;
// Timestamps are in microseconds, but the wait limits passed as plain numbers are milliseconds.
const int64_t kMs = 1000;

// Every frame went to the right callback with the capture's format, the
// frames follow each other without gaps and arrive close to their time.
void ExpectHealthyFrames(const FrameCollector& collector, const PulseAudioCapturer& capturer,
                         int index) {
  // An ASSERT that fails here leaves this helper but not the calling test.
  const std::vector<CapturedFrame> frames = collector.Frames();
  ASSERT_FALSE(frames.empty());
  for (const CapturedFrame& frame : frames) {
    ASSERT_EQ(frame.index, index);
    ASSERT_EQ(frame.format, AV_SAMPLE_FMT_FLT);
    ASSERT_EQ(frame.sampleRate, capturer.sampleRate);
    ASSERT_EQ(frame.channels, capturer.channels);
    ASSERT_TRUE(frame.sameFrame);
    // End of the frame's sound: 480 samples at 48000 Hz last 10000 microseconds. The int64_t keeps
    // the product from overflowing 32 bits, which would happen from 2148 samples on.
    const int64_t end = frame.pts + int64_t{frame.samples} * 1000000 / capturer.sampleRate;
    // Not from the future beyond what the device holds, never far behind.
    ASSERT_LT(end - frame.received, 100 * kMs) << "pts " << frame.pts;
    ASSERT_LT(frame.received - end, 600 * kMs) << "pts " << frame.pts;
  }
  EXPECT_LE(collector.MaxDiscontinuity(), 2);
  // The two totals can be compared exactly only once the capture thread has ended, so callers call
  // Stop first.
  EXPECT_EQ(capturer.samplesDelivered.load(), collector.TotalSamples());
}

// Samples per second delivered, measured from the moment warmUpSamples
// have come to the moment measureSamples more have; 0 when either takes
// longer than twice its real time (plus a second).
double DeliveryRate(const PulseAudioCapturer& capturer, uint64_t warmUpSamples, uint64_t measureSamples) {
  const int rate = capturer.sampleRate;
  // Time limit in milliseconds: 57600 samples at 48000 Hz take 1200 ms, so the limit is 2400 +
  // 1000 = 3400 ms.
  auto deadlineMs = [&](uint64_t samples) { return static_cast<int>(samples * 2000 / rate) + 1000; };
  if (!WaitUntil([&] { return capturer.samplesDelivered >= warmUpSamples; }, deadlineMs(warmUpSamples))) return 0;
  // The count is read again because the poll may notice the threshold late; starting from
  // warmUpSamples would credit samples that came before t0.
  const uint64_t samples0 = capturer.samplesDelivered;
  const int64_t t0 = NowUs();
  if (!WaitUntil([&] { return capturer.samplesDelivered >= samples0 + measureSamples; },
                 deadlineMs(measureSamples))) {
    return 0;
  }
  const uint64_t samples1 = capturer.samplesDelivered;
  const int64_t t1 = NowUs();
  return static_cast<double>(samples1 - samples0) * 1e6 / static_cast<double>(t1 - t0);
}

// The delivered timeline covers the whole run, from Start to Stop, so the
// samples came at real-time pace; with ExpectHealthyFrames no frame was
// ever far behind the clock.
void ExpectRunCovered(const FrameCollector& collector, PulseAudioCapturer& capturer,
                      int64_t stoppedAt) {
  const std::vector<CapturedFrame> frames = collector.Frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_NEAR(static_cast<double>(frames.front().pts - capturer.GetStartTime()), 0.0, 200.0 * kMs);
  const int64_t end = frames.back().pts + int64_t{frames.back().samples} * 1000000 / capturer.sampleRate;
  EXPECT_LT(stoppedAt - end, 400 * kMs);
  const double seconds = static_cast<double>(end - frames.front().pts) / 1e6;
  // Timeline and sample count must agree to a thousandth of a second of sound, 48 samples at 48000
  // Hz. A hole in the timestamps would lengthen the timeline without adding samples.
  EXPECT_NEAR(static_cast<double>(collector.TotalSamples()), seconds * capturer.sampleRate,
              capturer.sampleRate * 0.001);
}

// One capture direction with the tone to play. otherFrequency is not played by the test and must
// be nearly absent from the capture; expectedId is the source the default-device lookup must
// return on the test server.
struct ToneCase {
  const char* name;
  bool isInput;
  const char* sink;  // where the tone is played; empty: the default sink
  double frequency;
  double otherFrequency;
  const char* expectedId;
};

// googletest finds this overload through the namespace of ToneCase; without it a failure would
// print the struct's raw bytes.
void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.name; }

class PulseToneTest : public testing::TestWithParam<ToneCase> {};

TEST_P(PulseToneTest, CapturesTheToneAtItsLevelWithContinuousRealTimePts) {
  const ToneCase& c = GetParam();
  std::string id, name;
  ASSERT_EQ(c.isInput ? GetDefaultMicrophone(id, name) : GetDefaultSpeaker(id, name), 0);
  ASSERT_EQ(id, c.expectedId);
  int deviceRate = 0, deviceChannels = 0;
  // The expected rate and channel count come from the server, because the capturer must adopt the
  // source's own format.
  ASSERT_TRUE(SourceFormat(id, &deviceRate, &deviceChannels));

  TonePlayer player(c.sink, c.frequency, kToneLevel);
  ASSERT_TRUE(player.Start());
  ASSERT_TRUE(player.WaitUntilFlowing());
  FrameCollector collector;
  PulseAudioCapturer capturer;
  collector.Attach(capturer, 3);
  ASSERT_TRUE(capturer.Init(name, id, c.isInput));
  EXPECT_EQ(capturer.sampleRate, deviceRate);
  EXPECT_EQ(capturer.channels, deviceChannels);
  AVChannelLayout layout;
  av_channel_layout_default(&layout, deviceChannels);
  EXPECT_EQ(capturer.channelLayout, static_cast<int64_t>(layout.u.mask));
  EXPECT_EQ(capturer.sampleFormat, AV_SAMPLE_FMT_FLT);
  EXPECT_EQ(capturer.GetTimeBase().num, 1);
  EXPECT_EQ(capturer.GetTimeBase().den, 1000000);

  const int64_t before = NowUs();
  ASSERT_TRUE(capturer.Start());
  // Reading the clock before and after Start brackets the start time, which also shows that
  // capturer and test use the same clock.
  EXPECT_GE(capturer.GetStartTime(), before);
  EXPECT_LE(capturer.GetStartTime(), NowUs());
  ASSERT_TRUE(collector.WaitUntilCovered(capturer.GetStartTime() + 1500 * kMs, 5000))
      << "1.5 s of sound did not come within 5 s";
  capturer.Stop();
  player.Stop();

  ExpectHealthyFrames(collector, capturer, 3);
  const int64_t last = collector.LastPts();
  for (int channel = 0; channel < capturer.channels; ++channel) {
    // Half a second of sound from near the end, past the start-up: with 1.5 s covered it begins
    // about 0.9 s in. At 48000 Hz that is about 24000 samples, twice the minimum asked below.
    const std::vector<float> window = collector.Samples(last - 600 * kMs, last - 100 * kMs, channel);
    ASSERT_GT(window.size(), static_cast<size_t>(capturer.sampleRate / 4));
    EXPECT_NEAR(ToneAmplitude(window, capturer.sampleRate, c.frequency), kToneLevel, 0.05);
    EXPECT_LT(ToneAmplitude(window, capturer.sampleRate, c.otherFrequency), 0.02);
    std::printf("channel %d: %.0f Hz at %.3f, %.0f Hz at %.4f\n", channel, c.frequency,
                ToneAmplitude(window, capturer.sampleRate, c.frequency), c.otherFrequency,
                ToneAmplitude(window, capturer.sampleRate, c.otherFrequency));
  }
}

// The microphone case plays into "micsink" and expects the sound at the source "mic"; the other
// listens to the monitor of the default sink. The lambda makes the case name the test's suffix,
// which may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Devices, PulseToneTest,
    testing::Values(ToneCase{"SystemSound", false, "", 440, 1000, "speaker.monitor"},
                    ToneCase{"Microphone", true, "micsink", 1000, 440, "mic"}),
    [](const testing::TestParamInfo<ToneCase>& info) { return std::string(info.param.name); });

TEST(PulseAudioCapturerTest, IdleSystemSoundKeepsDeliveringAtRealTimePace) {
  // Nothing of this test plays; the test server's idle sink may also hold
  // back its monitor for up to 2 s, which the capturer must bridge.
  std::string id, name;
  ASSERT_EQ(GetDefaultSpeaker(id, name), 0);
  FrameCollector collector;
  PulseAudioCapturer capturer;
  collector.Attach(capturer, 1);
  ASSERT_TRUE(capturer.Init(name, id, false));
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(collector.WaitUntilCovered(capturer.GetStartTime() + 2500 * kMs, 6000))
      << "2.5 s of sound did not come within 6 s";
  capturer.Stop();
  // Read after Stop has returned, so the time Stop needs counts toward the 400 ms that
  // ExpectRunCovered allows at the end.
  const int64_t stoppedAt = NowUs();
  ExpectHealthyFrames(collector, capturer, 1);
  ExpectRunCovered(collector, capturer, stoppedAt);
}

struct MissingCase {
  const char* name;
  bool isInput;
  bool noServer;
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class PulseMissingDeviceTest : public testing::TestWithParam<MissingCase> {};

TEST_P(PulseMissingDeviceTest, DeliversSilenceAtRealTimePaceWhileRunning) {
  const MissingCase& c = GetParam();
  std::unique_ptr<ScopedEnv> server;
  // Set before Init, which has to meet the unreachable server, and declared before the capturer,
  // so that it outlives it.
  if (c.noServer) server = std::make_unique<ScopedEnv>("PULSE_SERVER", "unix:/nonexistent/quillon/native");
  FrameCollector collector;
  PulseAudioCapturer capturer;
  collector.Attach(capturer, 2);
  // Init has to succeed without the device and fall back to 48000 Hz stereo. The no-server case
  // uses the id of a source the test server does have, so the server is what is missing.
  ASSERT_TRUE(capturer.Init("Ghost", c.noServer ? "speaker.monitor" : "quillon.no.such.source", c.isInput));
  EXPECT_EQ(capturer.sampleRate, 48000);
  EXPECT_EQ(capturer.channels, 2);
  ASSERT_TRUE(capturer.Start());
  // Skips the first 14400 samples (0.3 s) so that start-up does not distort the rate, then
  // measures over 57600 (1.2 s).
  const double rate = DeliveryRate(capturer, 48000 * 3 / 10, 48000 * 12 / 10);
  capturer.Stop();
  EXPECT_NEAR(rate, 48000, 4800);
  ExpectHealthyFrames(collector, capturer, 2);
  const std::vector<float> all = collector.Samples(0, INT64_MAX);
  ASSERT_FALSE(all.empty());
  for (float sample : all) ASSERT_EQ(sample, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PulseMissingDeviceTest,
    testing::Values(MissingCase{"UnknownSystemSoundSource", false, false},
                    MissingCase{"UnknownMicrophone", true, false},
                    MissingCase{"NoServer", false, true}),
    [](const testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

// Captures "speaker" while 440 Hz plays there, with a second sink
// "speaker2" of another format (the server has to convert). Note that the
// server moves playing streams along with the default sink, while the
// capture stream stays where the capturer puts it.
class PulseDefaultSwitchTest : public testing::Test {
 protected:
  // Brings up the second sink, the tone and a running capture before each test. If an ASSERT fails
  // here, googletest skips the test body but still runs TearDown.
  void SetUp() override {
    bool ok = false;
    const std::string module = Pactl(
        "load-module module-null-sink sink_name=speaker2 rate=48000 channels=1 "
        "sink_properties=device.description=Speaker2", &ok);
    ASSERT_TRUE(ok);
    restorer_.UnloadLater(module);
    ASSERT_TRUE(tone_.Start());
    ASSERT_TRUE(tone_.WaitUntilFlowing());
    std::string id, name;
    ASSERT_EQ(GetDefaultSpeaker(id, name), 0);
    ASSERT_EQ(id, "speaker.monitor");
    collector_.Attach(capturer_, 7);
    ASSERT_TRUE(capturer_.Init(name, id, false));
    ASSERT_TRUE(capturer_.Start());
    // FollowsTheNewDefaultSinkWithinASecond looks back 500 ms from the switch, so at least that
    // much sound must have been captured first.
    ASSERT_TRUE(collector_.WaitUntilCovered(capturer_.GetStartTime() + 700 * kMs, 4000))
        << "0.7 s of sound did not come within 4 s";
  }

  void TearDown() override {
    // The test may have stopped the capturer already, or SetUp may have failed halfway, so Stop
    // must accept a capturer that is not running and decoy_ may be null.
    capturer_.Stop();
    tone_.Stop();
    if (decoy_) decoy_->Stop();
  }

  void SetDefaultSink(const char* sink) {
    bool ok = false;
    Pactl(std::string("set-default-sink ") + sink, &ok);
    ASSERT_TRUE(ok);
  }

  double Amplitude(int64_t from, int64_t to, double frequency) const {
    return ToneAmplitude(collector_.Samples(from, to), capturer_.sampleRate, frequency);
  }

  // Members are destroyed in reverse order: capturer_ goes before the collector it feeds, and the
  // restorer goes last, after the players and the capturer.
  ServerRestorer restorer_;
  TonePlayer tone_{"speaker", 440, kToneLevel};  // moves with the default sink
  // 880 Hz on the sink the capturer should have left.
  std::unique_ptr<TonePlayer> decoy_;
  FrameCollector collector_;
  PulseAudioCapturer capturer_;
};

// The 440 Hz tone moves to speaker2 while the 880 Hz decoy plays on speaker: a capturer that
// stayed behind would lose 440 Hz and pick up 880 Hz.
TEST_F(PulseDefaultSwitchTest, FollowsTheNewDefaultSinkWithinASecond) {
  // Taken before the change is requested, so the time the request needs counts toward the limits
  // below.
  const int64_t switchAt = NowUs();
  SetDefaultSink("speaker2");  // the 440 Hz stream moves to speaker2
  decoy_ = std::make_unique<TonePlayer>("speaker", 880, kToneLevel);
  ASSERT_TRUE(decoy_->Start());
  ASSERT_TRUE(collector_.WaitUntilCovered(switchAt + 1800 * kMs, 6000))
      << "1.8 s of sound after the switch did not come within 6 s";
  capturer_.Stop();

  ExpectHealthyFrames(collector_, capturer_, 7);
  EXPECT_GT(Amplitude(switchAt - 500 * kMs, switchAt - 100 * kMs, 440), 0.4);
  // The tone must be back from 500 ms after the switch on. Two windows show a dropout in either
  // half, which one long window might average away.
  EXPECT_GT(Amplitude(switchAt + 500 * kMs, switchAt + 1000 * kMs, 440), 0.4);
  EXPECT_GT(Amplitude(switchAt + 1000 * kMs, switchAt + 1500 * kMs, 440), 0.4);
  EXPECT_LT(Amplitude(switchAt + 500 * kMs, switchAt + 1500 * kMs, 880), 0.02);
}

TEST_F(PulseDefaultSwitchTest, QuickSwitchesEndOnTheLatestDefault) {
  SetDefaultSink("speaker2");
  // Not a wait: the second change is meant to come inside the 300 ms that
  // separate two restarts.
  SleepMs(100);
  SetDefaultSink("speaker");  // the 440 Hz stream is back on speaker
  const int64_t switchedBack = NowUs();
  // The decoy now sits on speaker2, so a capturer that missed the second change would hear 880 Hz.
  decoy_ = std::make_unique<TonePlayer>("speaker2", 880, kToneLevel);
  ASSERT_TRUE(decoy_->Start());
  ASSERT_TRUE(collector_.WaitUntilCovered(switchedBack + 1500 * kMs, 6000))
      << "1.5 s of sound after the switches did not come within 6 s";
  capturer_.Stop();

  ExpectHealthyFrames(collector_, capturer_, 7);
  const int64_t last = collector_.LastPts();
  // Measured back from the end, since the final state is what counts here.
  EXPECT_GT(Amplitude(last - 600 * kMs, last - 100 * kMs, 440), 0.4);
  EXPECT_LT(Amplitude(last - 600 * kMs, last - 100 * kMs, 880), 0.02);
}

TEST_F(PulseDefaultSwitchTest, StopAndDeleteRightAfterAChangeAreClean) {
  // The restart runs on the capture thread, so it cannot outlive Stop.
  for (const char* sink : {"speaker2", "speaker"}) {
    SetDefaultSink(sink);
    SleepMs(5);  // not a wait: the stop is meant to come right after the change
    capturer_.Stop();
    EXPECT_FALSE(capturer_.captureThread.joinable());
    EXPECT_TRUE(collector_.NoFrameWithin(300)) << "a frame came after Stop";
    // Stop releases the device, so Init has to come again before Start.
    ASSERT_TRUE(capturer_.Init("Speaker", "speaker.monitor", false));
    ASSERT_TRUE(capturer_.Start());
  }
  FrameCollector secondFrames;
  auto second = std::make_unique<PulseAudioCapturer>();
  secondFrames.Attach(*second, 8);
  ASSERT_TRUE(second->Init("Speaker", "speaker.monitor", false));
  ASSERT_TRUE(second->Start());
  ASSERT_TRUE(secondFrames.WaitUntilCovered(second->GetStartTime() + 100 * kMs, 3000))
      << "0.1 s of sound did not come within 3 s";
  SetDefaultSink("speaker2");
  // Deleted without a Stop, while the change may still be in progress; this must neither hang nor
  // crash.
  second.reset();
}

struct OnsetCase {
  const char* name;
  int stallMs;  // the consumer blocks this long every 300 ms
};

void PrintTo(const OnsetCase& c, std::ostream* os) { *os << c.name; }

class PulseOnsetTest : public testing::TestWithParam<OnsetCase> {};

TEST_P(PulseOnsetTest, ToneOnsetIsStampedWithTheTimeItReachesTheSink) {
  std::string id, name;
  ASSERT_EQ(GetDefaultSpeaker(id, name), 0);
  TonePlayer player("speaker", 1000, kToneLevel, 1000, 40);
  ASSERT_TRUE(player.Start());
  ASSERT_TRUE(player.WaitUntilFlowing());
  FrameCollector collector;
  // A consumer blocked for 150 ms holds delivery up by ten times the 15 ms allowed below, so
  // timestamps taken at delivery would fail the Stalling case.
  if (GetParam().stallMs > 0) collector.StallEvery(300, GetParam().stallMs);
  PulseAudioCapturer capturer;
  collector.Attach(capturer, 0);
  ASSERT_TRUE(capturer.Init(name, id, false));
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(WaitUntil([&] { return player.OnsetTime() != 0; }, 3000)) << "the tone did not begin within 3 s";
  const int64_t onset = player.OnsetTime();
  ASSERT_TRUE(collector.WaitUntilCovered(onset + 600 * kMs, 5000)) << "0.6 s after the onset did not come within 5 s";
  capturer.Stop();
  player.Stop();

  ExpectHealthyFrames(collector, capturer, 0);
  // The search starts 300 ms before the onset so that a stamp that is too early is caught as well.
  // 0 means that nothing rose above 0.1, a fifth of the tone's level.
  const int64_t heard = collector.FirstAbove(0.1f, onset - 300 * kMs);
  ASSERT_NE(heard, 0);
  EXPECT_NEAR(static_cast<double>(heard - onset), 0.0, 15.0 * kMs);
}

INSTANTIATE_TEST_SUITE_P(
    Consumers, PulseOnsetTest,
    testing::Values(OnsetCase{"Prompt", 0}, OnsetCase{"Stalling", 150}),
    [](const testing::TestParamInfo<OnsetCase>& info) { return std::string(info.param.name); });

// Walks through the states: no device, open, running, stopped. Start succeeds from the open state
// alone, and Stop leads back to the state without a device.
TEST(PulseAudioCapturerTest, StartIsRefusedUntilInitAndWhileRunning) {
  std::string id, name;
  ASSERT_EQ(GetDefaultSpeaker(id, name), 0);
  PulseAudioCapturer capturer;
  EXPECT_FALSE(capturer.Start());
  EXPECT_FALSE(capturer.Init(name, "", false));
  EXPECT_FALSE(capturer.Init("", id, false));
  EXPECT_FALSE(capturer.Start());
  ASSERT_TRUE(capturer.Init(name, id, false));
  EXPECT_TRUE(capturer.Init(name, id, false));  // already open
  ASSERT_TRUE(capturer.Start());
  EXPECT_FALSE(capturer.Start());
  EXPECT_TRUE(capturer.Stop());
  EXPECT_FALSE(capturer.captureThread.joinable());
  EXPECT_FALSE(capturer.running);
  EXPECT_FALSE(capturer.initialized);
  EXPECT_FALSE(capturer.Start());  // the device was released
  ASSERT_TRUE(capturer.Init(name, id, false));
  EXPECT_TRUE(capturer.Start());
  EXPECT_TRUE(capturer.Stop());
  EXPECT_TRUE(capturer.Stop());
}

// The collector outlives the capturer, so it would notice a frame from a thread that survived the
// destructor.
TEST(PulseAudioCapturerTest, DeletingARunningCapturerStopsItsThread) {
  std::string id, name;
  ASSERT_EQ(GetDefaultSpeaker(id, name), 0);
  FrameCollector collector;
  auto capturer = std::make_unique<PulseAudioCapturer>();
  collector.Attach(*capturer, 0);
  ASSERT_TRUE(capturer->Init(name, id, false));
  ASSERT_TRUE(capturer->Start());
  ASSERT_TRUE(collector.WaitUntilCovered(capturer->GetStartTime() + 300 * kMs, 3000))
      << "0.3 s of sound did not come within 3 s";
  capturer.reset();
  EXPECT_GT(collector.Frames().size(), 0u);
  EXPECT_TRUE(collector.NoFrameWithin(100)) << "a frame came after the capturer was deleted";
}

}  // namespace
