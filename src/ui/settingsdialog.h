#pragma once

#include <QColor>
#include <QFont>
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
class QPushButton;
class QStandardItemModel;
class SettingsDlgItemDelegate;
class WidgetStyle;

// The settings window: five pages (general, recording, watermark, hot keys,
// about) chosen by clicking the list on the left. The caller builds it
// without a parent and runs it modally with exec(); nothing else is called
// from outside.
//
// One rule for every page: nothing reaches the settings store until "确定".
// "确定" stores everything the pages show (the font and colour chosen in
// their dialogs, the two hot keys as shown), registers the main window's
// hot keys again when one changed, and tells the main window to reload its
// list of recordings when the save folder changed. "取消", Escape, the
// title bar's close button and a close request from the window system
// store none of it.
//
// A hot-key row says at once why a combination cannot be had: the other
// row shows it ("已被“停止录制”使用"), or another program holds it
// ("已被其他程序占用"). "确定" while a row says so stores nothing and shows
// the hot-key page.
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
    QLabel* name = nullptr;  // "开始/暂停：", "停止录制："
    void (AppSettings::*store)(int modifiers, int key) = nullptr;
    // The stored combination, which the main window holds.
    HotKeySetting in_force;
  };

  void InitTitleBar();
  void InitPageList();
  void InitGeneralPage();
  void InitRecordPage();
  void InitHotKeyPage();
  void InitAboutPage();
  void ApplyStyles();
  void InitButtons();
  void LoadHotKeyRow(HotKeyRow* row, const HotKeySetting& stored);
  void OnHotKeyChanged(HotKeyRow* row);
  // Why the row cannot have the combination it shows; empty when it can.
  QString HotKeyRefusal(const HotKeyRow* row) const;
  const HotKeyRow& OtherRow(const HotKeyRow* row) const;
  // "确定": stores every page and closes, unless a hot-key row is refused.
  void OnOk();
  void StoreAll();

  void onButtonCloseClicked();
  void on_listView_clicked(const QModelIndex& index);
  void on_pushButton_clicked();
  void on_pushButton_2_clicked();
  void on_StartPauseHotKeyChanged(int index);
  void on_StopHotKeyChanged(int index);
  void on_pushButton_3_clicked();
  void on_pushButton_4_clicked();

  std::unique_ptr<Ui::SettingsDialog> ui_;
  CustomTitleBar* titleBar_ = nullptr;
  SettingsDlgItemDelegate* delegate_ = nullptr;
  QStandardItemModel* pageModel_ = nullptr;
  std::unique_ptr<WidgetStyle> comboBoxStyle_;
  std::unique_ptr<WidgetStyle> pushButtonStyle_;
  std::unique_ptr<WidgetStyle> lineEditStyle_;
  std::unique_ptr<WidgetStyle> checkBoxStyle_;
  std::unique_ptr<WidgetStyle> radioButtonStyle_;
  HotKeyRow startPauseRow_;
  HotKeyRow stopRow_;
  QPushButton* okButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  // Chosen in the font and colour dialogs, stored by "确定".
  QFont watermarkFont_;
  QColor watermarkColor_;
};
