#include <glog/logging.h>

#include <QDesktopServices>
#include <QProcess>

#include "app/desktoplauncher.h"

DesktopLauncher::DesktopLauncher(QObject* parent) : QObject(parent) {}

DesktopLauncher::~DesktopLauncher() {
  QDesktopServices::unsetUrlHandler("file");
  // xdg-open may run for as long as the program it started (a player in
  // the foreground): it is not killed with this object.
  for (QProcess* process : findChildren<QProcess*>()) {
    process->disconnect(this);
    process->setParent(nullptr);
  }
}

void DesktopLauncher::Install() { QDesktopServices::setUrlHandler("file", this, "open"); }

void DesktopLauncher::open(const QUrl& url) {
  auto* process = new QProcess(this);
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  connect(process, &QProcess::errorOccurred, this, [this, process, url](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    LOG(ERROR) << "xdg-open cannot be started: " << process->errorString().toStdString();
    process->deleteLater();
    emit failed(url);
  });
  connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
          [this, process, url](int code, QProcess::ExitStatus status) {
            process->deleteLater();
            if (status == QProcess::NormalExit && code == 0) return;
            LOG(ERROR) << "xdg-open could not open " << url.toString().toStdString() << " (exit " << code << ")";
            emit failed(url);
          });
  process->start("xdg-open", {url.toString(QUrl::FullyEncoded)});
}
