#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <array>

class QKeyEvent;
class QMouseEvent;
class QPainter;
class QPaintEvent;
class QResizeEvent;
class QShowEvent;

// The region picker: a modal, frameless, always-on-top dialog that covers
// the whole virtual desktop with a screenshot taken when it is built, so the
// screen looks frozen and dimmed outside the selection. The user draws a new
// selection by pressing outside the current one, moves it with the mouse or
// the arrow keys (one pixel, ten with Shift), resizes it by its eight
// handles (never below a recorded 16 x 16), reads the size that will be
// recorded above it and confirms with "确定" or Enter or cancels with "取消",
// a right or middle click or Escape. The region confirmed last is offered
// the next time (see lastregion.h).
//
// The selection is kept in the dialog's own coordinates: (0, 0) is the
// virtual desktop's top-left corner, and with a device-pixel ratio other
// than 1 (display scaling) a dialog pixel covers ratio x ratio screen
// pixels. Right and bottom are inclusive while selecting (width = right -
// left + 1); the size label shows the size in screen pixels; see
// GetSelectedRect for what the caller gets. Built without a parent, run
// with exec() and destroyed after it; GUI thread only.
class RegionRecordDialog : public QDialog {
  Q_OBJECT

 public:
  explicit RegionRecordDialog(QWidget* parent = nullptr);
  ~RegionRecordDialog() override;

  // The selection in screen pixels of the virtual desktop (every screen
  // pixel under the selected dialog pixels), made even-sized for the
  // capture: right is decreased by one when right - left is odd, bottom
  // likewise. At a ratio of 1 the result is also kept as the selection. The
  // caller takes right - left and bottom - top as the capture's width and
  // height.
  QRect GetSelectedRect();

  // The toolbar's size in the dialog's (logical) pixels for a primary
  // display this many screen pixels wide at this device-pixel ratio:
  // 220 x 50, or 440 x 100 where the display is wider than 1920 logical
  // pixels. Its buttons are 70 x 30 (140 x 60).
  static QSize ToolbarSize(int display_width, qreal ratio);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private slots:
  void onCancel();
  void onOK();

 private:
  // The handles in the order of hit-testing and drawing.
  enum Handle {
    kTopLeft,
    kTopRight,
    kBottomLeft,
    kBottomRight,
    kLeft,
    kTop,
    kRight,
    kBottom,
    kHandleCount,
    kNoHandle = kHandleCount,
  };

  void TakeScreenshot();
  // The stored last region, where it still lies on a monitor.
  void OfferLastRegion();
  // The selection in screen pixels, before the even-size adjustment.
  QRect ScreenSelection() const;
  // A rectangle of dialog pixels in screen pixels (no origin added).
  QRect ToScreen(const QRect& logical) const;
  // Right (bottom) one less where right - left (bottom - top) is odd.
  static QRect EvenSized(QRect screen);
  // The size a selection is recorded at: screen pixels, even.
  QSize RecordedSize(const QRect& logical) const;
  bool LargeEnough(const QRect& logical) const;
  // The rectangle grown, away from the anchor, until it is large enough.
  QRect GrownToMinimum(QRect r, const QPoint& anchor) const;
  // Moves the selection by the keys' step, within the picture.
  void NudgeSelection(const QPoint& delta);
  void CreateToolbar();
  // Puts the toolbar below the selection, else above it, else inside it.
  void PlaceToolbar();
  // Whether a handle lies at the point; on a hit it becomes the active one.
  bool HitTest(const QPoint& point);
  void LayoutHandles();
  void UpdateHoverCursor(const QPoint& pos);
  // False when the drag would leave the selection below the minimum size;
  // the selection is then left as it was.
  bool DragHandle(const QPoint& pos);
  void MoveSelection(const QPoint& pos);
  void PaintSizeLabel(QPainter* painter);
  void PaintHandles(QPainter* painter);

  QPixmap screenshot_;
  // Screen pixels per dialog pixel, from the screenshot.
  qreal pixelRatio_ = 1.0;
  // The virtual desktop's top-left corner, where the screenshot starts.
  QPoint origin_;
  QPointer<QWidget> toolbar_;
  QSize toolbarSize_;
  QSize buttonSize_;
  QRect selection_{QPoint(300, 200), QPoint(700, 600)};
  bool pressed_ = false;
  bool creating_ = false;
  bool resizing_ = false;
  int handleSize_ = 5;
  int activeHandle_ = kNoHandle;
  QPoint currentPoint_;
  // Alpha of the black veil that dims the desktop outside the selection.
  int maskAlpha_ = 110;
  std::array<QRect, kHandleCount> handles_;
  QPoint pressPoint_;
  QRect pressRect_;
};
