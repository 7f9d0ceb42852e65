// WatermarkMaker: the picture, its place, the path in the filter graph and
// the overlay on converted frames.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QTemporaryDir>
#include <cstdlib>
#include <vector>

#include "core/appsettings.h"
#include "engine/watermarkmaker.h"
#include "support/logcapture.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace {

constexpr int kWidth = 640, kHeight = 360;

QFont TestFont() {
  QFont font("DejaVu Sans");
  font.setPixelSize(20);
  return font;
}

WatermarkStyle Style(const char* text = "Quillon", const char* color = "") {
  return WatermarkStyle{text, TestFont().toString().toStdString(), color};
}

bool PrepareFor(WatermarkMaker& maker, const WatermarkStyle& style) {
  return maker.Prepare(style, kWidth, kHeight, AV_PIX_FMT_YUV420P);
}

// A planar YUV 4:2:0 frame: a luma gradient on grey chroma.
AvFramePtr MakeFrame(int64_t pts, bool flat = false) {
  AvFramePtr frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = kWidth;
  frame->height = kHeight;
  EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x)
      frame->data[0][y * frame->linesize[0] + x] = flat ? 60 : uint8_t(16 + (x + y) % 200);
  }
  for (int p = 1; p < 3; ++p) {
    for (int y = 0; y < kHeight / 2; ++y)
      std::fill_n(frame->data[p] + y * frame->linesize[p], kWidth / 2, 128);
  }
  frame->pts = pts;
  return frame;
}

struct Rect {
  int x0, y0, x1, y1;  // x1, y1 exclusive
  bool Contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// Where the text's picture goes on the test frame: against the right edge,
// 50 pixels above the bottom, as wide as the text plus 10 pixels each side
// and as high as the font's line.
Rect OverlayRect(const QString& text) {
  const QFontMetrics metrics(TestFont());
  const int width = metrics.horizontalAdvance(text) + 20;
  const int height = std::max(metrics.height(), metrics.boundingRect(text).height());
  return Rect{kWidth - width, kHeight - 50 - height, kWidth, kHeight - 50};
}

struct Difference {
  int outside = 0;  // differing samples outside the rectangle
  int inside = 0;   // differing samples inside it
};

Difference Compare(const AVFrame* a, const AVFrame* b, const Rect& rect) {
  Difference d;
  for (int p = 0; p < 3; ++p) {
    const int shift = p == 0 ? 0 : 1;
    for (int y = 0; y < (kHeight >> shift); ++y) {
      for (int x = 0; x < (kWidth >> shift); ++x) {
        if (a->data[p][y * a->linesize[p] + x] == b->data[p][y * b->linesize[p] + x]) continue;
        // A chroma sample covers two luma columns and rows.
        const bool in = rect.Contains(x << shift, y << shift) ||
                        rect.Contains((x << shift) + shift, (y << shift) + shift);
        (in ? d.inside : d.outside) += 1;
      }
    }
  }
  return d;
}

class WatermarkMakerTest : public testing::Test {
 protected:
  void SetUp() override { originalDataHome_ = qgetenv("XDG_DATA_HOME"); }
  void TearDown() override { qputenv("XDG_DATA_HOME", originalDataHome_); }

  QByteArray originalDataHome_;
};

TEST_F(WatermarkMakerTest, PrepareDrawsThePictureIntoTheTempFolder) {
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", home.path().toUtf8());
  WatermarkMaker maker;
  EXPECT_TRUE(maker.Prepare(Style(), 1920, 1080, AV_PIX_FMT_YUV420P));
  EXPECT_TRUE(maker.IsPrepared());
  const QString expected = QDir::fromNativeSeparators(QString::fromStdString(AppSettings::GetTempDir())) + "textwater.png";
  EXPECT_EQ(maker.ImagePath(), expected);
  EXPECT_TRUE(expected.startsWith(QDir::fromNativeSeparators(QString::fromStdString(AppSettings::GetDataDir()))));
#ifndef _WIN32
  EXPECT_TRUE(expected.startsWith(home.path()));
#endif
  QImage image(expected);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), maker.Box().size());
  EXPECT_TRUE(QRect(0, 0, 1920, 1080).contains(maker.Box()));
  image = image.convertToFormat(QImage::Format_ARGB32);
  int ink = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) ink += qAlpha(image.pixel(x, y)) != 0;
  }
  EXPECT_GT(ink, 100);
}

TEST(WatermarkPlacementTest, BottomRightInsideTheFrame) {
  struct Case {
    int width, height, textW, textH, x, y;
  } cases[] = {
      {1920, 1080, 300, 20, 1600, 1010},  // near the bottom-right corner
      {640, 360, 700, 20, 0, 290},        // wider than the frame: left edge
      {640, 360, 620, 20, 0, 290},        // exactly fills: x would be 0
      {640, 60, 100, 20, 520, 0},         // y would be -10: top edge, inside
      {640, 70, 100, 20, 520, 0},         // y would be 0
      {640, 71, 100, 20, 520, 1},
  };
  for (const Case& c : cases) {
    int x = -1, y = -1;
    WatermarkMaker::Placement(c.width, c.height, c.textW, c.textH, &x, &y);
    EXPECT_EQ(x, c.x) << c.width << "x" << c.height << " text " << c.textW << "x" << c.textH;
    EXPECT_EQ(y, c.y) << c.width << "x" << c.height << " text " << c.textW << "x" << c.textH;
  }
}

TEST(WatermarkEscapeTest, ExactEscapes) {
  struct Case {
    const char* path;
    const char* escaped;
  } cases[] = {
      {"/tmp/Quillon/temp/textwater.png", "/tmp/Quillon/temp/textwater.png"},
      {"C:/data/temp/textwater.png", "C\\\\:/data/temp/textwater.png"},
      {"/a,b/t.png", "/a\\,b/t.png"},
      {"/a[1]/t.png", "/a\\[1\\]/t.png"},
      {"/it's/t.png", "/it\\\\\\'s/t.png"},
      {"/a=b/t.png", "/a\\\\=b/t.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(WatermarkMaker::EscapeForFilterGraph(c.path), c.escaped) << c.path;
}

// FFmpeg reads the movie filter's argument in two steps: the graph parser
// takes a token up to one of "[],;", then the filter's option parser takes
// the value of its first (implicit) option up to ":". Every path must come
// back unchanged, as the implicit option's value.
TEST(WatermarkEscapeTest, EveryPathSurvivesFfmpegsTwoParsingLevels) {
  const char* paths[] = {
      "/tmp/q/textwater.png",     "C:/data/temp/textwater.png",
      "/tmp/a,b/textwater.png",   "/tmp/it's/textwater.png",
      "/tmp/[x]/textwater.png",   "/tmp/a;b/textwater.png",
      "/tmp/a\\b/textwater.png",  "/tmp/a:b:c/textwater.png",
      "/tmp/a=b/textwater.png",   "/tmp/sp ace /textwater.png",
      "/tmp/\"q\"/textwater.png", "/tmp/\xe5\xbd\x95\xe5\xb1\x8f/textwater.png",
  };
  for (const char* path : paths) {
    const std::string escaped = WatermarkMaker::EscapeForFilterGraph(path);
    const std::string graphText = escaped + "[watermark];";
    const char* cursor = graphText.c_str();
    char* token = av_get_token(&cursor, "[],;");
    ASSERT_NE(token, nullptr);
    EXPECT_STREQ(cursor, "[watermark];") << path;
    const char* options = token;
    char* key = nullptr;
    char* value = nullptr;
    const int ret = av_opt_get_key_value(&options, "=", ":", AV_OPT_FLAG_IMPLICIT_KEY, &key, &value);
    EXPECT_EQ(ret, 0) << path;
    EXPECT_EQ(key, nullptr) << path << " is read as option " << (key ? key : "");
    EXPECT_STREQ(value, path);
    EXPECT_STREQ(options, "") << path;
    av_free(key);
    av_free(value);
    av_free(token);
  }
}

// The overlay changes the frame only where the picture goes, draws the text
// there, carries the timestamps, and leaves the input untouched.
TEST_F(WatermarkMakerTest, ApplyOverlaysThePictureOnlyInsideItsRectangle) {
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", home.path().toUtf8());
  const QString text = "Quillon";
  LogCapture log;
  WatermarkMaker maker;
  ASSERT_TRUE(PrepareFor(maker, Style()));
  const Rect rect = OverlayRect(text);
  EXPECT_EQ(maker.Box(), QRect(QPoint(rect.x0, rect.y0), QPoint(rect.x1 - 1, rect.y1 - 1)));
  for (int64_t pts : {int64_t(1000000), int64_t(1040000), int64_t(1080000)}) {
    const AvFramePtr input = MakeFrame(pts);
    const AvFramePtr pristine = MakeFrame(pts);
    AVFrame* output = nullptr;
    ASSERT_TRUE(maker.Apply(input.get(), &output)) << "pts " << pts;
    AvFramePtr owned(output);
    EXPECT_EQ(output->pts, pts);
    EXPECT_EQ(output->width, kWidth);
    EXPECT_EQ(output->height, kHeight);
    EXPECT_EQ(output->format, AV_PIX_FMT_YUV420P);
    const Difference d = Compare(input.get(), output, rect);
    EXPECT_EQ(d.outside, 0) << "pts " << pts;
    EXPECT_GT(d.inside, 50) << "pts " << pts;
    EXPECT_EQ(Compare(input.get(), pristine.get(), Rect{0, 0, 0, 0}).outside, 0) << "input untouched";
  }
  EXPECT_EQ(log.Count("filter inits successfully"), 1u) << "the graph is built once";
}

// The text pixels take the watermark colour (red without a setting).
TEST_F(WatermarkMakerTest, TextPixelsHaveTheWatermarkColour) {
  struct Case {
    const char* setting;
    int u, v;  // limited-range BT.601 chroma of the colour
  } cases[] = {{nullptr, 90, 240}, {"#00ff00", 54, 34}, {"#0000ff", 240, 110}};
  for (const Case& c : cases) {
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    WatermarkMaker maker;
    ASSERT_TRUE(PrepareFor(maker, Style("Quillon", c.setting ? c.setting : "")));
    const AvFramePtr input = MakeFrame(0, true);
    AVFrame* output = nullptr;
    ASSERT_TRUE(maker.Apply(input.get(), &output));
    AvFramePtr owned(output);
    // The most saturated chroma sample is a solid text pixel.
    int bestU = 128, bestV = 128, best = 0;
    for (int y = 0; y < kHeight / 2; ++y) {
      for (int x = 0; x < kWidth / 2; ++x) {
        const int u = output->data[1][y * output->linesize[1] + x];
        const int v = output->data[2][y * output->linesize[2] + x];
        const int distance = std::abs(u - 128) + std::abs(v - 128);
        if (distance > best) best = distance, bestU = u, bestV = v;
      }
    }
    const char* name = c.setting ? c.setting : "default red";
    EXPECT_NEAR(bestU, c.u, 25) << name;
    EXPECT_NEAR(bestV, c.v, 25) << name;
  }
}

// The picture is found whatever characters the data folder's path holds.
TEST_F(WatermarkMakerTest, PictureLoadsFromAFolderWithSpecialCharacters) {
  const char* names[] = {"with,comma", "it's",    "br[ack]ets", "co:lon",
                         "semi;colon", "eq=sign", "sp ace",     "\xe5\xbd\x95\xe5\xb1\x8f"};
  for (const char* name : names) {
    QTemporaryDir base;
    const QString home = base.path() + "/" + QString::fromUtf8(name);
    ASSERT_TRUE(QDir().mkpath(home));
    qputenv("XDG_DATA_HOME", home.toUtf8());
    WatermarkMaker maker;
    LogCapture log;
    const bool prepared = PrepareFor(maker, Style());
    ASSERT_TRUE(QFile::exists(maker.ImagePath())) << name;
    const AvFramePtr input = MakeFrame(0);
    AVFrame* output = nullptr;
    const bool applied = prepared && maker.Apply(input.get(), &output);
    AvFramePtr owned(output);
    ASSERT_TRUE(applied) << name << ": "
                         << (log.Messages(google::GLOG_ERROR).empty() ? ""
                                                                      : log.Messages(google::GLOG_ERROR)[0]);
    const Difference d = Compare(input.get(), output, OverlayRect("Quillon"));
    EXPECT_EQ(d.outside, 0) << name;
    EXPECT_GT(d.inside, 50) << name;
  }
}

// A watermark that cannot be set up is given up once, at Prepare, with one
// log line: frames then pass without it and nothing is tried again.
TEST_F(WatermarkMakerTest, FailureIsReportedOnceAndNeverRetried) {
  QTemporaryDir base;
  const QString blocked = base.filePath("file");  // a file where the data folder should be
  QFile file(blocked);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  struct Case {
    const char* name;
    QString dataHome;
    int pixelFormat;
    const char* log;
  };
  std::vector<Case> cases = {
      {"graph cannot be built", base.path(), AV_PIX_FMT_NONE, "watermark filter cannot be built"},
  };
#ifndef _WIN32
  // Only here does the data folder follow XDG_DATA_HOME.
  cases.push_back({"picture cannot be saved", blocked, AV_PIX_FMT_YUV420P, "watermark picture cannot be saved"});
#endif
  for (const Case& c : cases) {
    qputenv("XDG_DATA_HOME", c.dataHome.toUtf8());
    LogCapture log;
    WatermarkMaker maker;
    EXPECT_FALSE(maker.Prepare(Style(), kWidth, kHeight, c.pixelFormat)) << c.name;
    EXPECT_FALSE(maker.IsPrepared()) << c.name;
    EXPECT_EQ(log.Count(c.log), 1u) << c.name;
    const size_t errors = log.Messages(google::GLOG_ERROR).size();
    const AvFramePtr input = MakeFrame(0);
    for (int i = 0; i < 5; ++i) {
      AVFrame* output = nullptr;
      EXPECT_FALSE(maker.Apply(input.get(), &output)) << c.name;
      EXPECT_EQ(output, nullptr);
    }
    EXPECT_EQ(log.Messages(google::GLOG_ERROR).size(), errors) << c.name << ": frames log nothing";
    EXPECT_EQ(log.Count("filter inits successfully"), 0u) << c.name;
  }
}

// A frame unlike the prepared ones (another size) is left alone.
TEST_F(WatermarkMakerTest, FrameOfAnotherSizeIsRefused) {
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", home.path().toUtf8());
  WatermarkMaker maker;
  ASSERT_TRUE(maker.Prepare(Style(), kWidth * 2, kHeight * 2, AV_PIX_FMT_YUV420P));
  const AvFramePtr input = MakeFrame(0);
  AVFrame* output = nullptr;
  EXPECT_FALSE(maker.Apply(input.get(), &output));
}

}  // namespace
