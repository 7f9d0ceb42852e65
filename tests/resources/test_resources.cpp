// The compiled-in pictures and comboBox.qss: every name the program looks up
// exists, has the size the widgets draw it at, is transparent around its
// shape, and carries the colours of its state (normal grey, hover or selected
// green, disabled grey).

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QStringList>

#include "quillonresources.h"

namespace {

const QColor kAccent(0x46, 0xD4, 0xA6);       // buttons, hover states, checked boxes
const QColor kSidebarGreen(0x07, 0xC1, 0x60);  // selected sidebar entry
const QColor kSidebarGrey(0x66, 0x66, 0x66);   // sidebar entry not selected
const QColor kTitleGlyph(0xD4, 0xD4, 0xD4);    // title-bar glyph on the dark bar
const QColor kBoxOutline(0xC9, 0xC9, 0xC9);    // unchecked box and radio outline
const QColor kDisabled(0xC6, 0xC6, 0xC6);
const QColor kWhite(0xFF, 0xFF, 0xFF);
const QColor kAmber(0xFF, 0xB0, 0x20);
const QColor kNone;  // invalid: no check

struct Picture {
  const char* name;
  int width;
  int height;
  QColor has;        // an opaque area of this colour must exist
  bool greenAllowed; // false: a state that must show no green at all
  QColor centre;     // colour of the centre pixel, or kNone
};

// Sizes are the sizes the widgets show them at: the record/pause icon 70x70,
// the stop icon 50x50, title-bar images 20x20 (a 40x40 button with 10 px
// padding), sidebar icons 30x30, option labels 25x25 (the sound label 31x20),
// indicators and the combo-box arrow 20x20, the message-box picture 40x40.
const Picture kPictures[] = {
    {"logo.png", 256, 256, kWhite, true, kNone},
    {"record.png", 70, 70, kAccent, true, kWhite},
    {"pause.png", 70, 70, kAccent, true, kAccent},  // the gap between the bars
    {"stop.png", 50, 50, kAccent, true, kWhite},
    {"stop-disable.png", 50, 50, kDisabled, false, QColor(0xF4, 0xF4, 0xF4)},
    {"mode.png", 25, 25, kAccent, true, kNone},
    {"audio_type.png", 31, 20, kAccent, true, kNone},
    {"resolution.png", 25, 25, kAccent, true, kNone},
    {"category_record.png", 30, 30, kSidebarGrey, false, kNone},
    {"category_record_selected.png", 30, 30, kSidebarGreen, true, kNone},
    {"category_videolist.png", 30, 30, kSidebarGrey, false, kNone},
    {"category_videolist_selected.png", 30, 30, kSidebarGreen, true, kNone},
    {"min.png", 20, 20, kTitleGlyph, false, kNone},
    {"min-hover.png", 20, 20, kAccent, true, kNone},
    {"close.png", 20, 20, kTitleGlyph, false, kNone},
    {"close-hover.png", 20, 20, kAccent, true, kNone},
    {"help.png", 20, 20, kTitleGlyph, false, kNone},
    {"help-hover.png", 20, 20, kAccent, true, kNone},
    {"checkbox-checked.png", 20, 20, kAccent, true, kNone},  // the tick crosses the centre
    {"checkbox-unchecked.png", 20, 20, kBoxOutline, false, kWhite},
    {"radiobutton-checked.png", 20, 20, kAccent, true, kAccent},
    {"radiobutton-unchecked.png", 20, 20, kBoxOutline, false, kWhite},
    {"down-arrow.png", 20, 20, QColor(0x8A, 0x8A, 0x8A), false, kNone},
    {"warnning.png", 40, 40, kAmber, false, kNone},
    // The tray icon while recording (a white dot on red) and while paused
    // (two white bars on orange); the tray scales them to its size.
    {"tray-recording.png", 64, 64, QColor(0xE5, 0x48, 0x4D), false, kWhite},
    {"tray-paused.png", 64, 64, QColor(0xE8, 0x96, 0x18), false, QColor(0xE8, 0x96, 0x18)},
};

bool Near(QRgb p, const QColor& c, int tolerance) {
  return qAbs(qRed(p) - c.red()) <= tolerance && qAbs(qGreen(p) - c.green()) <= tolerance &&
         qAbs(qBlue(p) - c.blue()) <= tolerance;
}

int CountOpaque(const QImage& img, const QColor& c) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      QRgb p = img.pixel(x, y);
      if (qAlpha(p) >= 230 && Near(p, c, 12)) ++n;
    }
  return n;
}

// A visible pixel whose green clearly exceeds its red and blue.
int CountGreen(const QImage& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      QRgb p = img.pixel(x, y);
      if (qAlpha(p) >= 64 && qGreen(p) - qMax(qRed(p), qBlue(p)) > 30) ++n;
    }
  return n;
}

QImage Load(const char* name) {
  QImage img(QStringLiteral(":/") + QLatin1String(name));
  return img.convertToFormat(QImage::Format_ARGB32);  // unpremultiplied, for pixel checks
}

class ResourcesTest : public testing::Test {
 protected:
  void SetUp() override { InitQuillonResources(); }
};

TEST_F(ResourcesTest, RootHoldsExactlyThePicturesAndTheComboBoxSheet) {
  QStringList expected{"comboBox.qss"};
  for (const Picture& p : kPictures) expected << p.name;
  expected.sort();
  QStringList actual = QDir(":/").entryList(QDir::Files, QDir::Name);
  actual.sort();
  EXPECT_EQ(actual, expected);
}

TEST_F(ResourcesTest, EveryPictureHasItsSizeTransparencyAndStateColours) {
  for (const Picture& p : kPictures) {
    SCOPED_TRACE(p.name);
    QImage img = Load(p.name);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(p.width, p.height));
    EXPECT_TRUE(img.hasAlphaChannel());
    // Every picture is a shape on a transparent canvas: its corners show
    // whatever the widget is painted on.
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(img.pixel(p.width - 1, p.height - 1)), 0);
    EXPECT_GE(CountOpaque(img, p.has), 3) << "no area of " << p.has.name().toStdString();
    if (!p.greenAllowed) {
      EXPECT_EQ(CountGreen(img), 0);
    }
    if (p.centre.isValid()) {
      QRgb c = img.pixel(p.width / 2, p.height / 2);
      EXPECT_EQ(qAlpha(c), 255);
      EXPECT_TRUE(Near(c, p.centre, 12)) << QColor(c).name().toStdString();
    }
  }
}

TEST_F(ResourcesTest, HoverAndSelectedStatesDifferFromTheirNormalState) {
  const char* pairs[][2] = {
      {"min.png", "min-hover.png"},
      {"close.png", "close-hover.png"},
      {"help.png", "help-hover.png"},
      {"category_record.png", "category_record_selected.png"},
      {"category_videolist.png", "category_videolist_selected.png"},
      {"checkbox-unchecked.png", "checkbox-checked.png"},
      {"radiobutton-unchecked.png", "radiobutton-checked.png"},
      {"stop-disable.png", "stop.png"},
      {"record.png", "pause.png"},
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair[1]);
    EXPECT_NE(Load(pair[0]), Load(pair[1]));
    EXPECT_GT(CountGreen(Load(pair[1])), 0);
  }
}

// The left padding and the arrow's column leave the main window's 140
// pixels wide boxes room for their longest item ("麦和系统声音", six
// characters of 15 pixels).
const char kComboBoxSheet[] = R"(QComboBox {
    border: 1px solid #E9E3E4;
    border-radius: 5px;
    padding: 1px 1px 1px 12px;
    color: #1A1A1B;
    font: normal normal 15px "Microsoft YaHei";
    background: #FDFBFB;
}

QComboBox::drop-down {
    subcontrol-origin: padding;
    subcontrol-position: top right;
    width: 34px;
    border-top-right-radius: 3px;
    border-bottom-right-radius: 3px;
}

QComboBox::down-arrow {
    border-image: url(:/down-arrow.png);
    width: 20px;
    height: 20px;
}

QComboBox QAbstractItemView {
    outline: 0px solid gray;
    border: 0px solid yellow;
    color: #1A1A1B;
    border-radius: 5px;
    background-color: #FDFBFB;
    selection-background-color: #F1EEF2;
}

QComboBox QAbstractItemView::item {
    border-radius: 5px;
    height: 40px;
    background-color: #FDFBFB;
    padding-left: 25px;
}

QComboBox QAbstractItemView::item:hover {
    color: #1A1A1B;
    background-color: #F1EEF2;
}

QComboBox QAbstractItemView::item:selected {
    color: #1A1A1B;
    background-color: #F1EEF2;
}
)";

QByteArray ReadSheet() {
  QFile f(":/comboBox.qss");
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

TEST_F(ResourcesTest, ComboBoxSheetHasTheExpectedRules) {
  QByteArray sheet = ReadSheet();
  ASSERT_FALSE(sheet.isEmpty());
  EXPECT_EQ(sheet.toStdString(), std::string(kComboBoxSheet));
}

// The combo-box style reads the sheet as Latin-1 and stops at the first zero
// byte, so the sheet must be plain ASCII to reach the widget unchanged.
TEST_F(ResourcesTest, ComboBoxSheetIsPlainAsciiWithoutZeroBytes) {
  QByteArray sheet = ReadSheet();
  ASSERT_FALSE(sheet.isEmpty());
  for (char c : sheet) {
    EXPECT_GT(static_cast<unsigned char>(c), 0);
    EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  }
}

TEST_F(ResourcesTest, EveryPictureTheComboBoxSheetNamesLoads) {
  QString sheet = QString::fromLatin1(ReadSheet());
  QRegularExpression url(R"(url\((:/[^)]+)\))");
  int count = 0;
  for (auto it = url.globalMatch(sheet); it.hasNext(); ++count) {
    QString name = it.next().captured(1);
    SCOPED_TRACE(name.toStdString());
    EXPECT_FALSE(QImage(name).isNull());
  }
  EXPECT_EQ(count, 1);
}

}  // namespace
