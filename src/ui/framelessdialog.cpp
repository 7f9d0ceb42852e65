#include "framelessdialog.h"

#include "nativewindow.h"

FramelessDialog::FramelessDialog(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  // Create the native window now, with these flags, before the derived
  // dialog adds its content.
  winId();
  PrepareFramelessFrame(this);
}

FramelessDialog::~FramelessDialog() = default;

bool FramelessDialog::nativeEvent(const QByteArray& eventType, void* message, long* result) {
  if (HandleFramelessFrameMessage(eventType, message, result)) return true;
  return QDialog::nativeEvent(eventType, message, result);
}
