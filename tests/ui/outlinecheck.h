#pragma once

// How the region outline shows on the screen: compared with the picture
// taken without it, nothing may change inside the region or outside a ring
// of the outline's width around it, and the ring must be red.

#include <QImage>
#include <QRect>

inline bool IsRed(QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; }

struct OutlineCheck {
  int changed_inside = 0;
  int changed_outside = 0;
  int ring_not_red = 0;
};

// Pixels in ignored (another window of the program, such as the recording
// bar beside the outline) are not compared.
inline OutlineCheck CheckOutline(const QImage& screen, const QImage& without, const QRect& region, int frame,
                                 const QRect& ignored = QRect()) {
  const QRect outer = region.adjusted(-frame, -frame, frame, frame);
  OutlineCheck check;
  for (int y = 0; y < screen.height(); ++y) {
    for (int x = 0; x < screen.width(); ++x) {
      const QPoint p(x, y);
      if (ignored.contains(p)) continue;
      const bool same = screen.pixel(p) == without.pixel(p);
      if (region.contains(p)) {
        check.changed_inside += !same;
      } else if (outer.contains(p)) {
        check.ring_not_red += !IsRed(screen.pixel(p));
      } else {
        check.changed_outside += !same;
      }
    }
  }
  return check;
}
