// WASAPI sound capture against scripted devices (coreaudiodoubles.h): the
// capturer's own code, as the program runs it, with mix formats, packet
// flags, lost devices and default-device changes that the test desktop's
// sound server cannot produce on cue, and loopback, which Wine lacks.

#include <glog/logging.h>  // before <windows.h>, whose ERROR it must not meet

#include "capture/win/wasapiaudiocapturer.h"

#include <gtest/gtest.h>
#include <wrl/client.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

#include "capture/audiodevices.h"
#include "capture/win/coreaudiodoubles.h"
#include "capture/win/wasapitestsupport.h"
#include "support/logcapture.h"

using Microsoft::WRL::ComPtr;

namespace {

const int64_t kMs = 1000;

// The test program's main thread is a single-threaded apartment, as the
// program's GUI thread is; the doubles are registered there and in the
// multithreaded apartment (the capture threads').
class DoublesEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    com_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ASSERT_TRUE(SUCCEEDED(com_));
    registration_ = std::make_unique<FakeAudioSystem::Registration>();
    ASSERT_TRUE(registration_->ok());
    ASSERT_TRUE(FakeAudioSystem::Get().Install());
  }
  void TearDown() override {
    FakeAudioSystem::Get().Uninstall();
    registration_.reset();
    if (SUCCEEDED(com_)) CoUninitialize();
  }

 private:
  HRESULT com_ = E_FAIL;
  std::unique_ptr<FakeAudioSystem::Registration> registration_;
};

testing::Environment* const doubles = testing::AddGlobalTestEnvironment(new DoublesEnvironment());

FakeEndpointSetup Endpoint(const wchar_t* id, const wchar_t* name, EDataFlow flow, double frequency, int rate = 48000,
                          int channels = 2, DWORD mask = 0x3) {
  FakeEndpointSetup setup;
  setup.id = id;
  setup.name = name;
  setup.flow = flow;
  setup.rate = rate;
  setup.channels = channels;
  setup.channelMask = mask;
  setup.frequency = frequency;
  setup.level = 0.5;
  return setup;
}

// The default of every role of the flow.
void SetDefaults(EDataFlow flow, const wchar_t* id) {
  for (ERole role : {eConsole, eMultimedia, eCommunications}) FakeAudioSystem::Get().SetDefault(flow, role, id);
}

std::wstring DefaultIdThroughCom() {
  ComPtr<IMMDeviceEnumerator> enumerator;
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, IID_PPV_ARGS(&enumerator)))) {
    return L"no enumerator";
  }
  ComPtr<IMMDevice> device;
  if (FAILED(enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, &device))) return L"no default";
  LPWSTR id = nullptr;
  if (FAILED(device->GetId(&id))) return L"no id";
  std::wstring result(id);
  CoTaskMemFree(id);
  return result;
}

class ScriptedTest : public testing::Test {
 protected:
  void SetUp() override { FakeAudioSystem::Get().Reset(); }
  void TearDown() override {
    capturer_.reset();
    EXPECT_EQ(FakeAudioSystem::Get().NotificationClients(), 0) << "a notification client was left registered";
  }

  // A capturer of the default device of this kind, started, with the first
  // packets in.
  void StartCapture(bool input) {
    std::string id, name;
    ASSERT_EQ(input ? GetDefaultMicrophone(id, name) : GetDefaultSpeaker(id, name), 0);
    capturer_ = std::make_unique<WASAPIAudioCapturer>();
    collector_.Attach(*capturer_, 4);
    ASSERT_TRUE(capturer_->Init(name, id, input));
    ASSERT_TRUE(capturer_->initialized);
    ASSERT_TRUE(capturer_->Start());
    ASSERT_TRUE(WaitFor([&] { return collector_.TotalSamples() > 0; }, 3000));
  }

  double Level(double frequency, int64_t from, int64_t to, int channel = 0) const {
    return MedianToneLevel(collector_, capturer_->sampleRate, frequency, from, to, channel);
  }

  LogCapture log_;
  FrameCollector collector_;
  std::unique_ptr<WASAPIAudioCapturer> capturer_;
};

TEST(CoreAudioDoublesTest, CoCreateInstanceHandsOutTheDoubleInSingleAndMultiThreadedApartments) {
  FakeAudioSystem::Get().Reset();
  FakeAudioSystem::Get().AddEndpoint(Endpoint(L"{double-mic}", L"Double", eCapture, 1000));
  SetDefaults(eCapture, L"{double-mic}");
  for (DWORD model : {COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED}) {
    SCOPED_TRACE(model == COINIT_MULTITHREADED ? "multithreaded" : "single-threaded");
    std::wstring seen;
    std::thread thread([&] {
      const HRESULT com = CoInitializeEx(nullptr, model);
      {
        // A new single-threaded apartment has its own registrations.
        std::unique_ptr<FakeAudioSystem::Registration> registration;
        if (model == COINIT_APARTMENTTHREADED) registration = std::make_unique<FakeAudioSystem::Registration>();
        seen = DefaultIdThroughCom();
      }
      if (SUCCEEDED(com)) CoUninitialize();
    });
    thread.join();
    EXPECT_EQ(seen, L"{double-mic}");
  }
  EXPECT_EQ(FakeAudioSystem::Get().EnumeratorsMade(), 2);
}

struct FormatCase {
  const char* name;
  int rate;
  int channels;
  DWORD mask;
  uint64_t layout;  // FFmpeg's
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class MixFormatTest : public ScriptedTest, public testing::WithParamInterface<FormatCase> {};

// The microphone is captured in its own format, every channel carrying
// the tone at its level, on a continuous real-time timeline.
TEST_P(MixFormatTest, MicrophoneIsCapturedInItsMixFormat) {
  const FormatCase& c = GetParam();
  FakeAudioSystem::Get().AddEndpoint(Endpoint(L"{mic}", L"Microphone", eCapture, 1000, c.rate, c.channels, c.mask));
  SetDefaults(eCapture, L"{mic}");
  StartCapture(true);
  SleepMs(700);
  capturer_->Stop();
  const int64_t stoppedAt = NowUs();

  EXPECT_EQ(capturer_->sampleRate, c.rate);
  EXPECT_EQ(capturer_->channels, c.channels);
  EXPECT_EQ(static_cast<uint64_t>(capturer_->channelLayout), c.layout);
  const std::vector<FakeStreamRecord> streams = FakeAudioSystem::Get().Streams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].endpoint, L"{mic}");
  EXPECT_EQ(streams[0].flags & AUDCLNT_STREAMFLAGS_LOOPBACK, 0u);
  ExpectHealthyFrames(collector_, *capturer_, 4);
  ExpectRunCovered(collector_, *capturer_, stoppedAt);
  const int64_t last = collector_.LastPts();
  for (int channel : {0, c.channels - 1}) {
    EXPECT_NEAR(Level(1000, last - 500 * kMs, last, channel), 0.5, 0.02) << "channel " << channel;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, MixFormatTest,
    testing::Values(FormatCase{"Stereo48k", 48000, 2, 0x3, 0x3}, FormatCase{"Stereo44k1", 44100, 2, 0x3, 0x3},
                    FormatCase{"FivePointOneBack", 48000, 6, 0x3F, 0x3F},
                    FormatCase{"FivePointOneSide", 48000, 6, 0x60F, 0x60F},
                    FormatCase{"TwoPointOne", 48000, 3, 0x0B, 0x0B},
                    // Headsets in hands-free mode, and studio devices.
                    FormatCase{"Mono16k", 16000, 1, 0x4, 0x4}, FormatCase{"Mono8k", 8000, 1, 0x4, 0x4},
                    FormatCase{"Stereo96k", 96000, 2, 0x3, 0x3}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// System sound is the loopback of the default console render endpoint,
// which delivers only while something plays there: the capturer's silent
// stream on the same endpoint keeps it delivering, with frames flagged
// silent and never written.
TEST_F(ScriptedTest, LoopbackIsOpenedOnTheRenderEndpointAndKeptAliveByTheSilentStream) {
  FakeAudioSystem& system = FakeAudioSystem::Get();
  system.AddEndpoint(Endpoint(L"{speaker}", L"Speakers", eRender, 440));
  system.AddEndpoint(Endpoint(L"{mic}", L"Microphone", eCapture, 1000));
  SetDefaults(eRender, L"{speaker}");
  SetDefaults(eCapture, L"{mic}");
  StartCapture(false);
  const int64_t started = NowUs();
  const int packetsAtStart = system.PacketsTaken(L"{speaker}");
  SleepMs(1200);
  const int packets = system.PacketsTaken(L"{speaker}") - packetsAtStart;
  const int64_t ran = NowUs() - started;
  capturer_->Stop();
  const int64_t stoppedAt = NowUs();

  const std::vector<FakeStreamRecord> streams = system.Streams();
  ASSERT_EQ(streams.size(), 2u);
  for (const FakeStreamRecord& stream : streams) EXPECT_EQ(stream.endpoint, L"{speaker}");
  const auto loopback = std::find_if(streams.begin(), streams.end(), [](const FakeStreamRecord& s) { return !s.render; });
  ASSERT_NE(loopback, streams.end());
  EXPECT_NE(loopback->flags & AUDCLNT_STREAMFLAGS_LOOPBACK, 0u);
  EXPECT_NE(loopback->flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0u);
  // One packet per 10 ms all along: the silent stream never ran dry.
  std::cout << packets << " loopback packets in " << ran / kMs << " ms" << std::endl;
  EXPECT_GE(packets, ran / (10 * kMs) - 10);
  EXPECT_GT(system.FramesRendered(L"{speaker}"), 48000);
  EXPECT_EQ(system.LoudFramesRendered(L"{speaker}"), 0);
  EXPECT_EQ(system.OpenStreams(L"{speaker}"), 0);
  EXPECT_FALSE(log_.Contains("WASAPI: lost the device"));
  EXPECT_FALSE(log_.Contains("WASAPI: the device has delivered nothing"));
  ExpectHealthyFrames(collector_, *capturer_, 4);
  ExpectRunCovered(collector_, *capturer_, stoppedAt);
  const int64_t last = collector_.LastPts();
  EXPECT_NEAR(Level(440, last - 1000 * kMs, last), 0.5, 0.02);
}

struct FlagCase {
  const char* name;
  FakeEndpointScript script;
  // Longest run of zero samples after the tone began, in ms.
  int minZeroMs;
  int maxZeroMs;
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class PacketFlagTest : public ScriptedTest, public testing::WithParamInterface<FlagCase> {};

std::set<int> Range(int from, int to) {
  std::set<int> numbers;
  for (int i = from; i < to; ++i) numbers.insert(i);
  return numbers;
}

// A packet flagged silent comes out as zeros (its buffer, loud noise
// here, is not read); packets the device lost leave silence in their time
// and the timeline goes on; a wrong time stamp flagged as such does not
// move the packet.
TEST_P(PacketFlagTest, FlagsKeepTheTimelineAndTheContent) {
  const FlagCase& c = GetParam();
  FakeEndpointSetup microphone = Endpoint(L"{mic}", L"Microphone", eCapture, 1000);
  microphone.script = c.script;
  FakeAudioSystem::Get().AddEndpoint(microphone);
  SetDefaults(eCapture, L"{mic}");
  StartCapture(true);
  SleepMs(1200);
  capturer_->Stop();
  const int64_t stoppedAt = NowUs();

  ExpectHealthyFrames(collector_, *capturer_, 4);
  ExpectRunCovered(collector_, *capturer_, stoppedAt);
  const std::vector<float> samples = collector_.Samples(0, INT64_MAX);
  float loudest = 0;
  size_t longestZeros = 0;
  size_t zeros = 0;
  bool toneBegan = false;
  for (float sample : samples) {
    loudest = std::max(loudest, std::fabs(sample));
    if (sample != 0.0f) toneBegan = true;
    zeros = sample == 0.0f && toneBegan ? zeros + 1 : 0;
    longestZeros = std::max(longestZeros, zeros);
  }
  // Every frame of every packet taken from the device is in the capture,
  // but those of packets flagged silent, which are zeros.
  size_t toneFrames = 0;
  for (float sample : samples) toneFrames += sample != 0.0f ? 1 : 0;
  const int packets = FakeAudioSystem::Get().PacketsTaken(L"{mic}");
  // (Less the stream's very first sample, sin(0), and a packet taken at the
  // moment of the stop.)
  const size_t expected = static_cast<size_t>(packets - static_cast<int>(c.script.silent.size())) * 480;
  EXPECT_LE(toneFrames, expected);
  EXPECT_GE(toneFrames + 481, expected);
  const int64_t zeroMs = static_cast<int64_t>(longestZeros) * 1000 / capturer_->sampleRate;
  std::cout << "longest silence " << zeroMs << " ms, loudest sample " << loudest << std::endl;
  EXPECT_LE(loudest, 0.51f) << "a silent packet's buffer was read";
  EXPECT_GE(zeroMs, c.minZeroMs);
  EXPECT_LE(zeroMs, c.maxZeroMs);
  const int64_t last = collector_.LastPts();
  EXPECT_NEAR(Level(1000, last - 300 * kMs, last), 0.5, 0.02);
}

FakeEndpointScript Silent(std::set<int> packets) {
  FakeEndpointScript script;
  script.silent = std::move(packets);
  return script;
}

FakeEndpointScript Lost(std::set<int> packets) {
  FakeEndpointScript script;
  script.lost = std::move(packets);
  return script;
}

FakeEndpointScript BadStamps(std::set<int> packets) {
  FakeEndpointScript script;
  script.timestampError = std::move(packets);
  return script;
}

INSTANTIATE_TEST_SUITE_P(
    Packets, PacketFlagTest,
    testing::Values(FlagCase{"SilentPacketsAreZeros", Silent(Range(30, 40)), 95, 105},
                    FlagCase{"LostPacketsLeaveTheirTimeSilent", Lost(Range(40, 50)), 60, 120},
                    FlagCase{"FlaggedTimeStampsAreNotTrusted", BadStamps(Range(20, 80)), 0, 1},
                    FlagCase{"Clean", FakeEndpointScript{}, 0, 1}),
    [](const testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

// A device invalidated while it is captured (pulled out): the time goes on
// as silence, and capture resumes on the new default device, all on one
// timeline without a hole.
TEST_F(ScriptedTest, InvalidatedDeviceLeavesNoHoleInTheTimeline) {
  FakeAudioSystem& system = FakeAudioSystem::Get();
  system.AddEndpoint(Endpoint(L"{usb}", L"USB microphone", eCapture, 1000));
  system.AddEndpoint(Endpoint(L"{builtin}", L"Built-in microphone", eCapture, 660, 44100, 2));
  SetDefaults(eCapture, L"{usb}");
  StartCapture(true);
  SleepMs(500);
  const int64_t lostAt = NowUs();
  SetDefaults(eCapture, L"{builtin}");  // what the system makes the default once the device is gone
  system.Invalidate(L"{usb}");
  const bool moved = WaitFor([&] { return system.PacketsTaken(L"{builtin}") > 30; }, 5000);
  SleepMs(300);
  capturer_->Stop();
  const int64_t stoppedAt = NowUs();

  ASSERT_TRUE(moved) << "capture did not go on on the new default device";
  EXPECT_TRUE(log_.Contains("WASAPI: lost the device"));
  EXPECT_TRUE(log_.Contains("WASAPI: the device is back"));
  EXPECT_EQ(system.OpenStreams(L"{usb}"), 0);
  EXPECT_EQ(system.OpenStreams(L"{builtin}"), 0);
  ExpectHealthyFrames(collector_, *capturer_, 4);
  ExpectRunCovered(collector_, *capturer_, stoppedAt);
  EXPECT_EQ(capturer_->sampleRate, 48000);  // the capture keeps its format
  EXPECT_NEAR(Level(1000, lostAt - 400 * kMs, lostAt - 50 * kMs), 0.5, 0.02);
  const int64_t last = collector_.LastPts();
  EXPECT_NEAR(Level(660, last - 250 * kMs, last), 0.5, 0.03);
}

// With a headset plugged in, the default console and communications
// microphones differ: the microphone named (the one the program shows and
// asks for) is the one recorded.
TEST_F(ScriptedTest, TheMicrophoneRecordedIsTheOneNamed) {
  FakeAudioSystem& system = FakeAudioSystem::Get();
  system.AddEndpoint(Endpoint(L"{desk}", L"Desk microphone", eCapture, 1000));
  system.AddEndpoint(Endpoint(L"{headset}", L"Headset microphone", eCapture, 660, 16000, 1, 0x4));
  system.SetDefault(eCapture, eConsole, L"{desk}");
  system.SetDefault(eCapture, eMultimedia, L"{desk}");
  system.SetDefault(eCapture, eCommunications, L"{headset}");
  std::string id, name;
  ASSERT_EQ(GetDefaultMicrophone(id, name), 0);
  StartCapture(true);
  SleepMs(500);
  capturer_->Stop();

  // The console role (a communications stream would make Windows turn the
  // other sounds down, which system sound would then record).
  EXPECT_EQ(name, "Desk microphone");
  EXPECT_EQ(id, "{desk}");
  const std::vector<FakeStreamRecord> streams = system.Streams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].endpoint, L"{desk}");
  EXPECT_TRUE(log_.Contains(google::GLOG_INFO, "WASAPI: opened \"" + name + "\""));
  const int64_t last = collector_.LastPts();
  EXPECT_NEAR(Level(1000, last - 300 * kMs, last), 0.5, 0.03);
  EXPECT_LT(Level(660, last - 300 * kMs, last), 0.01);
}

struct ComCase {
  const char* name;
  bool comFirst;   // the thread has COM before the capturer is made
  DWORD model;     // in this model
};

void PrintTo(const ComCase& c, std::ostream* os) { *os << c.name; }

class ComStateTest : public ScriptedTest, public testing::WithParamInterface<ComCase> {};

// A capturer made on a thread that has COM already (the program's GUI
// thread has it in the single-threaded model, a worker may have the
// multithreaded one) logs no error and works; so does one on a thread
// without COM. The thread's last error is not COM's result.
TEST_P(ComStateTest, CapturerWorksAndLogsNoErrorWhateverComStateItFinds) {
  const ComCase& c = GetParam();
  FakeAudioSystem::Get().AddEndpoint(Endpoint(L"{mic}", L"Microphone", eCapture, 1000));
  SetDefaults(eCapture, L"{mic}");
  std::vector<std::string> errors;
  bool initialized = false;
  uint64_t samples = 0;
  std::thread thread([&] {
    const HRESULT com = c.comFirst ? CoInitializeEx(nullptr, c.model) : E_FAIL;
    SetLastError(ERROR_ACCESS_DENIED);
    {
      LogCapture log;
      WASAPIAudioCapturer capturer;
      errors = log.Messages(google::GLOG_ERROR);
      // The thread's apartment, new or not, hands out the doubles.
      FakeAudioSystem::Registration registration;
      FrameCollector collector;
      collector.Attach(capturer, 0);
      if (capturer.Init("Microphone", "{mic}", true) && capturer.Start()) {
        WaitFor([&] { return collector.TotalSamples() > 4800; }, 3000);
      }
      initialized = capturer.initialized;
      samples = collector.TotalSamples();
      capturer.Stop();
    }
    if (SUCCEEDED(com)) CoUninitialize();
  });
  thread.join();
  for (const std::string& error : errors) ADD_FAILURE() << "logged: " << error;
  EXPECT_TRUE(initialized);
  EXPECT_GT(samples, 4800u);
}

INSTANTIATE_TEST_SUITE_P(
    Threads, ComStateTest,
    testing::Values(ComCase{"NoComYet", false, 0}, ComCase{"SingleThreadedAlready", true, COINIT_APARTMENTTHREADED},
                    ComCase{"MultithreadedAlready", true, COINIT_MULTITHREADED}),
    [](const testing::TestParamInfo<ComCase>& info) { return std::string(info.param.name); });

struct ChangeCase {
  const char* name;
  bool input;  // the capturer's kind
  EDataFlow flow;
  ERole role;
  int restarts;  // per change
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class DefaultChangeTest : public ScriptedTest, public testing::WithParamInterface<ChangeCase> {};

// Each change of the capturer's own default, sent from the audio
// service's thread, restarts it exactly once, on the new device; other
// changes leave it where it is.
TEST_P(DefaultChangeTest, EachChangeOfTheOwnDefaultRestartsOnce) {
  const ChangeCase& c = GetParam();
  FakeAudioSystem& system = FakeAudioSystem::Get();
  system.AddEndpoint(Endpoint(L"{mic-a}", L"Microphone A", eCapture, 1000));
  system.AddEndpoint(Endpoint(L"{mic-b}", L"Microphone B", eCapture, 660));
  system.AddEndpoint(Endpoint(L"{speaker-a}", L"Speaker A", eRender, 440));
  system.AddEndpoint(Endpoint(L"{speaker-b}", L"Speaker B", eRender, 880));
  SetDefaults(eCapture, L"{mic-a}");
  SetDefaults(eRender, L"{speaker-a}");
  StartCapture(c.input);
  ASSERT_EQ(system.NotificationClients(), 1);
  const wchar_t* const first = c.input ? L"{mic-a}" : L"{speaker-a}";
  const wchar_t* const second = c.input ? L"{mic-b}" : L"{speaker-b}";
  const wchar_t* const targets[2] = {c.flow == eCapture ? L"{mic-b}" : L"{speaker-b}",
                                     c.flow == eCapture ? L"{mic-a}" : L"{speaker-a}"};
  for (int change = 0; change < 2; ++change) {
    SCOPED_TRACE("change " + std::to_string(change + 1));
    // A followed change makes the new device the default in every role,
    // so the capture must end on it whichever role it follows.
    if (c.restarts > 0) SetDefaults(c.flow, targets[change]);
    system.ChangeDefault(c.flow, c.role, targets[change]);
    const int expected = c.restarts * (change + 1);
    WaitFor([&] { return capturer_->restarts.load() >= expected; }, 3000);
    SleepMs(500);  // no second restart for the same change
    EXPECT_EQ(capturer_->restarts.load(), expected);
    const wchar_t* const now = c.restarts > 0 && change == 0 ? second : first;  // ignored: stays
    const int before = system.PacketsTaken(now);
    EXPECT_TRUE(WaitFor([&] { return system.PacketsTaken(now) > before + 10; }, 2000)) << "not capturing";
    EXPECT_EQ(system.OpenStreams(now == first ? second : first), 0);
  }
  capturer_->Stop();
  EXPECT_EQ(system.NotificationClients(), 0);
  ExpectHealthyFrames(collector_, *capturer_, 4);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DefaultChangeTest,
    testing::Values(ChangeCase{"LoopbackFollowsConsoleRender", false, eRender, eConsole, 1},
                    ChangeCase{"LoopbackIgnoresCommunicationsRender", false, eRender, eCommunications, 0},
                    ChangeCase{"LoopbackIgnoresCapture", false, eCapture, eConsole, 0},
                    ChangeCase{"MicrophoneFollowsConsoleCapture", true, eCapture, eConsole, 1},
                    ChangeCase{"MicrophoneIgnoresCommunicationsCapture", true, eCapture, eCommunications, 0},
                    ChangeCase{"MicrophoneIgnoresRender", true, eRender, eConsole, 0},
                    ChangeCase{"MicrophoneIgnoresMultimediaCapture", true, eCapture, eMultimedia, 0}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

}  // namespace
