#include "capture/windowlist.h"

#include <windows.h>
#include <dwmapi.h>

#include <glog/logging.h>

#include "capture/win/windowpicture.h"
#include "core/utils.h"

namespace {

// Hidden by DWM although "visible" (a window of another virtual desktop, a
// suspended store app). A system whose DWM does not answer has none.
bool IsCloaked(HWND window) {
  DWORD cloaked = 0;
  return DwmGetWindowAttribute(window, DWMWA_CLOAKED, &cloaked, sizeof(cloaked)) == S_OK && cloaked != 0;
}

std::string WindowTitle(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return std::string();
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, &text[0], length + 1);
  text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
  return WideToUtf8(text);
}

BOOL CALLBACK AddWindow(HWND window, LPARAM param) {
  auto* windows = reinterpret_cast<std::vector<TopLevelWindow>*>(param);
  // A minimised window has no picture to choose by, nor a place.
  if (!IsWindowVisible(window) || IsIconic(window)) return TRUE;
  if ((GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0) return TRUE;
  if (IsCloaked(window)) return TRUE;
  TopLevelWindow entry;
  entry.title = WindowTitle(window);
  if (entry.title.empty()) return TRUE;
  if (!VisibleWindowRect(window, &entry.rect)) return TRUE;
  entry.handle = ToWindowHandle(window);
  windows->push_back(std::move(entry));
  return TRUE;
}

}  // namespace

bool WindowCaptureAvailable() { return true; }

// EnumWindows goes through the top-level windows in Z order, topmost first.
std::vector<TopLevelWindow> ListTopLevelWindows() {
  std::vector<TopLevelWindow> windows;
  EnumWindows(AddWindow, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

StillImage CaptureWindowImage(WindowHandle window) {
  DibCanvas canvas;
  ScreenRect part;
  ScreenRect screenRect;
  if (window.IsNull() || !PrintWindowInto(ToHwnd(window), &canvas, &part, &screenRect)) return StillImage{};
  StillImage image;
  image.width = RectWidth(part);
  image.height = RectHeight(part);
  image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* source = canvas.bits() + (static_cast<size_t>(part.top + y) * canvas.width() + part.left) * 4;
    uint8_t* row = image.pixels.data() + static_cast<size_t>(y) * image.width * 4;
    for (int x = 0; x < image.width; ++x) {
      row[x * 4] = source[x * 4];
      row[x * 4 + 1] = source[x * 4 + 1];
      row[x * 4 + 2] = source[x * 4 + 2];
      row[x * 4 + 3] = 0xff;
    }
  }
  return image;
}
