#pragma once

#include <QByteArray>

class QWidget;

// What the frameless windows and the pop-up menus ask of their native
// windows. On Windows a frameless window keeps the caption and thick-frame
// styles, so that the system still gives it its drop shadow, snapping and
// the minimise animation, and its whole area is made client area; menus
// lose the system drop shadow of their window class (they draw their own
// rounded frame). On X11 the frameless hint is all it takes, and each of
// these does nothing.

// Call once the widget's native window exists (after winId()).
void PrepareFramelessFrame(QWidget* window);

// From the window's nativeEvent(): true when the message was handled here
// (the frame calculation that makes the whole window client area).
bool HandleFramelessFrameMessage(const QByteArray& eventType, void* message, long* result);

// Clears the drop shadow of the menu's window class, once per process.
void ClearMenuClassShadow(QWidget* menu);
