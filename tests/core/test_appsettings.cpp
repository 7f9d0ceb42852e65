#include <gtest/gtest.h>

#ifdef _WIN32
#include <shlobj.h>
#include <windows.h>
#endif

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <cmath>
#include <limits>

#include "core/appsettings.h"
#include "support/logcapture.h"

namespace {

class AppSettingsTest : public testing::Test {
 protected:
  // The store is the user's own where it cannot be moved away (the
  // registry on Windows): what it held is put back after the tests.
  static void SetUpTestSuite() {
    ASSERT_TRUE(AppSettings::Instance().Init());
    for (const QString& key : Raw().allKeys()) Saved()[key] = Raw().value(key);
  }
  static void TearDownTestSuite() {
    Raw().clear();
    for (auto it = Saved().constBegin(); it != Saved().constEnd(); ++it) Raw().setValue(it.key(), it.value());
    Raw().sync();
  }
  void SetUp() override { Raw().clear(); Raw().sync(); }

  static QVariantMap& Saved() {
    static QVariantMap saved;
    return saved;
  }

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
  EXPECT_FALSE(settings.GetVariableFrameRate()) << "a constant frame rate by default";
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
  settings.SetVariableFrameRate(true);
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
  EXPECT_TRUE(settings.GetVariableFrameRate());
  EXPECT_EQ(settings.GetWatermarkText(), QString("水印 text"));
  EXPECT_EQ(settings.GetStartPauseHotKey().key, 0x41);
  EXPECT_EQ(settings.GetStopHotKey().modifiers, 0x0C000000);

  // Stored under the exact keys, hot keys as two decimal strings.
  QSettings& raw = Raw();
  raw.sync();
  EXPECT_TRUE(raw.contains("/general/hideWhenRecord"));
  EXPECT_TRUE(raw.value("/record/variableframerate").toBool());
  EXPECT_EQ(raw.value("/record/startpausehotkey").toStringList(), (QStringList{"67108864", "65"}));
}

// Whatever the store holds, a hot key is a modifier with a key: a bare key
// would be taken from every other program. Anything else reads as the
// slot's default (Alt+9, Shift+0), with an ERROR line. Each stored value is
// tried in both slots.
TEST_F(AppSettingsTest, StoredHotKeysWithoutAModifierOrThatDoNotParseFallBack) {
  constexpr int kAlt = 0x08000000, kShift = 0x02000000, kCtrl = 0x04000000;
  struct Case {
    QVariant stored;
    bool usable;
    int modifiers;  // when usable
    int key;
  };
  const Case cases[] = {
      {QStringList{"134217728", "57"}, true, kAlt, 0x39},
      {QStringList{"67108864", "65"}, true, kCtrl, 0x41},
      {QStringList{"100663296", "90"}, true, kCtrl | kShift, 0x5A},
      {QStringList{" 33554432", "48 "}, true, kShift, 0x30},
      {QString("ALT+9"), true, kAlt, 0x39},
      {QString("Alt+9"), true, kAlt, 0x39},
      {QString("SHIFT+0"), true, kShift, 0x30},
      {QString("Ctrl+Shift+A"), true, kCtrl | kShift, 0x41},
      {QString("Alt+F5"), true, kAlt, Qt::Key_F5},
      {QString("9"), false, 0, 0},
      {QString(""), false, 0, 0},
      {QString("garbage"), false, 0, 0},
      {QString("CTRL+"), false, 0, 0},
      {QString("ALT"), false, 0, 0},
      {QString("Alt+Space"), false, 0, 0},
      {QString("Alt+9, Alt+8"), false, 0, 0},
      {QStringList{"0", "57"}, false, 0, 0},
      {QStringList{"abc", "57"}, false, 0, 0},
      {QStringList{"134217728", "x"}, false, 0, 0},
      {QStringList{"134217728", "0"}, false, 0, 0},
      {QStringList{"536870912", "57"}, false, 0, 0},  // keypad bit alone
      {QStringList{"671088640", "57"}, false, 0, 0},  // alt with the keypad bit
      {QStringList{"1"}, false, 0, 0},
      {QStringList{"1", "2", "3"}, false, 0, 0},
  };
  struct Slot {
    const char* key;
    HotKeySetting (AppSettings::*get)();
    HotKeySetting fallback;
  };
  const Slot hot_key_slots[] = {
      {"/record/startpausehotkey", &AppSettings::GetStartPauseHotKey, {kAlt, 0x39}},
      {"/record/stophotkey", &AppSettings::GetStopHotKey, {kShift, 0x30}},
  };
  for (const Slot& slot : hot_key_slots) {
    for (const Case& c : cases) {
      const std::string name = std::string(slot.key) + " = \"" + c.stored.toStringList().join("|").toStdString() + "\"";
      SCOPED_TRACE(name);
      Raw().clear();
      Raw().setValue(slot.key, c.stored);
      Raw().sync();
      settings.Init();  // hot keys are read from the cached state: reopen
      LogCapture log;
      const HotKeySetting hot_key = (settings.*slot.get)();
      EXPECT_EQ(hot_key.modifiers, c.usable ? c.modifiers : slot.fallback.modifiers);
      EXPECT_EQ(hot_key.key, c.usable ? c.key : slot.fallback.key);
      EXPECT_EQ(log.Contains(google::GLOG_ERROR, "invalid hot key"), !c.usable);
    }
  }
  // Nothing stored: the defaults, quietly.
  Raw().clear();
  Raw().sync();
  settings.Init();
  LogCapture log;
  EXPECT_EQ(settings.GetStartPauseHotKey().key, 0x39);
  EXPECT_EQ(settings.GetStopHotKey().modifiers, kShift);
  EXPECT_FALSE(log.Contains("invalid hot key"));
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

#ifdef _WIN32
// The store is the registry under the user's key, one subkey per group.
TEST_F(AppSettingsTest, ValuesLiveInTheUsersRegistryKey) {
  settings.SetAudioBitrate(192);
  settings.SetWatermarkText("水印");
  wchar_t text[64] = {};
  DWORD size = sizeof(text);
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Brindle\\quillon\\record", L"audiobitrate", RRF_RT_ANY,
                         nullptr, text, &size),
            ERROR_SUCCESS);
  size = sizeof(text);
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Brindle\\quillon\\watermark", L"text", RRF_RT_REG_SZ,
                         nullptr, text, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(text), L"水印");
}

// The data folder is the roaming application-data folder's "Quillon" (in
// its short form, as the program uses it).
TEST_F(AppSettingsTest, FoldersAreUnderTheApplicationData) {
  wchar_t appData[MAX_PATH] = {};
  wchar_t shortAppData[MAX_PATH] = {};
  ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData)));
  ASSERT_GT(GetShortPathNameW(appData, shortAppData, MAX_PATH), 0u);
  const QString expected = QDir::fromNativeSeparators(QString::fromWCharArray(shortAppData)) + "/Quillon/";
  auto normal = [](const std::string& path) { return QDir::fromNativeSeparators(QString::fromStdString(path)); };
  EXPECT_EQ(normal(AppSettings::GetDataDir()).toLower(), expected.toLower());
  EXPECT_EQ(normal(AppSettings::GetLogDir()).toLower(), (expected + "log/").toLower());
  EXPECT_EQ(normal(AppSettings::GetTempDir()).toLower(), (expected + "temp/").toLower());
}
#else
TEST_F(AppSettingsTest, FoldersFollowTheXdgDataHome) {
  const std::string dataHome = qgetenv("XDG_DATA_HOME").toStdString();
  EXPECT_EQ(AppSettings::GetDataDir(), dataHome + "/Quillon/");
  EXPECT_EQ(AppSettings::GetLogDir(), dataHome + "/Quillon/log/");
  EXPECT_EQ(AppSettings::GetTempDir(), dataHome + "/Quillon/temp/");
}
#endif

}  // namespace
