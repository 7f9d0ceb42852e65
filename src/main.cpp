// Start-up: brings the process up in a fixed order, then makes sure that
// one instance runs per user: a second launch wakes the first and exits.
// A launch with a command (--toggle, --stop) only hands it to the running
// instance and exits.

#include <glog/logging.h>

#include <QApplication>
#include <cstdio>

#include "app/crashhandler.h"
#include "app/desktoplauncher.h"
#include "app/launchoptions.h"
#include "app/machineinfo.h"
#include "app/parentconsole.h"
#include "app/singleinstance.h"
#include "app/uilanguage.h"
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

const char* CommandName(InstanceMessage command) {
  return command == InstanceMessage::Toggle ? "--toggle" : "--stop";
}

// Hands the command to the running instance, which carries it out as its
// hot key would. This process never becomes the running instance, shows
// nothing and needs no display; it says on standard error why a command
// was not delivered.
int SendToRunningInstance(int argc, char** argv, InstanceMessage command) {
  QCoreApplication app(argc, argv);
  SingleInstance instance(kInstanceKey);
  switch (instance.SendToRunning(command)) {
    case SingleInstance::SendResult::Delivered:
      return 0;
    case SingleInstance::SendResult::NotRunning:
      fprintf(stderr, "quillon: Quillon is not running; %s was not delivered\n", CommandName(command));
      return 1;
    case SingleInstance::SendResult::NoAnswer:
      fprintf(stderr, "quillon: the running Quillon did not answer; %s may not have been carried out\n",
              CommandName(command));
      return 1;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const LaunchOptions options = ParseLaunchOptions(argc, argv);
  if (options.help || !options.error.empty() || options.HasCommand()) {
    UseParentConsole();
  }
  if (!options.error.empty()) {
    fprintf(stderr, "quillon: %s\n%s", options.error.c_str(), kLaunchUsage);
    return 2;
  }
  if (options.help) {
    fputs(kLaunchUsage, stdout);
    return 0;
  }
  if (options.HasCommand()) return SendToRunningInstance(argc, argv, options.command);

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
  InstallUiTranslations(UiLanguageIsChinese(AppSettings::Instance().GetUiLanguage()));
  const std::wstring apology =
      QCoreApplication::translate("CrashHandler", "Quillon碰到错误，给您带来的不便，我们深表歉意！").toStdWString();
  SetCrashApology(apology.c_str());

  SingleInstance instance(kInstanceKey);
  if (!instance.TryBecomeFirst()) {
    instance.ActivateRunning();
    return 0;
  }
  auto window = std::make_unique<MainWindow>();
  QObject::connect(&instance, &SingleInstance::activationRequested, window.get(),
                   &MainWindow::Activate);
  // The commands of later launches do what the hot keys do.
  QObject::connect(&instance, &SingleInstance::toggleRequested, window.get(),
                   &MainWindow::onHotKeyOfStartPause);
  QObject::connect(&instance, &SingleInstance::stopRequested, window.get(), &MainWindow::onHotKeyOfStop);
  // Recordings and their folder open with the desktop's programs; a desktop
  // without one for them is told in a box.
  DesktopLauncher launcher;
  launcher.Install();
  QObject::connect(&launcher, &DesktopLauncher::failed, window.get(), &MainWindow::onOpenFailed);
  window->show();
  app.exec();
  window.reset();
  return 0;
}
