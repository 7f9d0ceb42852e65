#pragma once

#include <QPersistentModelIndex>
#include <QRect>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <array>
#include <memory>
#include <vector>

#include "app/recordingcontroller.h"
#include "app/soundlevel.h"
#include "capture/capturetypes.h"
#include "framelesswindow.h"

namespace Ui {
class MainWindow;
}
class CountdownWindow;
class CustomTitleBar;
class DesktopPreview;
class GlobalHotKey;
class PortalShortcuts;
class QAction;
class RecordingRepairer;
class RecordingsModel;
class RecordingBar;
class RegionDisplayDlg;
class SessionWatcher;
class ShadowMenu;
class SoundLevelMonitor;
class SoundMeter;
class WidgetStyle;
struct MonitorInfo;

// The program's main window: a title bar, a sidebar with two entries and
// two pages: the record page (preview, recording mode, sound, quality, the
// record/pause and stop buttons and the elapsed time) and the list of
// recordings. It drives the recording through a RecordingController (which
// starts and finishes it off the GUI thread) and shows its state; it owns
// the tray icon, the two global hot keys, and reacts to the desktop session
// (lock, shutdown) and to the activation by a second launch.
//
// The files of the window: mainwindow.cpp builds it and runs the record
// page; mainwindow_shell.cpp has the title-bar buttons, tray, hot keys and
// session events; mainwindow_list.cpp the list page; mainwindow_meters.cpp
// the record page's sound meters.
//
// GUI thread only.
class MainWindow : public FramelessWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // Removes the window's global hot keys and registers both again from the
  // settings; a combination that cannot be had is reported in a message box.
  void RegisterHotKeys();
  // Whether the hot keys go to the desktop portal's global shortcuts (a
  // Wayland session whose portal has them) instead of key grabs.
  bool HotKeysAtPortal() const;
  // Ends the recording, if one runs; once its file is finished the window
  // comes back with the file added to the list.
  void StopRecord();
  // Brings the window, and an open settings dialog, to the front; a hidden
  // window stays hidden.
  void Activate();

  // Read-only views for tests and the rest of the program.
  // A recording exists: starting, running, paused or being finished.
  bool IsRecording() const { return controller_->IsBusy(); }
  bool IsPaused() const { return controller_->State() == RecordingState::Paused; }
  RecordingState RecordState() const { return controller_->State(); }
  RecordingController* Controller() const { return controller_.get(); }
  QString OutputPath() const { return outputPath_; }
  QSystemTrayIcon* TrayIcon() const { return trayIcon_; }
  ShadowMenu* TrayMenu() const { return trayMenu_; }
  RegionDisplayDlg* RegionOutline() const { return regionOutline_.get(); }
  RecordingBar* RecordBar() const { return recordingBar_.get(); }
  // The countdown before a recording while it runs; null otherwise.
  CountdownWindow* Countdown() const { return countdown_; }
  // The record page's meter of a source (hidden when the source is not
  // recorded) and what feeds the meters.
  SoundMeter* Meter(SoundSource source) const { return soundMeters_[static_cast<int>(source)]; }
  SoundLevelMonitor* LevelMonitor() const { return levelMonitor_; }

 protected:
  bool event(QEvent* event) override;

 public slots:
  void onButtonMinClicked();
  void onButtonRestoreClicked();
  void onButtonMaxClicked();
  void onButtonCloseClicked();
  void onButtonHelpClicked();
  void onButtonSettingsClicked();
  void on_pushButton_clicked();
  void iconActivated(QSystemTrayIcon::ActivationReason reason);
  void onCaptureModeChanged(int index);
  void onAudioTypeChanged(int index);
  void onResoultionChanged(int index);
  void onTimer();
  // The elapsed time and the file's size of the running recording.
  void onProgress(const RecordingProgress& progress);
  void on_listWidget_sidebar_currentRowChanged(int currentRow);
  void onTableClicked(const QModelIndex& index);
  void onTableDoubleClicked(const QModelIndex& index);
  void onPlay();
  void onRename();
  void onOpenFileCategory();
  void onDelete();
  void onHelp();
  void onFeedback();
  void onQQGroup();
  void onHotKeyOfStartPause();
  void onHotKeyOfStop();
  void UnRegisterHotKey();
  void on_pushButton_stop_clicked();
  // The desktop's launcher found no program for the file or folder it was
  // given (it reports that only after it started).
  void onOpenFailed(const QUrl& url);

 private slots:
  void onSessionLocked();
  void onSessionUnlocked();
  void onEndingSession();
  void onCommitDataRequested();
  void onRecordingStateChanged(RecordingState state);
  void onAboutToQuit();

 private:
  // Record page (mainwindow.cpp).
  void CenterOnCursorScreen();
  void InitTitleBar();
  void InitComboBoxes();
  void InitSidebar();
  void StartRecord(int mode);
  bool ChooseMonitor(MonitorHandle* monitor);
  bool ChooseRegion(QRect* region);
  // Window mode: the window from the window chooser (false when cancelled
  // or there is none), or, on the desktop portal, none (its own dialog
  // asks when the recording starts).
  bool ChooseWindow(RecordOptions* options);
  void OnRecordingStarted();
  void OnSoundMissing(MissingSound missing, unsigned recordAudio);
  void OnStartFailed(RecordFailure reason);
  void OnRecordingFinished(const QString& path, RecordFailure failure);
  void ShowProgress(const RecordingProgress& progress);
  // The area to be recorded, in screen pixels: the region, or the monitor.
  QRect RecordedArea(const RecordOptions& options) const;
  // Counts down the seconds of the settings; false when the user cancelled.
  bool CountDown(const QRect& area);
  void UpdatePreview();
  QString MakeOutputPath() const;
  // At least 10 MiB free for the output file; true (logged once) when the
  // figure cannot be read, so that it never refuses or ends a recording.
  bool HasEnoughSpace();

  // Sound meters (mainwindow_meters.cpp).
  void InitSoundMeters();
  // A meter for each source of the sound choice, side by side.
  void ShowSoundMeters();
  // The meters listen while the record page can be seen: the window shown,
  // not minimised, the page chosen.
  void UpdateSoundMonitoring();

  // Title bar, tray, hot keys, session events (mainwindow_shell.cpp).
  void InitTray();
  // The tray icon's picture, tool tip and menu, and the record page's
  // state label, for the recording's state and progress.
  void ShowRecordingState();
  // Shows the window however it was hidden and brings it to the front.
  void Reappear();
  void InitSessionEvents();
  // The hot keys as key grabs of this program (X11, Windows, and Wayland
  // desktops whose portal has no global shortcuts).
  void RegisterKeyGrabs();
  void RegisterHotKey(int modifiers, int key, void (MainWindow::*handler)());

  // The recording bar beside the region or over the full screen
  // (mainwindow_bar.cpp).
  void InitRecordingBar();
  void ShowRecordingBar();
  void OnBarStateChanged(RecordingState state);

  // List page (mainwindow_list.cpp).
  void LoadMediaFiles();
  void ReloadMediaFiles();
  void ShowNewRecording(const QString& path);
  void CommitRename();
  void OnNameTyped(const QModelIndex& index, const QString& typed);

  std::unique_ptr<Ui::MainWindow> ui_;
  CustomTitleBar* titleBar_ = nullptr;
  std::unique_ptr<RecordingController> controller_;
  QSystemTrayIcon* trayIcon_ = nullptr;
  ShadowMenu* trayMenu_ = nullptr;
  ShadowMenu* rowMenu_ = nullptr;
  ShadowMenu* helpMenu_ = nullptr;
  // The red frame around a recorded region; a window of its own.
  std::unique_ptr<RegionDisplayDlg> regionOutline_;
  // Time, pause/resume and stop while the window may be hidden; a window of
  // its own. What it stands beside: the mode and monitor of the recording.
  std::unique_ptr<RecordingBar> recordingBar_;
  int barMode_ = FullScreen;
  MonitorHandle barMonitor_{};
  // The recorded window where it was chosen (screen pixels); empty
  // otherwise and on the desktop portal.
  QRect windowRect_;
  QTimer watchTimer_;
  bool pausedByLock_ = false;
  bool starting_ = false;
  bool renaming_ = false;
  bool spaceUnknownLogged_ = false;
  // The first listing of the folder puts the newest recording on top.
  bool sortWhenLoaded_ = true;
  // The name cell whose editor is open while renaming_.
  QPersistentModelIndex editedIndex_;
  QString outputPath_;
  // Why the window itself ended the recording (low disk); told once the
  // file is finished.
  QString stopMessage_;
  QAction* trayStartPause_ = nullptr;
  QAction* trayStop_ = nullptr;
  CountdownWindow* countdown_ = nullptr;
  const char* trayPicture_ = nullptr;
  std::unique_ptr<WidgetStyle> comboStyle_;
  RecordingsModel* mediaModel_ = nullptr;
  RecordingRepairer* repairer_ = nullptr;  // finishes the save folder's interrupted recordings
  DesktopPreview* preview_ = nullptr;
  SoundLevelMonitor* levelMonitor_ = nullptr;
  std::array<SoundMeter*, kSoundSourceCount> soundMeters_{};
  SessionWatcher* sessionWatcher_ = nullptr;
  bool shutdownBlocked_ = false;  // a reason to wait is set for a shutdown
  // The desktop portal's global shortcuts on a Wayland session; made once,
  // at the first registration.
  PortalShortcuts* portalShortcuts_ = nullptr;
  bool portalShortcutsMade_ = false;
};
