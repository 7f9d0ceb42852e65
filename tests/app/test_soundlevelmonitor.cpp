// The level meters' streams against the test desktop's sound server (and
// under Wine through WASAPI and winepulse): a tone into the virtual
// microphone is reported at its level within a deadline, silence at the
// floor, reports come every 50 ms and no more often, nothing is reported
// while inactive, a microphone that stops delivering falls to the floor,
// and the device is named as the system names it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/soundlevelmonitor.h"
#include "core/appsettings.h"
#include "microphonefeed.h"

namespace {

constexpr float kToneAmplitude = 0.5f;  // -6 dBFS
constexpr float kHeardDb = -12.0f;
// A stream newly opened on an idle device of the test's sound server may
// take up to 2 s to deliver; under Wine the tone player buffers 2 s more.
constexpr int kToneDeadlineMs = 8000;

// Runs the event loop until done() holds or the time is up.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
  return true;
}

void Pump(int ms) {
  PumpUntil([] { return false; }, ms);
}

class SoundLevelMonitorTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(feed_.Prepare()) << "no virtual microphone on this desktop";
    QObject::connect(&monitor_, &SoundLevelMonitor::levelChanged,
                     [this](SoundSource source, const SoundLevel& level) {
                       reports_[static_cast<int>(source)].push_back(level.peakDb);
                     });
  }

  std::vector<float>& Reports(SoundSource source) { return reports_[static_cast<int>(source)]; }

  MicrophoneFeed feed_{1000, kToneAmplitude};
  SoundLevelMonitor monitor_;
  std::vector<float> reports_[kSoundSourceCount];
};

TEST_F(SoundLevelMonitorTest, ToneIsReportedAtItsLevelAndSilenceAtTheFloor) {
  monitor_.SetSources(Microphone);
  monitor_.SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return Reports(SoundSource::Microphone).size() >= 20; }, 5000))
      << "reports: " << Reports(SoundSource::Microphone).size();
  const std::vector<float>& quiet = Reports(SoundSource::Microphone);
  EXPECT_EQ(*std::max_element(quiet.end() - 10, quiet.end()), kSilenceDb) << "silence";
  EXPECT_TRUE(Reports(SoundSource::System).empty()) << "system sound is not watched";

  ASSERT_TRUE(feed_.Start());
  EXPECT_TRUE(PumpUntil([&] { return !Reports(SoundSource::Microphone).empty() &&
                                     Reports(SoundSource::Microphone).back() > kHeardDb; },
                        kToneDeadlineMs))
      << "the last report: " << Reports(SoundSource::Microphone).back() << " dB";
  Pump(500);
  const std::vector<float>& loud = Reports(SoundSource::Microphone);
  const float quietest = *std::min_element(loud.end() - 5, loud.end());
  const float loudest = *std::max_element(loud.end() - 5, loud.end());
  EXPECT_GT(quietest, kHeardDb);
  EXPECT_LT(loudest, -4.5f) << "a -6 dB tone";
  feed_.Stop();
}

TEST_F(SoundLevelMonitorTest, BothSourcesReportEveryFiftyMillisecondsAndNothingWhileInactive) {
  monitor_.SetSources(MicrophoneAndSystemSound);
  monitor_.SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return Reports(SoundSource::Microphone).size() >= 5; }, 5000));
  for (auto& reports : reports_) reports.clear();
  QElapsedTimer timer;
  timer.start();
  Pump(2000);
  const double seconds = timer.elapsed() / 1000.0;
  for (SoundSource source : {SoundSource::System, SoundSource::Microphone}) {
    const double perSecond = Reports(source).size() / seconds;
    std::printf("[ figure ] source %d: %.1f reports a second\n", static_cast<int>(source), perSecond);
    EXPECT_LE(perSecond, 21.0);
    EXPECT_GE(perSecond, 10.0);
  }

  monitor_.SetActive(false);
  EXPECT_FALSE(monitor_.IsActive());
  Pump(200);  // a report already on its way
  for (auto& reports : reports_) reports.clear();
  Pump(500);
  EXPECT_TRUE(Reports(SoundSource::System).empty());
  EXPECT_TRUE(Reports(SoundSource::Microphone).empty());

  monitor_.SetSources(None);
  monitor_.SetActive(true);
  Pump(500);
  EXPECT_TRUE(Reports(SoundSource::System).empty()) << "no sound chosen";
  EXPECT_TRUE(Reports(SoundSource::Microphone).empty()) << "no sound chosen";
}

#ifndef _WIN32
// PipeWire's pulse server, which goes on running a suspended source that
// has streams.
bool OnPipeWire() {
  QProcess pactl;
  pactl.start("pactl", {"info"});
  return pactl.waitForFinished(5000) && QString::fromUtf8(pactl.readAllStandardOutput()).contains("PipeWire");
}

// The server's microphone ("mic", the test desktop's remap of micsink's
// monitor) suspended or resumed: while it is, its streams get no samples.
bool SuspendMicrophone(bool suspend) {
  QProcess pactl;
  pactl.start("pactl", {"suspend-source", "mic", suspend ? "1" : "0"});
  return pactl.waitForFinished(5000) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
}

// A stream that stops delivering is not shown at its last level for ever
// (nor does it stop the reports): reports go on every 50 ms and fall to
// the floor; when the device delivers again the tone is back.
TEST_F(SoundLevelMonitorTest, AMicrophoneThatStopsDeliveringFallsToTheFloor) {
  if (OnPipeWire()) GTEST_SKIP() << "PipeWire does not suspend a source its streams read";
  monitor_.SetSources(Microphone);
  monitor_.SetActive(true);
  ASSERT_TRUE(feed_.Start());
  std::vector<float>& reports = Reports(SoundSource::Microphone);
  ASSERT_TRUE(PumpUntil([&] { return !reports.empty() && reports.back() > kHeardDb; }, kToneDeadlineMs))
      << "no tone";
  ASSERT_TRUE(SuspendMicrophone(true));
  struct Resume {
    ~Resume() { SuspendMicrophone(false); }  // whatever fails below
  } resume;
  const size_t before = reports.size();
  QElapsedTimer timer;
  timer.start();
  EXPECT_TRUE(PumpUntil([&] { return reports.back() == kSilenceDb; }, 2000))
      << "the last report: " << reports.back() << " dB";
  const qint64 fell = timer.elapsed();
  Pump(300);
  std::printf("[ figure ] suspended microphone at the floor after %lld ms\n", static_cast<long long>(fell));
  EXPECT_GE(reports.size() - before, static_cast<size_t>(timer.elapsed() / 1000.0 * 10)) << "reports went on";
  EXPECT_EQ(*std::max_element(reports.end() - 5, reports.end()), kSilenceDb);
  ASSERT_TRUE(SuspendMicrophone(false));
  EXPECT_TRUE(PumpUntil([&] { return reports.back() > kHeardDb; }, kToneDeadlineMs))
      << "resumed: the last report: " << reports.back() << " dB";
  feed_.Stop();
}
#endif

TEST_F(SoundLevelMonitorTest, NamesTheMicrophoneAsTheSystemDoes) {
  QString named;
  bool answered = false;
  QObject::connect(&monitor_, &SoundLevelMonitor::deviceNamed, [&](SoundSource source, const QString& name) {
    EXPECT_EQ(source, SoundSource::Microphone);
    named = name;
    answered = true;
  });
  monitor_.RequestDeviceName(SoundSource::Microphone);
  ASSERT_TRUE(PumpUntil([&] { return answered; }, 5000));
  EXPECT_TRUE(named.contains("VirtualMicrophone")) << named.toStdString();
}

}  // namespace
