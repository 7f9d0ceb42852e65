#include "core/appsettings.h"

#include <glog/logging.h>

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <cmath>

namespace {

const char kOrganization[] = "Brindle";
const char kApplication[] = "quillon";

const char kAudioBitrate[] = "/record/audiobitrate";
const char kAudioFrequency[] = "/record/audiofrequency";
const char kRecordAudio[] = "/record/recordaudio";
const char kRecordResolution[] = "/record/recordresolution";
const char kVideoFrameRate[] = "/record/videoframerate";
const char kStartPauseHotKey[] = "/record/startpausehotkey";
const char kStopHotKey[] = "/record/stophotkey";
const char kFileSaveUrl[] = "/general/filesaveurl";
const char kHideWhenClose[] = "/general/hidewhenclose";
const char kHideWhenRecord[] = "/general/hideWhenRecord";  // mixed case on purpose: existing stores use it
const char kRecordMouse[] = "/general/recordmouse";
const char kWatermarkColor[] = "/watermark/color";
const char kWatermarkFont[] = "/watermark/font";
const char kWatermarkText[] = "/watermark/text";

constexpr HotKeySetting kDefaultStartPause{0x08000000, 0x39};  // Alt+9
constexpr HotKeySetting kDefaultStop{0x02000000, 0x30};        // Shift+0

QStringList HotKeyList(int modifiers, int key) {
  return {QString::number(modifiers, 10), QString::number(key, 10)};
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

QVariant AppSettings::Read(const char* key, const QVariant& fallback) {
  settings_->sync();
  return settings_->value(key, fallback);
}

HotKeySetting AppSettings::ReadHotKey(const char* key, HotKeySetting fallback) {
  const QStringList list = settings_->value(key).toStringList();
  if (list.size() != 2) return fallback;
  return HotKeySetting{list[0].toInt(nullptr, 10), list[1].toInt(nullptr, 10)};
}

unsigned AppSettings::GetAudioBitrate() { return Read(kAudioBitrate, 128).toUInt(); }
unsigned AppSettings::GetAudioFrequency() { return Read(kAudioFrequency, 44100).toUInt(); }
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

void AppSettings::SetAudioBitrate(int kbps) { settings_->setValue(kAudioBitrate, kbps); }
void AppSettings::SetAudioFrequency(int hz) { settings_->setValue(kAudioFrequency, hz); }
void AppSettings::SetRecordAudio(unsigned mode) { settings_->setValue(kRecordAudio, mode); }
void AppSettings::SetRecordResolution(unsigned resolution) {
  settings_->setValue(kRecordResolution, resolution);
}
void AppSettings::SetVideoFrameRate(double fps) { settings_->setValue(kVideoFrameRate, fps); }
void AppSettings::SetStartPauseHotKey(int modifiers, int key) {
  settings_->setValue(kStartPauseHotKey, HotKeyList(modifiers, key));
}
void AppSettings::SetStopHotKey(int modifiers, int key) {
  settings_->setValue(kStopHotKey, HotKeyList(modifiers, key));
}
void AppSettings::SetFileSavePath(const QString& path) { settings_->setValue(kFileSaveUrl, path); }
void AppSettings::SetHideWhenClose(bool hide) { settings_->setValue(kHideWhenClose, hide); }
void AppSettings::SetHideWhenRecord(bool hide) { settings_->setValue(kHideWhenRecord, hide); }
void AppSettings::SetRecordMouse(bool record) { settings_->setValue(kRecordMouse, record); }
void AppSettings::SetWatermarkColor(const QColor& color) { settings_->setValue(kWatermarkColor, color.name()); }
void AppSettings::SetWatermarkFont(const QFont& font) { settings_->setValue(kWatermarkFont, font.toString()); }
void AppSettings::SetWatermarkText(const QString& text) { settings_->setValue(kWatermarkText, text); }

std::string AppSettings::GetLogDir() { return GetDataDir() + "log/"; }
std::string AppSettings::GetTempDir() { return GetDataDir() + "temp/"; }
