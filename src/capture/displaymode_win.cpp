#include "capture/displaymode.h"

#include <windows.h>

namespace {

// The current mode of the default display device; the primary screen's
// metrics when the mode cannot be read.
ScreenRect ReadDisplayMode() {
  DEVMODEW mode{};
  mode.dmSize = sizeof(mode);
  if (EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode) && mode.dmPelsWidth > 0 && mode.dmPelsHeight > 0) {
    return {0, 0, static_cast<int32_t>(mode.dmPelsWidth), static_cast<int32_t>(mode.dmPelsHeight)};
  }
  return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

}  // namespace

const ScreenRect& DisplayModeRect() {
  static const ScreenRect rect = ReadDisplayMode();
  return rect;
}
