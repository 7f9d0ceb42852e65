#include "regionrecorddialog.h"

#include <glog/logging.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QToolTip>
#include <QtMath>
#include <memory>
#include <thread>

#include "capture/capturerfactory.h"
#include "capture/displaymode.h"
#include "capture/screenbackend.h"
#include "core/appsettings.h"
#include "lastregion.h"

namespace {

// The smallest region that is recorded, in screen pixels (the encoder takes
// even sizes only).
const int kMinRecorded = 16;

// One press of an arrow key moves the selection this far; with Shift, ten
// times as far.
const int kArrowStep = 1;
const int kShiftArrowStep = 10;

const QColor kRed(255, 0, 0, 255);
// The size label: white text on a dark box, readable on any picture.
const QColor kLabelBox(0, 0, 0, 190);
const QColor kLabelText(255, 255, 255, 255);
const int kLabelPadding = 3;

const char kToolbarSheet[] =
    "QWidget { background: #F3F3F3; border-radius:5px; padding: 0; }"
    "QPushButton {color:black; background: transparent; border: 1px solid #C9C9C9; "
    "border-radius:5px; }"
    "QPushButton:hover { background:#F6F6F6 }"
    "QPushButton:pressed {background:#004C87;color:white }";

// The edges of the selection that each handle drags, in handle order:
// top-left, top-right, bottom-left, bottom-right, left, top, right, bottom.
struct HandleEdges {
  bool top;
  bool left;
  bool bottom;
  bool right;
  Qt::CursorShape cursor;
};
// Indexed by active_handle_, so the rows must keep the order of the Handle enum. kNoHandle lies
// one past the last row; a resize therefore starts only after HitTest has found a handle.
const HandleEdges kHandleEdges[] = {
    {true, true, false, false, Qt::SizeFDiagCursor},
    {true, false, false, true, Qt::SizeBDiagCursor},
    {false, true, true, false, Qt::SizeBDiagCursor},
    {false, false, true, true, Qt::SizeFDiagCursor},
    {false, true, false, false, Qt::SizeHorCursor},
    {true, false, false, false, Qt::SizeVerCursor},
    {false, false, false, true, Qt::SizeHorCursor},
    {false, false, true, false, Qt::SizeVerCursor},
};

QPoint ClampInto(const QPoint& point, const QRect& rect) {
  const int x = point.x() < rect.left() ? rect.left() : qMin(point.x(), rect.right());
  const int y = point.y() < rect.top() ? rect.top() : qMin(point.y(), rect.bottom());
  return QPoint(x, y);
}

// Clamps the corners separately, which cuts off what sticks out instead of shifting the rectangle:
// 1800 to 2100 within 0 to 1919 becomes 1800 to 1919.
QRect ClampInto(const QRect& r, const QRect& bounds) {
  return QRect(ClampInto(r.topLeft(), bounds), ClampInto(r.bottomRight(), bounds));
}

QSize LogicalSize(const QSize& pixels, qreal ratio) {
  return QSize(qCeil(pixels.width() / ratio), qCeil(pixels.height() / ratio));
}

QRect VirtualDesktop() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->virtualGeometry() : QRect();
}

}  // namespace

RegionRecordDialog::RegionRecordDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("RegionRecordDialog");
  setWindowTitle("Dialog");
  resize(400, 300);

  for (QRect& handle : handles_) handle = QRect(0, 0, handleSize_, handleSize_);
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);

  // The keys (arrows, Enter, Escape) go to the dialog, never to a button.
  setFocusPolicy(Qt::StrongFocus);

  TakeScreenshot();
  OfferLastRegion();
  CreateToolbar();
  PlaceToolbar();
  if (toolbar_) toolbar_->show();
}

void RegionRecordDialog::OfferLastRegion() {
  if (screenshot_.isNull()) return;
  const QRect picture(origin_, screenshot_.size());
  const QRect last = LoadLastRegion(picture);
  if (last.isNull()) return;
  const QPoint top_left = last.topLeft() - origin_;
  const QRect logical(QPoint(qRound(top_left.x() / pixelRatio_), qRound(top_left.y() / pixelRatio_)),
                      QSize(qMax(1, qRound(last.width() / pixelRatio_)), qMax(1, qRound(last.height() / pixelRatio_))));
  selection_ = ClampInto(logical, QRect(QPoint(0, 0), LogicalSize(screenshot_.size(), pixelRatio_)));
}

RegionRecordDialog::~RegionRecordDialog() = default;

namespace {

// The portal's screen cast is the only way to the screen's pixels on a
// Wayland desktop: the picture is a frame of the cast monitor's stream.
QImage GrabCastPicture() {
  const StillImage still = CreateScreenCapturer()->CaptureImage(MonitorHandle{});
  if (still.IsNull()) {
    LOG(ERROR) << "region dialog: no picture from the screen cast";
    return QImage();
  }
  return QImage(still.pixels.data(), still.width, still.height, still.width * 4, QImage::Format_ARGB32).copy();
}

// Opening a cast can take seconds (the portal may ask the user first): it
// runs on a thread of its own while the GUI thread goes on painting, with
// input held back until the picture is there.
QPixmap GrabCastMonitor() {
  QImage picture;
  QEventLoop wait;
  std::thread grabber([&picture, &wait] {
    picture = GrabCastPicture();
    // Queued, so that the quit is handled inside the running loop: should the grab finish before
    // exec() starts, the event waits for it, whereas a direct quit() would be lost.
    QMetaObject::invokeMethod(&wait, "quit", Qt::QueuedConnection);
  });
  wait.exec(QEventLoop::ExcludeUserInputEvents);
  // Makes the write to picture complete before it is read, and ends the thread before the locals
  // it refers to go away.
  grabber.join();
  return QPixmap::fromImage(picture);
}

}  // namespace

void RegionRecordDialog::TakeScreenshot() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect desktop = screen->virtualGeometry();
  origin_ = desktop.topLeft();
  if (ResolveScreenBackend() == ScreenBackend::Portal) {
    origin_ = QPoint(0, 0);
    screenshot_ = GrabCastMonitor();
  } else {
    screenshot_ = screen->grabWindow(0, desktop.x(), desktop.y(), desktop.width(), desktop.height());
  }
  if (screenshot_.isNull()) return;
  // The picture holds screen pixels; the dialog is as large as the picture
  // in its own (logical) pixels.
  pixelRatio_ = screenshot_.devicePixelRatio();
  setFixedSize(LogicalSize(screenshot_.size(), pixelRatio_));
}

void RegionRecordDialog::CreateToolbar() {
  toolbarSize_ = ToolbarSize(RectWidth(DisplayModeRect()), pixelRatio_);
  buttonSize_ = QSize(toolbarSize_.width() * 7 / 22, toolbarSize_.height() * 3 / 5);

  auto* toolbar = new QWidget(this);
  toolbar->resize(toolbarSize_);
  toolbar->setStyleSheet(kToolbarSheet);
  auto* layout = new QHBoxLayout(toolbar);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto add_button = [&](const QString& text, void (RegionRecordDialog::*slot)()) {
    auto* button = new QPushButton(text, toolbar);
    button->setFixedSize(buttonSize_);
    button->setCursor(Qt::ArrowCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, slot);
    layout->addWidget(button);
  };
  add_button(tr("取消"), &RegionRecordDialog::onCancel);
  add_button(tr("确定"), &RegionRecordDialog::onOK);
  toolbar_ = toolbar;
}

QSize RegionRecordDialog::ToolbarSize(int display_width, qreal ratio) {
  // The display mode is counted in screen pixels, the toolbar in logical
  // ones: under display scaling the scale already makes it larger, so only
  // a display wider than 1920 logical pixels gets the large toolbar.
  const bool large = display_width / (ratio > 0 ? ratio : 1.0) > 1920;
  return large ? QSize(440, 100) : QSize(220, 50);
}

void RegionRecordDialog::PlaceToolbar() {
  if (!toolbar_) return;
  const QRect& s = selection_;
  const int tw = toolbarSize_.width();
  const int th = toolbarSize_.height();
  const int x = s.x() + s.width() - tw;
  const int picture_height = LogicalSize(screenshot_.size(), pixelRatio_).height();
  int y = 0;
  if (s.y() + s.height() + 2 * th < picture_height) {
    y = s.y() + s.height();
  } else if (s.y() - 2 * th >= 0) {
    y = s.y() - th;
  } else {
    y = s.y() + s.height() - 2 * th;
  }
  // A narrow selection near the left edge would put the toolbar off the
  // picture.
  const int picture_width = LogicalSize(screenshot_.size(), pixelRatio_).width();
  toolbar_->move(qMax(0, qMin(x, picture_width - tw)), y);
}

QRect RegionRecordDialog::ScreenSelection() const { return ToScreen(selection_); }

QRect RegionRecordDialog::ToScreen(const QRect& logical) const {
  if (pixelRatio_ == 1.0) return logical;
  // Every screen pixel under the selected logical pixels.
  const QRectF scaled(QPointF(logical.x() * pixelRatio_, logical.y() * pixelRatio_),
                      QSizeF(logical.width() * pixelRatio_, logical.height() * pixelRatio_));
  return QRect(QPoint(qRound(scaled.left()), qRound(scaled.top())),
               QPoint(qRound(scaled.right()) - 1, qRound(scaled.bottom()) - 1));
}

QRect RegionRecordDialog::EvenSized(QRect screen) {
  if ((screen.right() - screen.left()) % 2 != 0) screen.setRight(screen.right() - 1);
  if ((screen.bottom() - screen.top()) % 2 != 0) screen.setBottom(screen.bottom() - 1);
  return screen;
}

QSize RegionRecordDialog::RecordedSize(const QRect& logical) const {
  const QRect even = EvenSized(ToScreen(logical.normalized()));
  return QSize(even.right() - even.left(), even.bottom() - even.top());
}

bool RegionRecordDialog::LargeEnough(const QRect& logical) const {
  const QSize size = RecordedSize(logical);
  return size.width() >= kMinRecorded && size.height() >= kMinRecorded;
}

QRect RegionRecordDialog::GrownToMinimum(QRect r, const QPoint& anchor) const {
  const QRect bounds = rect();
  // Grows away from the press point, or the other way at the dialog's edge.
  for (int i = 0; RecordedSize(r).width() < kMinRecorded && i < 4 * kMinRecorded; ++i) {
    const bool leftwards = r.left() < anchor.x() ? r.left() > bounds.left() : r.right() >= bounds.right();
    if (leftwards) {
      r.setLeft(r.left() - 1);
    } else {
      r.setRight(r.right() + 1);
    }
  }
  for (int i = 0; RecordedSize(r).height() < kMinRecorded && i < 4 * kMinRecorded; ++i) {
    const bool upwards = r.top() < anchor.y() ? r.top() > bounds.top() : r.bottom() >= bounds.bottom();
    if (upwards) {
      r.setTop(r.top() - 1);
    } else {
      r.setBottom(r.bottom() + 1);
    }
  }
  return r;
}

QRect RegionRecordDialog::GetSelectedRect() {
  QRect screen = ScreenSelection();
  LOG(INFO) << "Real width is " << screen.width() << ", real height is " << screen.height();
  LOG(INFO) << "Before adjust ,left is " << screen.left() << ",top is " << screen.top()
            << ", right is " << screen.right() << ", bottom is " << screen.bottom();
  screen = EvenSized(screen);
  // In screen pixels the selection keeps the adjustment; otherwise it stays
  // as the user left it and the result is worked out from it again.
  if (pixelRatio_ == 1.0) selection_ = screen;
  return screen.translated(origin_);
}

void RegionRecordDialog::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton) {
    reject();
    return;
  }
  if (event->button() != Qt::LeftButton) return;

  // A press outside the selection starts a new one from that point.
  const QPoint pos = event->pos();
  pressed_ = true;
  currentPoint_ = pos;
  pressPoint_ = pos;
  pressRect_ = selection_;
  if (!selection_.contains(pos)) {
    creating_ = true;
    selection_ = QRect();
    repaint();
  } else if (HitTest(pos)) {
    resizing_ = true;
  } else {
    setCursor(Qt::ArrowCursor);
  }
}

void RegionRecordDialog::mouseReleaseEvent(QMouseEvent* /*event*/) {
  if (creating_ && selection_.isNull()) {
    // A click without a drag keeps the selection there was; without one it
    // makes the smallest region at the point.
    selection_ = pressRect_.isNull() ? GrownToMinimum(QRect(pressPoint_, pressPoint_), pressPoint_) : pressRect_;
    PlaceToolbar();
    update();
  }
  if (!selection_.isNull() && toolbar_) toolbar_->show();
  pressed_ = false;
  creating_ = false;
  resizing_ = false;
}

void RegionRecordDialog::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->pos();
  if (!pressed_) {
    if (selection_.isNull()) {
      repaint();
    } else {
      UpdateHoverCursor(pos);
    }
    return;
  }

  currentPoint_ = pos;
  if (creating_) {
    selection_ = GrownToMinimum(QRect(pressPoint_, ClampInto(pos, rect())).normalized(), pressPoint_);
  } else if (resizing_) {
    if (!DragHandle(pos)) return;
  } else {
    MoveSelection(pos);
  }
  PlaceToolbar();
  repaint();
}

bool RegionRecordDialog::DragHandle(const QPoint& pos) {
  const HandleEdges& edges = kHandleEdges[activeHandle_];
  const QPoint delta = pos - pressPoint_;
  QRect r = pressRect_;
  if (edges.top) r.setTop(r.top() + delta.y());
  if (edges.left) r.setLeft(r.left() + delta.x());
  if (edges.bottom) r.setBottom(r.bottom() + delta.y());
  if (edges.right) r.setRight(r.right() + delta.x());
  // Also refuses a selection turned inside out, whose size is negative.
  if (r.width() <= 0 || r.height() <= 0 || !LargeEnough(r)) return false;
  selection_ = ClampInto(r.normalized(), rect());
  return true;
}

void RegionRecordDialog::MoveSelection(const QPoint& pos) {
  const QRect pressed = pressRect_.normalized();
  QRect allowed = rect();
  allowed.setBottomRight(
      QPoint(allowed.right() - pressed.width(), allowed.bottom() - pressed.height()));
  if (allowed.isNull() || !allowed.isValid()) return;
  const QPoint target = ClampInto(pressed.topLeft() + (pos - pressPoint_), allowed);
  selection_ = QRect(target, pressed.size());
}

void RegionRecordDialog::UpdateHoverCursor(const QPoint& pos) {
  const bool inside = selection_.contains(pos);
  if (!inside) setCursor(Qt::ArrowCursor);
  if (HitTest(pos)) {
    setCursor(kHandleEdges[activeHandle_].cursor);
    return;
  }
  activeHandle_ = kNoHandle;
  setCursor(inside ? Qt::SizeAllCursor : Qt::ArrowCursor);
}

bool RegionRecordDialog::HitTest(const QPoint& point) {
  for (int i = 0; i < kHandleCount; ++i) {
    if (handles_[i].contains(point)) {
      activeHandle_ = i;
      return true;
    }
  }
  return false;
}

void RegionRecordDialog::LayoutHandles() {
  const QRect r = selection_.normalized().adjusted(0, 0, -1, -1);
  const int h = handleSize_ / 2;
  handles_[kTopLeft].moveTopLeft(r.topLeft());
  handles_[kTopRight].moveTopRight(r.topRight());
  handles_[kBottomLeft].moveBottomLeft(r.bottomLeft());
  handles_[kBottomRight].moveBottomRight(r.bottomRight());
  handles_[kLeft].moveTopLeft(QPoint(r.x(), r.y() + r.height() / 2 - h));
  handles_[kTop].moveTopLeft(QPoint(r.x() + r.width() / 2 - h, r.y()));
  handles_[kRight].moveTopRight(QPoint(r.right(), r.y() + r.height() / 2 - h));
  handles_[kBottom].moveBottomLeft(QPoint(r.x() + r.width() / 2 - h, r.bottom()));
}

void RegionRecordDialog::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawPixmap(0, 0, screenshot_);

  // Outside the selection a black veil dims the desktop, so that the
  // selection stands out.
  const QRect r = selection_.normalized().adjusted(0, 0, -1, -1);
  painter.setClipRegion(QRegion(rect()).subtracted(QRegion(r)));
  painter.setPen(kRed);
  painter.setBrush(QColor(0, 0, 0, maskAlpha_));
  painter.drawRect(-1, -1, width() + 1, height() + 1);

  painter.setClipRect(rect());
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(r);

  if (selection_.isNull()) return;
  PaintSizeLabel(&painter);
  PaintHandles(&painter);
}

void RegionRecordDialog::PaintSizeLabel(QPainter* painter) {
  // The size in screen pixels as it will be recorded (after the even-size
  // adjustment), so that the label and the file agree.
  const QSize size = RecordedSize(selection_);
  const int w = size.width() <= 0 ? 2 : size.width();
  const int h = size.height() <= 0 ? 2 : size.height();
  const QString text = QString("%1 x %2").arg(w, 0).arg(h, 0);
  painter->setFont(QToolTip::font());
  const QRect text_box = painter->boundingRect(QRect(), Qt::AlignLeft, text);
  QRect box = text_box.adjusted(-kLabelPadding, 0, kLabelPadding, 0);
  box.moveTopLeft(QPoint(0, 0));
  // Above the selection when there is room (and the toolbar is not there),
  // else inside its top edge.
  QRect above = box;
  above.moveBottomLeft(selection_.topLeft() - QPoint(0, 1));
  const bool toolbar_there = toolbar_ && toolbar_->isVisible() && toolbar_->geometry().intersects(above);
  if (selection_.top() > box.height() && !toolbar_there) {
    box = above;
  } else {
    box.moveTopLeft(selection_.topLeft() + QPoint(handleSize_ + 1, handleSize_ + 1));
  }
  painter->setPen(Qt::NoPen);
  painter->setBrush(kLabelBox);
  painter->drawRoundedRect(box, 3, 3);
  painter->setPen(kLabelText);
  painter->drawText(box, Qt::AlignCenter, text);
}

void RegionRecordDialog::PaintHandles(QPainter* painter) {
  const QRect r = selection_.normalized().adjusted(0, 0, -1, -1);
  const bool roomy = r.height() > 2 * handleSize_ && r.width() > 2 * handleSize_;
  // Hidden only while a press is held on a very thin selection.
  if (!roomy && pressed_) return;
  LayoutHandles();
  painter->setPen(kRed);
  painter->setBrush(kRed);
  painter->drawRects(handles_.data(), kHandleCount);
}

void RegionRecordDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (selection_.isNull()) return;
  const QRect clamped = ClampInto(selection_, rect());
  // A selection cut to fewer than two pixels either way is dropped, and the next press starts a
  // new one: 300 to 700 in a dialog shrunk to 250 is left with the single column 249.
  selection_ = clamped.width() >= 2 && clamped.height() >= 2 ? clamped : QRect();
}

void RegionRecordDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  const QRect desktop = VirtualDesktop();
  if (!desktop.isNull()) {
    // With a picture the size is already fixed and this resize is held to it; it takes effect when
    // no picture was taken.
    resize(desktop.size());
    move(desktop.topLeft());
  }
  // Without tracking, moves arrive only while a button is held and the hover cursors would not
  // change.
  setMouseTracking(true);
}

void RegionRecordDialog::keyPressEvent(QKeyEvent* event) {
  const int step = event->modifiers() & Qt::ShiftModifier ? kShiftArrowStep : kArrowStep;
  switch (event->key()) {
    case Qt::Key_Left:
      NudgeSelection(QPoint(-step, 0));
      return;
    case Qt::Key_Right:
      NudgeSelection(QPoint(step, 0));
      return;
    case Qt::Key_Up:
      NudgeSelection(QPoint(0, -step));
      return;
    case Qt::Key_Down:
      NudgeSelection(QPoint(0, step));
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      onOK();
      return;
    default:
      QDialog::keyPressEvent(event);  // Escape rejects
  }
}

void RegionRecordDialog::NudgeSelection(const QPoint& delta) {
  if (selection_.isNull() || pressed_) return;
  const QRect s = selection_.normalized();
  QRect allowed = rect();
  allowed.setBottomRight(QPoint(allowed.right() - s.width() + 1, allowed.bottom() - s.height() + 1));
  if (!allowed.isValid()) return;
  selection_.moveTopLeft(ClampInto(s.topLeft() + delta, allowed));
  PlaceToolbar();
  update();
}

void RegionRecordDialog::onCancel() { reject(); }

void RegionRecordDialog::onOK() {
  if (selection_.isNull()) return;
  // Offered the next time the picker opens.
  StoreLastRegion(ScreenSelection().translated(origin_));
  accept();
}
