#pragma once

// Answers the program's message boxes as a user would: it waits until a
// box is the program's modal window, reads its text, takes what the screen
// shows where the box is (not what the widget would paint: a box covered
// by another window, or never painted, shows something else there; the
// picture is copied from the root window with its children, as the screen
// is composed; a plain GetImage of the root, as xwd takes it, leaves out
// windows nested over another window of the same program on Xvfb), and
// clicks "确定" with the X server's own pointer (xdotool, XTEST),
// so that the click reaches whatever window is really on top at that spot.
// Every step has a deadline; a box that cannot be answered this way is
// closed from inside after it, so that no test blocks on it.

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QWindow>
#include <functional>

#include "messagedialog.h"

struct SeenBox {
  QString text;
  // The screen where the box is, as the X server shows it.
  QImage onScreen;
  // The box as it paints itself.
  QImage painted;
  // The whole screen then, and where the box was on it.
  QImage screen;
  QRect frame;
  // Share of pixels that differ clearly between the two (0 = the screen
  // shows the box).
  double differing = 1.0;
  // Distinct colours on the screen there (a blank or black area has one).
  int colours = 0;
  // The pointer click on "确定" closed it.
  bool clickClosed = false;
  // The box was the program's active window.
  bool active = false;
  bool parentless = false;
};

class BoxOnScreen {
 public:
  // settle_ms: how long the box is left on the screen before it is looked
  // at, so that anything that comes after its showing has happened.
  explicit BoxOnScreen(int settle_ms = 700) : settleMs_(settle_ms) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(30);
  }

  const QList<SeenBox>& Boxes() const { return boxes_; }
  QStringList Texts() const {
    QStringList texts;
    for (const SeenBox& box : boxes_) texts << box.text;
    return texts;
  }

 private:
  static double Differing(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 1.0;
    int changed = 0;
    for (int y = 0; y < a.height(); ++y) {
      for (int x = 0; x < a.width(); ++x) {
        const QRgb p = a.pixel(x, y);
        const QRgb q = b.pixel(x, y);
        if (qAbs(qRed(p) - qRed(q)) > 48 || qAbs(qGreen(p) - qGreen(q)) > 48 || qAbs(qBlue(p) - qBlue(q)) > 48) {
          ++changed;
        }
      }
    }
    return double(changed) / (a.width() * a.height());
  }

  static int Colours(const QImage& image) {
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 2) {
      for (int x = 0; x < image.width(); x += 2) seen.insert(image.pixel(x, y));
    }
    return seen.size();
  }

  // Where the X server has the box: a window manager may have placed it
  // elsewhere than Qt asked, and Qt's own idea of the position can lag.
  static QRect WhereOnScreen(QWidget* box) {
    QProcess query;
    query.start("xdotool", {"getwindowgeometry", "--shell", QString::number(box->winId())});
    QRect frame = box->geometry();
    if (!query.waitForFinished(2000)) return frame;
    for (const QByteArray& line : query.readAllStandardOutput().split('\n')) {
      if (line.startsWith("X=")) frame.moveLeft(line.mid(2).toInt());
      if (line.startsWith("Y=")) frame.moveTop(line.mid(2).toInt());
    }
    return frame;
  }

  void Poll() {
    if (busy_) return;
    auto* box = qobject_cast<MessageDialog*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->windowHandle() || !box->windowHandle()->isExposed()) {
      current_ = nullptr;
      return;
    }
    if (box != current_) {
      current_ = box;
      since_.start();
      return;
    }
    if (since_.elapsed() < settleMs_) return;
    busy_ = true;
    Inspect(box);
    busy_ = false;
    current_ = nullptr;
  }

  void Inspect(MessageDialog* box) {
    SeenBox seen;
    auto* label = box->findChild<QLabel*>("label");
    seen.text = label ? label->text() : QString();
    seen.parentless = box->parentWidget() == nullptr;
    seen.active = QApplication::activeWindow() == box;
    const QRect frame = WhereOnScreen(box);
    seen.frame = frame;
    seen.screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    seen.onScreen = QGuiApplication::primaryScreen()
                        ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                        .toImage()
                        .convertToFormat(QImage::Format_RGB32);
    seen.painted = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
    seen.differing = Differing(seen.onScreen, seen.painted);
    seen.colours = Colours(seen.onScreen);

    auto* ok = box->findChild<QPushButton*>("pushButton");
    const QPoint target = frame.topLeft() + ok->mapTo(box, ok->rect().center());
    QPointer<MessageDialog> watched(box);
    QProcess click;
    click.start("xdotool", {"mousemove", QString::number(target.x()), QString::number(target.y()), "click", "1"});
    QElapsedTimer deadline;
    deadline.start();
    while (watched && watched->isVisible() && deadline.elapsed() < 3000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    click.waitForFinished(1000);
    seen.clickClosed = !watched || !watched->isVisible();
    if (!seen.clickClosed) watched->reject();
    boxes_ << seen;
  }

  const int settleMs_;
  QTimer timer_;
  QList<SeenBox> boxes_;
  QPointer<MessageDialog> current_;
  QElapsedTimer since_;
  bool busy_ = false;
};
