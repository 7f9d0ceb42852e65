// The region picker, the recording outline and a region recording under
// display scaling: this program runs with QT_SCALE_FACTOR=2 on the 1920 x
// 1080 test desktop, so a logical pixel covers 2 x 2 screen pixels. The
// selection is made with the real mouse (xdotool, in screen pixels); what
// is handed over, outlined and recorded must be that screen area.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <functional>
#include <vector>

#include "core/appsettings.h"
#include "mainwindow.h"
#include "recordingbar.h"
#include "regiondisplaydlg.h"
#include "regionrecorddialog.h"
#include "support/mediaprobe.h"
#include "outlinecheck.h"
#include "uitesthelpers.h"

void PrintTo(const QRect& r, std::ostream* os) {
  *os << "(" << r.left() << ", " << r.top() << ")-(" << r.right() << ", " << r.bottom() << ")";
}

namespace {

constexpr int kRatio = 2;
const QSize kScreenPixels(1920, 1080);

QRect Corners(int left, int top, int right, int bottom) {
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

// The whole screen as the X server holds it, in screen pixels.
QImage GrabScreen() {
  return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
      QImage::Format_RGB32);
}

// 16 x 16 blocks of screen pixels, each of its own colour, none of them red.
QRgb BlockColour(int x, int y) {
  const int bx = x / 16;
  const int by = y / 16;
  return qRgb((bx * 37) % 200, 64 + (by * 59) % 192, (bx * 11 + by * 23) % 256);
}

// A full-screen window showing the block picture pixel for screen pixel.
class Backdrop : public QWidget {
 public:
  Backdrop() : image_(kScreenPixels, QImage::Format_RGB32) {
    setWindowFlags(Qt::FramelessWindowHint);
    for (int y = 0; y < image_.height(); ++y) {
      for (int x = 0; x < image_.width(); ++x) image_.setPixel(x, y, BlockColour(x, y));
    }
    image_.setDevicePixelRatio(kRatio);
    setGeometry(QGuiApplication::primaryScreen()->virtualGeometry());
  }
  const QImage& Picture() const { return image_; }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, image_); }

 private:
  QImage image_;
};

// Screen pixels in the area (clipped to the picture) that differ from the
// backdrop, by more than the tolerance in some channel.
int CountChanged(const QImage& screen, const QImage& picture, const QRect& area, int tolerance = 0) {
  int count = 0;
  const QRect inside = area & screen.rect();
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const QRgb a = screen.pixel(x, y);
      const QRgb b = picture.pixel(x, y);
      count += std::abs(qRed(a) - qRed(b)) > tolerance || std::abs(qGreen(a) - qGreen(b)) > tolerance ||
               std::abs(qBlue(a) - qBlue(b)) > tolerance;
    }
  }
  return count;
}

// One drag with the real mouse, in screen pixels.
struct Stroke {
  QPoint press;
  QPoint release;
};

void Drag(const Stroke& stroke) {
  const auto n = [](int v) { return QString::number(v); };
  ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", n(stroke.press.x()), n(stroke.press.y()),
                                          "mousedown", "1", "mousemove", n(stroke.release.x()),
                                          n(stroke.release.y()), "mouseup", "1"}),
            0);
}

// Strokes from the fresh selection, which at this scale is (300, 200)-(700,
// 539) in dialog pixels (clamped to the 960 x 540 dialog), and what the
// picker hands over after each: screen pixels, made even-sized.
struct Step {
  Stroke stroke;
  QRect selected;
};
// The top-left handle up and left by 100 dialog pixels: (200, 100)-(700, 539).
const Step kTopLeftOut{{{604, 404}, {404, 204}}, Corners(400, 200, 1400, 1078)};
// Then the bottom-right handle in by (100, 88): (200, 100)-(600, 451), 401 x
// 352 dialog pixels, 802 x 704 screen pixels from (400, 200).
const Step kBottomRightIn{{{1394, 1072}, {1194, 896}}, Corners(400, 200, 1200, 902)};
// Then the whole selection by (100, 50): (300, 150)-(700, 501).
const Step kMove{{{800, 550}, {1000, 650}}, Corners(600, 300, 1400, 1002)};

// Runs the steps on a picker on the screen, each checked once the picker
// has taken it.
void SelectWithTheMouse(RegionRecordDialog* dialog, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    Drag(step.stroke);
    EXPECT_TRUE(WaitFor([&] { return dialog->GetSelectedRect() == step.selected; }, 5000))
        << "stroke from " << step.stroke.press.x() << "," << step.stroke.press.y();
    EXPECT_EQ(dialog->GetSelectedRect(), step.selected);
  }
}

class ScaledRegionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(AppSettings::Instance().Init()); }
  void SetUp() override {
    AppSettings::Instance().ClearLastRegion();
    ASSERT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), kRatio)
        << "run with QT_SCALE_FACTOR=2";
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size() * kRatio, kScreenPixels);
    // The pointer waits where no stroke starts, so that nothing is hovered.
    ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", "1900", "20"}), 0);
    backdrop_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop_));
    ASSERT_TRUE(WaitFor([&] {
      return CountChanged(GrabScreen(), backdrop_.Picture(), QRect(QPoint(0, 0), kScreenPixels)) == 0;
    }));
  }

  Backdrop backdrop_;
};

TEST_F(ScaledRegionTest, PickerCoversTheScreenAndHandsOverTheSelectedScreenPixels) {
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"fresh", {}},
      {"handles", {kTopLeftOut, kBottomRightIn}},
      {"handles and a move", {kTopLeftOut, kBottomRightIn, kMove}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The picker of the case before is gone from the screen, too.
    ASSERT_TRUE(WaitFor([&] {
      return CountChanged(GrabScreen(), backdrop_.Picture(), QRect(QPoint(0, 0), kScreenPixels)) == 0;
    }));
    RegionRecordDialog dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.repaint();
    // The whole screen, no more: 960 x 540 dialog pixels.
    EXPECT_EQ(dialog.geometry(), QRect(0, 0, 960, 540));
    // The frozen picture lies on the screen pixel for pixel inside the
    // selection (outside it is dimmed).
    if (c.steps.empty()) {
      EXPECT_EQ(CountChanged(GrabScreen(), backdrop_.Picture(), QRect(620, 420, 760, 640), 2), 0);
      // The toolbar is its normal size in logical pixels: the scale alone
      // makes it larger on the screen (440 x 100 screen pixels).
      QPushButton* ok = nullptr;
      for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("确定")) ok = button;
      }
      ASSERT_NE(ok, nullptr);
      EXPECT_EQ(ok->size(), QSize(70, 30));
      EXPECT_EQ(ok->parentWidget()->size(), QSize(220, 50));
      EXPECT_TRUE(GrabScreen().save(ScreenshotPath("region-scaled-fresh.png")));
      // (300, 200)-(700, 539) in dialog pixels: 802 x 680 screen pixels.
      EXPECT_EQ(dialog.GetSelectedRect(), Corners(600, 400, 1400, 1078));
    }
    SelectWithTheMouse(&dialog, c.steps);
    dialog.repaint();
    if (c.steps.size() == 2) {
      EXPECT_TRUE(GrabScreen().save(ScreenshotPath("region-scaled.png")));
    }
  }
}

// With the real mouse and keyboard: a press outside the offered selection
// draws a new one from there, the arrow keys move it by a dialog pixel (two
// screen pixels; with Shift by ten), Enter confirms.
TEST_F(ScaledRegionTest, ARegionDrawnOutsideTheOfferedOneAndMovedWithTheKeys) {
  RegionRecordDialog dialog;
  QRect drawn;
  OnModal act([&](QDialog* d) {
    auto* picker = qobject_cast<RegionRecordDialog*>(d);
    ASSERT_NE(picker, nullptr);
    // (50, 50)-(150, 125) in dialog pixels: 202 x 152 screen pixels from
    // (100, 100), 200 x 150 for the capture.
    SelectWithTheMouse(picker, {{{{100, 100}, {300, 250}}, Corners(100, 100, 300, 250)}});
    drawn = picker->GetSelectedRect();
    d->activateWindow();
    ASSERT_TRUE(WaitFor([&] { return d->isActiveWindow(); })) << "the picker has no keyboard focus";
    ASSERT_EQ(QProcess::execute("xdotool", {"key", "Right", "key", "shift+Down", "key", "Return"}), 0);
    if (!WaitFor([&] { return !d->isVisible(); }, 5000)) {
      ADD_FAILURE() << "Enter did not close the picker";
      d->reject();
    }
  });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  ASSERT_TRUE(act.ran());
  EXPECT_EQ(drawn, Corners(100, 100, 300, 250));
  EXPECT_EQ(dialog.GetSelectedRect(), Corners(102, 120, 302, 270));
}

TEST_F(ScaledRegionTest, OutlineSurroundsTheRegionInScreenPixels) {
  const int frame = RegionDisplayDlg::kFrameWidth * kRatio;
  const struct {
    QRect region;  // screen pixels
    QRect hole;    // the region rounded out to whole dialog pixels
  } cases[] = {
      {Corners(400, 200, 1200, 902), Corners(400, 200, 1201, 903)},
      {Corners(401, 201, 1000, 800), Corners(400, 200, 1001, 801)},
      {Corners(600, 300, 1400, 1002), Corners(600, 300, 1401, 1003)},
  };
  RegionDisplayDlg outline;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.region));
    outline.SetRegion(c.region);
    outline.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&outline));
    OutlineCheck check;
    const bool settled = WaitFor([&] {
      check = CheckOutline(GrabScreen(), backdrop_.Picture(), c.hole, frame);
      return check.ring_not_red == 0 && check.changed_inside == 0 && check.changed_outside == 0;
    });
    EXPECT_TRUE(settled);
    EXPECT_EQ(check.changed_inside, 0);
    EXPECT_EQ(check.changed_outside, 0);
    EXPECT_EQ(check.ring_not_red, 0);
  }
}

// The main window started by its hot key while hidden (so that it covers
// nothing), a region chosen with the mouse: the recording is that screen
// area, at its size in screen pixels, and the outline surrounds it.
TEST_F(ScaledRegionTest, RegionRecordingIsTheSelectedScreenArea) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  AppSettings& settings = AppSettings::Instance();
  ASSERT_TRUE(settings.Init());
  settings.SetFileSavePath(folder.path());
  settings.SetRecordAudio(3);  // no sound
  settings.SetHideWhenRecord(false);

  MainWindow window;
  window.findChild<QComboBox*>("comboBox_mode")->setCurrentIndex(1);
  QRect chosen;
  OnModal select([&](QDialog* dialog) {
    auto* picker = qobject_cast<RegionRecordDialog*>(dialog);
    ASSERT_NE(picker, nullptr);
    SelectWithTheMouse(picker, {kTopLeftOut, kBottomRightIn});
    // The pointer leaves the area, or the recording would show it.
    ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", "1900", "20"}), 0);
    chosen = picker->GetSelectedRect();
    for (QPushButton* button : picker->findChildren<QPushButton*>()) {
      if (button->text() == QStringLiteral("确定")) QTest::mouseClick(button, Qt::LeftButton);
    }
  });
  window.onHotKeyOfStartPause();
  ASSERT_TRUE(select.ran());
  ASSERT_TRUE(window.IsRecording());
  EXPECT_EQ(chosen, kBottomRightIn.selected);

  // The outline around the selected screen area, none of it inside; the
  // recording bar beside it, outside it.
  ASSERT_TRUE(WaitFor([&] { return window.RecordBar()->isVisible(); }));
  const QRect bar = window.RecordBar()->geometry();
  const QRect bar_pixels(bar.topLeft() * kRatio, bar.size() * kRatio);
  EXPECT_FALSE(bar.intersects(window.RegionOutline()->geometry()));
  OutlineCheck check;
  const QRect hole = Corners(400, 200, 1201, 903);
  const bool settled = WaitFor([&] {
    check = CheckOutline(GrabScreen(), backdrop_.Picture(), hole, RegionDisplayDlg::kFrameWidth * kRatio, bar_pixels);
    return check.ring_not_red == 0 && check.changed_inside == 0 && check.changed_outside == 0;
  });
  EXPECT_TRUE(settled) << "inside " << check.changed_inside << ", outside " << check.changed_outside
                       << ", ring " << check.ring_not_red;
  EXPECT_TRUE(GrabScreen().save(ScreenshotPath("region-scaled-recording.png")));
  QTest::qWait(1000);
  window.StopRecord();

  const std::string path = window.OutputPath().toStdString();
  const MediaSummary media = ProbeMedia(path);
  ASSERT_FALSE(media.streams.empty());
  EXPECT_EQ(media.streams[0].width, 800);
  EXPECT_EQ(media.streams[0].height, 702);
  const std::vector<DecodedPicture> pictures = DecodeVideo(path);
  ASSERT_FALSE(pictures.empty());
  const DecodedPicture& last = pictures.back();
  ASSERT_EQ(last.width, 800);
  // Block centres of the recording show the blocks of the screen there.
  int wrong = 0;
  int checked = 0;
  for (int y = 8; y < last.height; y += 16) {
    for (int x = 8; x < last.width; x += 16) {
      const QRgb expected = BlockColour(chosen.left() + x, chosen.top() + y);
      const uint8_t* got = last.At(x, y);
      ++checked;
      wrong += std::abs(got[0] - qRed(expected)) > 24 || std::abs(got[1] - qGreen(expected)) > 24 ||
               std::abs(got[2] - qBlue(expected)) > 24;
    }
  }
  EXPECT_EQ(wrong, 0) << "of " << checked << " blocks";
}

}  // namespace
