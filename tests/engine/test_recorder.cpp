// A whole recording session on the test desktop: capturer, muxer and file.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "core/appsettings.h"
#include "engine/recorder.h"
#include "support/mediaprobe.h"

namespace {

TEST(RecorderTest, OddRegionLosesItsLastColumnAndRowInsteadOfFailing) {
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs the test desktop";
  AppSettings::Instance().Init();
  QTemporaryDir folder;
  const std::string path = folder.filePath("odd.mp4").toStdString();
  RecordOptions options;
  options.mode = Region;
  options.monitor = MonitorHandle{0};
  options.region = ScreenRect{101, 51, 101 + 401, 51 + 301};
  options.outputPath = path;
  RecordSettings settings;
  settings.recordAudio = RecordAudioMode::None;

  Recorder recorder;
  ASSERT_TRUE(recorder.Init());
  ASSERT_TRUE(recorder.Start(options, settings));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  recorder.Stop();

  const MediaSummary media = ProbeMedia(path);
  ASSERT_EQ(media.streams.size(), 1u);
  EXPECT_EQ(media.streams[0].width, 400);
  EXPECT_EQ(media.streams[0].height, 300);
  EXPECT_NEAR(media.streams[0].End() - media.streams[0].Start(), 1.0, 0.3);
}

}  // namespace

namespace {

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
