#include <gtest/gtest.h>

#include <QSettings>
#include <QStandardPaths>
#include <cmath>
#include <limits>

#include "core/appsettings.h"
#include "support/logcapture.h"

namespace {

class AppSettingsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(AppSettings::Instance().Init()); }
  void SetUp() override { Raw().clear(); Raw().sync(); }

  // The same store as another process of the program would see it.
  static QSettings& Raw() {
    static QSettings other(QSettings::NativeFormat, QSettings::UserScope, "Brindle", "quillon");
    return other;
  }
  AppSettings& settings = AppSettings::Instance();
};

TEST_F(AppSettingsTest, FreshStoreGivesDefaults) {
  EXPECT_EQ(settings.GetRecordAudio(), 0u);
  EXPECT_EQ(settings.GetRecordResolution(), 0u);
  EXPECT_DOUBLE_EQ(settings.GetVideoFrameRate(), 25.0);
  EXPECT_EQ(settings.GetAudioFrequency(), 44100u);
  EXPECT_EQ(settings.GetAudioBitrate(), 128u);
  EXPECT_TRUE(settings.GetRecordMouse());
  EXPECT_TRUE(settings.GetHideWhenClose());
  EXPECT_FALSE(settings.GetHideWhenRecord());
  EXPECT_TRUE(settings.GetWatermarkText().isEmpty());
  EXPECT_FALSE(settings.GetWatermarkColor().isValid());
  EXPECT_EQ(settings.GetStartPauseHotKey().modifiers, 0x08000000);
  EXPECT_EQ(settings.GetStartPauseHotKey().key, 0x39);
  EXPECT_EQ(settings.GetStopHotKey().modifiers, 0x02000000);
  EXPECT_EQ(settings.GetStopHotKey().key, 0x30);
}

TEST_F(AppSettingsTest, ValuesRoundTripWithTheirKeys) {
  settings.SetRecordAudio(2);
  settings.SetRecordResolution(3);
  settings.SetVideoFrameRate(23.976);
  settings.SetAudioFrequency(48000);
  settings.SetAudioBitrate(192);
  settings.SetHideWhenRecord(true);
  settings.SetRecordMouse(false);
  settings.SetWatermarkText("水印 text");
  settings.SetStartPauseHotKey(0x04000000, 0x41);
  settings.SetStopHotKey(0x0C000000, 0x42);
  EXPECT_EQ(settings.GetRecordAudio(), 2u);
  EXPECT_EQ(settings.GetRecordResolution(), 3u);
  EXPECT_DOUBLE_EQ(settings.GetVideoFrameRate(), 23.976);
  EXPECT_EQ(settings.GetAudioFrequency(), 48000u);
  EXPECT_EQ(settings.GetAudioBitrate(), 192u);
  EXPECT_TRUE(settings.GetHideWhenRecord());
  EXPECT_FALSE(settings.GetRecordMouse());
  EXPECT_EQ(settings.GetWatermarkText(), QString("水印 text"));
  EXPECT_EQ(settings.GetStartPauseHotKey().key, 0x41);
  EXPECT_EQ(settings.GetStopHotKey().modifiers, 0x0C000000);

  // Stored under the exact keys, hot keys as two decimal strings.
  QSettings& raw = Raw();
  raw.sync();
  EXPECT_TRUE(raw.contains("/general/hideWhenRecord"));
  EXPECT_EQ(raw.value("/record/startpausehotkey").toStringList(), (QStringList{"67108864", "65"}));
}

TEST_F(AppSettingsTest, MalformedHotKeyListsFallBack) {
  struct Case {
    QStringList stored;
    int modifiers;
    int key;
  };
  const Case cases[] = {
      {{"1"}, 0x08000000, 0x39},
      {{"1", "2", "3"}, 0x08000000, 0x39},
      {{"abc", "57"}, 0, 57},
  };
  for (const Case& c : cases) {
    Raw().setValue("/record/startpausehotkey", c.stored);
    Raw().sync();
    settings.Init();  // hot keys are read from the cached state: reopen
    const HotKeySetting hotKey = settings.GetStartPauseHotKey();
    EXPECT_EQ(hotKey.modifiers, c.modifiers) << c.stored.join(",").toStdString();
    EXPECT_EQ(hotKey.key, c.key) << c.stored.join(",").toStdString();
  }
}

TEST_F(AppSettingsTest, UnusableFrameRatesReadAsTheDefault) {
  struct Case {
    QVariant stored;
    double expected;
    bool logged;
  };
  const Case cases[] = {
      {29.97, 29.97, false},
      {240, 240, false},
      {0, 25, true},
      {-5, 25, true},
      {"abc", 25, true},
      {1000, 25, true},
      {std::numeric_limits<double>::quiet_NaN(), 25, true},
  };
  for (const Case& c : cases) {
    LogCapture log;
    Raw().setValue("/record/videoframerate", c.stored);
    Raw().sync();
    EXPECT_DOUBLE_EQ(settings.GetVideoFrameRate(), c.expected) << c.stored.toString().toStdString();
    EXPECT_EQ(log.Contains("invalid video frame rate"), c.logged) << c.stored.toString().toStdString();
  }
}

TEST_F(AppSettingsTest, EmptySaveFolderMeansVideosWithoutWritingIt) {
  EXPECT_EQ(settings.GetFileSavePath(), QStandardPaths::writableLocation(QStandardPaths::MoviesLocation));
  Raw().sync();
  EXPECT_FALSE(Raw().contains("/general/filesaveurl"));
  settings.SetFileSavePath("/tmp/videos");
  EXPECT_EQ(settings.GetFileSavePath(), QString("/tmp/videos"));
}

TEST_F(AppSettingsTest, WatermarkColourLosesAlphaAndFontRoundTrips) {
  settings.SetWatermarkColor(QColor(10, 20, 30, 40));
  Raw().sync();
  EXPECT_EQ(Raw().value("/watermark/color").toString(), QString("#0a141e"));
  EXPECT_EQ(settings.GetWatermarkColor(), QColor(10, 20, 30));
  QFont font("DejaVu Sans", 17);
  font.setBold(true);
  settings.SetWatermarkFont(font);
  EXPECT_EQ(settings.GetWatermarkFont().family(), QString("DejaVu Sans"));
  EXPECT_TRUE(settings.GetWatermarkFont().bold());
}

TEST_F(AppSettingsTest, ValueWrittenByAnotherInstanceIsSeen) {
  EXPECT_EQ(settings.GetAudioBitrate(), 128u);
  Raw().setValue("/record/audiobitrate", 256);
  Raw().sync();
  EXPECT_EQ(settings.GetAudioBitrate(), 256u);
}

TEST_F(AppSettingsTest, FoldersFollowTheXdgDataHome) {
  const std::string dataHome = qgetenv("XDG_DATA_HOME").toStdString();
  EXPECT_EQ(AppSettings::GetDataDir(), dataHome + "/Quillon/");
  EXPECT_EQ(AppSettings::GetLogDir(), dataHome + "/Quillon/log/");
  EXPECT_EQ(AppSettings::GetTempDir(), dataHome + "/Quillon/temp/");
}

}  // namespace
