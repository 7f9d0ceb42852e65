#include "capture/win/windowpicture.h"

#include <dwmapi.h>

#include <glog/logging.h>

#include <algorithm>

#include "capture/capturearea.h"
#include "capture/win/winmonitor.h"

namespace {

// What a canvas holds before PrintWindow: GDI and the system's rendering
// never leave this exact word (alpha 0x01) on every pixel.
constexpr uint32_t kUntouched = 0x01fe02fdu;

void FillUntouched(DibCanvas* canvas) {
  auto* pixels = reinterpret_cast<uint32_t*>(canvas->bits());
  std::fill(pixels, pixels + static_cast<size_t>(canvas->width()) * canvas->height(), kUntouched);
}

bool Untouched(const DibCanvas& canvas) {
  const auto* pixels = reinterpret_cast<const uint32_t*>(canvas.bits());
  const size_t count = static_cast<size_t>(canvas.width()) * canvas.height();
  return std::all_of(pixels, pixels + count, [](uint32_t pixel) { return pixel == kUntouched; });
}

// The screen's picture of `rect` into the canvas (resized to it); black
// beyond the virtual screen.
bool CopyFromScreen(const ScreenRect& rect, DibCanvas* canvas) {
  if (!canvas->Resize(RectWidth(rect), RectHeight(rect))) return false;
  const CaptureArea area = MakeCaptureArea(rect, VirtualScreenRect());
  PatBlt(canvas->dc(), 0, 0, canvas->width(), canvas->height(), BLACKNESS);
  if (!area.HasVisible()) return true;
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return false;
  const BOOL copied =
      BitBlt(canvas->dc(), area.visible.left - rect.left, area.visible.top - rect.top, RectWidth(area.visible),
             RectHeight(area.visible), screen, area.visible.left, area.visible.top, SRCCOPY);
  ReleaseDC(nullptr, screen);
  GdiFlush();
  return copied != FALSE;
}

}  // namespace

bool VisibleWindowRect(HWND window, ScreenRect* rect) {
  RECT bounds{};
  if (DwmGetWindowAttribute(window, DWMWA_EXTENDED_FRAME_BOUNDS, &bounds, sizeof(bounds)) == S_OK &&
      bounds.right > bounds.left && bounds.bottom > bounds.top) {
    *rect = ScreenRect{bounds.left, bounds.top, bounds.right, bounds.bottom};
    return true;
  }
  if (!GetWindowRect(window, &bounds)) return false;
  *rect = ScreenRect{bounds.left, bounds.top, bounds.right, bounds.bottom};
  return true;
}

ScreenRect LetterboxRect(int srcWidth, int srcHeight, int dstWidth, int dstHeight) {
  if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) return ScreenRect{};
  // The side that limits the scale fills the frame; the other is rounded
  // to the nearest pixel and centred.
  int width = dstWidth;
  int height = dstHeight;
  if (static_cast<int64_t>(srcWidth) * dstHeight > static_cast<int64_t>(dstWidth) * srcHeight) {
    height = static_cast<int>((static_cast<int64_t>(srcHeight) * dstWidth * 2 + srcWidth) / (2 * srcWidth));
  } else {
    width = static_cast<int>((static_cast<int64_t>(srcWidth) * dstHeight * 2 + srcHeight) / (2 * srcHeight));
  }
  width = std::max(1, std::min(width, dstWidth));
  height = std::max(1, std::min(height, dstHeight));
  const int left = (dstWidth - width) / 2;
  const int top = (dstHeight - height) / 2;
  return ScreenRect{left, top, left + width, top + height};
}

DibCanvas::~DibCanvas() { Release(); }

void DibCanvas::Release() {
  if (dc_ != nullptr) {
    if (previous_ != nullptr) SelectObject(dc_, previous_);
    DeleteDC(dc_);
  }
  if (bitmap_ != nullptr) DeleteObject(bitmap_);
  dc_ = nullptr;
  bitmap_ = nullptr;
  previous_ = nullptr;
  bits_ = nullptr;
  width_ = 0;
  height_ = 0;
}

bool DibCanvas::Resize(int width, int height) {
  if (width == width_ && height == height_ && dc_ != nullptr) return true;
  Release();
  if (width <= 0 || height <= 0) return false;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  dc_ = CreateCompatibleDC(nullptr);
  if (bitmap_ == nullptr || dc_ == nullptr || bits == nullptr) {
    LOG(ERROR) << "create dib section failed:" << GetLastError() << " (" << width << "x" << height << ")";
    Release();
    return false;
  }
  previous_ = SelectObject(dc_, bitmap_);
  bits_ = static_cast<uint8_t*>(bits);
  width_ = width;
  height_ = height;
  return true;
}

bool PrintWindowInto(HWND window, DibCanvas* canvas, ScreenRect* part, ScreenRect* screenRect, bool* fromScreen) {
  if (fromScreen != nullptr) *fromScreen = false;
  RECT whole{};
  ScreenRect visible;
  if (!IsWindow(window) || !GetWindowRect(window, &whole) || !VisibleWindowRect(window, &visible)) return false;
  const int width = whole.right - whole.left;
  const int height = whole.bottom - whole.top;
  const auto screenCopy = [&] {
    if (!CopyFromScreen(visible, canvas)) return false;
    *part = ScreenRect{0, 0, canvas->width(), canvas->height()};
    *screenRect = visible;
    if (fromScreen != nullptr) *fromScreen = true;
    return true;
  };
  // PrintWindow waits for the window's own thread to draw: a window that
  // stopped answering is copied from the screen rather than waited for.
  if (IsHungAppWindow(window)) return screenCopy();
  if (!canvas->Resize(width, height)) return false;
  FillUntouched(canvas);
  if (!PrintWindow(window, canvas->dc(), PW_RENDERFULLCONTENT)) {
    LOG(ERROR) << "print window failed:" << GetLastError();
    return false;
  }
  GdiFlush();
  if (Untouched(*canvas)) return IsWindow(window) && screenCopy();
  // The visible part within the whole window, clipped to it.
  part->left = std::max(0, static_cast<int>(visible.left - whole.left));
  part->top = std::max(0, static_cast<int>(visible.top - whole.top));
  part->right = std::min(width, static_cast<int>(visible.right - whole.left));
  part->bottom = std::min(height, static_cast<int>(visible.bottom - whole.top));
  if (part->right <= part->left || part->bottom <= part->top) *part = ScreenRect{0, 0, width, height};
  *screenRect =
      ScreenRect{whole.left + part->left, whole.top + part->top, whole.left + part->right, whole.top + part->bottom};
  return true;
}
