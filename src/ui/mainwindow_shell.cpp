// The main window's ties to the world around it: the title-bar buttons and
// the help menu, the tray icon, the global hot keys, the desktop session
// (lock, unlock, shutdown) and quitting.

#include <glog/logging.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QKeySequence>
#include <QUrl>

#include "app/globalhotkey.h"
#include "app/portalshortcuts.h"
#include "app/recordingsmodel.h"
#include "app/sessionwatcher.h"
#include "app/shutdownblock.h"
#include "app/windowutils.h"
#include "core/appsettings.h"
#include "customtitlebar.h"
#include "helpdialog.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"
#include "messagedialog.h"
#include "settingsdialog.h"
#include "shadowmenu.h"

namespace {

const char kHotKeyName[] = "hotkey";
const char kFeedbackUrl[] = "https://github.com/quillon-recorder/quillon/issues";
const char kGroupUrl[] = "https://github.com/quillon-recorder/quillon/discussions";

}  // namespace

void MainWindow::onButtonMinClicked() { showMinimized(); }

void MainWindow::onButtonMaxClicked() { titleBar_->SaveRestoreInfo(pos(), size()); }

void MainWindow::onButtonRestoreClicked() {
  QPoint position;
  QSize extent;
  titleBar_->GetRestoreInfo(position, extent);
  setGeometry(QRect(position, extent));
}

void MainWindow::onButtonCloseClicked() {
  if (AppSettings::Instance().GetHideWhenClose()) {
    // Without a system tray a hidden window could not be brought back.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
      LOG(INFO) << "no system tray, minimize instead of hiding";
      showMinimized();
      return;
    }
    hide();
    trayIcon_->setVisible(true);
    return;
  }
  close();
}

void MainWindow::onButtonSettingsClicked() {
  SettingsDialog dialog;
  dialog.exec();
}

void MainWindow::onButtonHelpClicked() {
  if (helpMenu_ == nullptr) {
    helpMenu_ = new ShadowMenu(this);
    helpMenu_->addAction(tr("使用帮助"), this, &MainWindow::onHelp);
    helpMenu_->addAction(tr("反馈"), this, &MainWindow::onFeedback);
    helpMenu_->addAction(tr("QQ交流群"), this, &MainWindow::onQQGroup);
  }
  helpMenu_->popup(QCursor::pos());
}

void MainWindow::onHelp() {
  HelpDialog dialog(this);
  dialog.exec();
}

void MainWindow::onFeedback() { QDesktopServices::openUrl(QUrl(kFeedbackUrl)); }

void MainWindow::onQQGroup() { QDesktopServices::openUrl(QUrl(kGroupUrl)); }

void MainWindow::InitTray() {
  trayMenu_ = new ShadowMenu(this);
  trayMenu_->addAction(tr("打开主面板"), this, &MainWindow::Reappear);
  trayStartPause_ = trayMenu_->addAction(tr("开始录制"), this, &MainWindow::onHotKeyOfStartPause);
  trayStop_ = trayMenu_->addAction(tr("停止录制"), this, &MainWindow::StopRecord);
  QAction* quit = trayMenu_->addAction(tr("退出"));
  // Queued: the menu closes before the application starts to go.
  connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  connect(trayIcon_, &QSystemTrayIcon::activated, this, &MainWindow::iconActivated);
  connect(controller_.get(), &RecordingController::stateChanged, this, [this] { ShowRecordingState(); });
  ShowRecordingState();
  // In view from the start, so that a recording can be followed and
  // stopped while the window is away; without a tray there is nothing to
  // show it in.
  if (QSystemTrayIcon::isSystemTrayAvailable()) trayIcon_->show();
}

// The window back from wherever it went: hidden to the tray, minimised
// (also by "hide when recording"), or behind other windows.
void MainWindow::Reappear() {
  showNormal();
  BringToFront(this);
}

void MainWindow::ShowRecordingState() {
  const RecordingState state = controller_->State();
  const bool running = state == RecordingState::Recording || state == RecordingState::Paused;
  // A pause of the locked screen is shown as the recording it was.
  const bool paused = state == RecordingState::Paused && !pausedByLock_;
  const char* picture = running && !paused ? ":/tray-recording.png"
                        : paused                           ? ":/tray-paused.png"
                                                           : ":/logo.png";
  if (trayPicture_ != picture) {
    trayPicture_ = picture;
    trayIcon_->setIcon(QIcon(picture));
  }
  QString tip = "Quillon";
  if (running) {
    const RecordingProgress progress = controller_->Progress();
    tip += "\n" + (paused ? tr("已暂停") : tr("录制中")) + " " +
           RecordingsModel::DurationText(progress.elapsedSeconds) + "  " +
           RecordingsModel::SizeText(progress.fileBytes);
  }
  if (trayIcon_->toolTip() != tip) trayIcon_->setToolTip(tip);
  trayStartPause_->setText(running && !paused ? tr("暂停录制") : paused ? tr("继续录制") : tr("开始录制"));
  trayStartPause_->setEnabled(state == RecordingState::Idle || running);
  trayStop_->setEnabled(running || countdown_ != nullptr);
  ui_->label_state->setText(paused ? tr("已暂停") : QString());
  if (!running) ui_->label_size->clear();
}

void MainWindow::iconActivated(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Context: {
      const QPoint cursor = QCursor::pos();
      trayMenu_->popup(QPoint(cursor.x(), cursor.y() - trayMenu_->sizeHint().height()));
      break;
    }
    case QSystemTrayIcon::DoubleClick:
    case QSystemTrayIcon::Trigger:
      Reappear();
      break;
    default:
      break;
  }
}

void MainWindow::UnRegisterHotKey() {
  for (GlobalHotKey* hotkey : findChildren<GlobalHotKey*>(kHotKeyName)) {
    disconnect(hotkey, nullptr, this, nullptr);
    hotkey->setParent(nullptr);
    delete hotkey;
  }
}

void MainWindow::RegisterHotKeys() {
  UnRegisterHotKey();
  if (!portalShortcutsMade_) {
    portalShortcutsMade_ = true;
    portalShortcuts_ = CreatePortalShortcuts(this);
    if (portalShortcuts_) {
      connect(portalShortcuts_, &PortalShortcuts::startPauseActivated, this, &MainWindow::onHotKeyOfStartPause);
      connect(portalShortcuts_, &PortalShortcuts::stopActivated, this, &MainWindow::onHotKeyOfStop);
      connect(portalShortcuts_, &PortalShortcuts::unavailable, this, &MainWindow::RegisterKeyGrabs);
    }
  }
  // Key grabs cannot reach a Wayland desktop's keys: where its portal has
  // global shortcuts, the hot keys are bound there (its answer comes later;
  // a portal without them registers the key grabs then).
  if (HotKeysAtPortal()) {
    AppSettings& settings = AppSettings::Instance();
    portalShortcuts_->Bind(settings.GetStartPauseHotKey(), settings.GetStopHotKey());
    return;
  }
  RegisterKeyGrabs();
}

bool MainWindow::HotKeysAtPortal() const {
  return portalShortcuts_ && portalShortcuts_->GetState() != PortalShortcuts::State::Unavailable;
}

void MainWindow::RegisterKeyGrabs() {
  UnRegisterHotKey();
  AppSettings& settings = AppSettings::Instance();
  const HotKeySetting start_pause = settings.GetStartPauseHotKey();
  RegisterHotKey(start_pause.modifiers, start_pause.key, &MainWindow::onHotKeyOfStartPause);
  const HotKeySetting stop = settings.GetStopHotKey();
  RegisterHotKey(stop.modifiers, stop.key, &MainWindow::onHotKeyOfStop);
}

void MainWindow::RegisterHotKey(int modifiers, int key, void (MainWindow::*handler)()) {
  auto* hotkey = new GlobalHotKey(this);
  hotkey->setObjectName(kHotKeyName);
  const QKeySequence sequence(modifiers | key);
  if (hotkey->SetShortcut(sequence)) {
    connect(hotkey, &GlobalHotKey::activated, this, handler);
    return;
  }
  ShowMessage(this, tr("%1与系统其他热键有冲突").arg(sequence.toString(QKeySequence::PortableText)));
}

void MainWindow::onHotKeyOfStartPause() { on_pushButton_clicked(); }

void MainWindow::onHotKeyOfStop() { StopRecord(); }

void MainWindow::Activate() {
  BringToFront(this);
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->inherits("SettingsDialog")) BringToFront(widget);
  }
}

void MainWindow::InitSessionEvents() {
  sessionWatcher_ = new SessionWatcher(this);
  sessionWatcher_->WatchTerminationSignal();
  connect(sessionWatcher_, &SessionWatcher::sessionLocked, this, &MainWindow::onSessionLocked);
  connect(sessionWatcher_, &SessionWatcher::sessionUnlocked, this, &MainWindow::onSessionUnlocked);
  connect(sessionWatcher_, &SessionWatcher::endingSession, this, &MainWindow::onEndingSession);
  // A session save, or a log-out the user may still cancel: the recording is
  // finished so that its file is safe, but the program stays. The session's
  // real end comes as endingSession() or as the application's quit.
  connect(sessionWatcher_, &SessionWatcher::commitDataRequested, this, &MainWindow::onCommitDataRequested);
  connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::onAboutToQuit);
  connect(controller_.get(), &RecordingController::stateChanged, this, &MainWindow::onRecordingStateChanged);
}

// While a recording's file is open, a shutdown or log-off shows why it
// should wait (Windows), instead of ending the program after a few seconds.
void MainWindow::onRecordingStateChanged(RecordingState state) {
  if (state != RecordingState::Idle && !shutdownBlocked_) {
    shutdownBlocked_ = ShutdownBlock::Set(winId(), tr("正在保存录制文件"));
  } else if (state == RecordingState::Idle && shutdownBlocked_) {
    ShutdownBlock::Clear(winId());
    shutdownBlocked_ = false;
  }
}

// The session may end once every program has agreed: the file is finished
// before the answer, as fast as the stop goes, and the reason to wait is
// taken back with it.
void MainWindow::onCommitDataRequested() {
  StopRecord();
  controller_->WaitUntilStopped();
  if (shutdownBlocked_) {
    ShutdownBlock::Clear(winId());
    shutdownBlocked_ = false;
  }
}

// Locking pauses a running recording and unlocking resumes it; the button
// and the elapsed time are left as they were. A recording the user paused
// stays paused across the lock.
void MainWindow::onSessionLocked() {
  if (controller_->State() != RecordingState::Recording) return;
  // Before the pause: what the window shows stays as it was.
  pausedByLock_ = true;
  controller_->Pause(true);
}

void MainWindow::onSessionUnlocked() {
  if (!pausedByLock_) return;
  pausedByLock_ = false;
  controller_->Resume();
}

// The session is ending (shutdown, log-off or termination): the recording
// is finished now, and the program goes, as the system expects it to.
void MainWindow::onEndingSession() {
  LOG(INFO) << "System is going to shutdown";
  controller_->StopAndWait();
  if (shutdownBlocked_) {
    ShutdownBlock::Clear(winId());
    shutdownBlocked_ = false;
  }
  QCoreApplication::quit();
}

// Quitting from the tray or by closing the window: a running recording is
// finished first, or the file would be unplayable.
void MainWindow::onAboutToQuit() {
  if (!controller_->IsBusy()) return;
  LOG(INFO) << "Stop recording";
  controller_->StopAndWait();
}
