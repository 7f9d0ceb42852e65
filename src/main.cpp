// Start-up: brings the process up in a fixed order, then makes sure that
// one instance runs per user: a second launch wakes the first and exits.

#include <glog/logging.h>

#include <QApplication>

#include "app/crashhandler.h"
#include "app/machineinfo.h"
#include "app/singleinstance.h"
#include "core/appsettings.h"
#include "core/utils.h"
#include "engine/dynamicloader.h"
#include "quillonresources.h"
#include "ui/mainwindow.h"

namespace {

const char kInstanceKey[] = "quillon20f25820-b63a-4150-b315-f5fa555b9ec6";

void MakeProgramFolders() {
  for (const std::string& folder : {AppSettings::GetLogDir(), AppSettings::GetTempDir()}) {
    if (!EnsureDirectory(folder)) LOG(ERROR) << "make dir failed:" << folder;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Narrow strings are UTF-8 here, so the locale codec stays as it is.
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
  // At log-off the main window finishes a running recording itself; Qt's
  // fallback would close the windows first.
  QGuiApplication::setFallbackSessionManagementEnabled(false);
  QApplication app(argc, argv);
  InitQuillonResources();
  LoadFfmpegLibraries();
  MakeProgramFolders();
  InstallCrashHandler();
  if (!AppSettings::Instance().Init()) {
    LOG(ERROR) << "init settings failed";
    return 0;
  }
  LogMachineInfo();

  SingleInstance instance(kInstanceKey);
  if (!instance.TryBecomeFirst()) {
    instance.ActivateRunning();
    return 0;
  }
  auto window = std::make_unique<MainWindow>();
  QObject::connect(&instance, &SingleInstance::activationRequested, window.get(),
                   &MainWindow::Activate);
  window->show();
  app.exec();
  window.reset();
  return 0;
}
