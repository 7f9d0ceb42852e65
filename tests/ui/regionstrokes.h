#pragma once

// Mouse strokes and key presses for the region picker tests, made up inside
// the program and delivered as the window system would.

#include <QApplication>
#include <QDialog>
#include <QRect>
#include <QTest>
#include <ostream>
#include <vector>

#include "uitesthelpers.h"

// Readable rectangles and points in failure messages (test_region.cpp).
void PrintTo(const QRect& r, std::ostream* os);
void PrintTo(const QPoint& p, std::ostream* os);

// One press, moves by the offsets from the press point, and a release.
struct Stroke {
  QPoint press;
  std::vector<QPoint> offsets;
};

inline void Drag(QWidget* widget, const Stroke& stroke) {
  SendMouse(widget, QEvent::MouseButtonPress, stroke.press, Qt::LeftButton, Qt::LeftButton);
  QPoint at = stroke.press;
  for (const QPoint& offset : stroke.offsets) {
    at = stroke.press + offset;
    SendMouse(widget, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
  }
  SendMouse(widget, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

inline QRect Corners(int left, int top, int right, int bottom) {
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Keys go where the user's keyboard goes: to the widget with the focus in
// the running picker (never to a button of its toolbar).
inline void TypeKey(QDialog* dialog, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* target = QApplication::focusWidget();
  QTest::keyClick(target ? target : dialog, key, modifiers);
}
