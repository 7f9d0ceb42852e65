#include "framelesswindow.h"

FramelessWindow::FramelessWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowMaximizeButtonHint);
  // Create the native window now, so that it exists with these flags before
  // the derived class adds its content.
  winId();
}

FramelessWindow::~FramelessWindow() = default;
