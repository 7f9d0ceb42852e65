#pragma once

// Small helpers shared by the widget tests.

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QWidget>
#include <functional>

// Processes events until the condition holds or the time is up.
inline bool WaitFor(const std::function<bool()>& condition, int timeout_ms = 3000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeout_ms) return false;
    QTest::qWait(10);
  }
  return true;
}

// Delivers a mouse event at a global position to the widget, as the window
// system would, but made up inside the program.
inline void SendMouse(QWidget* widget, QEvent::Type type, const QPoint& global,
                      Qt::MouseButton button, Qt::MouseButtons buttons) {
  const QPoint local = widget->mapFromGlobal(global);
  QMouseEvent event(type, local, widget->window()->mapFromGlobal(global), global, button, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

// Where the tests leave their screenshots: beside the test program.
inline QString ScreenshotPath(const QString& name) {
  return QCoreApplication::applicationDirPath() + "/" + name;
}

// Runs the action on the modal dialog of type T as soon as it is on the
// screen (the action usually closes it); a modal window of another type is
// left alone, so that a dialog opened from a dialog can be answered.
// ran() tells whether it did.
template <typename T>
class WhenModal {
 public:
  explicit WhenModal(std::function<void(T*)> action) : action_(std::move(action)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->windowHandle() || !dialog->windowHandle()->isExposed()) return;
      timer_.stop();
      ran_ = true;
      dialog->repaint();
      action_(dialog);
    });
    timer_.start(20);
  }
  bool ran() const { return ran_; }

 private:
  std::function<void(T*)> action_;
  QTimer timer_;
  bool ran_ = false;
};

using OnModal = WhenModal<QDialog>;
