#pragma once

#include <QMainWindow>

// Base of the main window: a top-level window without the window system's
// title bar and border, so that the whole window is client area. The class
// derived from it builds its content (and its CustomTitleBar) afterwards.
//
// On X11 the frameless hint is all it takes: the window manager draws no
// decoration and reserves no frame. The window moves only by its title bar
// and cannot be resized at its edges. Windows' frame handling (caption and
// thick-frame styles, DWM frame, WM_NCCALCSIZE) belongs in a platform file
// of its own when that build exists.
class FramelessWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit FramelessWindow(QWidget* parent);
  ~FramelessWindow() override;
};
