#include "app/soundtracknames.h"

#include <QCoreApplication>

#include "app/uilanguage.h"

SoundTrackNames TranslatedSoundTrackNames() {
  SoundTrackNames names;
  names.systemSound = QCoreApplication::translate("SoundTrackNames", "系统声音").toStdString();
  names.microphone = QCoreApplication::translate("SoundTrackNames", "麦克风").toStdString();
  names.language = UiTextsAreChinese() ? "chi" : "eng";
  return names;
}
