#include "regiondisplaydlg.h"

#include <QPainter>
#include <QRegion>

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

void RegionDisplayDlg::SetRegion(const QRect& rect) {
  region_ = rect;
  const QRect outer = rect.adjusted(-kFrameWidth, -kFrameWidth, kFrameWidth, kFrameWidth);
  setFixedSize(outer.size());
  move(outer.topLeft());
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
