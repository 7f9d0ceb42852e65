#pragma once

#include <QDialog>

// Base of the program's dialogs (settings, screen chooser, message box): a
// dialog without the window system's title bar and border. The derived
// dialog places a CustomTitleBar at its top edge; the dialog moves only by
// that bar and cannot be resized at its edges. The native frame is treated
// as for FramelessWindow.
class FramelessDialog : public QDialog {
  Q_OBJECT

 public:
  explicit FramelessDialog(QWidget* parent);
  ~FramelessDialog() override;

 protected:
  bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;
};
