// The recording's state in view while the window is away: the tray icon
// from the start, its pictures, tool tip and menu, the record page's size
// and pause texts, a click on the icon that brings the window back, and
// the countdown before a start (on the screen, not in the file, cancelled
// by Esc and by the stop hot key).

#include <gtest/gtest.h>

#include <QAction>
#include <QDateTime>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "app/globalhotkey.h"
#include "app/recordingsmodel.h"
#include "core/appsettings.h"
#include "countdownwindow.h"
#include "regiondisplaydlg.h"
#include "regionrecorddialog.h"
#include "mainwindow.h"
#include "mainwindowfixture.h"
#include "shadowmenu.h"
#include "support/logcapture.h"
#include "support/mediaprobe.h"

namespace {

QImage GrabScreen(const QRect& area) {
  return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

// The share of the picture's pixels for which the test holds.
double Share(const QImage& picture, const std::function<bool(QColor)>& test) {
  if (picture.isNull()) return 0;
  long hits = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) hits += test(picture.pixelColor(x, y)) ? 1 : 0;
  }
  return double(hits) / (picture.width() * picture.height());
}

// The average colour of the picture's opaque pixels.
QColor Average(const QImage& picture) {
  double r = 0, g = 0, b = 0;
  long n = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      if (c.alpha() < 128) continue;
      r += c.red();
      g += c.green();
      b += c.blue();
      ++n;
    }
  }
  if (n == 0) return QColor();
  return QColor(int(r / n), int(g / n), int(b / n));
}

bool IsBackdropGreen(QColor c) { return c.green() > 160 && c.red() < 90 && c.blue() < 90; }
// The countdown's disc: dark ground, white digits, red ring.
bool IsCountdown(QColor c) {
  const bool dark = c.red() < 70 && c.green() < 70 && c.blue() < 70;
  const bool white = c.red() > 200 && c.green() > 200 && c.blue() > 200;
  const bool red = c.red() > 180 && c.green() < 110 && c.blue() < 110;
  return dark || white || red;
}
bool IsWhite(QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() > 200; }

void Press(const char* keys) { ASSERT_EQ(QProcess::execute("xdotool", {"key", keys}), 0) << keys; }

// The first frames of the file as pictures; empty when ffmpeg cannot
// decode them.
std::vector<QImage> FirstFrames(const QString& path, const QString& folder, int count) {
  const QString pattern = folder + "/frame%d.png";
  if (QProcess::execute("ffmpeg", {"-v", "error", "-y", "-i", path, "-frames:v", QString::number(count), pattern}) !=
      0) {
    return {};
  }
  std::vector<QImage> frames;
  for (int i = 1; i <= count; ++i) frames.emplace_back(QImage(folder + QString("/frame%1.png").arg(i)));
  return frames;
}

class RecordingStateTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    AppSettings& settings = AppSettings::Instance();
    settings.SetRecordAudio(3);       // no sound
    settings.SetRecordResolution(0);  // the screen's own size
    settings.SetHideWhenClose(true);
    settings.SetCountdownSeconds(0);
    settings.SetStartPauseHotKey(Qt::AltModifier, Qt::Key_9);
    settings.SetStopHotKey(Qt::ShiftModifier, Qt::Key_0);
  }
  void TearDown() override {
    AppSettings::Instance().SetCountdownSeconds(0);
    MainWindowFixture::TearDown();
  }

  bool WaitForState(RecordingState state, int timeout_ms = 10000) {
    return WaitFor([&] { return window_->RecordState() == state; }, timeout_ms);
  }
  QAction* TrayAction(int row) const { return window_->TrayMenu()->actions().at(row); }
  QString Text(const char* label) const { return Child<QLabel>(label)->text(); }
  QString Tip() const { return window_->TrayIcon()->toolTip(); }
  // What the tray shows on the screen.
  QColor TrayColour() const { return Average(GrabScreen(window_->TrayIcon()->geometry())); }
  QStringList Recordings() const { return QDir(folder_.path()).entryList({"*.mp4"}, QDir::Files); }
};

bool Reddish(QColor c) { return c.red() > c.green() + 60 && c.red() > c.blue() + 60; }
bool Orange(QColor c) { return c.red() > 180 && c.green() > 100 && c.green() < c.red() - 30 && c.blue() < 90; }
bool Greenish(QColor c) { return c.green() > c.red() + 30; }

// The icon sits in the tray (trayer) before anything happened, with the
// program's picture; recording and paused each show their own picture on
// the screen, the tool tip tells the time and size, and the tray menu
// starts, pauses, resumes and stops; the file it stopped decodes.
TEST_F(RecordingStateTest, TrayShowsTheRecordingAndItsMenuRunsIt) {
  ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "the test desktop has no tray";
  MainWindow* window = Open();
  QSystemTrayIcon* tray = window->TrayIcon();
  EXPECT_TRUE(tray->isVisible());
  ASSERT_TRUE(WaitFor([&] { return tray->geometry().width() > 0; })) << "the icon was not embedded in the tray";
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_TRUE(screen.contains(tray->geometry())) << "not on the screen";
  EXPECT_LT(tray->geometry().top(), 30) << "trayer sits on the top edge";
  ASSERT_TRUE(WaitFor([&] { return Greenish(TrayColour()); })) << "the program's picture is not in the tray";
  EXPECT_EQ(Tip(), "Quillon");
  EXPECT_EQ(Text("label_size"), "");
  EXPECT_EQ(Text("label_state"), "");
  EXPECT_FALSE(TrayAction(2)->isEnabled()) << "nothing to stop";

  // Started from the tray menu, with the window hidden to the tray.
  window->onButtonCloseClicked();
  ASSERT_TRUE(WaitFor([&] { return !window->isVisible(); }));
  EXPECT_EQ(TrayAction(1)->text(), "开始录制");
  TrayAction(1)->trigger();
  ASSERT_TRUE(WaitForState(RecordingState::Recording)) << "the tray's start did not start";
  EXPECT_TRUE(WaitFor([&] { return Reddish(TrayColour()); })) << "no recording picture in the tray: " << TrayColour().name().toStdString();
  GrabScreen(tray->geometry()).save(ScreenshotPath("tray-recording.png"));
  EXPECT_EQ(TrayAction(1)->text(), "暂停录制");
  EXPECT_TRUE(TrayAction(2)->isEnabled());

  // Time and size: the tool tip and the record page say what the file is.
  ASSERT_TRUE(WaitFor([&] { return Tip().contains("录制中 00:00:02"); }, 4000)) << Tip().toStdString();
  ASSERT_TRUE(WaitFor([&] { return window->Controller()->Progress().fileBytes > 0; }, 4000)) << "no size read";
  const RecordingProgress progress = window->Controller()->Progress();
  const QString size = RecordingsModel::SizeText(progress.fileBytes);
  EXPECT_EQ(Tip(), QString("Quillon\n录制中 %1  %2").arg(RecordingsModel::DurationText(progress.elapsedSeconds), size));
  EXPECT_EQ(Text("label_size"), size);
  EXPECT_EQ(Text("label_duration"), RecordingsModel::DurationText(progress.elapsedSeconds));
  EXPECT_LE(progress.fileBytes, QFileInfo(window->OutputPath()).size()) << "more than the file holds";
  EXPECT_EQ(Text("label_state"), "");

  // Paused from the tray: its own picture, "已暂停" on the page and in the tip.
  TrayAction(1)->trigger();
  ASSERT_TRUE(window->IsPaused());
  EXPECT_TRUE(WaitFor([&] { return Orange(TrayColour()); })) << "no paused picture in the tray: " << TrayColour().name().toStdString();
  GrabScreen(tray->geometry()).save(ScreenshotPath("tray-paused.png"));
  EXPECT_EQ(TrayAction(1)->text(), "继续录制");
  EXPECT_EQ(Text("label_state"), "已暂停");
  EXPECT_TRUE(Tip().startsWith("Quillon\n已暂停 00:00:0")) << Tip().toStdString();
  EXPECT_FALSE(Text("label_size").isEmpty());
  const QString paused_at = Text("label_duration");
  QTest::qWait(1500);
  EXPECT_EQ(Text("label_duration"), paused_at) << "the time went on during the pause";
  window->show();
  window->grab().save(ScreenshotPath("record-page-paused.png"));
  window->hide();

  TrayAction(1)->trigger();  // 继续录制
  EXPECT_EQ(window->RecordState(), RecordingState::Recording);
  EXPECT_EQ(Text("label_state"), "");
  EXPECT_TRUE(WaitFor([&] { return Reddish(TrayColour()); }));
  QTest::qWait(1200);

  TrayAction(2)->trigger();  // 停止录制
  ASSERT_TRUE(WaitFor([&] { return !window->IsRecording(); }, 15000)) << "the tray's stop did not finish the file";
  EXPECT_TRUE(WaitFor([&] { return Greenish(TrayColour()); })) << "the picture did not go back";
  EXPECT_EQ(Tip(), "Quillon");
  EXPECT_EQ(Text("label_size"), "");
  EXPECT_EQ(Text("label_duration"), "00:00:00");
  const std::string path = window->OutputPath().toStdString();
  const MediaSummary media = ProbeMedia(path);
  ASSERT_TRUE(media.opened);
  EXPECT_GT(media.durationSeconds, 2.0);
  EXPECT_EQ(FfmpegDecodeErrors(path), "");
  EXPECT_TRUE(boxes_.Texts().isEmpty()) << boxes_.Texts().join(", ").toStdString();
}

// A left click on the icon in the tray (xdotool, through the tray's own
// embedding) brings the window back from each way of being away.
TEST_F(RecordingStateTest, ClickOnTheTrayIconBringsTheWindowBack) {
  ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "the test desktop has no tray";
  struct Away {
    const char* name;
    std::function<void(MainWindow*)> send;
  };
  const Away cases[] = {
      {"closed to the tray", [](MainWindow* w) { w->onButtonCloseClicked(); }},
      {"minimised", [](MainWindow* w) { w->onButtonMinClicked(); }},
      {"hidden when recording",
       [this](MainWindow* w) {
         AppSettings::Instance().SetHideWhenRecord(true);
         w->on_pushButton_clicked();
         ASSERT_TRUE(WaitForState(RecordingState::Recording));
       }},
  };
  MainWindow* window = Open();
  QSystemTrayIcon* tray = window->TrayIcon();
  ASSERT_TRUE(WaitFor([&] { return tray->geometry().width() > 0; })) << "the icon was not embedded in the tray";
  for (const Away& away : cases) {
    SCOPED_TRACE(away.name);
    away.send(window);
    ASSERT_TRUE(WaitFor([&] { return !window->isVisible() || window->isMinimized(); }));
    const QPoint centre = tray->geometry().center();
    ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", QString::number(centre.x()), QString::number(centre.y()),
                                            "click", "1"}),
              0);
    EXPECT_TRUE(WaitFor([&] { return window->isVisible() && !window->isMinimized(); })) << "still away";
    EXPECT_TRUE(WaitFor([&] { return window->isActiveWindow(); })) << "not in front";
  }
  EXPECT_EQ(window->RecordState(), RecordingState::Recording) << "the click leaves the recording alone";
}

// A green window under the middle of the screen; the main window aside.
class Backdrop {
 public:
  Backdrop() {
    widget_.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    widget_.setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0, 200, 0));
    widget_.setPalette(palette);
    QRect area(0, 0, 600, 400);
    area.moveCenter(QGuiApplication::primaryScreen()->geometry().center());
    widget_.setGeometry(area);
    widget_.show();
  }

 private:
  QWidget widget_;
};

// The middle of the countdown's disc on the screen.
QRect DiscCentre() {
  QRect centre(0, 0, 120, 120);
  centre.moveCenter(QGuiApplication::primaryScreen()->geometry().center());
  return centre;
}

// Three seconds of large digits in the middle of the monitor, and the
// recording begins after they are gone: its first frames show what was
// under them.
TEST_F(RecordingStateTest, CountdownIsOnTheScreenAndNotInTheFile) {
  AppSettings::Instance().SetCountdownSeconds(3);
  MainWindow* window = Open();
  window->move(0, 0);
  Backdrop backdrop;
  ASSERT_TRUE(WaitFor([] { return Share(GrabScreen(DiscCentre()), IsBackdropGreen) > 0.99; })) << "no backdrop";

  QImage during;
  QImage drawn;  // the digits' window as it paints itself
  int digits = -1;
  bool window_centred = false;
  QTimer::singleShot(1400, [&] {
    CountdownWindow* countdown = window->Countdown();
    if (countdown == nullptr) return;
    digits = countdown->Remaining();
    const QPoint offset = countdown->geometry().center() - QGuiApplication::primaryScreen()->geometry().center();
    window_centred = offset.manhattanLength() <= 1;
    GrabScreen(countdown->geometry()).save(ScreenshotPath("countdown.png"));
    during = GrabScreen(DiscCentre());
    QRect inner = DiscCentre();
    inner.moveTopLeft(inner.topLeft() - countdown->geometry().topLeft());
    drawn = countdown->grab(inner).toImage();
  });
  QElapsedTimer clock;
  clock.start();
  const QDateTime asked = QDateTime::currentDateTime();
  window->on_pushButton_clicked();  // returns once the count is over
  const qint64 counted = clock.elapsed();
  EXPECT_GE(counted, 3000) << "the count was cut short";
  EXPECT_EQ(window->Countdown(), nullptr);
  ASSERT_FALSE(during.isNull()) << "no countdown on the screen at 1.4 s";
  EXPECT_TRUE(digits >= 1 && digits <= 3) << digits;
  // On the screen exactly as the window draws its digit.
  ASSERT_EQ(drawn.size(), during.size());
  long differing = 0;
  for (int y = 0; y < during.height(); ++y) {
    for (int x = 0; x < during.width(); ++x) {
      const QColor a = during.pixelColor(x, y), b = drawn.pixelColor(x, y);
      if (std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())}) > 64) {
        ++differing;
      }
    }
  }
  EXPECT_LT(double(differing) / (during.width() * during.height()), 0.02) << "the screen does not show the digit";
  EXPECT_TRUE(window_centred);
  EXPECT_GT(Share(during, IsCountdown), 0.95) << "the digits' window is not in the middle";
  EXPECT_GT(Share(during, IsWhite), 0.03) << "no digit drawn";
  EXPECT_LT(Share(during, IsBackdropGreen), 0.01);

  ASSERT_TRUE(WaitForState(RecordingState::Recording)) << "no recording after the count";
  QTest::qWait(1500);
  window->StopRecord();
  ASSERT_TRUE(WaitFor([&] { return !window->IsRecording(); }, 15000));
  // Named after the start of the recording, not after the click.
  const QDateTime named = QDateTime::fromString(QFileInfo(window->OutputPath()).baseName(), "yyyyMMdd_hhmmss");
  ASSERT_TRUE(named.isValid()) << window->OutputPath().toStdString();
  EXPECT_GE(asked.secsTo(named), 2) << "named before the count";
  QTemporaryDir frames_dir;
  const std::vector<QImage> frames = FirstFrames(window->OutputPath(), frames_dir.path(), 3);
  ASSERT_EQ(frames.size(), 3u) << "the first frames do not decode";
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(frames[i].size(), QGuiApplication::primaryScreen()->size());
    const QImage centre = frames[i].copy(DiscCentre());
    EXPECT_GT(Share(centre, IsBackdropGreen), 0.95) << "frame " << i << " holds the countdown";
    EXPECT_LT(Share(centre, IsWhite), 0.01) << "frame " << i << " holds a digit";
  }
  frames[0].save(ScreenshotPath("countdown-first-frame.png"));
}

// In region mode the digits stand in the middle of the chosen region,
// inside its outline; the start/pause hot key meanwhile starts nothing
// more, and a cancel takes the outline away.
TEST_F(RecordingStateTest, RegionCountdownStandsInTheMiddleOfTheRegion) {
  AppSettings::Instance().SetCountdownSeconds(3);
  MainWindow* window = Open();
  Child<QComboBox>("comboBox_mode")->setCurrentIndex(1);
  QRect chosen;
  OnModal confirm([&](QDialog* dialog) {
    chosen = static_cast<RegionRecordDialog*>(dialog)->GetSelectedRect();
    dialog->accept();
  });
  QRect digits;
  bool outlined = false;
  int dialogs = 0;
  QTimer::singleShot(1500, [&] {
    if (window->Countdown() == nullptr) return;
    digits = window->Countdown()->geometry();
    outlined = window->RegionOutline()->isVisible();
    window->onHotKeyOfStartPause();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (qobject_cast<RegionRecordDialog*>(widget) != nullptr && widget->isVisible()) ++dialogs;
    }
    window->Countdown()->Cancel();
  });
  window->on_pushButton_clicked();
  ASSERT_TRUE(confirm.ran());
  ASSERT_FALSE(chosen.isEmpty());
  ASSERT_FALSE(digits.isEmpty()) << "no countdown";
  // The recorded pixels run from the left edge up to, not including, the
  // right one.
  const QPoint middle((chosen.left() + chosen.right()) / 2, (chosen.top() + chosen.bottom()) / 2);
  const QPoint disc_middle = digits.topLeft() + QPoint(CountdownWindow::kDiameter / 2, CountdownWindow::kDiameter / 2);
  EXPECT_LE((disc_middle - middle).manhattanLength(), 1)
      << "digits around " << disc_middle.x() << "," << disc_middle.y() << ", region around " << middle.x() << ","
      << middle.y();
  EXPECT_TRUE(outlined) << "the region's outline is shown during the count";
  EXPECT_EQ(dialogs, 0) << "the start/pause hot key began another start";
  EXPECT_EQ(window->RecordState(), RecordingState::Idle);
  EXPECT_FALSE(window->RegionOutline()->isVisible());
  EXPECT_TRUE(Recordings().isEmpty());
}

// Esc in the countdown, Esc while another window has the keyboard (Esc is
// the desktop's during the count), or the stop hot key ends it: no
// recording, no file.
TEST_F(RecordingStateTest, EscapeOrTheStopHotKeyCancelsTheCountdown) {
  const struct {
    const char* how;
    const char* key;
    bool focus_elsewhere;
  } cases[] = {
      {"Esc in the countdown", "Escape", false},
      {"Esc in the main window", "Escape", true},
      {"stop hot key", "shift+0", false},
  };
  AppSettings::Instance().SetCountdownSeconds(5);
  MainWindow* window = Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    LogCapture log;
    bool focused = false;
    QTimer::singleShot(1200, [&] {
      if (window->Countdown() == nullptr) return;
      if (c.focus_elsewhere) {
        window->activateWindow();
        focused = WaitFor([&] { return window->isActiveWindow(); }, 2000);
      } else {
        focused = WaitFor([&] { return window->Countdown()->hasFocus(); }, 2000);
      }
      Press(c.key);
    });
    QElapsedTimer clock;
    clock.start();
    window->on_pushButton_clicked();
    EXPECT_TRUE(focused) << "the keyboard is not where the case wants it";
    EXPECT_LT(clock.elapsed(), 4500) << "not cancelled";
    QTest::qWait(800);
    EXPECT_EQ(window->RecordState(), RecordingState::Idle);
    EXPECT_TRUE(Recordings().isEmpty()) << Recordings().join(", ").toStdString();
    EXPECT_TRUE(log.Contains("countdown cancelled"));
    EXPECT_TRUE(log.Contains("user cancels recording"));
    EXPECT_FALSE(Child<QPushButton>("pushButton_stop")->isEnabled());
  }
  // Esc is the desktop's again once the count is over.
  EXPECT_TRUE(GlobalHotKey::RegisterShortcut(QKeySequence(Qt::Key_Escape)));
  EXPECT_TRUE(GlobalHotKey::UnregisterShortcut(QKeySequence(Qt::Key_Escape)));
  EXPECT_TRUE(boxes_.Texts().isEmpty()) << boxes_.Texts().join(", ").toStdString();
}

}  // namespace
