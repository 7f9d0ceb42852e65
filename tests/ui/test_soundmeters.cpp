// The record page's sound meters against the test desktop's PulseAudio: a
// meter for each source of the sound choice, a tone into the virtual
// microphone moves its meter and silence leaves it at the bottom, a click
// names the device, the level stream goes away while the page cannot be
// seen and comes back when it can, and the meters go on while a recording
// runs, whose file holds the tone. The meters are read as screen readers
// read them (the accessible value) and as the widget tells.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QComboBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <algorithm>
#include <string>
#include <vector>

#include "app/soundlevelmonitor.h"
#include "capture/pulse/pulsetestsupport.h"
#include "core/appsettings.h"
#include "mainwindow.h"
#include "mainwindowfixture.h"
#include "soundmeter.h"
#include "support/mediaprobe.h"
#include "support/signal.h"
#include "uitesthelpers.h"

namespace {

constexpr int kStreamDeadlineMs = 5000;
constexpr int kLevelDeadlineMs = 3000;
// A stream newly opened on a device of the test's sound server may take up
// to 2 s to deliver, after its opening on a busy machine.
constexpr int kOpenedDeadlineMs = 8000;
constexpr float kToneAmplitude = 0.5f;  // -6 dBFS
constexpr float kHeardDb = -12.0f;

// The level streams the server lists ("Quillon level meter").
int LevelStreams() {
  QProcess pactl;
  pactl.start("pactl", {"list", "source-outputs"});
  if (!pactl.waitForFinished(5000)) return -1;
  return QString::fromUtf8(pactl.readAllStandardOutput()).count("media.name = \"Quillon level meter\"");
}

// What a screen reader reads of the meter.
double AccessibleValue(SoundMeter* meter) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(meter);
  if (accessible == nullptr || accessible->valueInterface() == nullptr) return 1.0;  // above any level
  return accessible->valueInterface()->currentValue().toDouble();
}

class SoundMetersTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    AppSettings::Instance().SetRecordAudio(Microphone);
    AppSettings::Instance().SetHideWhenClose(true);
  }

  SoundMeter* MicMeter() const { return window_->Meter(SoundSource::Microphone); }
  SoundMeter* SystemMeter() const { return window_->Meter(SoundSource::System); }

  // The peaks the monitor reports for the microphone over `ms`; `times`,
  // when given, gets the milliseconds since the start at which each came.
  std::vector<float> MicPeaksDuring(int ms, std::vector<qint64>* times = nullptr) {
    std::vector<float> peaks;
    QElapsedTimer clock;
    clock.start();
    const QMetaObject::Connection connection = QObject::connect(
        window_->LevelMonitor(), &SoundLevelMonitor::levelChanged, [&](SoundSource source, const SoundLevel& level) {
          if (source != SoundSource::Microphone) return;
          peaks.push_back(level.peakDb);
          if (times != nullptr) times->push_back(clock.elapsed());
        });
    QTest::qWait(ms);
    QObject::disconnect(connection);
    return peaks;
  }

  bool WaitForStreams(int count) { return WaitFor([&] { return LevelStreams() == count; }, kStreamDeadlineMs); }
};

struct ChoiceCase {
  unsigned recordAudio;
  bool system;
  bool microphone;
};

TEST_F(SoundMetersTest, EachSourceOfTheSoundChoiceHasAMeterAndAStream) {
  MainWindow* window = Open();
  auto* choice = Child<QComboBox>("comboBox_audio");
  const ChoiceCase cases[] = {{SystemSound, true, false},
                               {MicrophoneAndSystemSound, true, true},
                               {None, false, false},
                               {Microphone, false, true}};
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.recordAudio);
    choice->setCurrentIndex(choice->findData(c.recordAudio));
    EXPECT_EQ(SystemMeter()->isVisible(), c.system);
    EXPECT_EQ(MicMeter()->isVisible(), c.microphone);
    const int streams = int{c.system} + int{c.microphone};
    EXPECT_TRUE(WaitForStreams(streams)) << "level streams: " << LevelStreams() << ", expected " << streams;
  }
  // The meters stand inside the page, side by side, whatever the language.
  choice->setCurrentIndex(choice->findData(MicrophoneAndSystemSound));
  const QRect page = window->findChild<QWidget*>("widget")->rect();
  EXPECT_TRUE(page.contains(SystemMeter()->geometry()));
  EXPECT_TRUE(page.contains(MicMeter()->geometry()));
  EXPECT_FALSE(SystemMeter()->geometry().intersects(MicMeter()->geometry()));
}

TEST_F(SoundMetersTest, ToneIntoTheMicrophoneMovesItsMeterAndSilenceLeavesItAtTheBottom) {
  Open();
  ASSERT_TRUE(WaitForStreams(1));
  // Silence: a second of reports, all at the floor.
  const std::vector<float> quiet = MicPeaksDuring(1000);
  ASSERT_GE(quiet.size(), 10u) << "the monitor reports every 50 ms";
  EXPECT_EQ(*std::max_element(quiet.begin(), quiet.end()), kSilenceDb);
  EXPECT_EQ(MicMeter()->Level().peakDb, kSilenceDb);
  EXPECT_EQ(AccessibleValue(MicMeter()), kSilenceDb);

  TonePlayer tone("micsink", 1000, kToneAmplitude);
  ASSERT_TRUE(tone.Start());
  ASSERT_TRUE(tone.WaitUntilFlowing());
  EXPECT_TRUE(WaitFor([&] { return AccessibleValue(MicMeter()) > kHeardDb; }, kLevelDeadlineMs))
      << "the meter reads " << AccessibleValue(MicMeter()) << " dB";
  EXPECT_NEAR(MicMeter()->Level().peakDb, -6.0, 1.5);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(MicMeter());
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::ProgressBar);
  EXPECT_EQ(accessible->text(QAccessible::Name), MicMeter()->Name());
  EXPECT_TRUE(accessible->text(QAccessible::Value).endsWith(" dB"));
  EXPECT_FALSE(SystemMeter()->isVisible());

  tone.Stop();
  EXPECT_TRUE(WaitFor([&] { return MicMeter()->Level().peakDb == kSilenceDb; }, kLevelDeadlineMs))
      << "after the tone the meter reads " << MicMeter()->Level().peakDb << " dB";
}

TEST_F(SoundMetersTest, ClickingAMeterNamesItsDeviceInATipThatCloses) {
  Open();
  QTest::mouseClick(MicMeter(), Qt::LeftButton);
  // Answered once the device the window opened at its showing is open.
  EXPECT_TRUE(WaitFor([] { return QToolTip::isVisible() && QToolTip::text().contains("VirtualMicrophone"); },
                      kOpenedDeadlineMs))
      << "tip: " << QToolTip::text().toStdString();
  EXPECT_EQ(MicMeter()->Device(), "VirtualMicrophone");
  EXPECT_TRUE(WaitFor([] { return !QToolTip::isVisible(); }, SoundMeter::kDeviceTipMs + 3000));
}

TEST_F(SoundMetersTest, TheStreamStopsWhileThePageCannotBeSeen) {
  MainWindow* window = Open();
  ASSERT_TRUE(WaitForStreams(1));

  window->hide();
  EXPECT_TRUE(WaitForStreams(0)) << "hidden";
  window->show();
  EXPECT_TRUE(WaitForStreams(1)) << "shown again";

  window->onButtonCloseClicked();  // into the tray
  ASSERT_TRUE(WaitFor([&] { return !window->isVisible(); }));
  EXPECT_TRUE(WaitForStreams(0)) << "closed to the tray";
  window->show();
  EXPECT_TRUE(WaitForStreams(1)) << "back from the tray";

  window->showMinimized();
  EXPECT_TRUE(WaitForStreams(0)) << "minimised";
  window->showNormal();
  EXPECT_TRUE(WaitForStreams(1)) << "shown again after minimised";

  auto* sidebar = Child<QListWidget>("listWidget_sidebar");
  sidebar->setCurrentRow(1);
  EXPECT_TRUE(WaitForStreams(0)) << "list page";
  sidebar->setCurrentRow(0);
  EXPECT_TRUE(WaitForStreams(1)) << "record page";
}

TEST_F(SoundMetersTest, MetersGoOnWhileRecordingAndTheFileHoldsTheTone) {
  MainWindow* window = Open();
  ASSERT_TRUE(WaitForStreams(1));
  TonePlayer tone("micsink", 1000, kToneAmplitude);
  ASSERT_TRUE(tone.Start());
  ASSERT_TRUE(tone.WaitUntilFlowing());
  QTest::mouseClick(Child<QPushButton>("pushButton"), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return window->RecordState() == RecordingState::Recording; }, 10000));

  std::vector<qint64> times;
  const std::vector<float> peaks = MicPeaksDuring(2000, &times);
  std::string sequence;
  for (size_t i = 0; i < peaks.size(); ++i) sequence += " " + std::to_string(times[i]) + ":" + std::to_string(peaks[i]);
  EXPECT_GE(peaks.size(), 20u) << "reports while recording";
  const long heard = std::count_if(peaks.begin(), peaks.end(), [](float peak) { return peak > kHeardDb; });
  // Every report: a stream that is late or reconfigured while the
  // recording's own opens does not read as silence.
  EXPECT_EQ(heard, static_cast<long>(peaks.size())) << "reports with the tone (ms:dB):" << sequence;
  EXPECT_EQ(LevelStreams(), 1) << "the recording has its own stream";

  window->StopRecord();
  ASSERT_TRUE(WaitFor([&] { return !window->IsRecording(); }, 15000)) << "the file was not finished";
  // The new recording is shown on the list page, where no meter is seen;
  // back on the record page they go on.
  EXPECT_TRUE(WaitForStreams(0)) << "list page with the new recording";
  Child<QListWidget>("listWidget_sidebar")->setCurrentRow(0);
  EXPECT_TRUE(WaitForStreams(1)) << "record page after the recording";
  EXPECT_TRUE(WaitFor([&] { return MicMeter()->Level().peakDb > kHeardDb; }, kOpenedDeadlineMs))
      << "the reopened meter reads " << MicMeter()->Level().peakDb << " dB";
  tone.Stop();

  int rate = 0;
  const std::vector<std::vector<float>> audio = DecodeAudio(window->OutputPath().toStdString(), &rate);
  ASSERT_FALSE(audio.empty()) << "no sound in " << window->OutputPath().toStdString();
  ASSERT_GT(audio[0].size(), static_cast<size_t>(rate));
  // The middle second: the tone at its level.
  const size_t middle = audio[0].size() / 2;
  const std::vector<float> part(audio[0].begin() + static_cast<long>(middle - rate / 2),
                                audio[0].begin() + static_cast<long>(middle + rate / 2));
  EXPECT_NEAR(ToneLevel(part, rate, 1000), kToneAmplitude, 0.1);
}

}  // namespace
