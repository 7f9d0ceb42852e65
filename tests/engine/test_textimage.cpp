// LayOutText and MakeTextImage: the watermark text on the output frame and
// its transparent picture.

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QTemporaryDir>

#include "engine/textimage.h"
#include "support/logcapture.h"

namespace {

// Where the ink (any pixel that is not fully transparent) of a picture lies.
struct Ink {
  // Counts every pixel with some alpha, soft glyph edges included, while opaque counts only those
  // at alpha 255.
  int pixels = 0;
  int opaque = 0;
  // The bounds start inside out, so the first ink pixel replaces all four. Without ink they stay
  // so: bottom - top is then far below zero, but upper bounds on right or bottom would pass at -1,
  // which is why tests also check a pixel count.
  int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
};

Ink FindInk(const QImage& image) {
  Ink ink;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const int alpha = qAlpha(image.pixel(x, y));
      if (alpha == 0) continue;
      ++ink.pixels;
      if (alpha == 255) ++ink.opaque;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y);
    }
  }
  return ink;
}

QFont TestFont(bool bold = false) {
  QFont font("DejaVu Sans");
  // A size in pixels, unlike one in points, does not depend on the screen's resolution, so the
  // bounds in the tests can be plain pixel numbers.
  font.setPixelSize(40);
  font.setBold(bold);
  return font;
}

class TextImageTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs without its folder.
    ASSERT_TRUE(dir_.isValid());
    path_ = dir_.filePath("textwater.png");
  }

  // Reads the picture back from the saved file, so the checks cover what was written to disk. The
  // check on saving is an EXPECT because gtest's ASSERT macros cannot be used in a function that
  // returns a value. A file that does not load gives a null image, in which FindInk finds nothing.
  QImage Draw(const QString& text, const TextLayout& layout, const QColor& color = QColor()) {
    EXPECT_TRUE(MakeTextImage(text, layout, color, path_));
    return QImage(path_).convertToFormat(QImage::Format_ARGB32);
  }

  QTemporaryDir dir_;
  QString path_;
};

// The text is drawn with the pen colour (red without one) starting 10
// pixels in, on an otherwise transparent picture of the box's size.
TEST_F(TextImageTest, DrawsTheTextInTheWatermarkColourOnATransparentPicture) {
  struct Case {
    const char* color;  // nullptr: none chosen
    QRgb expected;
  } cases[] = {{nullptr, qRgb(255, 0, 0)}, {"#00ff00", qRgb(0, 255, 0)}, {"#1e90ff", qRgb(0x1e, 0x90, 0xff)}};
  const QString text = QStringLiteral("Quillon 2025");
  for (const Case& c : cases) {
    const TextLayout layout = LayOutText(text, TestFont().toString(), 1920, 1080);
    // A default QColor is invalid, which stands for no colour chosen.
    const QImage image = Draw(text, layout, c.color ? QColor(c.color) : QColor());
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), layout.box.size());
    const Ink ink = FindInk(image);
    const int advance = QFontMetrics(TestFont()).horizontalAdvance(text);
    // Without enough solid pixels the colour loop below would pass having compared nothing.
    ASSERT_GT(ink.opaque, 50) << (c.color ? c.color : "default");
    EXPECT_GE(ink.left, 10);
    EXPECT_LE(ink.right, 10 + advance + 1);
    // Ink ending before half the advance would mean that much of the text is missing.
    EXPECT_GT(ink.right, 10 + advance / 2);
    // Centred vertically.
    EXPECT_NEAR((ink.top + ink.bottom) / 2.0, image.height() / 2.0, 12);
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y);
        // Half-transparent edge pixels are left out, since rounding at low alpha can shift their
        // colour.
        if (qAlpha(p) != 255) continue;
        ASSERT_NEAR(qRed(p), qRed(c.expected), 2) << x << "," << y;
        ASSERT_NEAR(qGreen(p), qGreen(c.expected), 2) << x << "," << y;
        ASSERT_NEAR(qBlue(p), qBlue(c.expected), 2) << x << "," << y;
      }
    }
  }
}

TEST_F(TextImageTest, OnlyTheFirstFiftyCharactersAreMeasured) {
  const QString text = QString(50, QChar('W')) + QString(20, QChar('M'));
  // Fifty letters of about 40 pixels take some 2000 pixels, so a frame 4000 wide leaves no reason
  // to shrink the font.
  const TextLayout layout = LayOutText(text, TestFont().toString(), 4000, 1080);
  // All 70 characters are passed on, so ink that ends near the fiftieth shows the drawing itself
  // drops the rest.
  const Ink ink = FindInk(Draw(text, layout));
  const int advance50 = QFontMetrics(TestFont()).horizontalAdvance(text.left(50));
  EXPECT_EQ(layout.font.pixelSize(), 40) << "the text fits: the font is kept";
  EXPECT_GT(ink.right, 10 + advance50 * 9 / 10);
  EXPECT_LE(ink.right, 10 + advance50 + 1) << "the rest is clipped";
}

TEST_F(TextImageTest, ChosenFontIsUsedAndLogged) {
  // Has to exist before LayOutText runs, or the font message would go by uncaptured.
  LogCapture log;
  const TextLayout layout = LayOutText("Quillon", TestFont(true).toString(), 1920, 1080);
  EXPECT_TRUE(log.Contains(google::GLOG_INFO, "font is DejaVu Sans,is bold 1"));
  const Ink ink = FindInk(Draw("Quillon", layout));
  // "Q" of a 40-pixel font: ink roughly 25..40 pixels high.
  EXPECT_GE(ink.bottom - ink.top, 25);
  EXPECT_LE(ink.bottom - ink.top, 45);
}

// Without a chosen font the text is bold, 3/4 of an eighth of the frame
// height: 101 pixels on a 1080-line frame.
TEST_F(TextImageTest, WithoutAChosenFontTheTextIsSizedToTheFrame) {
  struct Case {
    int width, height, pixels;
  } cases[] = {{1920, 1080, 101}, {1280, 720, 67}, {720, 480, 45}, {320, 240, 22}};
  // Fractions are dropped: 720 / 8 * 3 / 4 is 67.5 and gives 67, 240 lines give 22.5 and so 22.
  // The width plays no part in these sizes.
  for (const Case& c : cases) {
    const TextLayout layout = LayOutText("Quillon", QString(), c.width, c.height);
    EXPECT_EQ(layout.font.pixelSize(), c.pixels) << c.height;
    EXPECT_GE(layout.font.weight(), 75) << c.height;
    const Ink ink = FindInk(Draw("Quillon", layout));
    ASSERT_GT(ink.opaque, 50) << c.height;
    EXPECT_GE(ink.bottom - ink.top, c.pixels / 2) << c.height;
  }
}

// Whatever the frame and the font, the box lies inside the frame (50
// pixels above the bottom edge and against the right edge when there is
// room), and the text is whole inside the box.
TEST_F(TextImageTest, TheBoxAndItsTextStayInsideEveryFrame) {
  // The last two frames are so low that the 50-pixel margin leaves 10 rows or none.
  const QSize frames[] = {{1920, 1080}, {1280, 720}, {720, 480}, {320, 240}, {640, 60}, {100, 40}};
  // The sizes given to the QFont constructor are points, so the largest text is far taller than
  // the small frames and has to be made to fit.
  const QString fonts[] = {QString(), QFont("DejaVu Sans", 9).toString(), TestFont().toString(),
                           QFont("DejaVu Sans", 72).toString(), QFont("DejaVu Serif", 300).toString()};
  const QString texts[] = {QStringLiteral("Quillon 水印"), QString(70, QChar('x'))};
  for (const QSize& frame : frames) {
    for (const QString& font : fonts) {
      for (const QString& text : texts) {
        const std::string where = std::to_string(frame.width()) + "x" + std::to_string(frame.height()) + " " +
                                  font.toStdString() + " " + text.left(12).toStdString();
        const TextLayout layout = LayOutText(text, font, frame.width(), frame.height());
        const QRect& box = layout.box;
        ASSERT_FALSE(box.isEmpty()) << where;
        EXPECT_TRUE(QRect(QPoint(0, 0), frame).contains(box)) << where;
        if (box.height() + 50 < frame.height() && box.width() < frame.width()) {
          // QRect's bottom() is the last row inside the box, hence the + 1: on 1080 lines the box
          // ends at row 1029.
          EXPECT_EQ(box.bottom() + 1, frame.height() - 50) << where;
          EXPECT_EQ(box.right() + 1, frame.width()) << where;
        }
        const QImage image = Draw(text, layout, QColor("#00ff00"));
        const Ink ink = FindInk(image);
        // In the 60 and 40 line frames only the box is checked, not the ink.
        if (frame.height() >= 240) {
          ASSERT_GT(ink.pixels, 20) << where;
          // Cut glyphs would leave ink on the outermost row, so rows 0 and height - 1 must be
          // empty.
          EXPECT_GE(ink.top, 1) << where << ": the text is cut at the top";
          EXPECT_LE(ink.bottom, image.height() - 2) << where << ": the text is cut at the bottom";
          // Keeps the last 8 columns clear: in a box 500 wide, ink may reach column 491.
          EXPECT_LE(ink.right, image.width() - 9) << where << ": the text is cut at the right";
        }
      }
    }
  }
}

TEST_F(TextImageTest, PictureThatCannotBeSavedReportsFalse) {
  const TextLayout layout = LayOutText("Quillon", QString(), 1920, 1080);
  // Nothing creates these folders under the temporary one, and saving an image does not make them.
  EXPECT_FALSE(MakeTextImage("Quillon", layout, QColor(), dir_.filePath("missing/folder/textwater.png")));
}

}  // namespace
