/*
 * Records one X window by reading its pixmap into content_, a picture kept from frame to frame.
 * Init opens the connection and the window, fixes the frame size and makes a first read.
 * CaptureLoop then runs Grab once per slot: it takes the old pointer out, collects damage and
 * events, reads what changed, draws the pointer back and lets Compose set picture_ to the buffer
 * that goes out. The flags contentKept_, unmapped_ and stale_ tell the next slot how far the kept
 * picture can be used. CaptureFrame works on the same buffers and is therefore refused while the
 * thread runs.
 */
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
  // The thread uses the window and the connection up to its end, so it is joined before they are
  // released.
  JoinCaptureThread();
  Close();
}

// The window and cursor state go before the connection they were set up on. Init also calls this
// from its failure paths, when later members have not been opened yet.
void XCompositeCapturer::Close() {
  window_.Reset();
  cursor_.Reset();
  buttons_.Close();
  connection_.Close();
  initialized = false;
}

bool XCompositeCapturer::Probe(MonitorHandle) {
  // A connection of its own, so that probing needs no Init and leaves connection_ as it is.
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
  params_ = newParams;
  if (params_.mode != WindowCapture || params_.window.IsNull()) {
    LOG(ERROR) << "xcomposite records a window, and none was named";
    return false;
  }
  const Window target = static_cast<Window>(params_.window.id);
  if (!connection_.Open("") || !window_.Open(connection_, target)) {
    Close();
    return false;
  }
  // Just the position is used from this rectangle. The size comes from window_, which is also what
  // ReadWhole sizes content_ by.
  ScreenRect rect;
  if (!X11WindowRect(connection_.GetDisplay(), target, &rect)) {
    LOG(ERROR) << "the window 0x" << std::hex << target << " is gone";
    Close();
    return false;
  }
  windowWidth_ = window_.Width();
  windowHeight_ = window_.Height();
  // The encoder takes even sizes: an odd window loses its last column or
  // row instead of being scaled by a pixel.
  frameWidth_ = windowWidth_ & ~1;
  // Clearing the lowest bit rounds down: 601 becomes 600, and 600 stays.
  frameHeight_ = windowHeight_ & ~1;
  // Right and bottom are exclusive: an 801 x 601 window at (100, 50) gives {100, 50, 900, 650}.
  captureRect = {rect.left, rect.top, rect.left + frameWidth_, rect.top + frameHeight_};
  // A trial read, so that an unreadable window or a wrong pixel layout fails Init instead of the
  // capture thread. It also gives content_ a picture to repeat if the window is unmapped before
  // the first slot.
  if (!ReadWhole()) {
    LOG(ERROR) << "reading the window 0x" << std::hex << target << " failed";
    Close();
    return false;
  }
  if (params_.recordMouse) cursor_.Setup(connection_.GetDisplay());
  // Both effects belong to the pointer, so neither is shown when the pointer is not recorded.
  effects_.Configure(params_.recordMouse && params_.highlightPointer, params_.recordMouse && params_.showClicks);
  if (effects_.ShowsClicks()) buttons_.Open(connection_.GetName());
  // Used by Compose for a window of odd width or after a resize. At 800 x 600 it takes 1,920,000
  // bytes.
  frameBuffer_.reset(new uint8_t[static_cast<size_t>(frameWidth_) * frameHeight_ * 4]);
  timeBase = AVRational{1, 1000000};
  pixelFormat = AV_PIX_FMT_BGRA;
  initialized = true;
  LOG(INFO) << "init xcomposite successfully, window 0x" << std::hex << target << std::dec << " " << frameWidth_ << "x"
            << frameHeight_ << " at " << captureRect.left << "," << captureRect.top;
  return true;
}

// Sizes content_ to the window as window_ knows it now; contentWidth_ and contentHeight_ are set
// nowhere else, so they match the buffer. Nothing is changed before the image has passed its
// checks, so a failed read leaves the previous picture whole.
bool XCompositeCapturer::ReadWhole() {
  XImage* image = window_.Fetch({0, 0, window_.Width(), window_.Height()});
  if (image == nullptr) return false;
  if (!CompositeWindow::IsPixmapBgrx(image)) {
    LOG(ERROR) << "the window's pixels are not 32-bit BGRX (depth " << image->depth << "), it cannot be recorded";
    DestroyXImage(image);
    return false;
  }
  contentWidth_ = window_.Width();
  contentHeight_ = window_.Height();
  content_.resize(static_cast<size_t>(contentWidth_) * contentHeight_ * 4);
  const size_t rowBytes = static_cast<size_t>(contentWidth_) * 4;
  for (int row = 0; row < contentHeight_; ++row) {
    // The image's rows may be padded, so the source advances by bytes_per_line while content_ is
    // packed at 4 bytes per pixel.
    const uint8_t* source = reinterpret_cast<const uint8_t*>(image->data) + static_cast<size_t>(row) * image->bytes_per_line;
    uint8_t* target = content_.data() + rowBytes * row;
    memcpy(target, source, rowBytes);
    // The fourth byte of BGRX carries no alpha, but the frame is declared BGRA: it is set to
    // opaque.
    for (int x = 0; x < contentWidth_; ++x) target[x * 4 + 3] = 0xff;
  }
  DestroyXImage(image);
  return true;
}

// The rectangles are in window pixels and must lie inside content_, whose size has to be the
// window's present one; after a resize Grab calls ReadWhole instead. A failure part-way leaves the
// earlier rectangles already copied.
bool XCompositeCapturer::ReadRects(const std::vector<ScreenRect>& rects) {
  const size_t stride = static_cast<size_t>(contentWidth_) * 4;
  for (const ScreenRect& rect : rects) {
    XImage* image = window_.Fetch(rect);
    if (image == nullptr) return false;
    if (!CompositeWindow::IsPixmapBgrx(image)) {
      DestroyXImage(image);
      return false;
    }
    const size_t rowBytes = static_cast<size_t>(RectWidth(rect)) * 4;
    for (int row = 0; row < RectHeight(rect); ++row) {
      const uint8_t* source = reinterpret_cast<const uint8_t*>(image->data) + static_cast<size_t>(row) * image->bytes_per_line;
      // With content_ 800 pixels wide the stride is 3200 bytes, so a rectangle at left 10, top 20
      // starts at byte 3200 * 20 + 40 = 64040.
      uint8_t* target = content_.data() + stride * (rect.top + row) + static_cast<size_t>(rect.left) * 4;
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
  *width = frameWidth_;
  *height = frameHeight_;
  contentKept_ = false;  // this picture has no pointer and no damage taken
  underlay_.Clear();
  // The pixmap is named anew because the window may have been resized since the last read; Compose
  // then fits the new size into the frame.
  if (!window_.NamePixmap() || !ReadWhole()) return false;
  Compose();
  // dst must hold width * height * 4 bytes. With a null dst the picture is read but not copied
  // out.
  if (dst != nullptr) memcpy(dst, picture_, static_cast<size_t>(frameWidth_) * frameHeight_ * 4);
  return true;
}

bool XCompositeCapturer::HasFirstSize() const {
  // Compared with the size before rounding, so an 801-pixel-wide window with an 800-pixel frame
  // counts as unchanged and is cropped, not scaled.
  return contentWidth_ == windowWidth_ && contentHeight_ == windowHeight_;
}

void XCompositeCapturer::Compose() {
  if (HasFirstSize()) {
    // Rows stay adjacent when only the last row is left out.
    if (contentWidth_ == frameWidth_) {
      picture_ = content_.data();
      return;
    }
    // Odd width: at 801 pixels, 3200 of the 3204 bytes in a row are copied, which drops the last
    // column.
    const size_t rowBytes = static_cast<size_t>(frameWidth_) * 4;
    for (int row = 0; row < frameHeight_; ++row) {
      memcpy(frameBuffer_.get() + rowBytes * row, content_.data() + static_cast<size_t>(contentWidth_) * 4 * row,
             rowBytes);
    }
    picture_ = frameBuffer_.get();
    return;
  }
  ScaleLetterboxed(content_.data(), contentWidth_, contentHeight_, frameBuffer_.get(), frameWidth_, frameHeight_);
  picture_ = frameBuffer_.get();
}

int XCompositeCapturer::Grab() {
  // The kept picture without its pointer: the window as last read.
  if (contentKept_) {
    // This has to come before any read: put back later, the saved pixels would overwrite newer
    // ones.
    underlay_.Restore(content_.data(), contentWidth_);
  } else {
    underlay_.Clear();
  }
  std::vector<ScreenRect> changed;
  // Damage is collected before the pixels are read, so something drawn in between is reported
  // again in the next slot instead of being missed.
  const bool collected = window_.CollectDamage(&changed);
  const CompositeWindow::Events events = window_.Poll();
  if (connection_.IsLost()) return CaptureFailed;
  if (events.destroyed) return CaptureWindowClosed;
  bool viewable = !unmapped_;
  if (!collected || events.unmapped || events.resized || stale_) {
    // The server is asked about the window just when an event or a failure gives reason to doubt
    // its state, which saves a round trip in quiet slots.
    if (!window_.Exists(&viewable)) return connection_.IsLost() ? CaptureFailed : CaptureWindowClosed;
  }
  // Kept because lastPointer_ is overwritten below, and the damage must cover the place the
  // pointer left.
  const DrawnPointer previous = lastPointer_;
  bool whole = !contentKept_ || !params_.trackChanges;
  if (!viewable) {
    // Minimised: the last picture stays, without anything new.
    if (!unmapped_) LOG(INFO) << "the recorded window is unmapped; its last picture is repeated";
    unmapped_ = true;
    // These changes are not read now; nothing is lost, because the picture is read whole once the
    // window is mapped again.
    changed.clear();
  } else if (unmapped_ || stale_ || events.resized || !collected) {
    unmapped_ = false;
    stale_ = false;
    if (!window_.NamePixmap()) {
      unmapped_ = true;  // unmapped again meanwhile: the next slot tells
      changed.clear();
    } else {
      if (window_.Width() != contentWidth_ || window_.Height() != contentHeight_) {
        LOG(INFO) << "the recorded window is now " << window_.Width() << "x" << window_.Height();
      }
      whole = true;
    }
  }
  if (viewable && !unmapped_) {
    changed = MergeRects(std::move(changed), kMaxReadRects);
    // Past half of the picture one whole read is used. At 800 x 600 (480,000 pixels), changes of
    // 250,000 pixels double to 500,000 and are read whole; exactly 240,000 are still read by
    // rectangles.
    if (!whole && TotalArea(changed) * 2 > static_cast<int64_t>(contentWidth_) * contentHeight_) whole = true;
    // Cleared during the read: if it fails half-way, the next slot must not build on a mixture of
    // old and new pixels.
    contentKept_ = false;
    if (whole ? !ReadWhole() : !ReadRects(changed)) {
      if (connection_.IsLost()) return CaptureFailed;
      // Resized or unmapped between the events and the read: the next slot
      // names the pixmap again and reads it whole.
      stale_ = true;
      return window_.Exists(&viewable) ? kNoFrame : CaptureWindowClosed;
    }
  }
  // Also reached without a read while the window is unmapped; content_ then still holds the last
  // picture.
  contentKept_ = true;
  lastPointer_ = DrawnPointer{};
  if (params_.recordMouse) DrawPointer();
  // The rectangles are in window pixels and do not fit a scaled frame, so letterboxed frames are
  // reported as whole.
  whole = whole || !HasFirstSize();
  frameDamage_.whole = whole;
  frameDamage_.rects.clear();
  if (!whole) {
    frameDamage_.rects = std::move(changed);
    AddPointerDamage(previous);
    // Clipped to the frame (an odd window's last column or row is not in it).
    const ScreenRect bounds{0, 0, frameWidth_, frameHeight_};
    std::vector<ScreenRect> clipped;
    for (const ScreenRect& rect : frameDamage_.rects) {
      const ScreenRect part = IntersectRects(rect, bounds);
      // In an 801-pixel-wide window a change of {800, 0, 801, 10} has no part in the frame and is
      // dropped.
      if (!RectIsEmpty(part)) clipped.push_back(part);
    }
    frameDamage_.rects.swap(clipped);
  }
  Compose();
  return 0;
}

// Asks for the window's origin on the root each time, since the window may have moved. The pointer
// goes into content_ at the window's present size, so Compose scales it along with the picture. If
// the translation fails no pointer is drawn, and lastPointer_ stays as Grab cleared it.
void XCompositeCapturer::DrawPointer() {
  int x = 0;
  int y = 0;
  Window child = None;
  Display* display = connection_.GetDisplay();
  if (!XTranslateCoordinates(display, static_cast<Window>(params_.window.id), connection_.GetRoot(), 0, 0, &x, &y,
                             &child)) {
    return;
  }
  const ScreenRect windowRect{x, y, x + contentWidth_, y + contentHeight_};
  const int64_t now = CaptureClockNow();
  PointerEffects* shown = nullptr;
  if (effects_.Active()) {
    buttons_.Poll(&effects_, now);
    shown = &effects_;
  }
  lastPointer_ = cursor_.Draw(display, windowRect, content_.data(), &underlay_, shown, now);
}

// Reports both the old and the new place of the pointer when it differs from the last one or when
// a changed rectangle touches either place. Moving from {10, 10, 26, 26} to {50, 10, 66, 26} adds
// both: one to erase it, one to show it.
void XCompositeCapturer::AddPointerDamage(const DrawnPointer& previous) {
  bool underChanged = false;
  for (const ScreenRect& rect : frameDamage_.rects) {
    underChanged = underChanged || (previous.drawn && RectsOverlap(rect, previous.rect)) ||
                   (lastPointer_.drawn && RectsOverlap(rect, lastPointer_.rect));
  }
  if (!underChanged && previous.SameAs(lastPointer_)) return;
  if (previous.drawn) frameDamage_.rects.push_back(previous.rect);
  if (lastPointer_.drawn) frameDamage_.rects.push_back(lastPointer_.rect);
}

void XCompositeCapturer::CaptureLoop() {
  AvFramePtr frame(av_frame_alloc());
  FramePacer pacer(params_.frameRate);
  // Makes the first Grab read the window whole, whatever Init or CaptureFrame left in content_.
  contentKept_ = false;
  lastPointer_ = DrawnPointer{};
  LOG(INFO) << "xcomposite records the window 0x" << std::hex << params_.window.id;
  while (running && frame) {
    const int64_t skipped = pacer.WaitNextSlot(running);
    if (skipped < 0) break;
    framesSkipped += skipped;
    const int64_t takenAt = CaptureClockNow();
    const int error = Grab();
    // The read failed but the window is still there: this slot delivers nothing and the next one
    // tries again.
    if (error == kNoFrame) continue;
    if (error != 0) {
      LOG(ERROR) << (error == CaptureWindowClosed ? "the recorded window was closed" : "X connection of xcomposite lost");
      if (onError) onError(error);
      break;
    }
    FillBgraFrame(frame.get(), picture_, frameWidth_, frameHeight_, AV_PICTURE_TYPE_NONE, takenAt);
    if (onFrame) {
      // The damage is passed by address and the next Grab overwrites it, so it is valid for the
      // receiver during this call.
      onFrame(frame.get(), params_.trackChanges ? &frameDamage_ : nullptr);
      ++framesDelivered;
    }
  }
  // A connection lost on this thread can only be closed here.
  if (connection_.IsLost()) {
    window_.Reset();
    connection_.Close();
  }
  LOG(INFO) << "EXITS RECORDING";
}
