#pragma once

#include <windows.h>

#include <cstdint>

#include "capture/capturetypes.h"

// One top-level window's picture through PrintWindow, and the pieces the
// window list and the window capturers share.

inline HWND ToHwnd(WindowHandle window) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(window.id)); }
inline WindowHandle ToWindowHandle(HWND window) {
  return WindowHandle{static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window))};
}

// Where the window is seen on the virtual desktop: DWM's extended frame
// bounds (the window without its invisible resize borders) where DWM
// answers, else GetWindowRect. False when the window is gone.
bool VisibleWindowRect(HWND window, ScreenRect* rect);

// Where a picture of srcWidth x srcHeight lands in a frame of dstWidth x
// dstHeight when scaled to fit whole with its shape kept, centred (the
// rest is black bars); frame coordinates.
ScreenRect LetterboxRect(int srcWidth, int srcHeight, int dstWidth, int dstHeight);

// A 32-bit top-down DIB section with its own memory DC; reused across
// frames, grown when the window grows.
class DibCanvas {
 public:
  DibCanvas() = default;
  ~DibCanvas();
  DibCanvas(const DibCanvas&) = delete;
  DibCanvas& operator=(const DibCanvas&) = delete;

  // Makes the canvas width x height (contents undefined after a change).
  bool Resize(int width, int height);
  HDC dc() const { return dc_; }
  uint8_t* bits() const { return bits_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  void Release();

  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  uint8_t* bits_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

// Renders the window with PrintWindow(PW_RENDERFULLCONTENT) into `canvas`
// (resized to the window rectangle) and reports which part of the canvas is
// the visible window (VisibleWindowRect within GetWindowRect) and where the
// window is now. Covered and off-screen parts come with it.
//
// A window that draws nothing for PrintWindow (under Wine, every window of
// another process: Wine hands the drawing context to the window's own
// process in WM_PRINT, where it means nothing) is copied from the screen
// instead: what shows of it there, with whatever covers it, and black
// beyond the screen's edge; *fromScreen (if given) says so. So is a window
// that does not answer (IsHungAppWindow), which PrintWindow would wait for.
// False when the window is gone or cannot be drawn.
bool PrintWindowInto(HWND window, DibCanvas* canvas, ScreenRect* part, ScreenRect* screenRect,
                     bool* fromScreen = nullptr);
