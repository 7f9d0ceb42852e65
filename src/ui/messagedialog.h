#pragma once

#include <QString>
#include <memory>

#include "framelessdialog.h"

namespace Ui {
class MessageDialog;
}
class CustomTitleBar;
class WidgetStyle;

// The program's small modal message box: the product title in a title bar,
// a 40 x 40 picture, one line of text, "确定" (accepts) and "取消" (rejects).
// The title bar's close button and Escape reject. The program shows it only
// through ShowMessage and AskMessage. GUI thread only.
class MessageDialog : public FramelessDialog {
  Q_OBJECT

 public:
  explicit MessageDialog(QWidget* parent = nullptr);
  ~MessageDialog() override;

  // Builds the title bar: close button only, 50 pixels high, the dialog's
  // width, the product title.
  void InitTitleBar();
  // Places picture and text as one row centred in the dialog and shows msg.
  // A text wider than the dialog less 45 pixels is clipped to that width.
  void ResetControlsLayout(const QString& msg);
  // Shows the picture of the resource path in the picture label.
  void SetPicture(const QString& path);
  // Leaves only "确定", centred.
  void ShowOkButtonOnly();

 private:
  void on_pushButton_clicked();
  void on_pushButton_2_clicked();

  std::unique_ptr<Ui::MessageDialog> ui_;
  std::unique_ptr<WidgetStyle> button_style_;
  CustomTitleBar* title_bar_ = nullptr;
};

// Shows the warning box with the text, modal over parent (or on its own
// without one), and returns when the user has closed it in any way.
void ShowMessage(QWidget* parent, const QString& text);

// The same box with both buttons, for a choice: true when the user chose
// "确定" (go on), false for "取消", the close button or Escape.
bool AskMessage(QWidget* parent, const QString& text);
