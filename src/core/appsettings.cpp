#include "core/appsettings.h"

#include <glog/logging.h>

#include <QCoreApplication>
#include <QKeySequence>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

const char kOrganization[] = "Brindle";
const char kApplication[] = "quillon";

const char kAudioBitrate[] = "/record/audiobitrate";
const char kAudioFrequency[] = "/record/audiofrequency";
const char kRecordAudio[] = "/record/recordaudio";
const char kRecordResolution[] = "/record/recordresolution";
const char kVideoFrameRate[] = "/record/videoframerate";
const char kVariableFrameRate[] = "/record/variableframerate";
const char kSeparateTracks[] = "/record/separatetracks";
const char kCountdown[] = "/record/countdown";
const char kStartPauseHotKey[] = "/record/startpausehotkey";
const char kStopHotKey[] = "/record/stophotkey";
const char kFileSaveUrl[] = "/general/filesaveurl";
const char kHideWhenClose[] = "/general/hidewhenclose";
const char kHideWhenRecord[] = "/general/hideWhenRecord";  // mixed case on purpose: existing stores use it
const char kRecordMouse[] = "/general/recordmouse";
const char kHighlightPointer[] = "/general/highlightpointer";
const char kShowClicks[] = "/general/showclicks";
const char kUiLanguage[] = "/general/language";
const char kWatermarkColor[] = "/watermark/color";
const char kWatermarkFont[] = "/watermark/font";
const char kWatermarkText[] = "/watermark/text";
const char kScreenCastToken[] = "/record/screencasttoken";
const char kShowRecordingBar[] = "/general/showrecordbar";
const char kLastRegion[] = "/record/lastregion";

constexpr HotKeySetting kDefaultStartPause{0x08000000, 0x39};  // Alt+9
constexpr HotKeySetting kDefaultStop{0x02000000, 0x30};        // Shift+0

QStringList HotKeyList(int modifiers, int key) {
  return {QString::number(modifiers, 10), QString::number(key, 10)};
}

// Shift, control, alt and meta: the modifiers a hot key may hold.
constexpr int kHotKeyModifiers = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// A combination the program may take system-wide: at least one of the hot-key
// modifiers and no other modifier bit, with a digit, a letter or F1 ... F24.
// A bare key would be taken from every other program.
bool IsUsableHotKey(const HotKeySetting& hot_key) {
  if ((hot_key.modifiers & kHotKeyModifiers) == 0 || (hot_key.modifiers & ~kHotKeyModifiers) != 0) {
    return false;
  }
  const int key = hot_key.key;
  return (key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z) ||
         (key >= Qt::Key_F1 && key <= Qt::Key_F24);
}

// The stored forms: the program's own pair of decimal numbers (modifier
// flags, key code), or one key combination as text ("Alt+9", "CTRL+A").
bool ParseHotKey(const QVariant& stored, HotKeySetting* hot_key) {
  const QStringList list = stored.toStringList();
  if (list.size() == 2) {
    bool modifiers_ok = false;
    bool key_ok = false;
    hot_key->modifiers = list[0].trimmed().toInt(&modifiers_ok, 10);
    hot_key->key = list[1].trimmed().toInt(&key_ok, 10);
    return modifiers_ok && key_ok;
  }
  if (list.size() != 1) return false;
  const QKeySequence sequence = QKeySequence::fromString(list[0].trimmed(), QKeySequence::PortableText);
  if (sequence.count() != 1) return false;
  hot_key->modifiers = sequence[0] & Qt::KeyboardModifierMask;
  hot_key->key = sequence[0] & ~Qt::KeyboardModifierMask;
  return true;
}

}  // namespace

AppSettings& AppSettings::Instance() {
  static AppSettings instance;
  return instance;
}

AppSettings::AppSettings() = default;
AppSettings::~AppSettings() = default;

bool AppSettings::Init() {
  QCoreApplication::setOrganizationName(kOrganization);
  QCoreApplication::setApplicationName(kApplication);
  settings_ = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                          kOrganization, kApplication);
  settings_->setIniCodec("UTF8");
  return settings_ != nullptr;
}

// The name under which the store keeps a key. Qt's INI files (the store
// everywhere but in the Windows registry) write a group named "general", in
// any case, as the section [%General], and a new process reads its keys back
// as "General/...": "/general/filesaveurl" written by one process was not
// found by the next, and each new write of a lower-case "general" key added
// another [%General] section. There the group is named as the file reads
// back, so the program's own writes and a store written with the plain keys
// (an earlier version's) read back alike. The registry keeps the keys as they
// are.
QString AppSettings::StoreKey(const char* key) {
  QString name = QString::fromLatin1(key);
#ifndef _WIN32
  const QLatin1String general("/general/");
  if (name.startsWith(general)) name.replace(0, general.size(), QStringLiteral("General/"));
#endif
  return name;
}

QVariant AppSettings::Read(const char* key, const QVariant& fallback) {
  settings_->sync();
  return settings_->value(StoreKey(key), fallback);
}

void AppSettings::Write(const char* key, const QVariant& value) { settings_->setValue(StoreKey(key), value); }

HotKeySetting AppSettings::ReadHotKey(const char* key, HotKeySetting fallback) {
  if (!settings_->contains(StoreKey(key))) return fallback;
  const QVariant stored = settings_->value(StoreKey(key));
  HotKeySetting hot_key;
  if (ParseHotKey(stored, &hot_key) && IsUsableHotKey(hot_key)) return hot_key;
  LOG(ERROR) << "invalid hot key " << key << " \"" << stored.toStringList().join(",").toStdString()
             << "\",use default "
             << QKeySequence(fallback.modifiers | fallback.key).toString(QKeySequence::PortableText).toStdString();
  return fallback;
}

unsigned AppSettings::GetAudioBitrate() {
  const QVariant stored = Read(kAudioBitrate, kDefaultAudioBitrate);
  bool ok = false;
  const uint kbps = stored.toUInt(&ok);
  // The AAC encoder takes 8 to 512 kbit/s for two channels; anything else
  // would fail every recording with sound.
  if (!ok || kbps < kMinAudioBitrate || kbps > kMaxAudioBitrate) {
    LOG(ERROR) << "invalid " << kAudioBitrate << " " << stored.toString().toStdString() << ",use default "
               << kDefaultAudioBitrate;
    return kDefaultAudioBitrate;
  }
  return kbps;
}

unsigned AppSettings::GetAudioFrequency() {
  const QVariant stored = Read(kAudioFrequency, kDefaultAudioFrequency);
  bool ok = false;
  const uint hz = stored.toUInt(&ok);
  // The rates AAC has (ISO 14496-3); the encoder refuses any other.
  static const uint kAacRates[] = {7350, 8000, 11025, 12000, 16000, 22050, 24000,
                                   32000, 44100, 48000, 64000, 88200, 96000};
  if (!ok || std::find(std::begin(kAacRates), std::end(kAacRates), hz) == std::end(kAacRates)) {
    LOG(ERROR) << "invalid " << kAudioFrequency << " " << stored.toString().toStdString() << ",use default "
               << kDefaultAudioFrequency;
    return kDefaultAudioFrequency;
  }
  return hz;
}

unsigned AppSettings::GetRecordAudio() { return Read(kRecordAudio, 0u).toUInt(); }
unsigned AppSettings::GetRecordResolution() { return Read(kRecordResolution, 0u).toUInt(); }

double AppSettings::GetVideoFrameRate() {
  const QVariant stored = Read(kVideoFrameRate, 25);
  bool ok = false;
  const double fps = stored.toDouble(&ok);
  // A rate of zero or below would divide by zero in the capture pacing and an
  // absurd one would stall it; such a store reads as the default.
  if (!ok || !std::isfinite(fps) || fps <= 0.0 || fps > kMaxFrameRate) {
    LOG(ERROR) << "invalid video frame rate " << stored.toString().toStdString()
               << ",use default " << kDefaultFrameRate;
    return kDefaultFrameRate;
  }
  return fps;
}

HotKeySetting AppSettings::GetStartPauseHotKey() { return ReadHotKey(kStartPauseHotKey, kDefaultStartPause); }
HotKeySetting AppSettings::GetStopHotKey() { return ReadHotKey(kStopHotKey, kDefaultStop); }

QString AppSettings::GetFileSavePath() {
  const QString path = Read(kFileSaveUrl, QString()).toString();
  if (!path.isEmpty()) return path;
  return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
}

bool AppSettings::GetHideWhenClose() { return Read(kHideWhenClose, true).toBool(); }
bool AppSettings::GetHideWhenRecord() { return Read(kHideWhenRecord, false).toBool(); }
bool AppSettings::GetRecordMouse() { return Read(kRecordMouse, true).toBool(); }
bool AppSettings::GetHighlightPointer() { return Read(kHighlightPointer, false).toBool(); }
bool AppSettings::GetShowClicks() { return Read(kShowClicks, false).toBool(); }
bool AppSettings::GetVariableFrameRate() { return Read(kVariableFrameRate, false).toBool(); }

bool AppSettings::GetSeparateTracks() { return Read(kSeparateTracks, false).toBool(); }

int AppSettings::GetCountdownSeconds() {
  const QVariant stored = Read(kCountdown, 0);
  bool ok = false;
  const int seconds = stored.toInt(&ok);
  if (ok && (seconds == 0 || seconds == 3 || seconds == 5)) return seconds;
  LOG(ERROR) << "countdown setting " << stored.toString().toStdString() << " is not 0, 3 or 5, no countdown";
  return 0;
}

QColor AppSettings::GetWatermarkColor() {
  QColor color;
  color.setNamedColor(Read(kWatermarkColor, QString()).toString());
  return color;
}

QFont AppSettings::GetWatermarkFont() {
  QFont font;
  const QString stored = Read(kWatermarkFont, QString()).toString();
  if (!stored.isEmpty()) font.fromString(stored);
  return font;
}

QString AppSettings::GetWatermarkText() { return Read(kWatermarkText, QString()).toString(); }

bool AppSettings::GetShowRecordingBar() { return Read(kShowRecordingBar, true).toBool(); }

QRect AppSettings::GetLastRegion() {
  const QStringList list = Read(kLastRegion, QStringList()).toStringList();
  if (list.size() != 4) return QRect();
  int values[4] = {};
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    values[i] = list[i].trimmed().toInt(&ok, 10);
    if (!ok) return QRect();
  }
  if (values[2] <= 0 || values[3] <= 0) return QRect();
  return QRect(values[0], values[1], values[2], values[3]);
}

UiLanguage AppSettings::GetUiLanguage() {
  bool ok = false;
  const uint stored = Read(kUiLanguage, 0u).toUInt(&ok);
  if (!ok || stored > English) return FollowSystem;
  return static_cast<UiLanguage>(stored);
}

QString AppSettings::GetScreenCastRestoreToken() {
  QSettings store(QSettings::NativeFormat, QSettings::UserScope, kOrganization, kApplication);
  store.setIniCodec("UTF8");
  return store.value(StoreKey(kScreenCastToken), QString()).toString();
}

void AppSettings::SetScreenCastRestoreToken(const QString& token) {
  QSettings store(QSettings::NativeFormat, QSettings::UserScope, kOrganization, kApplication);
  store.setIniCodec("UTF8");
  store.setValue(StoreKey(kScreenCastToken), token);
  store.sync();
}

void AppSettings::SetAudioBitrate(int kbps) { Write(kAudioBitrate, kbps); }
void AppSettings::SetAudioFrequency(int hz) { Write(kAudioFrequency, hz); }
void AppSettings::SetRecordAudio(unsigned mode) { Write(kRecordAudio, mode); }
void AppSettings::SetRecordResolution(unsigned resolution) {
  Write(kRecordResolution, resolution);
}
void AppSettings::SetVideoFrameRate(double fps) { Write(kVideoFrameRate, fps); }
void AppSettings::SetVariableFrameRate(bool variable) { Write(kVariableFrameRate, variable); }

void AppSettings::SetSeparateTracks(bool separate) { Write(kSeparateTracks, separate); }
void AppSettings::SetCountdownSeconds(int seconds) { Write(kCountdown, seconds); }
void AppSettings::SetStartPauseHotKey(int modifiers, int key) {
  Write(kStartPauseHotKey, HotKeyList(modifiers, key));
}
void AppSettings::SetStopHotKey(int modifiers, int key) {
  Write(kStopHotKey, HotKeyList(modifiers, key));
}
void AppSettings::SetFileSavePath(const QString& path) { Write(kFileSaveUrl, path); }
void AppSettings::SetHideWhenClose(bool hide) { Write(kHideWhenClose, hide); }
void AppSettings::SetHideWhenRecord(bool hide) { Write(kHideWhenRecord, hide); }
void AppSettings::SetRecordMouse(bool record) { Write(kRecordMouse, record); }
void AppSettings::SetHighlightPointer(bool highlight) { Write(kHighlightPointer, highlight); }
void AppSettings::SetShowClicks(bool show) { Write(kShowClicks, show); }
void AppSettings::SetWatermarkColor(const QColor& color) { Write(kWatermarkColor, color.name()); }
void AppSettings::SetWatermarkFont(const QFont& font) { Write(kWatermarkFont, font.toString()); }
void AppSettings::SetWatermarkText(const QString& text) { Write(kWatermarkText, text); }
void AppSettings::SetShowRecordingBar(bool show) { Write(kShowRecordingBar, show); }
void AppSettings::SetLastRegion(const QRect& region) {
  Write(kLastRegion, QStringList{QString::number(region.left()), QString::number(region.top()),
                                 QString::number(region.width()), QString::number(region.height())});
}
void AppSettings::ClearLastRegion() { settings_->remove(StoreKey(kLastRegion)); }
void AppSettings::SetUiLanguage(UiLanguage language) { Write(kUiLanguage, static_cast<uint>(language)); }

std::string AppSettings::GetLogDir() { return GetDataDir() + "log/"; }
std::string AppSettings::GetTempDir() { return GetDataDir() + "temp/"; }
