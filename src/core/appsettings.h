#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <memory>
#include <string>

class QSettings;

// A global hot key as stored: Qt keyboard-modifier flags and a Qt key code.
struct HotKeySetting {
  int modifiers = 0;
  int key = 0;
};

// Value of "/record/recordaudio".
enum RecordAudioMode : unsigned {
  SystemSound = 0,
  Microphone = 1,
  MicrophoneAndSystemSound = 2,
  None = 3,
};

// Value of "/record/recordresolution".
enum RecordResolution : unsigned {
  Native = 0,
  P1080 = 1,
  P720 = 2,
  P480 = 3,
};

// Value of "/general/language": the language of the program's texts,
// taken at start-up.
enum UiLanguage : unsigned {
  FollowSystem = 0,  // Chinese where the system's locale is zh_*, English otherwise
  Chinese = 1,
  English = 2,
};

// The user's preferences. A process-wide singleton; Init() once at start-up,
// then getters and setters on the GUI thread. The folder getters touch no
// store state and may be called from any thread.
class AppSettings {
 public:
  static AppSettings& Instance();

  bool Init();

  // A stored sound setting out of range (a bit rate outside 8 to 512
  // kbit/s, a sample rate AAC does not have, or no number) reads as its
  // default (128 kbit/s, 44100 Hz) with an ERROR log naming the setting.
  unsigned GetAudioBitrate();
  unsigned GetAudioFrequency();
  unsigned GetRecordAudio();
  unsigned GetRecordResolution();
  double GetVideoFrameRate();
  // "/record/variableframerate" (bool, default false): leave out frames in
  // which nothing changed instead of repeating the picture (smaller files;
  // some video editors take only a constant frame rate).
  bool GetVariableFrameRate();
  // "/record/separatetracks" (bool, default false): with both sound sources
  // recorded, each also goes into a track of its own after their mix.
  bool GetSeparateTracks();
  // "/record/countdown" (int, default 0): seconds counted down on the screen
  // before a recording of the program starts: 0 (none), 3 or 5; any other
  // stored value reads as 0 with an ERROR log.
  int GetCountdownSeconds();
  // A stored hot key that does not parse, or that is no modifier (shift,
  // control, alt, meta) with a digit, letter or F1 ... F24, reads as the
  // default (Alt+9, Shift+0) with an ERROR log: a bare key is never taken.
  HotKeySetting GetStartPauseHotKey();
  HotKeySetting GetStopHotKey();
  QString GetFileSavePath();
  bool GetHideWhenClose();
  bool GetHideWhenRecord();
  bool GetRecordMouse();
  // "/general/highlightpointer" (bool, default false): a soft circle is
  // drawn around the recorded pointer.
  bool GetHighlightPointer();
  // "/general/showclicks" (bool, default false): a ring grows and fades
  // where a mouse button was pressed (left and right in two colours).
  bool GetShowClicks();
  QColor GetWatermarkColor();
  QFont GetWatermarkFont();
  QString GetWatermarkText();
  // "/general/showrecordbar" (bool, default true): while a recording runs,
  // a small bar with its time, pause/resume and stop is shown beside the
  // region (and over a full-screen recording where the system can keep it
  // out of the picture).
  bool GetShowRecordingBar();
  // "/record/lastregion": the region chosen last, in virtual-desktop
  // pixels as the user left it (string list of left, top, width, height);
  // a null rectangle when none is stored or the stored one does not parse.
  QRect GetLastRegion();
  // Any other stored value reads as FollowSystem.
  UiLanguage GetUiLanguage();

  void SetAudioBitrate(int kbps);
  void SetAudioFrequency(int hz);
  void SetRecordAudio(unsigned mode);
  void SetRecordResolution(unsigned resolution);
  void SetVideoFrameRate(double fps);
  void SetVariableFrameRate(bool variable);
  void SetSeparateTracks(bool separate);
  void SetCountdownSeconds(int seconds);
  void SetStartPauseHotKey(int modifiers, int key);
  void SetStopHotKey(int modifiers, int key);
  void SetFileSavePath(const QString& path);
  void SetHideWhenClose(bool hide);
  void SetHideWhenRecord(bool hide);
  void SetRecordMouse(bool record);
  void SetHighlightPointer(bool highlight);
  void SetShowClicks(bool show);
  void SetWatermarkColor(const QColor& color);
  void SetWatermarkFont(const QFont& font);
  void SetWatermarkText(const QString& text);
  void SetShowRecordingBar(bool show);
  void SetLastRegion(const QRect& region);
  // Forgets the last region (it no longer lies on a monitor).
  void ClearLastRegion();
  void SetUiLanguage(UiLanguage language);

  // The desktop portal's restore token of the last screen cast ("" when
  // none), so that the user is asked to share the screen only once. Each
  // call opens the store on its own, so any thread may call these, also
  // before Init.
  static QString GetScreenCastRestoreToken();
  static void SetScreenCastRestoreToken(const QString& token);

  // The name under which the store holds a key of this class ("/general/..."
  // is "General/..." in an INI file, see the definition; the registry holds
  // the keys as they are).
  static QString StoreKey(const char* key);

  // Per-user folders, each ending with a separator. Not created here.
  static std::string GetDataDir();
  static std::string GetLogDir();
  static std::string GetTempDir();

  static constexpr double kDefaultFrameRate = 25.0;
  static constexpr double kMaxFrameRate = 240.0;
  static constexpr unsigned kDefaultAudioFrequency = 44100;
  static constexpr unsigned kDefaultAudioBitrate = 128;  // kbit/s
  static constexpr unsigned kMinAudioBitrate = 8;
  static constexpr unsigned kMaxAudioBitrate = 512;

 private:
  AppSettings();
  ~AppSettings();

  QVariant Read(const char* key, const QVariant& fallback);
  void Write(const char* key, const QVariant& value);
  HotKeySetting ReadHotKey(const char* key, HotKeySetting fallback);

  std::unique_ptr<QSettings> settings_;
};
