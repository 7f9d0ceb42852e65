#include "app/desktoplauncher.h"

#include <QDesktopServices>

DesktopLauncher::DesktopLauncher(QObject* parent) : QObject(parent) {}

DesktopLauncher::~DesktopLauncher() = default;

// ShellExecute tells at once whether a program opened the file, and
// QDesktopServices::openUrl returns that; nothing to add.
void DesktopLauncher::Install() {}

void DesktopLauncher::open(const QUrl& url) {
  if (!QDesktopServices::openUrl(url)) emit failed(url);
}
