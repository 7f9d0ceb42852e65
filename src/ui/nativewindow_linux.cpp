#include "nativewindow.h"

#include <glog/logging.h>

#include <cstdlib>

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QObject>
#include <QWidget>
#include <QWindow>
#include <QX11Info>
#include <optional>

#include <xcb/xcb.h>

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
// the combo box. A key press carries no such place (a list opened from the
// keyboard before any click): there the X server is asked where the window
// is, once per press.
class FramePlacementWatch : public QObject {
 public:
  static constexpr int kRounding = 2;

  explicit FramePlacementWatch(QWindow* window) : QObject(window), window_(window) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_ || !event->spontaneous()) return false;
    if (event->type() == QEvent::MouseButtonPress) {
      const auto* press = static_cast<QMouseEvent*>(event);
      Correct((press->screenPos() - press->localPos()).toPoint());
    } else if (event->type() == QEvent::KeyPress) {
      if (const std::optional<QPoint> on_screen = AskServer()) Correct(*on_screen);
    }
    return false;
  }

 private:
  void Correct(const QPoint& on_screen) {
    // Under a scale factor the two positions may round a pixel apart.
    const QPoint off = on_screen - window_->position();
    if (std::abs(off.x()) <= kRounding && std::abs(off.y()) <= kRounding) return;
    LOG(INFO) << "window is at " << on_screen.x() << "," << on_screen.y() << ", not at " << window_->x() << ","
              << window_->y() << " as last reported";
    window_->setPosition(on_screen);
  }

  // The window's top-left corner on the screen in Qt's (scaled) pixels, as
  // the X server has it now.
  std::optional<QPoint> AskServer() const {
    xcb_connection_t* connection = QX11Info::connection();
    if (connection == nullptr) return std::nullopt;
    const auto window = static_cast<xcb_window_t>(window_->winId());
    const xcb_translate_coordinates_cookie_t cookie =
        xcb_translate_coordinates(connection, window, QX11Info::appRootWindow(), 0, 0);
    xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(connection, cookie, nullptr);
    if (reply == nullptr) return std::nullopt;
    const qreal ratio = window_->devicePixelRatio();
    const QPoint on_screen(qRound(reply->dst_x / ratio), qRound(reply->dst_y / ratio));
    free(reply);
    return on_screen;
  }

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
