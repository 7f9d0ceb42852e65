#pragma once

#include <QMainWindow>

// Base of the main window: a top-level window without the window system's
// title bar and border, so that the whole window is client area. The class
// derived from it builds its content (and its CustomTitleBar) afterwards.
//
// The window moves only by its title bar and cannot be resized at its
// edges. On X11 the frameless hint is all it takes: the window manager draws
// no decoration and reserves no frame; on Windows the native frame is kept
// for the shadow, snapping and animations and turned into client area
// (nativewindow.h).
class FramelessWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit FramelessWindow(QWidget* parent);
  ~FramelessWindow() override;

 protected:
  bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;
};
