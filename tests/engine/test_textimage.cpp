// MakeTextImage: the transparent watermark picture.

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>

#include "core/appsettings.h"
#include "engine/textimage.h"
#include "support/logcapture.h"

namespace {

// Where the ink (any pixel that is not fully transparent) of a picture lies.
struct Ink {
  int pixels = 0;
  int opaque = 0;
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
  font.setPixelSize(40);
  font.setBold(bold);
  return font;
}

class TextImageTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AppSettings::Instance().Init());
    QSettings().remove("watermark");
    ASSERT_TRUE(dir_.isValid());
    path_ = dir_.filePath("textwater.png");
  }
  void TearDown() override { QSettings().remove("watermark"); }

  QTemporaryDir dir_;
  QString path_;
};

// The text is drawn with the pen colour (red without a setting) starting
// 10 pixels in, on an otherwise transparent picture of the asked size.
TEST_F(TextImageTest, DrawsTheTextInTheWatermarkColourOnATransparentPicture) {
  struct Case {
    const char* setting;  // nullptr: no colour stored
    QRgb expected;
  } cases[] = {{nullptr, qRgb(255, 0, 0)}, {"#00ff00", qRgb(0, 255, 0)}, {"#1e90ff", qRgb(0x1e, 0x90, 0xff)}};
  const QString text = QStringLiteral("Quillon 2025");
  for (const Case& c : cases) {
    QSettings().remove("watermark");
    AppSettings::Instance().SetWatermarkFont(TestFont());
    if (c.setting) AppSettings::Instance().SetWatermarkColor(QColor(c.setting));
    ASSERT_TRUE(MakeTextImage(text, 960, 135, path_));
    QImage image(path_);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(960, 135));
    EXPECT_TRUE(image.hasAlphaChannel());
    image = image.convertToFormat(QImage::Format_ARGB32);

    const Ink ink = FindInk(image);
    const int advance = QFontMetrics(TestFont()).horizontalAdvance(text);
    ASSERT_GT(ink.opaque, 50) << (c.setting ? c.setting : "default");
    EXPECT_GE(ink.left, 10);
    EXPECT_LE(ink.right, 10 + advance + 1);
    EXPECT_GT(ink.right, 10 + advance / 2);
    // Centred vertically.
    EXPECT_NEAR((ink.top + ink.bottom) / 2.0, 135 / 2.0, 12);
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y);
        if (qAlpha(p) != 255) continue;
        ASSERT_NEAR(qRed(p), qRed(c.expected), 2) << x << "," << y;
        ASSERT_NEAR(qGreen(p), qGreen(c.expected), 2) << x << "," << y;
        ASSERT_NEAR(qBlue(p), qBlue(c.expected), 2) << x << "," << y;
      }
    }
  }
}

TEST_F(TextImageTest, OnlyTheFirstFiftyCharactersAreMeasured) {
  AppSettings::Instance().SetWatermarkFont(TestFont());
  const QString text = QString(50, QChar('W')) + QString(20, QChar('M'));
  ASSERT_TRUE(MakeTextImage(text, 4000, 60, path_));
  const Ink ink = FindInk(QImage(path_).convertToFormat(QImage::Format_ARGB32));
  const int advance50 = QFontMetrics(TestFont()).horizontalAdvance(text.left(50));
  EXPECT_GT(ink.right, 10 + advance50 * 9 / 10);
  EXPECT_LE(ink.right, 10 + advance50 + 1) << "the rest is clipped";
}

TEST_F(TextImageTest, StoredFontIsUsedAndLogged) {
  AppSettings::Instance().SetWatermarkFont(TestFont(true));
  LogCapture log;
  ASSERT_TRUE(MakeTextImage("Quillon", 960, 135, path_));
  EXPECT_TRUE(log.Contains(google::GLOG_INFO, "font is DejaVu Sans,is bold 1"));
  const Ink ink = FindInk(QImage(path_).convertToFormat(QImage::Format_ARGB32));
  // "Q" of a 40-pixel font: ink roughly 25..40 pixels high.
  EXPECT_GE(ink.bottom - ink.top, 25);
  EXPECT_LE(ink.bottom - ink.top, 45);
}

TEST_F(TextImageTest, WithoutAFontSettingTheTextStillFillsThePicture) {
  ASSERT_TRUE(MakeTextImage("Quillon", 960, 135, path_));
  const Ink ink = FindInk(QImage(path_).convertToFormat(QImage::Format_ARGB32));
  ASSERT_GT(ink.opaque, 50);
  EXPECT_GE(ink.left, 10);
  EXPECT_LT(ink.bottom, 135);
}

TEST_F(TextImageTest, PictureThatCannotBeSavedReportsFalse) {
  EXPECT_FALSE(MakeTextImage("Quillon", 960, 135, dir_.filePath("missing/folder/textwater.png")));
}

}  // namespace
