#include "framelesswindow.h"

#include "nativewindow.h"

FramelessWindow::FramelessWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowMaximizeButtonHint);
  // Create the native window now, so that it exists with these flags before
  // the derived class adds its content.
  winId();
  PrepareFramelessFrame(this);
}

FramelessWindow::~FramelessWindow() = default;

bool FramelessWindow::nativeEvent(const QByteArray& eventType, void* message, long* result) {
  if (HandleFramelessFrameMessage(eventType, message, result)) return true;
  return QMainWindow::nativeEvent(eventType, message, result);
}
