#include "countdownwindow.h"

#include <glog/logging.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>

#include "app/globalhotkey.h"
#include "app/windowutils.h"

namespace {

constexpr int kSecondMs = 1000;
// The screen beneath the window is painted again by the windows there,
// each at its own pace, once the window is unmapped.
constexpr int kGoneMs = 250;

}  // namespace

CountdownWindow::CountdownWindow(const QRect& area, int seconds) : remaining_(seconds) {
  setObjectName("CountdownWindow");
  setWindowTitle(tr("倒计时"));
  // Above everything, no frame, no task-bar entry; the window manager
  // neither places nor decorates it, so it sits exactly on the area.
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                 Qt::X11BypassWindowManagerHint);
  setFocusPolicy(Qt::StrongFocus);
  setFixedSize(kDiameter, kDiameter);
  // The area is in screen pixels; the window in logical ones.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
  const QPoint centre(qRound((area.left() + area.width() / 2.0) / ratio),
                      qRound((area.top() + area.height() / 2.0) / ratio));
  move(centre - QPoint(kDiameter / 2, kDiameter / 2));
  setMask(QRegion(rect(), QRegion::Ellipse));
  secondTimer_.setInterval(kSecondMs);
  connect(&secondTimer_, &QTimer::timeout, this, &CountdownWindow::OnSecond);
  goneTimer_.setSingleShot(true);
  goneTimer_.setInterval(kGoneMs);
  connect(&goneTimer_, &QTimer::timeout, this, [this] { loop_.exit(); });
}

CountdownWindow::~CountdownWindow() = default;

bool CountdownWindow::Run() {
  if (remaining_ <= 0) return true;
  LOG(INFO) << "countdown of " << remaining_ << " s before the recording";
  show();
  BringToFront(this);
  setFocus();
  // Esc is taken from the whole desktop for the count: the window cannot
  // always have the keyboard (Windows gives the focus to a program only
  // in some cases). Where another program holds Esc, Esc in this window
  // still counts.
  auto* escape = new GlobalHotKey(this);
  if (escape->SetShortcut(QKeySequence(Qt::Key_Escape))) {
    connect(escape, &GlobalHotKey::activated, this, &CountdownWindow::Cancel);
  } else {
    LOG(INFO) << "Esc is held by another program, it cancels the countdown only in its window";
  }
  secondTimer_.start();
  loop_.exec();
  return ranOut_;
}

void CountdownWindow::Cancel() { Finish(false); }

void CountdownWindow::OnSecond() {
  --remaining_;
  if (remaining_ > 0) {
    update();
    return;
  }
  Finish(true);
}

void CountdownWindow::Finish(bool ranOut) {
  if (finished_) return;
  finished_ = true;
  ranOut_ = ranOut;
  secondTimer_.stop();
  if (!ranOut) LOG(INFO) << "countdown cancelled";
  // Esc goes back to the desktop at once.
  qDeleteAll(findChildren<GlobalHotKey*>());
  hide();
  // A cancel needs no wait: nothing is recorded.
  if (ranOut) {
    goneTimer_.start();
  } else {
    loop_.exit();
  }
}

void CountdownWindow::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), QColor(32, 32, 32));
  painter.setPen(QPen(QColor(229, 72, 77), 8));
  painter.drawEllipse(rect().adjusted(6, 6, -6, -6));
  QFont digits = font();
  digits.setPixelSize(kDiameter / 2);
  digits.setBold(true);
  painter.setFont(digits);
  painter.setPen(Qt::white);
  painter.drawText(rect(), Qt::AlignCenter, QString::number(remaining_));
}

void CountdownWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    Cancel();
    return;
  }
  QWidget::keyPressEvent(event);
}
