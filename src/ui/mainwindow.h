#pragma once

#include <QModelIndex>
#include <QRect>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <memory>
#include <vector>

#include "capture/capturetypes.h"
#include "framelesswindow.h"

namespace Ui {
class MainWindow;
}
class CustomTitleBar;
class GlobalHotKey;
class QStandardItemModel;
class Recorder;
class RegionDisplayDlg;
class SessionWatcher;
class ShadowMenu;
class SleepInhibitor;
class WidgetStyle;
struct MonitorInfo;

// The program's main window: a title bar, a sidebar with two entries and
// two pages: the record page (preview, recording mode, sound, quality, the
// record/pause and stop buttons and the elapsed time) and the list of
// recordings. It owns the recording session (idle, recording, paused), the
// tray icon, the two global hot keys, and reacts to the desktop session
// (lock, shutdown) and to the activation by a second launch.
//
// The files of the window: mainwindow.cpp builds it and runs the record
// page; mainwindow_shell.cpp has the title-bar buttons, tray, hot keys and
// session events; mainwindow_list.cpp the list page.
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
  // Ends the recording, if one runs, and brings the window back: the file is
  // finished and added to the list.
  void StopRecord();
  // Brings the window, and an open settings dialog, to the front; a hidden
  // window stays hidden.
  void Activate();

  // Read-only views for tests and the rest of the program.
  bool IsRecording() const { return session_ != nullptr; }
  bool IsPaused() const;
  QString OutputPath() const { return output_path_; }
  QSystemTrayIcon* TrayIcon() const { return tray_icon_; }
  ShadowMenu* TrayMenu() const { return tray_menu_; }
  CustomTitleBar* TitleBar() const { return title_bar_; }
  RegionDisplayDlg* RegionOutline() const { return region_outline_.get(); }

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
  void onDurationTimer();
  void on_listWidget_sidebar_currentRowChanged(int currentRow);
  void onTableClicked(const QModelIndex& index);
  void onTableDoubleClicked(const QModelIndex& index);
  void onPlay();
  void onRename();
  void onOpenFileCategory();
  void onDelete();
  void onFeedback();
  void onQQGroup();
  void onHotKeyOfStartPause();
  void onHotKeyOfStop();
  void UnRegisterHotKey();
  void on_pushButton_stop_clicked();

 private slots:
  void onSessionLocked();
  void onSessionUnlocked();
  void onEndingSession();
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
  void OnRecordingStarted();
  void ShowElapsed();
  void UpdatePreview();
  QString MakeOutputPath() const;
  bool HasEnoughSpace() const;
  // Stops and deletes the session without touching the controls; true
  // when there was one.
  bool FinishSession();

  // Title bar, tray, hot keys, session events (mainwindow_shell.cpp).
  void InitTray();
  void InitSessionEvents();
  void RegisterHotKey(int modifiers, int key, void (MainWindow::*handler)());

  // List page (mainwindow_list.cpp).
  void LoadMediaFiles();
  void ReloadMediaFiles();
  void AddMediaFile(const QString& path, int row);
  bool GetMediaDuration(const QString& path, int64_t* seconds) const;
  void ShowNewRecording();

  std::unique_ptr<Ui::MainWindow> ui_;
  CustomTitleBar* title_bar_ = nullptr;
  std::unique_ptr<Recorder> session_;
  QSystemTrayIcon* tray_icon_ = nullptr;
  ShadowMenu* tray_menu_ = nullptr;
  ShadowMenu* row_menu_ = nullptr;
  ShadowMenu* help_menu_ = nullptr;
  // The red frame around a recorded region; a window of its own.
  std::unique_ptr<RegionDisplayDlg> region_outline_;
  QTimer watch_timer_;
  QTimer duration_timer_;
  bool paused_by_lock_ = false;
  bool starting_ = false;
  bool renaming_ = false;
  QModelIndex edited_index_;
  QString old_name_;
  QString output_path_;
  int64_t elapsed_seconds_ = 0;
  std::unique_ptr<WidgetStyle> combo_style_;
  QStandardItemModel* media_model_ = nullptr;
  SessionWatcher* session_watcher_ = nullptr;
  std::unique_ptr<SleepInhibitor> sleep_inhibitor_;
};
