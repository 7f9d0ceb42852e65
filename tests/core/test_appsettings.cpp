#include <gtest/gtest.h>

#ifdef _WIN32
#include <shlobj.h>
#include <windows.h>
#endif

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <vector>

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
  AppSettings& settings_ = AppSettings::Instance();
};

TEST_F(AppSettingsTest, FreshStoreGivesDefaults) {
  EXPECT_EQ(settings_.GetRecordAudio(), 0u);
  EXPECT_EQ(settings_.GetRecordResolution(), 0u);
  EXPECT_DOUBLE_EQ(settings_.GetVideoFrameRate(), 25.0);
  EXPECT_EQ(settings_.GetAudioFrequency(), 44100u);
  EXPECT_EQ(settings_.GetAudioBitrate(), 128u);
  EXPECT_TRUE(settings_.GetRecordMouse());
  EXPECT_FALSE(settings_.GetHighlightPointer()) << "the pointer as it is by default";
  EXPECT_FALSE(settings_.GetShowClicks()) << "no click rings by default";
  EXPECT_TRUE(settings_.GetHideWhenClose());
  EXPECT_FALSE(settings_.GetHideWhenRecord());
  EXPECT_FALSE(settings_.GetVariableFrameRate()) << "a constant frame rate by default";
  EXPECT_EQ(settings_.GetCountdownSeconds(), 0) << "no countdown by default";
  EXPECT_FALSE(settings_.GetSeparateTracks()) << "the sound in one track by default";
  EXPECT_TRUE(settings_.GetWatermarkText().isEmpty());
  EXPECT_FALSE(settings_.GetWatermarkColor().isValid());
  EXPECT_EQ(settings_.GetStartPauseHotKey().modifiers, 0x08000000);
  EXPECT_EQ(settings_.GetStartPauseHotKey().key, 0x39);
  EXPECT_EQ(settings_.GetStopHotKey().modifiers, 0x02000000);
  EXPECT_EQ(settings_.GetStopHotKey().key, 0x30);
  EXPECT_TRUE(settings_.GetShowRecordingBar()) << "the recording bar is on by default";
  EXPECT_TRUE(settings_.GetLastRegion().isNull()) << "no region chosen yet";
}

// What the store may hold under "/record/lastregion", and what it reads as.
TEST_F(AppSettingsTest, LastRegionReadsOnlyAWholeRectangle) {
  const struct {
    const char* name;
    QVariant stored;
    QRect read;
  } cases[] = {
      {"four numbers", QStringList{"10", "-20", "64", "48"}, QRect(10, -20, 64, 48)},
      {"three numbers", QStringList{"10", "20", "64"}, QRect()},
      {"not a number", QStringList{"10", "x", "64", "48"}, QRect()},
      {"no width", QStringList{"10", "20", "0", "48"}, QRect()},
      {"negative height", QStringList{"10", "20", "64", "-4"}, QRect()},
  };
  for (const auto& c : cases) {
    Raw().setValue("/record/lastregion", c.stored);
    Raw().sync();
    EXPECT_EQ(settings_.GetLastRegion(), c.read) << c.name;
  }
  settings_.SetLastRegion(QRect(3, 4, 100, 50));
  EXPECT_EQ(settings_.GetLastRegion(), QRect(3, 4, 100, 50));
  settings_.ClearLastRegion();
  EXPECT_TRUE(settings_.GetLastRegion().isNull());
}

TEST_F(AppSettingsTest, ValuesRoundTripWithTheirKeys) {
  settings_.SetRecordAudio(2);
  settings_.SetRecordResolution(3);
  settings_.SetVideoFrameRate(23.976);
  settings_.SetAudioFrequency(48000);
  settings_.SetAudioBitrate(192);
  settings_.SetHideWhenRecord(true);
  settings_.SetRecordMouse(false);
  settings_.SetVariableFrameRate(true);
  settings_.SetWatermarkText("水印 text");
  settings_.SetStartPauseHotKey(0x04000000, 0x41);
  settings_.SetStopHotKey(0x0C000000, 0x42);
  EXPECT_EQ(settings_.GetRecordAudio(), 2u);
  EXPECT_EQ(settings_.GetRecordResolution(), 3u);
  EXPECT_DOUBLE_EQ(settings_.GetVideoFrameRate(), 23.976);
  EXPECT_EQ(settings_.GetAudioFrequency(), 48000u);
  EXPECT_EQ(settings_.GetAudioBitrate(), 192u);
  EXPECT_TRUE(settings_.GetHideWhenRecord());
  EXPECT_FALSE(settings_.GetRecordMouse());
  EXPECT_TRUE(settings_.GetVariableFrameRate());
  EXPECT_EQ(settings_.GetWatermarkText(), QString("水印 text"));
  EXPECT_EQ(settings_.GetStartPauseHotKey().key, 0x41);
  EXPECT_EQ(settings_.GetStopHotKey().modifiers, 0x0C000000);

  // Stored under the exact keys, hot keys as two decimal strings.
  QSettings& raw = Raw();
  raw.sync();
  EXPECT_TRUE(raw.contains(AppSettings::StoreKey("/general/hideWhenRecord")));
  EXPECT_TRUE(raw.value("/record/variableframerate").toBool());
  EXPECT_EQ(raw.value("/record/startpausehotkey").toStringList(), (QStringList{"67108864", "65"}));
}

// The countdown is none, 3 or 5 seconds; anything else the store holds
// counts as none.
TEST_F(AppSettingsTest, StoredCountdownOutsideItsChoicesIsNone) {
  const struct {
    QVariant stored;
    int expected;
  } cases[] = {{0, 0}, {3, 3}, {5, 5}, {4, 0}, {-3, 0}, {600, 0}, {QString("five"), 0}, {QString("3"), 3}};
  for (const auto& c : cases) {
    Raw().setValue("/record/countdown", c.stored);
    Raw().sync();
    EXPECT_EQ(settings_.GetCountdownSeconds(), c.expected) << c.stored.toString().toStdString();
  }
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
      settings_.Init();  // hot keys are read from the cached state: reopen
      LogCapture log;
      const HotKeySetting hot_key = (settings_.*slot.get)();
      EXPECT_EQ(hot_key.modifiers, c.usable ? c.modifiers : slot.fallback.modifiers);
      EXPECT_EQ(hot_key.key, c.usable ? c.key : slot.fallback.key);
      EXPECT_EQ(log.Contains(google::GLOG_ERROR, "invalid hot key"), !c.usable);
    }
  }
  // Nothing stored: the defaults, quietly.
  Raw().clear();
  Raw().sync();
  settings_.Init();
  LogCapture log;
  EXPECT_EQ(settings_.GetStartPauseHotKey().key, 0x39);
  EXPECT_EQ(settings_.GetStopHotKey().modifiers, kShift);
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
    EXPECT_DOUBLE_EQ(settings_.GetVideoFrameRate(), c.expected) << c.stored.toString().toStdString();
    EXPECT_EQ(log.Contains("invalid video frame rate"), c.logged) << c.stored.toString().toStdString();
  }
}

TEST_F(AppSettingsTest, UnusableSoundSettingsReadAsTheDefault) {
  struct Case {
    const char* key;
    QVariant stored;
    unsigned expected;
    bool logged;
  };
  const Case cases[] = {
      {"/record/audiofrequency", 48000, 48000, false},
      {"/record/audiofrequency", 8000, 8000, false},
      {"/record/audiofrequency", "22050", 22050, false},
      {"/record/audiofrequency", "abc", 44100, true},
      {"/record/audiofrequency", 0, 44100, true},
      {"/record/audiofrequency", -44100, 44100, true},
      {"/record/audiofrequency", 384000, 44100, true},
      {"/record/audiofrequency", 12345, 44100, true},
      {"/record/audiobitrate", 320, 320, false},
      {"/record/audiobitrate", "abc", 128, true},
      {"/record/audiobitrate", 0, 128, true},
      {"/record/audiobitrate", -128, 128, true},
      {"/record/audiobitrate", 100000, 128, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.stored.toString().toStdString());
    LogCapture log;
    Raw().setValue(c.key, c.stored);
    Raw().sync();
    const bool frequency = std::string(c.key) == "/record/audiofrequency";
    EXPECT_EQ(frequency ? settings_.GetAudioFrequency() : settings_.GetAudioBitrate(), c.expected);
    EXPECT_EQ(log.Contains(std::string("invalid ") + c.key), c.logged);
  }
}

TEST_F(AppSettingsTest, EmptySaveFolderMeansVideosWithoutWritingIt) {
  EXPECT_EQ(settings_.GetFileSavePath(), QStandardPaths::writableLocation(QStandardPaths::MoviesLocation));
  Raw().sync();
  EXPECT_FALSE(Raw().contains(AppSettings::StoreKey("/general/filesaveurl")));
  settings_.SetFileSavePath("/tmp/videos");
  EXPECT_EQ(settings_.GetFileSavePath(), QString("/tmp/videos"));
}

TEST_F(AppSettingsTest, WatermarkColourLosesAlphaAndFontRoundTrips) {
  settings_.SetWatermarkColor(QColor(10, 20, 30, 40));
  Raw().sync();
  EXPECT_EQ(Raw().value("/watermark/color").toString(), QString("#0a141e"));
  EXPECT_EQ(settings_.GetWatermarkColor(), QColor(10, 20, 30));
  QFont font("DejaVu Sans", 17);
  font.setBold(true);
  settings_.SetWatermarkFont(font);
  EXPECT_EQ(settings_.GetWatermarkFont().family(), QString("DejaVu Sans"));
  EXPECT_TRUE(settings_.GetWatermarkFont().bold());
}

TEST_F(AppSettingsTest, ValueWrittenByAnotherInstanceIsSeen) {
  EXPECT_EQ(settings_.GetAudioBitrate(), 128u);
  Raw().setValue("/record/audiobitrate", 256);
  Raw().sync();
  EXPECT_EQ(settings_.GetAudioBitrate(), 256u);
}

#ifdef _WIN32
// The store is the registry under the user's key, one subkey per group.
TEST_F(AppSettingsTest, ValuesLiveInTheUsersRegistryKey) {
  settings_.SetAudioBitrate(192);
  settings_.SetWatermarkText("水印");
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


// Every setting with a value other than its default: as an earlier version
// stored it through QSettings::setValue under the key, the program's setter
// that stores it, and its getter, as text, with what it must give. A new
// setting is one more row.
struct StoredSetting {
  const char* key;
  QVariant stored;
  std::function<void(AppSettings&)> set;
  std::function<QString(AppSettings&)> read;
  QString expected;
};

QString HotKeyText(const HotKeySetting& hot_key) { return QString("%1,%2").arg(hot_key.modifiers).arg(hot_key.key); }
QString BoolText(bool value) { return value ? "true" : "false"; }

const std::vector<StoredSetting>& StoredSettings() {
  static const QFont font = [] {
    QFont f("DejaVu Sans", 17);
    f.setBold(true);
    return f;
  }();
  static const std::vector<StoredSetting> table = {
      {"/record/audiobitrate", 192, [](AppSettings& s) { s.SetAudioBitrate(192); },
       [](AppSettings& s) { return QString::number(s.GetAudioBitrate()); }, "192"},
      {"/record/audiofrequency", 48000, [](AppSettings& s) { s.SetAudioFrequency(48000); },
       [](AppSettings& s) { return QString::number(s.GetAudioFrequency()); }, "48000"},
      {"/record/recordaudio", 2u, [](AppSettings& s) { s.SetRecordAudio(2); },
       [](AppSettings& s) { return QString::number(s.GetRecordAudio()); }, "2"},
      {"/record/recordresolution", 3u, [](AppSettings& s) { s.SetRecordResolution(3); },
       [](AppSettings& s) { return QString::number(s.GetRecordResolution()); }, "3"},
      {"/record/videoframerate", 23.976, [](AppSettings& s) { s.SetVideoFrameRate(23.976); },
       [](AppSettings& s) { return QString::number(s.GetVideoFrameRate(), 'g', 15); }, "23.976"},
      {"/record/startpausehotkey", QStringList{"67108864", "65"},
       [](AppSettings& s) { s.SetStartPauseHotKey(0x04000000, 0x41); },
       [](AppSettings& s) { return HotKeyText(s.GetStartPauseHotKey()); }, "67108864,65"},
      {"/record/stophotkey", QStringList{"100663296", "66"}, [](AppSettings& s) { s.SetStopHotKey(0x06000000, 0x42); },
       [](AppSettings& s) { return HotKeyText(s.GetStopHotKey()); }, "100663296,66"},
      {"/record/variableframerate", true, [](AppSettings& s) { s.SetVariableFrameRate(true); },
       [](AppSettings& s) { return BoolText(s.GetVariableFrameRate()); }, "true"},
      {"/record/separatetracks", true, [](AppSettings& s) { s.SetSeparateTracks(true); },
       [](AppSettings& s) { return BoolText(s.GetSeparateTracks()); }, "true"},
      {"/record/countdown", 5, [](AppSettings& s) { s.SetCountdownSeconds(5); },
       [](AppSettings& s) { return QString::number(s.GetCountdownSeconds()); }, "5"},
      {"/record/screencasttoken", QString("5f0c2d7e-restore"),
       [](AppSettings&) { AppSettings::SetScreenCastRestoreToken("5f0c2d7e-restore"); },
       [](AppSettings&) { return AppSettings::GetScreenCastRestoreToken(); }, "5f0c2d7e-restore"},
      {"/record/lastregion", QStringList{"-1200", "40", "66", "48"},
       [](AppSettings& s) { s.SetLastRegion(QRect(-1200, 40, 66, 48)); },
       [](AppSettings& s) {
         const QRect r = s.GetLastRegion();
         return QString("%1,%2,%3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
       },
       "-1200,40,66x48"},
      {"/general/showrecordbar", false, [](AppSettings& s) { s.SetShowRecordingBar(false); },
       [](AppSettings& s) { return BoolText(s.GetShowRecordingBar()); }, "false"},
      {"/general/filesaveurl", QString("/srv/录像 recordings"),
       [](AppSettings& s) { s.SetFileSavePath("/srv/录像 recordings"); },
       [](AppSettings& s) { return s.GetFileSavePath(); }, "/srv/录像 recordings"},
      {"/general/hidewhenclose", false, [](AppSettings& s) { s.SetHideWhenClose(false); },
       [](AppSettings& s) { return BoolText(s.GetHideWhenClose()); }, "false"},
      {"/general/hideWhenRecord", true, [](AppSettings& s) { s.SetHideWhenRecord(true); },
       [](AppSettings& s) { return BoolText(s.GetHideWhenRecord()); }, "true"},
      {"/general/language", 2u, [](AppSettings& s) { s.SetUiLanguage(English); },
       [](AppSettings& s) { return QString::number(s.GetUiLanguage()); }, "2"},
      {"/general/recordmouse", false, [](AppSettings& s) { s.SetRecordMouse(false); },
       [](AppSettings& s) { return BoolText(s.GetRecordMouse()); }, "false"},
      {"/general/highlightpointer", true, [](AppSettings& s) { s.SetHighlightPointer(true); },
       [](AppSettings& s) { return BoolText(s.GetHighlightPointer()); }, "true"},
      {"/general/showclicks", true, [](AppSettings& s) { s.SetShowClicks(true); },
       [](AppSettings& s) { return BoolText(s.GetShowClicks()); }, "true"},
      {"/watermark/color", QString("#0a141e"), [](AppSettings& s) { s.SetWatermarkColor(QColor(10, 20, 30)); },
       [](AppSettings& s) { return s.GetWatermarkColor().name(); }, "#0a141e"},
      {"/watermark/font", font.toString(), [](AppSettings& s) { s.SetWatermarkFont(font); },
       [](AppSettings& s) {
         const QFont f = s.GetWatermarkFont();
         return QString("%1,%2,%3").arg(f.family()).arg(f.pointSize()).arg(f.bold() ? "bold" : "normal");
       },
       "DejaVu Sans,17,bold"},
      {"/watermark/text", QString("水印 text"), [](AppSettings& s) { s.SetWatermarkText("水印 text"); },
       [](AppSettings& s) { return s.GetWatermarkText(); }, "水印 text"},
  };
  return table;
}

// One step in a process of its own, as the parent test asks through the
// environment (the test is skipped otherwise):
//   QUILLON_SETTINGS_STEP  "set": the program stores every setting and exits;
//                          "plain": QSettings of an earlier version stores
//                          the keys of QUILLON_SETTINGS_KEYS (comma-separated)
//                          under their names; "read": the program prints
//                          every setting as "setting<TAB>key<TAB>value".
//   QUILLON_SETTINGS_STORE the folder of the store (an INI file; the
//                          registry on Windows is the user's own).
TEST(SettingsStoreStep, InThisProcess) {
  const QString step = qEnvironmentVariable("QUILLON_SETTINGS_STEP");
  if (step.isEmpty()) GTEST_SKIP() << "a step of the tests that run processes one after another";
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, qEnvironmentVariable("QUILLON_SETTINGS_STORE"));
  if (step == "plain") {
    const QStringList keys = qEnvironmentVariable("QUILLON_SETTINGS_KEYS").split(',');
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Brindle", "quillon");
    store.setIniCodec("UTF8");
    for (const StoredSetting& setting : StoredSettings()) {
      if (keys.contains(setting.key)) store.setValue(setting.key, setting.stored);
    }
    return;
  }
  ASSERT_TRUE(AppSettings::Instance().Init());
  for (const StoredSetting& setting : StoredSettings()) {
    if (step == "set") {
      setting.set(AppSettings::Instance());
    } else {
      const QByteArray line = QString("setting\t%1\t%2\n").arg(setting.key, setting.read(AppSettings::Instance())).toUtf8();
      fwrite(line.constData(), 1, size_t(line.size()), stdout);
    }
  }
  fflush(stdout);
  // The program's store is written out when the process ends, as when the
  // program quits.
}

class SettingsAcrossProcessesTest : public AppSettingsTest {
 protected:
  void SetUp() override {
    AppSettingsTest::SetUp();
    ASSERT_TRUE(store_.isValid());
  }

  // Runs one step in a new process of this test program; false (with the
  // reason) when it did not end with 0 within 30 s.
  testing::AssertionResult Step(const QString& step, const QStringList& keys = {}, QString* output = nullptr) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUILLON_SETTINGS_STEP", step);
    environment.insert("QUILLON_SETTINGS_STORE", store_.path());
    environment.insert("QUILLON_SETTINGS_KEYS", keys.join(','));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SettingsStoreStep.*"});
    if (!child.waitForFinished(30000)) {
      child.kill();
      child.waitForFinished(5000);
      return testing::AssertionFailure() << "step " << step.toStdString() << " did not end within 30 s";
    }
    const QString printed = QString::fromUtf8(child.readAllStandardOutput());
    if (output) *output = printed;
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
      return testing::AssertionFailure() << "step " << step.toStdString() << " failed:\n" << printed.toStdString();
    }
    return testing::AssertionSuccess();
  }

  // Every setting read by a new process of the program, against the table;
  // the table of what differs is the failure.
  void ExpectEverySettingReadsBack() {
    QString output;
    ASSERT_TRUE(Step("read", {}, &output));
    QMap<QString, QString> read;
    for (QString line : output.split('\n')) {
      if (line.endsWith('\r')) line.chop(1);  // a text-mode stdout on Windows
      const QStringList fields = line.split('\t');
      if (fields.size() == 3 && fields[0] == "setting") read[fields[1]] = fields[2];
    }
    QString differences;
    for (const StoredSetting& setting : StoredSettings()) {
      const QString value = read.value(setting.key, "(not printed)");
      if (value != setting.expected) {
        differences += QString("  %1: read \"%2\", stored \"%3\"\n").arg(setting.key, value, setting.expected);
      }
    }
    EXPECT_TRUE(differences.isEmpty()) << "read back differently in a new process:\n" << differences.toStdString();
  }

  // How many sections [%General] the INI store has (-1 where the store is
  // the registry).
  int GeneralSections() const {
#ifdef _WIN32
    return -1;
#else
    QFile file(store_.filePath("Brindle/quillon.conf"));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return QString::fromUtf8(file.readAll()).split('\n').count("[%General]");
#endif
  }

  QTemporaryDir store_;
};

TEST_F(SettingsAcrossProcessesTest, EverySettingTheProgramStoresIsReadByItsNextRun) {
  ASSERT_TRUE(Step("set"));
  ExpectEverySettingReadsBack();
#ifdef _WIN32
  // The registry keeps the keys' own names: one subkey per group, named as
  // the keys name it.
  HKEY root = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Brindle\\quillon", 0, KEY_READ, &root), ERROR_SUCCESS);
  QStringList groups;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD size = 256;
    if (RegEnumKeyExW(root, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    groups << QString::fromWCharArray(name, int(size));
  }
  RegCloseKey(root);
  groups.sort();
  EXPECT_EQ(groups, (QStringList{"general", "record", "watermark"}));
#else
  EXPECT_EQ(GeneralSections(), 1);
  // A further run that stores them again keeps the one section.
  ASSERT_TRUE(Step("set"));
  EXPECT_EQ(GeneralSections(), 1);
  ExpectEverySettingReadsBack();
#endif
}

// A store that an earlier version wrote with the keys as they are named, in
// two runs (in an INI file that leaves two [%General] sections), reads back;
// the program's next write leaves one section, and everything still reads
// back.
TEST_F(SettingsAcrossProcessesTest, AStoreWrittenWithThePlainKeysReadsBack) {
  QStringList later;
  for (const StoredSetting& setting : StoredSettings()) {
    if (QString(setting.key) != "/general/filesaveurl") later << setting.key;
  }
  ASSERT_TRUE(Step("plain", {"/general/filesaveurl"}));
  ASSERT_TRUE(Step("plain", later));
#ifndef _WIN32
  EXPECT_EQ(GeneralSections(), 2) << "not the store an earlier version left";
#endif
  ExpectEverySettingReadsBack();
  ASSERT_TRUE(Step("set"));
#ifndef _WIN32
  EXPECT_EQ(GeneralSections(), 1);
#endif
  ExpectEverySettingReadsBack();
}

}  // namespace
