#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <array>

class QMouseEvent;
class QPainter;
class QPaintEvent;
class QResizeEvent;
class QShowEvent;

// The region picker: a modal, frameless, always-on-top dialog that covers
// the whole virtual desktop with a screenshot taken when it is built, so the
// screen looks frozen. The user moves the selection, resizes it by its eight
// handles (never below 310 x 310 that way), reads its size above it and
// confirms with "确定" or cancels with "取消", a right or middle click or
// Escape.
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

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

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
  // The selection in screen pixels, before the even-size adjustment.
  QRect ScreenSelection() const;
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
  qreal pixel_ratio_ = 1.0;
  // The virtual desktop's top-left corner, where the screenshot starts.
  QPoint origin_;
  QPointer<QWidget> toolbar_;
  QSize toolbar_size_;
  QSize button_size_;
  QRect selection_{QPoint(300, 200), QPoint(700, 600)};
  bool pressed_ = false;
  bool creating_ = false;
  bool resizing_ = false;
  int handle_size_ = 5;
  int active_handle_ = kNoHandle;
  QPoint current_point_;
  int mask_alpha_ = 1;
  std::array<QRect, kHandleCount> handles_;
  QPoint press_point_;
  QRect press_rect_;
};
