#include "capture/win/gdicursor.h"

namespace {

// An icon's hot spot, its bitmaps released again; (0, 0) when unknown.
POINT HotSpot(HICON icon) {
  ICONINFO iconInfo{};
  if (!GetIconInfo(icon, &iconInfo)) return POINT{0, 0};
  if (iconInfo.hbmColor != nullptr) DeleteObject(iconInfo.hbmColor);
  if (iconInfo.hbmMask != nullptr) DeleteObject(iconInfo.hbmMask);
  return POINT{static_cast<LONG>(iconInfo.xHotspot), static_cast<LONG>(iconInfo.yHotspot)};
}

}  // namespace

void DrawCursorIcon(HDC memory, const ScreenRect& frameRect, CURSORINFO* info) {
  info->cbSize = sizeof(CURSORINFO);
  if (!GetCursorInfo(info) || (info->flags & CURSOR_SHOWING) == 0 || info->hCursor == nullptr) return;
  HICON icon = CopyIcon(info->hCursor);
  if (icon == nullptr) return;
  const POINT hotSpot = HotSpot(icon);
  const int x = info->ptScreenPos.x - hotSpot.x - frameRect.left;
  const int y = info->ptScreenPos.y - hotSpot.y - frameRect.top;
  // An icon at most this far outside still reaches into the frame.
  const int reach = 256;
  if (x < RectWidth(frameRect) && y < RectHeight(frameRect) && x > -reach && y > -reach) {
    DrawIconEx(memory, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL);
  }
  DestroyIcon(icon);
}
