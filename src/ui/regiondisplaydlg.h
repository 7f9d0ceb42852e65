#pragma once

#include <QDialog>
#include <QRect>

class QPaintEvent;

// The red outline around the region being recorded: a frameless,
// always-on-top window that lies just outside the region, so that the
// capture of the region never shows it. The window is shaped to the frame
// ring alone; inside it there is no window at all, so the region shows the
// desktop (with or without a compositing manager) and takes the clicks.
// Built hidden with the main window and placed by SetRegion before each
// region recording; GUI thread only.
class RegionDisplayDlg : public QDialog {
  Q_OBJECT

 public:
  // Width of the red frame, in logical pixels (screen pixels times the
  // device-pixel ratio).
  static constexpr int kFrameWidth = 5;

  explicit RegionDisplayDlg(QWidget* parent = nullptr);
  ~RegionDisplayDlg() override;

  // Surrounds the region (screen pixels of the virtual desktop, Qt's
  // inclusive right and bottom): the window covers the region grown by the
  // frame width on each side, and its hole is exactly the region; with a
  // device-pixel ratio other than 1 the hole is the region rounded outwards
  // to whole logical pixels, so it never covers a pixel of the region.
  void SetRegion(const QRect& rect);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Cuts the window down to the frame ring of its current size.
  void ApplyFrameMask();

  QRect region_;
};
