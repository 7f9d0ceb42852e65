#include "nativewindow.h"

#include <glog/logging.h>

#include <cstdlib>

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QObject>
#include <QWidget>
#include <QWindow>

namespace {

// Keeps Qt's idea of where a frameless window is in step with the X
// server's. A window manager that reparents the window into a frame and
// then places the frame (openbox does) moves the window on the screen
// without the synthetic ConfigureNotify that would tell the program, so
// Qt keeps the position the window had in the frame when it was mapped,
// (0, 0), and everything placed by mapToGlobal (a combo box's list, a
// menu) opens at window-relative coordinates until the window is moved.
// Every press of the X pointer in the window tells where the window really
// is (the pointer on the screen less the pointer in the window); a press
// that finds the window elsewhere sets Qt's position to that place before
// the press reaches the widgets, so the list its combo box opens lies at
// the combo box.
class FramePlacementWatch : public QObject {
 public:
  static constexpr int kRounding = 2;

  explicit FramePlacementWatch(QWindow* window) : QObject(window), window_(window) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::MouseButtonPress && event->spontaneous()) {
      const auto* press = static_cast<QMouseEvent*>(event);
      const QPoint on_screen = (press->screenPos() - press->localPos()).toPoint();
      // Under a scale factor the two positions may round a pixel apart.
      const QPoint off = on_screen - window_->position();
      if (std::abs(off.x()) > kRounding || std::abs(off.y()) > kRounding) {
        LOG(INFO) << "window is at " << on_screen.x() << "," << on_screen.y() << ", not at "
                  << window_->x() << "," << window_->y() << " as last reported";
        window_->setPosition(on_screen);
      }
    }
    return false;
  }

 private:
  QWindow* window_;
};

}  // namespace

void PrepareFramelessFrame(QWidget* window) {
  // Only X11 reports where a window is on the screen.
  if (QGuiApplication::platformName() != "xcb") return;
  QWindow* handle = window->windowHandle();
  if (handle == nullptr) return;
  handle->installEventFilter(new FramePlacementWatch(handle));
}

bool HandleFramelessFrameMessage(const QByteArray& /*eventType*/, void* /*message*/, long* /*result*/) {
  return false;
}

void ClearMenuClassShadow(QWidget* /*menu*/) {}
