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
#include "core/appsettings.h"
#include "regiondisplaydlg.h"
#include "regionrecorddialog.h"
#include "regionstrokes.h"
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
  // One colour everywhere.
  void Fill(const QColor& colour) {
    image_.fill(colour);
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



// Every test runs over the known picture.
class RegionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(AppSettings::Instance().Init()); }
  void SetUp() override {
    // Each picker starts from the default selection unless a test stores one.
    AppSettings::Instance().ClearLastRegion();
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

  // Without a compositing manager as well, the window shows the picture,
  // not black and not the live desktop: as it was inside the selection, and
  // dimmed by a black veil outside it.
  const QImage screen = GrabScreen(Desktop());
  const QRect inside(350, 250, 300, 300);
  EXPECT_LE(MaxDifference(screen.copy(inside), when_built.copy(inside)), 2);
  for (const QRect& area : {QRect(20, 20, 250, 150), QRect(1200, 700, 400, 300)}) {
    QImage dimmed = when_built.copy(area);
    for (int y = 0; y < dimmed.height(); ++y) {
      for (int x = 0; x < dimmed.width(); ++x) {
        const QRgb p = dimmed.pixel(x, y);
        const auto dim = [](int c) { return c * (255 - 110) / 255; };
        dimmed.setPixel(x, y, qRgb(dim(qRed(p)), dim(qGreen(p)), dim(qBlue(p))));
      }
    }
    EXPECT_LE(MaxDifference(screen.copy(area), dimmed), 3) << "area at " << area.x() << "," << area.y();
  }
  EXPECT_LOOKS_LIKE_REFERENCE(screen, "region-dialog");
}

// The large toolbar is for displays wider than 1920 logical pixels; under
// display scaling the scale alone makes the toolbar larger on the screen.
TEST(RegionToolbarSizeTest, FollowsTheDisplaysWidthInLogicalPixels) {
  const struct {
    int display_width;
    qreal ratio;
    QSize size;
  } cases[] = {
      {1920, 1.0, {220, 50}}, {2560, 1.0, {440, 100}}, {3840, 2.0, {220, 50}},
      {2560, 2.0, {220, 50}}, {5120, 2.0, {440, 100}}, {2880, 1.5, {220, 50}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RegionRecordDialog::ToolbarSize(c.display_width, c.ratio), c.size)
        << c.display_width << " pixels at " << c.ratio;
  }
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
      {"right handle to width 18 (recorded 16)", {{kRight, {{-383, 0}}}},
       Corners(300, 200, 316, 600), {98, 601}},
      {"right handle to width 17 (recorded 16)", {{kRight, {{-384, 0}}}},
       Corners(300, 200, 316, 600), {97, 601}},
      {"width 16 (recorded 14) keeps the last accepted width", {{kRight, {{-384, 0}, {-385, 0}}}},
       Corners(300, 200, 316, 600), {97, 601}},
      {"right handle past the left edge", {{kRight, {{-500, 0}}}}, Corners(300, 200, 700, 600),
       {481, 601}},
      {"left handle to width 17", {{kLeft, {{384, 0}}}}, Corners(684, 200, 700, 600), {481, 601}},
      {"bottom handle to height 17", {{kBottom, {{0, -384}}}}, Corners(300, 200, 700, 216),
       {481, 217}},
      {"bottom handle to height 16", {{kBottom, {{0, -385}}}}, Corners(300, 200, 700, 600),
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
      {"press outside draws a new selection from there", {{QPoint(100, 100), {{300, 250}}}},
       Corners(100, 100, 400, 350), {181, 351}},
      {"drawn up and to the left", {{QPoint(900, 800), {{-100, -200}, {-200, -100}}}},
       Corners(700, 700, 900, 800), {681, 801}},
      {"drawn tiny grows to the smallest region", {{QPoint(1000, 900), {{3, 2}}}},
       Corners(1000, 900, 1016, 916), {797, 917}},
      {"a click outside keeps the selection", {{QPoint(100, 100), {}}},
       Corners(300, 200, 700, 600), {481, 601}},
      {"narrow at the left edge: toolbar on the picture", {{QPoint(0, 300), {{20, 100}}}},
       Corners(0, 300, 20, 400), {0, 401}},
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
      {"tiny: the smallest region", QSize(200, 150), {{QPoint(20, 20), {{6, 4}}}},
       Corners(20, 20, 36, 36)},
      {"tiny at the corner grows inwards", QSize(200, 150), {{QPoint(199, 149), {{-2, -2}}}},
       Corners(183, 133, 199, 149)},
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

// The label says the size the file will have (screen pixels, even), in
// white on a dark box: readable over a white, a black and a busy desktop.
TEST_F(RegionRecordDialogTest, SizeLabelShowsTheRecordedSizeReadablyAboveTheSelectionWhenThereIsRoom) {
  const QFontMetrics metrics(QToolTip::font());
  const int line = metrics.height();
  const struct {
    const char* name;
    std::vector<Stroke> strokes;
    QPoint top_left;
    QString text;
    bool above;
  } cases[] = {
      {"fresh", {}, {300, 200}, "400 x 400", true},
      {"wider", {{kRight, {{600, 0}}}}, {300, 200}, "1000 x 400", true},
      {"drawn 65 x 49", {{QPoint(100, 100), {{64, 48}}}}, {100, 100}, "64 x 48", true},
      {"top just below the label's height", {{kCentre, {{0, line + 1 - 200}}}}, {300, line + 1}, "400 x 400", true},
      {"top at the label's height", {{kCentre, {{0, line - 200}}}}, {300, line}, "400 x 400", false},
      {"top at 0", {{kCentre, {{100, -400}}}}, {400, 0}, "400 x 400", false},
  };
  const struct {
    const char* name;
    std::function<void(Backdrop*)> paint;
  } backdrops[] = {
      {"white", [](Backdrop* b) { b->Fill(Qt::white); }},
      {"black", [](Backdrop* b) { b->Fill(Qt::black); }},
      {"busy", [](Backdrop* b) { b->SetVariant(2); }},
  };
  const auto count = [](const QImage& image, const QRect& area, const std::function<bool(QRgb)>& test) {
    int n = 0;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
      for (int x = inside.left(); x <= inside.right(); ++x) n += test(image.pixel(x, y));
    }
    return n;
  };
  const auto bright = [](QRgb p) { return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200; };
  const auto dark = [](QRgb p) { return qRed(p) < 90 && qGreen(p) < 90 && qBlue(p) < 90; };
  for (const auto& backdrop : backdrops) {
    backdrop.paint(&backdrop_);
    ASSERT_TRUE(WaitFor([&] { return ScreenShows(backdrop_, QRect(0, 0, 1200, 800)); })) << backdrop.name;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(backdrop.name) + ", " + c.name);
      // The picture of the picker before is gone from the screen.
      ASSERT_TRUE(WaitFor([&] { return ScreenShows(backdrop_, QRect(0, 0, 1200, 800)); }));
      RegionRecordDialog dialog;
      ShowPicker(&dialog);
      for (const Stroke& stroke : c.strokes) Drag(&dialog, stroke);
      const QImage picture = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
      const int advance = metrics.horizontalAdvance(c.text);
      const QPoint at = c.top_left;
      // The inner part of the label's box, clear of the outline and handles.
      const QRect box = c.above ? QRect(at.x() + 1, at.y() - line + 2, advance, line - 4)
                                : QRect(at.x() + 7, at.y() + 8, advance, line - 4);
      const int area = box.width() * box.height();
      EXPECT_GT(count(picture, box, dark), area / 2) << "no dark box under the text";
      EXPECT_GE(count(picture, box, bright), 10) << "no white text";
      // The label is as wide as its text: a longer or shorter one shows.
      const QRect beyond(box.right() + 8, box.top(), 20, box.height());
      if (backdrop.name == std::string("white") && c.above) {
        EXPECT_EQ(count(picture, beyond, dark), 0) << "the box is wider than the text";
      }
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

// Each case starts from the fresh selection (300, 200)-(700, 600), moves it
// by the keys and confirms with Enter; the selection keeps its size.
TEST_F(RegionRecordDialogTest, ArrowKeysMoveTheSelectionAndEnterConfirms) {
  struct TypedKey {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  };
  const struct {
    const char* name;
    std::vector<TypedKey> keys;
    QRect selected;
  } cases[] = {
      {"right by one", {{Qt::Key_Right, Qt::NoModifier}}, Corners(301, 200, 701, 600)},
      {"left and up by one", {{Qt::Key_Left, Qt::NoModifier}, {Qt::Key_Up, Qt::NoModifier}},
       Corners(299, 199, 699, 599)},
      {"down by ten with Shift", {{Qt::Key_Down, Qt::ShiftModifier}}, Corners(300, 210, 700, 610)},
      {"shift-left three times", std::vector<TypedKey>(3, {Qt::Key_Left, Qt::ShiftModifier}),
       Corners(270, 200, 670, 600)},
      {"up against the top edge", std::vector<TypedKey>(25, {Qt::Key_Up, Qt::ShiftModifier}),
       Corners(300, 0, 700, 400)},
      {"enter on the keypad", {}, Corners(300, 200, 700, 600)},
  };
  for (const auto& c : cases) {
    AppSettings::Instance().ClearLastRegion();
    RegionRecordDialog dialog;
    const bool keypad = std::string(c.name) == "enter on the keypad";
    OnModal act([&](QDialog* d) {
      for (const TypedKey& press : c.keys) TypeKey(d, press.key, press.modifiers);
      TypeKey(d, keypad ? Qt::Key_Enter : Qt::Key_Return);
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted) << c.name;
    EXPECT_TRUE(act.ran()) << c.name;
    EXPECT_EQ(dialog.GetSelectedRect(), c.selected) << c.name;
  }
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
