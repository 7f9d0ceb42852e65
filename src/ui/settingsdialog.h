#pragma once

#include <QModelIndex>
#include <memory>

#include "core/appsettings.h"
#include "framelessdialog.h"

namespace Ui {
class SettingsDialog;
}
class CustomTitleBar;
class QComboBox;
class QLabel;
class QStandardItemModel;
class SettingsDlgItemDelegate;
class WidgetStyle;

// The settings window: five pages (general, recording, watermark, hot keys,
// about) chosen by clicking the list on the left. The caller builds it
// without a parent and runs it modally with exec(); nothing else is called
// from outside.
//
// When values reach the settings store:
// - watermark font and colour: as soon as they are chosen in their dialogs;
// - a hot key: as soon as its row shows a combination that the system lets
//   the program have; the main window's hot keys are then registered again;
// - everything else: when the dialog is left by the title bar's close
//   button. Escape or a close request from the window system stores none
//   of it. A changed save folder then also tells the main window to reload
//   its list of recordings.
//
// GUI thread only.
class SettingsDialog : public FramelessDialog {
  Q_OBJECT

 public:
  explicit SettingsDialog(QWidget* parent = nullptr);
  ~SettingsDialog() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  // Accepts the close without rejecting the dialog.
  void closeEvent(QCloseEvent* event) override;

 private:
  // One hot-key row: modifier and key combos, the red warning label, and
  // what the row's combination in force is.
  struct HotKeyRow {
    QComboBox* modifier = nullptr;
    QComboBox* key = nullptr;
    QLabel* warning = nullptr;
    void (AppSettings::*store)(int modifiers, int key) = nullptr;
    HotKeySetting in_force;
    // The combination shown was refused by the registration test.
    bool refused = false;
  };

  void InitTitleBar();
  void InitPageList();
  void InitGeneralPage();
  void InitRecordPage();
  void InitHotKeyPage();
  void InitAboutPage();
  void ApplyStyles();
  void LoadHotKeyRow(HotKeyRow* row, const HotKeySetting& stored);
  void OnHotKeyChanged(HotKeyRow* row);
  // Whether the row may take the combination now.
  bool CanTake(const HotKeyRow* row, int modifiers, int key) const;
  void StoreOnClose();

  void onButtonCloseClicked();
  void on_listView_clicked(const QModelIndex& index);
  void on_pushButton_clicked();
  void on_pushButton_2_clicked();
  void on_StartPauseHotKeyChanged(int index);
  void on_StopHotKeyChanged(int index);
  void on_pushButton_3_clicked();
  void on_pushButton_4_clicked();

  std::unique_ptr<Ui::SettingsDialog> ui_;
  CustomTitleBar* title_bar_ = nullptr;
  SettingsDlgItemDelegate* delegate_ = nullptr;
  QStandardItemModel* page_model_ = nullptr;
  std::unique_ptr<WidgetStyle> combo_box_style_;
  std::unique_ptr<WidgetStyle> push_button_style_;
  std::unique_ptr<WidgetStyle> line_edit_style_;
  std::unique_ptr<WidgetStyle> check_box_style_;
  std::unique_ptr<WidgetStyle> radio_button_style_;
  HotKeyRow start_pause_row_;
  HotKeyRow stop_row_;
};
