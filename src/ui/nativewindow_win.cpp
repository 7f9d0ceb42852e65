#include "nativewindow.h"

#include <dwmapi.h>
#include <windows.h>

#include <QWidget>

void PrepareFramelessFrame(QWidget* window) {
  HWND hwnd = reinterpret_cast<HWND>(window->winId());
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  SetWindowLongPtrW(hwnd, GWL_STYLE, style | WS_CAPTION | WS_THICKFRAME);
  // A one-pixel frame inside the client area keeps the system's shadow.
  const MARGINS margins = {1, 1, 1, 1};
  DwmExtendFrameIntoClientArea(hwnd, &margins);
}

bool HandleFramelessFrameMessage(const QByteArray& eventType, void* message, long* result) {
  if (eventType != "windows_generic_MSG") return false;
  const MSG* msg = static_cast<const MSG*>(message);
  if (msg->message != WM_NCCALCSIZE) return false;
  // Both forms of the message start with the proposed window rectangle;
  // leaving it as it is makes the whole window client area.
  RECT* proposed = reinterpret_cast<RECT*>(msg->lParam);
  if (proposed != nullptr && proposed->top != 0) proposed->top -= 1;
  *result = WVR_REDRAW;
  return true;
}

void ClearMenuClassShadow(QWidget* menu) {
  static bool cleared = false;
  if (cleared) return;
  HWND hwnd = reinterpret_cast<HWND>(menu->winId());
  const ULONG_PTR style = GetClassLongPtrW(hwnd, GCL_STYLE);
  SetClassLongPtrW(hwnd, GCL_STYLE, style & ~ULONG_PTR(CS_DROPSHADOW));
  cleared = true;
}
