#include "capture/x11/xcompositecapturer.h"

#include <glog/logging.h>

#include <cstring>

#include "capture/bgraframe.h"
#include "capture/captureclock.h"
#include "capture/framepacer.h"
#include "capture/letterbox.h"
#include "capture/x11/damagerects.h"
#include "capture/x11/monitorimage.h"
#include "capture/x11/x11windowlist.h"
#include "capture/x11/ximagearea.h"
#include "core/avptr.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

// Changed rectangles are merged into this many reads at most.
constexpr size_t kMaxReadRects = 8;

}  // namespace

XCompositeCapturer::XCompositeCapturer() : WindowCapturerInterface("xcomposite") {}

XCompositeCapturer::~XCompositeCapturer() {
  JoinCaptureThread();
  Close();
}

void XCompositeCapturer::Close() {
  window.Reset();
  cursor.Reset();
  connection.Close();
  initialized = false;
}

bool XCompositeCapturer::Probe(MonitorHandle) {
  X11Connection probe;
  if (!probe.Open("")) return false;
  return CompositeWindow::ServerCanComposite(probe.GetDisplay());
}

StillImage XCompositeCapturer::CaptureImage(MonitorHandle monitor) { return GrabMonitorImage(monitor); }

bool XCompositeCapturer::Init(const CaptureParams& newParams) {
  if (initialized) {
    LOG(ERROR) << "xcomposite has inited";
    return false;
  }
  params = newParams;
  if (params.mode != WindowCapture || params.window.IsNull()) {
    LOG(ERROR) << "xcomposite records a window, and none was named";
    return false;
  }
  const Window target = static_cast<Window>(params.window.id);
  if (!connection.Open("") || !window.Open(connection, target)) {
    Close();
    return false;
  }
  ScreenRect rect;
  if (!X11WindowRect(connection.GetDisplay(), target, &rect)) {
    LOG(ERROR) << "the window 0x" << std::hex << target << " is gone";
    Close();
    return false;
  }
  windowWidth = window.Width();
  windowHeight = window.Height();
  // The encoder takes even sizes: an odd window loses its last column or
  // row instead of being scaled by a pixel.
  frameWidth = windowWidth & ~1;
  frameHeight = windowHeight & ~1;
  captureRect = {rect.left, rect.top, rect.left + frameWidth, rect.top + frameHeight};
  if (!ReadWhole()) {
    LOG(ERROR) << "reading the window 0x" << std::hex << target << " failed";
    Close();
    return false;
  }
  if (params.recordMouse) cursor.Setup(connection.GetDisplay());
  frameBuffer.reset(new uint8_t[static_cast<size_t>(frameWidth) * frameHeight * 4]);
  timeBase = AVRational{1, 1000000};
  pixelFormat = AV_PIX_FMT_BGRA;
  initialized = true;
  LOG(INFO) << "init xcomposite successfully, window 0x" << std::hex << target << std::dec << " " << frameWidth
            << "x" << frameHeight << " at " << captureRect.left << "," << captureRect.top;
  return true;
}

bool XCompositeCapturer::ReadWhole() {
  XImage* image = window.Fetch({0, 0, window.Width(), window.Height()});
  if (image == nullptr) return false;
  if (!CompositeWindow::IsPixmapBgrx(image)) {
    LOG(ERROR) << "the window's pixels are not 32-bit BGRX (depth " << image->depth << "), it cannot be recorded";
    DestroyXImage(image);
    return false;
  }
  contentWidth = window.Width();
  contentHeight = window.Height();
  content.resize(static_cast<size_t>(contentWidth) * contentHeight * 4);
  const size_t rowBytes = static_cast<size_t>(contentWidth) * 4;
  for (int row = 0; row < contentHeight; ++row) {
    const uint8_t* source = reinterpret_cast<const uint8_t*>(image->data) + static_cast<size_t>(row) * image->bytes_per_line;
    uint8_t* target = content.data() + rowBytes * row;
    memcpy(target, source, rowBytes);
    for (int x = 0; x < contentWidth; ++x) target[x * 4 + 3] = 0xff;
  }
  DestroyXImage(image);
  return true;
}

bool XCompositeCapturer::ReadRects(const std::vector<ScreenRect>& rects) {
  const size_t stride = static_cast<size_t>(contentWidth) * 4;
  for (const ScreenRect& rect : rects) {
    XImage* image = window.Fetch(rect);
    if (image == nullptr) return false;
    if (!CompositeWindow::IsPixmapBgrx(image)) {
      DestroyXImage(image);
      return false;
    }
    const size_t rowBytes = static_cast<size_t>(RectWidth(rect)) * 4;
    for (int row = 0; row < RectHeight(rect); ++row) {
      const uint8_t* source = reinterpret_cast<const uint8_t*>(image->data) + static_cast<size_t>(row) * image->bytes_per_line;
      uint8_t* target = content.data() + stride * (rect.top + row) + static_cast<size_t>(rect.left) * 4;
      memcpy(target, source, rowBytes);
      for (int x = 0; x < RectWidth(rect); ++x) target[x * 4 + 3] = 0xff;
    }
    DestroyXImage(image);
  }
  return true;
}

bool XCompositeCapturer::CaptureFrame(uint8_t* dst, int* width, int* height) {
  if (running) {
    LOG(ERROR) << "capture frame refused while the capture thread runs";
    return false;
  }
  if (!initialized) {
    LOG(ERROR) << "xcomposite doesn't init,need init again";
    return false;
  }
  *width = frameWidth;
  *height = frameHeight;
  contentKept = false;  // this picture has no pointer and no damage taken
  underlay.Clear();
  if (!window.NamePixmap() || !ReadWhole()) return false;
  Compose();
  if (dst != nullptr) memcpy(dst, picture, static_cast<size_t>(frameWidth) * frameHeight * 4);
  return true;
}

bool XCompositeCapturer::HasFirstSize() const {
  return contentWidth == windowWidth && contentHeight == windowHeight;
}

void XCompositeCapturer::Compose() {
  if (HasFirstSize()) {
    // Rows stay adjacent when only the last row is left out.
    if (contentWidth == frameWidth) {
      picture = content.data();
      return;
    }
    const size_t rowBytes = static_cast<size_t>(frameWidth) * 4;
    for (int row = 0; row < frameHeight; ++row) {
      memcpy(frameBuffer.get() + rowBytes * row, content.data() + static_cast<size_t>(contentWidth) * 4 * row,
             rowBytes);
    }
    picture = frameBuffer.get();
    return;
  }
  ScaleLetterboxed(content.data(), contentWidth, contentHeight, frameBuffer.get(), frameWidth, frameHeight);
  picture = frameBuffer.get();
}

int XCompositeCapturer::Grab() {
  // The kept picture without its pointer: the window as last read.
  if (contentKept) {
    underlay.Restore(content.data(), contentWidth);
  } else {
    underlay.Clear();
  }
  std::vector<ScreenRect> changed;
  const bool collected = window.CollectDamage(&changed);
  const CompositeWindow::Events events = window.Poll();
  if (connection.IsLost()) return CaptureFailed;
  if (events.destroyed) return CaptureWindowClosed;
  bool viewable = !unmapped;
  if (!collected || events.unmapped || events.resized || stale) {
    if (!window.Exists(&viewable)) return connection.IsLost() ? CaptureFailed : CaptureWindowClosed;
  }
  const DrawnPointer previous = lastPointer;
  bool whole = !contentKept || !params.trackChanges;
  if (!viewable) {
    // Minimised: the last picture stays, without anything new.
    if (!unmapped) LOG(INFO) << "the recorded window is unmapped; its last picture is repeated";
    unmapped = true;
    changed.clear();
  } else if (unmapped || stale || events.resized || !collected) {
    unmapped = false;
    stale = false;
    if (!window.NamePixmap()) {
      unmapped = true;  // unmapped again meanwhile: the next slot tells
      changed.clear();
    } else {
      if (window.Width() != contentWidth || window.Height() != contentHeight) {
        LOG(INFO) << "the recorded window is now " << window.Width() << "x" << window.Height();
      }
      whole = true;
    }
  }
  if (viewable && !unmapped) {
    changed = MergeRects(std::move(changed), kMaxReadRects);
    if (!whole && TotalArea(changed) * 2 > static_cast<int64_t>(contentWidth) * contentHeight) whole = true;
    contentKept = false;
    if (whole ? !ReadWhole() : !ReadRects(changed)) {
      if (connection.IsLost()) return CaptureFailed;
      // Resized or unmapped between the events and the read: the next slot
      // names the pixmap again and reads it whole.
      stale = true;
      return window.Exists(&viewable) ? kNoFrame : CaptureWindowClosed;
    }
  }
  contentKept = true;
  lastPointer = DrawnPointer{};
  if (params.recordMouse) DrawPointer();
  whole = whole || !HasFirstSize();
  frameDamage.whole = whole;
  frameDamage.rects.clear();
  if (!whole) {
    frameDamage.rects = std::move(changed);
    AddPointerDamage(previous);
    // Clipped to the frame (an odd window's last column or row is not in it).
    const ScreenRect bounds{0, 0, frameWidth, frameHeight};
    std::vector<ScreenRect> clipped;
    for (const ScreenRect& rect : frameDamage.rects) {
      const ScreenRect part = IntersectRects(rect, bounds);
      if (!RectIsEmpty(part)) clipped.push_back(part);
    }
    frameDamage.rects.swap(clipped);
  }
  Compose();
  return 0;
}

void XCompositeCapturer::DrawPointer() {
  int x = 0;
  int y = 0;
  Window child = None;
  Display* display = connection.GetDisplay();
  if (!XTranslateCoordinates(display, static_cast<Window>(params.window.id), connection.GetRoot(), 0, 0, &x, &y,
                             &child)) {
    return;
  }
  const ScreenRect windowRect{x, y, x + contentWidth, y + contentHeight};
  lastPointer = cursor.Draw(display, windowRect, content.data(), &underlay);
}

void XCompositeCapturer::AddPointerDamage(const DrawnPointer& previous) {
  bool underChanged = false;
  for (const ScreenRect& rect : frameDamage.rects) {
    underChanged = underChanged || (previous.drawn && RectsOverlap(rect, previous.rect)) ||
                   (lastPointer.drawn && RectsOverlap(rect, lastPointer.rect));
  }
  if (!underChanged && previous.SameAs(lastPointer)) return;
  if (previous.drawn) frameDamage.rects.push_back(previous.rect);
  if (lastPointer.drawn) frameDamage.rects.push_back(lastPointer.rect);
}

void XCompositeCapturer::CaptureLoop() {
  AvFramePtr frame(av_frame_alloc());
  FramePacer pacer(params.frameRate);
  contentKept = false;
  lastPointer = DrawnPointer{};
  LOG(INFO) << "xcomposite records the window 0x" << std::hex << params.window.id;
  while (running && frame) {
    const int64_t skipped = pacer.WaitNextSlot(running);
    if (skipped < 0) break;
    framesSkipped += skipped;
    const int64_t takenAt = CaptureClockNow();
    const int error = Grab();
    if (error == kNoFrame) continue;
    if (error != 0) {
      LOG(ERROR) << (error == CaptureWindowClosed ? "the recorded window was closed" : "X connection of xcomposite lost");
      if (onError) onError(error);
      break;
    }
    FillBgraFrame(frame.get(), picture, frameWidth, frameHeight, AV_PICTURE_TYPE_NONE, takenAt);
    frame->opaque = params.trackChanges ? &frameDamage : nullptr;
    if (onFrame) {
      onFrame(frame.get());
      ++framesDelivered;
    }
    frame->opaque = nullptr;
  }
  // A connection lost on this thread can only be closed here.
  if (connection.IsLost()) {
    window.Reset();
    connection.Close();
  }
  LOG(INFO) << "EXITS RECORDING";
}
