#include "app/uilanguage.h"

#include <glog/logging.h>

#include <QCoreApplication>
#include <QTranslator>
#include <atomic>

namespace {

const char kProgramEnglish[] = ":/translations/quillon_en.qm";
const char kQtChinese[] = ":/translations/qtbase_zh_CN.qm";

std::atomic<bool> textsChinese{true};

bool Install(const char* path) {
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QString::fromLatin1(path)) || !QCoreApplication::installTranslator(translator)) {
    LOG(ERROR) << "translation not loaded: " << path;
    delete translator;
    return false;
  }
  return true;
}

}  // namespace

bool UiLanguageIsChinese(UiLanguage choice, const QLocale& system) {
  if (choice != FollowSystem) return choice == Chinese;
  const QStringList languages = system.uiLanguages();
  const QString first = languages.isEmpty() ? system.name() : languages.first();
  return first.startsWith(QLatin1String("zh"), Qt::CaseInsensitive);
}

bool InstallUiTranslations(bool chinese) {
  LOG(INFO) << "ui language " << (chinese ? "Chinese" : "English");
  // Qt's own texts are English in Qt itself; the program's are Chinese in
  // its sources.
  const bool installed = Install(chinese ? kQtChinese : kProgramEnglish);
  // Without the English translation the texts stay Chinese.
  textsChinese = chinese || !installed;
  return installed;
}

bool UiTextsAreChinese() { return textsChinese; }
