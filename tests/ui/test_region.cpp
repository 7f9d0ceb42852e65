// The region picker and the recording outline on the test desktop: the
// tests put a known picture on the screen, drive the picker with mouse
// events and read the screen back from the X server.

#include <gtest/gtest.h>

#include <QDialog>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QJsonObject>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <functional>
#include <vector>

#include "capture/portal/fakeportal.h"
#include "capture/screenbackend.h"
#include "regiondisplaydlg.h"
#include "regionrecorddialog.h"
#include "referencepicture.h"
#include "outlinecheck.h"
#include "uitesthelpers.h"

// Xlib last: its macros (Bool, Status, None, CursorShape) clash with Qt's headers.
#include <X11/Xlib.h>
#undef Bool
#undef Status
#undef None
#undef CursorShape

// Readable rectangles in failure messages.
void PrintTo(const QRect& r, std::ostream* os) {
  *os << "(" << r.left() << ", " << r.top() << ")-(" << r.right() << ", " << r.bottom() << ")";
}
void PrintTo(const QPoint& p, std::ostream* os) { *os << "(" << p.x() << ", " << p.y() << ")"; }

namespace {

QRect Desktop() { return QGuiApplication::primaryScreen()->virtualGeometry(); }

// The screen as the X server holds it: what a capture of the area would get.
QImage GrabScreen(const QRect& area) {
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

int CountRed(const QImage& image, const QRect& area) {
  int count = 0;
  const QRect inside = area & image.rect();
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) count += IsRed(image.pixel(x, y));
  }
  return count;
}

// From the first to the last column holding a red pixel; 0 without one.
int RedColumnSpan(const QImage& image, const QRect& area) {
  int first = -1;
  int last = -1;
  const QRect inside = area & image.rect();
  for (int x = inside.left(); x <= inside.right(); ++x) {
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
      if (!IsRed(image.pixel(x, y))) continue;
      if (first < 0) first = x;
      last = x;
      break;
    }
  }
  return first < 0 ? 0 : last - first + 1;
}

// The largest difference of one colour channel between two equal-sized images.
int MaxDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = b.pixel(x, y);
      worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                        std::abs(qBlue(p) - qBlue(q))});
    }
  }
  return worst;
}

// A full-screen window with a picture in which no pixel is red and
// neighbouring pixels differ, so that a veil, a shift or a stray frame shows.
// Variants differ everywhere.
class Backdrop : public QWidget {
 public:
  Backdrop() {
    setWindowFlags(Qt::FramelessWindowHint);
    setGeometry(Desktop());
    SetVariant(0);
  }
  void SetVariant(int variant) {
    image_ = QImage(size(), QImage::Format_RGB32);
    for (int y = 0; y < image_.height(); ++y) {
      for (int x = 0; x < image_.width(); ++x) {
        const int blue = 96 + ((x / 256 + y / 256) % 2) * 64 + variant * 32;
        image_.setPixel(x, y, qRgb((x + variant * 97) % 200, y % 256, blue));
      }
    }
    update();
  }
  QImage Part(const QRect& area) const { return image_.copy(area); }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override { QPainter(this).drawImage(0, 0, image_); }

 private:
  QImage image_;
};

bool ScreenShows(const Backdrop& backdrop, const QRect& area, int tolerance = 0) {
  return MaxDifference(GrabScreen(area), backdrop.Part(area)) <= tolerance;
}

// One press, moves by the offsets from the press point, and a release.
struct Stroke {
  QPoint press;
  std::vector<QPoint> offsets;
};

void Drag(QWidget* widget, const Stroke& stroke) {
  SendMouse(widget, QEvent::MouseButtonPress, stroke.press, Qt::LeftButton, Qt::LeftButton);
  QPoint at = stroke.press;
  for (const QPoint& offset : stroke.offsets) {
    at = stroke.press + offset;
    SendMouse(widget, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
  }
  SendMouse(widget, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

QPushButton* Button(QWidget* dialog, const QString& text) {
  for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

// Points on the handles of the fresh selection (300, 200)-(700, 600),
// whose handles lie inside it, flush with its edges.
const QPoint kTopLeft(302, 202), kTopRight(697, 202), kBottomLeft(302, 597),
    kBottomRight(697, 597), kLeft(302, 400), kTop(500, 202), kRight(697, 400),
    kBottom(500, 597), kCentre(500, 400);

QRect Corners(int left, int top, int right, int bottom) {
  return QRect(QPoint(left, top), QPoint(right, bottom));
}


// Every test runs over the known picture.
class RegionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Desktop().topLeft(), QPoint(0, 0));
    backdrop_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop_));
    ASSERT_TRUE(WaitFor([&] { return ScreenShows(backdrop_, QRect(0, 0, 1000, 800)); }));
  }

  // Shows the picker without running it, on screen and painted.
  void ShowPicker(RegionRecordDialog* dialog) {
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    ASSERT_EQ(dialog->pos(), QPoint(0, 0));
    dialog->repaint();
  }

  Backdrop backdrop_;
};

using RegionRecordDialogTest = RegionTest;
using RegionDisplayDlgTest = RegionTest;

TEST_F(RegionRecordDialogTest, CoversTheDesktopWithAFrozenPictureAndTheDefaultSelection) {
  RegionRecordDialog dialog;
  const QImage when_built = backdrop_.Part(Desktop());
  // The desktop changes before the picker appears; the picker still shows
  // the desktop of the moment it was built.
  backdrop_.SetVariant(1);
  ASSERT_TRUE(WaitFor([&] { return ScreenShows(backdrop_, QRect(0, 0, 1000, 800)); }));
  ShowPicker(&dialog);

  EXPECT_EQ(dialog.geometry(), Desktop());
  EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(dialog.GetSelectedRect(), Corners(300, 200, 700, 600));

  QPushButton* cancel = Button(&dialog, QStringLiteral("取消"));
  QPushButton* ok = Button(&dialog, QStringLiteral("确定"));
  ASSERT_TRUE(cancel && ok);
  EXPECT_EQ(cancel->size(), QSize(70, 30));
  EXPECT_EQ(ok->size(), QSize(70, 30));
  EXPECT_LT(cancel->x(), ok->x());
  EXPECT_EQ(ok->parentWidget()->geometry(), QRect(481, 601, 220, 50));
  EXPECT_TRUE(ok->parentWidget()->isVisible());

  // Without a compositing manager as well, the window shows the picture
  // (under a black veil of alpha 1/255), not black and not the live desktop.
  const QImage screen = GrabScreen(Desktop());
  for (const QRect& area : {QRect(20, 20, 250, 150), QRect(350, 250, 300, 300),
                            QRect(1200, 700, 400, 300)}) {
    EXPECT_LE(MaxDifference(screen.copy(area), when_built.copy(area)), 2)
        << "area at " << area.x() << "," << area.y();
  }
  EXPECT_LOOKS_LIKE_REFERENCE(screen, "region-dialog");
}

TEST_F(RegionRecordDialogTest, HoverSetsTheCursorOfWhatLiesUnderTheMouse) {
  RegionRecordDialog dialog;
  ShowPicker(&dialog);
  const struct {
    QPoint at;
    Qt::CursorShape cursor;
  } cases[] = {
      {kTopLeft, Qt::SizeFDiagCursor},   {kBottomRight, Qt::SizeFDiagCursor},
      {kTopRight, Qt::SizeBDiagCursor},  {kBottomLeft, Qt::SizeBDiagCursor},
      {kLeft, Qt::SizeHorCursor},        {kRight, Qt::SizeHorCursor},
      {kTop, Qt::SizeVerCursor},         {kBottom, Qt::SizeVerCursor},
      {kCentre, Qt::SizeAllCursor},      {QPoint(100, 100), Qt::ArrowCursor},
      {QPoint(701, 400), Qt::ArrowCursor},
  };
  for (const auto& c : cases) {
    SendMouse(&dialog, QEvent::MouseMove, c.at, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(dialog.cursor().shape(), c.cursor) << c.at.x() << "," << c.at.y();
  }
}

// Each case starts from the fresh selection (300, 200)-(700, 600) on the
// 1920 x 1080 desktop; "selected" is what GetSelectedRect returns, right and
// bottom one less where right - left or bottom - top came out odd.
TEST_F(RegionRecordDialogTest, HandlesAndMovesChangeTheSelectionWithinItsLimits) {
  const struct {
    const char* name;
    std::vector<Stroke> strokes;
    QRect selected;
    QPoint toolbar;
  } cases[] = {
      {"right handle wider", {{kRight, {{100, 0}}}}, Corners(300, 200, 800, 600), {581, 601}},
      {"right handle to width 311", {{kRight, {{-90, 0}}}}, Corners(300, 200, 610, 600),
       {391, 601}},
      {"right handle to width 310", {{kRight, {{-91, 0}}}}, Corners(300, 200, 608, 600),
       {390, 601}},
      {"width 309 keeps the last accepted width", {{kRight, {{-90, 0}, {-92, 0}}}},
       Corners(300, 200, 610, 600), {391, 601}},
      {"right handle past the left edge", {{kRight, {{-500, 0}}}}, Corners(300, 200, 700, 600),
       {481, 601}},
      {"left handle to width 310", {{kLeft, {{91, 0}}}}, Corners(391, 200, 699, 600), {481, 601}},
      {"bottom handle to height 310", {{kBottom, {{0, -91}}}}, Corners(300, 200, 700, 508),
       {481, 510}},
      {"bottom handle to height 309", {{kBottom, {{0, -92}}}}, Corners(300, 200, 700, 600),
       {481, 601}},
      {"top handle past the screen's top", {{kTop, {{40, -300}}}}, Corners(300, 0, 700, 600),
       {481, 601}},
      {"top-left handle out", {{kTopLeft, {{-100, -50}}}}, Corners(200, 150, 700, 600), {481, 601}},
      {"bottom-right handle out", {{kBottomRight, {{200, 100}}}}, Corners(300, 200, 900, 700),
       {681, 701}},
      {"top-right handle past the screen's right", {{kTopRight, {{1500, 0}}}},
       Corners(300, 200, 1918, 600), {1700, 601}},
      {"bottom-left handle past two screen edges", {{kBottomLeft, {{-400, 600}}}},
       Corners(0, 200, 700, 1078), {481, 150}},
      {"no room below or above: toolbar inside", {{kTop, {{0, -150}}}, {kBottom, {{0, 600}}}},
       Corners(300, 50, 700, 1078), {481, 980}},
      {"move", {{kCentre, {{20, 10}, {50, 30}}}}, Corners(350, 230, 750, 630), {531, 631}},
      {"move to the far right", {{kCentre, {{5000, 0}}}}, Corners(1518, 200, 1918, 600),
       {1699, 601}},
      {"move to the far bottom", {{kCentre, {{0, 5000}}}}, Corners(300, 678, 700, 1078),
       {481, 628}},
      {"move to the top-left corner", {{kCentre, {{-5000, -5000}}}}, Corners(0, 0, 400, 400),
       {181, 401}},
      {"press outside the selection", {{QPoint(100, 100), {{300, 250}}}},
       Corners(300, 200, 700, 600), {481, 601}},
  };
  for (const auto& c : cases) {
    RegionRecordDialog dialog;
    ShowPicker(&dialog);
    for (const Stroke& stroke : c.strokes) Drag(&dialog, stroke);
    QWidget* toolbar = Button(&dialog, QStringLiteral("确定"))->parentWidget();
    EXPECT_EQ(toolbar->pos(), c.toolbar) << c.name;
    const QRect selected = dialog.GetSelectedRect();
    EXPECT_EQ(selected, c.selected) << c.name;
    EXPECT_EQ((selected.right() - selected.left()) % 2, 0) << c.name;
    EXPECT_EQ((selected.bottom() - selected.top()) % 2, 0) << c.name;
  }
}

TEST_F(RegionRecordDialogTest, DragWithoutASelectionCreatesOne) {
  // A picker smaller than the selection clamps it; below 2 x 2 it drops it,
  // and the next left press anywhere starts a new one, of any size.
  const struct {
    const char* name;
    QSize size;
    std::vector<Stroke> strokes;
    QRect selected;
  } cases[] = {
      {"clamped", QSize(500, 400), {}, Corners(300, 200, 498, 398)},
      {"drawn", QSize(200, 150), {{QPoint(20, 20), {{50, 30}, {100, 80}}}},
       Corners(20, 20, 120, 100)},
      {"drawn backwards past the edge", QSize(200, 150), {{QPoint(150, 120), {{-300, -300}}}},
       Corners(0, 0, 150, 120)},
      {"tiny", QSize(200, 150), {{QPoint(20, 20), {{6, 4}}}}, Corners(20, 20, 26, 24)},
  };
  for (const auto& c : cases) {
    RegionRecordDialog dialog;
    dialog.setFixedSize(c.size);
    ShowPicker(&dialog);
    EXPECT_EQ(dialog.size(), c.size) << c.name;
    for (const Stroke& stroke : c.strokes) Drag(&dialog, stroke);
    EXPECT_EQ(dialog.GetSelectedRect(), c.selected) << c.name;
  }
}

TEST_F(RegionRecordDialogTest, SizeLabelShowsTheSizeAboveTheSelectionWhenThereIsRoom) {
  const QFontMetrics metrics(QToolTip::font());
  const int line = metrics.height();
  const struct {
    const char* name;
    std::vector<Stroke> strokes;
    QPoint top_left;
    QString text;
    bool above;
  } cases[] = {
      {"fresh", {}, {300, 200}, "401 x 401", true},
      {"wider", {{kRight, {{600, 0}}}}, {300, 200}, "1001 x 401", true},
      {"top at 6", {{kCentre, {{0, -194}}}}, {300, 6}, "401 x 401", true},
      {"top at 5", {{kCentre, {{0, -195}}}}, {300, 5}, "401 x 401", false},
      {"top at 0", {{kCentre, {{100, -400}}}}, {400, 0}, "401 x 401", false},
  };
  for (const auto& c : cases) {
    RegionRecordDialog dialog;
    ShowPicker(&dialog);
    for (const Stroke& stroke : c.strokes) Drag(&dialog, stroke);
    const QImage picture = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int advance = metrics.horizontalAdvance(c.text);
    const QPoint at = c.top_left;
    // Clear of the outline and the top-left handle.
    const QRect above(at.x() - 3, at.y() - line, advance + 8, line - 1);
    const QRect inside(at.x() + 7, at.y() + 2, advance, line);
    if (c.above) {
      if (at.y() > line) {
        const int span = RedColumnSpan(picture, above);
        EXPECT_GE(span, advance - 6) << c.name;
        EXPECT_LE(span, advance) << c.name;
      }
      EXPECT_EQ(CountRed(picture, inside), 0) << c.name;
    } else {
      EXPECT_GT(CountRed(picture, inside), 10) << c.name;
    }
  }
}

TEST_F(RegionRecordDialogTest, OkAcceptsWithTheEvenSizedSelection) {
  RegionRecordDialog dialog;
  OnModal act([](QDialog* d) {
    Drag(d, {kRight, {{-91, 0}}});
    Drag(d, {kBottomLeft, {{0, 45}}});
    QTest::mouseClick(Button(d, QStringLiteral("确定")), Qt::LeftButton);
  });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_TRUE(act.ran());
  // Width 310 and height 446 as selected, 308 x 444 for the capture.
  EXPECT_EQ(dialog.GetSelectedRect(), Corners(300, 200, 608, 644));
}

TEST_F(RegionRecordDialogTest, EveryWayOfCancellingRejects) {
  const struct {
    const char* how;
    std::function<void(QDialog*)> act;
  } cases[] = {
      {"取消", [](QDialog* d) {
         QTest::mouseClick(Button(d, QStringLiteral("取消")), Qt::LeftButton);
       }},
      {"escape", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }},
      {"right click outside", [](QDialog* d) {
         QTest::mouseClick(d, Qt::RightButton, Qt::NoModifier, QPoint(100, 100));
       }},
      {"right click inside", [](QDialog* d) {
         QTest::mouseClick(d, Qt::RightButton, Qt::NoModifier, kCentre);
       }},
      {"middle click", [](QDialog* d) {
         QTest::mouseClick(d, Qt::MiddleButton, Qt::NoModifier, kCentre);
       }},
      {"left click outside, then escape", [](QDialog* d) {
         QTest::mouseClick(d, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
         EXPECT_TRUE(d->isVisible());
         QTest::keyClick(d, Qt::Key_Escape);
       }},
  };
  for (const auto& c : cases) {
    RegionRecordDialog dialog;
    OnModal act(c.act);
    EXPECT_EQ(dialog.exec(), QDialog::Rejected) << c.how;
    EXPECT_TRUE(act.ran()) << c.how;
  }
}

// The top-level X window that a click at the point would reach.
unsigned long XWindowAt(const QPoint& point) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0;
  const Window root = DefaultRootWindow(display);
  int x = 0;
  int y = 0;
  Window child = 0;
  XTranslateCoordinates(display, root, root, point.x(), point.y(), &x, &y, &child);
  XCloseDisplay(display);
  return child;
}

// On a Wayland desktop the frozen picture comes from a screen cast, which
// the portal may take seconds to start (it can ask the user first): the
// GUI thread goes on meanwhile.
TEST_F(RegionRecordDialogTest, GuiKeepsRunningWhileTheCastForThePictureStarts) {
  PrivateSessionBus bus;
  std::string error;
  if (!bus.Start(&error)) GTEST_SKIP() << "no private session bus: " << error;
  ASSERT_TRUE(bus.StartPortal(QJsonObject{{"version", 4}, {"delays", QJsonObject{{"Start", 1500}}}}, &error))
      << error;
  ASSERT_TRUE(SetScreenBackend(ScreenBackend::Portal));
  QElapsedTimer clock;
  qint64 last = 0;
  qint64 longest = 0;
  int ticks = 0;
  QTimer ticker;
  ticker.setInterval(20);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    longest = std::max(longest, clock.elapsed() - last);
    last = clock.elapsed();
    ++ticks;
  });
  clock.start();
  ticker.start();
  {
    RegionRecordDialog dialog;  // the fake cast has no pictures: none is shown
  }
  const qint64 took = clock.elapsed();
  const int ticksMeanwhile = ticks;
  QTest::qWait(100);  // the tick after a blocked GUI thread shows its pause
  SetScreenBackend(ScreenBackend::Auto);
  printf("[ figures ] the picture took %lld ms, %d ticks of 20 ms meanwhile; longest pause of the GUI thread %lld ms\n",
         static_cast<long long>(took), ticksMeanwhile, static_cast<long long>(longest));
  EXPECT_EQ(bus.Calls("Start").size(), 1u);
  EXPECT_GE(took, 1500);
  EXPECT_GE(ticksMeanwhile, 10);
  EXPECT_LT(longest, 500) << "the GUI thread waited for the portal";
}

TEST_F(RegionDisplayDlgTest, IsBuiltHiddenFramelessAndOnTop) {
  RegionDisplayDlg outline;
  EXPECT_FALSE(outline.isVisible());
  EXPECT_TRUE(outline.isWindow());
  EXPECT_EQ(outline.objectName(), "RegionDisplayDlg");
  EXPECT_EQ(outline.size(), QSize(500, 400));
  EXPECT_TRUE(outline.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(outline.windowFlags() & Qt::WindowStaysOnTopHint);
}

// The frame lies just outside the region, so a capture of the region never
// shows it, and the region itself is free of the window: its pixels are the
// desktop's, unchanged, with no compositing manager running, and clicks
// there reach the window beneath.
TEST_F(RegionDisplayDlgTest, FramesTheRegionFromOutsideAndLeavesItsInsideToTheDesktop) {
  const int frame = RegionDisplayDlg::kFrameWidth;
  const QImage desktop = GrabScreen(Desktop());
  const QRect regions[] = {
      QRect(400, 300, 500, 360),
      QRect(301, 201, 399, 299),
      QRect(0, 0, 640, 480),                              // frame partly off the screen
      QRect(QPoint(1000, 600), QPoint(1919, 1079)),        // likewise
  };
  RegionDisplayDlg outline;
  for (const QRect& region : regions) {
    SCOPED_TRACE(::testing::PrintToString(region));
    outline.SetRegion(region);
    const QRect outer = region.adjusted(-frame, -frame, frame, frame);
    EXPECT_EQ(outline.geometry(), outer);
    EXPECT_EQ(outline.mask(), QRegion(QRect(QPoint(0, 0), outer.size()))
                                  .subtracted(QRegion(QRect(QPoint(frame, frame), region.size()))));
    outline.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&outline));

    OutlineCheck check;
    const bool settled = WaitFor([&] {
      check = CheckOutline(GrabScreen(Desktop()), desktop, region, frame);
      return check.ring_not_red == 0 && check.changed_inside == 0 && check.changed_outside == 0;
    });
    EXPECT_TRUE(settled);
    EXPECT_EQ(check.changed_inside, 0);
    EXPECT_EQ(check.changed_outside, 0);
    EXPECT_EQ(check.ring_not_red, 0);

    EXPECT_EQ(XWindowAt(region.center()), backdrop_.winId());
    EXPECT_EQ(XWindowAt(region.topLeft()), backdrop_.winId());
    EXPECT_EQ(XWindowAt(region.bottomRight()), backdrop_.winId());
    EXPECT_EQ(XWindowAt(region.bottomRight() + QPoint(1, 1)), outline.winId());
    EXPECT_EQ(XWindowAt(QPoint(region.center().x(), region.bottom() + frame)), outline.winId());
    const QPoint beyond(region.right() + frame + 1, region.center().y());
    if (Desktop().contains(beyond)) {
      EXPECT_EQ(XWindowAt(beyond), backdrop_.winId());
    }
    if (region == regions[0]) {
      EXPECT_TRUE(GrabScreen(Desktop()).save(ScreenshotPath("region-outline.png")));
    }
  }
  outline.hide();
  EXPECT_TRUE(WaitFor([&] { return ScreenShows(backdrop_, Desktop()); }));
}

}  // namespace
