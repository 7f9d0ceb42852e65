#pragma once

// The language of the program's texts. The sources hold them in Chinese;
// the English translation and Qt's own Chinese texts (its standard buttons,
// the folder, font and colour dialogs) come from the resources
// (":/translations/"), so both languages need no files beside the program.

#include <QLocale>

#include "core/appsettings.h"

// Whether the texts are Chinese: chosen so, or following a system whose
// first user-interface language is Chinese (zh, zh_CN, zh-Hant-TW, ...).
bool UiLanguageIsChinese(UiLanguage choice, const QLocale& system = QLocale::system());

// Puts the translators of that language on the application (a
// QCoreApplication must exist; they live as long as it). Call before the
// first window is made. False, with an ERROR log, when a translation is
// missing from the resources; the texts then stay Chinese.
bool InstallUiTranslations(bool chinese);

// The language InstallUiTranslations put on; Chinese (the sources' own)
// before it ran.
bool UiTextsAreChinese();
