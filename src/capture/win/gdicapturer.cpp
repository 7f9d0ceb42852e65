#include "capture/win/gdicapturer.h"

#include <glog/logging.h>

#include <cstring>

#include "capture/bgraframe.h"
#include "capture/captureclock.h"
#include "capture/framepacer.h"
#include "capture/win/gdicursor.h"
#include "capture/win/mousehook.h"
#include "capture/win/timerresolution.h"
#include "capture/win/winmonitor.h"
#include "core/avptr.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/time.h>
}

namespace {

// Bytes in one row of a 32-bit DIB.
size_t DibStride(int width) { return ((static_cast<size_t>(width) * 32 + 31) / 32) * 4; }

BITMAPINFO TopDownDib(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// The bitmap's pixels as a top-down 32-bit DIB; the bitmap must not be
// selected into a DC. True when every row was copied.
bool ReadDib(HDC dc, HBITMAP bitmap, int width, int height, uint8_t* pixels) {
  BITMAPINFO info = TopDownDib(width, height);
  return GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels, &info, DIB_RGB_COLORS) == height;
}

// Copies `area`'s visible part of the screen into the memory DC (whose
// bitmap covers the frame); the rest of the frame becomes black.
bool CopyScreen(HDC screen, HDC memory, const CaptureArea& area) {
  const ScreenRect& frame = area.frameRect;
  const ScreenRect& visible = area.visible;
  const bool whole = visible.left == frame.left && visible.top == frame.top && visible.right == frame.right &&
                     visible.bottom == frame.bottom;
  if (!whole) PatBlt(memory, 0, 0, area.FrameWidth(), area.FrameHeight(), BLACKNESS);
  if (!area.HasVisible()) return true;
  return BitBlt(memory, visible.left - frame.left, visible.top - frame.top, RectWidth(visible), RectHeight(visible),
                screen, visible.left, visible.top, SRCCOPY) != 0;
}

void MakeOpaque(uint8_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i) pixels[i * 4 + 3] = 0xff;
}

}  // namespace

GdiCapturer::~GdiCapturer() {
  JoinCaptureThread();
  initialized = false;
  frameBuffer_.reset();
}

bool GdiCapturer::Init(const CaptureParams& newParams) {
  LOG(INFO) << "Gdicapturer inits";
  if (initialized) return false;
  params_ = newParams;
  frameRate_ = params_.frameRate;
  ScreenRect rect = params_.region;
  if (params_.mode != Region) {
    HMONITOR monitor = ToHmonitor(params_.monitor);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) {
      LOG(ERROR) << "get monitor info failed:" << params_.monitor.index;
      return false;
    }
    rect = ToScreenRect(info.rcMonitor);
  }
  if (RectWidth(rect) <= 0 || RectHeight(rect) <= 0) {
    LOG(ERROR) << "the capture rect is empty:" << rect.left << "," << rect.top << "," << rect.right << ","
               << rect.bottom;
    return false;
  }
  captureRect = rect;
  frameWidth_ = RectWidth(rect);
  frameHeight_ = RectHeight(rect);
  bufferSize_ = static_cast<unsigned>(DibStride(frameWidth_) * frameHeight_);
  frameBuffer_.reset(new uint8_t[bufferSize_]());
  timeBase = AVRational{1, 1000000};
  pixelFormat = AV_PIX_FMT_BGRA;
  effects_.Configure(params_.recordMouse && params_.highlightPointer, params_.recordMouse && params_.showClicks);
  initialized = true;
  LOG(INFO) << "Gdicapturer inits end";
  return true;
}

void GdiCapturer::Deinit() {
  Stop();
  initialized = false;
  frameBuffer_.reset();
  bufferSize_ = 0;
}

int GdiCapturer::CaptureOnce(int64_t takenAt) {
  HDC screen = GetWindowDC(nullptr);
  if (screen == nullptr) {
    LOG(ERROR) << "get window dc failed:%lu" << GetLastError();
    return -1;
  }
  HDC memory = CreateCompatibleDC(screen);
  if (memory == nullptr) {
    LOG(ERROR) << "create compatible dc failed:%lu";
    ReleaseDC(nullptr, screen);
    return -1;
  }
  // A top-down 32-bit DIB section: its pixels are the frame's, reachable
  // between GDI's drawing steps (the pointer's effects go under its icon).
  BITMAPINFO info = TopDownDib(frameWidth_, frameHeight_);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) {
    LOG(ERROR) << "create dib section failed:%lu" << GetLastError();
    if (bitmap != nullptr) DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return -1;
  }
  uint8_t* pixels = static_cast<uint8_t*>(bits);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  if (!CopyScreen(screen, memory, MakeCaptureArea(captureRect, VirtualScreenRect()))) {
    // The previous picture goes out again.
    LOG(ERROR) << "bitblt data failed:" << GetLastError();
  } else {
    if (params_.recordMouse) {
      if (effects_.Active()) {
        GdiFlush();
        POINT position{};
        const bool known = GetCursorPos(&position) != 0;
        const EffectsPlan plan = effects_.Plan(captureRect, PointerSpot{known, position.x, position.y}, takenAt);
        PointerEffects::Paint(plan, pixels, frameWidth_, frameHeight_);
      }
      DrawCursorIcon(memory, captureRect, &cursorInfo_);
    }
    GdiFlush();
    memcpy(frameBuffer_.get(), pixels, bufferSize_);
  }
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return 0;
}

void GdiCapturer::CaptureLoop() {
  TimerResolution timerResolution;
  MouseHook hook(effects_.ShowsClicks() ? &effects_ : nullptr);
  AvFramePtr frame(av_frame_alloc());
  if (!frame) LOG(ERROR) << "alloc frame failed";
  FramePacer pacer(frameRate_);
  int result = 0;
  while (running && frame) {
    const int64_t skipped = pacer.WaitNextSlot(running);
    if (skipped < 0) break;
    framesSkipped += skipped;
    const int64_t takenAt = CaptureClockNow();
    result = CaptureOnce(takenAt);
    if (result != 0) break;
    FillBgraFrame(frame.get(), frameBuffer_.get(), frameWidth_, frameHeight_, AV_PICTURE_TYPE_I, takenAt);
    if (onFrame) {
      onFrame(frame.get(), nullptr);
      ++framesDelivered;
    }
  }
  if (result != 0 && onError) onError(result);
}

StillImage GdiCapturer::CaptureImage(MonitorHandle monitor) {
  HMONITOR handle = ToHmonitor(monitor);
  if (handle == nullptr) {
    LOG(ERROR) << "the monitor is nullptr";
    return StillImage{};
  }
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(handle, &info)) {
    LOG(ERROR) << "get monitor info failed";
    return StillImage{};
  }
  const ScreenRect rect = ToScreenRect(info.rcMonitor);
  LOG(INFO) << "The screen rect is " << rect.left << ", right is " << rect.right;
  const int imageWidth = RectWidth(rect);
  const int imageHeight = RectHeight(rect);
  HDC screen = GetDC(nullptr);
  HDC memory = screen != nullptr ? CreateCompatibleDC(screen) : nullptr;
  if (memory == nullptr) {
    LOG(ERROR) << "create compatible dc failed:" << GetLastError();
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    return StillImage{};
  }
  StillImage image;
  HBITMAP bitmap = CreateCompatibleBitmap(screen, imageWidth, imageHeight);
  if (bitmap == nullptr) {
    LOG(ERROR) << "create compatible bitmap failed:%lu" << GetLastError();
  } else {
    HGDIOBJ previous = SelectObject(memory, bitmap);
    const bool copied =
        BitBlt(memory, 0, 0, imageWidth, imageHeight, screen, rect.left, rect.top, SRCCOPY | CAPTUREBLT) != 0;
    if (!copied) LOG(ERROR) << "bitblt data failed:%lu" << GetLastError();
    SelectObject(memory, previous);
    if (copied) {
      std::vector<uint8_t> pixels(DibStride(imageWidth) * imageHeight);
      if (ReadDib(memory, bitmap, imageWidth, imageHeight, pixels.data())) {
        MakeOpaque(pixels.data(), static_cast<size_t>(imageWidth) * imageHeight);
        image.pixels = std::move(pixels);
        image.width = imageWidth;
        image.height = imageHeight;
      } else {
        LOG(ERROR) << "get dibits failed:%lu" << GetLastError();
      }
    }
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return image;
}

// A second Start is no error for GDI: it says so and goes on.
void GdiCapturer::LogAlreadyRunning() const { LOG(INFO) << "record desktop gdi is already running"; }

void GdiCapturer::LogStarted() const { LOG(INFO) << "Gdi capturer starts"; }
