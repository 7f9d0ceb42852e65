/*
 * Draws a red ring around a rectangle of the screen by shaping a window to the ring and filling
 * it. SetRegion converts screen pixels to logical ones, sizes and moves the window, then has the
 * mask cut again. Painting needs no geometry of its own, since the mask decides what shows.
 */
#include "regiondisplaydlg.h"

#include <QGuiApplication>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QtMath>

RegionDisplayDlg::RegionDisplayDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("RegionDisplayDlg");
  setWindowTitle("Dialog");
  resize(400, 300);

  setFixedSize(500, 400);
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowFlags(Qt::SubWindow | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  ApplyFrameMask();
  hide();
}

RegionDisplayDlg::~RegionDisplayDlg() = default;

namespace {

// The smallest rectangle of logical pixels that covers every screen pixel
// of the rectangle.
QRect LogicalCover(const QRect& pixels, qreal ratio) {
  if (ratio == 1.0) return pixels;
  const QPoint top_left(qFloor(pixels.left() / ratio), qFloor(pixels.top() / ratio));
  // right() and bottom() name the last pixel, so one is added before dividing and taken off
  // afterwards: at ratio 1.5, pixels 100 to 199 become logical 66 to 133.
  const QPoint beyond(qCeil((pixels.right() + 1) / ratio), qCeil((pixels.bottom() + 1) / ratio));
  return QRect(top_left, beyond - QPoint(1, 1));
}

}  // namespace

void RegionDisplayDlg::SetRegion(const QRect& rect) {
  region_ = rect;
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect logical = LogicalCover(rect, screen ? screen->devicePixelRatio() : 1.0);
  const QRect outer = logical.adjusted(-kFrameWidth, -kFrameWidth, kFrameWidth, kFrameWidth);
  setFixedSize(outer.size());
  move(outer.topLeft());
  // The mask is cut from rect(), so this must follow the resize.
  ApplyFrameMask();
  update();
}

void RegionDisplayDlg::ApplyFrameMask() {
  const QRect hole = rect().adjusted(kFrameWidth, kFrameWidth, -kFrameWidth, -kFrameWidth);
  setMask(QRegion(rect()).subtracted(QRegion(hole)));
}

void RegionDisplayDlg::paintEvent(QPaintEvent* /*event*/) {
  // The mask leaves only the ring, so filling the whole window paints it.
  QPainter painter(this);
  painter.fillRect(rect(), QColor(255, 0, 0, 255));
}
