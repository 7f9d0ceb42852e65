// A whole recording session on the test desktop: capturer, muxer and file.

#include <gtest/gtest.h>

#include <QFont>
#include <QSettings>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "core/appsettings.h"
#include "engine/recorder.h"
#include "support/mediaprobe.h"

namespace {

// Records `region` of the first monitor without sound for `ms` into `path`.
void RecordRegion(Recorder* recorder, const ScreenRect& region, RecordSettings settings, int ms,
                  const std::string& path) {
  RecordOptions options;
  options.mode = Region;
  options.monitor = MonitorHandle{0};
  options.region = region;
  options.outputPath = path;
  settings.recordAudio = RecordAudioMode::None;
  ASSERT_TRUE(recorder->Init());
  ASSERT_TRUE(recorder->Start(options, settings));
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  recorder->Stop();
}

TEST(RecorderTest, OddRegionLosesItsLastColumnAndRowInsteadOfFailing) {
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs the test desktop";
  AppSettings::Instance().Init();
  QTemporaryDir folder;
  const std::string path = folder.filePath("odd.mp4").toStdString();
  Recorder recorder;
  ASSERT_NO_FATAL_FAILURE(RecordRegion(&recorder, ScreenRect{101, 51, 101 + 401, 51 + 301}, {}, 1000, path));

  const MediaSummary media = ProbeMedia(path);
  ASSERT_EQ(media.streams.size(), 1u);
  EXPECT_EQ(media.streams[0].width, 400);
  EXPECT_EQ(media.streams[0].height, 300);
  EXPECT_NEAR(media.streams[0].End() - media.streams[0].Start(), 1.0, 0.3);
}

// A 29.97 fps recording of the real screen is a 30000/1001 stream: every
// frame starts a whole number of 1001/30000 s frames after the first,
// whether the capture grabs whole frames or only what changed, at the
// constant rate (every slot has a picture) and at the variable one.
TEST(RecorderTest, NtscRateRecordsOnItsExactGrid) {
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs the test desktop";
  AppSettings::Instance().Init();
  struct Case {
    bool trackChanges;
    bool variableFrameRate;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(std::string(c.trackChanges ? "changes only" : "whole frames") +
                 (c.variableFrameRate ? ", variable rate" : ", constant rate"));
    QTemporaryDir folder;
    const std::string path = folder.filePath("ntsc.mp4").toStdString();
    RecordSettings settings;
    settings.frameRate = 29.97;
    settings.trackChanges = c.trackChanges;
    settings.variableFrameRate = c.variableFrameRate;
    Recorder recorder;
    ASSERT_NO_FATAL_FAILURE(RecordRegion(&recorder, ScreenRect{0, 0, 320, 240}, settings, 2000, path));

    const MediaSummary media = ProbeMedia(path);
    ASSERT_EQ(media.streams.size(), 1u);
    const StreamSummary& video = media.streams[0];
    EXPECT_EQ(video.timeBase.num, 1);
    EXPECT_EQ(video.timeBase.den, 30000);
    EXPECT_EQ(video.realFrameRate.num, 30000);
    EXPECT_EQ(video.realFrameRate.den, 1001);
    const uint64_t unchanged = recorder.Stats().muxer.videoFramesUnchanged;
    if (c.variableFrameRate) {
      // The screen stands still: frames in which nothing changed are left
      // out, but a picture comes every half second.
      ASSERT_GT(video.pts.size() + unchanged, 30u);
      ASSERT_GE(video.pts.size(), 4u);
    } else {
      // A picture in every slot, one after the other.
      EXPECT_EQ(unchanged, 0u);
      ASSERT_GE(video.pts.size(), 2u);
      for (size_t i = 1; i < video.pts.size(); ++i) {
        EXPECT_EQ(video.pts[i] - video.pts[i - 1], 1001) << "frame " << i;
      }
    }
    for (size_t i = 1; i < video.pts.size(); ++i) {
      EXPECT_EQ((video.pts[i] - video.pts[0]) % 1001, 0) << "frame " << i;
    }
    EXPECT_NEAR(video.End(), 2.0, 0.2);
    printf("%zu frames, %llu merged, %llu unchanged, %llu repeated\n", video.pts.size(),
           static_cast<unsigned long long>(recorder.Stats().muxer.videoFramesMerged),
           static_cast<unsigned long long>(unchanged),
           static_cast<unsigned long long>(recorder.Stats().muxer.videoFramesRepeated));
  }
}

TEST(RecordFrameRateTest, SettingsBecomeExactFractions) {
  struct Case {
    double fps;
    int num, den;
  } cases[] = {{25, 25, 1},           {30, 30, 1},          {60, 60, 1},   {5, 5, 1},
               {23.976, 24000, 1001}, {29.97, 30000, 1001}, {59.94, 60000, 1001},
               {25.9, 259, 10},       {0, 25, 1},           {-3, 25, 1},   {1000, 25, 1}};
  for (const Case& c : cases) {
    const AVRational rate = RecordFrameRate(c.fps);
    EXPECT_EQ(rate.num, c.num) << c.fps;
    EXPECT_EQ(rate.den, c.den) << c.fps;
  }
}

}  // namespace

namespace {

// The watermark's text, font and colour are read with the other settings,
// on the thread that owns the store, and handed to the recording.
TEST(RecordSettingsTest, WatermarkStyleComesFromTheStore) {
  ASSERT_TRUE(AppSettings::Instance().Init());
  QSettings().remove("watermark");
  RecordSettings settings = RecordSettings::FromStore();
  EXPECT_EQ(settings.watermarkText, "");
  EXPECT_EQ(settings.watermarkFont, "") << "no font chosen";
  EXPECT_EQ(settings.watermarkColor, "") << "no colour chosen";

  QFont font("DejaVu Serif");
  font.setPixelSize(31);
  AppSettings::Instance().SetWatermarkText(QStringLiteral("Quillon 水印"));
  AppSettings::Instance().SetWatermarkFont(font);
  AppSettings::Instance().SetWatermarkColor(QColor(0x12, 0x34, 0x56));
  settings = RecordSettings::FromStore();
  QSettings().remove("watermark");
  EXPECT_EQ(settings.watermarkText, "Quillon 水印");
  QFont read;
  ASSERT_TRUE(read.fromString(QString::fromStdString(settings.watermarkFont)));
  EXPECT_EQ(read.family(), "DejaVu Serif");
  EXPECT_EQ(read.pixelSize(), 31);
  EXPECT_EQ(settings.watermarkColor, "#123456");
}

// The frame-rate mode is read with the other settings: constant unless the
// store asks for the variable one.
TEST(RecordSettingsTest, VariableFrameRateComesFromTheStore) {
  ASSERT_TRUE(AppSettings::Instance().Init());
  QSettings().remove("record/variableframerate");
  EXPECT_FALSE(RecordSettings::FromStore().variableFrameRate);
  AppSettings::Instance().SetVariableFrameRate(true);
  const bool variable = RecordSettings::FromStore().variableFrameRate;
  QSettings().remove("record/variableframerate");
  EXPECT_TRUE(variable);
}

}  // namespace
