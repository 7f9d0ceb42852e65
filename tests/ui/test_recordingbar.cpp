// The recording bar: where it stands beside a region's outline, and a region
// recording of the main window driven from it on the test desktop (pause,
// resume and stop from the bar; the bar outside the recorded picture; a
// 64 x 48 region drawn with the mouse recorded at that size); no bar over a
// full-screen recording on Linux, and none when the setting is off.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <vector>

#include "mainwindowfixture.h"
#include "recordingbar.h"
#include "regiondisplaydlg.h"
#include "regionrecorddialog.h"
#include "support/mediaprobe.h"

void PrintTo(const QRect& r, std::ostream* os) {
  *os << "(" << r.x() << ", " << r.y() << ") " << r.width() << " x " << r.height();
}

namespace {

const QRect kDesktop(0, 0, 1920, 1080);

// Each case: the outline's rectangle on the 1920 x 1080 desktop, and where a
// 200 x 30 bar goes (a null point: nowhere).
TEST(RecordingBarPlaceTest, StandsBelowAboveOrBesideTheOutlineAndNeverOnIt) {
  const QSize bar(200, 30);
  const struct {
    const char* name;
    QRect outer;
    bool fits;
    QPoint at;
  } cases[] = {
      {"below, right edges aligned", QRect(400, 300, 500, 400), true, {700, 704}},
      {"near the bottom: above", QRect(400, 700, 500, 370), true, {700, 666}},
      {"narrow at the left edge: kept on the screen", QRect(0, 300, 60, 40), true, {0, 344}},
      {"tall: right of it", QRect(400, 10, 500, 1060), true, {904, 1040}},
      {"tall at the right edge: left of it", QRect(1500, 10, 420, 1060), true, {1296, 1040}},
      {"the whole screen: nowhere", QRect(-5, -5, 1930, 1090), false, {}},
  };
  for (const auto& c : cases) {
    QPoint at;
    EXPECT_EQ(RecordingBar::PositionBeside(bar, c.outer, kDesktop, &at), c.fits) << c.name;
    if (!c.fits) continue;
    EXPECT_EQ(at, c.at) << c.name;
    EXPECT_FALSE(QRect(at, bar).intersects(c.outer)) << c.name;
    EXPECT_TRUE(kDesktop.contains(QRect(at, bar))) << c.name;
  }
}

TEST(RecordingBarStateTest, ShowsTheSessionsStateAndTime) {
  RecordingBar bar;
  const struct {
    RecordingState state;
    const char* pause_text;
    bool enabled;
  } cases[] = {
      {RecordingState::Starting, "暂停", false},
      {RecordingState::Recording, "暂停", true},
      {RecordingState::Paused, "继续", true},
      {RecordingState::Stopping, "暂停", false},
      {RecordingState::Idle, "暂停", false},
  };
  for (const auto& c : cases) {
    bar.ShowState(c.state);
    EXPECT_EQ(bar.PauseButton()->text(), QString::fromUtf8(c.pause_text));
    EXPECT_EQ(bar.PauseButton()->isEnabled(), c.enabled);
    EXPECT_EQ(bar.StopButton()->isEnabled(), c.enabled);
  }
  bar.ShowElapsed(3723);
  EXPECT_EQ(bar.ElapsedText(), "01:02:03");
  // Every text fits its widget.
  for (QWidget* widget : std::vector<QWidget*>{bar.PauseButton(), bar.StopButton()}) {
    auto* button = static_cast<QPushButton*>(widget);
    EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->width()) << button->text().toStdString();
  }
  EXPECT_TRUE(bar.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(bar.windowFlags() & Qt::FramelessWindowHint);
}

// A full-screen window with a smooth picture (no red, no light grey), so
// that anything of the program's own windows in a recording shows.
class Backdrop : public QWidget {
 public:
  Backdrop() : image_(kDesktop.size(), QImage::Format_RGB32) {
    setWindowFlags(Qt::FramelessWindowHint);
    for (int y = 0; y < image_.height(); ++y) {
      for (int x = 0; x < image_.width(); ++x) image_.setPixel(x, y, qRgb((x / 2) % 160, (y / 2) % 160, 90));
    }
    setGeometry(kDesktop);
  }
  QRgb At(int x, int y) const { return image_.pixel(x, y); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, image_); }

 private:
  QImage image_;
};

class RegionBarTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    if (IsSkipped()) return;
    AppSettings& settings = AppSettings::Instance();
    settings.SetRecordAudio(3);  // no sound
    settings.SetRecordMouse(false);
    settings.SetShowRecordingBar(true);
    settings.ClearLastRegion();
    ASSERT_EQ(QGuiApplication::primaryScreen()->virtualGeometry(), kDesktop);
    backdrop_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop_));
  }

  bool WaitForState(RecordingState state, int timeout_ms = 10000) {
    return WaitFor([&] { return window_->RecordState() == state; }, timeout_ms);
  }

  // Opens the window (hidden: it covers nothing), picks the mode and starts
  // a recording with the start/pause hot key; a region is drawn from a
  // press outside the offered selection and confirmed with Enter.
  void StartRecording(int mode, const QPoint& press = {}, const QPoint& drag = {}) {
    window_ = std::make_unique<MainWindow>();
    window_->findChild<QComboBox*>("comboBox_mode")->setCurrentIndex(mode);
    OnModal pick([&](QDialog* dialog) {
      SendMouse(dialog, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
      SendMouse(dialog, QEvent::MouseMove, press + drag / 2, Qt::NoButton, Qt::LeftButton);
      SendMouse(dialog, QEvent::MouseMove, press + drag, Qt::NoButton, Qt::LeftButton);
      SendMouse(dialog, QEvent::MouseButtonRelease, press + drag, Qt::LeftButton, Qt::NoButton);
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, Qt::Key_Return);
    });
    window_->onHotKeyOfStartPause();
    ASSERT_TRUE(WaitForState(RecordingState::Recording)) << "the recording did not start";
    EXPECT_EQ(pick.ran(), mode == Region);
  }

  Backdrop backdrop_;
};

TEST_F(RegionBarTest, TheBarBesideARegionPausesAndStopsItsRecording) {
  // The pointer stays away from the region.
  ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", "1900", "20"}), 0);
  // 65 x 49 dialog pixels from (800, 700), outside the offered selection:
  // 64 x 48 for the capture.
  ASSERT_NO_FATAL_FAILURE(StartRecording(Region, QPoint(800, 700), QPoint(64, 48)));
  QElapsedTimer clock;
  clock.start();
  RecordingBar* bar = window_->RecordBar();
  ASSERT_TRUE(WaitFor([&] { return bar->isVisible(); })) << "no bar beside the region";
  const QRect outline = window_->RegionOutline()->geometry();
  const QRect recorded(800, 700, 64, 48);
  EXPECT_FALSE(bar->geometry().intersects(outline)) << ::testing::PrintToString(bar->geometry());
  EXPECT_FALSE(bar->geometry().intersects(recorded));
  EXPECT_TRUE(kDesktop.contains(bar->geometry()));
  EXPECT_EQ(bar->PauseButton()->text(), QString::fromUtf8("暂停"));
  QTest::qWait(1200);
  EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(ScreenshotPath("region-bar.png")));

  QTest::mouseClick(bar->PauseButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitForState(RecordingState::Paused)) << "the bar's pause";
  EXPECT_EQ(bar->PauseButton()->text(), QString::fromUtf8("继续"));
  const qint64 paused_at = clock.elapsed();
  QTest::qWait(1500);
  const qint64 pause = clock.elapsed() - paused_at;
  QTest::mouseClick(bar->PauseButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitForState(RecordingState::Recording)) << "the bar's resume";
  EXPECT_EQ(bar->PauseButton()->text(), QString::fromUtf8("暂停"));
  QTest::qWait(1200);
  EXPECT_NE(bar->ElapsedText(), "00:00:00");

  const qint64 wall = clock.elapsed();
  QTest::mouseClick(bar->StopButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitForState(RecordingState::Idle, 15000)) << "the bar's stop";
  EXPECT_FALSE(bar->isVisible());
  EXPECT_FALSE(window_->RegionOutline()->isVisible());

  const std::string path = window_->OutputPath().toStdString();
  const MediaSummary media = ProbeMedia(path);
  ASSERT_TRUE(media.opened) << path;
  ASSERT_FALSE(media.streams.empty());
  EXPECT_EQ(media.streams[0].width, 64);
  EXPECT_EQ(media.streams[0].height, 48);
  // As ffprobe reads it.
  QProcess ffprobe;
  ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                            "-of", "csv=p=0", QString::fromStdString(path)});
  ASSERT_TRUE(ffprobe.waitForFinished(20000)) << "ffprobe did not end within 20 s";
  EXPECT_EQ(QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed(), "64,48");
  printf("[ figures ] %.2f s of file for %.2f s from start to stop with a pause of %.2f s\n", media.durationSeconds,
         wall / 1000.0, pause / 1000.0);
  // The pause is left out of the file.
  EXPECT_LT(media.durationSeconds, (wall - pause) / 1000.0 + 0.5);
  EXPECT_GT(media.durationSeconds, (wall - pause) / 1000.0 - 1.0);
  // Every picture is the desktop under the region: no bar, no outline.
  const std::vector<DecodedPicture> pictures = DecodeVideo(path);
  ASSERT_FALSE(pictures.empty());
  int worst = 0;
  for (const DecodedPicture& picture : pictures) {
    ASSERT_EQ(picture.width, 64);
    ASSERT_EQ(picture.height, 48);
    for (int y = 2; y < 46; y += 4) {
      for (int x = 2; x < 62; x += 4) {
        const QRgb expected = backdrop_.At(recorded.x() + x, recorded.y() + y);
        const uint8_t* got = picture.At(x, y);
        worst = std::max({worst, std::abs(got[0] - qRed(expected)), std::abs(got[1] - qGreen(expected)),
                          std::abs(got[2] - qBlue(expected))});
      }
    }
  }
  EXPECT_LT(worst, 24) << "of " << pictures.size() << " pictures";
}

// On Linux nothing can keep a window out of the screen's picture: a
// full-screen recording has no bar over it. With the setting off a region
// recording has none either.
TEST_F(RegionBarTest, NoBarOverAFullScreenRecordingOrWhenTurnedOff) {
  const struct {
    const char* name;
    int mode;
    bool setting;
  } cases[] = {
      {"full screen", FullScreen, true},
      {"region, setting off", Region, false},
  };
  for (const auto& c : cases) {
    AppSettings::Instance().SetShowRecordingBar(c.setting);
    ASSERT_NO_FATAL_FAILURE(StartRecording(c.mode, QPoint(100, 100), QPoint(300, 200))) << c.name;
    QTest::qWait(300);
    EXPECT_FALSE(window_->RecordBar()->isVisible()) << c.name;
    window_->StopRecord();
    ASSERT_TRUE(WaitForState(RecordingState::Idle, 15000)) << c.name;
    window_.reset();
  }
}

}  // namespace
